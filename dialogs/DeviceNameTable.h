// The display names of the maker's devices by device id, as every window,
// trace and the system's MIDI device names show them: one constant table of
// 113 rows (112 models and the computer itself) and its two lookups. Some
// names are stored scrambled; all of them are unscrambled once, before the
// first lookup answers, and the table is read-only from then on, so any
// thread may look up at any time.
#pragma once

#include "QvTypes.h"

#include <span>

// A row of the table. name is the plain text once the table is ready;
// block and blockLength describe a name stored scrambled (null and 0 for one
// stored plainly).
struct DeviceNameRow {
    u32 id;
    const char* name;
    char* block;
    int blockLength;
};

// The model name of a device id, "Computer" for 0x80000001 and "Unknown
// Quorvel Device" for any id without a row. Never null; the text is static.
// Looks up by id without scanning and allocates nothing.
const char* GetMIDIDeviceName(u32 deviceId);

// The id of the first row, in ascending id order, whose name equals name
// exactly (with case); 0xFFFFFFFF for no match or a null name.
u32 GetMIDIIDFromName(const char* name);

// Every row, ascending by id, with its name plain.
std::span<const DeviceNameRow> GetDeviceNameRows();
