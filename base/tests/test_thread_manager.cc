/*
 * Checks the thread manager, QvThread and the last PzCore::Terminate by their answers, the level-2
 * trace lines they leave and the clock time they take. Most threads run a TestEntry, which
 * returns, holds or waits for a stop as told and reports through atomics that the test polls. An
 * OtherWaiter takes a thread's one waiting slot from a second thread. The manager and its id count
 * are shared by the whole process, so ids are compared only with ids got in the same test, and
 * TestEntry's destructor ends what a test leaves running.
 */
#include "PzCore.h"
#include "QvThread.h"
#include "QvSyncEvent.h"
#include "QvThreadManager.h"
#include "QvTrace.h"

#include "QvBoundedThread.h"
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// 2147483632: ids are handed out one by one, so more than two billion starts would be needed
// before a real thread had this one.
constexpr u32 kUnknownId = 0x7FFFFFF0;
// Ten minutes, the limit for waits that should end much sooner. Where an upper bound of 50'000 is
// checked, it also shows that a call did not sit out this limit.
constexpr u32 kLongMs = 600'000;

// Asks for the instance each time instead of keeping the pointer, because some tests end the
// manager halfway through.
QvThreadManager* Manager()
{
    return QvThreadManager::GetInstance();
}

// Compared as a whole line, so the text and the final newline must match the trace exactly.
std::string DetachedLine(u32 id)
{
    return "QvThreadManager: thread " + std::to_string(id) + " did not end in time; detached\n";
}

enum class Behaviour {
    kReturnsAtOnce,
    kHeldUntilReleased,  // ignores stop requests
    kHonoursStop,
    kGivesItselfUp,  // calls KillThread with its own id, then notes the stop
};

// The context of one test thread: its entry behaves as told and returns the
// result. The object outlives the entry: its destructor releases the entry,
// asks it to stop, waits for its last step and collects a thread the table
// still holds.
class TestEntry {
public:
    TestEntry(Behaviour entryBehaviour, i32 entryResult) : behaviour(entryBehaviour), result(entryResult)
    {
        // Manual reset keeps the event set once fired: a Release that comes before the entry
        // reaches its wait is not lost, and the destructor may fire it a second time.
        EXPECT_TRUE(release.InitManualReset());
    }

    ~TestEntry()
    {
        // Without a start, ended would never become true and WaitEnded below would wait in vain.
        if (!launched)
            return;
        static_cast<void>(release.Fire());
        // The answer is dropped because the thread may already be collected or detached, and then
        // the manager no longer knows the id.
        if (id != 0)
            static_cast<void>(Manager()->RequestStop(id));
        // Needed even for a detached thread: the manager has forgotten it, but its entry still
        // uses this object until ended is set.
        EXPECT_TRUE(WaitEnded());
        if (id != 0)
            static_cast<void>(Manager()->WaitForThreadExit(id, kLongMs));
    }

    TestEntry(const TestEntry&) = delete;
    TestEntry& operator=(const TestEntry&) = delete;

    static i32 Run(void* context)
    {
        TestEntry& self = *static_cast<TestEntry*>(context);
        // Copied first, because once ended is set the destructor may finish and the object may be
        // gone. Setting ended is therefore the last access to self, and the return uses the copy.
        const i32 answer = self.result;
        switch (self.behaviour) {
        case Behaviour::kReturnsAtOnce:
            break;
        case Behaviour::kHeldUntilReleased:
            static_cast<void>(self.release.Wait(kLongMs));
            break;
        case Behaviour::kHonoursStop:
            // True if a stop was requested, false if the whole limit passed without one.
            self.sawStop.store(QvThreadManager::WaitForStopRequest(kLongMs));
            break;
        case Behaviour::kGivesItselfUp:
            Manager()->KillThread(self.id);
            // KillThread returns to the entry even when given the entry's own id, and the stop it
            // requested must then be visible on this thread.
            self.sawStop.store(QvThreadManager::IsStopRequested());
            break;
        }
        self.ended.store(true);
        return answer;
    }

    // Starts a thread on this entry through the manager; its id.
    u32 Start()
    {
        launched = true;
        EXPECT_EQ(Manager()->StartThread(Run, this, &id), kQvOK);
        return id;
    }

    // Starts a thread on this entry through a QvThread made with Run and this.
    QvResult StartWith(QvThread& thread)
    {
        // id stays 0 here because the QvThread holds it. The destructor then makes no calls to the
        // manager and only waits for the entry's last step.
        launched = true;
        return thread.Start();
    }

    void Release() { EXPECT_TRUE(release.Fire()); }
    bool HasEnded() const { return ended.load(); }
    bool WaitEnded() const
    {
        return QvWaitUntil([this] { return ended.load(); });
    }
    bool SawStop() const { return sawStop.load(); }

    // Waits until the thread has returned (the table still holds it).
    bool WaitReturned() const
    {
        // ended is set a moment before the entry returns, so it is not enough for a test that goes
        // on with a zero wait: that could still answer kQvErrWaitTimeout. The manager's own view
        // is what counts.
        return QvWaitUntil([this] { return !Manager()->IsThreadRunning(id); });
    }

private:
    Behaviour behaviour;
    i32 result;
    bool launched = false;
    // 0 means that no id is known here: not started, or started through a QvThread.
    u32 id = 0;
    QvSyncEvent release;
    // Both flags are written on the started thread and read on the test's thread.
    std::atomic<bool> sawStop{false};
    std::atomic<bool> ended{false};
};

// A second caller of WaitForThreadExit for id, inside its wait once Start
// returns; it keeps the thread's answer.
class OtherWaiter {
public:
    // Only notes the id, so a test can make one for every row. Join needs an earlier Start, since
    // there is no thread before it.
    explicit OtherWaiter(u32 waitedId) : id(waitedId) {}

    void Start()
    {
        thread = std::make_unique<QvBoundedThread>([this] {
            // The test's own zero waits below may hold the slot for a moment.
            QvResult result;
            while ((result = Manager()->WaitForThreadExit(id, kLongMs)) == kQvErrAlreadyWaiting) {
            }
            answer.store(result);
        });
        // A zero wait on a running thread times out while the slot is free and answers
        // kQvErrAlreadyWaiting once the other thread is inside its wait, so that answer ends the
        // polling. The thread must still be running: a zero wait on a returned one would collect
        // it and take the result from the other waiter.
        EXPECT_TRUE(QvWaitUntil([this] { return Manager()->WaitForThreadExit(id, 0) == kQvErrAlreadyWaiting; }));
    }

    QvResult Join()
    {
        // The answer is final only after the join. The waited-for thread has to be released first,
        // or this lasts until the waiter's own limit.
        thread->Join();
        return answer.load();
    }

private:
    u32 id;
    std::unique_ptr<QvBoundedThread> thread;
    std::atomic<QvResult> answer{kQvOK};
};

class ThreadManagerTest : public QvClockScaleTest {
protected:
    // Only the console is switched off; the sink still collects the lines the tests compare.
    void SetUp() override { QvSetConsoleTrace(false); }

    std::vector<std::string> Level2Lines() const { return sink.LinesAtLevel(2); }

    QvCaptureSink sink;
};

// --- WaitForThreadExit ---------------------------------------------------------------------

enum class WaitTarget { kReturned, kRunning, kReleasedDuringWait, kWaitedForByAnother, kUnknown };

struct WaitCase {
    const char* name;
    WaitTarget target;
    u32 ms;
    QvResult answer;
    bool forgotten;  // else still known and running
    // Bounds on the clock time of the call: atLeastMs is included, belowMs is not.
    u32 atLeastMs;
    u32 belowMs;

    // Makes googletest name the row in its messages instead of printing its bytes.
    friend void PrintTo(const WaitCase& row, std::ostream* out) { *out << row.name; }
};

// Not 0, so a default answer cannot pass for the entry's result.
constexpr i32 kEntryResult = -7;

class WaitForThreadExitTest : public ThreadManagerTest, public ::testing::WithParamInterface<WaitCase> {};

// Each row makes one wait, checks its answer and duration, and then checks whether the table still
// holds the thread. A wait that collects a result forgets the thread; one that times out or is
// refused must leave it for a later wait.
TEST_P(WaitForThreadExitTest, AnswersAndForgetsAsTheTableSays)
{
    const WaitCase& row = GetParam();
    // The unknown-id row makes an entry too but never starts it, so its destructor has nothing to
    // end.
    TestEntry entry(row.target == WaitTarget::kReturned ? Behaviour::kReturnsAtOnce : Behaviour::kHeldUntilReleased,
                    kEntryResult);
    const u32 id = row.target == WaitTarget::kUnknown ? kUnknownId : entry.Start();
    if (row.target == WaitTarget::kReturned) {
        ASSERT_TRUE(entry.WaitReturned());
    }
    OtherWaiter other(id);
    if (row.target == WaitTarget::kWaitedForByAnother)
        other.Start();
    // Started after the set-up, so the time spent waiting for the other waiter is not counted, but
    // before the releaser, so its 500 ms lie wholly inside the measured time.
    const QvStopwatch watch;
    std::unique_ptr<QvBoundedThread> releaser;
    if (row.target == WaitTarget::kReleasedDuringWait) {
        releaser = std::make_unique<QvBoundedThread>([&] {
            QvClock::SleepMs(500);
            entry.Release();
        });
    }

    EXPECT_EQ(Manager()->WaitForThreadExit(id, row.ms), row.answer);
    EXPECT_GE(watch.ClockMs(), row.atLeastMs);
    EXPECT_LT(watch.ClockMs(), row.belowMs);

    // After the result has been handed out once, the id is as unknown as one never used.
    if (row.forgotten) {
        EXPECT_EQ(Manager()->WaitForThreadExit(id, 0), kQvErrNoSuchThread);
        EXPECT_FALSE(Manager()->IsThreadRunning(id));
        return;
    }
    // The failed wait changed nothing: the thread runs on, and after the release its result -7
    // goes to the waiter that held the slot, or else to a new wait.
    EXPECT_TRUE(Manager()->IsThreadRunning(id));
    entry.Release();
    if (row.target == WaitTarget::kWaitedForByAnother) {
        EXPECT_EQ(other.Join(), kEntryResult);
    } else {
        EXPECT_EQ(Manager()->WaitForThreadExit(id, kLongMs), kEntryResult);
    }
}

// The upper bounds tell an early answer from a late one. UnknownId asks for 1000 ms but must take
// less, so it may not wait at all; SecondCaller asks for 600'000 and must be refused below 50'000
// instead of queueing behind the first waiter.
INSTANTIATE_TEST_SUITE_P(
    Table, WaitForThreadExitTest,
    ::testing::Values(
        WaitCase{"ReturnedThreadAtZero", WaitTarget::kReturned, 0, kEntryResult, true, 0, 50'000},
        WaitCase{"RunningThreadAtZero", WaitTarget::kRunning, 0, kQvErrWaitTimeout, false, 0, 50'000},
        WaitCase{"RunningThreadFor1000", WaitTarget::kRunning, 1000, kQvErrWaitTimeout, false, 1000, 50'000},
        WaitCase{"WithoutLimitUntilTheEntryReturns", WaitTarget::kReleasedDuringWait, QvClock::kForever, kEntryResult,
                 true, 500, kLongMs},
        WaitCase{"SecondCaller", WaitTarget::kWaitedForByAnother, kLongMs, kQvErrAlreadyWaiting, false, 0, 50'000},
        WaitCase{"UnknownId", WaitTarget::kUnknown, 1000, kQvErrNoSuchThread, true, 0, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// --- KillThread ---------------------------------------------------------------------------------

std::atomic<int> gSignalsReceived{0};

void CountSignal(int)
{
    gSignalsReceived.fetch_add(1);
}

enum class KillTarget { kUnknown, kWaitedFor, kReturned, kHonoursStop, kIgnoresStop, kItself };

struct KillCase {
    const char* name;
    KillTarget target;
    bool detached;  // forgotten at once with the level-2 line

    friend void PrintTo(const KillCase& row, std::ostream* out) { *out << row.name; }
};

// The manager must not end threads by signal: a handler of the test's own
// stays installed and is never called.
class KillThreadTest : public ThreadManagerTest, public ::testing::WithParamInterface<KillCase> {
protected:
    void SetUp() override
    {
        ThreadManagerTest::SetUp();
        struct sigaction counting {};
        counting.sa_handler = CountSignal;
        sigemptyset(&counting.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &counting, &previous), 0);
        // The counter is shared by all rows, so each one starts again from 0.
        gSignalsReceived.store(0);
    }

    void TearDown() override
    {
        struct sigaction now {};
        // One call puts the old action back and reads the one in force until now, which shows
        // whether the manager had replaced the test's handler.
        ASSERT_EQ(sigaction(SIGUSR1, &previous, &now), 0);
        EXPECT_EQ(now.sa_handler, &CountSignal);
        EXPECT_EQ(gSignalsReceived.load(), 0);
    }

private:
    struct sigaction previous {};
};

// KillThread has no return value, so each row reads its effect from the trace lines, from later
// answers for the same id and from what the entry noted.
TEST_P(KillThreadTest, ForgetsOrRefusesAsTheTableSays)
{
    const KillCase& row = GetParam();
    // The unknown, waited-for and stop-ignoring rows all fall through to the held behaviour.
    const Behaviour behaviour = row.target == KillTarget::kReturned      ? Behaviour::kReturnsAtOnce
                                : row.target == KillTarget::kHonoursStop ? Behaviour::kHonoursStop
                                : row.target == KillTarget::kItself      ? Behaviour::kGivesItselfUp
                                                                         : Behaviour::kHeldUntilReleased;
    TestEntry entry(behaviour, kEntryResult);
    const u32 id = row.target == KillTarget::kUnknown ? kUnknownId : entry.Start();
    if (row.target == KillTarget::kReturned) {
        ASSERT_TRUE(entry.WaitReturned());
    }
    OtherWaiter other(id);
    if (row.target == KillTarget::kWaitedFor)
        other.Start();

    // Here the entry makes the call itself. Waiting for its end ensures that KillThread is over
    // before the checks.
    if (row.target == KillTarget::kItself) {
        ASSERT_TRUE(entry.WaitEnded());
    } else {
        Manager()->KillThread(id);
    }

    if (row.detached) {
        EXPECT_FALSE(Manager()->IsThreadRunning(id));
        EXPECT_EQ(Level2Lines(), std::vector<std::string>{DetachedLine(id)});
    } else {
        EXPECT_TRUE(Level2Lines().empty());
    }

    switch (row.target) {
    case KillTarget::kUnknown:
        break;
    case KillTarget::kWaitedFor:
        // KillThread leaves a thread alone while another caller waits for it, so the thread runs
        // on and its waiter still gets -7.
        EXPECT_TRUE(Manager()->IsThreadRunning(id));
        entry.Release();
        EXPECT_EQ(other.Join(), kEntryResult);
        break;
    case KillTarget::kReturned:
        // A thread that has already returned is collected on the spot: its id is forgotten and no
        // line is written.
        EXPECT_EQ(Manager()->WaitForThreadExit(id, 0), kQvErrNoSuchThread);
        break;
    case KillTarget::kHonoursStop:
        // The detach line is expected although this thread obeys: KillThread does not hold on
        // until the entry ends. The stop request still reaches the detached thread, which then
        // ends by itself.
        EXPECT_EQ(Manager()->WaitForThreadExit(id, 0), kQvErrNoSuchThread);
        EXPECT_TRUE(entry.WaitEnded());
        EXPECT_TRUE(entry.SawStop());
        break;
    case KillTarget::kIgnoresStop:
        EXPECT_EQ(Manager()->WaitForThreadExit(id, 0), kQvErrNoSuchThread);
        // Gives the detached thread time to show that it is still held. It ends only through the
        // release, and the test waits for that because the thread still uses entry.
        QvClock::SleepMs(200);
        EXPECT_FALSE(entry.HasEnded()) << "detached, not ended";
        entry.Release();
        EXPECT_TRUE(entry.WaitEnded());
        break;
    case KillTarget::kItself:
        EXPECT_EQ(Manager()->WaitForThreadExit(id, 0), kQvErrNoSuchThread);
        EXPECT_TRUE(entry.SawStop());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KillThreadTest,
                         ::testing::Values(KillCase{"UnknownId", KillTarget::kUnknown, false},
                                           KillCase{"ThreadAnotherCallerWaitsFor", KillTarget::kWaitedFor, false},
                                           KillCase{"ReturnedThreadIsJoined", KillTarget::kReturned, false},
                                           KillCase{"RunningThreadThatHonoursTheStop", KillTarget::kHonoursStop, true},
                                           KillCase{"RunningThreadThatIgnoresTheStop", KillTarget::kIgnoresStop, true},
                                           KillCase{"ThreadGivingItselfUpIsDetachedQuietly", KillTarget::kItself,
                                                    false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Stop requests ----------------------------------------------------------------------------

struct StopProbe {
    // Starts as the opposite of the expected value, so a probe that never ran fails the check.
    std::atomic<bool> requestedBefore{true};
    std::atomic<bool> checkedBefore{false};
    std::atomic<bool> waitAnswer{false};
    std::atomic<bool> requestedAfter{false};
    std::atomic<u64> waitedMs{0};
    // Not atomic, so it must be set before the thread is started.
    u32 waitMs = 0;

    static i32 Run(void* context)
    {
        auto& probe = *static_cast<StopProbe*>(context);
        probe.requestedBefore.store(QvThreadManager::IsStopRequested());
        // Tells the test that the first look is done. A stop requested earlier could make
        // requestedBefore true.
        probe.checkedBefore.store(true);
        const QvStopwatch watch;
        probe.waitAnswer.store(QvThreadManager::WaitForStopRequest(probe.waitMs));
        probe.waitedMs.store(watch.ClockMs());
        // Looks again after the wait, to show that the wait does not use up the request.
        probe.requestedAfter.store(QvThreadManager::IsStopRequested());
        return 0;
    }
};

TEST_F(ThreadManagerTest, WaitForStopRequestAnswersTrueAsSoonAsAStopIsRequested)
{
    StopProbe probe;
    probe.waitMs = kLongMs;
    u32 id = 0;
    ASSERT_EQ(Manager()->StartThread(StopProbe::Run, &probe, &id), kQvOK);
    ASSERT_TRUE(QvWaitUntil([&] { return probe.checkedBefore.load(); }));
    // Long enough for a wait that returns too early to be noticed: the thread would have ended by
    // the next check.
    QvClock::SleepMs(300);
    EXPECT_TRUE(Manager()->IsThreadRunning(id)) << "waits until asked";
    EXPECT_EQ(Manager()->RequestStop(id), kQvOK);
    // The probe lives on this stack, so the thread is collected before its values are read and
    // before it goes out of scope.
    EXPECT_EQ(Manager()->WaitForThreadExit(id, kLongMs), 0);
    EXPECT_FALSE(probe.requestedBefore.load());
    EXPECT_TRUE(probe.waitAnswer.load());
    EXPECT_TRUE(probe.requestedAfter.load());
    EXPECT_LT(probe.waitedMs.load(), kLongMs);
}

TEST_F(ThreadManagerTest, WaitForStopRequestWithoutARequestAnswersFalseAfterItsTime)
{
    StopProbe probe;
    probe.waitMs = 1000;
    u32 id = 0;
    ASSERT_EQ(Manager()->StartThread(StopProbe::Run, &probe, &id), kQvOK);
    EXPECT_EQ(Manager()->WaitForThreadExit(id, kLongMs), 0);
    EXPECT_FALSE(probe.waitAnswer.load());
    EXPECT_GE(probe.waitedMs.load(), 1000u);

    // On a thread the manager did not start it is a plain sleep.
    const QvStopwatch watch;
    EXPECT_FALSE(QvThreadManager::WaitForStopRequest(1000));
    EXPECT_GE(watch.ClockMs(), 1000u);
    EXPECT_FALSE(QvThreadManager::IsStopRequested());
}

// Starts with a null entry are refused before an id is taken. If first gets 5, second gets 6 and
// third gets 7, with none used by the two refusals between them.
TEST_F(ThreadManagerTest, CallerMistakesGetClearAnswers)
{
    EXPECT_EQ(Manager()->RequestStop(kUnknownId), kQvErrNoSuchThread);
    EXPECT_FALSE(Manager()->IsThreadRunning(kUnknownId));
    EXPECT_EQ(Manager()->GetNativeThreadId(kUnknownId), 0u);

    TestEntry first(Behaviour::kHeldUntilReleased, 0);
    const u32 firstId = first.Start();
    // 0 is the answer for a known, running thread as well, not only for an unknown id.
    EXPECT_EQ(Manager()->GetNativeThreadId(firstId), 0u);
    u32 untouched = 12345;
    // The casts choose between the two overloads, since a bare nullptr would fit both. The refused
    // calls must leave the id variable as it was, hence the odd starting value.
    EXPECT_EQ(Manager()->StartThread(static_cast<QvThreadManager::EntryFunction>(nullptr), nullptr, &untouched),
              kQvErrInvalidParameter);
    EXPECT_EQ(Manager()->StartThread(static_cast<QvThreadManager::IThreadEntry*>(nullptr), nullptr, &untouched),
              kQvErrInvalidParameter);
    EXPECT_EQ(untouched, 12345u);

    // A null id pointer is not written; the thread still runs.
    TestEntry second(Behaviour::kReturnsAtOnce, 3);
    EXPECT_EQ(Manager()->StartThread(TestEntry::Run, &second, nullptr), kQvOK);
    // second was not started through its own Start, so its destructor will not wait for the
    // thread; the test has to do it here.
    EXPECT_TRUE(second.WaitEnded());
    // The null entries used no id, so the next is the one after second's.
    TestEntry third(Behaviour::kReturnsAtOnce, 4);
    const u32 thirdId = third.Start();
    EXPECT_EQ(thirdId, firstId + 2);
    // The manager gave no id for second, but the count makes it firstId + 1, and its result 3 can
    // still be collected with that.
    EXPECT_EQ(Manager()->WaitForThreadExit(firstId + 1, kLongMs), 3);
    first.Release();
}

// An entry object runs through ThreadStart with its context.
TEST_F(ThreadManagerTest, EntryObjectRunsWithItsContext)
{
    struct Entry : QvThreadManager::IThreadEntry {
        i32 ThreadStart(void* context) override { return *static_cast<i32*>(context) + 1; }
    } entry;
    // The entry object and the value are used by the thread directly, so both must live until the
    // wait below has collected it. 41 comes back as 42.
    i32 value = 41;
    u32 id = 0;
    ASSERT_EQ(Manager()->StartThread(&entry, &value, &id), kQvOK);
    EXPECT_EQ(Manager()->WaitForThreadExit(id, kLongMs), 42);
}

// --- QvThread -----------------------------------------------------------------------------------

enum class ThreadTarget { kNotStarted, kEnded, kHonoursStop, kIgnoresStop, kWaitedForByAnother };

struct TerminateCase {
    const char* name;
    ThreadTarget target;
    u32 ms;
    QvResult answer;
    u32 atLeastMs;
    u32 belowMs;
    bool detached;

    friend void PrintTo(const TerminateCase& row, std::ostream* out) { *out << row.name; }
};

class QvThreadTerminateTest : public ThreadManagerTest, public ::testing::WithParamInterface<TerminateCase> {};

// Whatever the answer, the QvThread must let go of its thread: id 0 and not running. What became
// of the thread itself shows in the trace line and in the manager's later answers.
TEST_P(QvThreadTerminateTest, AnswersAndLeavesNoThread)
{
    const TerminateCase& row = GetParam();
    const Behaviour behaviour = row.target == ThreadTarget::kHonoursStop ? Behaviour::kHonoursStop
                                : row.target == ThreadTarget::kEnded     ? Behaviour::kReturnsAtOnce
                                                                         : Behaviour::kHeldUntilReleased;
    TestEntry entry(behaviour, kEntryResult);
    QvThread thread(TestEntry::Run, &entry);
    if (row.target != ThreadTarget::kNotStarted) {
        ASSERT_EQ(entry.StartWith(thread), kQvOK);
    }
    // Noted now, because TimedTerminate sets the QvThread's id to 0 and the checks after it need
    // the old one.
    const u32 id = thread.GetId();
    EXPECT_EQ(id != 0, row.target != ThreadTarget::kNotStarted);
    if (row.target == ThreadTarget::kEnded) {
        ASSERT_TRUE(entry.WaitEnded());
        // The thread must have returned, not just passed its last step, or the row's limit of 0
        // could time out instead of giving -7.
        ASSERT_TRUE(QvWaitUntil([&] { return !thread.IsRunning(); }));
    }
    OtherWaiter other(id);
    if (row.target == ThreadTarget::kWaitedForByAnother)
        other.Start();

    const QvStopwatch watch;
    EXPECT_EQ(thread.TimedTerminate(row.ms), row.answer);
    EXPECT_GE(watch.ClockMs(), row.atLeastMs);
    EXPECT_LT(watch.ClockMs(), row.belowMs);
    EXPECT_EQ(thread.GetId(), 0u);
    EXPECT_FALSE(thread.IsRunning());
    if (row.detached) {
        EXPECT_EQ(Level2Lines(), std::vector<std::string>{DetachedLine(id)});
    } else {
        EXPECT_TRUE(Level2Lines().empty());
    }

    // Only now may a held entry go on; earlier, the row that ignores the stop would not have timed
    // out.
    entry.Release();
    if (row.target == ThreadTarget::kWaitedForByAnother) {
        // The refused terminate did not disturb the first waiter, which still gets the entry's
        // result.
        EXPECT_EQ(other.Join(), kEntryResult);
    } else if (id != 0) {
        EXPECT_EQ(Manager()->WaitForThreadExit(id, 0), kQvErrNoSuchThread);
    }
}

// HonoursTheStop has a limit of 600'000 but must answer below 50'000, so the stop request ended
// the wait, not the limit. AnotherWaiter must answer before its 1000 ms are over and writes no
// detach line, since the thread is left to its waiter.
INSTANTIATE_TEST_SUITE_P(
    Table, QvThreadTerminateTest,
    ::testing::Values(
        TerminateCase{"NoThread", ThreadTarget::kNotStarted, 1000, kQvOK, 0, 1000, false},
        TerminateCase{"EndedThread", ThreadTarget::kEnded, 0, kEntryResult, 0, 50'000, false},
        TerminateCase{"HonoursTheStop", ThreadTarget::kHonoursStop, kLongMs, kEntryResult, 0, 50'000, false},
        TerminateCase{"IgnoresTheStop", ThreadTarget::kIgnoresStop, 1000, kQvErrWaitTimeout, 1000, 50'000, true},
        TerminateCase{"AnotherWaiter", ThreadTarget::kWaitedForByAnother, 1000, kQvErrAlreadyWaiting, 0, 1000,
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThreadManagerTest, DeletingAQvThreadWhoseEntryIsStuckReturnsAfterFiveSeconds)
{
    // Declared before the QvThread and still alive after its deletion, because the detached thread
    // goes on using it until the destructor releases it.
    TestEntry entry(Behaviour::kHeldUntilReleased, 0);
    auto thread = std::make_unique<QvThread>(TestEntry::Run, &entry);
    ASSERT_EQ(entry.StartWith(*thread), kQvOK);
    const u32 id = thread->GetId();

    const QvStopwatch watch;
    thread.reset();
    EXPECT_GE(watch.ClockMs(), QvClock::GiveUpMs(QvThread::kTerminateMs));
    // The lower bound is taken on the test clock, this upper one in real time: the same limit
    // multiplied by the time scale, plus 5000 ms for a slow machine.
    EXPECT_LT(watch.RealMs(), QvClock::GiveUpMs(QvThread::kTerminateMs) * kQvTestTimeScale + 5000.0);
    EXPECT_EQ(Level2Lines(), std::vector<std::string>{DetachedLine(id)});
    EXPECT_FALSE(entry.HasEnded());
}

// A refused start must leave the QvThread as if it had never been started.
TEST_F(ThreadManagerTest, QvThreadWhoseStartIsRefusedKeepsNoId)
{
    QvThread thread(static_cast<QvThread::EntryFunction>(nullptr), nullptr);
    EXPECT_EQ(thread.Start(), kQvErrInvalidParameter);
    EXPECT_EQ(thread.GetId(), 0u);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.GetNativeThreadId(), 0u);
}

// --- Ending the manager -----------------------------------------------------------------------

TEST_F(ThreadManagerTest, ExitInstanceJoinsDetachesAndLeavesWaitedThreadsToTheirWaiter)
{
    // One thread for each way the manager can end: already returned, still running, and held in
    // another caller's wait.
    TestEntry ended(Behaviour::kReturnsAtOnce, 1);
    TestEntry running(Behaviour::kHeldUntilReleased, 2);
    TestEntry waited(Behaviour::kHeldUntilReleased, 3);
    const u32 endedId = ended.Start();
    const u32 runningId = running.Start();
    const u32 waitedId = waited.Start();
    // If it had not returned yet, it would be detached and add a line of its own to the two
    // expected below.
    ASSERT_TRUE(ended.WaitReturned());
    OtherWaiter waiter(waitedId);
    waiter.Start();

    QvThreadManager::ExitInstance();

    // The whole list is compared, so the order counts: the running thread comes before the
    // waited-for one, and the returned thread is joined without a line.
    EXPECT_EQ(Level2Lines(),
              (std::vector<std::string>{DetachedLine(runningId),
                                        "QvThreadManager: thread " + std::to_string(waitedId) +
                                            " is being waited for; left to its waiter\n"}));
    EXPECT_EQ(Manager()->WaitForThreadExit(endedId, 0), kQvErrNoSuchThread);
    EXPECT_EQ(Manager()->WaitForThreadExit(runningId, 0), kQvErrNoSuchThread);
    EXPECT_FALSE(Manager()->IsThreadRunning(runningId));
    // Manager() asks for the instance again after the exit, and it still knows the thread left to
    // its waiter, which collects the result 3 below.
    EXPECT_TRUE(Manager()->IsThreadRunning(waitedId));
    waited.Release();
    EXPECT_EQ(waiter.Join(), 3);
    // Forgotten by the manager, yet still held on its event; it is let go and seen to end here.
    running.Release();
    EXPECT_TRUE(running.WaitEnded());

    TestEntry next(Behaviour::kReturnsAtOnce, 4);
    // With ids 10, 11 and 12 for the three threads, this one gets 13.
    EXPECT_EQ(next.Start(), waitedId + 1) << "the manager goes on with the next id";
    EXPECT_EQ(Manager()->WaitForThreadExit(waitedId + 1, kLongMs), 4);
}

TEST_F(ThreadManagerTest, LastTerminateOfTheCoreUnitEndsTheManager)
{
    // Each Init adds a user, and each needs its own Terminate. Only the second Terminate ends the
    // manager, and it treats the held thread as ExitInstance does: detached, with a line.
    ASSERT_EQ(PzCore::Init(0), kQvOK);
    ASSERT_EQ(PzCore::Init(0), kQvOK);
    TestEntry entry(Behaviour::kHeldUntilReleased, 0);
    const u32 id = entry.Start();

    ASSERT_EQ(PzCore::Terminate(), kQvOK);
    EXPECT_TRUE(Manager()->IsThreadRunning(id)) << "one user is left";
    EXPECT_TRUE(Level2Lines().empty());

    ASSERT_EQ(PzCore::Terminate(), kQvOK);
    EXPECT_FALSE(Manager()->IsThreadRunning(id));
    EXPECT_EQ(Level2Lines(), std::vector<std::string>{DetachedLine(id)});
}

}  // namespace
