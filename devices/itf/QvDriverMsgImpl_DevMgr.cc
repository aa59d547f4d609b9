#include "itf/QvDriverMsgImpl_DevMgr.h"

#include "QvLockHold.h"

#include <algorithm>

QvDriverMsgImpl_DevMgr::QvDriverMsgImpl_DevMgr(QvDeviceDescription* description,
                                               std::shared_ptr<QvInterfaceInstance> record)
    : QvSharedCountItf(std::move(record)), proxy(description)
{
}

QvDriverMsgImpl_DevMgr::~QvDriverMsgImpl_DevMgr()
{
    while (OpenCount() > 0)
        static_cast<void>(Close());
    // A message thread left running past the proxy's wait may still be in
    // InputCallback; it calls nothing more once that returns.
    QvLockHold hold(callbackLock);
}

u32 QvDriverMsgImpl_DevMgr::OpenCount()
{
    QvLockHold hold(openLock);
    return openCount;
}

QvResult QvDriverMsgImpl_DevMgr::Open()
{
    QvLockHold hold(openLock);
    if (openCount == 0) {
        const QvResult result = proxy.Open(&InputCallback, this);
        if (QvFailed(result))
            return result;
    }
    ++openCount;
    return kQvOK;
}

QvResult QvDriverMsgImpl_DevMgr::Close()
{
    QvLockHold hold(openLock);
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
    QvLockHold hold(callbackLock);
    callbacks.push_back({nextCallbackId, callback, context});
    return nextCallbackId++;
}

void QvDriverMsgImpl_DevMgr::UnregisterCallback(u32 id)
{
    QvLockHold hold(callbackLock);
    const auto found =
        std::find_if(callbacks.begin(), callbacks.end(), [id](const Registration& entry) { return entry.id == id; });
    if (found != callbacks.end())
        callbacks.erase(found);
}

void QvDriverMsgImpl_DevMgr::InputCallback(eQvDrvMsg id, void* self, u32 count, const void* const* params,
                                           const u32* sizes)
{
    auto* object = static_cast<QvDriverMsgImpl_DevMgr*>(self);
    if (!object)
        return;
    QvLockHold hold(object->callbackLock);
    // By index: a callback may register another, which then runs too.
    for (size_t i = 0; i < object->callbacks.size(); ++i) {
        const Registration entry = object->callbacks[i];
        if (entry.callback)
            entry.callback(u32(id), entry.context, count, params, sizes);
    }
}
