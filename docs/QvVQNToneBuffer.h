// QvVQNToneBuffer: the 2048-byte tone image of the J4 devices (a device memory
// slot holds two), its model blocks, the tables that place system and
// fixed-slot values in it, and the four default images the conversion starts
// from. Words are little-endian on every host; read and write them with the
// helpers here. Constant data and pure functions; any thread.
#pragma once

#include "QvTypes.h"

#include <cstddef>

inline constexpr u32 kQvVQNToneBytes = 2048;
inline constexpr u32 kQvVQNSlotImageBytes = 2 * kQvVQNToneBytes;
inline constexpr u32 kQvVQNBlockCount = 12;
inline constexpr u32 kQvVQNBlockPairs = 16;

// One slot's model and parameters.
struct QvVQNModelBlock {
    u8 model[4];
    u8 slot[4];
    u8 enabled;
    u8 param3F200000;  // parameter 0x3F200000 of the effect, as one byte
    u8 reserved;       // kept as the default image has it
    u8 count;          // pairs in use; at most 16 are read
    u8 pairs[kQvVQNBlockPairs][2][4];  // {parameter id, value word}
};
static_assert(sizeof(QvVQNModelBlock) == 140);

struct QvVQNToneBuffer {
    u8 name[16];  // 8-bit text, no terminator
    u8 head[16];
    u8 version[4];  // packed QvVersion
    u8 values[192];  // system and fixed-slot values, placed by GetVQNParamTable
    QvVQNModelBlock blocks[kQvVQNBlockCount];
    // A further block that the conversion leaves as the default image has it.
    QvVQNModelBlock spare;

    // The whole image as bytes.
    u8* Bytes() { return reinterpret_cast<u8*>(this); }
    const u8* Bytes() const { return reinterpret_cast<const u8*>(this); }
};
static_assert(sizeof(QvVQNToneBuffer) == kQvVQNToneBytes);
static_assert(offsetof(QvVQNToneBuffer, version) == 32);
static_assert(offsetof(QvVQNToneBuffer, blocks) == 228);

// The slots whose model each block holds, in block order: the first when
// the tone has it, else the second (0 where there is none).
struct QvVQNBlockSlots {
    u32 first;
    u32 second;
};
extern const QvVQNBlockSlots kQvVQNBlockSlots[kQvVQNBlockCount];
inline constexpr u32 kQvVQNBlockAmp = 0;
inline constexpr u32 kQvVQNBlockCab = 1;
inline constexpr u32 kQvVQNBlockStomp = 2;
inline constexpr u32 kQvVQNBlockMod = 3;
inline constexpr u32 kQvVQNBlockDelay = 4;
inline constexpr u32 kQvVQNBlockVolume = 10;

u32 QvReadLE32(const u8* bytes);
void QvWriteLE32(u8* bytes, u32 value);

// Reverses the byte order of every 32-bit field of a tone image
// (kQvVQNToneBytes) in place and leaves its byte fields alone: for images
// written in the other byte order. Applying it twice gives the image back.
void SwapPatchWords(void* record);

// One value of a fixed slot: type 1 float (its bits as a word), 0 integer
// (one byte or one word by width), at a byte offset of the image.
struct QvVQNParamRow {
    u32 param;
    u32 type;
    u32 width;
    u32 offset;
};

// The rows of slot 0x10000, 0x30003, 0x30001 (written only), 0x2000D,
// 0x2000E or 0x2000F; null with count 0 for any other slot.
const QvVQNParamRow* GetVQNParamTable(u32 slot, u32& count);

// Factory tone 1 (kind 1), 2 (kinds 2 and 3) or 3 (any other kind) with the
// version at offset 32.
void GetDefaultVQNTone(u32 kind, u32 productId, u32 version, QvVQNToneBuffer* destination);
// The blank image every export starts from: no name, version 0, the system
// values a translation to the J4 layout sets, and twelve blocks of the fill
// models, disabled except Amp, Cab and Volume, without parameters.
void GetBlankVQNTone(QvVQNToneBuffer* destination);
