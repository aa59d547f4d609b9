// Messages posted to a view's port from other threads: every one reaches the
// callback and then the handler on the user-interface thread, each poster's
// in order; posts after the window closed are dropped.
#include "ZVTestWindow.h"

#include "QvBoundedThread.h"
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr u32 kThreads = 4;
// Must stay at or below 65536, because MessageId keeps the sequence in the low 16 bits.
constexpr u32 kPerThread = 1000;

// What the user-interface thread saw, in order: callback (c) and handler (h)
// deliveries of each message id.
struct Deliveries : ZVWindowPort::IMsgHandler {
    struct Seen {
        char by;
        u32 id;
        void* data;
        bool onUiThread;
    };

    // Notes the thread instead of checking it, so the test can judge all the deliveries
    // afterwards. The vector has no lock: both recorders rely on being called on the
    // user-interface thread, and onUiThread is there to show it.
    i32 OnWindowMsg(u32 message, void* data, void*) override
    {
        seen.push_back({'h', message, data, std::this_thread::get_id() == uiThread});
        return 0;
    }
    static void Callback(u32 message, void* data, void* self)
    {
        auto* deliveries = static_cast<Deliveries*>(self);
        deliveries->seen.push_back({'c', message, data, std::this_thread::get_id() == deliveries->uiThread});
    }

    // Taken when the object is built, which for the fixture's member is on the thread that runs
    // the test and its main loop.
    std::thread::id uiThread = std::this_thread::get_id();
    std::vector<Seen> seen;
};

u32 MessageId(u32 thread, u32 sequence)
{
    // The thread goes in the high half and the sequence in the low half: thread 3, sequence 5
    // gives 0x30005. The test splits the id the same way.
    return thread << 16 | sequence;
}

class ZVViewMessagesTest : public ZVWindowSuite {
protected:
    void SetUp() override
    {
        ZVWindowSuite::SetUp();
        if (IsSkipped())
            return;
        window = std::make_unique<ZVTestWindow>(200, 100);
        // Both kinds of receiver are set side by side, so one message leaves two entries in seen:
        // first c, then h.
        window->Port()->SetMsgHandler(&Deliveries::Callback, &deliveries);
        window->Port()->SetMsgHandler(static_cast<ZVWindowPort::IMsgHandler*>(&deliveries), nullptr);
        window->Show();
    }

    // Declared before the window and so destroyed after it: the port holds pointers to this object
    // for as long as the window lives.
    Deliveries deliveries;
    std::unique_ptr<ZVTestWindow> window;
};

TEST_F(ZVViewMessagesTest, FourThreadsPostingAThousandEachAreDeliveredInOrder)
{
    ZVWindowPort* port = window->Port();
    std::vector<std::unique_ptr<QvBoundedThread>> posters;
    for (u32 t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop changes it while the threads run. The data is n +
        // 1, so that even message 0 carries a pointer that is not null.
        posters.push_back(std::make_unique<QvBoundedThread>([port, t] {
            for (u32 n = 0; n < kPerThread; ++n)
                EXPECT_TRUE(port->PostMsg(MessageId(t, n), reinterpret_cast<void*>(uintptr_t(n + 1))));
        }));
    }
    // The wait runs the main loop on this thread while the posters are still at work. It ends at 2
    // * 4 * 1000 = 8000 entries, two for each message.
    ASSERT_TRUE(driver.WaitUntil([this] { return deliveries.seen.size() == 2 * kThreads * kPerThread; }))
        << deliveries.seen.size();
    for (auto& poster : posters)
        poster->Join();

    // The next sequence due from each thread. Threads may interleave freely, but within one thread
    // a gap, a repeat or a swap fails the comparison below.
    u32 next[kThreads] = {};
    for (size_t i = 0; i < deliveries.seen.size(); i += 2) {
        const Deliveries::Seen& callback = deliveries.seen[i];
        const Deliveries::Seen& handler = deliveries.seen[i + 1];
        ASSERT_EQ(callback.by, 'c') << i;
        ASSERT_EQ(handler.by, 'h') << i;
        ASSERT_EQ(callback.id, handler.id);
        ASSERT_TRUE(callback.onUiThread && handler.onUiThread);
        const u32 thread = callback.id >> 16;
        const u32 sequence = callback.id & 0xFFFF;
        ASSERT_LT(thread, kThreads);
        ASSERT_EQ(sequence, next[thread]) << "thread " << thread << " out of order";
        EXPECT_EQ(callback.data, reinterpret_cast<void*>(uintptr_t(sequence + 1)));
        ++next[thread];
    }
}

TEST_F(ZVViewMessagesTest, AHandlerRunningANestedLoopKeepsTheOrder)
{
    // The first message's handler runs the main loop while more arrive.
    struct Nesting : ZVWindowPort::IMsgHandler {
        i32 OnWindowMsg(u32 message, void*, void*) override
        {
            // Noted before the nested loop runs, so the list shows the order in which the handler
            // was entered.
            order.push_back(message);
            if (message == 0) {
                // With FALSE an iteration does not block when nothing is ready, so the loop ends
                // after 50 rounds in any case.
                for (int spins = 0; spins < 50; ++spins)
                    g_main_context_iteration(nullptr, FALSE);
            }
            return 0;
        }
        std::vector<u32> order;
    } nesting;
    // A bare nullptr would fit both overloads; the cast picks the callback one and clears what
    // SetUp set there.
    window->Port()->SetMsgHandler(static_cast<ZVWindowPort::MsgCallback>(nullptr), nullptr);
    window->Port()->SetMsgHandler(&nesting, nullptr);
    for (u32 n = 0; n < 5; ++n)
        ASSERT_TRUE(window->Port()->PostMsg(n, nullptr));
    ASSERT_TRUE(driver.WaitUntil([&nesting] { return nesting.order.size() == 5; }));
    EXPECT_EQ(nesting.order, (std::vector<u32>{0, 1, 2, 3, 4}));
}

TEST_F(ZVViewMessagesTest, PostsAfterTheWindowClosedAreDropped)
{
    // The shared pointer keeps the channel alive for the posters after the window is gone, so they
    // post to it and not through the port.
    const std::shared_ptr<ZVMsgChannel> channel = window->Port()->GetMsgChannel();
    std::atomic<bool> closed{false};
    std::vector<std::unique_ptr<QvBoundedThread>> posters;
    for (u32 t = 0; t < kThreads; ++t) {
        posters.push_back(std::make_unique<QvBoundedThread>([&, t] {
            // Posting goes on across the close and past it.
            for (u32 n = 0; n < kPerThread; ++n) {
                // Read before posting, and the order matters. If closed was already true, the
                // close had finished before the post began, so the post must be refused. Read
                // afterwards, it could turn true after a rightful post and fail the test wrongly.
                const bool wasClosed = closed.load();
                const bool queued = channel->Post(MessageId(t, n), nullptr);
                EXPECT_FALSE(wasClosed && queued) << "queued after the close";
            }
        }));
    }
    // Waits for a first delivery, so that the close comes after messages have begun to flow.
    ASSERT_TRUE(driver.WaitUntil([this] { return !deliveries.seen.empty(); }));
    window->Destroy();
    // Set after Destroy has returned; a post that overlaps the close itself may go either way.
    closed.store(true);
    const size_t seenAtClose = deliveries.seen.size();
    for (auto& poster : posters)
        poster->Join();
    // Drains queued before the close find nothing to deliver.
    EXPECT_TRUE(driver.WaitUntil([] { return g_main_context_pending(nullptr) == FALSE; }, 2000));
    EXPECT_EQ(deliveries.seen.size(), seenAtClose);
    EXPECT_FALSE(channel->Post(1, nullptr));
}

}  // namespace
