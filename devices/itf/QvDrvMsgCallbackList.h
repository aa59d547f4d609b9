// QvDrvMsgCallbackList: the callbacks registered with a driver message
// interface, called for each message from the driver in registration order.
// Shared by the interface and its proxy's thread, which holds it for each
// delivery: a callback may release the interface's last reference, and the
// list outlives the interface until that delivery returns. Any thread adds
// and removes; deliveries run on the proxy's thread under the list's lock.
#pragma once

#include "itf/QvDriverMsgItf.h"

#include "QvDriverMessageService.h"
#include "QvLock.h"

#include <vector>

class QvDrvMsgCallbackList {
public:
    using Callback = QvDriverMsgItf::Callback;

    // The new registration's id, counted from 1.
    u32 Add(Callback callback, void* context);
    // Unknown ids change nothing.
    void Remove(u32 id);
    // Drops every registration, so a delivery under way calls no more of
    // them; waits for a delivery running on another thread.
    void Clear();
    // How many registrations there are now.
    u32 Count();

    // The proxy's callback: list is a QvDrvMsgCallbackList.
    static void Deliver(eQvDrvMsg id, void* list, u32 count, const void* const* params, const u32* sizes);

private:
    struct Registration {
        u32 id;
        Callback callback;
        void* context;
    };

    QvLock lock;
    std::vector<Registration> registrations;
    u32 nextId = 1;
};
