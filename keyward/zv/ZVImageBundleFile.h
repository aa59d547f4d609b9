// The image bundle file: a 16-byte header ("ZVIM", table offset, entry count,
// reserved) and a table of 20-byte entries locating each image's PNG stream,
// all numbers unsigned 32-bit big-endian. ZVReadImageBundleFile reads the
// header and table only. Called on any thread.
#pragma once

#include "QvTypes.h"

#include <bit>
#include <cstring>
#include <memory>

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

// A file of at most this many bytes is read whole, header and table in one
// read, and its table is used where it lies in those bytes; a larger one is
// read as its header and then its table. A read costs more than copying this
// many bytes more.
constexpr u32 kZVBundleWholeReadBytes = 32 * 1024;

// A bundle's table as its bytes in the file (count entries of
// kZVBundleEntryBytes, big-endian), for a caller that converts each word as
// it uses it: nothing is zero-filled first or copied after the read. bytes
// owns what the read filled (the whole file when it is small, else the table
// alone) and entries points at the table in it.
struct ZVStoredBundleTable {
    std::unique_ptr<u8[]> bytes;
    const u8* entries = nullptr;
    u32 count = 0;
};

// True with a new[] table in host byte order and its count; false with a null
// table and a count of 0 for a file that cannot be read, a short header, a
// wrong magic, or a table that does not fit in the file.
[[nodiscard]] bool ZVReadImageBundleFile(const char* path, BundleTableEntry** table, u32* count);
// The same table as stored; false with an empty table as above.
[[nodiscard]] bool ZVReadImageBundleFileAsStored(const char* path, ZVStoredBundleTable& table);

constexpr u32 kZVBundleEntryBytes = sizeof(BundleTableEntry);

// Word index (0 image id, 1 offset, 2 size, 3 rows, 4 columns) of entry of a
// table read as stored, in host order.
inline u32 ZVBundleWord(const u8* table, size_t entry, size_t index)
{
    u32 stored;
    std::memcpy(&stored, table + entry * kZVBundleEntryBytes + index * 4, sizeof stored);
    if constexpr (std::endian::native == std::endian::big)
        return stored;
    return __builtin_bswap32(stored);
}
