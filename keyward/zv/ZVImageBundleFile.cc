#include "ZVImageBundleFile.h"

#include "QvFile.h"
#include "ZVFileRead.h"

#include <memory>
#include <new>

namespace {

u32 BigEndianWord(const u8* bytes)
{
    return u32{bytes[0]} << 24 | u32{bytes[1]} << 16 | u32{bytes[2]} << 8 | u32{bytes[3]};
}

// Reads the table into a new array; null when any part is missing.
BundleTableEntry* ReadTable(QvFile& file, u32& count)
{
    u8 header[kZVBundleHeaderBytes];
    if (ZVReadPieces(file, header, sizeof header) != sizeof header || BigEndianWord(header) != kZVBundleMagic)
        return nullptr;
    const u32 tableOffset = BigEndianWord(header + 4);
    const u32 entryCount = BigEndianWord(header + 8);
    i64 fileSize = 0;
    if (QvFailed(file.GetSize(fileSize)) || tableOffset > fileSize)
        return nullptr;
    // A count the file cannot hold is refused before it drives an allocation.
    if (entryCount > static_cast<u64>(fileSize - tableOffset) / sizeof(BundleTableEntry))
        return nullptr;
    if (QvFailed(file.SetPosition(tableOffset, IQvFile::QvFILE_SEEK_START)))
        return nullptr;
    const size_t byteCount = size_t{entryCount} * sizeof(BundleTableEntry);
    std::unique_ptr<u8[]> raw(new (std::nothrow) u8[byteCount == 0 ? 1 : byteCount]);
    if (!raw || ZVReadPieces(file, raw.get(), byteCount) != byteCount)
        return nullptr;
    auto* table = new BundleTableEntry[entryCount == 0 ? 1 : entryCount];
    for (u32 i = 0; i < entryCount; ++i) {
        const u8* entry = raw.get() + size_t{i} * sizeof(BundleTableEntry);
        table[i] = {BigEndianWord(entry), BigEndianWord(entry + 4), BigEndianWord(entry + 8), BigEndianWord(entry + 12),
                    BigEndianWord(entry + 16)};
    }
    count = entryCount;
    return table;
}

}  // namespace

bool ZVReadImageBundleFile(const char* path, BundleTableEntry** table, u32* count)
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
