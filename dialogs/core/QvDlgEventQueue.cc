#include "QvDlgEventQueue.h"

bool QvDlgEventQueue::Post(const QvDLGEVENT& event, u64& ticket)
{
    // A full queue answers without the lock, so posts retried against it do
    // not hold up the UI thread's draining. Only the UI thread makes room,
    // so a full count seen here was true at the moment it was read.
    if (waiting.load(std::memory_order_relaxed) >= kSlots - 1)
        return false;
    const QvLockHold hold(RingLock());
    if (closed || waiting.load(std::memory_order_relaxed) >= kSlots - 1 ||
        !PostHeld(QvDlgQueuedEvent{event, lastTicket + 1}))
        return false;
    ticket = ++lastTicket;
    waiting.fetch_add(1, std::memory_order_release);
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
    if (found)
        waiting.fetch_sub(1, std::memory_order_relaxed);
    return found;
}

bool QvDlgEventQueue::GetNextEvent(QvDLGEVENT& event, u32 wanted)
{
    if (batchNext == batchEnd) {
        batchNext = 0;
        batchEnd = 0;
        const u32 fill = wanted < kBatch ? wanted : kBatch;
        const QvLockHold hold(RingLock());
        QvDlgQueuedEvent queued;
        while (batchEnd < fill && TakeHeld(queued))
            batch[batchEnd++] = queued.event;
        if (batchEnd == 0)
            return false;
    }
    event = batch[batchNext++];
    waiting.fetch_sub(1, std::memory_order_relaxed);
    return true;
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
    waiting.store(0, std::memory_order_relaxed);
}
