#include "RiDezavid.h"

#include <atomic>
#include <csignal>

namespace {
std::atomic<u32> users{0};
}

QvResult RiDezavid::Init()
{
    // The TLS library writes with write(2): a peer that resets must not end
    // the program.
    if (users.fetch_add(1) == 0)
        std::signal(SIGPIPE, SIG_IGN);
    return kQvOK;
}

QvResult RiDezavid::Terminate()
{
    u32 current = users.load();
    while (current > 0 && !users.compare_exchange_weak(current, current - 1)) {
    }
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
    return users.load();
}
