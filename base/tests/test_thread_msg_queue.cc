/*
 * Tests a message queue that hands posted messages to a callback on a thread of its own: their
 * order, a full ring, quitting, stopping, refused thread creation and the fate of messages left
 * waiting. Most tests pass a Log as the callback's context; the queue's thread fills it under a
 * mutex while the test thread posts, polls until enough has arrived and then compares the entries.
 * A Start that is to succeed needs an attached callback first. The Log is declared ahead of its
 * queue, so it is destroyed after it. The load test swaps the Log for a small sequence checker fed
 * by four producers.
 */
#include "QvThreadCreateHook.h"
#include "QvThreadMsgQueue.h"
#include "QvTrace.h"

#include "QvBoundedThread.h"
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvWaitUntil.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A limit for waits that should end far sooner, so that a fault shows as a failed result and not
// as an endless wait.
constexpr u32 kLongMs = 600'000;

// Pointers the queue carries but must never look through.
void* Opaque(std::uintptr_t value)
{
    return reinterpret_cast<void*>(value);
}

// Undoes Opaque, so a number that travelled as a pointer can be compared without being
// dereferenced.
std::uintptr_t Value(void* pointer)
{
    return reinterpret_cast<std::uintptr_t>(pointer);
}

// What the callbacks saw, in order. The message callback holds on holdMessage
// until released; on postBackOn it posts postBackOn + 1 to queue.
class Log {
public:
    struct Entry {
        bool dropped;
        u32 message;

        // Lets a whole run be compared with one EXPECT_EQ on two vectors.
        bool operator==(const Entry&) const = default;
    };

    // A hold of 0 means that no message is held. The event is manual-reset: once fired it stays
    // set, so a later wait on it passes at once.
    explicit Log(u32 hold = 0) : holdMessage(hold) { EXPECT_TRUE(release.InitManualReset()); }
    ~Log() { static_cast<void>(release.Fire()); }

    static void OnMessage(void* context, u32 message, void* param1, void* param2)
    {
        Log& log = *static_cast<Log*>(context);
        // Recorded before the hold, so a message the callback is still stuck on already counts as
        // handled.
        log.Record(false, message, param1, param2);
        if (message == log.holdMessage && log.holdMessage != 0) {
            // Set before the wait, so once WaitHolding returns true the message has been taken
            // from the queue and the thread takes no other until Release.
            log.holding.store(true);
            static_cast<void>(log.release.Wait(kLongMs));
        }
        // Runs on the queue's thread and reads plain fields, so queue and postBackOn must be set
        // before Start. The posted id is one higher and does not match again, which ends the chain
        // after one step.
        if (message == log.postBackOn && log.queue != nullptr) {
            EXPECT_TRUE(log.queue->PostMsg(message + 1, Opaque(message + 1), nullptr));
        }
    }

    static void OnDrop(void* context, u32 message, void* param1, void* param2)
    {
        static_cast<Log*>(context)->Record(true, message, param1, param2);
    }

    void Release() { EXPECT_TRUE(release.Fire()); }
    bool WaitHolding()
    {
        return QvWaitUntil([this] { return holding.load(); });
    }
    bool WaitHandled(size_t count)
    {
        return QvWaitUntil([this, count] { return Handled() >= count; });
    }
    // Leaves dropped entries out, so WaitHandled cannot be satisfied by drops.
    size_t Handled()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        size_t handled = 0;
        for (const Entry& entry : entries)
            handled += entry.dropped ? 0 : 1;
        return handled;
    }
    // Returns a copy made under the lock; callbacks that run later cannot change what the caller
    // is comparing.
    std::vector<Entry> Entries()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return entries;
    }
    // Leaves the locking to Entries. Holding the mutex here as well would deadlock, since
    // std::mutex is not recursive.
    std::vector<u32> Messages()
    {
        std::vector<u32> messages;
        for (const Entry& entry : Entries())
            messages.push_back(entry.message);
        return messages;
    }
    // Drops ran on the test's thread, messages on the queue's; every first
    // parameter was the message id.
    bool ThreadsAndParametersRight()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return faults == 0;
    }

    u32 postBackOn = 0;
    QvThreadMsgQueue* queue = nullptr;

private:
    // Shared by both callbacks. A fault is a thread that does not fit the kind of call: a message
    // on the test thread compares true with false, a drop on the queue's thread false with true,
    // and both count. Wrong parameters count too.
    void Record(bool dropped, u32 message, void* param1, void* param2)
    {
        const std::lock_guard<std::mutex> hold(mutex);
        entries.push_back({dropped, message});
        const bool onTestThread = std::this_thread::get_id() == testThread;
        if (onTestThread != dropped || Value(param1) != message || param2 != nullptr)
            ++faults;
    }

    u32 holdMessage;
    QvSyncEvent release;
    std::atomic<bool> holding{false};
    // Taken at construction, so a Log must be created on the thread that will later replace or
    // delete the queue.
    std::thread::id testThread = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<Entry> entries;
    int faults = 0;
};

// Sends the id as the first parameter as well, which is what Record checks.
bool Post(QvThreadMsgQueue& queue, u32 message)
{
    return queue.PostMsg(message, Opaque(message), nullptr);
}

// EAGAIN is what pthread_create reports when the system lacks the resources for another thread.
int RefuseCreation()
{
    return EAGAIN;
}

// Tests compare whole lines, so the wording and the final newline are part of what is expected,
// here and in NoThreadLine.
std::string FullLine(u32 message)
{
    return "QvThreadMsgQueue: queue full, message " + std::to_string(message) + " dropped\n";
}

std::string NoThreadLine(u32 message)
{
    return "QvThreadMsgQueue: no running thread, message " + std::to_string(message) + " dropped\n";
}

// The sink is a fixture member and so outlives the queues in the test bodies; it also catches
// lines traced while they are destroyed.
class ThreadMsgQueueTest : public QvClockScaleTest {
protected:
    void SetUp() override { QvSetConsoleTrace(false); }

    std::vector<std::string> Level2Lines() const { return sink.LinesAtLevel(2); }

    QvCaptureSink sink;
};

TEST_F(ThreadMsgQueueTest, OneProducersMessagesArriveInOrder)
{
    // Nearly five times the 1023 messages the ring takes, so its slots are reused several times.
    constexpr u32 kMessages = 5000;
    Log log;
    QvThreadMsgQueue queue;
    ASSERT_TRUE(queue.AttachMessageMap(Log::OnMessage, &log));
    ASSERT_TRUE(queue.Start());
    std::vector<u32> posted;
    for (u32 message = 2; posted.size() < kMessages; ++message) {
        // A full ring is retried until the thread has made room.
        ASSERT_TRUE(QvWaitUntil([&] { return Post(queue, message); })) << "message " << message;
        posted.push_back(message);
    }
    ASSERT_TRUE(log.WaitHandled(kMessages));
    // Ends the thread before the comparison, so nothing can still be added to the log.
    EXPECT_TRUE(queue.Stop(kLongMs));
    EXPECT_EQ(log.Messages(), posted);
    EXPECT_TRUE(log.ThreadsAndParametersRight());
}

TEST_F(ThreadMsgQueueTest, RingTakes1023WhileTheCallbackHoldsOneThenRefusesWithALine)
{
    Log log(100);
    QvThreadMsgQueue queue;
    ASSERT_TRUE(queue.AttachMessageMap(Log::OnMessage, &log));
    ASSERT_TRUE(queue.Start());
    ASSERT_TRUE(Post(queue, 100));
    // Message 100 must have left the ring before the filling starts. Otherwise it might still
    // occupy a slot, and the count of 1023 would depend on timing.
    ASSERT_TRUE(log.WaitHolding());
    std::vector<u32> expected{100};
    for (u32 message = 200; message < 200 + 1023; ++message) {
        ASSERT_TRUE(Post(queue, message)) << message;
        expected.push_back(message);
    }
    EXPECT_TRUE(Level2Lines().empty());

    EXPECT_FALSE(Post(queue, 5000));
    EXPECT_EQ(Level2Lines(), std::vector<std::string>{FullLine(5000)});

    log.Release();
    // Message 100 was counted while it was held, so a count of 2 means that 200 was taken too and
    // its slot is free.
    ASSERT_TRUE(log.WaitHandled(2));
    EXPECT_TRUE(Post(queue, 5001)) << "the callback took one, so there is room";
    expected.push_back(5001);
    // 1 held, 1023 waiting and 1 late message make 1025. The refused 5000 is not among them and
    // must not turn up.
    ASSERT_TRUE(log.WaitHandled(expected.size()));
    EXPECT_EQ(log.Messages(), expected);
    EXPECT_EQ(Level2Lines().size(), 1u);
}

TEST_F(ThreadMsgQueueTest, QuitMessageReachesTheCallbackAndEndsTheThread)
{
    Log log;
    QvThreadMsgQueue queue;
    ASSERT_TRUE(queue.AttachMessageMap(Log::OnMessage, &log));
    ASSERT_TRUE(queue.Start());
    ASSERT_TRUE(Post(queue, 7));
    ASSERT_TRUE(Post(queue, QvThreadMsgQueue::kQuitMessage));
    // The thread has to end by itself here; Stop has not been called yet.
    ASSERT_TRUE(QvWaitUntil([&] { return !queue.IsRunning(); }));
    EXPECT_EQ(log.Messages(), (std::vector<u32>{7, QvThreadMsgQueue::kQuitMessage}));

    EXPECT_FALSE(Post(queue, 8));
    EXPECT_EQ(Level2Lines(), std::vector<std::string>{NoThreadLine(8)});
    const QvStopwatch watch;
    EXPECT_TRUE(queue.Stop(kLongMs));
    // With the thread already gone, Stop must return promptly and not use up its long limit.
    EXPECT_LT(watch.ClockMs(), 1000u);
}

TEST_F(ThreadMsgQueueTest, CallbackMayPostToItsOwnQueue)
{
    Log log;
    QvThreadMsgQueue queue;
    log.queue = &queue;
    log.postBackOn = 10;
    ASSERT_TRUE(queue.AttachMessageMap(Log::OnMessage, &log));
    ASSERT_TRUE(queue.Start());
    ASSERT_TRUE(Post(queue, 10));
    // Waits for 10 and the 11 posted from inside the callback. Stopping earlier could leave 11
    // undelivered.
    ASSERT_TRUE(log.WaitHandled(2));
    EXPECT_TRUE(queue.Stop(kLongMs));
    EXPECT_EQ(log.Messages(), (std::vector<u32>{10, 11}));
}

TEST_F(ThreadMsgQueueTest, StopWithAStuckCallbackTimesOutAndALaterStopCollectsTheThread)
{
    Log log(9);
    QvThreadMsgQueue queue;
    ASSERT_TRUE(queue.AttachMessageMap(Log::OnMessage, &log));
    ASSERT_TRUE(queue.Start());
    ASSERT_TRUE(Post(queue, 9));
    ASSERT_TRUE(log.WaitHolding());

    const QvStopwatch watch;
    EXPECT_FALSE(queue.Stop(1000));
    EXPECT_GE(watch.ClockMs(), 1000u);
    // Far below the callback's own limit of kLongMs, so Stop returned because its 1000 ms ran out
    // and not because the callback let go.
    EXPECT_LT(watch.ClockMs(), 50'000u);
    EXPECT_TRUE(queue.IsRunning()) << "the thread is still held";

    log.Release();
    // Waiting without a limit is fine only after Release, which lets the callback return.
    EXPECT_TRUE(queue.Stop(QvClock::kForever));
    EXPECT_FALSE(queue.IsRunning());
    ASSERT_TRUE(queue.Start()) << "nothing is left of the old thread";
    ASSERT_TRUE(Post(queue, 12));
    // The Log is kept across both threads, so 2 stands for the old 9 and the new 12.
    EXPECT_TRUE(log.WaitHandled(2));
}

TEST_F(ThreadMsgQueueTest, StartRefusedByThePlatformAnswersFalseAndALaterStartWorks)
{
    Log log;
    QvThreadMsgQueue queue;
    EXPECT_FALSE(queue.Start()) << "no queue yet";
    ASSERT_TRUE(queue.AttachMessageMap(Log::OnMessage, &log));

    QvSetThreadCreateHook(RefuseCreation);
    const QvStopwatch watch;
    const bool started = queue.Start();
    // Cleared before the result is checked, so the later Start gets a real thread.
    QvSetThreadCreateHook(nullptr);
    EXPECT_FALSE(started);
    EXPECT_LT(watch.ClockMs(), 1000u);
    EXPECT_FALSE(queue.IsRunning());
    EXPECT_FALSE(Post(queue, 4));
    // Even a limit of 0 succeeds, as there is no thread to wait for.
    EXPECT_TRUE(queue.Stop(0));

    ASSERT_TRUE(queue.Start());
    ASSERT_TRUE(Post(queue, 5));
    ASSERT_TRUE(log.WaitHandled(1));
    // Message 4 was refused, not stored for the next start, so only 5 arrives.
    EXPECT_EQ(log.Messages(), std::vector<u32>{5});
}

TEST_F(ThreadMsgQueueTest, WithoutAQueueEverythingAnswersAtOnce)
{
    QvThreadMsgQueue queue;
    EXPECT_FALSE(queue.IsRunning());
    EXPECT_TRUE(queue.Stop(kLongMs));
    EXPECT_FALSE(Post(queue, 3));
    EXPECT_EQ(Level2Lines(), std::vector<std::string>{NoThreadLine(3)});
}

// --- Messages that never reach the callback --------------------------------------------------------

enum class LeftBy { kQuit, kDeletedWhileStuck, kQueueReplaced, kRestart };

struct DropCase {
    const char* name;
    LeftBy leftBy;
    bool withDropCallback;
    std::vector<Log::Entry> expected;

    // GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its
    // raw bytes.
    friend void PrintTo(const DropCase& row, std::ostream* out) { *out << row.name; }
};

class DropCallbackTest : public ThreadMsgQueueTest, public ::testing::WithParamInterface<DropCase> {};

// The callback holds message 5 while 20 and 21 arrive behind it (and behind a
// quit message where the row ends the thread that way).
TEST_P(DropCallbackTest, WaitingMessagesReachItInOrderOnceAfterTheThreadEnded)
{
    const DropCase& row = GetParam();
    Log log(5);
    auto queue = std::make_unique<QvThreadMsgQueue>();
    ASSERT_TRUE(queue->AttachMessageMap(Log::OnMessage, &log, row.withDropCallback ? Log::OnDrop : nullptr));
    ASSERT_TRUE(queue->Start());
    ASSERT_TRUE(Post(*queue, 5));
    ASSERT_TRUE(log.WaitHolding());
    if (row.leftBy != LeftBy::kDeletedWhileStuck) {
        // Posted ahead of 20 and 21, so the thread ends with both still waiting behind it.
        ASSERT_TRUE(Post(*queue, QvThreadMsgQueue::kQuitMessage));
    }
    ASSERT_TRUE(Post(*queue, 20));
    ASSERT_TRUE(Post(*queue, 21));

    if (row.leftBy == LeftBy::kDeletedWhileStuck) {
        // Asks the stuck thread to stop, so it takes nothing more.
        EXPECT_FALSE(queue->Stop(0));
        log.Release();
        // Deletion must finish with the thread and hand over 20 and 21 before it returns, because
        // the entries are compared right after.
        queue.reset();
    } else {
        log.Release();
        ASSERT_TRUE(QvWaitUntil([&] { return !queue->IsRunning(); }));
        switch (row.leftBy) {
        case LeftBy::kQuit:
            queue.reset();
            break;
        case LeftBy::kQueueReplaced:
            // The new registration has no drop callback, yet the row expects drops: the waiting
            // messages belong to the callback they were posted under.
            ASSERT_TRUE(queue->AttachMessageMap(Log::OnMessage, &log));
            break;
        case LeftBy::kRestart:
            ASSERT_TRUE(queue->Start());
            // The four are 5, the quit message, 20 and 21. The first thread used up the quit
            // message, so the second does not end on it.
            ASSERT_TRUE(log.WaitHandled(4));
            EXPECT_TRUE(queue->Stop(kLongMs));
            break;
        case LeftBy::kDeletedWhileStuck:
            break;
        }
    }
    EXPECT_EQ(log.Entries(), row.expected);
    EXPECT_TRUE(log.ThreadsAndParametersRight());
    // Does nothing where the queue is already gone; in the other rows it destroys the queue, which
    // must not report a message again.
    queue.reset();
    EXPECT_EQ(log.Entries(), row.expected) << "nothing more, nothing twice";
}

constexpr u32 kQuit = QvThreadMsgQueue::kQuitMessage;

// Entries read as dropped flag, then id. The row deleted while stuck has no quit entry because
// none was posted, and the last row ends after two entries because 20 and 21 vanish unreported.
INSTANTIATE_TEST_SUITE_P(
    Table, DropCallbackTest,
    ::testing::Values(
        DropCase{"BehindAQuitMessage", LeftBy::kQuit, true, {{false, 5}, {false, kQuit}, {true, 20}, {true, 21}}},
        DropCase{"FrontObjectDeleted", LeftBy::kDeletedWhileStuck, true, {{false, 5}, {true, 20}, {true, 21}}},
        DropCase{"QueueReplaced", LeftBy::kQueueReplaced, true,
                 {{false, 5}, {false, kQuit}, {true, 20}, {true, 21}}},
        DropCase{"RestartDeliversThem", LeftBy::kRestart, true,
                 {{false, 5}, {false, kQuit}, {false, 20}, {false, 21}}},
        DropCase{"WithoutDropCallbackDiscarded", LeftBy::kQuit, false, {{false, 5}, {false, kQuit}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Several producers ------------------------------------------------------------------------------

struct ProducerOrder {
    static constexpr int kProducers = 4;
    // The sequence number due next from each producer, starting at 0.
    std::array<std::uintptr_t, kProducers> next{};
    std::atomic<u64> received{0};
    u64 outOfOrder = 0;  // touched by the queue's thread only, read after it ended

    static void OnMessage(void* context, u32 /*message*/, void* param1, void* param2)
    {
        auto& order = *static_cast<ProducerOrder*>(context);
        const std::uintptr_t producer = Value(param1);
        // The range check comes first and keeps the index inside the array. A mismatch leaves next
        // where it is: if 5 is due and 6 arrives, 6 counts as a fault and so does every later
        // number until 5 comes.
        if (producer >= kProducers || Value(param2) != order.next[producer])
            ++order.outOfOrder;
        else
            ++order.next[producer];
        order.received.fetch_add(1);
    }
};

TEST(ThreadMsgQueueLoadTest, FourProducersEachArriveOnceInTheirOrder)
{
    const QvScopedTimeScale timeScale;
    // Each refused post traces a line, and the retries below can cause a great many.
    QvSetConsoleTrace(false);
    constexpr std::uintptr_t kPerProducer = 100'000;
    ProducerOrder order;
    QvThreadMsgQueue queue;
    ASSERT_TRUE(queue.AttachMessageMap(ProducerOrder::OnMessage, &order));
    ASSERT_TRUE(queue.Start());
    std::vector<std::unique_ptr<QvBoundedThread>> producers;
    for (std::uintptr_t producer = 0; producer < ProducerOrder::kProducers; ++producer) {
        producers.push_back(std::make_unique<QvBoundedThread>([&queue, producer] {
            for (std::uintptr_t sequence = 0; sequence < kPerProducer; ++sequence) {
                // The same number is retried until it is accepted, so a full ring delays a message
                // but leaves no gap in the sequence.
                while (!queue.PostMsg(2, Opaque(producer), Opaque(sequence)))
                    std::this_thread::yield();
            }
        }));
    }
    for (auto& producer : producers)
        producer->Join(120'000);
    const u64 total = kPerProducer * ProducerOrder::kProducers;
    ASSERT_TRUE(QvWaitUntil([&] { return order.received.load() >= total; }));
    // The thread must have ended before outOfOrder and next are read, as neither is atomic.
    ASSERT_TRUE(queue.Stop(kLongMs));
    // Checked again after Stop: a message delivered twice would push the count past 400'000.
    EXPECT_EQ(order.received.load(), total);
    EXPECT_EQ(order.outOfOrder, 0u);
    for (const std::uintptr_t next : order.next)
        EXPECT_EQ(next, kPerProducer);
}

}  // namespace
