#include "QvXML.h"

#include <atomic>

namespace {
std::atomic<i32> xmlUsers{0};
}

QvResult PzXML::Init()
{
    ++xmlUsers;
    return kQvOK;
}

QvResult PzXML::Terminate()
{
    i32 users = xmlUsers.load();
    while (users > 0 && !xmlUsers.compare_exchange_weak(users, users - 1)) {
    }
    return kQvOK;
}

QvVersion PzXML::GetVersion()
{
    QvVersion version;
    version.SetVersionNum("3.90");
    return version;
}
