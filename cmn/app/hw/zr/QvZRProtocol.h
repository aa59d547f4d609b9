// The ZR-base devices' flash and tone protocol: the SysEx messages of family
// 3 (after F0 and the maker's id 00 3F 2A, each ending with F7), the default
// memory map, the tone layouts and the amp-setup counts. Constants only.
//
// During an update the device runs its test mode: it erases the sector that
// holds the address last given and answers 03 50 when the erase is done,
// takes data messages at a word pointer that advances with every word, and
// answers nothing to them; an identity inquiry after each message is the
// only sign that it keeps up. Its tones live in the same flash, in two tone
// areas, 160 bytes a tone.
#pragma once

#include "QvDocFlash.h"
#include "QvTypes.h"

#include <string_view>

namespace qvzr {

constexpr u8 kFamily = 0x03;
constexpr u32 kFamilyKey = 0x3007F;  // family 3, any model: the callbacks' key

// Commands (the byte after the family).
constexpr u8 kEnterTestMode = 0x20;
constexpr u8 kTestModeAck = 0x22;
constexpr u8 kComplete = 0x50;
constexpr u8 kErase = 0x6C;
constexpr u8 kData = 0x6D;
constexpr u8 kAddress = 0x6E;
constexpr u8 kToneDump = 0x71;
constexpr u8 kStore = 0x72;
constexpr u8 kDumpRequest = 0x73;

constexpr u32 kShortLength = 7;     // F0 M M M 03 command F7
constexpr u32 kAddressLength = 15;  // 03 6E, eight nibbles of the word address
constexpr u32 kAddressNibblesAt = 6;
constexpr u32 kRequestLength = 11;  // 03 73, number >> 7, number & 0x7F, 00, 01
constexpr u32 kDumpLength = 170;    // 03 71, model, number >> 7, number & 0x7F, 160 bytes
constexpr u32 kDumpModelAt = 6;
constexpr u32 kDumpNumberAt = 7;
constexpr u32 kDumpDataAt = 9;
constexpr u32 kToneBytes = 160;
constexpr u32 kMaxWordsPerMessage = 64;
constexpr u32 kDataHeaderLength = 8;  // F0 M M M 03 6D count … F7
constexpr u32 kDataMessageLength(u32 words)
{
    return kDataHeaderLength + 3 * words;
}

constexpr u32 kSendTimeoutMs = 5000;
constexpr u32 kTestModeAckMs = 2000;
constexpr u32 kEraseWaitMs = 5000;
constexpr u32 kPingMs = 5000;
constexpr u32 kDumpWaitMs = 5000;
constexpr u32 kDumpTries = 3;
constexpr u32 kStoreStepMs = 100;
constexpr u32 kFinalPauseMs = 3000;

// The safe-mode pause after a data message of length bytes.
constexpr u32 SafeModePauseMs(u32 length)
{
    return (length + 2) / 3 * 2;
}

// Record types of the memory map: 1 and 2 are tone areas.
constexpr u32 kToneAreaTypeA = 1;
constexpr u32 kToneAreaTypeB = 2;
constexpr u32 kToneAreaLength = 0x10000;
constexpr u32 kDefaultToneAreaA = 0x60000;
constexpr u32 kDefaultToneAreaB = 0x70000;

// The map used when the flash file brings none: type, value, offset, length.
inline constexpr QvDocFlash::DINF_CK kDefaultMap[] = {
    {4, 0, 0x00000, 0x4000},  {1, 0, 0x04000, 0x2000},  {1, 0, 0x06000, 0x2000},  {0, 0, 0x08000, 0x8000},
    {0, 0, 0x10000, 0x10000}, {0, 0, 0x20000, 0x10000}, {3, 0, 0x30000, 0x10000}, {3, 0, 0x40000, 0x10000},
    {3, 0, 0x50000, 0x10000}, {2, 0, 0x60000, 0x10000}, {2, 0, 0x70000, 0x10000},
};

// Firmware versions where the tone layout changes (packed like QvVersion).
constexpr u32 kVersion100 = 0x01000000;
constexpr u32 kVersion102 = 0x01020000;
constexpr u32 kVersion103 = 0x01030000;
constexpr u32 kVersion106 = 0x01060000;
constexpr u32 kVersion215 = 0x02150000;

// Tone layouts: each bank a list of inclusive ranges of device tone numbers.
struct ToneRange {
    u16 first;
    u16 last;
};
struct ToneBankLayout {
    const char* name;
    ToneRange ranges[4];
    u32 rangeCount;
};
struct ToneLayout {
    ToneBankLayout banks[3];
};
inline constexpr ToneLayout kLayoutA = {{
    {"Tones", {{0x00, 0x3F}}, 1},
    {"Amp Setups", {{0x40, 0x60}}, 1},
    {"FX Setups", {{0x80, 0xBF}}, 1},
}};
inline constexpr ToneLayout kLayoutB = {{
    {"Tones", {{0x00, 0x3F}, {0xC0, 0xFF}}, 2},
    {"Amp Setups", {{0x40, 0x7F}, {0x100, 0x108}}, 2},
    {"FX Setups", {{0x80, 0xBF}}, 1},
}};
inline constexpr ToneLayout kLayoutC = {{
    {"Tones", {{0x00, 0x3F}, {0xC0, 0xFF}}, 2},
    {"Amp Setups", {{0x40, 0x7F}, {0x100, 0x12A}}, 2},
    {"FX Setups", {{0x80, 0xBF}}, 1},
}};

// The devices whose layout follows their firmware version.
constexpr bool HasVersionedLayout(u32 deviceID)
{
    return deviceID == 0x30002 || deviceID == 0x30005 || deviceID == 0x3000A;
}

// The layout of a device at a firmware version.
constexpr const ToneLayout& LayoutFor(u32 deviceID, u32 version)
{
    if (!HasVersionedLayout(deviceID) || version < kVersion106)
        return kLayoutA;
    return version >= kVersion215 ? kLayoutC : kLayoutB;
}

// The number of "Amp Setups" of a firmware version.
constexpr u32 GetAmpSetupCount(u32 version)
{
    return version < kVersion106 ? 33 : version >= kVersion215 ? 107 : 73;
}

constexpr u32 ToneCount(const ToneLayout& layout)
{
    u32 count = 0;
    for (const ToneBankLayout& bank : layout.banks)
        for (u32 i = 0; i < bank.rangeCount; ++i)
            count += bank.ranges[i].last - bank.ranges[i].first + 1u;
    return count;
}

// The device tone number of the tone at index of a bundle bank, for a
// layout that is extended (128 tones) or not (64) with ampSetups amp setups:
// "Tones" from 0, "Amp Setups" from 64, "FX Setups" from 128, indexes from
// 64 on moved up by 128. False when the tone is ignored: a bank of another
// name (matched exactly) or an index the layout does not hold.
inline bool PlaceTone(const char* bankName, u32 index, bool extended, u32 ampSetups, u32& number)
{
    const std::string_view name = bankName;
    const u32 kind = name == "Tones" ? 1 : name == "Amp Setups" ? 2 : name == "FX Setups" ? 3 : 0;
    const u32 limit = kind == 1 ? (extended ? 128 : 64) : kind == 2 ? ampSetups : 64;
    if (kind == 0 || index >= limit || (index >= 64 && !extended))
        return false;
    number = (index < 64 ? index : index + 128) + (kind - 1) * 64;
    return true;
}

static_assert(ToneCount(kLayoutA) == 64 + 33 + 64);
static_assert(GetAmpSetupCount(kVersion106 - 1) == 33 && GetAmpSetupCount(kVersion215) == 107);

}  // namespace qvzr
