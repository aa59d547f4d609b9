// Whether the I/O registry holds an entry for a USB device record: what a
// device object asks to answer whether its device is still attached. Any
// thread.
#pragma once

#include "usb/QvUSBINFO.h"

// An entry of className whose vendor, product and location properties (by
// those keys) equal the record's ids exists.
bool QvHasRegistryEntry(const char* className, const char* vendorKey, const char* productKey, const char* locationKey,
                        const QvUSBINFO& info);
// A USB device entry with the record's vendor, product and location ids exists.
bool QvHasUSBDeviceEntry(const QvUSBINFO& info);
