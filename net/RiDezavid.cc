#include "RiDezavid.h"

#include "QvUnitUsers.h"

#include <csignal>

namespace {
QvUnitUsers users;
}

QvResult RiDezavid::Init()
{
    // The TLS library writes with write(2): a peer that resets must not end
    // the program.
    if (users.Add())
        std::signal(SIGPIPE, SIG_IGN);
    return kQvOK;
}

QvResult RiDezavid::Terminate()
{
    users.Remove();
    return kQvOK;
}

QvVersion RiDezavid::GetVersion()
{
    QvVersion version;
    version.SetVersionNum("3.91");
    return version;
}

u32 RiDezavid::GetUserCount()
{
    return users.Get();
}
