// The TesselLive patch banks the flash device keeps: stored, read back,
// started from a file, resumed from a dump, and their fault switches.
#include "support/SimCaseName.h"
#include "support/SimFlashRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// --- TesselLive patch banks ------------------------------------------------

constexpr size_t kPatchBytes = 160;
// Four banks of 128 patches and one bank holding a single patch: 513 slots of 160 bytes, 82080 in
// all.
constexpr size_t kPatchFileBytes = (4 * 128 + 1) * kPatchBytes;

// The host's own packing of a patch message: 23 groups of a top-bit byte
// (bit 6 for the first) and seven 7-bit bytes, the last group padded.
Bytes PatchMessage(u8 bankHigh, u8 bankLow, u8 number, const Bytes& patch)
{
    // 12 header bytes, 23 groups of 8 and the closing F7 make the 197 bytes that the tests wait
    // for when they read a patch back.
    Bytes message = {0xF0, 0x00, 0x3F, 0x2A, 0x14, 0x00, 0x7B, 0x00, bankHigh, bankLow, number, 0x00};
    for (size_t group = 0; group < 23; ++group) {
        Bytes seven(7, 0);
        u8 tops = 0;
        for (size_t k = 0; k < 7; ++k) {
            const size_t at = group * 7 + k;
            // 23 groups hold 161 bytes, one more than a patch, so the last position lies past its
            // end and takes 0 instead.
            const u8 byte = at < patch.size() ? patch[at] : 0;
            // The first byte's top bit goes to bit 6, the seventh's to bit 0. In the last group of
            // the zero patch the two FF checksum bytes sit at k = 4 and k = 5, so the top-bit byte
            // is 04 | 02 = 06.
            tops = u8(tops | (byte >> 7) << (6 - k));
            seven[k] = byte & 0x7F;
        }
        message.push_back(tops);
        message.insert(message.end(), seven.begin(), seven.end());
    }
    message.push_back(0xF7);
    return message;
}

Bytes PatchRequest(u8 bankHigh, u8 bankLow, u8 number)
{
    return {0xF0, 0x00, 0x3F, 0x2A, 0x14, 0x00, 0x7C, 0x00, bankHigh, bankLow, number, 0xF7};
}

// Names neither bank nor number, so the same nine bytes serve for every slot.
const Bytes kPatchAck = {0xF0, 0x00, 0x3F, 0x2A, 0x14, 0x00, 0x7E, 0x00, 0xF7};

// 158 bytes and the checksum as stored (low byte first).
Bytes PatchOf(u8 first, u8 step, u8 low, u8 high)
{
    Bytes patch(158);
    for (size_t i = 0; i < patch.size(); ++i)
        patch[i] = u8(first + i * step);
    patch.push_back(low);
    patch.push_back(high);
    return patch;
}

const Bytes kZeroPatch = PatchOf(0, 0, 0xFF, 0xFF);
// The values from 128 to 157 have their top bit set, so this patch exercises the top-bit bytes in
// its data as well, where the zero patch does so only in its checksum. The checksum A3E0 is stored
// as E0, A3.
const Bytes kCountingPatch = PatchOf(0, 1, 0xE0, 0xA3);

class SimFlashPatchBanks : public testing::Test {
protected:
    QvScopedTimeScale scale;
    static constexpr char kLive[] = "device-id=\"0x140000\" version=\"1.21\"";
};

// Patches with the checksums worked out by hand are stored and read back in
// their slots; a damaged checksum is refused unanswered; patches the device
// lacks and messages in boot code go unanswered.
TEST_F(SimFlashPatchBanks, StoresPatchesWhoseChecksumHoldsAndAnswersRequests)
{
    FlashRig rig(kLive);
    ASSERT_TRUE(rig.Ready());
    struct Step {
        const char* name;
        Bytes sent;
        Bytes answer;
    };
    const Bytes damaged = PatchOf(0, 0, 0xFE, 0xFF);
    // The steps share one device and build on each other: the reads need the patches stored before
    // them, and the read after the damaged patch shows that the refusal left the slot as it was.
    const Step steps[] = {
        {"zeros to (00 01) 3", PatchMessage(0x00, 0x01, 3, kZeroPatch), kPatchAck},
        {"counting to (7F 7F) 0", PatchMessage(0x7F, 0x7F, 0, kCountingPatch), kPatchAck},
        {"read (00 01) 3", PatchRequest(0x00, 0x01, 3), PatchMessage(0x00, 0x01, 3, kZeroPatch)},
        {"read (7F 7F) 0", PatchRequest(0x7F, 0x7F, 0), PatchMessage(0x7F, 0x7F, 0, kCountingPatch)},
        {"a damaged checksum", PatchMessage(0x00, 0x01, 3, damaged), {}},
        {"still the zeros", PatchRequest(0x00, 0x01, 3), PatchMessage(0x00, 0x01, 3, kZeroPatch)},
        {"(7F 7F) holds patch 0 alone", PatchRequest(0x7F, 0x7F, 1), {}},
        {"no bank (01 00)", PatchRequest(0x01, 0x00, 0), {}},
        {"a patch to a bank it lacks", PatchMessage(0x01, 0x00, 0, kZeroPatch), {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(rig.Exchange(step.sent, step.answer.size()), step.answer);
    }
    const std::string dumped = rig.DumpFile("patches.bin");
    ASSERT_EQ(dumped.size(), kPatchFileBytes);
    // Bank (00 01) is the second in the file, so its patch 3 is slot 128 + 3 = 131, at offset
    // 20960. The single patch of (7F 7F) comes last, as slot 512.
    EXPECT_EQ(dumped.substr((128 + 3) * kPatchBytes, kPatchBytes), Text(kZeroPatch));
    EXPECT_EQ(dumped.substr(512 * kPatchBytes, kPatchBytes), Text(kCountingPatch));
}

TEST_F(SimFlashPatchBanks, BootCodeKeepsNoPatches)
{
    FlashRig rig("device-id=\"0x140000\" version=\"1.21\" update-mode=\"true\"");
    ASSERT_TRUE(rig.Ready());
    // The checksum is sound and the slot exists, so only the mode can be the reason for the
    // silence.
    EXPECT_EQ(rig.Exchange(PatchMessage(0x00, 0x00, 0, kZeroPatch), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(PatchRequest(0x00, 0x00, 0), 0), Bytes{});
}

// A patch-banks file is what the device starts with, and its dump what a
// resumed device starts with.
TEST_F(SimFlashPatchBanks, StartsFromItsFileAndResumesFromItsDump)
{
    QvTempFolder folder;
    std::string file(kPatchFileBytes, '\0');
    // Even slots get zeros and odd ones the counting patch, so an answer from a neighbouring slot
    // would show. Patch 5 of bank (7F 00) is slot 256 + 5 = 261, an odd one.
    for (size_t slot = 0; slot < 4 * 128 + 1; ++slot)
        file.replace(slot * kPatchBytes, kPatchBytes, Text(slot % 2 == 0 ? kZeroPatch : kCountingPatch));
    ASSERT_TRUE(QvWriteTestFile(folder / "patches.bin", file));
    {
        FlashRig rig(std::string(kLive) + " patch-banks=\"" + (folder / "patches.bin") + "\"");
        ASSERT_TRUE(rig.Ready());
        EXPECT_EQ(rig.Exchange(PatchRequest(0x7F, 0x00, 5), 197), PatchMessage(0x7F, 0x00, 5, kCountingPatch));
        EXPECT_EQ(rig.Exchange(PatchMessage(0x7F, 0x00, 5, kZeroPatch), 9), kPatchAck);
        // The expected file gets the same change: one slot differs, and the other 512 must come
        // out as they went in.
        file.replace((256 + 5) * kPatchBytes, kPatchBytes, Text(kZeroPatch));
        EXPECT_EQ(rig.DumpFile("patches.bin"), file);
        // The dump outlives the rig only in a copy.
        ASSERT_TRUE(QvWriteTestFile(folder / "manifest.json", rig.DumpFile("manifest.json")));
        // This replaces the folder's starting patches.bin with the dumped one, so the resumed
        // device cannot find the old banks there.
        for (const char* name : {"memory-normal.bin", "memory-boot.bin", "patches.bin"})
            ASSERT_TRUE(QvWriteTestFile(folder / name, rig.DumpFile(name)));
    }
    FlashRig resumed(std::string(kLive) + " resume=\"" + folder.Path() + "\"");
    ASSERT_TRUE(resumed.Ready());
    EXPECT_EQ(resumed.Exchange(PatchRequest(0x7F, 0x00, 5), 197), PatchMessage(0x7F, 0x00, 5, kZeroPatch));
}

struct PatchFaultCase {
    const char* name;
    std::string faults;
    // Message sent and answer expected, in order on one device; an empty answer means silence.
    std::vector<std::pair<Bytes, Bytes>> exchanges;
};

// The base class is already a test fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in testing::Test a second time.
class SimFlashPatchFaults : public SimFlashPatchBanks, public testing::WithParamInterface<PatchFaultCase> {};

TEST_P(SimFlashPatchFaults, AnswerAsTheSwitchSays)
{
    const PatchFaultCase& c = GetParam();
    FlashRig rig(kLive, c.faults);
    ASSERT_TRUE(rig.Ready());
    for (const auto& [sent, answer] : c.exchanges)
        EXPECT_EQ(rig.Exchange(sent, answer.size()), answer);
}

Bytes WithByte(Bytes bytes, size_t at, u8 value)
{
    bytes[at] = value;
    return bytes;
}

// A read is answered in the same form as the patch was sent, so the message that stores patch 7 is
// also the reply expected for it.
const Bytes kStored = PatchMessage(0x00, 0x00, 7, kZeroPatch);

// Patch byte n travels in message byte 13 + 8 * (n / 7) + n % 7: 158 gives 13 + 176 + 4 = 193, and
// 40 gives 13 + 40 + 5 = 58. Flipping bit 0 turns 7F into 7E and 00 into 01. The bank number 32512
// is 0x7F00, high byte 7F and low byte 00. The correct second reply shows that a dropped request
// or a bad checksum happens once and leaves the stored patch alone.
INSTANTIATE_TEST_SUITE_P(Faults, SimFlashPatchFaults,
                         testing::Values(PatchFaultCase{"one request dropped",
                                                        R"(<fault kind="patch-drop" value="1"/>)",
                                                        {{PatchMessage(0x00, 0x00, 7, kZeroPatch), kPatchAck},
                                                         {PatchRequest(0x00, 0x00, 7), {}},
                                                         {PatchRequest(0x00, 0x00, 7), kStored}}},
                                         // Bits 0-6 of byte 158 travel in message byte 193.
                                         PatchFaultCase{"one reply with a bad checksum",
                                                        R"(<fault kind="patch-bad-checksum" value="1"/>)",
                                                        {{PatchMessage(0x00, 0x00, 7, kZeroPatch), kPatchAck},
                                                         {PatchRequest(0x00, 0x00, 7), WithByte(kStored, 193, 0x7E)},
                                                         {PatchRequest(0x00, 0x00, 7), kStored}}},
                                         PatchFaultCase{"one patch stored unacknowledged",
                                                        R"(<fault kind="patch-no-ack" value="1"/>)",
                                                        {{PatchMessage(0x00, 0x00, 7, kZeroPatch), {}},
                                                         {PatchRequest(0x00, 0x00, 7), kStored}}},
                                         // Bits 0-6 of patch byte 40 travel in message byte 58.
                                         PatchFaultCase{"a stored bit flips after the acknowledgement",
                                                        R"(<fault kind="patch-flip" value="2"/>)",
                                                        {{PatchMessage(0x00, 0x00, 7, kCountingPatch), kPatchAck},
                                                         {PatchMessage(0x00, 0x00, 7, kZeroPatch), kPatchAck},
                                                         {PatchRequest(0x00, 0x00, 7), WithByte(kStored, 58, 0x01)}}},
                                         PatchFaultCase{"a silent bank",
                                                        R"(<fault kind="patch-bank-silent" value="32512"/>)",
                                                        {{PatchRequest(0x7F, 0x00, 0), {}},
                                                         {PatchMessage(0x00, 0x00, 7, kZeroPatch), kPatchAck},
                                                         {PatchRequest(0x00, 0x00, 7), kStored}}}),
                         [](const testing::TestParamInfo<PatchFaultCase>& info) {
                             return SimCaseName(info.param.name);
                         });

// The patch that unplugs the device is stored and acknowledged first.
TEST_F(SimFlashPatchBanks, UnplugsAfterAcknowledgingTheSwitchsPatch)
{
    FlashRig rig(kLive, R"(<fault kind="patch-unplug-after" value="2"/>)");
    ASSERT_TRUE(rig.Ready());
    // The first patch must not set off the switch, whose value of 2 names the second.
    EXPECT_EQ(rig.Exchange(PatchMessage(0x00, 0x00, 7, kCountingPatch), kPatchAck.size()), kPatchAck);
    EXPECT_TRUE(rig.World().IsPlugged("flash"));
    EXPECT_EQ(rig.Exchange(PatchMessage(0x00, 0x00, 8, kZeroPatch), kPatchAck.size()), kPatchAck);
    EXPECT_FALSE(rig.World().IsPlugged("flash"));
    EXPECT_NE(rig.DumpFile("events.jsonl").find(R"("op":"unplug","mode":"normal")"), std::string::npos);
    // Patch 8 of the first bank is slot 8, at offset 1280.
    EXPECT_EQ(rig.DumpFile("patches.bin").substr(8 * kPatchBytes, kPatchBytes), Text(kZeroPatch));
}

// The patch that reboots the device is lost unanswered, as is what comes
// during the reboot; afterwards the device answers from the banks it kept.
TEST_F(SimFlashPatchBanks, RebootsOnTheSwitchsPatchWithoutStoringIt)
{
    FlashRig rig(kLive, R"(<fault kind="patch-reboot-after" value="2"/>)");
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(PatchMessage(0x00, 0x00, 7, kCountingPatch), kPatchAck.size()), kPatchAck);
    // Goes to the same slot as the first patch, so the read after the reboot would return zeros if
    // this one had been stored.
    EXPECT_EQ(rig.Exchange(PatchMessage(0x00, 0x00, 7, kZeroPatch), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(PatchRequest(0x00, 0x00, 7), 0), Bytes{});
    ASSERT_TRUE(rig.RebootPassed());
    EXPECT_EQ(rig.Exchange(PatchRequest(0x00, 0x00, 7), 197), PatchMessage(0x00, 0x00, 7, kCountingPatch));
    EXPECT_NE(rig.DumpFile("events.jsonl").find(R"("rebooted":true)"), std::string::npos);
}

}  // namespace
