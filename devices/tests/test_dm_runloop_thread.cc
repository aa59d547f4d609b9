/*
 * Checks how QvDMRunLoopThread hands a run loop from Open to Stop: the set-up callback runs on the
 * new thread, its result becomes Open's result, and a stop ends the loop. The tests keep a shared
 * pointer to the loop, taken from GetRunLoop or inside the set-up, so that they can still ask
 * HasEnded after the thread object has let go of it. Abandoned threads are counted through the
 * warnings that a capture sink collects.
 */
#include "QvDMRunLoopThread.h"

#include "support/QvDMTestEntries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

class DMRunLoopThreadTest : public QvClockScaleTest {
protected:
    void SetUp() override { QvSetConsoleTrace(false); }
    void TearDown() override { QvSetConsoleTrace(true); }
};

// Runs work on the loop and waits for it; the thread it ran on.
std::thread::id RunOn(QvRunLoop& loop)
{
    // Shared with the posted closure, so that the promise still exists if the wait below gives up
    // and the loop runs the work later.
    auto ranOn = std::make_shared<std::promise<std::thread::id>>();
    auto result = ranOn->get_future();
    if (!loop.Post([ranOn] { ranOn->set_value(std::this_thread::get_id()); }))
        return {};
    // A refused post and a time-out both give the default thread id, which belongs to no running
    // thread, so the caller's comparison fails instead of hanging.
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        return {};
    return result.get();
}

TEST_F(DMRunLoopThreadTest, SetUpRunsOnTheNewThreadBeforeOpenReturns)
{
    QvDMRunLoopThread ioThread;
    std::thread::id setUpThread;
    QvRunLoop* setUpLoop = nullptr;
    const auto source = QvRunLoopSource::Create();
    std::shared_ptr<QvRunLoop> loop;

    // The callback writes setUpThread and setUpLoop without a lock; reading them below relies on
    // Open returning after the set-up has finished.
    ASSERT_EQ(ioThread.Open([&](QvRunLoop& threadLoop) {
        setUpThread = std::this_thread::get_id();
        setUpLoop = &threadLoop;
        return threadLoop.AddSource(source) ? kQvOK : kQvErrFailure;
    }),
              kQvOK);
    EXPECT_TRUE(ioThread.IsStarted());
    EXPECT_NE(setUpThread, std::thread::id());
    EXPECT_NE(setUpThread, std::this_thread::get_id());
    loop = ioThread.GetRunLoop();
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop.get(), setUpLoop);
    EXPECT_EQ(RunOn(*loop), setUpThread);

    std::promise<std::thread::id> delivered;
    auto deliveredOn = delivered.get_future();
    ASSERT_TRUE(source->Deliver([&] { delivered.set_value(std::this_thread::get_id()); }));
    ASSERT_EQ(deliveredOn.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(deliveredOn.get(), setUpThread);

    ioThread.Stop();
    EXPECT_FALSE(ioThread.IsStarted());
    EXPECT_EQ(ioThread.GetRunLoop(), nullptr);
    EXPECT_TRUE(loop->HasEnded());
    EXPECT_FALSE(source->Deliver([] {})) << "the ended loop let go of the owner's source";
}

TEST_F(DMRunLoopThreadTest, FailingSetUpReturnsItsCodeAtOnce)
{
    constexpr QvResult kSetUpFailure = QvFailureCode(0x80007002u);
    const QvCaptureSink sink;
    QvDMRunLoopThread ioThread;
    std::shared_ptr<QvRunLoop> loop;
    const QvStopwatch watch;
    EXPECT_EQ(ioThread.Open([&](QvRunLoop& threadLoop) {
        loop = threadLoop.shared_from_this();
        return kSetUpFailure;
    }),
              kSetUpFailure);
    // A failing set-up must not cost the terminate wait, which would mean that Open sat waiting
    // for a thread that had already given its answer.
    EXPECT_LT(watch.ClockMs(), u64(QvClock::GiveUpMs(QvDMThread::kTerminateWaitMs)))
        << "waited instead of taking the failure";
    EXPECT_FALSE(ioThread.IsStarted());
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(loop->HasEnded()) << "the thread ended without running its loop";
    EXPECT_EQ(AbandonWarnings(sink), 0);
}

// The set-up blocks past the start time-out: Open gives up, stops the loop
// before it runs, and abandons the thread, which later ends on its own.
TEST_F(DMRunLoopThreadTest, ThreadThatNeverConfirmsGivesTheTimeOutCode)
{
    const QvCaptureSink sink;
    QvBlockingGate gate;
    std::shared_ptr<QvRunLoop> loop;
    std::atomic<bool> lateWorkRan{false};
    QvDMRunLoopThread ioThread;
    const QvStopwatch watch;
    EXPECT_EQ(ioThread.Open([&](QvRunLoop& threadLoop) {
        loop = threadLoop.shared_from_this();
        static_cast<void>(QvBlockingGate::Entry(&gate));
        // Queued after the gate opens, when Open has long given up. Whether the post is accepted
        // does not matter, only that the work does not run.
        static_cast<void>(threadLoop.Post([&] { lateWorkRan = true; }));
        return kQvOK;
    }),
              kQvErrThread);
    // Open spends two waits in a row here: one for the confirmation that does not come, then one
    // for the thread to end before it is abandoned.
    const u32 waitsMs = QvClock::GiveUpMs(QvDMRunLoopThread::kStartTimeoutMs) +
                        QvClock::GiveUpMs(QvDMThread::kTerminateWaitMs);
    EXPECT_GE(watch.ClockMs(), u64(waitsMs));
    EXPECT_LT(watch.RealMs(), waitsMs * kQvTestTimeScale + 5000.0);
    EXPECT_FALSE(ioThread.IsStarted());
    EXPECT_EQ(ioThread.GetRunLoop(), nullptr);
    EXPECT_EQ(AbandonWarnings(sink), 1);

    ASSERT_TRUE(gate.release.Fire());
    // The abandoned thread still uses the gate and the captured locals, so the test must see it
    // gone before they leave scope.
    ASSERT_TRUE(gate.exited->Wait(kTestBoundMs));
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(loop->HasEnded());
    EXPECT_FALSE(lateWorkRan.load()) << "the loop ran after the owner gave up";
}

// Each stop comes right after Open, mostly before the loop has begun to run;
// a stop that got lost would leave the thread to be abandoned.
TEST_F(DMRunLoopThreadTest, ThousandOpenStopCyclesAbandonNoThread)
{
    const QvCaptureSink sink;
    QvDMRunLoopThread ioThread;
    for (int cycle = 0; cycle < 1000; ++cycle) {
        ASSERT_EQ(ioThread.Open([](QvRunLoop&) { return kQvOK; }), kQvOK) << "cycle " << cycle;
        ioThread.Stop();
    }
    EXPECT_EQ(AbandonWarnings(sink), 0);
}

}  // namespace
