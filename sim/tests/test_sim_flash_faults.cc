// The flash device's fault switches: answers changed, dropped or late,
// reboots and unplugs, and the PDX ports that leave and come back.
#include "support/SimCaseName.h"
#include "support/SimFlashRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// --- faults ---------------------------------------------------------------

// One step of a fault case: what the host sends and what comes back (empty:
// silence), optionally after waiting for a reboot to pass.
struct Step {
    Bytes send;
    // Its length doubles as the byte count passed to the exchange, so a silent step asks for 0
    // bytes and expects an empty result.
    Bytes reply;
    // The wait comes before this step's send, so steps ahead of it still meet a device in the
    // middle of its reboot.
    bool afterReboot = false;
};

// The steps of a case run in order against one device, so message counts and stored bytes carry
// over from step to step. The memory is compared once, after the last step.
struct FaultCase {
    const char* name;
    std::string faults;
    std::vector<Step> steps;
    std::string boot;  // the boot-code memory file afterwards, 16 bytes
    // Comes last so that a case can leave it out. The test body appends memory-size to it, so a
    // case that gives its own text must not set that attribute as well.
    std::string midi = "device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\"";
};

class SimFlashFault : public testing::TestWithParam<FaultCase> {
protected:
    // As a fixture member it is constructed before the test body builds its rig and destroyed
    // after the rig is gone.
    QvScopedTimeScale scale;
};

// Sends each step and compares the answer, then reads the boot-code memory. Both checks matter,
// because a switch may change the answer without changing what is stored, or the other way round.
TEST_P(SimFlashFault, ActsAsTheSwitchSays)
{
    const FaultCase& c = GetParam();
    // Sixteen bytes match the length of the images in the table, which cover the whole dumped
    // memory and not just the bytes sent.
    FlashRig rig(c.midi + " memory-size=\"16\"", c.faults);
    ASSERT_TRUE(rig.Ready());
    for (size_t i = 0; i < c.steps.size(); ++i) {
        if (c.steps[i].afterReboot) {
            // A device that is not back ends the case here, since the remaining steps would fail
            // for that reason alone.
            ASSERT_TRUE(rig.RebootPassed());
        }
        // A mismatch does not stop the loop, so the later steps and the memory check still report;
        // the index tells which step it was.
        EXPECT_EQ(rig.Exchange(c.steps[i].send, c.steps[i].reply.size()), c.steps[i].reply) << "step " << i;
    }
    EXPECT_EQ(rig.DumpFile("memory-boot.bin"), c.boot);
}

// Replaces the default midi text in the KEL cases. It sets update-mode too, so their data lands in
// memory-boot.bin, the file the test reads.
const std::string kKelBoot = "device-id=\"0x600\" version=\"1.30\" update-mode=\"true\"";

// Works on a copy, so shared constants such as kOk stay as they are. Flipping the lowest bit makes
// the byte differ whatever it was, 0x00 becoming 0x01 and 0x01 becoming 0x00, and leaves a value
// below 0x80 below 0x80. The index must lie inside the reply.
Bytes Corrupted(Bytes reply, size_t at)
{
    reply[at] ^= 0x01;
    return reply;
}

// Statuses 2 and 9 leave the memory untouched, while 7, and 6 on the TesselLive, are answered
// although the byte is stored. A corrupted reply does not affect storing either. In the reboot
// case message 1 stores 1 at address 0, message 2 triggers the reboot and is lost with message 3,
// and 4 goes to address 3 afterwards, which gives 1, 0xFF, 0xFF, 4. In the flip case message 2
// carries 0x20, 0x30 and is acknowledged, yet the memory holds 0x21, 0x30: one bit of its first
// byte.
INSTANTIATE_TEST_SUITE_P(
    Table, SimFlashFault,
    testing::Values(FaultCase{"scripted status stores nothing",
                              R"(<fault kind="flash-status" value="2"/>)",
                              {{Data(0x0E, 1, 0, {1}), Status(0x0E, 0x01, 2)},
                               {Data(0x0E, 1, 1, {2}), Status(0x0E, 0x01, 2)}},
                              kUntouched},
                    FaultCase{"scripted status for two messages, then accepted",
                              R"(<fault kind="flash-status" value="9"/><fault kind="flash-status-count" value="2"/>)",
                              {{Data(0x0E, 1, 0, {1}), Status(0x0E, 0x01, 9)},
                               {Data(0x0E, 1, 0, {1}), Status(0x0E, 0x01, 9)},
                               {Data(0x0E, 1, 0, {1}), kOk},
                               {Data(0x0E, 1, 1, {2}), kOk}},
                              Image(16, 0, {1, 2})},
                    FaultCase{"scripted status 7 stores",
                              R"(<fault kind="flash-status" value="7"/>)",
                              {{Data(0x0E, 1, 0, {1}), Status(0x0E, 0x01, 7)}},
                              Image(16, 0, {1})},
                    FaultCase{"silence for one data message",
                              R"(<fault kind="flash-data-silent" value="1"/>)",
                              {{Data(0x0E, 1, 0, {1}), {}}, {Data(0x0E, 1, 1, {2}), kOk}},
                              Image(16, 1, {2})},
                    FaultCase{"one corrupted status byte",
                              R"(<fault kind="flash-corrupt-byte" value="8"/>)",
                              {{Data(0x0E, 1, 0, {1}), Corrupted(kOk, 8)}, {Data(0x0E, 1, 1, {2}), kOk}},
                              Image(16, 0, {1, 2})},
                    FaultCase{"one corrupted maker id byte",
                              R"(<fault kind="flash-corrupt-byte" value="2"/>)",
                              {{Data(0x0E, 1, 0, {1}), Corrupted(kOk, 2)}, {Data(0x0E, 1, 1, {2}), kOk}},
                              Image(16, 0, {1, 2})},
                    FaultCase{"a reboot at data message 2",
                              R"(<fault kind="flash-reboot-after" value="2"/>)",
                              {{Data(0x0E, 1, 0, {1}), kOk},
                               {Data(0x0E, 1, 1, {2}), {}},
                               {Data(0x0E, 1, 2, {3}), {}},
                               {kInquiry, {}},
                               {kInquiry, kBootIdentity, true},
                               {Data(0x0E, 1, 3, {4}), kOk}},
                              Image(16, 0, {1, 0xFF, 0xFF, 4})},
                    FaultCase{"identity silent once",
                              R"(<fault kind="silent" value="1"/>)",
                              {{kInquiry, {}}, {kInquiry, kBootIdentity}},
                              kUntouched},
                    FaultCase{"silent mode messages",
                              R"(<fault kind="flash-mode-silent"/>)",
                              {{Mode(0x0E, 0x01, 3), {}}, {kInquiry, kBootIdentity}, {Data(0x0E, 1, 0, {1}), kOk}},
                              Image(16, 0, {1})},
                    FaultCase{"KEL scripted status stores nothing",
                              R"(<fault kind="flash-status" value="2"/>)",
                              {{KelData(0, {1}), KelStatus(2)}},
                              kUntouched,
                              kKelBoot},
                    FaultCase{"KEL corrupted status byte",
                              R"(<fault kind="flash-corrupt-byte" value="6"/>)",
                              {{KelData(0, {1}), Corrupted(KelStatus(0), 6)}, {KelData(1, {2}), KelStatus(0)}},
                              Image(16, 0, {1, 2}),
                              kKelBoot},
                    FaultCase{"KEL silence for one data message",
                              R"(<fault kind="flash-data-silent" value="1"/>)",
                              {{KelData(0, {1}), {}}, {KelData(0, {1}), KelStatus(0)}},
                              Image(16, 0, {1}),
                              kKelBoot},
                    FaultCase{"KEL late status reply",
                              R"(<fault kind="flash-late-ms" value="2500"/>)",
                              {{KelData(0, {1}), KelStatus(0)}},
                              Image(16, 0, {1}),
                              kKelBoot},
                    FaultCase{"TesselLive status 6 stores",
                              R"(<fault kind="flash-status" value="6"/>)",
                              {{Data(0x14, 0, 0, {1}), Status(0x14, 0, 6)}},
                              Image(16, 0, {1}),
                              "device-id=\"0x140000\" version=\"1.30\" update-mode=\"true\""},
                    FaultCase{"a stored bit flips after the acknowledgement",
                              R"(<fault kind="flash-flip" value="2"/>)",
                              {{Data(0x0E, 1, 0, {0x10}), kOk}, {Data(0x0E, 1, 1, {0x20, 0x30}), kOk}},
                              Image(16, 0, {0x10, 0x21, 0x30})}),
    [](const testing::TestParamInfo<FaultCase>& info) { return SimCaseName(info.param.name); });

// Mode 0 ends the update. With the end status set to 4 the device reports that value and stays
// where it is, which the identity sent next shows.
TEST(SimFlashEndOfUpdate, AStopStatusKeepsTheTesselLiveInBootCode)
{
    QvScopedTimeScale scale;
    // The upper half of the device id, 0x14, and the lower half, 0x00, are the first two arguments
    // of the messages and replies below.
    FlashRig rig("device-id=\"0x140000\" version=\"1.30\" update-mode=\"true\"",
                 R"(<fault kind="flash-end-status" value="4"/>)");
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(Mode(0x14, 0x00, 0), 10), Status(0x14, 0x00, 4));
    // The third argument is true for a device in boot code. Version 1.30 is given as its three
    // digits.
    EXPECT_EQ(rig.Exchange(kInquiry, 17), Identity(0x14, 0x00, true, 0, '1', '3', '0')) << "no reboot";
}

// Silence alone would not tell an ignored message from a lost one, so the test also checks that
// the device is still in boot code and that the log has the message marked as ignored.
TEST(SimFlashEndOfUpdate, OtherDevicesIgnoreMode0)
{
    QvScopedTimeScale scale;
    // Mode replies are switched on here, so the silence expected below is not simply the result of
    // that setting.
    FlashRig rig("device-id=\"0x150001\" version=\"1.02\" update-mode=\"true\" mode-reply=\"status\"");
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(Mode(0x15, 0x01, 0), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(kInquiry, 17), Identity(0x15, 0x01, true, 0, '1', '0', '2')) << "no reboot";
    EXPECT_NE(rig.DumpFile("events.jsonl").find(R"("op":"mode","mode":"boot","to":0,"ignored":true)"),
              std::string::npos);
}


// --- PDX ports ------------------------------------------------------------

// Ports that are listed only while the device is plugged.
const std::string kLeaves = "stays=\"false\"";

// Each case starts on one side of the reboot and ends on the other: mode 1 takes a device in
// normal operation to boot code, mode 3 takes one in boot code back.
struct PdxCase {
    const char* name;
    std::string midi;
    u8 mode;
    Bytes after;  // the identity answer once the reboot is over
};

class SimFlashPdxPorts : public testing::TestWithParam<PdxCase> {
protected:
    QvScopedTimeScale scale;
};

// The order of the checks is the point: the ports have to be gone right after the mode message,
// before the wait for the reboot, and listed again after it.
TEST_P(SimFlashPdxPorts, LeaveOnTheModeMessageAndComeBackUnderTheirNames)
{
    const PdxCase& c = GetParam();
    // No faults are set, so the ports leave through the stays="false" setting alone.
    FlashRig rig(c.midi, "", kLeaves);
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(Mode(0x11, 0x02, c.mode), 0), Bytes{});
    EXPECT_FALSE(rig.World().IsPlugged("flash"));
    EXPECT_FALSE(rig.PortsListed());
    ASSERT_TRUE(rig.RebootPassed());
    EXPECT_TRUE(rig.World().IsPlugged("flash"));
    // Without listed ports there is nothing to reconnect to, so the test ends here if they are
    // missing.
    ASSERT_TRUE(rig.PortsListed());
    // The connection opened at the start belonged to the ports that left, so a new one is made
    // before the inquiry.
    ASSERT_TRUE(rig.Reconnect());
    EXPECT_EQ(rig.Exchange(kInquiry, 17), c.after);
    EXPECT_NE(rig.DumpFile("events.jsonl").find(R"("op":"ports-away")"), std::string::npos);
}

// The version stays 1.10 in both cases; what changes is the boot-code argument of the identity,
// true after mode 1 and false after mode 3.
INSTANTIATE_TEST_SUITE_P(Table, SimFlashPdxPorts,
                         testing::Values(PdxCase{"mode 1", "device-id=\"0x110002\" version=\"1.10\"", 1,
                                                 Identity(0x11, 0x02, true, 0, '1', '1', '0')},
                                         PdxCase{"mode 3",
                                                 "device-id=\"0x110002\" version=\"1.10\" update-mode=\"true\"", 3,
                                                 Identity(0x11, 0x02, false, 0, '1', '1', '0')}),
                         [](const testing::TestParamInfo<PdxCase>& info) { return SimCaseName(info.param.name); });

TEST(SimFlashPdxPortsSwitch, KeptByARebootThatKeepsThem)
{
    QvScopedTimeScale scale;
    // The ports are set to leave, and the switch overrules that. Without kLeaves the test could
    // not show that the switch has an effect.
    FlashRig rig("device-id=\"0x110001\" version=\"1.10\"", R"(<fault kind="flash-ports-stay"/>)", kLeaves);
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(Mode(0x11, 0x01, 1), 0), Bytes{});
    EXPECT_TRUE(rig.World().IsPlugged("flash"));
    EXPECT_TRUE(rig.PortsListed());
    // The ports are still listed at this point, so the silence comes from the reboot and not from
    // a missing port.
    EXPECT_EQ(rig.Exchange(kInquiry, 0), Bytes{}) << "rebooting";
    ASSERT_TRUE(rig.RebootPassed());
    // No reconnect is needed, unlike in the case where the ports leave: the first connection
    // outlasts the reboot.
    EXPECT_EQ(rig.Exchange(kInquiry, 17), Identity(0x11, 0x01, true, 0, '1', '1', '0'));
}

TEST(SimFlashPdxPortsSwitch, GoneForGoodWhenTheyDoNotComeBack)
{
    QvScopedTimeScale scale;
    FlashRig rig("device-id=\"0x110001\" version=\"1.10\"", R"(<fault kind="flash-ports-gone"/>)", kLeaves);
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(Mode(0x11, 0x01, 1), 0), Bytes{});
    // Waiting first separates ports that are gone for good from ports that are merely away during
    // the reboot.
    ASSERT_TRUE(rig.RebootPassed());
    EXPECT_FALSE(rig.World().IsPlugged("flash"));
    EXPECT_FALSE(rig.PortsListed());
    EXPECT_NE(rig.DumpFile("events.jsonl").find(R"("op":"ports-gone")"), std::string::npos);
}

// With the value 2 the first data message leaves the device plugged. The second is still stored
// and answered, and the unplug follows it.
TEST(SimFlashFaultUnplug, AnswersItsDataMessageThenItsPortsVanish)
{
    QvScopedTimeScale scale;
    FlashRig rig("device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\" memory-size=\"16\"",
                 R"(<fault kind="flash-unplug-after" value="2"/>)");
    ASSERT_TRUE(rig.Ready());
    EXPECT_EQ(rig.Exchange(Data(0x0E, 1, 0, {1}), 10), kOk);
    EXPECT_TRUE(rig.World().IsPlugged("flash"));
    EXPECT_EQ(rig.Exchange(Data(0x0E, 1, 1, {2}), 10), kOk);
    EXPECT_FALSE(rig.World().IsPlugged("flash"));
    EXPECT_NE(rig.DumpFile("events.jsonl").find(R"("op":"unplug","mode":"boot")"), std::string::npos);
    // The dump can still be read after the unplug, and it holds the byte of message 2 as well, so
    // the unplug did not cost the last write.
    EXPECT_EQ(rig.DumpFile("memory-boot.bin"), Image(16, 0, {1, 2}));
}

TEST(SimFlashFaultLate, AStatusReplyComesTheSetTimeLater)
{
    QvScopedTimeScale scale;
    FlashRig rig("device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\"",
                 R"(<fault kind="flash-late-ms" value="3000"/>)");
    ASSERT_TRUE(rig.Ready());
    // Started once the rig is ready, so the time taken to start the world does not count towards
    // the delay.
    const QvStopwatch watch;
    EXPECT_EQ(rig.Exchange(Data(0x0E, 1, 0, {1}), 10), kOk);
    // A lower bound only, as a busy machine can add to the delay but must not shorten it.
    EXPECT_GE(watch.ClockMs(), 3000u);
    EXPECT_EQ(rig.Exchange(kInquiry, 17), kBootIdentity) << "identity replies are not late";
}

}  // namespace
