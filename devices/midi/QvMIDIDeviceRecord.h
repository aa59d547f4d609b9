// The record of one device found by a MIDI identity inquiry, copied by value
// between the link, the port scan and their callers. Plain data; no wire
// layout (it is never written out).
#pragma once

#include "QvTypes.h"

inline constexpr u32 kQvMIDIRecordIdentityReply = 0x10C;  // kind of a record made from an identity reply
inline constexpr u32 kQvMIDINoDevice = 0xFFFFFFFF;

struct _QvMIDI_DEVICE {
    u32 kind = 0;
    u32 deviceId = kQvMIDINoDevice;  // family << 16 | model
    u32 version = 0;                 // packed QvVersion
    u8 updateMode = 0;               // the device runs its boot code
    u32 reserved1 = 0;
    u32 reserved2 = 0;
};

// The family byte of a device id.
constexpr u32 QvMIDIFamily(u32 deviceId) { return (deviceId >> 16) & 0x7F; }
