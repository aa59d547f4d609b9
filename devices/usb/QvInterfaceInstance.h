// QvInterfaceInstance: the record a driver-served USB device object keeps per
// interface type: the count shared by every holder of the type's interface
// object, and that object. The device object and each interface object hold
// the record together (shared ownership), so an interface outlives the device
// object that made it and frees the record with its last holder.
//
// `lock` makes the query's "count is 0, so make a new object, else AddRef it"
// and the release that takes the count to 0 one step each: a query never adds
// a reference to an object that a Release on another thread is deleting.
#pragma once

#include "usb/QvDeviceItf.h"
#include "usb/QvInterlockedInt.h"

#include <mutex>

struct QvInterfaceInstance {
    std::mutex lock;
    QvInterlockedInt count;
    // The type's current object; stale while count is 0.
    QvDeviceItf* itf = nullptr;
};
