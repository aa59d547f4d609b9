/*
 * Counts milliseconds from a restartable origin and keeps the edit delay, both in atomics shared
 * between threads.
 */
#include "ZVClock.h"

#include "QvClock.h"

#include <atomic>

namespace {

constexpr u32 kDefaultDelayClickEditMs = 500;

std::atomic<u64>& ClockOrigin()
{
    static std::atomic<u64> origin{QvClock::NowMs()};
    return origin;
}

std::atomic<u32> delayClickEditMs{kDefaultDelayClickEditMs};

}  // namespace

u32 ZVGetCurrentTime()
{
    // The cast keeps the low 32 bits, so unsigned differences between two times survive the wrap.
    return static_cast<u32>(QvClock::NowMs() - ClockOrigin().load());
}

void ZVStartClock()
{
    ClockOrigin().store(QvClock::NowMs());
}

u32 ZVGetDelayClickEditTime()
{
    return delayClickEditMs.load();
}

void ZVSetDelayClickEditTime(u32 ms)
{
    delayClickEditMs.store(ms != 0 ? ms : kDefaultDelayClickEditMs);
}
