/*
 * Converts patches between the flat 160-byte records of the file form and the seven-bit patch
 * message. Slot turns a bank address into a record index, PatchMessage and Decode pack and unpack
 * the bytes, and Store overwrites one record. Decode doesn't test the checksum, so that takes a
 * separate call to Checksum before Store.
 */
#include "SimFloorPatchBanks.h"

#include "SimScenario.h"

#include <algorithm>

namespace {

// 12 header bytes, 23 groups of 8 and the closing F7 make 197.
constexpr size_t kMessageBytes = 197;
constexpr size_t kPackedAt = 12;
constexpr size_t kGroups = 23;
constexpr u8 kPatchCommand = 0x7B;
constexpr size_t kSummed = 158;

}  // namespace

SimFloorPatchBanks::SimFloorPatchBanks(const std::vector<u8>* initial)
{
    // Content of another size is ignored as a whole and the pattern used instead.
    if (initial != nullptr && initial->size() == kSimFloorBanksBytes) {
        bytes = *initial;
        return;
    }
    bytes.assign(kSimFloorBanksBytes, 0);
    for (size_t slot = 0; slot < kSimFloorPatches; ++slot) {
        u8* patch = bytes.data() + slot * kSimFloorPatchBytes;
        for (size_t i = 0; i < kSummed; ++i)
            patch[i] = u8(slot * 7 + i * 13);
        // An amp index of 0 to 15 and a drive across the whole range.
        patch[18] = u8(slot % 16);
        patch[19] = 0;
        const u16 drive = u16((slot * 977) % 32768);
        patch[22] = u8(drive);
        patch[23] = u8(drive >> 8);
        // Taken after the bytes above are set, as it covers them; its own two bytes lie outside
        // the sum.
        const u16 sum = Checksum({patch, kSimFloorPatchBytes});
        patch[158] = u8(sum);
        patch[159] = u8(sum >> 8);
    }
}

std::optional<size_t> SimFloorPatchBanks::Slot(u8 bankHigh, u8 bankLow, u8 number)
{
    if (number > 127)
        return std::nullopt;
    // Slot 512, the single patch after the four full banks.
    if (bankHigh == 0x7F && bankLow == 0x7F)
        return number == 0 ? std::optional<size_t>(4 * 128) : std::nullopt;
    if ((bankHigh != 0x00 && bankHigh != 0x7F) || bankLow > 1)
        return std::nullopt;
    // Bank 7F 01, number 5 gives 256 + 128 + 5 = 389.
    return size_t(bankHigh == 0x7F ? 2 : 0) * 128 + size_t(bankLow) * 128 + number;
}

u16 SimFloorPatchBanks::Checksum(std::span<const u8> patch)
{
    u32 first = 0xFF;
    u32 second = 0xFF;
    size_t at = 0;
    // The passes add up to 158, so the stored checksum at 158 and 159 is left out.
    for (const size_t pass : {21, 21, 21, 21, 21, 21, 21, 11}) {
        for (size_t end = at + pass; at < end; ++at) {
            first += patch[at];
            second += first;
        }
        // Adding the high byte to the low one keeps the value modulo 255 and the next pass small:
        // 0x1234 becomes 0x46.
        first = (first & 0xFF) + ((first >> 8) & 0xFF);
        second = (second & 0xFF) + ((second >> 8) & 0xFF);
    }
    // A folded sum may still have a ninth bit, which is added back in here: 0x105 becomes 0x06.
    const u8 low = u8((second >> 8) + (second & 0xFF));
    const u8 high = u8(first + (first >> 8));  // (first × 257) >> 8, as eight bits
    return u16(high << 8 | low);
}

std::vector<u8> SimFloorPatchBanks::PatchMessage(size_t slot, u8 model) const
{
    std::vector<u8> message = {
        0xF0, kSimMakerMidiId[0], kSimMakerMidiId[1], kSimMakerMidiId[2], 0x14, model, kPatchCommand, 0x00};
    // The reverse of Slot: 389 gives bank 3 and number 5, sent as 7F 01 05.
    size_t bank = slot / 128;
    const u8 number = u8(slot == 4 * 128 ? 0 : slot % 128);
    message.push_back(bank >= 2 ? 0x7F : 0x00);
    message.push_back(bank == 4 ? 0x7F : u8(bank % 2));
    message.push_back(number);
    message.push_back(0x00);
    const u8* patch = bytes.data() + slot * kSimFloorPatchBytes;
    for (size_t group = 0; group < kGroups; ++group) {
        u8 group8[8] = {};
        for (size_t k = 0; k < 7; ++k) {
            const size_t at = group * 7 + k;
            // 23 groups hold 161 bytes, one more than a patch, so the last position is sent as 0.
            const u8 byte = at < kSimFloorPatchBytes ? patch[at] : 0;
            // Data bytes inside a MIDI system exclusive message must keep bit 7 clear, so it
            // travels in the group's first byte: 0x85 at k = 2 sets 0x10 there and goes out as
            // 0x05.
            if (byte & 0x80)
                group8[0] |= u8(0x40 >> k);
            group8[1 + k] = byte & 0x7F;
        }
        message.insert(message.end(), group8, group8 + 8);
    }
    message.push_back(0xF7);
    return message;
}

bool SimFloorPatchBanks::Decode(std::span<const u8> message, std::vector<u8>& patch)
{
    // The exact length keeps every fixed index below inside the message. The bank address isn't
    // looked at here.
    if (message.size() != kMessageBytes || message[6] != kPatchCommand)
        return false;
    patch.clear();
    for (size_t group = 0; group < kGroups; ++group) {
        const u8* in = message.data() + kPackedAt + group * 8;
        // Stopping at 160 bytes drops the filler byte of the last group.
        for (size_t k = 0; k < 7 && patch.size() < kSimFloorPatchBytes; ++k)
            patch.push_back(u8((in[1 + k] & 0x7F) | ((in[0] & (0x40 >> k)) != 0 ? 0x80 : 0)));
    }
    return true;
}

void SimFloorPatchBanks::Store(size_t slot, std::span<const u8> patch)
{
    // Needs a slot below 513 and at least 160 bytes; the checksum is stored as given, not worked
    // out again.
    std::copy(patch.begin(), patch.begin() + kSimFloorPatchBytes, bytes.begin() + slot * kSimFloorPatchBytes);
}
