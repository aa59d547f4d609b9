// The headless platform side's mailbox: posts from several threads without a
// lock, the overflow list past a full ring, and the taker's sleep and wake.
// A lost wake shows as a taker that waits out its bound.
#include "QvBoundedThread.h"
#include "QvClockScale.h"
#include "QvDlgMailbox.h"
#include "QvWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace {

using Message = QvDlgMailbox::Message;

class DlgMailboxTest : public QvClockScaleTest {};

// Message of poster at index: the poster in message, the index in data.
Message MessageOf(u32 poster, uintptr_t index)
{
    return Message{poster, reinterpret_cast<void*>(index)};
}

uintptr_t IndexOf(const Message& message)
{
    return reinterpret_cast<uintptr_t>(message.data);
}

// One thread posts count messages with no take between: the ring, then the
// overflow list once it is full. Only the first post wakes; the take brings
// every message in order, the ring's first.
TEST_F(DlgMailboxTest, OneThreadsPostsArriveInOrderThroughRingAndOverflow)
{
    struct Case {
        const char* name;
        u64 count;
    };
    const Case cases[] = {
        {"one", 1},
        {"a ring less one", QvDlgMailbox::kSlots - 1},
        {"a ring", QvDlgMailbox::kSlots},
        {"past a ring", QvDlgMailbox::kSlots + 1},
        {"three rings", 3 * QvDlgMailbox::kSlots + 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mailbox = std::make_unique<QvDlgMailbox>();
        EXPECT_FALSE(mailbox->IsReady());
        u64 wakes = 0;
        for (u64 i = 0; i < c.count; ++i)
            wakes += mailbox->Post(MessageOf(1, i)) ? 1 : 0;
        EXPECT_EQ(wakes, 1u);
        EXPECT_TRUE(mailbox->IsReady());
        std::vector<Message> taken;
        mailbox->TakeInto(taken);
        ASSERT_EQ(taken.size(), c.count);
        for (u64 i = 0; i < c.count; ++i)
            ASSERT_EQ(IndexOf(taken[i]), i);
        mailbox->SleepIfEmpty();
        EXPECT_FALSE(mailbox->IsReady());
        // Asleep again: the next post wakes, through the ring.
        EXPECT_TRUE(mailbox->Post(MessageOf(1, c.count)));
        taken.clear();
        mailbox->TakeInto(taken);
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(IndexOf(taken[0]), c.count);
    }
}

// A taker that has not delivered everything it took, or that finds messages
// waiting, stays ready; a second sleep (a nested run's, then the outer one's)
// changes nothing.
TEST_F(DlgMailboxTest, TheTakerSleepsOnlyWhenNothingWaits)
{
    QvDlgMailbox mailbox;
    ASSERT_TRUE(mailbox.Post(MessageOf(1, 0)));
    mailbox.SleepIfEmpty();
    EXPECT_TRUE(mailbox.IsReady()) << "slept over a waiting message";
    std::vector<Message> taken;
    mailbox.TakeInto(taken);
    mailbox.SleepIfEmpty();
    mailbox.SleepIfEmpty();
    EXPECT_FALSE(mailbox.IsReady());
    EXPECT_TRUE(mailbox.Post(MessageOf(1, 1)));
    EXPECT_FALSE(mailbox.Post(MessageOf(1, 2)));
    taken.clear();
    mailbox.TakeInto(taken);
    EXPECT_EQ(taken.size(), 2u);
}

// Posting threads against a taker that sleeps whenever it finds nothing and
// waits, bounded, to be made ready: every message arrives once and each
// poster's in its order. Posters outrun the taker at times, so the overflow
// list is crossed in both directions.
TEST_F(DlgMailboxTest, ManyPostersOneTakerEveryMessageOnceInEachPostersOrder)
{
    constexpr u32 kPosters = 6;
    constexpr uintptr_t kEach = 40'000;
    auto mailbox = std::make_unique<QvDlgMailbox>();
    std::atomic<u32> wakes{0};
    std::vector<std::unique_ptr<QvBoundedThread>> posters;
    for (u32 p = 0; p < kPosters; ++p) {
        posters.push_back(std::make_unique<QvBoundedThread>([&mailbox, &wakes, p] {
            for (uintptr_t i = 0; i < kEach; ++i) {
                if (mailbox->Post(MessageOf(p, i)))
                    wakes.fetch_add(1, std::memory_order_relaxed);
            }
        }));
    }
    std::vector<uintptr_t> next(kPosters, 0);
    u64 received = 0;
    // A new mailbox's taker sleeps until the first post.
    u64 sleeps = 1;
    u64 sleepCalls = 0;
    bool awake = QvWaitUntil([&] { return mailbox->IsReady(); }, QvClock::GiveUpMs(5000));
    std::vector<Message> taken;
    bool inOrder = true;
    while (awake && inOrder) {
        taken.clear();
        mailbox->TakeInto(taken);
        for (const Message& message : taken) {
            if (message.message >= kPosters || IndexOf(message) != next[message.message]) {
                inOrder = false;
                break;
            }
            ++next[message.message];
        }
        received += taken.size();
        if (received == u64{kPosters} * kEach)
            break;
        mailbox->SleepIfEmpty();
        ++sleepCalls;
        if (!mailbox->IsReady()) {
            ++sleeps;
            awake = QvWaitUntil([&] { return mailbox->IsReady(); }, QvClock::GiveUpMs(5000));
        }
    }
    for (auto& poster : posters)
        poster->Join();
    ASSERT_TRUE(inOrder);
    EXPECT_EQ(received, u64{kPosters} * kEach) << "a wake was lost";
    // Each sleep the taker saw, the new mailbox's first, was ended by a waking
    // post; a post wakes only a taker that went to sleep (it may not have
    // seen itself asleep yet when a post to the overflow list woke it).
    EXPECT_GE(wakes.load(), sleeps);
    EXPECT_LE(wakes.load(), sleepCalls + 1);
    taken.clear();
    mailbox->TakeInto(taken);
    EXPECT_TRUE(taken.empty());
}

}  // namespace
