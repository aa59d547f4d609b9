// The image side of the wireless units: the CRC-32/BZIP2 the units check, the
// LFSR byte stream that descrambles image blocks, the checks on the blocks of
// a wireless update file, and the stored update-mode blocks. Wireless update
// files come from downloads and the user's folders, so every size and CRC is
// checked before a report goes out. Any thread.
#pragma once

#include "QvDocFlash.h"
#include "QvTypes.h"

#include <array>
#include <cstddef>
#include <vector>

namespace qvwl {

// CRC-32/BZIP2: polynomial 0x04C11DB7 not reflected, initial value and final
// XOR 0xFFFFFFFF.
u32 Crc32Bzip2(const u8* data, size_t size);

// The LFSR: a 32-bit register shifting right; when the bit shifted out is 1
// the tap mask is XORed in; the new low byte is the stream's next byte.
inline constexpr u32 kLfsrSeed = 0xA5C3E1F7;
inline constexpr u32 kLfsrTaps = 0xB4BCD35C;
// XORs data with the stream from the seed (so it both scrambles and descrambles).
void Descramble(u8* data, size_t size);

// Blocks of the file's DINF records.
inline constexpr u32 kBlockTypeImage = 0;
inline constexpr u32 kBlockTypeAuxiliary = 5;

// An update image block: a 32-byte header, the scrambled payload and the
// CRC-32/BZIP2 of the payload as stored, little-endian.
inline constexpr u32 kUpdateBlockHeader = 32;
inline constexpr u32 kUpdateBlockMinimum = kUpdateBlockHeader + 4;
// The descrambled payload: kQvHWErrCorruptFile for a block under 36 bytes,
// kQvDocErrBadFile for a CRC mismatch (payload unchanged on failure).
[[nodiscard]] QvResult UnpackUpdateBlock(const std::vector<u8>& block, std::vector<u8>& payload);

// A logic image block of the second generation, checked and descrambled.
struct LogicImage {
    u32 address2 = 0;
    std::vector<u8> part1;
    std::vector<u8> part2;
};
inline constexpr u32 kLogicBlockHeader = 32;
// kQvHWErrCorruptFile when the header or a part does not fit the block,
// kQvDocErrBadFile when a part's CRC does not match.
[[nodiscard]] QvResult UnpackLogicBlock(const std::vector<u8>& block, LogicImage& image);

// Reads block index of the document, which must be of the type given:
// kQvHWErrCorruptFile when the document has no such block or it lies outside
// the payload, kQvErrOutOfMemory when it cannot be held, else the stream's
// failure. record, when given, receives the block's DINF record.
[[nodiscard]] QvResult ReadDocumentBlock(const QvDocFlash& document, u32 index, u32 type, std::vector<u8>& bytes,
                                         QvDocFlash::DINF_CK* record = nullptr);
// The last record of the type, or false.
bool FindLastBlock(const QvDocFlash& document, u32 type, u32& index);

// --- Stored update-mode blocks --------------------------------------------------------

// Scrambles a block into the stored form QvStringDecode reverses: every odd
// byte XORed with (the byte before it | 0x80), every byte with the key, the
// key appended.
template <size_t N>
constexpr std::array<u8, N + 1> StoreScrambled(const std::array<u8, N>& plain, u8 key)
{
    std::array<u8, N + 1> stored{};
    for (size_t i = 0; i < N; ++i) {
        u8 byte = plain[i];
        if (i % 2 == 1)
            byte = u8(byte ^ (plain[i - 1] | 0x80));
        stored[i] = u8(byte ^ key);
    }
    stored[N] = key;
    return stored;
}

// A prefix and a text, filled with 0xFF to N bytes.
template <size_t N>
constexpr std::array<u8, N> FilledBlock(const char* text)
{
    std::array<u8, N> block{};
    size_t i = 0;
    for (; text[i] != '\0' && i < N; ++i)
        block[i] = u8(text[i]);
    for (; i < N; ++i)
        block[i] = 0xFF;
    return block;
}

// The update-mode blocks of the first generation (65 bytes stored, 64 sent)
// and of the second (63 stored, 62 sent after 'K' '0' and 'K' '1').
const std::array<u8, 65>& StoredModeBlockFirst(u32 which);
const std::array<u8, 63>& StoredModeBlockSecond(u32 which);
// A stored block unscrambled into a report-sized buffer.
std::vector<u8> UnscrambleStored(const u8* stored, size_t size);

}  // namespace qvwl
