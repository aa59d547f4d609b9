// The TesselLive engine against the simulated flash device: its pause after
// each data message, status 6 taken as accepted, the end-of-update message
// after the last block with its stage-7 wait, and the updates after which
// no patch is carried (test_tessellive_carry has those that carry them).
#include "QvCaptureSink.h"
#include "QvFlashWorld.h"
#include "QvHWUpdateCodes.h"
#include "QvMIDICodes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Reports = std::vector<QvEngineProgressLog::Report>;

constexpr u32 kLive = 0x140000;
constexpr u32 kCode = 0;

const std::string kSkippedTrace = "Patch carry-over skipped: the device started in boot code.\n";

QvFlashDevice LiveDevice(const std::string& version, const std::string& more = "")
{
    return {"live", "device-id=\"0x140000\" version=\"" + version + "\" " + more, ""};
}

class TesselLive : public ::testing::Test {
protected:
    QvScopedClockLedger ledger;
    const QvBytes first = DataMessage(kLive, 0x10, {1, 2});
    const QvBytes second = DataMessage(kLive, 0x20, {3});
};

TEST_F(TesselLive, PausesAfterEachDataMessageThenEndsTheUpdateWithModeZero)
{
    QvFlashWorld world(FlashScenario({LiveDevice("1.00")}));
    ASSERT_TRUE(world.Ready());
    const std::string image =
        QvFlashImageBuilder(kLive).Block(kCode, Joined({first, second})).Write(world.Folder(), "live.img");
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(kLive);
    QvEngineProgressLog log;
    i32 result = -1;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, kQvOK);
    EXPECT_EQ(world.SentTo("live"), (Lines{QvHexLine(ModeMessage(kLive, 1)), QvHexLine(first), QvHexLine(second),
                                           QvHexLine(ModeMessage(kLive, 0))}));
    const Reports writing = ProgressOf(log, QvHWUPDATESTAGE_WRITING);
    ASSERT_EQ(writing.size(), 4u);  // 0, after each message, 100
    EXPECT_EQ(writing[1].ledger.sleptMs - writing[0].ledger.sleptMs, 10u);
    EXPECT_EQ(writing[2].ledger.sleptMs - writing[1].ledger.sleptMs, 10u);
    // Both switches wait 50 × 200 ms; the second follows the last block.
    const Reports stage7 = ProgressOf(log, QvHWUPDATESTAGE_REINITIALIZING);
    ASSERT_EQ(stage7.size(), 100u);
    EXPECT_EQ(stage7[50].ledger.sleptMs, writing[3].ledger.sleptMs);
    EXPECT_EQ(stage7[99].ledger.sleptMs - stage7[50].ledger.sleptMs, 49u * 200);
    EXPECT_EQ(log.Reports().back().ledger.sleptMs, stage7[99].ledger.sleptMs + 200);
    EXPECT_EQ(engine->Close(), kQvOK);
}

TEST_F(TesselLive, Status6IsAccepted)
{
    QvFlashDevice device = LiveDevice("1.00", "update-mode=\"true\"");
    QvFlashWorld world(FlashScenario({device}));
    ASSERT_TRUE(world.Ready());
    const std::string image = QvFlashImageBuilder(kLive).Block(kCode, first).Write(world.Folder(), "live.img");
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(kLive);
    QvFlashStatusScript script(world.World(), "live", {6});
    QvEngineProgressLog log;
    i32 result = -1;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, kQvOK);
    EXPECT_EQ(world.SentTo("live"), (Lines{QvHexLine(first), QvHexLine(ModeMessage(kLive, 0))}));
    EXPECT_EQ(engine->Close(), kQvOK);
}

// The ports close under the engine once the last block is through: the
// end-of-update message cannot go out, and that is the update's result.
TEST_F(TesselLive, AFailedModeZeroIsTheResult)
{
    QvFlashWorld world(FlashScenario({LiveDevice("1.00", "update-mode=\"true\"")}));
    ASSERT_TRUE(world.Ready());
    const std::string image = QvFlashImageBuilder(kLive).Block(kCode, first).Write(world.Folder(), "live.img");
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(kLive);
    QvEngineProgressLog log;
    log.onReport = [&](const QvEngineProgressLog::Report& report) {
        if (report.stage == QvHWUPDATESTAGE_WRITING && report.percent == 100)
            static_cast<void>(world.Link().CloseIOPorts());
    };
    const QvCaptureSink trace;
    i32 result = 0;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, kQvMIDIErrPortsUnavailable);
    EXPECT_EQ(world.SentTo("live"), Lines{QvHexLine(first)});
    EXPECT_EQ(ProgressOf(log, QvHWUPDATESTAGE_REINITIALIZING).size(), 0u);
    EXPECT_EQ(trace.LinesAtLevel(2), (Lines{kSkippedTrace, "Sorn300/400 flash update failed!\n"}));
    EXPECT_EQ(engine->Close(), kQvOK);
}

// Updates that do not cross the layout change of 1.21 carry no patch; a
// device in boot code shows its boot code's version, so there the crossing
// cannot be judged and nothing is carried either.
struct VersionCase {
    const char* name;
    const char* deviceVersion;
    bool inBootCode;
    u32 fileVersion;
    QvResult expected;
    Lines traces;  // at level 2
};

std::ostream& operator<<(std::ostream& out, const VersionCase& c)
{
    return out << c.name;
}

// Started without a file (the option that needs no code), an update is a
// missing parameter, whatever the device's version.
TEST_F(TesselLive, WithoutAFileTheUpdateIsAMissingParameter)
{
    QvFlashWorld world(FlashScenario({LiveDevice("1.21")}));
    ASSERT_TRUE(world.Ready());
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(kLive);
    ASSERT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
    QvEngineProgressLog log;
    const auto yes = [](u32, void*) { return true; };
    ASSERT_EQ(engine->StartUpdate(QvHWUPDATEOPTION_NOCODE, yes, nullptr, &QvEngineProgressLog::Callback, &log), 1);
    i32 result = 0;
    ASSERT_TRUE(log.WaitForFinal(result));
    EXPECT_EQ(result, kQvErrInvalidParameter);
    EXPECT_EQ(world.SentTo("live"), Lines{});
    EXPECT_EQ(engine->Close(), kQvOK);
}

class PatchLayout : public TesselLive, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(PatchLayout, NoPatchIsRequestedWithoutACrossing)
{
    const VersionCase& c = GetParam();
    QvFlashWorld world(FlashScenario({LiveDevice(c.deviceVersion, c.inBootCode ? "update-mode=\"true\"" : "")}));
    ASSERT_TRUE(world.Ready());
    const std::string image =
        QvFlashImageBuilder(kLive, c.fileVersion).Block(kCode, first).Write(world.Folder(), "live.img");
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(kLive);
    QvEngineProgressLog log;
    const QvCaptureSink trace;
    i32 result = -1;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(trace.LinesAtLevel(2), c.traces);
    const Lines sent = world.SentTo("live");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), QvHexLine(ModeMessage(kLive, 0)));
    EXPECT_EQ(ProgressOf(log, QvHWUPDATESTAGE_MODELDEFAULTS).size(), 0u);
    EXPECT_EQ(engine->Close(), kQvOK);
}

constexpr u32 k120 = 0x01200000;
constexpr u32 k130 = 0x01300000;

INSTANTIATE_TEST_SUITE_P(Versions, PatchLayout,
                         ::testing::Values(VersionCase{"From121To130", "1.21", false, k130, kQvOK, {}},
                                           VersionCase{"From100To120", "1.00", false, k120, kQvOK, {}},
                                           VersionCase{
                                               "BootCodeOf121To120", "1.21", true, k120, kQvOK, {kSkippedTrace}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
