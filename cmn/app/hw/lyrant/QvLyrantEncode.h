// The Lyrant flash messages and codings, over the caller's buffers: the
// messages, the nibble pieces of the older form, the run-length chunks and
// 7-bit packing of the compressed form, the sums, the fixed tone layouts and
// the check of a record against the image. Pure functions; any thread.
#pragma once

#include "QvDocFlash.h"
#include "QvLyrantProtocol.h"
#include "QvTypes.h"

#include <functional>
#include <initializer_list>
#include <span>
#include <vector>

// F0 00 3F 2A family body..., with F7 when closed.
std::vector<u8> QvLYMessage(u8 family, std::initializer_list<u8> body, bool closed = true);

// The value's low 24 bits as six nibbles, low first.
void QvLYAppendNibbles24(std::vector<u8>& out, u32 value);

// Each byte as two nibble bytes, high nibble first when highFirst.
std::vector<u8> QvLYNibbles(std::span<const u8> bytes, bool highFirst);

// The open message of a compressed segment (20 bytes, no F7): 07 05 type,
// the length and the chunk size as six nibbles each, low first, then 01.
std::vector<u8> QvLYCompressedOpen(u8 type, u32 length);

// The run-length coding, cut into chunks of at most qvly::kChunkSize bytes:
// every byte is copied, and a 0x00 or 0xFF is followed by a count byte, the
// run's length from it (1 to 254, ending at the segment's end). A count that
// would fall at the chunk's end opens the next chunk. Hands each chunk with
// the source bytes consumed so far to take; stops at its first failure and
// answers it, else 0. An empty segment makes no chunk.
[[nodiscard]] QvResult QvLYForEachChunk(std::span<const u8> segment,
                                        const std::function<QvResult(std::span<const u8> chunk, u64 consumed)>& take);

// Every group of up to 7 bytes as one byte more of 7-bit bytes, most
// significant bits first, the last padded with zero bits at the bottom; then
// the low and the high nibble of the 8-bit sum of the packed bytes.
std::vector<u8> QvLYPackSevenBit(std::span<const u8> source);

// The sum of the bytes (unsigned, 32 bits).
u32 QvLYByteSum(std::span<const u8> bytes);
// The 24-bit sum of the 3-byte little-endian words (a short last word is
// ignored, as the older form sends whole words only).
u32 QvLYWordSum24(std::span<const u8> bytes);

// The bytes of the image a fixed layout reads, from its record's start.
u64 QvLYLayoutExtent(const qvly::ToneLayout& layout);
// Calls each(offset of the tone from the record's start, tone index).
void QvLYForEachTone(const qvly::ToneLayout& layout, const std::function<void(u32 offset, u32 tone)>& each);
// The 16 bytes that follow each bank of a layout with a trailer.
std::vector<u8> QvLYBankTrailer(u32 bank);

// 0 when the record lies inside an image of imageSize bytes and, with a
// fixed layout, holds all the layout reads; else kQvHWErrCorruptFile.
[[nodiscard]] QvResult QvLYCheckRecord(const QvDocFlash::DINF_CK& record, u64 imageSize,
                                       const qvly::ToneLayout* fixed = nullptr);
