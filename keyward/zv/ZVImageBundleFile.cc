#include "ZVImageBundleFile.h"

#include "QvFile.h"

#include <algorithm>
#include <new>

namespace {

u32 BigEndianWord(const u8* bytes)
{
    return u32{bytes[0]} << 24 | u32{bytes[1]} << 16 | u32{bytes[2]} << 8 | u32{bytes[3]};
}

// count bytes from offset into a new buffer, left unfilled before the read;
// null when memory runs out or the file holds fewer.
std::unique_ptr<u8[]> ReadBytes(QvFile& file, i64 offset, size_t count)
{
    if (QvFailed(file.SetPosition(offset, IQvFile::QvFILE_SEEK_START)))
        return nullptr;
    std::unique_ptr<u8[]> bytes(new (std::nothrow) u8[std::max<size_t>(count, 1)]);
    if (bytes && file.Read(bytes.get(), count) != count)
        bytes.reset();
    return bytes;
}

// Reads the table in one read when the file is small, else in two. The size
// the open found bounds every allocation, so a count the file cannot hold
// allocates nothing; a file that shrinks meanwhile gives a short read and
// is refused.
bool ReadTable(QvFile& file, ZVStoredBundleTable& table)
{
    const i64 fileSize = file.SizeAtOpen();
    if (fileSize < kZVBundleHeaderBytes)
        return false;
    const bool whole = fileSize <= kZVBundleWholeReadBytes;
    std::unique_ptr<u8[]> first = ReadBytes(file, 0, whole ? static_cast<size_t>(fileSize) : kZVBundleHeaderBytes);
    if (!first || BigEndianWord(first.get()) != kZVBundleMagic)
        return false;
    const u32 tableOffset = BigEndianWord(first.get() + 4);
    const u32 count = BigEndianWord(first.get() + 8);
    if (tableOffset > fileSize || count > static_cast<u64>(fileSize - tableOffset) / kZVBundleEntryBytes)
        return false;
    if (whole) {
        table.entries = first.get() + tableOffset;
        table.bytes = std::move(first);
    } else {
        table.bytes = ReadBytes(file, tableOffset, size_t{count} * kZVBundleEntryBytes);
        table.entries = table.bytes.get();
    }
    table.count = table.bytes ? count : 0;
    return table.bytes != nullptr;
}

}  // namespace

bool ZVReadImageBundleFileAsStored(const char* path, ZVStoredBundleTable& table)
{
    table = {};
    if (path == nullptr)
        return false;
    QvFile file{QvStringEx(path)};
    if (QvFailed(file.Open(true, 0, false, false)))
        return false;
    const bool read = ReadTable(file, table);
    static_cast<void>(file.Close());  // read-only: nothing to lose
    if (!read)
        table = {};
    return read;
}

bool ZVReadImageBundleFile(const char* path, BundleTableEntry** table, u32* count)
{
    ZVStoredBundleTable stored;
    u32 readCount = 0;
    BundleTableEntry* read = nullptr;
    if (ZVReadImageBundleFileAsStored(path, stored)) {
        readCount = stored.count;
        read = new (std::nothrow) BundleTableEntry[std::max(readCount, 1u)];
    }
    if (read != nullptr) {
        const u8* entries = stored.entries;
        for (u32 i = 0; i < readCount; ++i) {
            read[i] = {ZVBundleWord(entries, i, 0), ZVBundleWord(entries, i, 1), ZVBundleWord(entries, i, 2),
                       ZVBundleWord(entries, i, 3), ZVBundleWord(entries, i, 4)};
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
