/*
 * Passes events to the recorded owner and appends writes to a queue guarded by a semaphore,
 * refusing to start when that semaphore could not be set up.
 */
#include "QvNetClientBase.h"

#include "QvNetwork.h"
#include "QvSemaphoreHold.h"

// queueLock is declared before queueLockReady, so it is constructed before Init runs on it.
QvNetClientBase::QvNetClientBase() : queueLockReady(queueLock.Init(1, nullptr)) {}

QvResult QvNetClientBase::Init(QvNetwork& newNetwork, QvNetClientCallback newCallback, void* newContext)
{
    if (!queueLockReady)
        return kQvErrOutOfMemory;
    state.store(kStateClosed);
    owner = {&newNetwork, newCallback, newContext};
    return kQvOK;
}

i32 QvNetClientBase::ClientCallback(i32 event, u8* data, u32 length)
{
    return owner.Raise(this, event, data, length);
}

QvResult QvNetClientBase::QueueDataForWrite(CMD command, const u8* data, u32 length)
{
    if (!queueLockReady)
        return kQvErrOutOfMemory;
    QvSemaphoreHold hold(queueLock);
    return queue.Append(command, data, length);
}
