// Splitting bytes into nibbles, one nibble a MIDI data byte, as the maker's
// flash protocols carry addresses. Pure function; any thread.
#pragma once

#include "QvTypes.h"

// Writes two destination bytes for each of destinationCount / 2 source
// bytes, the high nibble first when highFirst is set, else the low one.
// False, writing nothing, for a null pointer; a count below 2 writes nothing.
inline bool NibbleEncode(const u8* source, u8* destination, u32 destinationCount, bool highFirst)
{
    if (source == nullptr || destination == nullptr)
        return false;
    for (u32 i = 0; i < destinationCount / 2; ++i) {
        const u8 high = u8(source[i] >> 4);
        const u8 low = u8(source[i] & 0x0F);
        destination[2 * i] = highFirst ? high : low;
        destination[2 * i + 1] = highFirst ? low : high;
    }
    return true;
}
