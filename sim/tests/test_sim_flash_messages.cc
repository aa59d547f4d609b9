// The flash device's answers to the host: identity, mode and data messages,
// and the dump it writes.
#include "support/SimCaseName.h"
#include "support/SimFlashRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// --- identity ------------------------------------------------------------

struct IdentityCase {
    const char* name;
    std::string midi;
    Bytes normal;  // the answer in normal operation
    Bytes boot;    // the answer in boot code
};

class SimFlashIdentity : public testing::TestWithParam<IdentityCase> {
protected:
    // A fixture member is built before the test body and destroyed after it, so the time scale
    // covers the rig's whole life.
    QvScopedTimeScale scale;
};

// One rig goes through a full round: normal operation, boot code, and back to normal operation. An
// expected length of 0 with an empty answer checks for silence. Each step relies on the mode the
// step before left behind.
TEST_P(SimFlashIdentity, AnswersForItsModeAndIsSilentWhileRebooting)
{
    const IdentityCase& c = GetParam();
    // An identity answer holds the family at index 8 and the model at index 10, each the low byte
    // of a pair, so the mode messages can be built from the expected answer.
    const u8 family = c.normal[8];
    const u8 model = c.normal[10];
    FlashRig rig(c.midi);
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(kInquiry, c.normal.size()), c.normal);
    EXPECT_EQ(rig.Exchange(Mode(family, model, 1), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(kInquiry, 0), Bytes{}) << "rebooting";
    ASSERT_TRUE(rig.RebootPassed());
    EXPECT_EQ(rig.Exchange(kInquiry, c.boot.size()), c.boot);
    // Boot code may answer under another model, and the message is addressed to that one: 0x120007
    // boots as 0x120006, so mode 3 goes to model 6, not 7. The family is the same in both modes.
    EXPECT_EQ(rig.Exchange(Mode(family, c.boot[10], 3), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(kInquiry, 0), Bytes{}) << "rebooting";
    ASSERT_TRUE(rig.RebootPassed());
    EXPECT_EQ(rig.Exchange(kInquiry, c.normal.size()), c.normal);
}

// The last four arguments of Identity are the version: the letter, then three digits. "1.02"
// becomes '1', '0', '2' with 0 for no letter, while "2.10c" in raw encoding becomes 2, 1, 0 with 3
// for c, the third letter. Rows without a boot-version expect the same version in both modes. The
// third argument tells boot code from normal operation, and a boot-id changes only the model seen
// in boot code.
INSTANTIATE_TEST_SUITE_P(
    Table, SimFlashIdentity,
    testing::Values(
        IdentityCase{"GS70 ascii", "device-id=\"0x150001\" version=\"1.02\" boot-version=\"0.50\"",
                     Identity(0x15, 0x01, false, 0, '1', '0', '2'), Identity(0x15, 0x01, true, 0, '0', '5', '0')},
        IdentityCase{"N7 raw with letter", "device-id=\"0xE0002\" version=\"2.10c\" encoding=\"raw\"",
                     Identity(0x0E, 0x02, false, 3, 2, 1, 0), Identity(0x0E, 0x02, true, 3, 2, 1, 0)},
        IdentityCase{"TesselValve 0x120007 as 0x120006", "device-id=\"0x120007\" version=\"1.10\" boot-id=\"0x120006\"",
                     Identity(0x12, 0x07, false, 0, '1', '1', '0'), Identity(0x12, 0x06, true, 0, '1', '1', '0')},
        IdentityCase{"TesselValve 0x120008 as 0x120006", "device-id=\"0x120008\" version=\"1.10\" boot-id=\"0x120006\"",
                     Identity(0x12, 0x08, false, 0, '1', '1', '0'), Identity(0x12, 0x06, true, 0, '1', '1', '0')},
        IdentityCase{"TesselValve 0x120003 as 0x120002", "device-id=\"0x120003\" version=\"1.10\" boot-id=\"0x120002\"",
                     Identity(0x12, 0x03, false, 0, '1', '1', '0'), Identity(0x12, 0x02, true, 0, '1', '1', '0')},
        IdentityCase{"TesselValve 0x120005 as 0x120002", "device-id=\"0x120005\" version=\"1.10\" boot-id=\"0x120002\"",
                     Identity(0x12, 0x05, false, 0, '1', '1', '0'), Identity(0x12, 0x02, true, 0, '1', '1', '0')}),
    [](const testing::TestParamInfo<IdentityCase>& info) { return SimCaseName(info.param.name); });

struct KelIdentityCase {
    const char* name;
    std::string midi;
    Bytes answer;
};

class SimFlashKelIdentity : public testing::TestWithParam<KelIdentityCase> {
protected:
    QvScopedTimeScale scale;
};

// The older KEL devices take no mode message: the answer stays the same after one.
TEST_P(SimFlashKelIdentity, AnswersAsItsModeWhateverModeMessageComes)
{
    const KelIdentityCase& c = GetParam();
    FlashRig rig(c.midi);
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(kInquiry, c.answer.size()), c.answer);
    // Neither mode 1 nor mode 3 brings a reply, and no reboot is waited for afterwards: the next
    // inquiry must be answered straight away.
    EXPECT_EQ(rig.Exchange(KelMode(1), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(KelMode(3), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(kInquiry, c.answer.size()), c.answer) << "no reboot";
    const std::string events = rig.DumpFile("events.jsonl");
    // The message is still logged as a mode message of 9 bytes, which shows that it reached the
    // device and was ignored, not lost on the way.
    EXPECT_NE(events.find(R"("length":9,"op":"mode",)"), std::string::npos) << events;
    EXPECT_EQ(events.find(R"("op":"reboot")"), std::string::npos) << events;
}

// In boot code the 0x500 and the 0x600 both answer as 0x300, by default with version 1.00b: 2 for
// the letter b, then 1, 0, 0 as raw numbers. A boot-version replaces that default, so 1.01c gives
// 3, 1, 0, 1. In normal operation the device gives its own id and version, in ASCII digits unless
// the encoding is raw: "2.01" becomes '2', '0', '1', and "2.10" in raw becomes 2, 1, 0.
INSTANTIATE_TEST_SUITE_P(
    Table, SimFlashKelIdentity,
    testing::Values(
        KelIdentityCase{"VexkelFlash 0x500 in boot code as 0x300 at 1.00b",
                        "device-id=\"0x500\" version=\"2.01\" update-mode=\"true\"", KelIdentity(0x300, 2, 1, 0, 0)},
        KelIdentityCase{"VexkelFlash 0x500 in normal operation", "device-id=\"0x500\" version=\"2.01\"",
                        KelIdentity(0x500, 0, '2', '0', '1')},
        KelIdentityCase{"VexkelFlash 0x300 in normal operation raw",
                        "device-id=\"0x300\" version=\"2.10\" encoding=\"raw\"", KelIdentity(0x300, 0, 2, 1, 0)},
        KelIdentityCase{"MiniKEL 0x600 in boot code as 0x300 at 1.00b",
                        "device-id=\"0x600\" version=\"1.30\" update-mode=\"true\"", KelIdentity(0x300, 2, 1, 0, 0)},
        KelIdentityCase{"MiniKEL 0x600 in normal operation", "device-id=\"0x600\" version=\"1.30\"",
                        KelIdentity(0x600, 0, '1', '3', '0')},
        KelIdentityCase{"a boot version of its own, raw",
                        "device-id=\"0x600\" version=\"1.30\" boot-version=\"1.01c\" update-mode=\"true\"",
                        KelIdentity(0x300, 3, 1, 0, 1)}),
    [](const testing::TestParamInfo<KelIdentityCase>& info) { return SimCaseName(info.param.name); });

// --- mode messages -----------------------------------------------------------

struct ModeCase {
    const char* name;
    std::string midi;
    Bytes message;
    Bytes reply;  // before the reboot; empty: none
    Bytes after;  // the identity answer once the reboot is over
    std::string faults = {};
};

class SimFlashMode : public testing::TestWithParam<ModeCase> {
protected:
    QvScopedTimeScale scale;
};

TEST_P(SimFlashMode, RepliesOrNotThenRebootsIntoTheOtherMode)
{
    const ModeCase& c = GetParam();
    FlashRig rig(c.midi, c.faults);
    ASSERT_TRUE(rig.Ready());
    // The reply, if the row has one, must come first, because the device answers nothing once the
    // reboot has begun. With an empty reply the expected length is 0 and silence is checked.
    EXPECT_EQ(rig.Exchange(c.message, c.reply.size()), c.reply);
    EXPECT_EQ(rig.Exchange(kInquiry, 0), Bytes{}) << "rebooting";
    ASSERT_TRUE(rig.RebootPassed());
    EXPECT_EQ(rig.Exchange(kInquiry, c.after.size()), c.after);
}

// Modes 1 and 3 go unanswered unless mode-reply is "status", but the boot request stays silent
// even then. Mode 0 answers without that attribute, and the flash-end-silent fault takes away only
// the reply, not the reboot. In the alias row the device in boot code accepts a message for its
// own model 4, yet its status names model 2, from the boot-id; after the reboot it answers as
// model 4 again.
INSTANTIATE_TEST_SUITE_P(
    Table, SimFlashMode,
    testing::Values(ModeCase{"mode 1 silent",
                             "device-id=\"0x150001\" version=\"1.02\"",
                             Mode(0x15, 0x01, 1),
                             {},
                             Identity(0x15, 0x01, true, 0, '1', '0', '2')},
                    ModeCase{"mode 1 with status", "device-id=\"0x150001\" version=\"1.02\" mode-reply=\"status\"",
                             Mode(0x15, 0x01, 1), Status(0x15, 0x01, 0), Identity(0x15, 0x01, true, 0, '1', '0', '2')},
                    ModeCase{"mode 3 with status from boot code",
                             "device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\" mode-reply=\"status\"",
                             Mode(0x0E, 0x01, 3), Status(0x0E, 0x01, 0), Identity(0x0E, 0x01, false, 0, '1', '0', '2')},
                    ModeCase{"Tessel4 boot request",
                             "device-id=\"0x120001\" version=\"1.02\" mode-reply=\"status\"",
                             kBootRequest,
                             {},
                             Identity(0x12, 0x01, true, 0, '1', '0', '2')},
                    ModeCase{"TesselLive mode 0 answers then reboots into normal operation",
                             "device-id=\"0x140001\" version=\"1.30\" update-mode=\"true\"", Mode(0x14, 0x01, 0),
                             Status(0x14, 0x01, 0), Identity(0x14, 0x01, false, 0, '1', '3', '0')},
                    ModeCase{"TesselLive mode 0 silent still reboots",
                             "device-id=\"0x140000\" version=\"1.30\" update-mode=\"true\"",
                             Mode(0x14, 0x00, 0),
                             {},
                             Identity(0x14, 0x00, false, 0, '1', '3', '0'),
                             R"(<fault kind="flash-end-silent"/>)"},
                    ModeCase{"mode 3 with status from boot code under an alias",
                             "device-id=\"0x120004\" boot-id=\"0x120002\" version=\"1.02\" update-mode=\"true\" "
                             "mode-reply=\"status\"",
                             Mode(0x12, 0x04, 3), Status(0x12, 0x02, 0),
                             Identity(0x12, 0x04, false, 0, '1', '0', '2')}),
    [](const testing::TestParamInfo<ModeCase>& info) { return SimCaseName(info.param.name); });

// --- data messages -------------------------------------------------------

struct DataCase {
    const char* name;
    std::string midi;
    Bytes message;
    Bytes reply;          // empty: silence
    // Compared as a piece of the manifest. Each range is a pair of first address and byte count,
    // so [3, 4] means addresses 3 to 6.
    std::string written;  // the manifest's written ranges
    std::string boot;     // the memory files, 16 bytes each
    std::string normal;
};

class SimFlashData : public testing::TestWithParam<DataCase> {
protected:
    QvScopedTimeScale scale;
};

TEST_P(SimFlashData, StoresOrRefusesAndShowsItInTheDump)
{
    const DataCase& c = GetParam();
    // Sixteen bytes keep the expected images short and put the limit within reach: four bytes at
    // 12 just fit, four at 13 do not.
    FlashRig rig(c.midi + " memory-size=\"16\"");
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(c.message, c.reply.size()), c.reply);
    // An image alone cannot show a write that leaves a byte's value as it was, so the ranges are
    // checked as well.
    EXPECT_NE(rig.DumpFile("manifest.json").find(c.written), std::string::npos) << rig.DumpFile("manifest.json");
    // Each mode writes to a memory of its own, so a row that stores in one expects the other
    // untouched.
    EXPECT_EQ(rig.DumpFile("memory-boot.bin"), c.boot);
    EXPECT_EQ(rig.DumpFile("memory-normal.bin"), c.normal);
}

// Status 0 means stored and 4 refused; a refusal changes neither memory. A wrong family gets
// silence. A wrong model byte gets a 4 from 0x150001, while 0xE0001 stores the data and answers
// with its own model 1, not the 7F it was sent. The frame holds four address bytes and one count
// byte; a count of 2 with a single pair of nibbles is refused, and so is a nibble byte of 0x10. In
// normal operation 0x120000 stores or refuses without a reply, so only the dump tells the two
// apart.
INSTANTIATE_TEST_SUITE_P(
    Table, SimFlashData,
    testing::Values(
        DataCase{"stored in boot code", "device-id=\"0x150001\" version=\"1.02\" update-mode=\"true\"",
                 Data(0x15, 0x01, 3, {0x12, 0xAB, 0x00, 0xFF}), Status(0x15, 0x01, 0),
                 R"("written": {"boot": [[3, 4]], "normal": []})", Image(16, 3, {0x12, 0xAB, 0x00, 0xFF}), kUntouched},
        DataCase{"stored apart in normal operation", "device-id=\"0x150001\" version=\"1.02\"",
                 Data(0x15, 0x01, 12, {1, 2, 3, 4}), Status(0x15, 0x01, 0),
                 R"("written": {"boot": [], "normal": [[12, 4]]})", kUntouched, Image(16, 12, {1, 2, 3, 4})},
        DataCase{"GS70 refuses another model byte", "device-id=\"0x150001\" version=\"1.02\" update-mode=\"true\"",
                 Data(0x15, 0x7F, 0, {1}), Status(0x15, 0x01, 4), R"("written": {"boot": [], "normal": []})",
                 kUntouched, kUntouched},
        DataCase{"N7 takes any model byte", "device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\"",
                 Data(0x0E, 0x7F, 0, {9}), Status(0x0E, 0x01, 0), R"("written": {"boot": [[0, 1]], "normal": []})",
                 Image(16, 0, {9}), kUntouched},
        DataCase{"past the memory's end", "device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\"",
                 Data(0x0E, 0x01, 13, {1, 2, 3, 4}), Status(0x0E, 0x01, 4), R"("written": {"boot": [], "normal": []})",
                 kUntouched, kUntouched},
        DataCase{"far past the memory's end", "device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\"",
                 Data(0x0E, 0x01, 0x0FFFFFFF, {1}), Status(0x0E, 0x01, 4), R"("written": {"boot": [], "normal": []})",
                 kUntouched, kUntouched},
        DataCase{"a nibble byte above 0F",
                 "device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\"",
                 {0xF0, 0x00, 0x3F, 0x2A, 0x0E, 0x01, 0x60, 0, 0, 0, 0, 1, 0x10, 0x00, 0xF7},
                 Status(0x0E, 0x01, 4),
                 R"("written": {"boot": [], "normal": []})",
                 kUntouched,
                 kUntouched},
        DataCase{"a count that the length does not hold",
                 "device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\"",
                 {0xF0, 0x00, 0x3F, 0x2A, 0x0E, 0x01, 0x60, 0, 0, 0, 0, 2, 0x01, 0x00, 0xF7},
                 Status(0x0E, 0x01, 4),
                 R"("written": {"boot": [], "normal": []})",
                 kUntouched,
                 kUntouched},
        DataCase{"another family's message",
                 "device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\"",
                 Data(0x15, 0x01, 0, {1}),
                 {},
                 R"("written": {"boot": [], "normal": []})",
                 kUntouched,
                 kUntouched},
        DataCase{"KEL stored in boot code", "device-id=\"0x500\" version=\"2.01\" update-mode=\"true\"",
                 KelData(3, {0x12, 0xAB, 0x00, 0xFF}), KelStatus(0), R"("written": {"boot": [[3, 4]], "normal": []})",
                 Image(16, 3, {0x12, 0xAB, 0x00, 0xFF}), kUntouched},
        DataCase{"KEL a count that the length does not hold",
                 "device-id=\"0x600\" version=\"1.30\" update-mode=\"true\"",
                 {0xF0, 0x00, 0x3F, 0x2A, 0x01, 0x60, 0, 0, 0, 0, 2, 0x01, 0x00, 0xF7},
                 KelStatus(4),
                 R"("written": {"boot": [], "normal": []})",
                 kUntouched,
                 kUntouched},
        DataCase{"KEL past the memory's end", "device-id=\"0x600\" version=\"1.30\" update-mode=\"true\"",
                 KelData(13, {1, 2, 3, 4}), KelStatus(4), R"("written": {"boot": [], "normal": []})", kUntouched,
                 kUntouched},
        DataCase{"KEL ignores the newer form",
                 "device-id=\"0x600\" version=\"1.30\" update-mode=\"true\"",
                 Data(0x00, 0x00, 0, {1}),
                 {},
                 R"("written": {"boot": [], "normal": []})",
                 kUntouched,
                 kUntouched},
        DataCase{"Tessel4 stores silently in normal operation",
                 "device-id=\"0x120000\" version=\"1.02\"",
                 Data(0x12, 0x00, 1, {5, 6}),
                 {},
                 R"("written": {"boot": [], "normal": [[1, 2]]})",
                 kUntouched,
                 Image(16, 1, {5, 6})},
        DataCase{"Tessel4 refuses silently in normal operation",
                 "device-id=\"0x120000\" version=\"1.02\"",
                 Data(0x12, 0x00, 13, {1, 2, 3, 4}),
                 {},
                 R"("written": {"boot": [], "normal": []})",
                 kUntouched,
                 kUntouched},
        DataCase{"Tessel4 answers in boot code", "device-id=\"0x120000\" version=\"1.02\" update-mode=\"true\"",
                 Data(0x12, 0x00, 1, {5, 6}), Status(0x12, 0x00, 0), R"("written": {"boot": [[1, 2]], "normal": []})",
                 Image(16, 1, {5, 6}), kUntouched}),
    [](const testing::TestParamInfo<DataCase>& info) { return SimCaseName(info.param.name); });

TEST(SimFlashDump, MergesWrittenRangesCountsTrafficAndLogsEveryMessage)
{
    QvScopedTimeScale scale;
    // A memory of 256 bytes makes room for the write at address 200.
    FlashRig rig("device-id=\"0x150002\" version=\"1.02\" update-mode=\"true\" memory-size=\"256\"");
    ASSERT_TRUE(rig.Ready());
    const Bytes first = Counting(100);
    const Bytes second = Counting(27, 3);
    // The handshake goes unanswered but counts below as an incoming message of 9 bytes.
    EXPECT_EQ(rig.Exchange(Handshake(0x01, 0x00), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(Data(0x15, 0x02, 0, first), 10), Status(0x15, 0x02, 0));
    // Starts at 100, right after the first block's last address 99, so the two blocks must show up
    // as one range of 127 bytes; the byte at 200 leaves a gap and stays apart.
    EXPECT_EQ(rig.Exchange(Data(0x15, 0x02, 100, second), 10), Status(0x15, 0x02, 0));
    EXPECT_EQ(rig.Exchange(Data(0x15, 0x02, 200, {7}), 10), Status(0x15, 0x02, 0));
    const std::string manifest = rig.DumpFile("manifest.json");
    EXPECT_NE(manifest.find(R"("written": {"boot": [[0, 127], [200, 1]], "normal": []})"), std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find(R"("final_mode": "boot")"), std::string::npos) << manifest;
    // Each data message is 13 framing bytes and two per data byte, so the sum is 9 + 213 + 67 + 15
    // = 304 bytes.
    const size_t bytesIn = 9 + (13 + 200) + (13 + 54) + (13 + 2);
    EXPECT_NE(manifest.find("\"bytes_in\": " + std::to_string(bytesIn) + ","), std::string::npos) << manifest;
    // Three status replies of 10 bytes each; the handshake adds none.
    EXPECT_NE(manifest.find(R"("bytes_out": 30,)"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(R"("messages_in": 4,)"), std::string::npos) << manifest;
    const std::string events = rig.DumpFile("events.jsonl");
    EXPECT_NE(events.find(R"("dir":"in","length":9,"op":"handshake","mode":"boot","model":1,"value":0})"),
              std::string::npos)
        << events;
    // The second data message has 13 + 2 * 27 = 67 bytes on the wire, but the count gives the 27
    // bytes it carries. Neighbouring literals join into one string, so the fields must appear in
    // exactly this order.
    EXPECT_NE(events.find(R"("dir":"in","length":67,"op":"data","mode":"boot","number":2,"model":2,"address":100,)"
                          R"("count":27})"),
              std::string::npos)
        << events;
    EXPECT_NE(events.find(R"("dir":"out","length":10,"op":"status","mode":"boot","status":0})"), std::string::npos)
        << events;
}

TEST(SimFlashDump, KeepsMemoryAndModeAcrossUnplugAndReplug)
{
    QvScopedTimeScale scale;
    FlashRig rig("device-id=\"0xE0001\" version=\"1.02\" memory-size=\"16\"");
    ASSERT_TRUE(rig.Ready());
    // Mode 1 takes the device out of the mode it starts in, so a boot identity after the replug
    // can only come from the state that was kept.
    EXPECT_EQ(rig.Exchange(Mode(0x0E, 0x01, 1), 0), Bytes{});
    ASSERT_TRUE(rig.RebootPassed());
    EXPECT_EQ(rig.Exchange(Data(0x0E, 0x01, 2, {0x44}), 10), Status(0x0E, 0x01, 0));
    ASSERT_TRUE(rig.World().Unplug("flash"));
    EXPECT_EQ(rig.Exchange(kInquiry, 0), Bytes{}) << "unplugged";
    ASSERT_TRUE(rig.World().Replug("flash", 0));
    EXPECT_EQ(rig.Exchange(kInquiry, 17), Identity(0x0E, 0x01, true, 0, '1', '0', '2'));
    // The byte written before the unplugging is still in the boot memory, at address 2.
    EXPECT_EQ(rig.DumpFile("memory-boot.bin"), Image(16, 2, {0x44}));
}

}  // namespace
