#include "QvDlgMailbox.h"

QvDlgMailbox::QvDlgMailbox() : tail(kAsleep)
{
    for (u64 i = 0; i < kSlots; ++i)
        slots[i].turn.store(i, std::memory_order_relaxed);
}

bool QvDlgMailbox::Post(const Message& message)
{
    if (overflowing.load(std::memory_order_acquire))
        return PostToOverflow(message);
    u64 seen = tail.load(std::memory_order_relaxed);
    Slot* slot = nullptr;
    for (;;) {
        const u64 position = seen & ~kAsleep;
        slot = &slots[position % kSlots];
        const u64 turn = slot->turn.load(std::memory_order_acquire);
        if (turn == position) {
            // Claimed, and the taker's sleep flag cleared with it.
            if (tail.compare_exchange_weak(seen, position + 1, std::memory_order_seq_cst, std::memory_order_relaxed))
                break;
        } else if (turn < position) {
            // The slot still holds the message of the last round: full.
            return PostToOverflow(message);
        } else {
            seen = tail.load(std::memory_order_relaxed);
        }
    }
    slot->message = message;
    slot->turn.store((seen & ~kAsleep) + 1, std::memory_order_release);
    if ((seen & kAsleep) == 0)
        return false;
    ready.store(true, std::memory_order_seq_cst);
    return true;
}

bool QvDlgMailbox::PostToOverflow(const Message& message)
{
    {
        const std::lock_guard<std::mutex> hold(overflowLock);
        overflow.push_back(message);
        overflowing.store(true, std::memory_order_seq_cst);
    }
    // The taker may have looked at the flag just before it was set and gone
    // to sleep: whoever clears its sleep flag wakes it.
    if ((tail.fetch_and(~kAsleep, std::memory_order_seq_cst) & kAsleep) == 0)
        return false;
    ready.store(true, std::memory_order_seq_cst);
    return true;
}

void QvDlgMailbox::TakeInto(std::vector<Message>& batch)
{
    const u64 end = tail.load(std::memory_order_acquire) & ~kAsleep;
    // Counted in a local: the slots' atomics would make the member be read
    // and written again for each message.
    u64 next = head;
    for (; next < end; ++next) {
        Slot& slot = slots[next % kSlots];
        if (slot.turn.load(std::memory_order_acquire) != next + 1)
            break;  // claimed, still being written
        batch.push_back(slot.message);
        slot.turn.store(next + kSlots, std::memory_order_release);
    }
    head = next;
    if (next < end)
        return;  // the rest comes with the next take
    if (!overflowing.load(std::memory_order_acquire))
        return;
    const std::lock_guard<std::mutex> hold(overflowLock);
    // Only with the ring empty: every message in the list was posted after
    // the ring posts its poster had made before, and those were claimed
    // before the list was written, so a claim not yet taken keeps the list
    // waiting.
    if ((tail.load(std::memory_order_acquire) & ~kAsleep) != head)
        return;
    batch.insert(batch.end(), overflow.begin(), overflow.end());
    overflow.clear();
    overflowing.store(false, std::memory_order_release);
}

void QvDlgMailbox::SleepIfEmpty()
{
    ready.store(false, std::memory_order_seq_cst);
    u64 expected = head;
    if (!tail.compare_exchange_strong(expected, head | kAsleep, std::memory_order_seq_cst)) {
        // Already asleep (a nested take slept first): a post since would
        // have cleared the flag, so nothing waits.
        if (expected != (head | kAsleep))
            ready.store(true, std::memory_order_seq_cst);
        return;
    }
    // A post to the overflow list that saw the taker awake: wake again,
    // unless that post cleared the flag first (it then wakes the taker).
    if (overflowing.load(std::memory_order_seq_cst) &&
        (tail.fetch_and(~kAsleep, std::memory_order_seq_cst) & kAsleep) != 0)
        ready.store(true, std::memory_order_seq_cst);
}
