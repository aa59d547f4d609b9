#include "QvSyncEvent.h"

#include "QvBoundedThread.h"
#include "QvClockScale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <vector>

namespace {

enum class Mode { kManualReset, kAutoReset };

class SyncEventModeTest : public ::testing::TestWithParam<Mode> {
protected:
    bool AutoReset() const { return GetParam() == Mode::kAutoReset; }

    QvScopedTimeScale timeScale;
};

TEST_P(SyncEventModeTest, WaitZeroAnswersAtOnce)
{
    QvSyncEvent unsignalled;
    ASSERT_TRUE(unsignalled.Init(false, nullptr, AutoReset()));
    const QvStopwatch watch;
    EXPECT_FALSE(unsignalled.Wait(0));
    EXPECT_LT(watch.ClockMs(), 200u);

    QvSyncEvent signalled;
    ASSERT_TRUE(signalled.Init(true, "ignored", AutoReset()));
    EXPECT_TRUE(signalled.Wait(0));
    EXPECT_EQ(signalled.Wait(0), !AutoReset()) << "an auto-reset event is cleared by the Wait that took it";
}

TEST_P(SyncEventModeTest, FireWithNobodyWaitingLeavesItSignalledUntilReset)
{
    QvSyncEvent event;
    ASSERT_TRUE(event.Init(false, nullptr, AutoReset()));
    ASSERT_TRUE(event.Fire());
    EXPECT_TRUE(event.Wait(1000));
    ASSERT_TRUE(event.Fire());
    ASSERT_TRUE(event.Reset());
    EXPECT_FALSE(event.Wait(0));
}

TEST_P(SyncEventModeTest, OneFireWhileThreeThreadsWait)
{
    constexpr u32 kWaitMs = 20000;
    QvSyncEvent event;
    ASSERT_TRUE(event.Init(false, nullptr, AutoReset()));
    std::atomic<int> released{0};
    std::latch started(3);
    const QvStopwatch watch;
    std::vector<std::unique_ptr<QvBoundedThread>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(std::make_unique<QvBoundedThread>([&] {
            started.count_down();
            if (event.Wait(kWaitMs))
                ++released;
        }));
    }
    started.wait();
    // Gives the waiters time to fall asleep, so that the fire has to wake
    // them; the outcome does not depend on it.
    QvClock::SleepMs(1000);
    ASSERT_TRUE(event.Fire());
    for (auto& waiter : waiters)
        waiter->Join();

    if (AutoReset()) {
        EXPECT_EQ(released.load(), 1);
        EXPECT_GE(watch.ClockMs(), kWaitMs) << "the others wait to their time-out";
        EXPECT_FALSE(event.Wait(0));
    } else {
        EXPECT_EQ(released.load(), 3);
        EXPECT_LT(watch.ClockMs(), kWaitMs) << "the fire woke them all, not their time-outs";
        EXPECT_TRUE(event.Wait(0));
    }
}

TEST_P(SyncEventModeTest, TimedWaitGivesUpAfterItsTime)
{
    QvSyncEvent event;
    ASSERT_TRUE(event.Init(false, nullptr, AutoReset()));
    const QvStopwatch watch;
    EXPECT_FALSE(event.Wait(1000));
    EXPECT_GE(watch.ClockMs(), 1000u);
    EXPECT_GE(watch.RealMs(), 1000 * kQvTestTimeScale);
    EXPECT_LT(watch.RealMs(), 2000.0);
}

TEST_P(SyncEventModeTest, WaitWithoutLimitReturnsOnlyOnFire)
{
    QvSyncEvent event;
    ASSERT_TRUE(event.Init(false, nullptr, AutoReset()));
    bool result = false;
    QvBoundedThread waiter([&] { result = event.Wait(QvClock::kForever); });
    QvClock::SleepMs(3000);
    EXPECT_FALSE(waiter.HasEnded());
    ASSERT_TRUE(event.Fire());
    waiter.Join();
    EXPECT_TRUE(result);
}

INSTANTIATE_TEST_SUITE_P(Modes, SyncEventModeTest, ::testing::Values(Mode::kManualReset, Mode::kAutoReset),
                         [](const auto& info) { return info.param == Mode::kAutoReset ? "AutoReset" : "ManualReset"; });

TEST(SyncEventTest, EveryOperationBeforeInitAnswersFalse)
{
    QvScopedTimeScale timeScale;
    QvSyncEvent event;
    const QvStopwatch watch;
    EXPECT_FALSE(event.Fire());
    EXPECT_FALSE(event.Reset());
    EXPECT_FALSE(event.Wait(0));
    EXPECT_FALSE(event.Wait(1000));
    EXPECT_LT(watch.ClockMs(), 1000u);
}

TEST(SyncEventTest, SecondInitIsRefusedAndChangesNothing)
{
    QvSyncEvent event;
    ASSERT_TRUE(event.Init(/*initiallySignalled=*/true, nullptr, /*autoReset=*/false));
    EXPECT_FALSE(event.Init(/*initiallySignalled=*/false, nullptr, /*autoReset=*/true));
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));
}

// Two threads hand the turn back and forth; a lost wake-up or a second
// success from one fire shows as a time-out or a count off by one.
TEST(SyncEventTest, AutoResetHandOverLosesNoFire)
{
    QvScopedTimeScale timeScale;
    constexpr int kRounds = 2000;
    constexpr u32 kBoundMs = 100'000;
    QvSyncEvent ping;
    QvSyncEvent pong;
    ASSERT_TRUE(ping.Init(/*initiallySignalled=*/false, nullptr, /*autoReset=*/true));
    ASSERT_TRUE(pong.Init(/*initiallySignalled=*/false, nullptr, /*autoReset=*/true));
    int answered = 0;
    QvBoundedThread partner([&] {
        for (int i = 0; i < kRounds && ping.Wait(kBoundMs); ++i) {
            ++answered;
            EXPECT_TRUE(pong.Fire());
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(ping.Fire());
        ASSERT_TRUE(pong.Wait(kBoundMs)) << "round " << i;
        EXPECT_FALSE(pong.Wait(0));
    }
    partner.Join();
    EXPECT_EQ(answered, kRounds);
}

}  // namespace
