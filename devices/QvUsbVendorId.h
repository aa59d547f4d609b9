// The maker's USB vendor id, as its devices report it in their USB device
// descriptors.
#pragma once

#include "QvTypes.h"

inline constexpr u16 QvUSB_VENDOR_ID = 0x3F2A;
