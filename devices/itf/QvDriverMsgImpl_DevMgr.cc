/*
 * Counts opens so that several holders share one proxy: the first Open gives it the callback list
 * and the list's Deliver function, the last Close shuts it. Callers register with the list, not
 * the proxy, so registrations can precede Open and survive Close.
 */
#include "itf/QvDriverMsgImpl_DevMgr.h"

#include "QvLockHold.h"

QvDriverMsgImpl_DevMgr::QvDriverMsgImpl_DevMgr(QvDeviceDescription* description,
                                               std::shared_ptr<QvInterfaceInstance> record)
    : QvSharedCountItf(std::move(record)), proxy(description)
{
}

QvDriverMsgImpl_DevMgr::~QvDriverMsgImpl_DevMgr()
{
    while (OpenCount() > 0)
        static_cast<void>(Close());
    // The proxy's thread may still be delivering: left running past the
    // proxy's wait, or running this destructor from a callback.
    callbacks->Clear();
}

u32 QvDriverMsgImpl_DevMgr::OpenCount()
{
    // Released on return, before the destructor's loop calls Close, which takes the same lock.
    QvLockHold hold(openLock);
    return openCount;
}

QvResult QvDriverMsgImpl_DevMgr::Open()
{
    QvLockHold hold(openLock);
    if (openCount == 0) {
        const QvResult result = proxy.Open(&QvDrvMsgCallbackList::Deliver, callbacks);
        if (QvFailed(result))
            return result;
    }
    // Reached only once the proxy is open, so after a failed first Open the count is still 0 and
    // the next one tries again.
    ++openCount;
    return kQvOK;
}

QvResult QvDriverMsgImpl_DevMgr::Close()
{
    QvLockHold hold(openLock);
    // Without this test a surplus Close would wrap the unsigned count from 0 to 4294967295.
    if (openCount == 0)
        return kQvOK;
    if (openCount == 1)
        static_cast<void>(proxy.Close());  // always 0
    --openCount;
    return kQvOK;
}

QvResult QvDriverMsgImpl_DevMgr::SendMsg(u32 id, u32 count, const void* const* params, const u32* sizes)
{
    return proxy.SendMsg(eQvDrvMsg(id), count, params, sizes);
}

QvResult QvDriverMsgImpl_DevMgr::SendGetMsg(u32 id, u32 count, const void* const* params, const u32* sizes, void* reply,
                                            u32 replySize)
{
    return proxy.SendGetMsg(eQvDrvMsg(id), count, params, sizes, reply, replySize);
}

u32 QvDriverMsgImpl_DevMgr::RegisterCallback(Callback callback, void* context)
{
    return callbacks->Add(callback, context);
}

void QvDriverMsgImpl_DevMgr::UnregisterCallback(u32 id)
{
    callbacks->Remove(id);
}
