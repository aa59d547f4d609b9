#include "QvDlgMailbox.h"

QvDlgMailbox::QvDlgMailbox() : tail(kAsleep) {}

bool QvDlgMailbox::Post(const Message& message)
{
    if (overflowing.load(std::memory_order_acquire))
        return PostToOverflow(message);
    u64 seen = tail.load(std::memory_order_relaxed);
    u64 position = 0;
    for (;;) {
        position = seen & ~kAsleep;
        // The slot still holds the message of the last round: full. The
        // taker copied out every message before the head it wrote. Signed: a
        // position read before the taker moved on may lie behind the head;
        // that is not full, and the claim below fails and reads it again.
        if (i64(position - head.load(std::memory_order_acquire)) >= i64(kSlots))
            return PostToOverflow(message);
        // Claimed, and the taker's sleep flag cleared with it.
        if (tail.compare_exchange_weak(seen, position + 1, std::memory_order_seq_cst, std::memory_order_relaxed))
            break;
    }
    Slot& slot = slots[position % kSlots];
    slot.message = message;
    slot.turn.store(position + 1, std::memory_order_release);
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
    // Counted in a local; the slots taken are freed together.
    u64 next = head.load(std::memory_order_relaxed);
    for (; next < end; ++next) {
        const Slot& slot = slots[next % kSlots];
        if (slot.turn.load(std::memory_order_acquire) != next + 1)
            break;  // claimed, still being written
        batch.push_back(slot.message);
    }
    head.store(next, std::memory_order_release);
    if (next < end)
        return;  // the rest comes with the next take
    if (!overflowing.load(std::memory_order_acquire))
        return;
    const std::lock_guard<std::mutex> hold(overflowLock);
    // Only with the ring empty: every message in the list was posted after
    // the ring posts its poster had made before, and those were claimed
    // before the list was written, so a claim not yet taken keeps the list
    // waiting.
    if ((tail.load(std::memory_order_acquire) & ~kAsleep) != next)
        return;
    batch.insert(batch.end(), overflow.begin(), overflow.end());
    overflow.clear();
    overflowing.store(false, std::memory_order_release);
}

void QvDlgMailbox::SleepIfEmpty()
{
    ready.store(false, std::memory_order_seq_cst);
    const u64 taken = head.load(std::memory_order_relaxed);
    u64 expected = taken;
    if (!tail.compare_exchange_strong(expected, taken | kAsleep, std::memory_order_seq_cst)) {
        // Already asleep (a nested take slept first): a post since would
        // have cleared the flag, so nothing waits.
        if (expected != (taken | kAsleep))
            ready.store(true, std::memory_order_seq_cst);
        return;
    }
    // A post to the overflow list that saw the taker awake: wake again,
    // unless that post cleared the flag first (it then wakes the taker).
    if (overflowing.load(std::memory_order_seq_cst) &&
        (tail.fetch_and(~kAsleep, std::memory_order_seq_cst) & kAsleep) != 0)
        ready.store(true, std::memory_order_seq_cst);
}
