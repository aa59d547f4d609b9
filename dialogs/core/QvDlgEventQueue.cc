#include "QvDlgEventQueue.h"

bool QvDlgEventQueue::Post(const QvDLGEVENT& event)
{
    const QvLockHold hold(RingLock());
    return !closed && QvQueue<QvDLGEVENT>::Post(event);
}

void QvDlgEventQueue::Close()
{
    const QvLockHold hold(RingLock());
    closed = true;
    QvDLGEVENT dropped;
    while (GetNextEvent(dropped)) {
    }
}
