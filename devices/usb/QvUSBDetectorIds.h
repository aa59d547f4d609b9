// The USB device detector's own map from a USB product id to the device id
// (family << 16 | model) a description of that product must carry to serve
// it. It differs from the device manager's USBID_To_MIDIID on purpose (it has
// 0x4241, 0x4242, 0x5062 and 0x5167, and no 0x415B). Plain data; any thread.
#pragma once

#include "QvTypes.h"

// kQvUnknownDeviceId (QvDeviceIds.h) for a product id outside the table.
u32 QvUSBDetectorDeviceId(u16 productId);
