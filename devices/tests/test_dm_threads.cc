/*
 * Exercises the thread table of QvDMThreadManager, and QvDMThread on top of it, with real threads:
 * how ids are handed out, how results are collected, and what happens to threads that are blocked,
 * given up or waited for by several callers. Tests with a QvBlockingGate wait for its entered
 * event, act on the thread's id, fire release and then check exited, so that the gate on the
 * test's stack outlives the thread using it. The manager is shared by the whole process, so ids
 * are compared with earlier ids and not with fixed numbers.
 */
#include "QvDMThread.h"
#include "QvDMThreadManager.h"
#include "QvThreadCreateHook.h"
#include "QvThreadManager.h"

#include "QvBoundedThread.h"
#include "QvThreadBlocked.h"
#include "QvWaitUntil.h"
#include "support/QvDMTestEntries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

namespace {

class DMThreadTest : public QvClockScaleTest {
protected:
    void SetUp() override { QvSetConsoleTrace(false); }
    void TearDown() override { QvSetConsoleTrace(true); }

    // Fetched anew on each call, because ExitInstance ends one manager and the code after it must
    // reach the one that GetInstance gives next.
    static QvDMThreadManager& Manager() { return *QvDMThreadManager::GetInstance(); }
};

// Returns one more than the plain procedure would, so the result shows which StartThread overload
// ran: a context of 7 gives 8.
class ObjectEntry : public QvDMThreadManager::IThreadEntry {
public:
    QvResult Run(void* context) override { return ReturnContext(context) + 1; }
};

TEST_F(DMThreadTest, IdsGrowByOneAndAreNeverReused)
{
    u32 previous = 0;
    for (int round = 0; round < 4; ++round) {
        u32 id = 0;
        ASSERT_EQ(Manager().StartThread(&ReturnContext, nullptr, &id), kQvOK);
        // The first round has nothing to compare with, since earlier tests may have taken ids.
        // From the second round on, the step of one also proves that the two refused starts of the
        // round before used up no id.
        if (previous != 0) {
            EXPECT_EQ(id, previous + 1);
        }
        ASSERT_EQ(Manager().WaitForThreadExit(id, kTestBoundMs), kQvOK);
        previous = id;

        // A refused start takes no id and leaves the caller's variable alone.
        u32 untouched = 77;
        // The casts choose the overload; a bare nullptr would fit both the procedure and the entry
        // object.
        EXPECT_EQ(Manager().StartThread(QvDMThreadProc(nullptr), nullptr, &untouched), kQvErrInvalidParameter);
        EXPECT_EQ(Manager().StartThread(static_cast<QvDMThreadManager::IThreadEntry*>(nullptr), nullptr, &untouched),
                  kQvErrInvalidParameter);
        EXPECT_EQ(untouched, 77u);
    }
    QvDMThread object(&ReturnContext, nullptr);
    ASSERT_EQ(object.Start(), kQvOK);
    // Thread objects draw from the same id sequence as direct StartThread calls, and report id 0
    // again once terminated.
    EXPECT_EQ(object.GetId(), previous + 1);
    EXPECT_EQ(object.TimedTerminate(kTestBoundMs), kQvOK);
    EXPECT_EQ(object.GetId(), 0u);
}

TEST_F(DMThreadTest, EntryResultIsCollectedOnceAndTheIdIsThenUnknown)
{
    ObjectEntry objectEntry;
    // A thread's own result and the errors of the wait come back through the same return value.
    // The list therefore holds success, a positive value and a failure code, each of which must
    // pass through unchanged the first time and give way to kQvDMErrNoSuchThread the second time.
    for (const QvResult result : {kQvOK, QvResult(7), QvFailureCode(0x80001234u)}) {
        u32 id = 0;
        ASSERT_EQ(Manager().StartThread(&ReturnContext, ContextOf(result), &id), kQvOK);
        EXPECT_EQ(Manager().WaitForThreadExit(id, kTestBoundMs), result);
        EXPECT_EQ(Manager().WaitForThreadExit(id, kTestBoundMs), kQvDMErrNoSuchThread);
        EXPECT_FALSE(Manager().IsThreadRunning(id));

        ASSERT_EQ(Manager().StartThread(&objectEntry, ContextOf(result), &id), kQvOK);
        EXPECT_EQ(Manager().WaitForThreadExit(id, kTestBoundMs), result + 1);
    }
}

TEST_F(DMThreadTest, UnknownIdsAnswerNoSuchThread)
{
    // Ids grow by one from a low start, so a test run does not get near this value.
    constexpr u32 kUnknown = 0xFFFFFF00u;
    EXPECT_EQ(Manager().WaitForThreadExit(kUnknown, 0), kQvDMErrNoSuchThread);
    EXPECT_EQ(Manager().KillThread(kUnknown), kQvDMErrNoSuchThread);
    EXPECT_EQ(Manager().CleanupThread(kUnknown), kQvDMErrNoSuchThread);
    EXPECT_FALSE(Manager().IsThreadRunning(kUnknown));
    EXPECT_EQ(Manager().GetNativeThreadId(kUnknown), 0u);
}

TEST_F(DMThreadTest, ThreadObjectNeverStartedTerminatesAtOnce)
{
    QvDMThread object(&ReturnContext, nullptr);
    const QvStopwatch watch;
    EXPECT_EQ(object.TimedTerminate(kTestBoundMs), kQvOK);
    EXPECT_EQ(object.TerminateObject(), kQvOK);
    // The real-time limit shows that the call did not sit out kTestBoundMs for a thread that does
    // not exist.
    EXPECT_LT(watch.RealMs(), 2000.0);
    EXPECT_FALSE(object.IsRunning());
    EXPECT_FALSE(object.ChangePriority(kQvDMThreadPriorityHighest));
}

// The thread is let go, not killed: no signal, and once released it ends on
// its own record, which the sanitizers would flag if it had been freed.
TEST_F(DMThreadTest, DeletingAThreadWhoseEntryIsBlockedAbandonsItAfterTheWait)
{
    const QvSignalWatch signals;
    const QvCaptureSink sink;
    QvBlockingGate gate;
    // Held by pointer so that the test can choose the moment of destruction and time it.
    auto thread = std::make_unique<QvDMThread>(&QvBlockingGate::Entry, &gate);
    ASSERT_EQ(thread->Start(), kQvOK);
    ASSERT_TRUE(gate.entered.Wait(kTestBoundMs));
    const u32 id = thread->GetId();
    EXPECT_TRUE(thread->IsRunning());
    EXPECT_TRUE(thread->ChangePriority(kQvDMThreadPriorityLowest));

    const QvStopwatch watch;
    // The destructor waits kTerminateWaitMs for the blocked entry before it gives up, which is the
    // lower bound checked below.
    thread.reset();
    const u32 waitMs = QvClock::GiveUpMs(QvDMThread::kTerminateWaitMs);
    EXPECT_GE(watch.ClockMs(), u64(waitMs));
    EXPECT_LT(watch.RealMs(), waitMs * kQvTestTimeScale + 5000.0);
    EXPECT_EQ(AbandonWarnings(sink, id), 1);
    EXPECT_FALSE(Manager().IsThreadRunning(id));
    EXPECT_EQ(Manager().WaitForThreadExit(id, 0), kQvDMErrNoSuchThread);

    ASSERT_TRUE(gate.release.Fire());
    ASSERT_TRUE(gate.exited->Wait(kTestBoundMs));
    // Asked after the thread has ended, so that a signal sent late in its life would be counted
    // too.
    EXPECT_EQ(signals.Received(), 0);
    EXPECT_TRUE(signals.HandlerInPlace());
}

// The table's lock is not held while one caller waits for a stuck thread.
TEST_F(DMThreadTest, AStuckWaitHoldsUpNoOtherThread)
{
    constexpr u32 kStuckWaitMs = 60000;
    QvBlockingGate gate;
    u32 stuckId = 0;
    ASSERT_EQ(Manager().StartThread(&QvBlockingGate::Entry, &gate, &stuckId), kQvOK);
    ASSERT_TRUE(gate.entered.Wait(kTestBoundMs));

    std::atomic<pid_t> waiterId{0};
    // A plain variable is enough: the waiter writes it before it ends, and the test reads it after
    // Join.
    QvResult stuckResult = kQvErrFailure;
    QvBoundedThread waiter([&] {
        waiterId = QvThisThreadId();
        stuckResult = Manager().WaitForThreadExit(stuckId, kStuckWaitMs);
    });
    // Without this the short thread might come and go before the long wait had begun, and the test
    // would prove nothing.
    ASSERT_TRUE(QvWaitUntil([&] { return waiterId != 0 && QvThreadIsBlocked(waiterId); }, kTestBoundMs));

    const QvStopwatch watch;
    u32 shortId = 0;
    ASSERT_EQ(Manager().StartThread(&ReturnContext, ContextOf(5), &shortId), kQvOK);
    EXPECT_EQ(Manager().WaitForThreadExit(shortId, kTestBoundMs), 5);
    EXPECT_TRUE(Manager().IsThreadRunning(stuckId));
    // Had the start or the short wait queued behind the stuck one, it would have taken up to 60000
    // ms; the limit is 30000 ms.
    EXPECT_LT(watch.ClockMs(), u64(kStuckWaitMs / 2)) << "held up by the other wait";

    ASSERT_TRUE(gate.release.Fire());
    waiter.Join();
    EXPECT_EQ(stuckResult, kQvOK);
    ASSERT_TRUE(gate.exited->Wait(kTestBoundMs));
}

TEST_F(DMThreadTest, ExitInstanceCollectsEndedThreadsAndAbandonsRunningOnes)
{
    const QvCaptureSink sink;
    u32 endedId = 0;
    ASSERT_EQ(Manager().StartThread(&ReturnContext, nullptr, &endedId), kQvOK);
    // Polls IsThreadRunning instead of calling WaitForThreadExit, which would collect the record
    // and leave ExitInstance no ended thread to deal with.
    for (int i = 0; i < 3000 && Manager().IsThreadRunning(endedId); ++i)
        QvClock::SleepMs(1000);
    ASSERT_FALSE(Manager().IsThreadRunning(endedId));

    QvBlockingGate gate;
    u32 blockedId = 0;
    ASSERT_EQ(Manager().StartThread(&QvBlockingGate::Entry, &gate, &blockedId), kQvOK);
    ASSERT_TRUE(gate.entered.Wait(kTestBoundMs));

    QvDMThreadManager::ExitInstance();
    // One warning in total and one for blockedId together show that the ended thread caused none.
    EXPECT_EQ(AbandonWarnings(sink), 1);
    EXPECT_EQ(AbandonWarnings(sink, blockedId), 1);

    u32 nextId = 0;
    ASSERT_EQ(Manager().StartThread(&ReturnContext, nullptr, &nextId), kQvOK);
    EXPECT_EQ(nextId, blockedId + 1) << "ids go on across managers";
    EXPECT_EQ(Manager().WaitForThreadExit(nextId, kTestBoundMs), kQvOK);
    EXPECT_FALSE(Manager().IsThreadRunning(blockedId));

    ASSERT_TRUE(gate.release.Fire());
    ASSERT_TRUE(gate.exited->Wait(kTestBoundMs));
}

// The library's table is its own: the base library's threads take none of
// its ids.
TEST_F(DMThreadTest, BaseLibraryThreadsTakeNoIdOfTheTable)
{
    u32 first = 0;
    ASSERT_EQ(Manager().StartThread(&ReturnContext, nullptr, &first), kQvOK);
    ASSERT_EQ(Manager().WaitForThreadExit(first, kTestBoundMs), kQvOK);
    u32 baseId = 0;
    ASSERT_EQ(QvThreadManager::GetInstance()->StartThread(&ReturnContext, nullptr, &baseId), kQvOK);
    ASSERT_EQ(QvThreadManager::GetInstance()->WaitForThreadExit(baseId, kTestBoundMs), kQvOK);

    u32 second = 0;
    ASSERT_EQ(Manager().StartThread(&ReturnContext, nullptr, &second), kQvOK);
    // If the base library's thread had drawn from this table, the difference would be two.
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(Manager().WaitForThreadExit(second, kTestBoundMs), kQvOK);
}

// Stands in for a creation that fails with EAGAIN, the code pthread_create gives when the system
// lacks the resources for another thread.
int RefuseCreation()
{
    return EAGAIN;
}

TEST_F(DMThreadTest, ARefusedCreationUsesUpTheIdItWrote)
{
    u32 before = 0;
    ASSERT_EQ(Manager().StartThread(&ReturnContext, nullptr, &before), kQvOK);
    ASSERT_EQ(Manager().WaitForThreadExit(before, kTestBoundMs), kQvOK);

    u32 refused = 0;
    QvSetThreadCreateHook(&RefuseCreation);
    EXPECT_EQ(Manager().StartThread(&ReturnContext, nullptr, &refused), kQvDMErrThreadCreation);
    // Must be taken out before the next start, which is meant to succeed.
    QvSetThreadCreateHook(nullptr);
    // Unlike a start refused for a null entry, this one gets as far as taking an id and writing it
    // to the caller. If before is 10, refused is 11 and after is 12.
    EXPECT_EQ(refused, before + 1);
    EXPECT_EQ(Manager().WaitForThreadExit(refused, 0), kQvDMErrNoSuchThread);

    u32 after = 0;
    ASSERT_EQ(Manager().StartThread(&ReturnContext, nullptr, &after), kQvOK);
    EXPECT_EQ(after, before + 2);
    EXPECT_EQ(Manager().WaitForThreadExit(after, kTestBoundMs), kQvOK);
}

// Unlike QvThreadManager, the table refuses no second waiter, and KillThread
// takes a thread that someone waits for. A waiter inside its wait then still
// gets the result; one that came too late finds the id unknown.
TEST_F(DMThreadTest, OtherCallersAreNotHeldOffByAWaiter)
{
    const QvCaptureSink sink;
    QvBlockingGate gate;
    // Differs from kQvOK, so the waiter's answer can be recognised as the entry's own result.
    gate.result = 9;
    u32 id = 0;
    ASSERT_EQ(Manager().StartThread(&QvBlockingGate::Entry, &gate, &id), kQvOK);
    ASSERT_TRUE(gate.entered.Wait(kTestBoundMs));

    std::atomic<pid_t> waiterId{0};
    std::atomic<QvResult> waiterAnswer{kQvErrFailure};
    QvBoundedThread waiter([&] {
        waiterId = QvThisThreadId();
        waiterAnswer = Manager().WaitForThreadExit(id, kTestBoundMs);
    });
    ASSERT_TRUE(QvWaitUntil([&] { return waiterId != 0 && QvThreadIsBlocked(waiterId); }, kTestBoundMs));

    // With a wait of 0 the second caller times out at once, and the thread stays in the table for
    // the KillThread that follows.
    EXPECT_EQ(Manager().WaitForThreadExit(id, 0), kQvDMErrWaitTimedOut) << "a second waiter is not refused";
    EXPECT_EQ(Manager().KillThread(id), kQvOK);
    EXPECT_EQ(AbandonWarnings(sink, id), 1);
    EXPECT_FALSE(Manager().IsThreadRunning(id));

    ASSERT_TRUE(gate.release.Fire());
    waiter.Join();
    // Being blocked does not prove that the waiter was already inside the wait itself, so either
    // answer is accepted.
    EXPECT_TRUE(waiterAnswer.load() == 9 || waiterAnswer.load() == kQvDMErrNoSuchThread) << waiterAnswer.load();
    ASSERT_TRUE(gate.exited->Wait(kTestBoundMs));
}

// A thread letting go of itself ends normally: no abandon warning.
TEST_F(DMThreadTest, AThreadGivingItselfUpIsForgottenWithoutAWarning)
{
    // Entry reads id on the new thread without waiting for the test, so StartThread must have
    // written it before the entry runs. The exit event is registered before KillThread, because
    // afterwards the id is unknown and can no longer be used to wait for the end.
    struct SelfRelease {
        u32 id = 0;
        std::atomic<QvResult> killed{kQvErrFailure};
        std::shared_ptr<QvDMSyncEvent> exited = MakeThreadExitEvent();

        static QvResult Entry(void* context)
        {
            auto& self = *static_cast<SelfRelease*>(context);
            NotifyAtThreadExit(self.exited);
            self.killed = QvDMThreadManager::GetInstance()->KillThread(self.id);
            return kQvOK;
        }
    };
    const QvCaptureSink sink;
    SelfRelease self;
    ASSERT_EQ(Manager().StartThread(&SelfRelease::Entry, &self, &self.id), kQvOK);
    ASSERT_TRUE(self.exited->Wait(kTestBoundMs));
    EXPECT_EQ(self.killed.load(), kQvOK);
    EXPECT_EQ(AbandonWarnings(sink), 0);
    EXPECT_EQ(Manager().WaitForThreadExit(self.id, 0), kQvDMErrNoSuchThread);
}

TEST_F(DMThreadTest, CleanupThreadForgetsTheThreadAndReturnsOnceItHasEnded)
{
    QvBlockingGate gate;
    u32 id = 0;
    ASSERT_EQ(Manager().StartThread(&QvBlockingGate::Entry, &gate, &id), kQvOK);
    ASSERT_TRUE(gate.entered.Wait(kTestBoundMs));

    std::atomic<QvResult> answer{kQvErrFailure};
    QvBoundedThread cleaner([&] { answer = Manager().CleanupThread(id); });
    // Gives a CleanupThread that returns too early the time to show itself; the gate is still
    // closed here.
    QvClock::SleepMs(1000);
    EXPECT_FALSE(cleaner.HasEnded()) << "returned before the thread ended";

    ASSERT_TRUE(gate.release.Fire());
    cleaner.Join();
    EXPECT_EQ(answer.load(), kQvOK);
    // A wait of 0 suffices, since the exit must already have happened when CleanupThread returned.
    EXPECT_TRUE(gate.exited->Wait(0)) << "joined, so the thread has gone";
    EXPECT_EQ(Manager().CleanupThread(id), kQvDMErrNoSuchThread);
}

}  // namespace
