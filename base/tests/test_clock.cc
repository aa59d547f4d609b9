/*
 * Checks that sleeps, deadlines and give-up bounds follow the clock's time scale while calendar
 * time does not. Most tests run under the fixture's kQvTestTimeScale and compare real time with
 * clock time through QvStopwatch; others set a scale of their own for one scope. Scale, pinned
 * calendar, signal handler and timer belong to the whole process, so tests that change them put
 * them back. The starting scale comes from the environment and is tested through a helper process.
 */
#include "QvClock.h"

#include "QvChildProcess.h"
#include "QvClockScale.h"
#include "QvSyncEvent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <limits>
#include <ctime>
#include <sys/time.h>
#include <thread>

namespace {

using ScaledClockTest = QvClockScaleTest;

TEST_F(ScaledClockTest, SleepTakesScaledRealTimeAndAdvancesClockTime)
{
    const QvStopwatch watch;
    QvClock::SleepMs(1000);
    EXPECT_GE(watch.RealMs(), 1000 * kQvTestTimeScale);
    // The upper bound is generous for a loaded machine, yet an unscaled sleep would still break
    // it.
    EXPECT_LT(watch.RealMs(), 1000.0);
    EXPECT_GE(watch.ClockMs(), 1000u);
    // The same limit as 1000 ms of real time, expressed in clock time.
    EXPECT_LT(watch.ClockMs(), 1000.0 / kQvTestTimeScale);
}

TEST_F(ScaledClockTest, DeadlineLiesScaledRealTimeAhead)
{
    // The call reads the time somewhere between before and after, so the deadline must lie between
    // those two plus the span. The extra microsecond allows for rounding in the conversion.
    const auto before = std::chrono::steady_clock::now();
    const QvDeadline deadline = QvClock::After(1000);
    const auto after = std::chrono::steady_clock::now();
    const auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double, std::milli>(1000 * kQvTestTimeScale));
    EXPECT_GE(deadline, before + span);
    EXPECT_LE(deadline, after + span + std::chrono::microseconds(1));
    EXPECT_EQ(QvClock::After(QvClock::kForever), QvClock::kNoDeadline);
}

TEST_F(ScaledClockTest, ClockTimeNeverGoesBackWhenTheScaleChanges)
{
    QvClock::SleepMs(500);
    const u64 before = QvClock::NowMs();
    {
        // A clock that divided its whole real running time by the present scale would fall back
        // here, as the scale rises to 1.0. Leaving the scope changes the scale again, hence the
        // second check.
        const QvScopedTimeScale slower(1.0);
        EXPECT_GE(QvClock::NowMs(), before);
    }
    EXPECT_GE(QvClock::NowMs(), before);
}

TEST_F(ScaledClockTest, SetTimeScaleIgnoresUnusableValues)
{
    for (const double scale : {0.0, -1.0, 1e-9, 1e9, std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()}) {
        QvClock::SetTimeScale(scale);
        EXPECT_EQ(QvClock::GetTimeScale(), kQvTestTimeScale) << scale;
    }
}

// Give-up bounds last their clock time, but under a small scale never less
// real time than the floor (or the bound itself, when it is shorter).
TEST(GiveUpBoundTest, KeepsARealTimeFloorUnderATestScale)
{
    // The floor is 5000 ms of real time. At 0.01, 60,000 ms would last 600 ms, so the bound
    // becomes 5000 / 0.01 = 500,000; 200 ms is below the floor and becomes 200 / 0.01 = 20,000. At
    // 0.5, 20,000 ms already lasts 10,000 and stays. At 1e-6, 5000 ms would need 5,000,000,000,
    // too much for a u32, and is cut to kForever - 1 so that it stays finite.
    const struct {
        double scale;
        u32 ms;
        u32 expected;
    } rows[] = {
        {1.0, 5000, 5000},
        {1.0, 0, 0},
        {2.0, 1000, 1000},
        {0.5, 20'000, 20'000},
        {0.5, 5000, 10'000},
        {0.5, 1000, 2000},
        {0.01, 60'000, 500'000},
        {0.01, 5000, 500'000},
        {0.01, 1000, 100'000},
        {0.01, 200, 20'000},
        {0.01, 0, 0},
        {1e-6, 1000, 1'000'000'000},
        {1e-6, 5000, QvClock::kForever - 1},
        {0.01, QvClock::kForever, QvClock::kForever},
    };
    for (const auto& row : rows) {
        const QvScopedTimeScale timeScale(row.scale);
        const u32 bound = QvClock::GiveUpMs(row.ms);
        EXPECT_EQ(bound, row.expected) << row.ms << " ms at scale " << row.scale;
        // It lasts the floor in real time, unless cut to the largest finite bound.
        if (row.expected < QvClock::kForever - 1) {
            const auto before = std::chrono::steady_clock::now();
            const std::chrono::milliseconds floor(std::min(row.ms, QvClock::kGiveUpFloorMs));
            EXPECT_GE(QvClock::After(bound) - before, floor) << row.ms << " ms at scale " << row.scale;
        }
    }
}

// An empty handler is not the same as ignoring the signal: an ignored signal would not interrupt a
// sleep, a handled one does.
void IgnoreSignal(int) {}

TEST_F(ScaledClockTest, SleepsAreCountedOnTheirOwnThread)
{
    const QvScopedClockLedger ledger;
    const u64 before = QvClock::SleepsOnThisThread();
    const u64 msBefore = QvClock::ThisThreadLedger().sleptMs;
    QvClock::SleepMs(0);
    QvClock::SleepMs(10);
    // This sleep must not count here. The main thread's two sleeps do, the one of 0 ms included,
    // with 0 + 10 = 10 ms.
    std::thread([] { QvClock::SleepMs(10); }).join();
    EXPECT_EQ(QvClock::SleepsOnThisThread() - before, 2u);
    EXPECT_EQ(QvClock::ThisThreadLedger().sleptMs - msBefore, 10u);
}

// The ledger books sleeps and the waits that ran into their deadline, on
// the waiting thread, and only while it is kept.
TEST_F(ScaledClockTest, LedgerBooksSleepsAndTimedOutWaitsWhileKept)
{
    QvSyncEvent event;
    ASSERT_TRUE(event.InitManualReset());
    // Each call sleeps 7 ms and lets a 30 ms wait run out. The final Reset is needed for the
    // second call, whose first wait would otherwise succeed at once.
    const auto pauseAndWait = [&] {
        QvClock::SleepMs(7);
        EXPECT_FALSE(event.Wait(30));
        ASSERT_TRUE(event.Fire());
        EXPECT_TRUE(event.Wait(500));  // taken: not booked
        ASSERT_TRUE(event.Reset());
    };
    const QvClock::Ledger off = QvClock::ThisThreadLedger();
    pauseAndWait();
    EXPECT_EQ(QvClock::ThisThreadLedger().sleptMs, off.sleptMs);
    EXPECT_EQ(QvClock::ThisThreadLedger().timedOutMs, off.timedOutMs);

    const QvScopedClockLedger ledger;
    const QvClock::Ledger before = QvClock::ThisThreadLedger();
    pauseAndWait();
    std::thread([&] {
        // Compares with a snapshot instead of assuming that a new thread's ledger starts at zero.
        // Its 5 ms must not appear in the 7 ms of the outer thread.
        const QvClock::Ledger fresh = QvClock::ThisThreadLedger();
        QvClock::SleepMs(5);
        EXPECT_EQ(QvClock::ThisThreadLedger().sleptMs - fresh.sleptMs, 5u);
    }).join();
    EXPECT_EQ(QvClock::ThisThreadLedger().sleptMs - before.sleptMs, 7u);
    EXPECT_EQ(QvClock::ThisThreadLedger().timedOutMs - before.timedOutMs, 30u);
}

// A signal in the middle of a sleep must not cut it short.
TEST_F(ScaledClockTest, SleepLastsThroughSignals)
{
    struct sigaction quiet {};
    quiet.sa_handler = IgnoreSignal;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &quiet, &previous), 0);
    itimerval timer{};
    // Fires first after 2 ms and then every 2 ms of real time, so at a scale of 0.01 the 30 ms
    // sleep is interrupted repeatedly.
    timer.it_value.tv_usec = 2000;
    timer.it_interval.tv_usec = 2000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

    const QvStopwatch watch;
    QvClock::SleepMs(3000);
    const double realMs = watch.RealMs();

    // The timer is stopped before the old handler returns, because by default SIGALRM ends the
    // process. The check waits until both are restored.
    timer = itimerval{};
    setitimer(ITIMER_REAL, &timer, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_GE(realMs, 3000 * kQvTestTimeScale);
}

TEST_F(ScaledClockTest, CalendarTimeIsUnscaledAndCanBePinned)
{
    EXPECT_NEAR(double(QvClock::NowUnixSeconds()), double(std::time(nullptr)), 2.0);
    QvClock::PinCalendarTime(1'234'567'890);
    QvClock::SleepMs(1000);
    EXPECT_EQ(QvClock::NowUnixSeconds(), 1'234'567'890);
    // Zero lifts the pin, so that later tests read the real calendar again.
    QvClock::PinCalendarTime(0);
    EXPECT_NEAR(double(QvClock::NowUnixSeconds()), double(std::time(nullptr)), 2.0);
}

struct EnvironmentCase {
    const char* value;
    double scale;
};

class TimeScaleFromEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

// The scale is read once at start, so each value needs a fresh process.
TEST_P(TimeScaleFromEnvironment, StartsTheClockAtThatScaleOrAtOne)
{
    QvChildProcess helper;
    ASSERT_TRUE(helper.Start(QV_CLOCKSCALE_PATH, {}, {std::string("QUORVEL_TIME_SCALE=") + GetParam().value}));
    const auto line = helper.ReadLine(10'000);
    ASSERT_TRUE(line.has_value());
    EXPECT_DOUBLE_EQ(std::stod(*line), GetParam().scale) << "QUORVEL_TIME_SCALE=\"" << GetParam().value << '"';
}

// Text that is not wholly a usable number starts the clock at 1.0: "0.5x" for its tail, " 0.5" for
// its leading space, 1e-300 and 1e300 for their size.
INSTANTIATE_TEST_SUITE_P(Values, TimeScaleFromEnvironment,
                         ::testing::Values(EnvironmentCase{"0.01", 0.01}, EnvironmentCase{"0.5", 0.5},
                                           EnvironmentCase{"2", 2.0}, EnvironmentCase{"", 1.0},
                                           EnvironmentCase{"0", 1.0}, EnvironmentCase{"0.0", 1.0},
                                           EnvironmentCase{"-0.5", 1.0}, EnvironmentCase{"abc", 1.0},
                                           EnvironmentCase{"0.5x", 1.0}, EnvironmentCase{" 0.5", 1.0},
                                           EnvironmentCase{"nan", 1.0}, EnvironmentCase{"inf", 1.0},
                                           EnvironmentCase{"1e-300", 1.0}, EnvironmentCase{"1e300", 1.0}));

}  // namespace
