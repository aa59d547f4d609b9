#include "QvDlgEventQueue.h"

bool QvDlgEventQueue::Post(const QvDLGEVENT& event)
{
    // A full queue answers without the lock, so posts retried against it do
    // not hold up the UI thread's draining. Only the UI thread makes room,
    // so a full count seen here was true at the moment it was read.
    if (waiting.load(std::memory_order_relaxed) >= kSlots - 1)
        return false;
    const QvLockHold hold(RingLock());
    if (closed || waiting.load(std::memory_order_relaxed) >= kSlots - 1 || !QvQueue<QvDLGEVENT>::Post(event))
        return false;
    waiting.fetch_add(1, std::memory_order_release);
    return true;
}

bool QvDlgEventQueue::TakeBackNewest()
{
    const QvLockHold hold(RingLock());
    if (!QvQueue<QvDLGEVENT>::TakeBackNewest())
        return false;
    waiting.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

bool QvDlgEventQueue::GetNextEvent(QvDLGEVENT& event, u32 wanted)
{
    if (batchNext == batchEnd) {
        batchNext = 0;
        batchEnd = 0;
        const u32 fill = wanted < kBatch ? wanted : kBatch;
        const QvLockHold hold(RingLock());
        while (batchEnd < fill && QvQueue<QvDLGEVENT>::GetNextEvent(batch[batchEnd]))
            ++batchEnd;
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
    QvDLGEVENT dropped;
    while (QvQueue<QvDLGEVENT>::GetNextEvent(dropped)) {
    }
    batchNext = 0;
    batchEnd = 0;
    waiting.store(0, std::memory_order_relaxed);
}
