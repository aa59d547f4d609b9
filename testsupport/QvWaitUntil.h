// Waits for a condition that another thread makes true, such as a detached
// thread's last step, by asking it every clock millisecond up to a bound in
// clock time. For tests, on any thread.
#pragma once

#include "QvClock.h"

inline constexpr u32 kQvWaitUntilBoundMs = 1'000'000;

// True as soon as condition() is; false when it still is not after boundMs.
template <class Condition>
bool QvWaitUntil(Condition condition, u32 boundMs = kQvWaitUntilBoundMs)
{
    const u64 giveUp = QvClock::NowMs() + boundMs;
    while (!condition()) {
        if (QvClock::NowMs() >= giveUp)
            return false;
        QvClock::SleepMs(1);
    }
    return true;
}
