/*
 * Keeps the toolkit's process-wide state and answers its time questions. ZVInit and ZVTerminate
 * must be paired, since a plain counter decides when the image database goes. Flags and start time
 * are set once and outlive the last ZVTerminate, so a later ZVInit changes neither.
 */
#include "ZVToolkit.h"

#include "QvClock.h"
#include "ZVImageDB.h"

#include <atomic>
#include <mutex>

namespace {

constexpr u32 kVersion = 119;
constexpr u32 kDefaultDoubleClickMs = 500;

u32 gInitCount = 0;
std::atomic<u32> gOptionFlags{0};
std::atomic<ZVDoubleClickTimeSource> gDoubleClickSource{nullptr};
std::once_flag gFlagsStored;
std::once_flag gClockStarted;
std::atomic<u64> gStartMs{0};

void StartClock()
{
    std::call_once(gClockStarted, [] { gStartMs.store(QvClock::NowMs()); });
}

}  // namespace

bool ZVInit(void*, u32 optionFlags)
{
    std::call_once(gFlagsStored, [optionFlags] { gOptionFlags.store(optionFlags); });
    StartClock();
    ++gInitCount;
    return true;
}

void ZVTerminate()
{
    if (gInitCount == 0)
        return;
    if (--gInitCount == 0)
        ZVImageDB::FreeInstance();
}

u32 ZVGetVersion()
{
    return kVersion;
}

u32 ZVGetOptionFlags()
{
    return gOptionFlags.load();
}

u32 ZVGetCurrentTime()
{
    // Without ZVInit the clock starts at the first reading.
    StartClock();
    // The cast keeps the low 32 bits, so compare times by unsigned subtraction: from 0xFFFFFFF0 to
    // 0x10 is 32 ms.
    return static_cast<u32>(QvClock::NowMs() - gStartMs.load());
}

u32 ZVGetDelayClickEditTime()
{
    const ZVDoubleClickTimeSource source = gDoubleClickSource.load();
    i64 milliseconds = 0;
    if (source == nullptr || !source(&milliseconds))
        return kDefaultDoubleClickMs;
    if (milliseconds < 0)
        return 0;
    // Clamped, since a bare cast would turn 0x100000000 into 0.
    return milliseconds > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<u32>(milliseconds);
}

void ZVSetDoubleClickTimeSource(ZVDoubleClickTimeSource source)
{
    gDoubleClickSource.store(source);
}
