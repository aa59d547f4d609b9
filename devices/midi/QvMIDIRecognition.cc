/*
 * Turns the first bytes of a SysEx message into a callback key or a device record. On the key
 * path, the bytes after the manufacturer id become a key and an id, which are then compared with a
 * registration's. On the identity path, the device id is decoded first because it picks the
 * version layout, and the corrections come last because they test the version with its letter in
 * place. No state is kept between calls.
 */
#include "QvMIDIRecognition.h"

#include "QvMidiManufacturerId.h"

#include <cstring>

namespace {

constexpr u8 kUniversalNonRealTime = 0x7E;
constexpr u8 kGeneralInformation = 0x06;
constexpr u8 kIdentityReply = 0x02;

constexpr u32 kFamilyWideModel = 0x7F;
constexpr u32 kModelBits = 0x7FFF;
constexpr u32 kFamilyBits = 0x7FFF0000;

// The maker's commands of family 3 that any model of the family answers.
bool IsFamilyWideAmplifierCommand(u8 command)
{
    return command == 0x0F || command == 0x22 || command == 0x50 || command == 0x56 || command == 0x57;
}

bool IsMakerId(const u8* bytes) { return std::memcmp(bytes, QvMIDI_MANUFACTURER_ID, 3) == 0; }

u32 DeviceId(const u8 (&m)[kQvMIDIRecognitionBytes])
{
    // Here the id is the 16-bit number in m10 and m11: 0x00, 0x03 gives 0x300. Otherwise m8 = 3,
    // m9 = 0, m10 = 2 gives 0x30002, and m11 stays out of the id.
    if (m[8] == 0 && (m[9] == 0 || m[9] == 0x40))
        return u32(m[11]) << 8 | m[10];
    return u32(m[9]) << 24 | u32(m[8]) << 16 | m[10];
}

// Version bytes of the 0x110003 device: a 5-bit major, a 8-bit minor split
// over two bytes, and a build byte whose top bit rides in m14.
u32 PackedVersionOf110003(const u8 (&m)[kQvMIDIRecognitionBytes])
{
    // With m13 = 0x03, m14 = 0x02 and m15 = 0x05, the major is 1, the minor 65 and the build 3,
    // packed as 0x01650300.
    const u8 minor = u8((m[15] & 0x03) << 6 | ((m[14] >> 1) & 0x3F));
    return u32((m[15] >> 2) & 0x1F) << 24 | u32(minor / 10) << 20 | u32(minor % 10) << 16 |
           u32((m[13] & 0x7F) | (m[14] & 1) << 7) << 8;
}

// The version digits come as ASCII or as raw numbers; raw replies also carry
// their letter as an alphabet position.
u32 PackedVersion(const u8 (&m)[kQvMIDIRecognitionBytes], u8& letter)
{
    // ASCII "b112" becomes 0x01120000 here and 0x01120062 once WithLetter has put the letter in
    // the low byte.
    if (m[13] >= 0x30 && m[14] >= 0x30 && m[15] >= 0x30) {
        letter = m[12];
        return u32(m[13] - 0x30) << 24 | u32((m[14] - 0x30) & 0xFF) << 20 | u32((m[15] - 0x30) & 0xFF) << 16;
    }
    // A raw 2 becomes 0x62, 'b'; values outside 1 to 0x40 pass through unchanged.
    letter = (m[12] >= 1 && m[12] <= 0x40) ? u8(m[12] + 0x60) : m[12];
    return u32(m[13]) << 24 | u32(m[14]) << 20 | u32(m[15]) << 16;
}

u32 WithLetter(u32 version, u8 letter)
{
    if (letter >= 'A' && letter <= 'Z')
        letter = u8(letter - 'A' + 'a');
    if (letter >= 'a' && letter <= 'z')
        return (version & ~0xFFu) | letter;
    // Without a letter the version keeps its low byte, which both decoders leave 0.
    return version;
}

bool VersionInRange(u32 version, u32 highest) { return version != 0 && version <= highest; }

// The update-mode flag, and the ids some models report wrongly.
void ApplyCorrections(const u8 (&m)[kQvMIDIRecognitionBytes], const QvStringEx& inPortName,
                      _QvMIDI_DEVICE& record)
{
    const u32 family = QvMIDIFamily(record.deviceId);
    const u32 id = record.deviceId;
    const u32 version = record.version;
    if (family == 0) {
        if (id == 0x300 && version == 0x01000062) {
            record.updateMode = 1;
            // The id and version alone do not settle this model, so the port name decides; the
            // match is case-sensitive.
            if (std::strstr(static_cast<const char*>(inPortName), "Mini KEL") != nullptr)
                record.deviceId = 0x600;
        }
        return;
    }
    // Family 3 takes its update mode from the version alone, not from the bit in m11. A version of
    // 0 never counts, and a letter puts 0x01000000 past its limit.
    if (family == 3) {
        bool boot = false;
        if (id == 0x30002 || id == 0x30005 || id == 0x3000A)
            boot = VersionInRange(version, 0x01000000);
        else if (id == 0x30006 || id == 0x30007 || id == 0x3000B)
            boot = VersionInRange(version, 0x290000);
        else if (id == 0x30003)
            boot = version != 0 && version < 0x01000000;
        record.updateMode = boot ? 1 : 0;
        return;
    }
    record.updateMode = (m[11] >> 6) & 1;
    if (record.updateMode != 0 && id == 0x70001) {
        if (version == 0x01120062)
            record.deviceId = 0x70002;
        else if (version == 0x01140062)
            record.deviceId = 0x70006;
    }
}

}  // namespace

bool QvMIDIMakerMessageKey(const u8 (&m)[kQvMIDIRecognitionBytes], QvMIDIMessageKey& message)
{
    if (!IsMakerId(m + 1))
        return false;
    const u8 m4 = m[4];
    const u8 m5 = m[5];
    if (m4 == 0x01) {
        message = {0x100, m5};
    } else if (m4 == 0x03) {
        // In family 3 the command comes before the model: 03 10 02 gives key 0x30002 and id 0x10,
        // while command 0x50 gives key 0x3007F whatever m6 holds.
        message = {IsFamilyWideAmplifierCommand(m5) ? 0x3007Fu : (0x30000u | m[6]), m5};
    } else {
        message = {u32(m4) << 16 | m5, m[6]};
    }
    return true;
}

bool QvMIDIKeyMatches(u32 entryKey, u32 entryId, const QvMIDIMessageKey& message)
{
    // An entry key of 0x3007F takes a message key of 0x30002, but an entry key of 0x30002 does not
    // take 0x3007F.
    const bool keyMatches = entryKey == kQvMIDIAnyKey || entryKey == message.key ||
                            ((entryKey & kModelBits) == kFamilyWideModel &&
                             (entryKey & kFamilyBits) == (message.key & kFamilyBits));
    return keyMatches && (entryId == kQvMIDIAnyKey || entryId == message.id);
}

bool QvMIDIIsAnyIdentityReply(const u8 (&m)[kQvMIDIRecognitionBytes], u32 length)
{
    // Sixteen bytes reach m15, the last byte the version decoders read.
    return length >= 16 && m[1] == kUniversalNonRealTime && m[3] == kGeneralInformation && m[4] == kIdentityReply;
}

bool QvMIDIDecodeIdentityReply(const u8 (&m)[kQvMIDIRecognitionBytes], u32 length, const QvStringEx& inPortName,
                               _QvMIDI_DEVICE& record)
{
    if (!QvMIDIIsAnyIdentityReply(m, length) || !IsMakerId(m + 5))
        return false;
    // Decoding into a local leaves the caller's record untouched unless the reply is accepted.
    _QvMIDI_DEVICE decoded;
    decoded.kind = kQvMIDIRecordIdentityReply;
    decoded.deviceId = DeviceId(m);
    u8 letter = 0;
    decoded.version = decoded.deviceId == 0x110003 ? PackedVersionOf110003(m) : PackedVersion(m, letter);
    if (decoded.deviceId == 0x110003)
        letter = m[12];
    decoded.version = WithLetter(decoded.version, letter);
    ApplyCorrections(m, inPortName, decoded);
    record = decoded;
    return true;
}
