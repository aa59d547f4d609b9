// QvDriverMsgItf: messages between the program and the maker's kernel driver
// about one driver-served USB device (type 259 of the device objects): sends,
// sends with a reply, and callbacks for the messages the driver sends on its
// own, which run on a thread of the interface's own, one message at a time in
// arrival order. Obtained from a device object with one reference and
// released by its holder (see QvDeviceItf); one thread at a time opens and
// closes it, sends come from any thread.
#pragma once

#include "usb/QvDeviceItf.h"

class QvDriverMsgItf : public QvDeviceItf {
public:
    // A message from the driver; params and sizes are valid during the call only.
    using Callback = void (*)(u32 id, void* context, u32 count, const void* const* params, const u32* sizes);

    // kQvDevErrNotOpen when not open; else the driver message pipe's answer.
    [[nodiscard]] virtual QvResult SendMsg(u32 id, u32 count, const void* const* params, const u32* sizes) = 0;
    [[nodiscard]] virtual QvResult SendGetMsg(u32 id, u32 count, const void* const* params, const u32* sizes,
                                              void* reply, u32 replySize) = 0;
    // Callbacks run in registration order; the same one may be registered
    // again and is then called once per registration. Ids count from 1. A
    // callback may send and register, but not unregister; it may release the
    // last reference, and no callback runs after it then.
    virtual u32 RegisterCallback(Callback callback, void* context) = 0;
    // Unknown ids change nothing.
    virtual void UnregisterCallback(u32 id) = 0;
};
