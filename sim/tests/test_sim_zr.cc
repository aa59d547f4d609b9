// The ZR flash model against messages the tests build by hand: test mode,
// the word pointer, erase and NOR programming, tone dumps both ways, its
// faults and its dump.
#include "QvClockScale.h"
#include "support/SimDumpRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// Tests append further attributes to this string, each with a leading space, so it has to stay a
// bare list of attributes.
const std::string kZR = "model=\"zr-flash\" device-id=\"0x030002\" version=\"1.05\" erase-ms=\"5\" store-ms=\"5\"";
const Bytes kInquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
const Bytes kAck = {0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x22, 0xF7};
const Bytes kComplete = {0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x50, 0xF7};

// Builds a message that is only the common five-byte header and a command. kAck and kComplete have
// the same form with 0x22 and 0x50, but those come back from the device.
Bytes Short(u8 command)
{
    return {0xF0, 0x00, 0x3F, 0x2A, 0x03, command, 0xF7};
}

// The pointer counts 16-bit words, so the byte address is halved, and an odd one loses its lowest
// bit. It travels as eight nibbles, highest first: 0x04010 becomes word 0x2008, sent as 00 00 00
// 00 02 00 00 08.
Bytes Address(u32 byteAddress)
{
    Bytes message = {0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x6E};
    const u32 words = byteAddress / 2;
    for (int shift = 28; shift >= 0; shift -= 4)
        message.push_back(u8(words >> shift & 0x0F));
    message.push_back(0xF7);
    return message;
}

// Each word is cut into 6, 6 and 4 bits so that every part stays below 0x80, as MIDI data bytes
// must: 0xABCD goes out as 2A 3C 0D. The word count sits at index 6 and the first word at 7 to 9,
// positions the malformed messages below rely on.
Bytes Data(const std::vector<u16>& words)
{
    Bytes message = {0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x6D, u8(words.size())};
    for (const u16 word : words)
        message.insert(message.end(), {u8(word >> 10), u8(word >> 4 & 0x3F), u8(word & 0x0F)});
    message.push_back(0xF7);
    return message;
}

// The number is split into two 7-bit halves, high first: 0x12A goes out as 02 2A.
Bytes Request(u32 number)
{
    return {0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x73, u8(number >> 7), u8(number & 0x7F), 0x00, 0x01, 0xF7};
}

// Nine bytes of header, 160 of tone and the closing F7 make the 170 bytes that the tests wait for,
// and put the first tone byte at index 9. The fill has to stay below 0x80 to be a legal data byte.
Bytes ToneDump(u32 number, u8 fill)
{
    Bytes message = {0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x71, 0x02, u8(number >> 7), u8(number & 0x7F)};
    message.insert(message.end(), 160, fill);
    message.push_back(0xF7);
    return message;
}

// The bytes of the flash dump from address on.
std::string At(const std::string& flash, u32 address, size_t count)
{
    // A dump that ends too early yields a text that fails the comparison readably, where substr
    // would throw for an address past the end.
    return flash.size() >= address + count ? flash.substr(address, count) : "(short)";
}

class SimZR : public QvClockScaleTest {
protected:
    // Test mode entered and acknowledged.
    static void Enter(SimDumpRig& rig) { EXPECT_EQ(rig.Exchange(Short(0x20), kAck.size()), kAck); }
};

TEST_F(SimZR, ErasesTheSectorHoldingThePointerAndWritesWordsBigEndian)
{
    SimDumpRig rig(kZR);
    ASSERT_TRUE(rig.Ready());
    Enter(rig);
    rig.Exchange(Address(0x04010), 0);
    // Address and erase go out in one exchange. The only reply expected is the erase's completion,
    // so the address message itself must draw none.
    Bytes both = Address(0x04010);
    const Bytes erase = Short(0x6C);
    both.insert(both.end(), erase.begin(), erase.end());
    EXPECT_EQ(rig.Exchange(both, kComplete.size(), 10), kComplete);
    rig.Exchange(Data({0xABCD, 0x1234}), 0);
    // No address precedes this message, so its word has to land at 0x04014, straight after the two
    // before it.
    rig.Exchange(Data({0x0F0F}), 0);
    const std::string flash = rig.DumpFile("flash.bin");
    ASSERT_EQ(flash.size(), 0x80000u);
    EXPECT_EQ(At(flash, 0x04010, 6), std::string("\xAB\xCD\x12\x34\x0F\x0F", 6)) << "the pointer advances";
    EXPECT_EQ(At(flash, 0x04000, 2), "\xFF\xFF");
}

TEST_F(SimZR, ProgrammingWithoutAnEraseAndsIntoTheOldContents)
{
    SimDumpRig rig(kZR);
    ASSERT_TRUE(rig.Ready());
    Enter(rig);
    rig.Exchange(Address(0x100), 0);
    rig.Exchange(Data({0xF0F0}), 0);
    rig.Exchange(Address(0x100), 0);
    rig.Exchange(Data({0x0FFF}), 0);
    // Programming can only clear bits: 0xF0F0 & 0x0FFF is 0x00F0. The length is spelled out
    // because the literal begins with a zero byte, which would otherwise end the string.
    EXPECT_EQ(At(rig.DumpFile("flash.bin"), 0x100, 2), std::string("\x00\xF0", 2));
}

TEST_F(SimZR, RefusesFlashMessagesOutsideTestModeAndMalformedData)
{
    SimDumpRig rig(kZR);
    ASSERT_TRUE(rig.Ready());
    rig.Exchange(Address(0x200), 0);
    EXPECT_EQ(rig.Exchange(Short(0x6C), 0, 20), Bytes{}) << "no erase outside test mode";
    // The refused writes carry zeros on purpose: a single one programmed at 0x200 would show,
    // since erased flash reads FF FF there.
    rig.Exchange(Data({0x0000}), 0);
    Enter(rig);
    rig.Exchange(Address(0x200), 0);
    Bytes badNibble = Data({0x0000});
    badNibble[9] = 0x10;  // a low part wider than four bits
    rig.Exchange(badNibble, 0);
    Bytes badCount = Data({0x0000, 0x0000});
    // Three words are declared but only two follow.
    badCount[6] = 3;
    rig.Exchange(badCount, 0);
    EXPECT_EQ(At(rig.DumpFile("flash.bin"), 0x200, 2), "\xFF\xFF");
    EXPECT_NE(rig.DumpFile("events.jsonl").find("not-in-test-mode"), std::string::npos);
}

TEST_F(SimZR, AnswersToneRequestsAndStoresStagedHostDumpsOnCommit)
{
    SimDumpRig rig(kZR);
    ASSERT_TRUE(rig.Ready());
    const Bytes answer = rig.Exchange(Request(0x12A), 170);
    ASSERT_EQ(answer.size(), 170u);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 9), (Bytes{0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x71, 0x02, 0x02, 0x2A}));
    EXPECT_EQ(rig.Exchange(Request(0x12B), 0, 20), Bytes{}) << "past the last tone";
    rig.Exchange(ToneDump(0x100, 0x11), 0);
    // Index 9 is the first tone byte; the old zero still comes back although the dump with 0x11
    // has already been sent.
    EXPECT_EQ(rig.Exchange(Request(0x100), 170)[9], 0x00) << "staged, not stored, before the commit";
    EXPECT_EQ(rig.Exchange(Short(0x72), kComplete.size(), 10), kComplete);
    EXPECT_EQ(rig.Exchange(Request(0x100), 170)[9], 0x11);
    const std::string tones = rig.DumpFile("tones.bin");
    // Tones run from 0 to 0x12A, which makes 0x12B of them at 160 bytes each, 47840 bytes in all.
    ASSERT_EQ(tones.size(), 0x12Bu * 160);
    EXPECT_EQ(tones.substr(0x100 * 160, 160), std::string(160, '\x11'));
}

struct FaultCase {
    // Becomes the suffix of the test's name, so it has to be unique and made of letters, digits
    // and underscores, as GoogleTest demands.
    const char* name;
    const char* fault;
    std::function<void(SimDumpRig&)> check;
};

// GoogleTest builds a new fixture for each row, so the time scale lasts for one case. The fixture
// does not derive from SimZR, which is why the rows spell out the 0x20 exchange instead of calling
// Enter.
class SimZRFaults : public testing::TestWithParam<FaultCase> {
    QvScopedTimeScale scale;
};

TEST_P(SimZRFaults, Apply)
{
    SimDumpRig rig(kZR, GetParam().fault);
    ASSERT_TRUE(rig.Ready());
    GetParam().check(rig);
}

const FaultCase kFaultCases[] = {
    {"TestModeSilent", "<fault kind=\"zr-testmode-silent\"/>",
     [](SimDumpRig& rig) {
         EXPECT_EQ(rig.Exchange(Short(0x20), 0, 20), Bytes{});
         rig.Exchange(Address(0), 0);
         rig.Exchange(Data({0x1234}), 0);
         EXPECT_EQ(At(rig.DumpFile("flash.bin"), 0, 2), "\x12\x34") << "in test mode all the same";
     }},
    {"EraseLostOnce", "<fault kind=\"zr-erase-lost\" value=\"1\"/>",
     [](SimDumpRig& rig) {
         EXPECT_EQ(rig.Exchange(Short(0x20), kAck.size()), kAck);
         rig.Exchange(Address(0), 0);
         // Zeros are programmed first so that the erase has something to undo; blank flash would
         // read FF FF even if both erases were lost.
         rig.Exchange(Data({0x0000}), 0);
         rig.Exchange(Address(0), 0);
         EXPECT_EQ(rig.Exchange(Short(0x6C), 0, 20), Bytes{});
         EXPECT_EQ(rig.Exchange(Short(0x6C), kComplete.size(), 20), kComplete) << "the second is done";
         EXPECT_EQ(At(rig.DumpFile("flash.bin"), 0, 2), "\xFF\xFF");
     }},
    {"PingSilent", "<fault kind=\"silent\" value=\"1\"/>",
     [](SimDumpRig& rig) {
         EXPECT_EQ(rig.Exchange(kInquiry, 0, 20), Bytes{});
         EXPECT_EQ(rig.Exchange(kInquiry, 17).size(), 17u);
     }},
    {"PingCorrupt", "<fault kind=\"zr-ping-corrupt\" value=\"1\"/>",
     [](SimDumpRig& rig) {
         // This inquiry, sent before test mode, must come back intact and must not use up the
         // fault, which is still due for the first inquiry in test mode.
         EXPECT_EQ(rig.Exchange(kInquiry, 17)[8], 0x03) << "outside test mode";
         EXPECT_EQ(rig.Exchange(Short(0x20), kAck.size()), kAck);
         const Bytes corrupted = rig.Exchange(kInquiry, 17);
         const Bytes good = rig.Exchange(kInquiry, 17);
         ASSERT_EQ(corrupted.size(), 17u);
         ASSERT_EQ(good.size(), 17u);
         EXPECT_NE(corrupted, good);
         EXPECT_EQ(good[8], 0x03);
     }},
    {"DumpNumber", "<fault kind=\"zr-dump-number\" value=\"1\"/>",
     [](SimDumpRig& rig) {
         // Index 8 holds the low seven bits of the tone number: the first answer to a request for
         // 5 claims to be 6, the next is right again.
         EXPECT_EQ(rig.Exchange(Request(5), 170)[8], 6);
         EXPECT_EQ(rig.Exchange(Request(5), 170)[8], 5);
     }},
    {"StoreSilent", "<fault kind=\"zr-store-silent\"/>",
     [](SimDumpRig& rig) {
         rig.Exchange(ToneDump(3, 0x22), 0);
         EXPECT_EQ(rig.Exchange(Short(0x72), 0, 50), Bytes{});
         EXPECT_EQ(rig.DumpFile("tones.bin").substr(3 * 160, 1), std::string(1, '\0'));
     }},
    {"UnplugAfter", "<fault kind=\"zr-unplug-after\" value=\"2\"/>",
     [](SimDumpRig& rig) {
         EXPECT_EQ(rig.Exchange(Short(0x20), kAck.size()), kAck);
         rig.Exchange(Address(0), 0);
         rig.Exchange(Data({0x0001}), 0);
         EXPECT_TRUE(rig.World().IsPlugged("dev"));
         // The second data message triggers the unplugging but is still programmed, as the dump
         // shows.
         rig.Exchange(Data({0x0002}), 0);
         EXPECT_FALSE(rig.World().IsPlugged("dev"));
         EXPECT_EQ(At(rig.DumpFile("flash.bin"), 0, 4), std::string("\x00\x01\x00\x02", 4));
     }},
    {"Flip", "<fault kind=\"zr-flip\" value=\"1\"/>",
     [](SimDumpRig& rig) {
         EXPECT_EQ(rig.Exchange(Short(0x20), kAck.size()), kAck);
         rig.Exchange(Address(0x10), 0);
         rig.Exchange(Data({0x8000}), 0);
         // The flip shows in the lowest bit of the word's first byte: 80 00 is stored as 81 00.
         EXPECT_EQ(At(rig.DumpFile("flash.bin"), 0x10, 2), std::string("\x81\x00", 2));
     }},
};

INSTANTIATE_TEST_SUITE_P(Kinds, SimZRFaults, testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimZR, RebootsOnItsDataMessageLosingItAndTestMode)
{
    // The reboot is made ten minutes long so that the device is still away when IsPlugged is
    // checked.
    SimDumpRig rig(kZR + " reboot-ms=\"600000\"", "<fault kind=\"zr-reboot-after\" value=\"1\"/>");
    ASSERT_TRUE(rig.Ready());
    Enter(rig);
    rig.Exchange(Address(0), 0);
    rig.Exchange(Data({0x0001}), 0);
    EXPECT_FALSE(rig.World().IsPlugged("dev"));
    EXPECT_EQ(At(rig.DumpFile("flash.bin"), 0, 2), "\xFF\xFF");
}

TEST_F(SimZR, RefusesASectorListThatLeavesAGapOrAnotherFamily)
{
    // The first list leaves 0x4000 to 0x4FFF uncovered, the second runs past the 0x80000 bytes of
    // flash, and the third scenario has another device id.
    for (const std::string& midi : {kZR + " sectors=\"0:0x4000,0x5000:0x1000\"", kZR + " sectors=\"0:0x90000\"",
                                    std::string("model=\"zr-flash\" device-id=\"0x170006\" version=\"1.05\"")}) {
        SimDumpRig rig(midi);
        EXPECT_FALSE(rig.Ready()) << midi;
    }
}

TEST_F(SimZR, ErasesTheScenariosOwnSector)
{
    SimDumpRig rig(kZR + " sectors=\"0:0x100,0x100:0x7FF00\"");
    ASSERT_TRUE(rig.Ready());
    Enter(rig);
    rig.Exchange(Address(0x00), 0);
    rig.Exchange(Data({0x0000}), 0);
    rig.Exchange(Address(0x100), 0);
    rig.Exchange(Data({0x0000}), 0);
    // The pointer is put in the middle of the first sector, so the erase has to clear back to 0
    // and stop short of 0x100, where the second sector's zeros must survive.
    rig.Exchange(Address(0x80), 0);
    EXPECT_EQ(rig.Exchange(Short(0x6C), kComplete.size(), 10), kComplete);
    const std::string flash = rig.DumpFile("flash.bin");
    EXPECT_EQ(At(flash, 0, 2), "\xFF\xFF");
    EXPECT_EQ(At(flash, 0x100, 2), std::string(2, '\0'));
}

}  // namespace
