/*
 * Turns flash image bytes into what the link can carry, since data bytes inside a SysEx message
 * must stay below 0x80. The older form splits bytes into nibbles; the compressed form starts with
 * QvLYCompressedOpen, is cut by QvLYForEachChunk and has each chunk packed by QvLYPackSevenBit.
 * QvLYCheckRecord measures a fixed layout by the same walk that hands out the tone offsets, so the
 * two cannot disagree.
 */
#include "QvLyrantEncode.h"

#include "QvHWUpdateCodes.h"
#include "QvNibbleEncode.h"

#include <algorithm>

std::vector<u8> QvLYMessage(u8 family, std::initializer_list<u8> body, bool closed)
{
    std::vector<u8> message = {0xF0, qvly::kMaker[0], qvly::kMaker[1], qvly::kMaker[2], family};
    // Byte by byte: g++ 12's optimised build takes a range insert here for an
    // out-of-bounds copy.
    for (u8 byte : body)
        message.push_back(byte);
    if (closed)
        message.push_back(0xF7);
    return message;
}

void QvLYAppendNibbles24(std::vector<u8>& out, u32 value)
{
    // Bits 24 to 31 are dropped: 0x012345 becomes 45 23 01 here and 05 04 03 02 01 00 as nibbles.
    const u8 little[3] = {u8(value), u8(value >> 8), u8(value >> 16)};
    u8 nibbles[6] = {};
    static_cast<void>(NibbleEncode(little, nibbles, 6, false));
    out.insert(out.end(), std::begin(nibbles), std::end(nibbles));
}

std::vector<u8> QvLYNibbles(std::span<const u8> bytes, bool highFirst)
{
    std::vector<u8> out(bytes.size() * 2);
    // An empty span may carry a null pointer, so it does not reach NibbleEncode.
    if (!bytes.empty())
        static_cast<void>(NibbleEncode(bytes.data(), out.data(), u32(out.size()), highFirst));
    return out;
}

std::vector<u8> QvLYCompressedOpen(u8 type, u32 length)
{
    std::vector<u8> message = QvLYMessage(qvly::kFamily, {qvly::kModelBranded, type}, false);
    QvLYAppendNibbles24(message, length);
    QvLYAppendNibbles24(message, qvly::kChunkSize);
    message.push_back(qvly::kCompressedEnd);
    return message;
}

QvResult QvLYForEachChunk(std::span<const u8> segment,
                          const std::function<QvResult(std::span<const u8> chunk, u64 consumed)>& take)
{
    std::vector<u8> chunk;
    chunk.reserve(qvly::kChunkSize);
    size_t at = 0;
    while (at < segment.size()) {
        const u8 byte = segment[at];
        chunk.push_back(byte);
        size_t run = 1;
        if (byte == 0x00 || byte == 0xFF) {
            // A run longer than 254 starts over with its byte copied again: 300 bytes of 0xFF give
            // FF FE FF 2E, for 254 and 46.
            while (run < qvly::kRunLimit && at + run < segment.size() && segment[at + run] == byte)
                ++run;
        }
        // This passes the whole run before its count is stored. With 0x3FFF plain bytes and then
        // three zeros, the first chunk ends in 00 and reports 0x4002 bytes consumed.
        at += run;
        bool countPending = byte == 0x00 || byte == 0xFF;
        if (chunk.size() >= qvly::kChunkSize) {
            // The count byte would fall at the chunk's end: it opens the next one.
            const QvResult result = take(chunk, at);
            if (QvFailed(result))
                return result;
            chunk.clear();
        }
        if (countPending)
            chunk.push_back(u8(run));
        // The second condition hands over the short last chunk. If a plain byte has just filled
        // and cleared the chunk, the empty test prevents a chunk without bytes.
        if (chunk.size() >= qvly::kChunkSize || (at >= segment.size() && !chunk.empty())) {
            const QvResult result = take(chunk, at);
            if (QvFailed(result))
                return result;
            chunk.clear();
        }
    }
    return kQvOK;
}

std::vector<u8> QvLYPackSevenBit(std::span<const u8> source)
{
    std::vector<u8> out;
    out.reserve(source.size() + source.size() / 7 + 3);
    // Seven bytes are 56 bits and fill eight outputs; a rest of n bytes gives n + 1. A lone 0xFF
    // moves up by 6 to 0x3FC0 and is cut into 7F 40.
    for (size_t group = 0; group < source.size(); group += 7) {
        const size_t count = std::min<size_t>(7, source.size() - group);
        u64 bits = 0;
        for (size_t i = 0; i < count; ++i)
            bits = bits << 8 | source[group + i];
        const u32 bitCount = u32(count * 8);
        const u32 outCount = u32(count + 1);
        bits <<= outCount * 7 - bitCount;  // the padding bits at the bottom
        for (u32 i = 0; i < outCount; ++i)
            out.push_back(u8(bits >> (7 * (outCount - 1 - i)) & 0x7F));
    }
    u8 sum = 0;
    for (const u8 byte : out)
        sum = u8(sum + byte);
    // The sum itself can reach 0x80 or more, so it goes as two nibbles: 0xBF as 0F 0B.
    out.push_back(u8(sum & 0x0F));
    out.push_back(u8(sum >> 4));
    return out;
}

u32 QvLYByteSum(std::span<const u8> bytes)
{
    u32 sum = 0;
    for (const u8 byte : bytes)
        sum += byte;
    return sum;
}

u32 QvLYWordSum24(std::span<const u8> bytes)
{
    u32 sum = 0;
    for (size_t i = 0; i + 3 <= bytes.size(); i += 3)
        sum += u32(bytes[i]) | u32(bytes[i + 1]) << 8 | u32(bytes[i + 2]) << 16;
    // The sum may wrap at 32 bits without harm, as the low 24 bits stay correct.
    return sum & 0xFFFFFF;
}

void QvLYForEachTone(const qvly::ToneLayout& layout, const std::function<void(u32 offset, u32 tone)>& each)
{
    // Zero must be replaced here, as the remainder below divides by this value.
    const u32 bankTones = layout.bankTones == 0 ? layout.tones : layout.bankTones;
    u32 offset = 0;
    for (u32 tone = 0; tone < layout.tones; ++tone) {
        each(offset, tone);
        offset += layout.stride;
        // In kUserPacked tone 20 therefore starts at 20 × 3276 + 16 = 65536.
        if ((tone + 1) % bankTones == 0)
            offset += layout.bankGap;
    }
}

u64 QvLYLayoutExtent(const qvly::ToneLayout& layout)
{
    u64 extent = 0;
    QvLYForEachTone(layout,
                    [&](u32 offset, u32) { extent = std::max<u64>(extent, u64(offset) + layout.bytesPerTone); });
    return extent;
}

std::vector<u8> QvLYBankTrailer(u32 bank)
{
    std::vector<u8> trailer(12, 0xFF);
    for (u8 byte : {u8(0xFF), u8(0x45), u8(0xFF), u8(bank)})
        trailer.push_back(byte);
    return trailer;
}

QvResult QvLYCheckRecord(const QvDocFlash::DINF_CK& record, u64 imageSize, const qvly::ToneLayout* fixed)
{
    // Widened before the addition: offset 0xFFFFFFFF with length 2 would wrap to 1 in 32 bits and
    // pass.
    if (u64(record.offset) + record.length > imageSize)
        return kQvHWErrCorruptFile;
    // Layout offsets start at the record, so its length is the limit; the test above then keeps
    // every tone inside the image.
    if (fixed != nullptr && QvLYLayoutExtent(*fixed) > record.length)
        return kQvHWErrCorruptFile;
    return kQvOK;
}
