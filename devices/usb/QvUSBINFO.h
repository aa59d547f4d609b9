// QvUSBINFO: what the USB device list knows of one attached device, copied by
// value into every device object and every interface made from it. A plain
// record, zero-filled until filled in; two records name the same device when
// vendor id, product id and location id are all equal.
#pragma once

#include "QvTypes.h"
#include "QvVersion.h"

struct QvUSBINFO {
    static constexpr u32 kNameSize = 256;

    u16 vendorId = 0;
    u16 productId = 0;
    // The registry entry name of the device, NUL-terminated; empty when it
    // cannot be read.
    char name[kNameSize] = {};
    // Version of the driver bundle of the device: 0 when none was found,
    // 0xFFFFFFFF when it is not installed.
    QvVersion driverVersion;
    // The port the device is plugged into.
    u32 locationId = 0;
};

static_assert(sizeof(QvUSBINFO) == 2 + 2 + 256 + 4 + 4, "QvUSBINFO keeps its field layout");
