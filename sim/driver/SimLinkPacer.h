// The time frames take on a simulated link of a given byte rate: Pace sleeps
// for the bytes' time on the clock in whole milliseconds, carrying the
// remainder into the next call, and keeps how much longer than asked the
// sleeps lasted (a loaded scheduler's wake-up latency), for the benchmarks.
// Any thread may call it.
#pragma once

#include "QvClock.h"
#include "QvTypes.h"

#include <cstddef>
#include <mutex>

class SimLinkPacer {
public:
    // 0: unlimited, Pace returns at once.
    explicit SimLinkPacer(u32 bytesPerSecond) : bytesPerSecond(bytesPerSecond) {}

    void Pace(size_t bytes)
    {
        if (bytesPerSecond == 0)
            return;
        u64 ms = 0;
        {
            std::lock_guard guard(mutex);
            carried += bytes;
            ms = carried * 1000 / bytesPerSecond;
            carried -= ms * bytesPerSecond / 1000;
        }
        if (ms == 0)
            return;
        const u64 start = QvClock::NowMs();
        QvClock::SleepMs(u32(ms));
        const u64 slept = QvClock::NowMs() - start;
        std::lock_guard guard(mutex);
        overslept += slept > ms ? slept - ms : 0;
    }

    // The clock milliseconds the sleeps lasted beyond their time.
    u64 OversleptMs() const
    {
        std::lock_guard guard(mutex);
        return overslept;
    }

private:
    const u32 bytesPerSecond;
    mutable std::mutex mutex;
    u64 carried = 0;
    u64 overslept = 0;
};
