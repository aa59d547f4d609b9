#include "PzFile.h"

#include <atomic>

namespace {

std::atomic<u32> gUserCount{0};

}  // namespace

QvResult PzFile::Init()
{
    ++gUserCount;
    return kQvOK;
}

QvResult PzFile::Terminate()
{
    u32 count = gUserCount.load();
    while (count > 0 && !gUserCount.compare_exchange_weak(count, count - 1)) {
    }
    return kQvOK;
}

QvVersion PzFile::GetVersion()
{
    QvVersion version;
    version.SetVersionNum("3.90");
    return version;
}

u32 PzFile::GetUserCount()
{
    return gUserCount.load();
}
