// The Osmar amplifiers' flash files and how their messages go out: the
// older image's tagged blocks, the record types of the newer image, the
// update-section selectors, and the cutting of the stored messages into
// pieces with the pause that follows each. Plain data and pure functions;
// any thread.
//
// How the amplifier behaves during an update: it answers nothing. It takes
// the stored SysEx messages of one part (the code, or the model defaults
// followed by the presets) in order, at a pace of about two thirds of a
// millisecond per byte, in pieces of at most 128 bytes; a piece that splits
// a long message is joined to the next by the amplifier's input. A failed
// send leaves it with a partial transfer that the next run writes over.
#pragma once

#include "QvTypes.h"

#include <cstddef>
#include <span>

// A four-character code as a big-endian u32 ("OSSW" is 0x4F535357).
constexpr u32 QvOsmarFourCC(const char (&code)[5])
{
    return u32(u8(code[0])) << 24 | u32(u8(code[1])) << 16 | u32(u8(code[2])) << 8 | u32(u8(code[3]));
}

// The older image: three tagged blocks from offset 0, each a tag, a
// big-endian length and that many bytes.
// The Osmar amplifiers' device ids.
inline constexpr u32 kQvOsmarIds[] = {0x30000, 0x30008, 0x30009};

inline constexpr u32 kQvOsmarTagCode = QvOsmarFourCC("OSSW");
inline constexpr u32 kQvOsmarTagModelDefaults = QvOsmarFourCC("OSMD");
inline constexpr u32 kQvOsmarTagPresets = QvOsmarFourCC("OSFB");

struct QvOsmarBlockHead {
    u8 tag[4];
    u8 length[4];  // big-endian

    u32 Tag() const { return u32(tag[0]) << 24 | u32(tag[1]) << 16 | u32(tag[2]) << 8 | u32(tag[3]); }
    u32 Length() const { return u32(length[0]) << 24 | u32(length[1]) << 16 | u32(length[2]) << 8 | u32(length[3]); }
};
static_assert(sizeof(QvOsmarBlockHead) == 8);

// The newer image's record types of the parts.
inline constexpr u32 kQvOsmarRecordCode = 0;
inline constexpr u32 kQvOsmarRecordPresets = 1;
inline constexpr u32 kQvOsmarRecordModelDefaults = 3;

// The update-section selector: the options word's top byte.
inline constexpr u32 kQvOsmarSelectCode = 0x01;
inline constexpr u32 kQvOsmarSelectModelDefaultsAndPresets = 0x02;
constexpr u32 QvOsmarSelector(u32 options)
{
    return options >> 24;
}

// The longest piece, and the pause after a piece of n bytes.
inline constexpr size_t kQvOsmarLongestPiece = 128;
constexpr u32 QvOsmarPiecePauseMs(size_t n)
{
    return u32(2 * (n / 3));
}

// The length of the next piece of rest: up to and including the first F7
// from its second byte on, never more than 128 bytes; 0 for nothing left.
constexpr size_t QvOsmarPieceLength(std::span<const u8> rest)
{
    const size_t limit = rest.size() < kQvOsmarLongestPiece ? rest.size() : kQvOsmarLongestPiece;
    for (size_t i = 1; i < limit; ++i) {
        if (rest[i] == 0xF7)
            return i + 1;
    }
    return limit;
}
