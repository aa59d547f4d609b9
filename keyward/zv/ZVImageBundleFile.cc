#include "ZVImageBundleFile.h"

#include "QvFile.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

u32 BigEndianWord(const u8* bytes)
{
    return u32{bytes[0]} << 24 | u32{bytes[1]} << 16 | u32{bytes[2]} << 8 | u32{bytes[3]};
}

// The table is read in as few reads as its size allows, into an array that
// grows only as the file yields entries: a count the file cannot hold costs
// no more memory than the file's own bytes (and this first step), and needs
// no look at the file's size.
constexpr u32 kFirstEntries = 1024;

// Reads count entries from the stream's position into a new array, still
// big-endian; null when the file holds fewer.
std::unique_ptr<BundleTableEntry[]> ReadEntries(QvFile& file, u32 count)
{
    u32 held = 0;
    u32 room = std::min(count, kFirstEntries);
    std::unique_ptr<BundleTableEntry[]> entries(new (std::nothrow) BundleTableEntry[std::max(room, 1u)]);
    while (entries) {
        const size_t want = size_t{room - held} * sizeof(BundleTableEntry);
        if (file.Read(entries.get() + held, want) != want)
            return nullptr;
        held = room;
        if (held == count)
            return entries;
        room = count - held > held ? held * 2 : count;
        std::unique_ptr<BundleTableEntry[]> grown(new (std::nothrow) BundleTableEntry[room]);
        if (grown)
            std::copy_n(entries.get(), held, grown.get());
        entries = std::move(grown);
    }
    return nullptr;
}

// Reads the table into a new array, as stored; null when any part is
// missing.
BundleTableEntry* ReadTable(QvFile& file, u32& count)
{
    u8 header[kZVBundleHeaderBytes];
    if (file.Read(header, sizeof header) != sizeof header || BigEndianWord(header) != kZVBundleMagic)
        return nullptr;
    const u32 tableOffset = BigEndianWord(header + 4);
    const u32 entryCount = BigEndianWord(header + 8);
    if (QvFailed(file.SetPosition(tableOffset, IQvFile::QvFILE_SEEK_START)))
        return nullptr;
    std::unique_ptr<BundleTableEntry[]> table = ReadEntries(file, entryCount);
    if (!table)
        return nullptr;
    count = entryCount;
    return table.release();
}

}  // namespace

bool ZVReadImageBundleFileAsStored(const char* path, BundleTableEntry** table, u32* count)
{
    BundleTableEntry* read = nullptr;
    u32 readCount = 0;
    if (path != nullptr) {
        QvFile file{QvStringEx(path)};
        if (QvSucceeded(file.Open(true, 0, false, false))) {
            read = ReadTable(file, readCount);
            static_cast<void>(file.Close());  // read-only: nothing to lose
        }
    }
    if (table != nullptr)
        *table = read;
    else
        delete[] read;
    if (count != nullptr)
        *count = read != nullptr ? readCount : 0;
    return read != nullptr;
}

bool ZVReadImageBundleFile(const char* path, BundleTableEntry** table, u32* count)
{
    BundleTableEntry* read = nullptr;
    u32 readCount = 0;
    if (!ZVReadImageBundleFileAsStored(path, &read, &readCount)) {
        if (table != nullptr)
            *table = nullptr;
        if (count != nullptr)
            *count = 0;
        return false;
    }
    for (u32 i = 0; i < readCount; ++i) {
        BundleTableEntry& entry = read[i];
        entry = {ZVBundleWord(entry.imageID), ZVBundleWord(entry.offset), ZVBundleWord(entry.size),
                 ZVBundleWord(entry.rows), ZVBundleWord(entry.columns)};
    }
    if (table != nullptr)
        *table = read;
    else
        delete[] read;
    if (count != nullptr)
        *count = readCount;
    return true;
}
