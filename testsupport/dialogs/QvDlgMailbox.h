// QvDlgMailbox: the messages posted to one headless dialog on their way to
// the thread that delivers them. Any thread posts without a lock; one thread,
// the taker, takes what waits, in the order of posting (each posting thread's
// messages in its own order, and a message posted after another became
// visible comes after it).
//
// Posts go into a ring of kSlots messages: a post claims its place with one
// compare-and-swap on the tail and marks the slot written. A place is free
// once the taker has taken the one kSlots before it; the taker counts what
// it took once per take and writes no slot, so the lines of the slots pass
// from posts to the taker only. When the ring is
// full, posts go to an overflow list under a lock, and keep going there until
// the taker has taken the list, so no later post overtakes one in the list.
// Nothing is allocated once the overflow list and the taker's batch have
// grown to the flow's size.
//
// The taker sleeps only when nothing waits, by setting a flag in the tail
// word; the post that claims the next place clears it with the same
// compare-and-swap and is the one that must wake the taker. IsReady tells the
// taker whether to look: set by that post, cleared when the taker sleeps.
#pragma once

#include "QvTypes.h"

#include <atomic>
#include <mutex>
#include <vector>

class QvDlgMailbox {
public:
    struct Message {
        u32 message = 0;
        void* data = nullptr;
    };

    // A dialog's queue lets 1023 events wait, each with its message on the
    // way, and as many messages whose events an earlier one delivered may
    // still wait behind them: a busy dialog's flow stays in the ring.
    static constexpr u64 kSlots = 2048;

    QvDlgMailbox();
    QvDlgMailbox(const QvDlgMailbox&) = delete;
    QvDlgMailbox& operator=(const QvDlgMailbox&) = delete;

    // Any thread. True when the taker was asleep: the caller wakes it (IsReady
    // already answers true).
    [[nodiscard]] bool Post(const Message& message);
    // Taker. Appends to batch every message that waits and is fully written,
    // oldest first; a post still writing its slot stops the take there (it
    // comes with the next take).
    void TakeInto(std::vector<Message>& batch);
    // Taker, after a take that it has delivered. Sleeps when nothing waits:
    // the next post then answers true. Otherwise stays ready.
    void SleepIfEmpty();
    // Taker, any time: whether a post has come since the taker last slept.
    bool IsReady() const { return ready.load(std::memory_order_acquire); }

private:
    static constexpr u64 kAsleep = u64{1} << 63;

    // A line each: neighbouring places are claimed by different posting
    // threads, which would otherwise take the line from each other and from
    // the taker at every message.
    struct alignas(64) Slot {
        // position + 1 once the message of position is written.
        std::atomic<u64> turn{0};
        Message message;
    };

    bool PostToOverflow(const Message& message);

    // The next position to claim, with kAsleep while the taker sleeps.
    alignas(64) std::atomic<u64> tail{0};
    // Whether the overflow list holds messages; posts then go there too.
    // Every post reads it, so it shares no line with what changes at each
    // take.
    alignas(64) std::atomic<bool> overflowing{false};
    std::mutex overflowLock;
    std::vector<Message> overflow;  // under overflowLock
    // The next position to take: written by the taker after each take,
    // read by posts to see whether the ring is full.
    alignas(64) std::atomic<u64> head{0};
    // Written by the taker at each sleep and by the post that wakes it.
    std::atomic<bool> ready{false};
    Slot slots[kSlots];
};
