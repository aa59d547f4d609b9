// The PDX engine against the simulated flash device: the re-detection before
// each block, the mode message sent without waiting, the ports taken again
// by name after the device's reboot (whether its port pair went away and
// came back, or never came back), the patch blocks left out with
// QvHWUPDATEOPTION_KEEPPATCHES, and the Close after a switched update.
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateEngineMIDI.h"
#include "QvHWUpdateOptions.h"
#include "QvMIDICodes.h"
#include "support/QvFlashWorld.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Reports = std::vector<QvFlashProgressLog::Report>;

constexpr u32 kPDX = 0x110001;
constexpr u32 kCode = 0;
constexpr u32 kPatches = 1;
constexpr u32 kData = 2;
constexpr u32 kAnyDevice = QvHWUpdateEngine::kUnknownDevice;

Reports ProgressOf(const QvFlashProgressLog& log, u32 stage)
{
    Reports reports;
    for (const QvFlashProgressLog::Report& report : log.Reports())
        if (report.kindOrResult == QvHWUPDATE_PROGRESS && report.stage == stage)
            reports.push_back(report);
    return reports;
}

// The world of one PDX, its ports held in slots as the device object holds
// them; an image of one code block.
class PDX : public ::testing::Test {
protected:
    // A fresh world, engine and log.
    void Start(const std::string& settings = "")
    {
        engine.reset();
        world.reset();
        log = std::make_unique<QvFlashProgressLog>();
        acted = false;
        world = std::make_unique<QvFlashWorld>(FlashScenario({FlashDevice("pdx", kPDX, settings)}));
        ASSERT_TRUE(world->Ready());
        ASSERT_TRUE(world->UseSlots());
        engine = world->MakeEngine(kPDX);
        ASSERT_NE(engine, nullptr);
    }
    std::string Image(std::initializer_list<std::pair<u32, QvBytes>> blocks)
    {
        QvFlashImageBuilder builder(kPDX);
        for (const auto& [type, bytes] : blocks)
            builder.Block(type, bytes);
        return builder.Write(world->Folder(), "pdx.img");
    }
    // On the update thread, at the first stage-7 report of the first switch.
    void DuringTheRebootWait(std::function<void()> act)
    {
        log->onReport = [this, act = std::move(act)](const QvFlashProgressLog::Report& report) {
            if (report.stage == QvHWUPDATESTAGE_REINITIALIZING && report.percent == 2 && !acted.exchange(true))
                act();
        };
    }

    QvScopedClockLedger ledger;
    std::unique_ptr<QvFlashWorld> world;
    std::unique_ptr<QvHWUpdateEngine> engine;
    std::unique_ptr<QvFlashProgressLog> log;
    std::atomic<bool> acted{false};
    const QvBytes code = DataMessage(kPDX, 0, {1, 2, 3});
};

TEST_F(PDX, ADeviceThatStopsAnsweringBeforeABlockEndsWithTheLinksRedetectResult)
{
    Start("update-mode=\"true\"");
    ASSERT_EQ(engine->LoadFlashFile(Image({{kCode, code}}).c_str()), kQvOK);
    ASSERT_EQ(engine->Open(kAnyDevice), kQvOK);
    ASSERT_TRUE(world->World().SetFault("pdx", "silent", 0));
    world->Mark();
    ASSERT_EQ(engine->StartUpdate(QvHWUPDATEOPTION_NODETECT, nullptr, nullptr, &QvFlashProgressLog::Callback, log.get()), 1);
    i32 result = 0;
    ASSERT_TRUE(log->WaitForFinal(result));
    EXPECT_EQ(result, kQvMIDIErrTimeout);
    EXPECT_EQ(world->SentToExceptInquiries("pdx"), Lines{});
    EXPECT_EQ(engine->Close(), kQvOK);
}

// Whether the device answers the mode message or not, it goes out without a
// wait for a reply and the engine pauses 60 ms.
TEST_F(PDX, TheModeMessageGoesOutWithoutWaiting)
{
    for (const char* modeReply : {"none", "status"}) {
        SCOPED_TRACE(modeReply);
        Start(std::string("mode-reply=\"") + modeReply + "\"");
        i32 result = -1;
        ASSERT_TRUE(world->Update(*engine, Image({{kCode, code}}), *log, result));
        EXPECT_EQ(result, kQvOK);
        EXPECT_EQ(world->SentToExceptInquiries("pdx"), (Lines{HexLine(ModeMessage(kPDX, 1)), HexLine(code)}));
        const Reports stage7 = ProgressOf(*log, QvHWUPDATESTAGE_REINITIALIZING);
        ASSERT_EQ(stage7.size(), 50u);
        EXPECT_EQ(stage7.front().ledger.sleptMs, 60u);
        EXPECT_EQ(stage7.front().ledger.timedOutMs, 0u);
        EXPECT_EQ(stage7.back().ledger.sleptMs, 60u + 49 * 200);
    }
}

TEST_F(PDX, ThePortPairGoesAndComesBackDuringTheWaitAndIsTakenAgain)
{
    Start();
    // Down for 2 s of the 10 s wait: the pair leaves and comes back under
    // the same names, as new ports.
    DuringTheRebootWait([this] { EXPECT_TRUE(world->World().Reboot("pdx", 2000)); });
    i32 result = -1;
    ASSERT_TRUE(world->Update(*engine, Image({{kCode, code}}), *log, result));
    EXPECT_EQ(result, kQvOK);
    EXPECT_TRUE(acted);
    // The code went through the ports taken again.
    EXPECT_EQ(world->SentToExceptInquiries("pdx"), (Lines{HexLine(ModeMessage(kPDX, 1)), HexLine(code)}));
    ASSERT_NE(world->InSlot(), nullptr);
    ASSERT_NE(world->OutSlot(), nullptr);
    EXPECT_EQ(world->Link().GetInputPort(), world->InSlot());
    EXPECT_EQ(world->Link().GetOutputPort(), world->OutSlot());
    EXPECT_EQ(std::string(world->InSlot()->GetName()), "Flash:Flash Out");
    EXPECT_EQ(std::string(world->OutSlot()->GetName()), "Flash:Flash In");
    EXPECT_NE(engine->GetDeviceInfo(0, false).flags & QvHWUpdateEngine::kDeviceInBootCode, 0u);
    EXPECT_EQ(engine->Close(), kQvOK);
}

// The old port objects are released while their pair is gone (clean under
// AddressSanitizer); the slots stay empty and the flows scan again.
TEST_F(PDX, PortsThatDoNotComeBackFailTheSwitchWithOpensResultAndEmptySlots)
{
    Start();
    DuringTheRebootWait([this] { EXPECT_TRUE(world->World().Unplug("pdx")); });
    i32 result = 0;
    ASSERT_TRUE(world->Update(*engine, Image({{kCode, code}}), *log, result));
    EXPECT_EQ(result, kQvMIDIErrPortNotFound);
    EXPECT_EQ(world->InSlot(), nullptr);
    EXPECT_EQ(world->OutSlot(), nullptr);
    EXPECT_EQ(world->Link().GetInputPort(), nullptr);
    EXPECT_EQ(world->Link().GetOutputPort(), nullptr);
    EXPECT_EQ(world->SentToExceptInquiries("pdx"), (Lines{HexLine(ModeMessage(kPDX, 1))}));
    EXPECT_EQ(engine->Close(), kQvOK);
}

TEST_F(PDX, KeepPatchesLeavesThePatchBlocksOut)
{
    const QvBytes patches = DataMessage(kPDX, 0x8000, {7, 7});
    const QvBytes data = DataMessage(kPDX, 0x9000, {8});
    for (const u32 options : {0u, QvHWUPDATEOPTION_KEEPPATCHES}) {
        SCOPED_TRACE(options);
        Start();
        i32 result = -1;
        ASSERT_TRUE(world->Update(*engine, Image({{kPatches, patches}, {kData, data}}), *log, result, options));
        EXPECT_EQ(result, kQvOK);
        const Lines expected = options != 0 ? Lines{HexLine(data)} : Lines{HexLine(patches), HexLine(data)};
        EXPECT_EQ(world->SentToExceptInquiries("pdx"), expected);
    }
}

TEST_F(PDX, AnImageOfOnlyAPatchBlockWithKeepPatchesSendsNothingAndSucceeds)
{
    Start();
    i32 result = -1;
    ASSERT_TRUE(world->Update(*engine, Image({{kPatches, DataMessage(kPDX, 0x8000, {7})}}), *log, result,
                              QvHWUPDATEOPTION_KEEPPATCHES));
    EXPECT_EQ(result, kQvOK);
    EXPECT_EQ(world->SentToExceptInquiries("pdx"), Lines{});
    EXPECT_EQ(engine->Close(), kQvOK);
}

TEST_F(PDX, AfterASwitchedUpdateCloseHasRun)
{
    Start();
    i32 result = -1;
    ASSERT_TRUE(world->Update(*engine, Image({{kCode, code}}), *log, result));
    ASSERT_EQ(result, kQvOK);
    ASSERT_NE(world->Link().GetOutputPort(), nullptr);
    EXPECT_FALSE(world->Link().GetOutputPort()->IsOpen());
    EXPECT_FALSE(world->Link().GetInputPort()->IsOpen());
    // No reply reaches the engine any more: every try goes unanswered.
    ASSERT_EQ(world->Link().OpenIOPorts(), kQvOK);
    auto& midi = dynamic_cast<QvHWUpdateEngineMIDI&>(*engine);
    world->Mark();
    EXPECT_EQ(midi.SendWithRetry(DataMessage(kPDX, 0x10, {1})), kQvMIDIErrUnknown);
    EXPECT_EQ(world->SentTo("pdx").size(), 3u);
    static_cast<void>(world->Link().CloseIOPorts());
}

}  // namespace
