// What a completed SysEx message is: one of the maker's own messages, keyed
// for callback matching, or an identity reply decoded into a device record
// with the corrections the maker's devices need. Pure functions over the
// first bytes of a message; any thread.
#pragma once

#include "QvMIDIDeviceRecord.h"
#include "QvStringEx.h"
#include "QvTypes.h"

// How many leading bytes of a message recognition looks at.
inline constexpr u32 kQvMIDIRecognitionBytes = 20;
// A callback key or id that matches every value.
inline constexpr u32 kQvMIDIAnyKey = 0xFFFFFFFF;

// The key and id of one of the maker's messages.
struct QvMIDIMessageKey {
    u32 key = 0;
    u32 id = 0;
};

// True, with its key and id, when m (the first bytes of a message, zero past
// its end) carries the maker's manufacturer id.
bool QvMIDIMakerMessageKey(const u8 (&m)[kQvMIDIRecognitionBytes], QvMIDIMessageKey& key);

// Whether a registration's key and id take a message's key and id: equal, any
// (kQvMIDIAnyKey), or a family-wide key (model bits 0x7F) of the message's
// family.
bool QvMIDIKeyMatches(u32 entryKey, u32 entryId, const QvMIDIMessageKey& message);

// True, with the record, when m (length bytes long) is an identity reply of
// the maker's device. The input port's name picks one model's id.
bool QvMIDIDecodeIdentityReply(const u8 (&m)[kQvMIDIRecognitionBytes], u32 length, const QvStringEx& inPortName,
                               _QvMIDI_DEVICE& record);

// Whether a message of length bytes, starting with m, is any manufacturer's
// identity reply (the port scan's test).
bool QvMIDIIsAnyIdentityReply(const u8 (&m)[kQvMIDIRecognitionBytes], u32 length);
