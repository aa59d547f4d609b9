// The device manager's map from a USB product id to the device id that the
// device reports in MIDI identity replies (family << 16 | model). The USB
// device detector and the display names keep tables of their own that differ
// in a few rows on purpose. Plain data; any thread.
#pragma once

#include "QvTypes.h"

// The device id of the computer itself, and its pseudo product id.
inline constexpr u32 kQvComputerDeviceId = 0x80000001;
inline constexpr u16 kQvComputerProductId = 0xFFFE;
// No device id is known for the product id.
inline constexpr u32 kQvUnknownDeviceId = 0xFFFFFFFF;

// The device id of a product id; kQvComputerDeviceId for 0xFFFE and
// kQvUnknownDeviceId for an id outside the table.
u32 USBID_To_MIDIID(u16 productId);

// The product id of the table's first row with the device id; 0 for a
// device id outside the table.
u16 MIDIID_To_USBID(u32 deviceId);
