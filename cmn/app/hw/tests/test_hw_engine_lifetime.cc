// When an engine may be deleted or started again: the owner deletes it as
// soon as the final report wakes it, and a second start follows a final
// report at once; neither may pull the engine from under its update thread.
#include "QvBoundedThread.h"
#include "QvClockScale.h"
#include "QvHWUpdateCodes.h"
#include "QvScriptedUpdateEngine.h"
#include "QvWaitUntil.h"
#include "support/QvEngineRecorders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

constexpr u32 kStartOptions = QvHWUPDATEOPTION_NODETECT | QvHWUPDATEOPTION_NOCODE;

// Deletes each engine handed to it on its own thread, as the main window
// deletes an engine when it handles the final report's event.
class EngineDeleter {
public:
    EngineDeleter() : thread([this] { Run(); }) {}
    ~EngineDeleter()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
    }

    // The progress callback: hands the engine over with its final report.
    static void Callback(QvHWUpdateEngine* engine, i32 kind, u32 /*stage*/, u32 /*percent*/, void* context)
    {
        if (kind == QvHWUPDATE_PROGRESS)
            return;
        auto* self = static_cast<EngineDeleter*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->pending.push_back(engine);
        self->changed.notify_all();
    }

    // True once count engines have been deleted, within 30 s of real time.
    bool WaitForDeleted(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return deleted >= count; });
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            changed.wait(lock, [this] { return stopping || !pending.empty(); });
            if (pending.empty())
                return;
            QvHWUpdateEngine* engine = pending.front();
            pending.pop_front();
            lock.unlock();
            delete engine;
            lock.lock();
            ++deleted;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QvHWUpdateEngine*> pending;
    int deleted = 0;
    bool stopping = false;
    QvBoundedThread thread;
};

class EngineLifetimeTest : public QvClockScaleTest {};

TEST_F(EngineLifetimeTest, DeletedAtOnceAfterEachFinalReport)
{
    constexpr int kRuns = 1000;
    EngineDeleter deleter;
    for (int run = 0; run < kRuns; ++run) {
        auto* engine = new QvScriptedUpdateEngine();
        engine->SetDeviceInfo({0, 0x150001, 0, 0});
        ASSERT_EQ(engine->StartUpdate(kStartOptions, nullptr, nullptr, &EngineDeleter::Callback, &deleter), 1);
        ASSERT_TRUE(deleter.WaitForDeleted(run + 1)) << "run " << run;
    }
}

TEST_F(EngineLifetimeTest, StartAgainRightAfterTheFinalReport)
{
    QvProgressRecorder first;
    QvProgressRecorder second;
    QvScriptedUpdateEngine engine;
    engine.SetDeviceInfo({0, 0x150001, 0, 0});
    ASSERT_EQ(engine.StartUpdate(kStartOptions, nullptr, nullptr, &QvProgressRecorder::Callback, &first), 1);
    ASSERT_TRUE(first.WaitForFinal());
    ASSERT_EQ(engine.StartUpdate(kStartOptions, nullptr, nullptr, &QvProgressRecorder::Callback, &second), 1);
    ASSERT_TRUE(second.WaitForFinal());

    EXPECT_EQ(engine.UpdateRuns(), 2);
    EXPECT_EQ(first.Reports().size(), 1u);
    EXPECT_EQ(second.Reports().size(), 1u);
}

// Starts the engine again from inside its final report, once, and keeps the
// answer.
struct RestartInFinalReport {
    std::atomic<QvResult> answer{kQvOK};
    std::atomic<bool> answered{false};

    static void Callback(QvHWUpdateEngine* engine, i32 kind, u32 /*stage*/, u32 /*percent*/, void* context)
    {
        auto* self = static_cast<RestartInFinalReport*>(context);
        if (kind == QvHWUPDATE_PROGRESS || self->answered)
            return;
        self->answer = engine->StartUpdate(kStartOptions, nullptr, nullptr, &Callback, self);
        self->answered = true;
    }
};

TEST_F(EngineLifetimeTest, StartFromInsideTheFinalReportIsRefused)
{
    // Run as the owner on a bounded thread: a start that waited for its own
    // thread would hang the engine's deletion for good.
    QvBoundedThread owner([] {
        RestartInFinalReport restart;
        QvScriptedUpdateEngine engine;
        engine.SetDeviceInfo({0, 0x150001, 0, 0});
        ASSERT_EQ(engine.StartUpdate(kStartOptions, nullptr, nullptr, &RestartInFinalReport::Callback, &restart), 1);
        ASSERT_TRUE(QvWaitUntil([&] { return restart.answered.load(); }));
        EXPECT_EQ(restart.answer, kQvHWErrThreadStart);
        EXPECT_EQ(engine.UpdateRuns(), 1);

        // The refusal changed nothing: the owner starts it again.
        QvProgressRecorder progress;
        ASSERT_EQ(engine.StartUpdate(kStartOptions, nullptr, nullptr, &QvProgressRecorder::Callback, &progress), 1);
        ASSERT_TRUE(progress.WaitForFinal());
        EXPECT_EQ(engine.UpdateRuns(), 2);
    });
    owner.Join();
}

TEST_F(EngineLifetimeTest, DeletingWaitsForAHeldUpdate)
{
    QvProgressRecorder progress;
    QvUpdateGate gate;
    auto* engine = new QvScriptedUpdateEngine();
    engine->HoldUpdateAt(&gate);
    engine->SetDeviceInfo({0, 0x150001, 0, 0});
    ASSERT_EQ(engine->StartUpdate(kStartOptions, nullptr, nullptr, &QvProgressRecorder::Callback, &progress), 1);
    ASSERT_TRUE(QvWaitUntil([&] { return gate.IsWaiting(); }));

    std::atomic<bool> deleted{false};
    QvBoundedThread deleting([&] {
        delete engine;
        deleted = true;
    });
    ASSERT_TRUE(QvWaitUntil([&] { return engine->IsBeingDeleted(); }));
    // Longer than a thread object waits before it gives a thread up: a
    // deletion that relied on that wait would end within this window.
    QvClock::SleepMs(QvClock::GiveUpMs(QvThread::kTerminateMs) + QvClock::GiveUpMs(1000));
    EXPECT_FALSE(deleted);
    EXPECT_TRUE(progress.Reports().empty());

    gate.Open();
    deleting.Join();
    EXPECT_TRUE(deleted);
    EXPECT_EQ(progress.Finals().size(), 1u);
}

}  // namespace
