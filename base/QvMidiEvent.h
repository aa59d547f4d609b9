// _QvMIDIEvent: one MIDI short message as the MIDI ports deliver it and as the
// tone document's control mappings match it. A plain value; any thread.
#pragma once

#include "QvTypes.h"

// One MIDI short message; data bytes the message does not have are 0.
struct _QvMIDIEvent {
    u8 status = 0;
    u8 data1 = 0;
    u8 data2 = 0;
    u8 zero = 0;  // always 0

    bool operator==(const _QvMIDIEvent&) const = default;
};
static_assert(sizeof(_QvMIDIEvent) == 4);
