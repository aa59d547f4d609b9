// The maker's three-byte MIDI manufacturer id, as carried in its SysEx
// messages, identity replies and tone dumps. A constant; any thread.
#pragma once

#include "QvTypes.h"

inline constexpr u8 QvMIDI_MANUFACTURER_ID[3] = {0x00, 0x3F, 0x2A};
