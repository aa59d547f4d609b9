// The image bundle file: a 16-byte header ("ZVIM", table offset, entry count,
// reserved) and a table of 20-byte entries locating each image's PNG stream,
// all numbers unsigned 32-bit big-endian. ZVReadImageBundleFile reads the
// header and table only. Called on any thread.
#pragma once

#include "QvTypes.h"

#include <bit>

struct BundleTableEntry {
    u32 imageID = 0;
    u32 offset = 0;   // of the PNG data from the start of the file
    u32 size = 0;     // 0: up to the end of the file
    u32 rows = 0;     // of the sub-image grid; 0 is taken as 1
    u32 columns = 0;  // likewise
};
static_assert(sizeof(BundleTableEntry) == 20);

constexpr u32 kZVBundleMagic = QvFourCC("ZVIM");
constexpr u32 kZVBundleHeaderBytes = 16;

// True with a new[] table in host byte order and its count; false with a null
// table and a count of 0 for a file that cannot be read, a short header, a
// wrong magic, or a table that does not fit in the file.
[[nodiscard]] bool ZVReadImageBundleFile(const char* path, BundleTableEntry** table, u32* count);
// The same, with the table's words left big-endian as stored, for a caller
// that converts them in a pass of its own.
[[nodiscard]] bool ZVReadImageBundleFileAsStored(const char* path, BundleTableEntry** table, u32* count);

// A word of a table read as stored, in host order.
inline u32 ZVBundleWord(u32 stored)
{
    if constexpr (std::endian::native == std::endian::big)
        return stored;
    return __builtin_bswap32(stored);
}
