// QvDriverMsgImpl_DevMgr: the driver message interface of a driver-served
// device, over a QvDrvMsgProxy on service 11 of its description. The proxy's
// thread calls every registered callback, in registration order, from a
// callback list it holds while delivering, so a callback may release the
// last reference. Made by the device object's query over the type's interface
// record and deleted by its last Release; one thread at a time opens and
// closes it, sends and registrations come from any thread.
#pragma once

#include "itf/QvDriverMsgItf.h"
#include "itf/QvDrvMsgCallbackList.h"
#include "itf/QvDrvMsgProxy.h"
#include "itf/QvSharedCountItf.h"

#include "QvLock.h"

#include <memory>

class QvDriverMsgImpl_DevMgr final : public QvSharedCountItf<QvDriverMsgItf> {
public:
    QvDriverMsgImpl_DevMgr(QvDeviceDescription* description, std::shared_ptr<QvInterfaceInstance> record);
    // Closes as often as opened, then empties the callback list: waits for a
    // delivery on another thread, and stops one on this thread (a callback
    // releasing the last reference) after the running callback.
    ~QvDriverMsgImpl_DevMgr() override;

    // Only the first Open and the last Close reach the proxy.
    [[nodiscard]] QvResult Open() override;
    [[nodiscard]] QvResult Close() override;

    [[nodiscard]] QvResult SendMsg(u32 id, u32 count, const void* const* params, const u32* sizes) override;
    [[nodiscard]] QvResult SendGetMsg(u32 id, u32 count, const void* const* params, const u32* sizes, void* reply,
                                      u32 replySize) override;
    u32 RegisterCallback(Callback callback, void* context) override;
    void UnregisterCallback(u32 id) override;
    // How many callbacks are registered now.
    u32 CallbackCount() { return callbacks->Count(); }

private:
    u32 OpenCount();

    // Every holder shares this object, so opens and closes may come from
    // several threads.
    QvLock openLock;
    u32 openCount = 0;
    QvDrvMsgProxy proxy;
    const std::shared_ptr<QvDrvMsgCallbackList> callbacks = std::make_shared<QvDrvMsgCallbackList>();
};
