#include "QvDlgEventQueue.h"

bool QvDlgEventQueue::FullHeld()
{
    const u32 in = putIn.load(std::memory_order_relaxed);
    if (in - handedOutSeen < kSlots - 1)
        return false;
    // Looks full by the last count read: read the UI thread's count again.
    handedOutSeen = handedOut.load(std::memory_order_acquire);
    return in - handedOutSeen >= kSlots - 1;
}

bool QvDlgEventQueue::Post(const QvDLGEVENT& event, u64& ticket)
{
    // A full queue answers without the lock, so posts retried against it do
    // not hold up the UI thread's draining.
    if (WasFull())
        return false;
    const QvLockHold hold(RingLock());
    if (closed || FullHeld() || !PostHeld(QvDlgQueuedEvent{event, lastTicket + 1}))
        return false;
    ticket = ++lastTicket;
    putIn.store(putIn.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    return true;
}

// Rare (the platform side refused the message): the ring is turned once
// round, every event but the withdrawn one posted back in its order.
bool QvDlgEventQueue::Withdraw(u64 ticket)
{
    const QvLockHold hold(RingLock());
    bool found = false;
    QvDlgQueuedEvent queued;
    for (u32 n = QvQueue<QvDlgQueuedEvent>::GetNumEvents(); n > 0 && TakeHeld(queued); --n) {
        if (queued.ticket == ticket)
            found = true;
        else
            static_cast<void>(PostHeld(queued));
    }
    // The event was still in the ring, so it was not counted out: putIn
    // stays at or above handedOut.
    if (found)
        putIn.store(putIn.load(std::memory_order_relaxed) - 1, std::memory_order_release);
    return found;
}

bool QvDlgEventQueue::FillBatch(u32 wanted)
{
    batchNext = 0;
    batchEnd = 0;
    const u32 fill = wanted < kBatch ? wanted : kBatch;
    const QvLockHold hold(RingLock());
    QvDlgQueuedEvent queued;
    while (batchEnd < fill && TakeHeld(queued))
        batch[batchEnd++] = queued.event;
    return batchEnd > 0;
}

void QvDlgEventQueue::Close()
{
    const QvLockHold hold(RingLock());
    closed = true;
    QvDlgQueuedEvent dropped;
    while (TakeHeld(dropped)) {
    }
    batchNext = 0;
    batchEnd = 0;
    // Everything put in counts as out now; putIn cannot change under the lock.
    handedOutSeen = putIn.load(std::memory_order_relaxed);
    handedOut.store(handedOutSeen, std::memory_order_release);
}
