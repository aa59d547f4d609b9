// QvSharedCountItf: AddRef, Release and GetRefCount of a driver-served
// interface object, on the count of its type's interface record, which the
// device object and every interface object of the type hold together. Any
// thread may call them. The release that takes the count to 0 does so under
// the record's lock, the lock the device object's query holds around its
// "count is 0, make a new object, else AddRef" step, so a query never adds a
// reference to an object being deleted. The object itself is deleted after
// that lock is given back: its closing may take a while (a service released,
// a thread waited for) and must not hold up queries of the device.
#pragma once

#include "usb/QvInterfaceInstance.h"

#include <memory>
#include <mutex>

template <class Itf>
class QvSharedCountItf : public Itf {
public:
    u32 AddRef() override { return u32(++record->count); }

    u32 Release() override
    {
        // A local holder: the record, and its lock, outlive this object.
        const std::shared_ptr<QvInterfaceInstance> keep = record;
        i32 left = 0;
        {
            std::lock_guard hold(keep->lock);
            left = --keep->count;
        }
        if (left == 0)
            delete this;
        return u32(left);
    }

    u32 GetRefCount() override { return u32(record->count.Get()); }

protected:
    explicit QvSharedCountItf(std::shared_ptr<QvInterfaceInstance> record) : record(std::move(record)) {}

private:
    const std::shared_ptr<QvInterfaceInstance> record;
};
