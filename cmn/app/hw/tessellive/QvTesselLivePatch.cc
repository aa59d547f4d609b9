/*
 * Converts the unit's patches between their stored bytes and the 7-bit form of MIDI messages, and
 * rewrites them for the other layout. A received message is unpacked and accepted only if its
 * checksum agrees. QvTesselCarryPatch then changes the drive and five further values in place,
 * which makes the stored checksum stale, so QvTesselStoreChecksum has to run before the patch is
 * packed again.
 */
#include "QvTesselLivePatch.h"

#include "QvDriveKnobTranslate.h"
#include "QvMIDIFlashProtocol.h"

#include <cstring>

namespace {

constexpr u32 kChecksummed = 158;
// The longest run that keeps the second sum within the 16 bits its fold keeps: 21 bytes of 0xFF
// take it from 0xFF to 64515, and a 22nd would take it to 70380.
constexpr u32 kPassBytes = 21;
constexpr u32 kPackedAt = 12;
constexpr u32 kGroups = 23;
constexpr u32 kAmpIndexAt = 18;
constexpr u32 kDriveAt = 22;
constexpr u32 kResetAt = 52;
constexpr u32 kResetValues = 5;
// The drive is a 22-bit fraction kept in 16 bits.
constexpr float kDriveScale = 2097151.0f;

u16 Get16(const u8* bytes)
{
    return u16(bytes[0] | bytes[1] << 8);
}

void Put16(u8* bytes, u16 value)
{
    bytes[0] = u8(value);
    bytes[1] = u8(value >> 8);
}

void PutHead(u8* message, u8 model, u8 command)
{
    message[0] = kQvSysExStart;
    std::memcpy(message + 1, QvMIDI_MANUFACTURER_ID, sizeof QvMIDI_MANUFACTURER_ID);
    message[4] = 0x14;
    message[5] = u8(model & 0x7F);
    message[6] = command;
    message[7] = 0x00;
}

}  // namespace

u16 QvTesselPatchChecksum(const u8* patch)
{
    // The second sum adds up the first after each byte, so swapped bytes change the result and not
    // only altered ones.
    u32 s1 = 0xFF;
    u32 s2 = 0xFF;
    for (u32 at = 0; at < kChecksummed; at += kPassBytes) {
        const u32 end = at + kPassBytes < kChecksummed ? at + kPassBytes : kChecksummed;
        for (u32 i = at; i < end; ++i) {
            s1 += patch[i];
            s2 += s1;
        }
        s1 = (s1 & 0xFF) + ((s1 >> 8) & 0xFF);
        s2 = (s2 & 0xFF) + ((s2 >> 8) & 0xFF);
    }
    // Multiplying by 257 adds the carry byte onto the low byte and puts the sum in bits 8 to 15:
    // 0x1FE gives 0x1FFFE, of which 0xFF00 is kept. The next line folds the second sum the same
    // way into the low byte.
    const u32 high = (s1 * 257) & 0xFF00;
    const u32 low = ((s2 >> 8) + (s2 & 0xFF)) & 0xFF;
    return u16(high | low);
}

void QvTesselStoreChecksum(u8* patch)
{
    // Stored just past the 158 bytes it covers, so storing it does not alter what it is computed
    // from.
    Put16(patch + kChecksummed, QvTesselPatchChecksum(patch));
}

void QvTesselPackPatch(const u8* patch, u8 model, u8 bankHigh, u8 bankLow, u8 number, u8* message)
{
    PutHead(message, model, kQvTesselCommandPatch);
    message[8] = bankHigh & 0x7F;
    message[9] = bankLow & 0x7F;
    message[10] = number & 0x7F;
    message[11] = 0x00;
    u8* out = message + kPackedAt;
    for (u32 group = 0; group < kGroups; ++group) {
        // MIDI data bytes carry seven bits, so the top bits of seven bytes travel in a byte ahead
        // of them, the first in bit 6 and the seventh in bit 0. A leading 0x81 sets 0x40 there and
        // goes out as 0x01.
        u8 tops = 0;
        for (u32 k = 0; k < 7; ++k) {
            const u32 at = group * 7 + k;
            // The groups have 23 * 7 = 161 places; a place past the end of the patch is sent as
            // zero.
            const u8 byte = at < kQvTesselPatchBytes ? patch[at] : 0;
            tops = u8(tops | (byte >> 7) << (6 - k));
            out[1 + k] = byte & 0x7F;
        }
        out[0] = tops;
        out += 8;
    }
    message[kQvTesselPatchMessageBytes - 1] = kQvSysExEnd;
}

bool QvTesselUnpackPatch(const u8* message, u32 length, u8* patch)
{
    if (message == nullptr || length != kQvTesselPatchMessageBytes || message[0] != kQvSysExStart ||
        message[6] != kQvTesselCommandPatch || message[length - 1] != kQvSysExEnd)
        return false;
    u8 unpacked[kGroups * 7];
    const u8* in = message + kPackedAt;
    for (u32 group = 0; group < kGroups; ++group, in += 8) {
        for (u32 k = 0; k < 7; ++k)
            unpacked[group * 7 + k] = u8((in[1 + k] & 0x7F) | ((in[0] >> (6 - k)) & 1) << 7);
    }
    // Checked on a local copy, so a damaged message leaves the caller's patch untouched.
    if (QvTesselPatchChecksum(unpacked) != Get16(unpacked + kChecksummed))
        return false;
    std::memcpy(patch, unpacked, kQvTesselPatchBytes);
    return true;
}

void QvTesselPatchRequest(u8 model, u8 bankHigh, u8 bankLow, u8 number, u8* request)
{
    PutHead(request, model, kQvTesselCommandRequest);
    request[8] = bankHigh & 0x7F;
    request[9] = bankLow & 0x7F;
    request[10] = number & 0x7F;
    request[11] = kQvSysExEnd;
}

u16 QvTesselAmpIndex(const u8* patch)
{
    return Get16(patch + kAmpIndexAt);
}

i16 QvTesselDrive(const u8* patch)
{
    return i16(Get16(patch + kDriveAt));
}

u32 QvTesselAmpModel(u16 ampIndex)
{
    constexpr u32 kModels[] = {0x70005, 0x70008, 0x7000E, 0x70014, 0x70001, 0x70003, 0,
                               0,       0x70010, 0x70011, 0x7000A, 0x7000D, 0x70015};
    // Zero means no model: it is the answer for indexes 6 and 7 and for those past 12.
    return ampIndex < sizeof kModels / sizeof kModels[0] ? kModels[ampIndex] : 0;
}

void QvTesselCarryPatch(u8* patch, bool up)
{
    const u16 ampIndex = QvTesselAmpIndex(patch);
    if (const u32 model = QvTesselAmpModel(ampIndex); model != 0) {
        const i16 drive = QvTesselDrive(patch);
        const float old = float(drive * 64) / kDriveScale;
        float translated = TranslateDriveKnob(old, model, up);
        // The limits keep the result within 16 bits: 1.0 becomes 2097151, which shifted right by 6
        // is 32767 and still positive when read as signed.
        translated = translated < 0.0f ? 0.0f : translated > 1.0f ? 1.0f : translated;
        Put16(patch + kDriveAt, u16(u32(translated * kDriveScale) >> 6));
    }
    for (u32 i = 0; i < kResetValues; ++i) {
        u16 value = 0;
        if (up) {
            // The mask has bits 1, 12 to 16 and 21 set. For those amp indexes the fifth value is
            // 0x3FFF on the way up, for others 0x7FFF; the first four are 0x3FFF regardless. The
            // test against 22 comes first and keeps the shift in range.
            const bool lowerLimit = i == kResetValues - 1 && ampIndex < 22 && ((0x21F002u >> ampIndex) & 1) != 0;
            value = i < kResetValues - 1 || lowerLimit ? 0x3FFF : 0x7FFF;
        }
        // Done even for an amp without a model; on the way down the five values become zero.
        Put16(patch + kResetAt + 2 * i, value);
    }
}
