// The flash image the device takes: its version answered once it holds all
// of it, named by an absolute path or one relative to the scenario file.
#include "support/SimCaseName.h"
#include "support/SimFlashRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <zlib.h>

namespace {

// --- the image taken -------------------------------------------------------

// A flash image file as the maker's tools write one: "FORM" size "QvFF",
// "HEAD" (52 bytes: header word, version word, product id, compression,
// uncompressed size, the rest zero), "data" (the payload, zlib when compressed).
Bytes FlashImage(u32 versionWord, const Bytes& payload, bool compressed)
{
    // Appends the value with its highest byte first, as the chunk sizes and header words need it:
    // 52 becomes 00 00 00 34.
    const auto word = [](Bytes& out, u32 value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(u8(value >> shift));
    };
    Bytes data = payload;
    if (compressed) {
        // The worst-case size for this payload. compress2 needs that much room, then sets the
        // variable to the length it really wrote, and the buffer is cut to that.
        uLongf size = compressBound(uLong(payload.size()));
        data.assign(size, 0);
        // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(compress2(data.data(), &size, payload.data(), uLong(payload.size()), 9), Z_OK);
        data.resize(size);
    }
    Bytes head;
    // Five words, 20 bytes in all. The uncompressed size is filled in for compressed data and is 0
    // otherwise.
    for (const u32 value : {0u, versionWord, 0x150001u, u32(compressed), compressed ? u32(payload.size()) : 0u})
        word(head, value);
    // Adds 32 zero bytes after the five words to reach the fixed header length.
    head.resize(52, 0);
    // The form type "QvFF" is part of the body, so the size after "FORM" counts it.
    Bytes body = {'Q', 'v', 'F', 'F', 'H', 'E', 'A', 'D'};
    word(body, u32(head.size()));
    body.insert(body.end(), head.begin(), head.end());
    body.insert(body.end(), {'d', 'a', 't', 'a'});
    // Written before the padding, so it gives the true length of the data and not the padded one.
    word(body, u32(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    // Chunks take an even number of bytes. Data of 5 bytes is written with the size 5 but fills 6,
    // and the size after "FORM" includes the extra byte.
    if (data.size() % 2 != 0)
        body.push_back(0);
    Bytes file = {'F', 'O', 'R', 'M'};
    // Leaves out the 8 bytes of "FORM" and the size itself. An uncompressed payload of 100 bytes
    // gives a body of 172 and a file of 180.
    word(file, u32(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// The word is 0x01100000: the top byte holds the 1 before the point, and the next two hex digits
// are the 1 and 0 after it.
constexpr u32 kImageVersion = 1u << 24 | 1u << 20;  // 1.10
// This run and the next serve twice: as messages sent to the device and as parts of the image's
// payload. What is sent therefore matches the image byte for byte unless a case alters it.
const Bytes kCodeRun = Data(0x15, 0x01, 0x100, Counting(16));
const Bytes kTailRun = Data(0x15, 0x01, 0x2000, Counting(16, 3));

struct ImageStep {
    Bytes send;
    size_t reply = 0;  // bytes the device answers with
    // The wait follows this step's send, so the next message finds the device running again.
    bool reboots = false;
};

struct ImageCase {
    const char* name;
    std::string faults;
    bool compressed;
    std::vector<ImageStep> steps;
    // False also covers an update that stores a part of the image; the device then keeps its old
    // version.
    bool taken;  // the device then answers with the image's version
};

class SimFlashImage : public testing::TestWithParam<ImageCase> {
protected:
    QvScopedTimeScale scale;
};

// Builds an image from the two runs with a mode message between them, plays the case's messages,
// and judges the outcome by the version the device answers and the one its manifest records.
TEST_P(SimFlashImage, AnswersTheImagesVersionOnlyOnceItHoldsAllOfIt)
{
    const ImageCase& c = GetParam();
    QvTempFolder folder;
    Bytes payload = kCodeRun;
    // A real update stream may carry mode messages as well as data. The first case never sends
    // this one and is still taken, so it does not count as content the device has to hold.
    const Bytes leave = Mode(0x15, 0x01, 3);
    payload.insert(payload.end(), leave.begin(), leave.end());
    payload.insert(payload.end(), kTailRun.begin(), kTailRun.end());
    ASSERT_TRUE(QvWriteTestFile(folder / "image.flash", Text(FlashImage(kImageVersion, payload, c.compressed))));
    // The device starts at 1.02 while the image says 1.10, so the answered version tells whether
    // the image was taken.
    FlashRig rig("device-id=\"0x150001\" version=\"1.02\" image=\"" + (folder / "image.flash") + "\"", c.faults);
    ASSERT_TRUE(rig.Ready());
    const Bytes old = Identity(0x15, 0x01, false, 0, '1', '0', '2');
    // Naming an image in the scenario does not change the version by itself; the device has to
    // receive the data first.
    EXPECT_EQ(rig.Exchange(kInquiry, old.size()), old) << "before the update";
    for (const ImageStep& step : c.steps) {
        // The reply is read but not compared, because accepted and refused messages both answer
        // here and the cases differ in the final version alone.
        static_cast<void>(rig.Exchange(step.send, step.reply));
        if (step.reboots) {
            ASSERT_TRUE(rig.RebootPassed());
        }
    }
    // The boot-code argument is false for each case, since the one that enters boot code leaves it
    // again with mode 3.
    const Bytes now = c.taken ? Identity(0x15, 0x01, false, 0, '1', '1', '0') : old;
    EXPECT_EQ(rig.Exchange(kInquiry, now.size()), now);
    EXPECT_NE(rig.DumpFile("manifest.json").find(c.taken ? "\"final_version\": \"1.10\"" : "\"final_version\": \"1.02\""),
              std::string::npos);
}

// The third case stores the first run in boot code and the second in normal operation, so the
// image may be spread over both modes. The refused message has the right address and data but
// names model 0x02 instead of 0x01, so the tail is still missing. With flash-flip at 2, it is the
// tail run that ends up one bit away from the image, which is enough to keep 1.02.
INSTANTIATE_TEST_SUITE_P(
    Table, SimFlashImage,
    testing::Values(
        ImageCase{"whole image in normal operation", "", false, {{kCodeRun, 10}, {kTailRun, 10}}, true},
        ImageCase{"compressed image", "", true, {{kCodeRun, 10}, {kTailRun, 10}}, true},
        ImageCase{"code in boot code then the rest",
                  "",
                  false,
                  {{Mode(0x15, 0x01, 1), 0, true}, {kCodeRun, 10}, {Mode(0x15, 0x01, 3), 0, true}, {kTailRun, 10}},
                  true},
        ImageCase{"interrupted before its last message", "", false, {{kCodeRun, 10}}, false},
        ImageCase{"last message refused for its model",
                  "",
                  false,
                  {{kCodeRun, 10}, {Data(0x15, 0x02, 0x2000, Counting(16, 3)), 10}},
                  false},
        ImageCase{"every message refused by status", R"(<fault kind="flash-status" value="4"/>)", false,
                  {{kCodeRun, 10}, {kTailRun, 10}}, false},
        ImageCase{"a stored bit flipped", R"(<fault kind="flash-flip" value="2"/>)", false,
                  {{kCodeRun, 10}, {kTailRun, 10}}, false}),
    [](const testing::TestParamInfo<ImageCase>& info) { return SimCaseName(info.param.name); });

// The image named by its absolute path or by one relative to the scenario
// file's folder: a file that is no flash image stops the world, its message
// naming the file it read.
TEST(SimFlashImageFile, AFileThatIsNoFlashImageStopsTheWorld)
{
    QvTempFolder folder;
    // Begins like a flash image but has no valid form type after "FORM", so the first four letters
    // are not enough to pass.
    ASSERT_TRUE(QvWriteTestFile(folder / "image.flash", "FORMjunk"));
    const std::string scenario = folder / "world.xml";
    for (const std::string& given : {folder / "image.flash", std::string("image.flash")}) {
        SCOPED_TRACE(given);
        // Written anew in each round, with the image named by its full path first and then by its
        // bare file name.
        ASSERT_TRUE(QvWriteTestFile(scenario,
                                    Scenario("device-id=\"0x150001\" version=\"1.02\" image=\"" + given + "\"")));
        // The wrapper passes the path of an existing scenario file, where the other tests pass the
        // scenario's text. The relative name needs a known folder to start from.
        QvSimTestWorld sim(QvSimScenarioFile{scenario});
        EXPECT_FALSE(sim.Started());
        // The same message is expected in both rounds: the relative name has to appear as the full
        // path it was resolved to.
        EXPECT_EQ(sim.Error(), scenario + ":3: \"image\" of <midi> cannot be used: \"" + (folder / "image.flash") +
                                   "\": not a \"QvFF\" or \"QvFL\" flash image");
    }
}

// --- settings -------------------------------------------------------------

struct SettingsCase {
    const char* name;
    std::string scenario;
    std::string error;  // after "<scenario path>:"
};

class SimFlashSettings : public testing::TestWithParam<SettingsCase> {};

// These worlds must not start, so no device is talked to. The whole message is compared, including
// the line number it begins with.
TEST_P(SimFlashSettings, StopTheWorldsStartWithOneMessageNamingFileAndLine)
{
    const SettingsCase& c = GetParam();
    QvSimTestWorld sim(c.scenario);
    EXPECT_FALSE(sim.Started());
    EXPECT_EQ(sim.Error(), sim.ScenarioPath() + ":" + c.error);
}

// Used both in the scenario and in the expected message, so the two cannot drift apart.
const std::string kNoSuchFile = "/nonexistent/flash-memory.bin";

INSTANTIATE_TEST_SUITE_P(
    Table, SimFlashSettings,
    testing::Values(
        SettingsCase{"mode reply", Scenario("device-id=\"0x150001\" version=\"1.02\" mode-reply=\"maybe\""),
                     "3: \"mode-reply\" of <midi> is not none or status: \"maybe\""},
        SettingsCase{"boot id of another family",
                     Scenario("device-id=\"0x120007\" version=\"1.02\" boot-id=\"0x110006\""),
                     "3: \"boot-id\" of <midi> is not a device id of the device's family"},
        SettingsCase{"KEL boot id of a family", Scenario("device-id=\"0x500\" version=\"1.02\" boot-id=\"0x150001\""),
                     "3: \"boot-id\" of <midi> is not a device id of the device's family"},
        SettingsCase{"no version", Scenario("device-id=\"0x150001\""), "3: <midi> needs the attribute \"version\""},
        SettingsCase{"reboot time", Scenario("device-id=\"0x150001\" version=\"1.02\" reboot-ms=\"-1\""),
                     "3: \"reboot-ms\" of <midi> is not a number: \"-1\""},
        SettingsCase{"memory size", Scenario("device-id=\"0x150001\" version=\"1.02\" memory-size=\"0\""),
                     "3: \"memory-size\" of <midi> is out of range (1 to 0x1000000): 0"},
        SettingsCase{"memory file", Scenario("device-id=\"0x150001\" version=\"1.02\" memory=\"" + kNoSuchFile + "\""),
                     "3: \"memory\" of <midi> cannot be read: \"" + kNoSuchFile + "\": No such file or directory"},
        SettingsCase{"empty dump", Scenario("device-id=\"0x150001\" version=\"1.02\" dump=\"\""),
                     "3: \"dump\" of <midi> is empty"},
        SettingsCase{
            "resume from nothing", Scenario("device-id=\"0x150001\" version=\"1.02\" resume=\"/nonexistent/dump\""),
            "3: \"resume\" of <midi> cannot be used: \"/nonexistent/dump\": memory-normal.bin: No such file or "
            "directory"},
        SettingsCase{"unknown setting", Scenario("device-id=\"0x150001\" version=\"1.02\" reboot=\"5\""),
                     "3: unknown attribute \"reboot\" of <midi>"},
        SettingsCase{"link rate",
                     Scenario("device-id=\"0x150001\" version=\"1.02\"", "", "link-bytes-per-second=\"0\""),
                     "4: \"link-bytes-per-second\" of <platform-port> is out of range (1 to 0x5F5E100): 0"},
        SettingsCase{
            "fault value",
            Scenario("device-id=\"0x150001\" version=\"1.02\"", "<fault kind=\"flash-reboot-after\" value=\"0\"/>\n"),
            "6: \"value\" of <fault> is out of range (1 to 0xFFFFFFFF): 0"},
        SettingsCase{
            "status above a data byte",
            Scenario("device-id=\"0x150001\" version=\"1.02\"", "<fault kind=\"flash-status\" value=\"128\"/>\n"),
            "6: \"value\" of <fault> is out of range (0 to 127): 128"},
        SettingsCase{"late by more than an hour",
                     Scenario("device-id=\"0x150001\" version=\"1.02\"",
                              "<fault kind=\"flash-late-ms\" value=\"4294967295\"/>\n"),
                     "6: \"value\" of <fault> is out of range (1 to 0x36EE80): 4294967295"}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return SimCaseName(info.param.name); });

TEST(SimFlashSettingsFile, AMemoryFileLargerThanTheMemoryIsRefused)
{
    QvTempFolder folder;
    // Seventeen characters, one more than the 16 bytes the memory is given.
    ASSERT_TRUE(QvWriteTestFile(folder / "memory.bin", "0123456789ABCDEFG"));
    QvSimTestWorld sim(Scenario("device-id=\"0x150001\" version=\"1.02\" memory-size=\"16\" memory=\"" +
                                (folder / "memory.bin") + "\""));
    EXPECT_FALSE(sim.Started());
    EXPECT_EQ(sim.Error(), sim.ScenarioPath() + ":3: \"memory\" of <midi> holds more than the memory size, 16 bytes");
}

// A device unplugged in boot code with something in each memory comes back in
// the next world as it was, with nothing written there yet.
TEST(SimFlashSettingsFile, AResumedDumpGivesEachModeItsMemoryAndTheModeLeft)
{
    QvScopedTimeScale scale;
    // Starts in normal operation, so the first byte goes to the normal memory and the second, sent
    // after the reboot, to the boot-code one.
    FlashRig before("device-id=\"0xE0001\" version=\"1.02\" memory-size=\"8\"");
    ASSERT_TRUE(before.Ready());
    EXPECT_EQ(before.Exchange(Data(0x0E, 1, 0, {'n'}), 10), kOk);
    EXPECT_EQ(before.Exchange(Mode(0x0E, 0x01, 1), 0), Bytes{});
    ASSERT_TRUE(before.RebootPassed());
    EXPECT_EQ(before.Exchange(Data(0x0E, 1, 1, {'b'}), 10), kOk);
    // Stops here if the first world left no dump, as the second would then fail to start for want
    // of it.
    ASSERT_NE(before.DumpFile("manifest.json"), "(missing)");

    // Does not set update-mode, so the boot-code identity below can come from nothing but the
    // resumed dump.
    FlashRig after("device-id=\"0xE0001\" version=\"1.02\" memory-size=\"8\" resume=\"" + before.DumpFolder() + "\"");
    ASSERT_TRUE(after.Ready());
    EXPECT_EQ(after.Exchange(kInquiry, 17), kBootIdentity);
    // The two memories differ in both letter and address, 'n' at 0 and 'b' at 1, so mixing them up
    // or merging them would show.
    EXPECT_EQ(after.DumpFile("memory-normal.bin"), Image(8, 0, {'n'}));
    EXPECT_EQ(after.DumpFile("memory-boot.bin"), Image(8, 1, {'b'}));
    // The lists cover what this world wrote, so they are empty although both memories hold bytes
    // from the earlier one.
    EXPECT_NE(after.DumpFile("manifest.json").find(R"("written": {"boot": [], "normal": []})"), std::string::npos);
}

TEST(SimFlashSettingsFile, ResumeAndMemoryExcludeEachOther)
{
    QvTempFolder folder;
    // A usable memory file, while the resume folder holds no dump. The expected message is still
    // the one about the two settings, not one about a missing memory-normal.bin.
    ASSERT_TRUE(QvWriteTestFile(folder / "memory.bin", "0123"));
    QvSimTestWorld sim(Scenario("device-id=\"0x150001\" version=\"1.02\" memory=\"" + (folder / "memory.bin") +
                                "\" resume=\"" + folder.Path() + "\""));
    EXPECT_FALSE(sim.Started());
    EXPECT_EQ(sim.Error(), sim.ScenarioPath() + ":3: \"resume\" and \"memory\" of <midi> exclude each other");
}

TEST(SimFlashSettingsFile, AMemoryFileIsTheInitialContentOfBothModes)
{
    QvScopedTimeScale scale;
    QvTempFolder folder;
    ASSERT_TRUE(QvWriteTestFile(folder / "memory.bin", "0123"));
    FlashRig rig("device-id=\"0xE0001\" version=\"1.02\" memory-size=\"8\" memory=\"" + (folder / "memory.bin") + "\"");
    ASSERT_TRUE(rig.Ready());
    // Sent in normal operation, so it changes address 1 of that memory and must leave the
    // boot-code copy alone.
    EXPECT_EQ(rig.Exchange(Data(0x0E, 1, 1, {'x'}), 10), kOk);
    // The text is the four characters 0, x, 2, 3, not a hex number: the file's "0123" with its
    // second byte overwritten. The four bytes the file does not cover read 0xFF.
    EXPECT_EQ(rig.DumpFile("memory-normal.bin"), std::string("0x23\xFF\xFF\xFF\xFF", 8));
    EXPECT_EQ(rig.DumpFile("memory-boot.bin"), std::string("0123\xFF\xFF\xFF\xFF", 8));
}

}  // namespace
