/*
 * Counts users and gathers their option flags under one lock, so both change together and the last
 * Terminate resets them.
 */
#include "PzCore.h"

#include "QvThreadManager.h"

#include <mutex>

namespace {

std::mutex gUnitLock;
u32 gUserCount = 0;
u32 fInitFlags = 0;

}  // namespace

QvResult PzCore::Init(u32 flags)
{
    const std::lock_guard<std::mutex> hold(gUnitLock);
    fInitFlags |= flags;
    ++gUserCount;
    return kQvOK;
}

QvResult PzCore::Terminate()
{
    const std::lock_guard<std::mutex> hold(gUnitLock);
    // A Terminate without an Init would otherwise wrap the unsigned count to 2^32 - 1.
    if (gUserCount == 0)
        return kQvOK;
    if (--gUserCount == 0) {
        fInitFlags = 0;
        // gUnitLock is still held here and is not recursive, so nothing ExitInstance runs or waits
        // for may call PzCore.
        QvThreadManager::ExitInstance();
    }
    return kQvOK;
}

QvVersion PzCore::GetVersion()
{
    QvVersion version;
    version.SetVersionNum("3.93");
    return version;
}

u32 PzCore::GetInitFlags()
{
    const std::lock_guard<std::mutex> hold(gUnitLock);
    return fInitFlags;
}

u32 PzCore::GetUserCount()
{
    const std::lock_guard<std::mutex> hold(gUnitLock);
    return gUserCount;
}
