/*
 * Tests a counting semaphore in its two forms: a named one, backed by a System V set that other
 * objects and processes can open, and an unnamed one that belongs to a single object. Named tests
 * draw an unused name from one shared collection of sets, so they can run only once the test
 * environment is set up. Blocking calls run on helper threads, and the test thread observes them,
 * releases them and joins them before it reads their results. Timing checks compare a scaled clock
 * against the promised durations and use real time only as a loose upper bound.
 */
#include "QvSemaphore.h"

#include "QvBoundedThread.h"
#include "QvChildProcess.h"
#include "QvClockScale.h"
#include "support/QvSemaphoreSets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <latch>
#include <memory>
#include <optional>
#include <pthread.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <vector>

namespace {

// Every test of the program runs in one namespace of its own; the sets are
// removed when the program ends.
class SemaphoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override { sets = std::make_unique<QvSemaphoreSets>(); }
    void TearDown() override { sets.reset(); }

    // Null outside SetUp and TearDown, so FreshName may be called from test bodies but not from
    // static initialisers or parameter lists.
    static std::unique_ptr<QvSemaphoreSets> sets;
};
std::unique_ptr<QvSemaphoreSets> SemaphoreEnvironment::sets;

// Runs as a static initialiser, so the environment is registered before the tests start. The
// framework takes ownership of the pointer, and the variable exists only to hold the call.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new SemaphoreEnvironment);

std::string FreshName(const std::string& stem)
{
    return SemaphoreEnvironment::sets->FreshName(stem);
}

// Blocks until some thread is blocked taking a count of the named set.
bool AwaitBlockedTaker(const std::string& name)
{
    // Bounded at 10,000 sleeps of 100 ms clock time, so a taker that never blocks makes the
    // caller's assertion fail instead of hanging the test.
    for (int i = 0; i < 10'000; ++i) {
        if (QvSemaphoreSets::WaitersOf(name) > 0)
            return true;
        QvClock::SleepMs(100);
    }
    return false;
}

class NamedSemaphoreTest : public QvClockScaleTest {};

TEST_F(NamedSemaphoreTest, KernelGivesBackTheCountOfAKilledHolder)
{
    const std::string name = FreshName("killed-holder");
    QvChildProcess holder;
    ASSERT_TRUE(holder.Start(QV_SEMHOLD_PATH, {name}));
    // The child reports only once it holds the count. Trying before that line arrives could let
    // this process win the count.
    ASSERT_EQ(holder.ReadLine(10'000), std::optional<std::string>("held"));

    QvSemaphore semaphore;
    // The initial count of 1 must not be applied to the existing set, or the try below would
    // succeed while the child still holds it.
    ASSERT_TRUE(semaphore.Init(1, name.c_str()));
    EXPECT_FALSE(semaphore.TryWaitSem(0));

    // SIGKILL cannot be caught, so the child has no chance to release by itself. Reaping it first
    // means its exit, and the kernel's undo with it, is complete before the next try.
    const int status = holder.KillAndReap();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(semaphore.TryWaitSem(0));
}

// Sixteen threads open one fresh name at once, each with its own object, and
// try once: the creator's initial count is the only one there is.
TEST_F(NamedSemaphoreTest, ExactlyOneOfSixteenConcurrentOpenersGetsTheCount)
{
    constexpr int kThreads = 16;
    // A name can be created only once, so each round needs a new one to repeat the creation race.
    constexpr int kNames = 200;
    for (int round = 0; round < kNames; ++round) {
        const std::string name = FreshName("race");
        std::atomic<int> opened{0};
        std::atomic<int> taken{0};
        std::latch start(kThreads);
        std::vector<std::unique_ptr<QvBoundedThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.push_back(std::make_unique<QvBoundedThread>([&] {
                QvSemaphore semaphore;
                // Holds each thread until the sixteenth arrives, so the Init calls overlap as
                // closely as possible.
                start.arrive_and_wait();
                if (!semaphore.Init(1, name.c_str()))
                    return;
                ++opened;
                // The winner never releases. Neither the end of its object nor that of its thread
                // may put the count back, or a later thread would take it too and the total would
                // exceed 1.
                if (semaphore.TryWaitSem(0))
                    ++taken;
            }));
        }
        // The threads use this round's locals by reference, so they must end before the counters
        // are read and the locals go away.
        for (auto& thread : threads)
            thread->Join();
        ASSERT_EQ(opened.load(), kThreads) << name;
        ASSERT_EQ(taken.load(), 1) << name;
    }
}

TEST_F(NamedSemaphoreTest, SetIsReadableAndWritableByItsUserOnly)
{
    const std::string name = FreshName("mode");
    QvSemaphore semaphore;
    ASSERT_TRUE(semaphore.Init(1, name.c_str()));
    EXPECT_EQ(QvSemaphoreSets::ModeOf(name), 0600);
}

struct ReopenCase {
    u32 createCount;
    u32 reopenCount;
};

class ReopenTest : public ::testing::TestWithParam<ReopenCase> {};

TEST_P(ReopenTest, ExistingSetKeepsItsCount)
{
    const std::string name = FreshName("reopen");
    QvSemaphore creator;
    ASSERT_TRUE(creator.Init(GetParam().createCount, name.c_str()));
    QvSemaphore opener;
    ASSERT_TRUE(opener.Init(GetParam().reopenCount, name.c_str()));
    for (u32 i = 0; i < GetParam().createCount; ++i)
        EXPECT_TRUE(opener.TryWaitSem(0)) << "count " << i;
    // The opener has drained exactly createCount counts, so one more take through the other object
    // must fail.
    EXPECT_FALSE(creator.TryWaitSem(0));
    EXPECT_TRUE(creator.ReleaseSem());
    EXPECT_TRUE(opener.TryWaitSem(0)) << "both objects count on the same set";
}

// With 1 then 5, a second take must fail; with 2 then 0, two takes must still succeed; with 0 then
// 1, the first take must already fail.
INSTANTIATE_TEST_SUITE_P(Counts, ReopenTest,
                         ::testing::Values(ReopenCase{1, 5}, ReopenCase{2, 0}, ReopenCase{0, 1}));

// A set whose creator died before giving it its count is never taken as ready.
TEST_F(NamedSemaphoreTest, OpenerGivesUpOnASetItsCreatorNeverReadied)
{
    const std::string name = FreshName("unready");
    // Creates the bare set and stops there, as a creator dying before its next step would.
    // IPC_EXCL makes this fail if the name already had a set.
    ASSERT_GE(semget(QvSemaphoreSets::KeyOf(name), 1, IPC_CREAT | IPC_EXCL | 0600), 0);
    QvSemaphore semaphore;
    const QvStopwatch watch;
    EXPECT_FALSE(semaphore.Init(1, name.c_str()));
    // Giving up sooner than one second of clock time would fail openers whose creator is merely
    // slow.
    EXPECT_GE(watch.ClockMs(), 1000u);
    EXPECT_LT(watch.RealMs(), 10'000.0);
}

// An empty handler, not SIG_IGN: an ignored signal would not interrupt the blocked system call,
// and the test would prove nothing.
void IgnoreSignal(int) {}

TEST_F(NamedSemaphoreTest, BlockingTakeGoesOnAfterASignal)
{
    const std::string name = FreshName("interrupted");
    QvSemaphore semaphore;
    ASSERT_TRUE(semaphore.Init(0, name.c_str()));

    struct sigaction quiet {};
    quiet.sa_handler = IgnoreSignal;
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR2, &quiet, &previous), 0);

    std::atomic<pthread_t> taker{};
    bool result = false;
    QvBoundedThread thread([&] {
        taker = pthread_self();
        result = semaphore.WaitSem();
    });
    // A signal sent before the thread blocks would miss the wait. Since the thread stores its id
    // before it waits, this also means taker is set.
    ASSERT_TRUE(AwaitBlockedTaker(name));
    ASSERT_EQ(pthread_kill(taker.load(), SIGUSR2), 0);
    // Gives a wait that was wrongly ended by the signal time to return and the thread time to
    // finish.
    QvClock::SleepMs(1000);
    EXPECT_FALSE(thread.HasEnded()) << "the signal ended the wait";
    EXPECT_TRUE(semaphore.ReleaseSem());
    thread.Join();
    sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_TRUE(result);
}

TEST(UnnamedSemaphoreTest, EmptyOrNullNameIsPrivateToItsObject)
{
    // The cast gives both list elements one type; a bare nullptr next to a string literal could
    // not be deduced.
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        QvSemaphore first;
        QvSemaphore second;
        ASSERT_TRUE(first.Init(1, name));
        ASSERT_TRUE(second.Init(1, name));
        EXPECT_TRUE(first.TryWaitSem(0));
        EXPECT_FALSE(first.TryWaitSem(0));
        EXPECT_TRUE(second.TryWaitSem(0)) << "the two share no count";
    }
    EXPECT_LT(QvSemaphoreSets::SetOf(""), 0) << "an empty name made a system set";
}

TEST(UnnamedSemaphoreTest, CountTakenOnOneThreadIsGivenBackOnAnother)
{
    QvSemaphore semaphore;
    ASSERT_TRUE(semaphore.Init(1, nullptr));
    // The count has no owning thread, unlike a mutex, so the release below may come from
    // elsewhere.
    ASSERT_TRUE(semaphore.WaitSem());
    bool released = false;
    QvBoundedThread other([&] { released = semaphore.ReleaseSem(); });
    other.Join();
    EXPECT_TRUE(released);
    EXPECT_TRUE(semaphore.TryWaitSem(0));
}

TEST(UnnamedSemaphoreTest, BlockedTakerIsReleasedFromAnotherThread)
{
    QvScopedTimeScale timeScale;
    QvSemaphore semaphore;
    ASSERT_TRUE(semaphore.Init(0, nullptr));
    bool result = false;
    QvBoundedThread taker([&] { result = semaphore.WaitSem(); });
    // There is no named set whose waiters could be counted, so the test lets clock time pass to
    // give the taker a chance to block.
    QvClock::SleepMs(1000);
    EXPECT_FALSE(taker.HasEnded());
    EXPECT_TRUE(semaphore.ReleaseSem());
    taker.Join();
    EXPECT_TRUE(result);
}

TEST(SemaphoreTest, NotOpenAnswersFalseAtOnce)
{
    QvScopedTimeScale timeScale;
    QvSemaphore semaphore;
    const QvStopwatch watch;
    EXPECT_FALSE(semaphore.WaitSem());
    EXPECT_FALSE(semaphore.TryWaitSem(1000));
    EXPECT_FALSE(semaphore.ReleaseSem());
    // One polling pause alone lasts 200 ms, so staying below that shows the timed try did not
    // pause even once.
    EXPECT_LT(watch.ClockMs(), 200u);
}

TEST(SemaphoreTest, SecondInitIsRefused)
{
    QvSemaphore semaphore;
    ASSERT_TRUE(semaphore.Init(1, nullptr));
    EXPECT_FALSE(semaphore.Init(1, nullptr));
    // The refused Init must leave the first count in place.
    EXPECT_TRUE(semaphore.TryWaitSem(0));
}

// TryWaitSem on a held semaphore tries once, then again after every 200 ms of
// clock time until its time is used up.
struct PollCase {
    bool named;
    u32 ms;
    // The time divided by 200 ms and rounded up: 0 gives 0, 100 gives 1 and 1000 gives 5.
    u32 pauses;
};

class TryWaitPollingTest : public ::testing::TestWithParam<PollCase> {
protected:
    QvScopedTimeScale timeScale;
};

// The pauses are counted, not inferred from the time taken, which a loaded
// scheduler stretches by more than a pause. Their length bounds the time
// from below; from above, loosely, the pauses run at the test scale (five
// unscaled ones would take a second).
TEST_P(TryWaitPollingTest, PausesTwoHundredMillisecondsBetweenTries)
{
    const PollCase& poll = GetParam();
    const std::string name = poll.named ? FreshName("poll") : std::string();
    QvSemaphore semaphore;
    ASSERT_TRUE(semaphore.Init(0, name.c_str()));
    // Read after Init, so that sleeps during opening are not counted as polling pauses.
    const u64 sleepsBefore = QvClock::SleepsOnThisThread();
    const QvStopwatch watch;
    EXPECT_FALSE(semaphore.TryWaitSem(poll.ms));
    EXPECT_EQ(QvClock::SleepsOnThisThread() - sleepsBefore, poll.pauses);
    EXPECT_GE(watch.ClockMs(), 200u * poll.pauses);
    EXPECT_LT(watch.RealMs(), 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, TryWaitPollingTest,
                         ::testing::Values(PollCase{true, 0, 0}, PollCase{true, 100, 1}, PollCase{true, 1000, 5},
                                           PollCase{false, 0, 0}, PollCase{false, 100, 1},
                                           PollCase{false, 1000, 5}),
                         [](const auto& info) {
                             return std::string(info.param.named ? "Named" : "Unnamed") + "_"
                                  + std::to_string(info.param.ms) + "ms";
                         });

}  // namespace
