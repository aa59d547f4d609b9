// The storage of the device name table, written by tools/gen_device_names.py
// into DeviceNameRows.cc and read by DeviceNameTable.cc only.
#pragma once

#include "DeviceNameTable.h"

// Ascending by id; scrambled rows have a null name until they are unscrambled.
extern DeviceNameRow DeviceNameTable[];
extern const u32 kDeviceNameRowCount;
