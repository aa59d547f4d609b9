/*
 * Checks a ring queue of fixed capacity and a threaded queue that hands its items to a handler.
 * The plain ring is driven with small capacities, so that head and tail wrap within a few items;
 * subclasses override its hook to record the positions of a take or to probe the lock. The
 * threaded queue gets a handler that can be parked or told to end its thread, which lets a test
 * fill the ring while nothing is taken from it.
 */
#include "QvQueue.h"
#include "QvThreadedQueue.h"

#include "QvBoundedThread.h"
#include "QvClockScale.h"
#include "QvEvent.h"
#include "QvWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Item {
    int key = 0;
    int payload = 0;

    bool operator==(const Item&) const = default;
};

// Payload is ignored, so {2, 20} and {2, 99} are the same item here but differ under operator==.
bool SameKey(const Item& queued, const Item& item)
{
    return queued.key == item.key;
}

// Records the head and tail each take shows its hook.
class RecordingQueue : public QvQueue<Item> {
public:
    using QvQueue<Item>::QvQueue;

    struct Seen {
        i32 head;
        i32 tail;
    };
    std::vector<Seen> seen;

protected:
    // Runs once per successful take and sees the positions before the head moves: the first take
    // from three items shows head 0 and tail 3.
    void PreProcessQueue(Item* /*items*/, u32 capacity, i32 head, i32 tail) override
    {
        EXPECT_EQ(capacity, 4u);
        seen.push_back({head, tail});
    }
};

std::vector<Item> Drain(QvQueue<Item>& queue)
{
    std::vector<Item> items;
    Item item;
    while (queue.GetNextEvent(item))
        items.push_back(item);
    return items;
}

// --- Ring arithmetic at capacity 4 ----------------------------------------------------------------

enum class Op { kPost, kTake };

struct Step {
    Op op;
    int key;       // posted, or expected from the take
    bool answer;
    u32 waiting;   // GetNumEvents afterwards
    i32 hookHead;  // what the take's hook saw; -2 when no hook ran
    i32 hookTail;
};

// Differs from -1, which is the head of an empty ring.
constexpr i32 kNoHook = -2;

// Three posts fill slots 0 to 2 and leave the tail at 3; a fourth is refused because a full ring
// keeps one slot free. Taking item 1 makes room, item 4 goes into slot 3 and the tail wraps to 0.
// Item 5 later goes into slot 0, and item 6 into slot 1, where the tail stood when the ring ran
// empty.
TEST(QueueTest, RingStepsAtCapacityFour)
{
    const std::vector<Step> steps = {
        {Op::kPost, 1, true, 1, kNoHook, 0},
        {Op::kPost, 2, true, 2, kNoHook, 0},
        {Op::kPost, 3, true, 3, kNoHook, 0},
        {Op::kPost, 4, false, 3, kNoHook, 0},  // capacity - 1 items at most
        {Op::kTake, 1, true, 2, 0, 3},
        {Op::kPost, 4, true, 3, kNoHook, 0},  // tail wraps to 0: head after tail
        {Op::kPost, 5, false, 3, kNoHook, 0},
        {Op::kTake, 2, true, 2, 1, 0},
        {Op::kTake, 3, true, 1, 2, 0},
        {Op::kPost, 5, true, 2, kNoHook, 0},
        {Op::kTake, 4, true, 1, 3, 1},  // head wraps to 0
        {Op::kTake, 5, true, 0, 0, 1},  // the last take empties the ring: head -1
        {Op::kTake, 0, false, 0, kNoHook, 0},
        {Op::kPost, 6, true, 1, kNoHook, 0},  // an empty ring starts at tail
        {Op::kTake, 6, true, 0, 1, 2},
    };
    RecordingQueue queue(4);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        queue.seen.clear();
        if (step.op == Op::kPost) {
            EXPECT_EQ(queue.Post(Item{step.key, 0}), step.answer);
        } else {
            Item taken;
            EXPECT_EQ(queue.GetNextEvent(taken), step.answer);
            if (step.answer) {
                EXPECT_EQ(taken.key, step.key);
            }
        }
        EXPECT_EQ(queue.GetNumEvents(), step.waiting);
        // hookTail is not compared in these rows; their 0 is a filler.
        if (step.hookHead == kNoHook) {
            EXPECT_TRUE(queue.seen.empty());
        } else {
            ASSERT_EQ(queue.seen.size(), 1u);
            EXPECT_EQ(queue.seen[0].head, step.hookHead);
            EXPECT_EQ(queue.seen[0].tail, step.hookTail);
        }
    }
}

// Taking back the newest item, also across the ring's wrap and down to empty.
TEST(QueueTest, TakeBackNewestRemovesTheLatestPost)
{
    QvQueue<Item> queue(4);
    ASSERT_TRUE(queue.Post({1, 0}));
    ASSERT_TRUE(queue.Post({2, 0}));
    Item item;
    ASSERT_TRUE(queue.GetNextEvent(item));
    ASSERT_TRUE(queue.Post({3, 0}));
    ASSERT_TRUE(queue.Post({4, 0}));  // the last slot: the tail wraps to 0
    // The tail is 0 here, so stepping back has to land on slot 3 and not on -1. Items 2 and 3
    // remain.
    EXPECT_TRUE(queue.TakeBackNewest());
    EXPECT_EQ(queue.GetNumEvents(), 2u);
    EXPECT_TRUE(queue.TakeBackNewest());
    EXPECT_TRUE(queue.TakeBackNewest());
    EXPECT_FALSE(queue.TakeBackNewest());
    EXPECT_EQ(queue.GetNumEvents(), 0u);
    ASSERT_TRUE(queue.Post({5, 0}));
    ASSERT_TRUE(queue.Post({6, 0}));
    EXPECT_EQ(Drain(queue), (std::vector<Item>{{5, 0}, {6, 0}}));
}

// A ring needs two slots to hold one item, since one slot stays free. Capacities 0 and 1 behave
// like 2 instead of giving a queue that refuses everything.
TEST(QueueTest, CapacityBelowTwoHoldsOneItem)
{
    for (const u32 capacity : {0u, 1u, 2u}) {
        SCOPED_TRACE(capacity);
        QvQueue<Item> queue(capacity);
        EXPECT_TRUE(queue.Post(Item{1, 0}));
        EXPECT_FALSE(queue.Post(Item{2, 0}));
        EXPECT_EQ(queue.GetNumEvents(), 1u);
        EXPECT_EQ(Drain(queue), (std::vector<Item>{Item{1, 0}}));
        EXPECT_TRUE(queue.Post(Item{3, 0}));
        EXPECT_EQ(Drain(queue), (std::vector<Item>{Item{3, 0}}));
    }
}

// --- PostOnce ----------------------------------------------------------------------------------------

struct PostOnceCase {
    const char* name;
    std::vector<Item> waiting;
    Item item;
    bool useSameKey;
    bool replace;
    // True also when an equal item was already waiting; false only when none is waiting and the
    // ring is full.
    bool answer;
    std::vector<Item> after;

    friend void PrintTo(const PostOnceCase& row, std::ostream* out) { *out << row.name; }
};

class PostOnceTest : public ::testing::TestWithParam<PostOnceCase> {};

TEST_P(PostOnceTest, AddsOnlyWhatIsNotWaiting)
{
    const PostOnceCase& row = GetParam();
    QvQueue<Item> queue(4);
    // Start past the ring's end so that the waiting items wrap around.
    for (int i = 0; i < 3; ++i) {
        // Each round moves the tail by one slot, so after three rounds it stands at 3 and three
        // waiting items fill slots 3, 0 and 1.
        ASSERT_TRUE(queue.Post(Item{}));
        Item ignored;
        ASSERT_TRUE(queue.GetNextEvent(ignored));
    }
    for (const Item& item : row.waiting)
        ASSERT_TRUE(queue.Post(item));

    EXPECT_EQ(queue.PostOnce(row.item, row.useSameKey ? SameKey : nullptr, row.replace), row.answer);
    EXPECT_EQ(Drain(queue), row.after);
}

// The last two rows fill the ring with three items. An equal item can be replaced without needing
// room, so {3, 99} still takes the place of {3, 30}, while {4, 40} finds neither an equal item nor
// a free slot.
INSTANTIATE_TEST_SUITE_P(
    Table, PostOnceTest,
    ::testing::Values(
        PostOnceCase{"EmptyRingAppends", {}, {1, 10}, false, false, true, {{1, 10}}},
        PostOnceCase{"EqualItemWaitingChangesNothing", {{1, 10}, {2, 20}}, {2, 20}, false, false, true,
                     {{1, 10}, {2, 20}}},
        PostOnceCase{"WithoutComparisonEveryFieldCounts", {{1, 10}, {2, 20}}, {2, 99}, false, false, true,
                     {{1, 10}, {2, 20}, {2, 99}}},
        PostOnceCase{"ComparisonFindsItWithoutReplace", {{1, 10}, {2, 20}}, {1, 99}, true, false, true,
                     {{1, 10}, {2, 20}}},
        PostOnceCase{"ReplaceOverwritesInPlace", {{1, 10}, {2, 20}, {3, 30}}, {2, 99}, true, true, true,
                     {{1, 10}, {2, 99}, {3, 30}}},
        PostOnceCase{"FullRingWithAnEqualItem", {{1, 10}, {2, 20}, {3, 30}}, {3, 99}, true, true, true,
                     {{1, 10}, {2, 20}, {3, 99}}},
        PostOnceCase{"FullRingWithoutAnEqualItem", {{1, 10}, {2, 20}, {3, 30}}, {4, 40}, true, false, false,
                     {{1, 10}, {2, 20}, {3, 30}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Taking ---------------------------------------------------------------------------------------

TEST(QueueTest, ATakeTellsWhetherAnotherItemWaits)
{
    QvQueue<Item> queue(4);
    // Rounds of different lengths, so that the items also wrap around the ring.
    for (const int count : {1, 3, 2, 3}) {
        SCOPED_TRACE(count);
        // With 1, 3, 2 and 3 items, the last round starts at slot 2 and runs through 3 to 0.
        for (int key = 1; key <= count; ++key)
            ASSERT_TRUE(queue.Post(Item{key, 0}));
        for (int key = 1; key <= count; ++key) {
            Item taken;
            bool anotherWaits = key == count;  // the opposite of the answer expected
            ASSERT_TRUE(queue.GetNextEvent(taken, anotherWaits));
            EXPECT_EQ(taken.key, key);
            EXPECT_EQ(anotherWaits, key < count);
        }
        Item none;
        // Starts true, so a refused take has to write the flag as well.
        bool anotherWaits = true;
        EXPECT_FALSE(queue.GetNextEvent(none, anotherWaits));
        EXPECT_FALSE(anotherWaits);
    }
}

std::string Text(const QvStringEx* text)
{
    return text == nullptr ? "(none)" : std::string(static_cast<const char*>(*text));
}

// An event leaves the ring with its texts and buffer and the slot keeps none
// of them: the next event through the same slot shows only its own, and the
// poster's event keeps its copies.
TEST(QueueTest, EventsLeaveTheRingWithTheirTextsAndBuffer)
{
    QvQueue<QvEVENT> queue(2);  // a single slot
    QvEVENT posted(7, 1, 2, 3, 0, 0, 0, nullptr, "one", "two", "three");
    const u8 bytes[] = {4, 5, 6};
    posted.SetBuffer(bytes, sizeof bytes);
    ASSERT_TRUE(queue.Post(posted));

    QvEVENT taken(99, 0, 0, 0, 0, 0, 0, nullptr, "stale");
    ASSERT_TRUE(queue.GetNextEvent(taken));
    EXPECT_EQ(taken.id, 7u);
    EXPECT_EQ(taken.a3, 3);
    EXPECT_EQ(Text(taken.s1) + Text(taken.s2) + Text(taken.s3), "onetwothree");
    ASSERT_EQ(taken.bufferSize, sizeof bytes);
    EXPECT_EQ(std::vector<u8>(taken.buffer, taken.buffer + taken.bufferSize), std::vector<u8>({4, 5, 6}));
    EXPECT_EQ(Text(posted.s1), "one");

    // The variable taken still holds three texts and a buffer from the first event; event 8
    // carries none, so the take has to reset every one of them.
    ASSERT_TRUE(queue.Post(QvEVENT(8)));
    ASSERT_TRUE(queue.GetNextEvent(taken));
    EXPECT_EQ(taken.id, 8u);
    EXPECT_EQ(Text(taken.s1) + Text(taken.s2) + Text(taken.s3), "(none)(none)(none)");
    EXPECT_EQ(taken.buffer, nullptr);
    EXPECT_EQ(taken.bufferSize, 0u);

    // A moved event hands its texts on whole.
    const QvEVENT moved(std::move(posted));
    EXPECT_EQ(Text(moved.s1) + Text(moved.s3), "onethree");
    EXPECT_EQ(moved.bufferSize, sizeof bytes);
    EXPECT_EQ(posted.s1, nullptr);  // what a move leaves behind is part of its contract
    EXPECT_EQ(posted.buffer, nullptr);
}

// --- The hook runs under the lock ------------------------------------------------------------------

class LockProbeQueue : public QvQueue<Item> {
public:
    LockProbeQueue() : QvQueue<Item>(4) {}

    // Kept beyond the hook, because the thread cannot be joined there: it waits for the lock that
    // the take holds until the hook returns, and a join would deadlock.
    std::unique_ptr<QvBoundedThread> other;
    std::atomic<bool> otherDone{false};
    // Starts true, so the test fails if the hook never runs.
    bool otherFinishedInsideHook = true;

protected:
    void PreProcessQueue(Item*, u32, i32, i32) override
    {
        other = std::make_unique<QvBoundedThread>([this] {
            static_cast<void>(GetNumEvents());
            otherDone.store(true);
        });
        // Long enough for an unguarded call to finish many times over.
        otherFinishedInsideHook = QvWaitUntil([this] { return otherDone.load(); }, 3000);
    }
};

TEST(QueueTest, PreProcessQueueRunsUnderTheLock)
{
    const QvScopedTimeScale timeScale;
    LockProbeQueue queue;
    ASSERT_TRUE(queue.Post(Item{1, 0}));
    Item taken;
    ASSERT_TRUE(queue.GetNextEvent(taken));
    ASSERT_NE(queue.other, nullptr);
    // The take has returned and released the lock, so the other thread can finish now; otherDone
    // confirms that it was only waiting.
    queue.other->Join();
    EXPECT_FALSE(queue.otherFinishedInsideHook) << "another thread got the lock while the hook ran";
    EXPECT_TRUE(queue.otherDone.load());
}

// --- A threaded queue that blocks when full ----------------------------------------------------------

constexpr int kHold = -1;     // the handler waits for release
constexpr int kEndHere = -2;  // the thread ends after this item
constexpr u32 kLongMs = 600'000;

// A capacity of 4 holds three waiting items, and the true makes posts wait for room. The handler
// records each item and obeys two special values: kHold parks the thread, kEndHere ends it.
class BlockingQueue : public QvThreadedQueue<int> {
public:
    BlockingQueue() : QvThreadedQueue<int>(4, true) { EXPECT_TRUE(release.InitManualReset()); }
    // The release comes first, as a handler still parked would keep Stop waiting. The thread has
    // to be stopped here and not in a base destructor, because OnMessage uses the members below,
    // which are gone by then.
    ~BlockingQueue() override
    {
        static_cast<void>(release.Fire());
        static_cast<void>(Stop(QvClock::kForever));
    }

    void Release() { EXPECT_TRUE(release.Fire()); }
    // Once this is true, kHold has left the ring and is being handled, so all three places are
    // free.
    bool WaitHolding()
    {
        return QvWaitUntil([this] { return holding.load(); });
    }
    std::vector<int> Delivered()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return delivered;
    }

protected:
    // Runs on the queue's thread. The item is recorded before the thread parks or stops, so kHold
    // and kEndHere show up in Delivered too.
    void OnMessage(int& item) override
    {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            delivered.push_back(item);
        }
        if (item == kHold) {
            holding.store(true);
            // The event is manual-reset: a Release that comes before this wait still lets it
            // through.
            static_cast<void>(release.Wait(kLongMs));
        } else if (item == kEndHere) {
            // Only asks for the end: the thread finishes this item and leaves the waiting ones in
            // the ring.
            SetStopRequested();
        }
    }

private:
    QvSyncEvent release;
    std::atomic<bool> holding{false};
    std::mutex mutex;
    std::vector<int> delivered;
};

class ThreadedQueueTest : public QvClockScaleTest {};

TEST_F(ThreadedQueueTest, FullQueueHoldsItsPosterUntilTheThreadTakesAnItem)
{
    BlockingQueue queue;
    ASSERT_EQ(queue.Start(), kQvOK);
    ASSERT_TRUE(queue.Post(kHold));
    ASSERT_TRUE(queue.WaitHolding());
    for (int item = 1; item <= 3; ++item)
        ASSERT_TRUE(queue.Post(item));

    std::atomic<bool> posted{false};
    QvBoundedThread poster([&] {
        EXPECT_TRUE(queue.Post(4));
        posted.store(true);
    });
    // Gives the poster time to reach its Post; one that did not wait would have set the flag by
    // now.
    QvClock::SleepMs(500);
    EXPECT_FALSE(posted.load()) << "the ring is full while the handler holds";
    queue.Release();
    poster.Join();
    EXPECT_TRUE(QvWaitUntil([&] { return queue.Delivered().size() == 5; }));
    EXPECT_EQ(queue.Delivered(), (std::vector<int>{kHold, 1, 2, 3, 4}));
}

TEST_F(ThreadedQueueTest, PostToAFullQueueWhoseThreadEndedAnswersFalse)
{
    BlockingQueue queue;
    ASSERT_EQ(queue.Start(), kQvOK);
    ASSERT_TRUE(queue.Post(kEndHere));
    ASSERT_TRUE(QvWaitUntil([&] { return !queue.IsRunning(); }));
    for (int item = 1; item <= 3; ++item)
        ASSERT_TRUE(queue.Post(item));

    // Both ways of posting must give up, as no thread is left to make room. The time limit tells a
    // prompt refusal from a long wait.
    for (const bool once : {false, true}) {
        const QvStopwatch watch;
        EXPECT_FALSE(once ? queue.PostOnce(4, nullptr, false) : queue.Post(4));
        EXPECT_LT(watch.ClockMs(), 10'000u);
    }
    // What waited stays for the next thread.
    ASSERT_EQ(queue.Start(), kQvOK);
    // The second run delivers 1 to 3 and not kEndHere again; the size of 4 counts the item from
    // the first run.
    EXPECT_TRUE(QvWaitUntil([&] { return queue.Delivered().size() == 4; }));
    EXPECT_EQ(queue.Delivered(), (std::vector<int>{kEndHere, 1, 2, 3}));
}

}  // namespace
