// Entering and leaving update mode inside an update: which mode message goes
// out for which block on which device, the stage-7 wait that follows it, and
// the engines that differ (N7 enters before every block and never leaves;
// Tessel IV reboots by its boot request, sends its switches and its messages
// outside code blocks without waiting, and pauses instead).
#include "QvCaptureSink.h"
#include "QvFlashWorld.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateOptions.h"
#include "QvThreadTable.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Reports = std::vector<QvEngineProgressLog::Report>;

constexpr u32 kCode = 0;
constexpr u32 kData = 2;

class ModeSwitch : public ::testing::Test {
protected:
    QvScopedClockLedger ledger;
};

// The stage-7 reports of one switch: 2, 4 ... 100, each pause apart.
void ExpectRebootWait(const Reports& stage7, size_t first, u32 pauseMs)
{
    ASSERT_GE(stage7.size(), first + 50);
    for (size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(stage7[first + i].percent, 2 * (i + 1));
        if (i > 0) {
            EXPECT_EQ(stage7[first + i].ledger.sleptMs - stage7[first + i - 1].ledger.sleptMs, pauseMs) << i;
        }
    }
}

TEST_F(ModeSwitch, CodeBlockOnANormalDeviceEntersBootCodeFirst)
{
    QvFlashWorld world(FlashScenario({FlashDevice("gs70", 0x150001)}));
    ASSERT_TRUE(world.Ready());
    const QvBytes data = DataMessage(0x150001, 0, {1, 2, 3});
    const std::string image = QvFlashImageBuilder(0x150001).Block(kCode, data).Write(world.Folder(), "code.img");
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(0x150001);
    QvEngineProgressLog log;
    i32 result = -1;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, kQvOK);
    EXPECT_EQ(world.SentTo("gs70"), (Lines{QvHexLine(ModeMessage(0x150001, 1)), QvHexLine(data)}));
    const Reports stage7 = ProgressOf(log, QvHWUPDATESTAGE_REINITIALIZING);
    EXPECT_EQ(stage7.size(), 50u);
    ExpectRebootWait(stage7, 0, 200);
    // The wait comes before the block's writing begins.
    const Reports writing = ProgressOf(log, QvHWUPDATESTAGE_WRITING);
    ASSERT_FALSE(writing.empty());
    EXPECT_EQ(writing.front().ledger.sleptMs - stage7.back().ledger.sleptMs, 200u);
    EXPECT_EQ(engine->Close(), kQvOK);
}

TEST_F(ModeSwitch, DataBlockOnADeviceInBootCodeLeavesIt)
{
    QvFlashWorld world(FlashScenario({FlashDevice("valve", 0x120004, "boot-id=\"0x120002\" update-mode=\"true\"")}));
    ASSERT_TRUE(world.Ready());
    const QvBytes data = DataMessage(0x120004, 0, {9});
    const std::string image = QvFlashImageBuilder(0x120004).Block(kData, data).Write(world.Folder(), "data.img");
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(0x120004);
    QvEngineProgressLog log;
    i32 result = -1;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, kQvOK);
    // Sent under the id the boot code answers with.
    EXPECT_EQ(world.SentTo("valve"), (Lines{QvHexLine(ModeMessage(0x120002, 3)), QvHexLine(data)}));
    EXPECT_EQ(ProgressOf(log, QvHWUPDATESTAGE_REINITIALIZING).size(), 50u);
    EXPECT_EQ(engine->GetDeviceInfo(0, false).flags & QvHWUpdateEngine::kDeviceInBootCode, 0u);
    EXPECT_EQ(engine->Close(), kQvOK);
}

TEST_F(ModeSwitch, N7EntersBeforeAnyBlockAndNeverLeaves)
{
    QvFlashWorld world(FlashScenario({FlashDevice("n7", 0xE0001)}));
    ASSERT_TRUE(world.Ready());
    const QvBytes first = DataMessage(0xE0001, 0x100, {1});
    const QvBytes second = DataMessage(0xE0001, 0, {2});
    const std::string image =
        QvFlashImageBuilder(0xE0001).Block(kData, first).Block(kCode, second).Write(world.Folder(), "n7.img");
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(0xE0001);
    QvEngineProgressLog log;
    i32 result = -1;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, kQvOK);
    EXPECT_EQ(world.SentTo("n7"), (Lines{QvHexLine(ModeMessage(0xE0001, 1)), QvHexLine(first), QvHexLine(second)}));
    EXPECT_EQ(engine->Close(), kQvOK);
}

// The Tessel IV answers no data message of its normal operation.
TEST_F(ModeSwitch, Tessel4SwitchesAndWritesOutsideCodeWithoutWaiting)
{
    QvFlashWorld world(FlashScenario({FlashDevice("t4", 0x120000)}));
    ASSERT_TRUE(world.Ready());
    const QvBytes code = DataMessage(0x120000, 0, {1, 2});
    const QvBytes dataA = DataMessage(0x120000, 0x200, {3});
    const QvBytes dataB = DataMessage(0x120000, 0x201, {4});
    const std::string image = QvFlashImageBuilder(0x120000)
                                  .Block(kCode, code)
                                  .Block(kData, Joined({dataA, dataB}))
                                  .Write(world.Folder(), "t4.img");
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(0x120000);
    QvEngineProgressLog log;
    i32 result = -1;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, kQvOK);
    EXPECT_EQ(world.SentTo("t4"), (Lines{QvHexLine(kBootRequest), QvHexLine(code), QvHexLine(ModeMessage(0x120000, 3)),
                                         QvHexLine(dataA), QvHexLine(dataB)}));

    const Reports stage7 = ProgressOf(log, QvHWUPDATESTAGE_REINITIALIZING);
    ASSERT_EQ(stage7.size(), 100u);
    ExpectRebootWait(stage7, 0, 40);
    ExpectRebootWait(stage7, 50, 40);
    const Reports writing = ProgressOf(log, QvHWUPDATESTAGE_WRITING);
    ASSERT_EQ(writing.size(), 7u);  // 0, 100, 100 for the code block; 0, 50, 100, 100
    // 30 ms after the boot request (the thread's first pause) and after mode 3.
    EXPECT_EQ(stage7[0].ledger.sleptMs, 30u);
    EXPECT_EQ(stage7[50].ledger.sleptMs - writing[2].ledger.sleptMs, 30u);
    // Outside code: 30 ms after each message and no reply waited for.
    const Reports block2(writing.begin() + 3, writing.end());
    EXPECT_EQ(block2[1].ledger.sleptMs - block2[0].ledger.sleptMs, 30u);
    EXPECT_EQ(block2[2].ledger.sleptMs - block2[1].ledger.sleptMs, 30u);
    EXPECT_EQ(block2[3].ledger.timedOutMs - block2[0].ledger.timedOutMs, 0u);
    EXPECT_EQ(engine->Close(), kQvOK);
}

// Left open by the protocol, settled: a device that does not come back in
// update mode after mode 1 fails before any code message, and one that does
// not answer the detection after the switch fails as before a block.
TEST_F(ModeSwitch, DeviceStillOutsideUpdateModeAfterModeOneFailsBeforeAnyCode)
{
    QvFlashDevice device = FlashDevice("gs70", 0x150001);
    device.faults = FaultXml("flash-mode-silent");
    QvFlashWorld world(FlashScenario({device}));
    ASSERT_TRUE(world.Ready());
    const QvBytes data = DataMessage(0x150001, 0, {1});
    const std::string image = QvFlashImageBuilder(0x150001).Block(kCode, data).Write(world.Folder(), "code.img");
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(0x150001);
    QvEngineProgressLog log;
    i32 result = 0;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, kQvHWErrUpdateModeFailed);
    EXPECT_EQ(world.SentTo("gs70"), (Lines{QvHexLine(ModeMessage(0x150001, 1))}));
    EXPECT_EQ(engine->Close(), kQvOK);
}

TEST_F(ModeSwitch, NoAnswerToTheDetectionAfterASwitchFails)
{
    QvFlashWorld world(FlashScenario({FlashDevice("gs70", 0x150001)}));
    ASSERT_TRUE(world.Ready());
    const QvBytes data = DataMessage(0x150001, 0, {1});
    const std::string image = QvFlashImageBuilder(0x150001).Block(kCode, data).Write(world.Folder(), "code.img");
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(0x150001);
    QvEngineProgressLog log;
    bool silenced = false;
    log.onReport = [&](const QvEngineProgressLog::Report& report) {
        if (!silenced && report.stage == QvHWUPDATESTAGE_REINITIALIZING) {
            silenced = true;
            EXPECT_TRUE(world.World().SetFault("gs70", "silent", 0));
        }
    };
    i32 result = 0;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, kQvErrWaitTimeout);
    EXPECT_EQ(world.SentTo("gs70"), (Lines{QvHexLine(ModeMessage(0x150001, 1))}));
    EXPECT_EQ(engine->Close(), kQvOK);
}

// The level-2 line an engine traces when an update fails: a data message
// the device refused (status 4), or a switch to boot code that did not take.
struct FailureTraceCase {
    std::string name;
    u32 deviceID;
    bool inBootCode;     // the device starts in boot code: no switch before code
    std::string faults;  // of the device
    std::string trace;
};

std::ostream& operator<<(std::ostream& out, const FailureTraceCase& c)
{
    return out << c.name;
}

class FailureTrace : public ::testing::TestWithParam<FailureTraceCase> {};

TEST_P(FailureTrace, NamesTheEngine)
{
    const FailureTraceCase& c = GetParam();
    QvFlashDevice device = FlashDevice("flash", c.deviceID, c.inBootCode ? "update-mode=\"true\"" : "");
    device.faults = c.faults;
    QvFlashWorld world(FlashScenario({device}));
    ASSERT_TRUE(world.Ready());
    const QvBytes data = DataMessage(c.deviceID, 0, {1});
    const std::string image = QvFlashImageBuilder(c.deviceID).Block(kCode, data).Write(world.Folder(), "code.img");
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(c.deviceID);
    QvEngineProgressLog log;
    i32 result = 0;
    const QvCaptureSink trace;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_TRUE(QvFailed(result));
    EXPECT_EQ(trace.LinesAtLevel(2), Lines{c.trace});
    EXPECT_EQ(engine->Close(), kQvOK);
}

const std::string kRefused = FaultXml("flash-status", 4);
const std::string kModeIgnored = FaultXml("flash-mode-silent");

// The Tessel IV sends its switch unanswered and detects nothing after it:
// only a failed send fails its switch, so it has no mode case here.
INSTANTIATE_TEST_SUITE_P(
    Engines, FailureTrace,
    ::testing::Values(
        FailureTraceCase{"GS70Data", 0x150001, true, kRefused, "Osmar System flash update failed!\n"},
        FailureTraceCase{"GS70Mode", 0x150001, false, kModeIgnored, "Osmar System flash update failed!\n"},
        FailureTraceCase{"N7Data", 0xE0001, true, kRefused, "N7 flash update failed!\n"},
        FailureTraceCase{"N7Mode", 0xE0001, false, kModeIgnored, "N7 flash update failed!\n"},
        FailureTraceCase{"TesselValveData", 0x120004, true, kRefused, "TesselIV flash update failed!\n"},
        FailureTraceCase{"TesselValveMode", 0x120004, false, kModeIgnored, "Tessel IV flash update failed!\n"},
        FailureTraceCase{"Tessel4Data", 0x120000, true, kRefused, "TesselIV flash update failed!\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
