#include "ZVImageBundleFile.h"

#include "QvFile.h"

#include <algorithm>
#include <new>

namespace {

u32 BigEndianWord(const u8* bytes)
{
    return u32{bytes[0]} << 24 | u32{bytes[1]} << 16 | u32{bytes[2]} << 8 | u32{bytes[3]};
}

// The table is read in as few reads as its size allows, into a buffer that
// grows only as the file yields entries: a count the file cannot hold costs
// no more memory than the file's own bytes (and this first step), and needs
// no look at the file's size.
constexpr u32 kFirstEntries = 1024;

// A buffer of entries entries, left unfilled (the read fills it); null when
// memory runs out.
std::unique_ptr<u8[]> NewEntries(u32 entries)
{
    return std::unique_ptr<u8[]>(new (std::nothrow) u8[size_t{entries} * kZVBundleEntryBytes]);
}

// Reads count entries from the stream's position into a new buffer, as
// stored; null when the file holds fewer.
std::unique_ptr<u8[]> ReadEntries(QvFile& file, u32 count)
{
    u32 held = 0;
    u32 room = std::min(count, kFirstEntries);
    std::unique_ptr<u8[]> entries = NewEntries(std::max(room, 1u));
    while (entries) {
        const size_t want = size_t{room - held} * kZVBundleEntryBytes;
        if (file.Read(entries.get() + size_t{held} * kZVBundleEntryBytes, want) != want)
            return nullptr;
        held = room;
        if (held == count)
            return entries;
        room = count - held > held ? held * 2 : count;
        std::unique_ptr<u8[]> grown = NewEntries(room);
        if (grown)
            std::copy_n(entries.get(), size_t{held} * kZVBundleEntryBytes, grown.get());
        entries = std::move(grown);
    }
    return nullptr;
}

// Reads the table into a new buffer, as stored; null when any part is
// missing.
std::unique_ptr<u8[]> ReadTable(QvFile& file, u32& count)
{
    u8 header[kZVBundleHeaderBytes];
    if (file.Read(header, sizeof header) != sizeof header || BigEndianWord(header) != kZVBundleMagic)
        return nullptr;
    const u32 tableOffset = BigEndianWord(header + 4);
    const u32 entryCount = BigEndianWord(header + 8);
    if (QvFailed(file.SetPosition(tableOffset, IQvFile::QvFILE_SEEK_START)))
        return nullptr;
    std::unique_ptr<u8[]> table = ReadEntries(file, entryCount);
    if (table)
        count = entryCount;
    return table;
}

}  // namespace

bool ZVReadImageBundleFileAsStored(const char* path, std::unique_ptr<u8[]>& bytes, u32& count)
{
    bytes.reset();
    count = 0;
    if (path == nullptr)
        return false;
    QvFile file{QvStringEx(path)};
    if (QvFailed(file.Open(true, 0, false, false)))
        return false;
    bytes = ReadTable(file, count);
    static_cast<void>(file.Close());  // read-only: nothing to lose
    return bytes != nullptr;
}

bool ZVReadImageBundleFile(const char* path, BundleTableEntry** table, u32* count)
{
    std::unique_ptr<u8[]> bytes;
    u32 readCount = 0;
    BundleTableEntry* read = nullptr;
    if (ZVReadImageBundleFileAsStored(path, bytes, readCount))
        read = new (std::nothrow) BundleTableEntry[std::max(readCount, 1u)];
    if (read != nullptr) {
        for (u32 i = 0; i < readCount; ++i) {
            read[i] = {ZVBundleWord(bytes.get(), i, 0), ZVBundleWord(bytes.get(), i, 1),
                       ZVBundleWord(bytes.get(), i, 2), ZVBundleWord(bytes.get(), i, 3),
                       ZVBundleWord(bytes.get(), i, 4)};
        }
    } else {
        readCount = 0;
    }
    if (table != nullptr)
        *table = read;
    else
        delete[] read;
    if (count != nullptr)
        *count = readCount;
    return read != nullptr;
}
