// The PDX engine against the simulated flash device: the re-detection before
// each block, the mode message sent without waiting, the ports taken again
// by name after the device's reboot (whether its port pair went away and
// came back, stayed, or never came back), the patch blocks left out with
// QvHWUPDATEOPTION_KEEPPATCHES, and the Close after a switched update.
#include "QvFlashWorld.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateEngineMIDI.h"
#include "QvHWUpdateOptions.h"
#include "QvMIDICodes.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Reports = std::vector<QvEngineProgressLog::Report>;

constexpr u32 kPDX = 0x110001;
constexpr u32 kCode = 0;
constexpr u32 kPatches = 1;
constexpr u32 kData = 2;
constexpr u32 kAnyDevice = QvHWUpdateEngine::kUnknownDevice;

// The world of one PDX, its ports held in slots as the device object holds
// them; an image of one code block.
class PDX : public ::testing::Test {
protected:
    // A fresh world, engine and log.
    // Its port pair leaves while it reboots unless portsStay; without slots
    // the link takes the ports itself.
    void Start(const std::string& settings = "", const std::string& faults = "", bool portsStay = false,
               bool slots = true)
    {
        engine.reset();
        world.reset();
        log = std::make_unique<QvEngineProgressLog>();
        QvFlashDevice device = FlashDevice("pdx", kPDX, settings);
        device.faults = faults;
        world = std::make_unique<QvFlashWorld>(FlashScenario({device}, "Flash", portsStay));
        ASSERT_TRUE(world->Ready());
        if (slots) {
            ASSERT_TRUE(world->UseSlots());
        }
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
    QvScopedClockLedger ledger;
    std::unique_ptr<QvFlashWorld> world;
    std::unique_ptr<QvHWUpdateEngine> engine;
    std::unique_ptr<QvEngineProgressLog> log;
    const QvBytes code = DataMessage(kPDX, 0, {1, 2, 3});
};

TEST_F(PDX, ADeviceThatStopsAnsweringBeforeABlockEndsWithTheLinksRedetectResult)
{
    Start("update-mode=\"true\"");
    ASSERT_EQ(engine->LoadFlashFile(Image({{kCode, code}}).c_str()), kQvOK);
    ASSERT_EQ(engine->Open(kAnyDevice), kQvOK);
    ASSERT_TRUE(world->World().SetFault("pdx", "silent", 0));
    world->Mark();
    ASSERT_EQ(
        engine->StartUpdate(QvHWUPDATEOPTION_NODETECT, nullptr, nullptr, &QvEngineProgressLog::Callback, log.get()), 1);
    i32 result = 0;
    ASSERT_TRUE(log->WaitForFinal(result));
    EXPECT_EQ(result, kQvMIDIErrTimeout);
    EXPECT_EQ(world->SentTo("pdx"), Lines{});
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
        EXPECT_EQ(world->SentTo("pdx"), (Lines{QvHexLine(ModeMessage(kPDX, 1)), QvHexLine(code)}));
        const Reports stage7 = ProgressOf(*log, QvHWUPDATESTAGE_REINITIALIZING);
        ASSERT_EQ(stage7.size(), 50u);
        EXPECT_EQ(stage7.front().ledger.sleptMs, 60u);
        EXPECT_EQ(stage7.front().ledger.timedOutMs, 0u);
        EXPECT_EQ(stage7.back().ledger.sleptMs, 60u + 49 * 200);
    }
}

// After the mode message the device reboots: its port pair leaves and comes
// back under the same names, stays, or never comes back. A pair that comes
// back is a new pair: port objects of the old one neither send nor receive,
// so the engine must take the new ones, into the slots or, without slots,
// into the link. The old port objects are released after their pair has gone
// (clean under AddressSanitizer); ports that are not back, or back with no
// device answering, leave the slots empty, and the flows scan again.
struct PortsCase {
    const char* name;
    std::string faults;
    bool portsStay;  // listed even while the device is away
    QvResult expected;
    bool slots = true;
};

std::ostream& operator<<(std::ostream& out, const PortsCase& c)
{
    return out << c.name;
}

class PDXPorts : public PDX, public ::testing::WithParamInterface<PortsCase> {};

TEST_P(PDXPorts, AreTakenAgainByNameAfterTheReboot)
{
    const PortsCase& c = GetParam();
    Start("", c.faults, c.portsStay, c.slots);
    i32 result = -1;
    ASSERT_TRUE(world->Update(*engine, Image({{kCode, code}}), *log, result));
    EXPECT_EQ(result, c.expected);
    if (QvFailed(c.expected)) {
        EXPECT_EQ(world->InSlot(), nullptr);
        EXPECT_EQ(world->OutSlot(), nullptr);
        EXPECT_EQ(world->Link().GetInputPort(), nullptr);
        EXPECT_EQ(world->Link().GetOutputPort(), nullptr);
        EXPECT_EQ(world->SentTo("pdx"), (Lines{QvHexLine(ModeMessage(kPDX, 1))}));
        EXPECT_EQ(engine->Close(), kQvOK);
        return;
    }
    // The code went through the ports taken again.
    EXPECT_EQ(world->SentTo("pdx"), (Lines{QvHexLine(ModeMessage(kPDX, 1)), QvHexLine(code)}));
    ASSERT_NE(world->Link().GetInputPort(), nullptr);
    ASSERT_NE(world->Link().GetOutputPort(), nullptr);
    EXPECT_EQ(std::string(world->Link().GetInputPort()->GetName()), "Flash:Flash Out");
    EXPECT_EQ(std::string(world->Link().GetOutputPort()->GetName()), "Flash:Flash In");
    if (c.slots) {
        EXPECT_EQ(world->Link().GetInputPort(), world->InSlot());
        EXPECT_EQ(world->Link().GetOutputPort(), world->OutSlot());
    } else {
        EXPECT_EQ(world->InSlot(), nullptr);
        EXPECT_EQ(world->OutSlot(), nullptr);
    }
    EXPECT_NE(engine->GetDeviceInfo(0, false).flags & QvHWUpdateEngine::kDeviceInBootCode, 0u);
    EXPECT_EQ(engine->Close(), kQvOK);
}

INSTANTIATE_TEST_SUITE_P(
    Reboots, PDXPorts,
    ::testing::Values(PortsCase{"PairLeavesAndComesBack", "", false, kQvOK},
                      PortsCase{"PairLeavesAndComesBackWithoutSlots", "", false, kQvOK, false},
                      PortsCase{"PairStays", FaultXml("flash-ports-stay"), false, kQvOK},
                      PortsCase{"PairNeverComesBack", FaultXml("flash-ports-gone"), false, kQvMIDIErrPortNotFound},
                      PortsCase{"PairListedButDeviceSilent", FaultXml("flash-ports-gone"), true, kQvMIDIErrTimeout}),
    [](const auto& info) { return std::string(info.param.name); });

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
        const Lines expected = options != 0 ? Lines{QvHexLine(data)} : Lines{QvHexLine(patches), QvHexLine(data)};
        EXPECT_EQ(world->SentTo("pdx"), expected);
    }
}

TEST_F(PDX, AnImageOfOnlyAPatchBlockWithKeepPatchesSendsNothingAndSucceeds)
{
    Start();
    i32 result = -1;
    ASSERT_TRUE(world->Update(*engine, Image({{kPatches, DataMessage(kPDX, 0x8000, {7})}}), *log, result,
                              QvHWUPDATEOPTION_KEEPPATCHES));
    EXPECT_EQ(result, kQvOK);
    EXPECT_EQ(world->SentTo("pdx"), Lines{});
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
    EXPECT_EQ(world->SentTo("pdx", true).size(), 3u);
    static_cast<void>(world->Link().CloseIOPorts());
}

}  // namespace
