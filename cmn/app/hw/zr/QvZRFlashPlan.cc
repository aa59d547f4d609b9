/*
 * Turns a flash image and its records into segments, finds the tone area that tones are carried
 * into, and builds the messages that take both to the device. The messages share one six-byte
 * head, which the builders extend and close with F7. Planning and area search check bounds in 64
 * bits before they read the image; the message cutter takes bytes already bounded, so a segment
 * must be planned first.
 */
#include "QvZRFlashPlan.h"

#include "QvHWUpdateCodes.h"
#include "QvNibbleEncode.h"
#include "QvZRProtocol.h"

#include <algorithm>

namespace {

constexpr u8 kMaker[] = {0x00, 0x3F, 0x2A};

std::vector<u8> Head(u8 command)
{
    return {0xF0, kMaker[0], kMaker[1], kMaker[2], qvzr::kFamily, command};
}

// An empty range counts as erased, so a record of length 0 is planned as empty and adds no words.
bool IsEmpty(std::span<const u8> range)
{
    return std::all_of(range.begin(), range.end(), [](u8 byte) { return byte == 0xFF; });
}

}  // namespace

QvResult QvZRPlanSegments(std::span<const QvDocFlash::DINF_CK> records, std::span<const u8> image, bool keepPatches,
                          std::vector<QvZRSegment>& planned)
{
    std::vector<QvZRSegment> segments;
    for (const QvDocFlash::DINF_CK& record : records) {
        // The sum is taken in 64 bits: 0x10 + 0xFFFFFFF8 would wrap to 8 in 32 bits and pass. An
        // odd offset has no word address, as the address message halves it.
        if (u64(record.offset) + record.length > image.size() || record.offset % 2 != 0)
            return kQvHWErrCorruptFile;
        const bool toneArea = record.type == qvzr::kToneAreaTypeA || record.type == qvzr::kToneAreaTypeB;
        // A kept tone area is not scanned, so its empty flag stays false even when the image is
        // erased there.
        const bool write = !(keepPatches && toneArea);
        // An odd last byte is checked with the rest; its word is completed with 0xFF.
        segments.push_back({record, write, write && IsEmpty(image.subspan(record.offset, record.length))});
    }
    // Moved out after the last record has passed, which keeps the caller's list intact on a
    // refusal.
    planned = std::move(segments);
    return kQvOK;
}

QvResult QvZRFindUserPatchArea(std::span<const QvDocFlash::DINF_CK> records, std::span<const u8> image, u32& base)
{
    const QvDocFlash::DINF_CK* areas[2] = {nullptr, nullptr};
    size_t found = 0;
    for (const QvDocFlash::DINF_CK& record : records) {
        const bool toneArea = record.type == qvzr::kToneAreaTypeA || record.type == qvzr::kToneAreaTypeB;
        // Shorter tone records are passed over without using up a place, and a third full-size one
        // is ignored.
        if (toneArea && record.length == qvzr::kToneAreaLength && found < 2)
            areas[found++] = &record;
    }
    const auto inside = [&](const QvDocFlash::DINF_CK& area) { return u64(area.offset) + area.length <= image.size(); };
    if (areas[0] == nullptr || !inside(*areas[0]))
        return kQvHWErrCorruptFile;
    // The area in use holds the firmware's own tones; a fully erased one is spare.
    const QvDocFlash::DINF_CK* chosen = areas[0];
    if (IsEmpty(image.subspan(areas[0]->offset, areas[0]->length))) {
        chosen = areas[1];
        if (chosen == nullptr || !inside(*chosen))
            return kQvHWErrCorruptFile;
    }
    base = chosen->offset;
    return kQvOK;
}

u64 QvZRTotalWords(std::span<const QvZRSegment> segments)
{
    u64 total = 0;
    for (const QvZRSegment& segment : segments)
        if (segment.write && !segment.empty)
            total += segment.record.length / 2;
    return total;
}

std::vector<u8> QvZRAddressMessage(u32 byteAddress)
{
    const u32 words = byteAddress / 2;
    const u8 bigEndian[4] = {u8(words >> 24), u8(words >> 16), u8(words >> 8), u8(words)};
    std::vector<u8> message = Head(qvzr::kAddress);
    // Six head bytes and eight nibbles make 14; the closing F7 makes kAddressLength, 15.
    message.resize(qvzr::kAddressNibblesAt + 8);
    static_cast<void>(NibbleEncode(bigEndian, message.data() + qvzr::kAddressNibblesAt, 8, true));
    message.push_back(0xF7);
    return message;
}

std::vector<u8> QvZREraseMessages(u32 byteAddress)
{
    std::vector<u8> messages = QvZRAddressMessage(byteAddress);
    const std::vector<u8> erase = QvZRShortMessage(qvzr::kErase);
    messages.insert(messages.end(), erase.begin(), erase.end());
    return messages;
}

std::vector<u8> QvZRDataMessage(std::span<const u8> words)
{
    const size_t count = (words.size() + 1) / 2;
    std::vector<u8> message = Head(qvzr::kData);
    message.reserve(qvzr::kDataMessageLength(u32(count)));
    message.push_back(u8(count));
    for (size_t i = 0; i < count; ++i) {
        const u8 low = 2 * i + 1 < words.size() ? words[2 * i + 1] : 0xFF;
        // The 16 bits are split 6 + 6 + 4, as a SysEx data byte must stay below 0x80: 0xABCD
        // becomes 2A 3C 0D. The count byte before them is at most 64 when the caller keeps to
        // kMaxWordsPerMessage.
        const u16 word = u16(words[2 * i] << 8 | low);
        message.insert(message.end(), {u8(word >> 10), u8(word >> 4 & 0x3F), u8(word & 0x0F)});
    }
    message.push_back(0xF7);
    return message;
}

QvResult QvZRForEachDataMessage(std::span<const u8> segment,
                                const std::function<QvResult(std::span<const u8>, u32 words)>& send)
{
    constexpr size_t kBytesPerMessage = qvzr::kMaxWordsPerMessage * 2;
    for (size_t at = 0; at < segment.size(); at += kBytesPerMessage) {
        const std::span<const u8> piece = segment.subspan(at, std::min(kBytesPerMessage, segment.size() - at));
        const std::vector<u8> message = QvZRDataMessage(piece);
        const QvResult result = send(message, u32((piece.size() + 1) / 2));
        if (QvFailed(result))
            return result;
    }
    return kQvOK;
}

std::vector<u8> QvZRShortMessage(u8 command)
{
    std::vector<u8> message = Head(command);
    message.push_back(0xF7);
    return message;
}

std::vector<u8> QvZRToneRequest(u16 number)
{
    std::vector<u8> message = Head(qvzr::kDumpRequest);
    // The number goes out as two 7-bit halves: 0x12A becomes 02 2A.
    for (const u8 byte : {u8(number >> 7 & 0x7F), u8(number & 0x7F), u8(0x00), u8(0x01), u8(0xF7)})
        message.push_back(byte);
    return message;
}
