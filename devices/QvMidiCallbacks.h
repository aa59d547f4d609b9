// The two callbacks through which direct MIDI input reaches its user: a short
// message packed into one word (first byte in bits 24-31, second in 16-23,
// third in 8-15) and a SysEx message, or a piece of one, as bytes. Each gets
// the context given with it; which thread calls them is the caller's to say.
#pragma once

#include "QvTypes.h"

using QvMidiShortMessageCallback = void (*)(u32 message, void* context);
using QvMidiSysExCallback = void (*)(const u8* bytes, u32 length, void* context);
