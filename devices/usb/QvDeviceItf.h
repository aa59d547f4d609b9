// QvDeviceItf: the base of every interface a USB device object hands out
// (HID reports, secure element, driver messages, ...). The caller gets an
// object with one reference, opens it, uses it, closes it and releases it;
// the last Release deletes the object. AddRef, Release and GetRefCount may
// come from any thread; one thread at a time opens, uses and closes it.
#pragma once

#include "QvTypes.h"

class QvDeviceItf {
public:
    QvDeviceItf() = default;
    QvDeviceItf(const QvDeviceItf&) = delete;
    QvDeviceItf& operator=(const QvDeviceItf&) = delete;

    // Adds a reference; answers the new count.
    virtual u32 AddRef() = 0;
    // Drops a reference and deletes the object at 0; answers the new count.
    virtual u32 Release() = 0;
    virtual u32 GetRefCount() = 0;

    [[nodiscard]] virtual QvResult Open() = 0;
    [[nodiscard]] virtual QvResult Close() = 0;

protected:
    // Only the last Release deletes an interface.
    virtual ~QvDeviceItf() = default;
};
