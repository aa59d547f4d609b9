// QvDriverMsgImpl_DevMgr: the driver message interface of a driver-served
// device, over a QvDrvMsgProxy on service 11 of its description. The proxy's
// thread calls every registered callback, in registration order, under the
// callback lock. Made by the device object's query over the type's interface
// record and deleted by its last Release; one thread at a time opens and
// closes it, sends and registrations come from any thread.
#pragma once

#include "itf/QvDriverMsgItf.h"
#include "itf/QvDrvMsgProxy.h"
#include "itf/QvSharedCountItf.h"

#include "QvLock.h"

#include <vector>

class QvDriverMsgImpl_DevMgr final : public QvSharedCountItf<QvDriverMsgItf> {
public:
    QvDriverMsgImpl_DevMgr(QvDeviceDescription* description, std::shared_ptr<QvInterfaceInstance> record);
    // Closes as often as opened, then waits for a callback still running.
    ~QvDriverMsgImpl_DevMgr() override;

    // Only the first Open and the last Close reach the proxy.
    [[nodiscard]] QvResult Open() override;
    [[nodiscard]] QvResult Close() override;

    [[nodiscard]] QvResult SendMsg(u32 id, u32 count, const void* const* params, const u32* sizes) override;
    [[nodiscard]] QvResult SendGetMsg(u32 id, u32 count, const void* const* params, const u32* sizes, void* reply,
                                      u32 replySize) override;
    u32 RegisterCallback(Callback callback, void* context) override;
    void UnregisterCallback(u32 id) override;

private:
    struct Registration {
        u32 id;
        Callback callback;
        void* context;
    };

    // The proxy's callback, on its thread.
    static void InputCallback(eQvDrvMsg id, void* self, u32 count, const void* const* params, const u32* sizes);

    u32 OpenCount();

    // Every holder shares this object, so opens and closes may come from
    // several threads.
    QvLock openLock;
    u32 openCount = 0;
    QvDrvMsgProxy proxy;
    QvLock callbackLock;
    std::vector<Registration> callbacks;
    u32 nextCallbackId = 1;
};
