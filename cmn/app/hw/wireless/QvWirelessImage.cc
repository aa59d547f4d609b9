/*
 * Turns blocks of a wireless update file into plain image bytes. ReadDocumentBlock fetches a
 * block's raw bytes by its record, and UnpackUpdateBlock or UnpackLogicBlock then checks lengths
 * and CRCs before descrambling. The CRCs cover the bytes as stored, so the check has to come
 * before Descramble changes them. Output parameters are written only once everything has
 * succeeded, so a failure leaves the caller's data as it was. The update-mode blocks are kept
 * scrambled and are undone separately by UnscrambleStored.
 */
#include "QvWirelessImage.h"

#include "QvDocFileType.h"
#include "QvHWUpdateCodes.h"
#include "QvScopeExit.h"
#include "QvStringEx.h"
#include "QvTrace.h"

#include <new>

namespace qvwl {

namespace {

// Entry i is the CRC register after shifting byte i out of the top. For i = 1 the bit reaches the
// top after seven shifts and the eighth XORs the polynomial in, so table[1] is 0x04C11DB7.
constexpr std::array<u32, 256> MakeCrcTable()
{
    std::array<u32, 256> table{};
    for (u32 i = 0; i < 256; ++i) {
        u32 crc = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        table[i] = crc;
    }
    return table;
}
constexpr std::array<u32, 256> kCrcTable = MakeCrcTable();

u32 ReadLittle32(const u8* bytes)
{
    return bytes[0] | u32(bytes[1]) << 8 | u32(bytes[2]) << 16 | u32(bytes[3]) << 24;
}
u32 ReadBig32(const u8* bytes)
{
    return u32(bytes[0]) << 24 | u32(bytes[1]) << 16 | u32(bytes[2]) << 8 | bytes[3];
}

// One part of a logic block: n stored bytes at offset, then their CRC, big-endian.
QvResult UnpackPart(const std::vector<u8>& block, u64 offset, u32 n, std::vector<u8>& part)
{
    // The caller must have checked that offset + n + 4 lies within the block; nothing here does.
    if (ReadBig32(block.data() + offset + n) != Crc32Bzip2(block.data() + offset, n))
        return kQvDocErrBadFile;
    part.assign(block.begin() + std::ptrdiff_t(offset), block.begin() + std::ptrdiff_t(offset + n));
    Descramble(part.data(), part.size());
    return kQvOK;
}

// Each array is one byte longer than its block, because the key is stored last.
constexpr std::array<u8, 65> kModeFirst1 = StoreScrambled(FilledBlock<64>("K\x01QVWL-UPD-1"), 0xA5);
constexpr std::array<u8, 65> kModeFirst2 = StoreScrambled(FilledBlock<64>("K\x02QVWL-UPD-2"), 0xA5);
constexpr std::array<u8, 63> kModeSecond1 = StoreScrambled(FilledBlock<62>("QVR19-UNLOCK-A"), 0xA5);
constexpr std::array<u8, 63> kModeSecond2 = StoreScrambled(FilledBlock<62>("QVR19-UNLOCK-B"), 0xA5);

}  // namespace

u32 Crc32Bzip2(const u8* data, size_t size)
{
    u32 crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ data[i]) & 0xFF];
    // With no data this gives 0, so an empty payload passes only with a stored CRC of 0.
    return ~crc;
}

void Descramble(u8* data, size_t size)
{
    // Every call starts again from the seed, so separately scrambled pieces need a call each. The
    // seed's low bit is 1, so the first step gives 0x52E1F0FB XOR the taps = 0xE65D23A7, and the
    // first stream byte is 0xA7.
    u32 reg = kLfsrSeed;
    for (size_t i = 0; i < size; ++i) {
        const bool out = (reg & 1) != 0;
        reg >>= 1;
        if (out)
            reg ^= kLfsrTaps;
        data[i] ^= u8(reg);
    }
}

QvResult UnpackUpdateBlock(const std::vector<u8>& block, std::vector<u8>& payload)
{
    if (block.size() < kUpdateBlockMinimum)
        return kQvHWErrCorruptFile;
    const size_t end = block.size() - 4;
    if (Crc32Bzip2(block.data() + kUpdateBlockHeader, end - kUpdateBlockHeader) != ReadLittle32(block.data() + end))
        return kQvDocErrBadFile;
    std::vector<u8> plain(block.begin() + kUpdateBlockHeader, block.begin() + std::ptrdiff_t(end));
    Descramble(plain.data(), plain.size());
    payload = std::move(plain);
    return kQvOK;
}

QvResult UnpackLogicBlock(const std::vector<u8>& block, LogicImage& image)
{
    if (block.size() < kLogicBlockHeader)
        return kQvHWErrCorruptFile;
    const u32 n1 = ReadBig32(block.data() + 24);
    const u32 n2 = ReadBig32(block.data() + 28);
    // Both lengths come from the file: 64-bit sums cannot wrap.
    const u64 part2 = u64(kLogicBlockHeader) + n1 + 4;
    // With n1 = 100 and n2 = 50, part 2 starts at 32 + 100 + 4 = 136 and the block needs at least
    // 136 + 50 + 4 = 190 bytes; longer blocks pass too.
    if (part2 + n2 + 4 > block.size())
        return kQvHWErrCorruptFile;
    LogicImage read;
    read.address2 = ReadBig32(block.data() + 20);
    QvResult result = UnpackPart(block, kLogicBlockHeader, n1, read.part1);
    if (QvSucceeded(result))
        result = UnpackPart(block, part2, n2, read.part2);
    if (QvFailed(result))
        return result;
    image = std::move(read);
    return kQvOK;
}

bool FindLastBlock(const QvDocFlash& document, u32 type, u32& index)
{
    bool found = false;
    const QvArray<QvDocFlash::DINF_CK>& records = document.GetDINFArray();
    for (u32 i = 0; i < records.GetCount(); ++i) {
        if (records.Get(i)->type == type) {
            // Keeps going after a match so that a later record replaces an earlier one; index
            // stays untouched when none matches.
            index = i;
            found = true;
        }
    }
    return found;
}

QvResult ReadDocumentBlock(const QvDocFlash& document, u32 index, u32 type, std::vector<u8>& bytes,
                           QvDocFlash::DINF_CK* recordOut)
{
    QvDocFlash::DINF_CK record{};
    if (QvFailed(document.GetDINF(&record, index)) || record.type != type)
        return kQvHWErrCorruptFile;
    IQvFile* image = document.GetImageFile();
    if (image == nullptr)
        return kQvHWErrCorruptFile;
    QvResult result = image->Open(true, 0, false, false);
    if (QvFailed(result))
        return result;
    // Closes the image on every return from here on, including the failures below.
    const QvScopeExit closeImage([image] { static_cast<void>(image->Close()); });
    i64 size = 0;
    result = image->GetSize(size);
    if (QvFailed(result))
        return result;
    // Checked before the buffer is sized, so a wrong length in the record cannot ask for more
    // memory than the file has bytes.
    if (u64(record.offset) + u64(record.length) > u64(size))
        return kQvHWErrCorruptFile;
    std::vector<u8> read;
    try {
        read.resize(record.length);
    } catch (const std::bad_alloc&) {
        return kQvErrOutOfMemory;
    }
    result = image->SetPosition(record.offset, IQvFile::QvFILE_SEEK_START);
    if (QvFailed(result))
        return result;
    if (image->Read(read.data(), read.size()) != read.size()) {
        // A short read may come without a stream error; it must still fail, hence the general
        // code.
        const QvResult error = image->GetLastRWError();
        return QvFailed(error) ? error : kQvErrFailure;
    }
    bytes = std::move(read);
    if (recordOut != nullptr)
        *recordOut = record;
    return kQvOK;
}

const std::array<u8, 65>& StoredModeBlockFirst(u32 which)
{
    return which == 0 ? kModeFirst1 : kModeFirst2;
}
const std::array<u8, 63>& StoredModeBlockSecond(u32 which)
{
    return which == 0 ? kModeSecond1 : kModeSecond2;
}

std::vector<u8> UnscrambleStored(const u8* stored, size_t size)
{
    // Decoding works in place, so it needs a writable copy. The stored form must hold at least the
    // key byte, since the return drops one byte: 65 stored bytes give 64.
    std::vector<char> copy(stored, stored + size);
    QvStringDecode(copy.data(), int(copy.size()));
    // The last byte held the key; the block is the bytes before it.
    return std::vector<u8>(copy.begin(), copy.end() - 1);
}

}  // namespace qvwl
