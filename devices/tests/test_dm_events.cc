/*
 * Runs a table of wait scenarios against QvDMSyncEvent: signalled and clear events, timed and
 * endless waits, manual and automatic reset, and an event left uninitialised. For a row, the test
 * starts the waiter threads, fires once from its own thread if the row says so, and lets the
 * thread objects go out of scope before it reads what the waiters recorded. Minimum waits are
 * judged on the scaled clock, maximum waits on the real one.
 */
#include "QvDMSyncEvent.h"

#include "QvBoundedThread.h"
#include "QvClockScale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr u64 kNoUpperBound = ~u64(0);
constexpr double kRealMarginMs = 2000.0;

struct EventCase {
    const char* name;
    bool initialise;
    bool autoReset;
    bool initiallySignalled;
    int waiters;
    u32 waitMs;
    bool fire;  // from this thread, once the waiters are waiting
    int expectReleased;
    u64 minClockMs;  // each waiter that was not released waited at least this long
    u64 maxClockMs;  // each waiter returned within this (plus a loose real margin)
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// its raw bytes.
void PrintTo(const EventCase& row, std::ostream* out) { *out << row.name; }

const EventCase kEventCases[] = {
    {"WaitZeroOnASetEvent", true, false, true, 1, 0, false, 1, 0, 0},
    {"WaitZeroOnAClearEvent", true, false, false, 1, 0, false, 0, 0, 0},
    {"TimedWaitEndsAtItsDeadline", true, false, false, 1, 3000, false, 0, 3000, 3000},
    {"ForeverWaitEndedByAFireFromAnotherThread", true, false, false, 1, QvClock::kForever, true, 1, 0, kNoUpperBound},
    {"NeverInitialised", false, false, false, 1, 600000, true, 0, 0, 0},
    {"ManualResetFireReleasesThreeWaiters", true, false, false, 3, 30000, true, 3, 0, kNoUpperBound},
    {"AutoResetFireReleasesExactlyOneOfTwoWaiters", true, true, false, 2, 30000, true, 1, 30000, kNoUpperBound},
};

class DMSyncEventTest : public testing::TestWithParam<EventCase> {
protected:
    QvScopedTimeScale timeScale;
};

TEST_P(DMSyncEventTest, Behaves)
{
    const EventCase& row = GetParam();
    QvDMSyncEvent event;
    if (row.initialise) {
        ASSERT_TRUE(event.Init(row.initiallySignalled, nullptr, row.autoReset));
    }

    std::atomic<int> released{0};
    std::vector<u8> taken(row.waiters, 0);  // not vector<bool>: each waiter writes its own element
    std::vector<u64> clockWaits(row.waiters, 0);
    std::vector<double> realWaits(row.waiters, 0.0);
    std::latch waiting(row.waiters);
    {
        std::vector<std::unique_ptr<QvBoundedThread>> waiters;
        for (int i = 0; i < row.waiters; ++i) {
            waiters.push_back(std::make_unique<QvBoundedThread>([&, i] {
                waiting.count_down();
                const QvStopwatch watch;
                taken[i] = event.Wait(row.waitMs);
                clockWaits[i] = watch.ClockMs();
                realWaits[i] = watch.RealMs();
                if (taken[i])
                    ++released;
            }));
        }
        // A waiter counts down just before it calls Wait, so passing the latch does not yet mean
        // that it is asleep.
        waiting.wait();
        if (row.fire) {
            // Lets the waiters fall asleep, so that the fire has to wake them.
            QvClock::SleepMs(1000);
            // Fire must report failure on an event whose Init was skipped, so the initialise flag
            // is also the expected result.
            EXPECT_EQ(event.Fire(), row.initialise);
        }
    }
    EXPECT_EQ(released.load(), row.expectReleased);
    for (int i = 0; i < row.waiters; ++i) {
        // Which of the two auto-reset waiters wins is not fixed; the loser is found by its own
        // flag and must have waited the full 30000 ms.
        if (!taken[i]) {
            EXPECT_GE(clockWaits[i], row.minClockMs) << "waiter " << i;
        }
        if (row.maxClockMs != kNoUpperBound) {
            // For the 3000 ms row the limit is 3000 * kQvTestTimeScale + 2000 real milliseconds.
            EXPECT_LT(realWaits[i], double(row.maxClockMs) * kQvTestTimeScale + kRealMarginMs) << "waiter " << i;
        }
    }
    if (!row.initialise) {
        EXPECT_FALSE(event.Reset());
        EXPECT_FALSE(event.Wait(0));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DMSyncEventTest, testing::ValuesIn(kEventCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
