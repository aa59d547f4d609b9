/*
 * Checks, as tables, how the first bytes of a MIDI message become a callback key, a match against
 * a registration and a device record. Each row's message is cut or padded to the fixed recognition
 * length by Leading, run through the function under test and turned into a line of text, so that a
 * failing row shows a readable difference. For identity replies the real length travels
 * separately, because the padded bytes no longer show where the message ended. The rows are plain
 * data and need no ports and no simulated world.
 */
#include "QvMIDIRecognition.h"

#include "support/QvMIDILinkBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

namespace {

// The first recognition bytes of a message, zero past its end.
struct Leading {
    explicit Leading(const QvBytes& message)
    {
        std::copy_n(message.begin(), std::min<size_t>(message.size(), kQvMIDIRecognitionBytes), m);
    }
    // Zeroed before the constructor body runs, so a short message such as the six-byte inquiry F0
    // 7E 7F 06 01 F7 is followed by zeros and not by stray stack bytes.
    u8 m[kQvMIDIRecognitionBytes] = {};
};

// Writes hex without leading zeros, so the expected texts must do the same: key 0x00000003 reads
// "key 3". A refused message gives a fixed text, and whatever the key then holds stays out of the
// comparison.
std::string KeyText(const QvBytes& message)
{
    QvMIDIMessageKey key;
    if (!QvMIDIMakerMessageKey(Leading(message).m, key))
        return "not the maker's";
    char text[40];
    std::snprintf(text, sizeof text, "key %X id %X", key.key, key.id);
    return text;
}

struct KeyCase {
    // Becomes part of the test's name, so it must be unique in its table and made of letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    QvBytes message;
    std::string expected;
};

// GoogleTest prints a parameter through this operator; without it a failure would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const KeyCase& c) { return out << c.name; }

// Only has to differ from the maker's own id: the row AnotherMaker sends the payload of
// AmplifierLinkOn under it and must be refused.
const u8 kOtherMaker[3] = {0x00, 0x20, 0x33};

// The bytes after the maker's id are read differently by family. 07 05 18 gives key 7 << 16 | 05
// and id 18, but family 3 has the last two the other way round, so 03 21 05 gives key 30005 and id
// 21. Commands 0F, 22, 50, 56 and 57 of family 3 give the family-wide key 3007F and leave out the
// byte that follows, whereas 10 keys by that byte. Family 1 drops its last byte: 01 12 34 gives
// key 100 and id 12.
const KeyCase kKeyCases[] = {
    {"Family1", MakerMessage({0x01, 0x12, 0x34}), "key 100 id 12"},
    {"AmplifierLinkOn", MakerMessage({0x03, 0x0F, 0x01}), "key 3007F id F"},
    {"AmplifierLinkOff", MakerMessage({0x03, 0x10, 0x00}), "key 30000 id 10"},
    {"AmplifierCommand22", MakerMessage({0x03, 0x22, 0x05}), "key 3007F id 22"},
    {"AmplifierCommand50", MakerMessage({0x03, 0x50, 0x05}), "key 3007F id 50"},
    {"AmplifierCommand56", MakerMessage({0x03, 0x56, 0x05}), "key 3007F id 56"},
    {"AmplifierCommand57", MakerMessage({0x03, 0x57, 0x05}), "key 3007F id 57"},
    {"AmplifierOtherCommandKeysByModel", MakerMessage({0x03, 0x21, 0x05}), "key 30005 id 21"},
    {"OtherFamilyKeysByFamilyAndModel", MakerMessage({0x07, 0x05, 0x18}), "key 70005 id 18"},
    {"FamilyZero", MakerMessage({0x00, 0x03, 0x44}), "key 3 id 44"},
    {"AnotherMaker", {0xF0, kOtherMaker[0], kOtherMaker[1], kOtherMaker[2], 0x03, 0x0F, 0x01, 0xF7}, "not the maker's"},
    {"IdentityReply", IdentityReply({}), "not the maker's"},
};

class MessageKeyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MessageKeyTable, KeysTheMakersMessages) { EXPECT_EQ(KeyText(GetParam().message), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, MessageKeyTable, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// In the entry, FFFFFFFF stands for any value, and a key whose low bits are 7F for each model of
// its family.
struct MatchCase {
    u32 entryKey;
    u32 entryId;
    QvMIDIMessageKey message;
    bool matches;
};

// Key and id must both agree. Entry 3007F takes message 30005, because the family 3 is the same
// and 7F covers the model, but refuses 70005 for its family; with entry id 21 it also refuses
// message id 22.
TEST(MessageKeyTest, RegistrationsMatchExactlyAnyOrFamilyWide)
{
    const MatchCase cases[] = {
        {0xFFFFFFFF, 0xFFFFFFFF, {0x30005, 0x21}, true},
        {0x30005, 0x21, {0x30005, 0x21}, true},
        {0x30005, 0xFFFFFFFF, {0x30005, 0x44}, true},
        {0xFFFFFFFF, 0x21, {0x70002, 0x21}, true},
        {0x30005, 0x21, {0x30005, 0x22}, false},
        {0x30005, 0x21, {0x30006, 0x21}, false},
        {0x3007F, 0xFFFFFFFF, {0x30005, 0x21}, true},
        {0x3007F, 0xFFFFFFFF, {0x3007F, 0x0F}, true},
        {0x3007F, 0xFFFFFFFF, {0x30000, 0x10}, true},
        {0x3007F, 0x21, {0x30005, 0x22}, false},
        {0x3007F, 0xFFFFFFFF, {0x70005, 0x21}, false},
        {0x7007F, 0xFFFFFFFF, {0x70005, 0x18}, true},
        {0x3017F, 0xFFFFFFFF, {0x30005, 0x21}, false},  // model bits beyond 0x7F
        {0x30005, 0xFFFFFFFF, {0x3007F, 0x0F}, false},  // only the entry's key may be family-wide
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(QvMIDIKeyMatches(c.entryKey, c.entryId, c.message), c.matches)
            << std::hex << "entry " << c.entryKey << "/" << c.entryId << ", message " << c.message.key << "/"
            << c.message.id;
}

// --- Identity replies ----------------------------------------------------------------

std::string RecordText(const QvBytes& reply, const char* inPort = "Port")
{
    _QvMIDI_DEVICE record;
    // A marker that no row expects as an id, so a refused reply that had already written the
    // device id would be noticed.
    record.deviceId = 0xDEADBEEF;
    if (!QvMIDIDecodeIdentityReply(Leading(reply).m, u32(reply.size()), inPort, record)) {
        EXPECT_EQ(record.deviceId, 0xDEADBEEF) << "a reply not taken leaves the record alone";
        return "not recognised";
    }
    char text[64];
    std::snprintf(text, sizeof text, "kind %X id %X version %08X mode %u", record.kind, record.deviceId,
                  record.version, record.updateMode);
    return text;
}

struct IdentityCase {
    const char* name;
    QvBytes reply;
    // Part of the input and not just a label: with boot code 'b' at version 1.00, a Mini KEL port
    // name turns id 300 into 600.
    const char* inPort;
    std::string expected;
};

std::ostream& operator<<(std::ostream& out, const IdentityCase& c) { return out << c.name; }

// The high bytes come last, with zero as default, because few rows set them; the call below puts
// them in the order IdentityReply takes. With family0 0x11, family1 0x01 and model0 0x03 the id
// comes out as 0x01110003.
QvBytes Reply(u8 family0, u8 model0, u8 letter, u8 v1, u8 v2, u8 v3, u8 model1 = 0, u8 family1 = 0)
{
    return IdentityReply({family0, family1, model0, model1, letter, {v1, v2, v3}});
}

// The size includes the closing F7, which is put back so that the message stays framed. It must be
// at least 1, as size - 1 would wrap at zero.
QvBytes Shortened(QvBytes reply, size_t size)
{
    reply.resize(size - 1);
    reply.push_back(0xF7);
    return reply;
}

// Apart from the 110003 rows, the version word is major, minor, zero, letter: '2', '0', '3' with
// 'B' gives 02 03 00 62. Raw digits read like text, and a raw letter 2 means b. In family 3 the
// mode follows from version and model (model 06 at 0.29 gives 1, model 0B at 0.30 gives 0) and
// ignores bit 0x40 of the high model byte. In family 7 that bit decides, and with it model 1 at
// 1.12b or 1.14b even gets another id.
const IdentityCase kIdentityCases[] = {
    {"AsciiDigits", Reply(3, 5, 0, '0', '2', '3'), "Port", "kind 10C id 30005 version 00230000 mode 1"},
    {"RawDigits", Reply(3, 5, 0, 2, 0, 3), "Port", "kind 10C id 30005 version 02030000 mode 0"},
    {"RawLetterPosition", Reply(3, 5, 2, 2, 0, 3), "Port", "kind 10C id 30005 version 02030062 mode 0"},
    {"RawLetterAbove40IsTakenAsText", Reply(3, 5, 'A', 2, 0, 3), "Port", "kind 10C id 30005 version 02030061 mode 0"},
    {"UpperLetterLowered", Reply(3, 5, 'B', '2', '0', '3'), "Port", "kind 10C id 30005 version 02030062 mode 0"},
    {"LowerLetterKept", Reply(3, 5, 'c', '2', '0', '3'), "Port", "kind 10C id 30005 version 02030063 mode 0"},
    {"SignAddsNothing", Reply(3, 5, '#', '2', '0', '3'), "Port", "kind 10C id 30005 version 02030000 mode 0"},
    {"FamilyZeroTakesModelBytes", Reply(0, 0x00, 0, '2', '0', '3', 0x03, 0x40), "Port",
     "kind 10C id 300 version 02030000 mode 0"},
    {"FamilyZeroWithoutHighByte", Reply(0, 0x02, 0, '2', '0', '3', 0x05, 0x00), "Port",
     "kind 10C id 502 version 02030000 mode 0"},
    {"HighFamilyByte", Reply(0x11, 0x03, 0, 2, 0, 3, 0, 0x01), "Port", "kind 10C id 1110003 version 02030000 mode 0"},
    {"BootCodeOf300", Reply(0, 0x00, 'b', '1', '0', '0', 0x03, 0x40), "Port",
     "kind 10C id 300 version 01000062 mode 1"},
    {"BootCodeOf300OnMiniKel", Reply(0, 0x00, 'b', '1', '0', '0', 0x03, 0x40), "Quorvel Mini KEL MIDI",
     "kind 10C id 600 version 01000062 mode 1"},
    {"MiniKelOnlyInBootCode", Reply(0, 0x00, 'c', '1', '0', '0', 0x03, 0x40), "Quorvel Mini KEL MIDI",
     "kind 10C id 300 version 01000063 mode 0"},
    {"LayoutOf110003", Reply(0x11, 0x03, 'a', 0x05, 0x03, 0x06), "Port", "kind 10C id 110003 version 01C98561 mode 0"},
    {"LayoutOf110003Plain", Reply(0x11, 0x03, 0, 0x12, 0x14, 0x0C), "Port", "kind 10C id 110003 version 03101200 mode 0"},
    {"Family3BootUpToOne", Reply(3, 2, 0, '1', '0', '0'), "Port", "kind 10C id 30002 version 01000000 mode 1"},
    {"Family3AboveOne", Reply(3, 0x0A, 0, '1', '0', '1'), "Port", "kind 10C id 3000A version 01010000 mode 0"},
    {"Family3VersionZero", Reply(3, 5, 0, 0, 0, 0), "Port", "kind 10C id 30005 version 00000000 mode 0"},
    {"Family3Boot29", Reply(3, 6, 0, '0', '2', '9'), "Port", "kind 10C id 30006 version 00290000 mode 1"},
    {"Family3Above29", Reply(3, 0x0B, 0, '0', '3', '0'), "Port", "kind 10C id 3000B version 00300000 mode 0"},
    {"Family3Model3BelowOne", Reply(3, 3, 0, '0', '9', '9'), "Port", "kind 10C id 30003 version 00990000 mode 1"},
    {"Family3Model3AtOne", Reply(3, 3, 0, '1', '0', '0'), "Port", "kind 10C id 30003 version 01000000 mode 0"},
    {"Family3OtherModelNeverBoots", Reply(3, 8, 0, '0', '1', '0'), "Port", "kind 10C id 30008 version 00100000 mode 0"},
    {"Family3IgnoresModeBit", Reply(3, 5, 0, '2', '0', '3', 0x40), "Port", "kind 10C id 30005 version 02030000 mode 0"},
    {"OtherFamilyModeBit", Reply(7, 4, 0, '1', '0', '0', 0x40), "Port", "kind 10C id 70004 version 01000000 mode 1"},
    {"OtherFamilyNoModeBit", Reply(7, 4, 0, '1', '0', '0', 0xBF), "Port", "kind 10C id 70004 version 01000000 mode 0"},
    {"GuitarBootCode112", Reply(7, 1, 'b', '1', '1', '2', 0x40), "Port", "kind 10C id 70002 version 01120062 mode 1"},
    {"GuitarBootCode114", Reply(7, 1, 'b', '1', '1', '4', 0x40), "Port", "kind 10C id 70006 version 01140062 mode 1"},
    {"GuitarBootCodeOtherVersion", Reply(7, 1, 'b', '1', '1', '3', 0x40), "Port",
     "kind 10C id 70001 version 01130062 mode 1"},
    {"GuitarRunning112", Reply(7, 1, 'b', '1', '1', '2'), "Port", "kind 10C id 70001 version 01120062 mode 0"},
    {"AnyChannel", IdentityReply({3, 0, 5, 0, 0, {2, 0, 3}}, QvMIDI_MANUFACTURER_ID, 0x7F), "Port",
     "kind 10C id 30005 version 02030000 mode 0"},
    // 16 bytes: the F7 stands where the last version byte would.
    {"ShortestReply", Shortened(Reply(3, 5, 0, 2, 0, 3), 16), "Port", "kind 10C id 30005 version 02F70000 mode 0"},
    {"TooShort", Shortened(Reply(3, 5, 0, 2, 0, 3), 15), "Port", "not recognised"},
    {"AnotherMaker", IdentityReply({3, 0, 5, 0, 0, {2, 0, 3}}, kOtherMaker), "Port", "not recognised"},
    {"NotAReply", {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, "Port", "not recognised"},
    {"HighBytesEverywhere", QvBytes(20, 0xFF), "Port", "not recognised"},
};

class IdentityTable : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityTable, DecodesTheRecord)
{
    EXPECT_EQ(RecordText(GetParam().reply, GetParam().inPort), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, IdentityTable, ::testing::ValuesIn(kIdentityCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply from another maker, which the decoder refuses in the table above, counts here. The
// inquiry differs from a reply in its fifth byte, 01 instead of 02, so a question that comes back
// to the host is not taken for an answer. The length still matters: 15 bytes is one fewer than the
// shortest reply the decoder takes.
TEST(IdentityTest, AnyManufacturersReplyCountsForTheScan)
{
    const QvBytes foreign = IdentityReply({3, 0, 5, 0, 0, {2, 0, 3}}, kOtherMaker);
    EXPECT_TRUE(QvMIDIIsAnyIdentityReply(Leading(foreign).m, u32(foreign.size())));
    const QvBytes inquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    EXPECT_FALSE(QvMIDIIsAnyIdentityReply(Leading(inquiry).m, u32(inquiry.size())));
    const QvBytes shortReply = Shortened(foreign, 15);
    EXPECT_FALSE(QvMIDIIsAnyIdentityReply(Leading(shortReply).m, u32(shortReply.size())));
}

}  // namespace
