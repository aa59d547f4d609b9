// The TesselLive engine carrying the floor unit's patches across the layout
// change of 1.21, against the simulated device's patch banks: which banks
// are rewritten each way and which are copied, the updates that carry
// nothing, a lost or damaged patch answered again, a bank that fails while
// the walk goes on, an unacknowledged patch, the stage-8 reports and the
// pauses around each patch.
#include "QvCaptureSink.h"
#include "QvClock.h"
#include "QvFlashWorld.h"
#include "QvHWUpdateCodes.h"
#include "QvMIDICodes.h"
#include "QvTesselLivePatch.h"
#include "QvTesselPatchReplies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Patch = std::array<u8, kQvTesselPatchBytes>;

constexpr u32 kLive = 0x140000;
constexpr u32 kPatchBlock = 1;
constexpr u32 k120 = 0x01200000;
constexpr u32 k121 = 0x01210000;
constexpr u32 k130 = 0x01300000;

// The device's banks in the order of its patch file: (00 00), (00 01),
// (7F 00), (7F 01) of 128 patches, then patch 0 of (7F 7F).
constexpr size_t kPatches = 4 * 128 + 1;
constexpr size_t kBank0000 = 0;
constexpr size_t kBank0001 = 128;
constexpr size_t kBank7F00 = 256;
constexpr size_t kBank7F01 = 384;
constexpr size_t kBank7F7F = 512;

// Which banks the walk rewrote.
enum Walked : u32 {
    kNone = 0,
    k0000 = 1,
    k7F00 = 2,
    k7F7F = 4,
    kAll = 7,
};

u16 Get16(const Patch& patch, u32 at)
{
    return u16(patch[at] | patch[at + 1] << 8);
}

// Every patch different, every amp index from 0 to 15 and drives across
// the range, each with its checksum.
std::vector<Patch> StartingPatches()
{
    std::vector<Patch> patches(kPatches);
    for (size_t slot = 0; slot < kPatches; ++slot) {
        Patch& patch = patches[slot];
        for (u32 i = 0; i < patch.size(); ++i)
            patch[i] = u8(slot * 5 + i * 11 + 3);
        patch[18] = u8(slot % 16);
        patch[19] = 0;
        const u16 drive = u16((slot * 613) % 0x8000);
        patch[22] = u8(drive);
        patch[23] = u8(drive >> 8);
        QvTesselStoreChecksum(patch.data());
    }
    return patches;
}

std::string FileOf(const std::vector<Patch>& patches)
{
    std::string bytes;
    for (const Patch& patch : patches)
        bytes.append(patch.begin(), patch.end());
    return bytes;
}

Patch Carried(Patch patch, bool up)
{
    QvTesselCarryPatch(patch.data(), up);
    QvTesselStoreChecksum(patch.data());
    return patch;
}

// Whether a hex line of the host's log is a patch request, and of which bank.
bool IsRequest(const std::string& line, const std::string& bank = "")
{
    // "F0 00 3F 2A 14 mm 7C 00 hh ll nn F7": byte 6 at 18, the bank at 24.
    return line.size() == 12 * 3 - 1 && line.compare(18, 2, "7C") == 0 &&
           (bank.empty() || line.compare(24, 5, bank) == 0);
}

struct CarryCase {
    const char* name;
    const char* deviceVersion;
    u32 fileVersion;
    std::string faults;
    QvResult expected;
    u32 walked;  // Walked bits
    bool up;
    bool copied;
    size_t requests;  // patch requests sent
    // A patch the device stored although its bank did not end well.
    std::optional<size_t> rewrittenToo = std::nullopt;
};

std::ostream& operator<<(std::ostream& out, const CarryCase& c)
{
    return out << c.name;
}

// The carry-over's waits are seconds of the clock and its walk pauses 200
// ms per patch; from the wait after the last block on, the clock runs
// faster than the world's start-up allows (its detections wait 1000 ms),
// leaving the device 60 ms of real time for an acknowledgement.
constexpr double kCarryTimeScale = 0.03;

class TesselLiveCarry : public ::testing::TestWithParam<CarryCase> {
protected:
    QvScopedClockLedger ledger;
    QvTempFolder folder;  // outlives the world: the device's dump lands here
    const std::vector<Patch> before = StartingPatches();

    // Runs the update of a patch block and stops the world; the device's
    // patches afterwards, or a failed assertion.
    testing::AssertionResult Run(const CarryCase& c, QvEngineProgressLog& log, i32& result, Lines& sent,
                                 std::vector<Patch>& after)
    {
        if (!QvWriteTestFile(folder / "patches.bin", FileOf(before)))
            return testing::AssertionFailure() << "no patch file";
        const QvFlashDevice device{"live",
                                   std::string("device-id=\"0x140000\" version=\"") + c.deviceVersion +
                                       "\" patch-banks=\"" + (folder / "patches.bin") + "\" dump=\"" +
                                       (folder / "dump") + "\"",
                                   c.faults};
        auto world = std::make_unique<QvFlashWorld>(FlashScenario({device}));
        if (testing::AssertionResult ready = world->Ready(); !ready)
            return ready;
        const std::string image = QvFlashImageBuilder(kLive, c.fileVersion)
                                      .Block(kPatchBlock, DataMessage(kLive, 0x10, {1, 2}))
                                      .Write(world->Folder(), "live.kzf");
        std::unique_ptr<QvHWUpdateEngine> engine = world->MakeEngine(kLive);
        log.onReport = [](const QvEngineProgressLog::Report& report) {
            if (report.stage == QvHWUPDATESTAGE_REINITIALIZING || report.stage == QvHWUPDATESTAGE_MODELDEFAULTS)
                QvClock::SetTimeScale(kCarryTimeScale);
        };
        const testing::AssertionResult ran = world->Update(*engine, image, log, result);
        QvClock::SetTimeScale(kFlashTestTimeScale);
        if (!ran)
            return ran;
        sent = world->SentTo("live");
        static_cast<void>(engine->Close());
        engine.reset();
        world.reset();
        const std::string dumped = QvReadTestFile(folder / "dump/patches.bin").value_or("");
        if (dumped.size() != kPatches * kQvTesselPatchBytes)
            return testing::AssertionFailure() << "the dump holds " << dumped.size() << " bytes of patches";
        after.assign(kPatches, Patch{});
        for (size_t slot = 0; slot < kPatches; ++slot)
            std::copy_n(dumped.begin() + std::ptrdiff_t(slot * kQvTesselPatchBytes), kQvTesselPatchBytes,
                        after[slot].begin());
        return testing::AssertionSuccess();
    }

    Patch Expected(const CarryCase& c, size_t slot) const
    {
        const auto walked = [&](u32 bank) { return (c.walked & bank) != 0; };
        if ((slot < kBank0001 && walked(k0000)) || (slot >= kBank7F00 && slot < kBank7F01 && walked(k7F00)) ||
            (slot == kBank7F7F && walked(k7F7F)) || slot == c.rewrittenToo)
            return Carried(before[slot], c.up);
        if (slot >= kBank0001 && slot < kBank7F00 && c.copied)
            return before[slot - kBank0001 + kBank7F01];
        return before[slot];
    }
};

TEST_P(TesselLiveCarry, RewritesTheBanksAndCopiesOne)
{
    const CarryCase& c = GetParam();
    QvEngineProgressLog log;
    const QvCaptureSink trace;
    i32 result = -1;
    Lines sent;
    std::vector<Patch> after;
    ASSERT_TRUE(Run(c, log, result, sent, after));
    EXPECT_EQ(result, c.expected);
    for (size_t slot = 0; slot < kPatches; ++slot)
        ASSERT_EQ(after[slot], Expected(c, slot)) << "patch slot " << slot;
    EXPECT_EQ(size_t(std::count_if(sent.begin(), sent.end(), [](const std::string& line) { return IsRequest(line); })),
              c.requests);
    // The requests follow the end of the update.
    const auto end = std::find(sent.begin(), sent.end(), QvHexLine(ModeMessage(kLive, 0)));
    ASSERT_NE(end, sent.end());
    EXPECT_TRUE(std::none_of(sent.begin(), end, [](const std::string& line) { return IsRequest(line); }));
}

const std::string kDropOne = FaultXml("patch-drop", 1);

INSTANTIATE_TEST_SUITE_P(
    Crossings, TesselLiveCarry,
    ::testing::Values(CarryCase{"From120To121TranslatesUp", "1.20", k121, "", kQvOK, kAll, true, true, 385},
                      CarryCase{"From121To120TranslatesDown", "1.21", k120, "", kQvOK, kAll, false, true, 385},
                      CarryCase{"From121To130CarriesNothing", "1.21", k130, "", kQvOK, kNone, true, false, 0},
                      CarryCase{"From100To120CarriesNothing", "1.00", k120, "", kQvOK, kNone, true, false, 0},
                      // A lost answer and a damaged one: the request goes again, and
                      // nothing is lost.
                      CarryCase{"ADroppedPatchIsRequestedAgain", "1.20", k121, kDropOne, kQvOK, kAll, true, true, 386},
                      CarryCase{"APatchFailingItsChecksumIsRequestedAgain", "1.20", k121,
                                FaultXml("patch-bad-checksum", 1), kQvOK, kAll, true, true, 386},
                      // Eleven damaged answers to the first request: ten resends, then
                      // the first bank ends; the others are still walked, the copy is
                      // not made, and the update ends with the first failure.
                      CarryCase{"TenResendsEndTheBankButNotTheWalk", "1.20", k121, FaultXml("patch-bad-checksum", 11),
                                kQvMIDIErrTimeout, k7F00 | k7F7F, true, false, 11 + 128 + 1},
                      CarryCase{"ASilentBankInTheMiddle", "1.21", k120, FaultXml("patch-bank-silent", 0x7F00),
                                kQvMIDIErrTimeout, k0000 | k7F7F, false, false, 128 + 11 + 1},
                      // The device stored the first patch without acknowledging it: the
                      // bank ends there, the patch stays rewritten.
                      CarryCase{"AnUnacknowledgedPatchEndsItsBank", "1.20", k121, FaultXml("patch-no-ack", 1),
                                kQvMIDIErrTimeout, k7F00 | k7F7F, true, false, 1 + 128 + 1, kBank0000}),
    [](const auto& info) { return std::string(info.param.name); });

// The walk reports its share of 257 patches, the copy its share of 128,
// each from 0 to 100; 100 ms follow each answer and each send. Read back by
// hand, whatever the carry function does: amp index 6 keeps its drive and
// gets the five values; index 1 gets 0x3FFF as its fifth.
TEST_F(TesselLiveCarry, ReportsPausesAndTheFiveValuesOfAWalkUp)
{
    const CarryCase c{"up", "1.20", k121, "", kQvOK, kAll, true, true, 385};
    QvEngineProgressLog log;
    i32 result = -1;
    Lines sent;
    std::vector<Patch> after;
    ASSERT_TRUE(Run(c, log, result, sent, after));
    ASSERT_EQ(result, kQvOK);
    std::vector<u32> expected{0};
    for (u32 done = 1; done <= 256; ++done)
        expected.push_back(done * 100 / 256);
    expected.push_back(100);
    expected.push_back(0);
    for (u32 number = 0; number < 128; ++number)
        expected.push_back(100 * (number + 1) / 128);
    expected.push_back(100);
    EXPECT_EQ(Percents(log, QvHWUPDATESTAGE_MODELDEFAULTS), expected);

    std::vector<QvEngineProgressLog::Report> stage8;
    for (const QvEngineProgressLog::Report& report : log.Reports())
        if (report.kindOrResult == QvHWUPDATE_PROGRESS && report.stage == QvHWUPDATESTAGE_MODELDEFAULTS)
            stage8.push_back(report);
    ASSERT_EQ(stage8.size(), expected.size());
    for (size_t i = 2; i < 257; ++i)
        ASSERT_EQ(stage8[i].ledger.sleptMs - stage8[i - 1].ledger.sleptMs, 200u) << "walk report " << i;
    for (size_t i = 260; i + 1 < stage8.size(); ++i)
        ASSERT_EQ(stage8[i].ledger.sleptMs - stage8[i - 1].ledger.sleptMs, 200u) << "copy report " << i;

    constexpr size_t kIndex6 = 6;  // patch 6 of bank (00 00)
    ASSERT_EQ(Get16(before[kIndex6], 18), 6);
    EXPECT_EQ(Get16(after[kIndex6], 22), Get16(before[kIndex6], 22));
    for (u32 at : {52u, 54u, 56u, 58u})
        EXPECT_EQ(Get16(after[kIndex6], at), 0x3FFF) << at;
    EXPECT_EQ(Get16(after[kIndex6], 60), 0x7FFF);
    constexpr size_t kIndex1 = kBank7F00 + 1;
    ASSERT_EQ(Get16(before[kIndex1], 18), 1);
    EXPECT_EQ(Get16(after[kIndex1], 60), 0x3FFF);
}

// The receiver takes only the answer awaited: the patch of the bank and
// number asked for, from ids 0x140000 and 0x140001, with its checksum
// holding; an acknowledgement only after a patch was sent. The wrong
// answers go first; the link delivers in order, so when the right one is
// taken the others were seen and passed over.
TEST(TesselPatchReplies, TakeOnlyTheAnswerAwaited)
{
    constexpr u32 kAnswerWithinMs = 30000;
    QvFlashWorld world(FlashScenario({{"live", "device-id=\"0x140000\" version=\"1.21\"", ""}}));
    ASSERT_TRUE(world.Ready());
    ASSERT_EQ(world.Link().OpenIOPorts(), kQvOK);
    QvTesselPatchReplies replies;
    replies.Register(world.Link());
    const auto message = [](u8 model, u8 number, u8 fill, bool goodChecksum) {
        Patch patch;
        patch.fill(fill);
        QvTesselStoreChecksum(patch.data());
        if (!goodChecksum)
            patch[158] ^= 0x01;
        std::vector<u8> bytes(kQvTesselPatchMessageBytes);
        QvTesselPackPatch(patch.data(), model, 0x7F, 0x01, number, bytes.data());
        return bytes;
    };
    const std::vector<u8> ack = {0xF0, 0x00, 0x3F, 0x2A, 0x14, 0x01, 0x7E, 0x00, 0xF7};

    replies.ExpectPatch(0x7F, 0x01, 5);
    for (const std::vector<u8>& wrong : {message(0x00, 6, 0x11, true), message(0x02, 5, 0x22, true),
                                         message(0x00, 5, 0x33, false), ack})
        ASSERT_TRUE(world.World().InjectOutput("live", wrong));
    ASSERT_TRUE(world.World().InjectOutput("live", message(0x01, 5, 0x44, true)));
    ASSERT_TRUE(replies.Wait(kAnswerWithinMs));
    Patch taken{};
    replies.CopyPatch(taken.data());
    EXPECT_EQ(taken[0], 0x44);

    replies.ExpectAck();
    ASSERT_TRUE(world.World().InjectOutput("live", message(0x00, 5, 0x55, true)));
    ASSERT_TRUE(world.World().InjectOutput("live", ack));
    ASSERT_TRUE(replies.Wait(kAnswerWithinMs));
    replies.CopyPatch(taken.data());
    EXPECT_EQ(taken[0], 0x44) << "a patch while an acknowledgement is awaited is not taken";
    replies.Unregister();
    static_cast<void>(world.Link().CloseIOPorts());
}

}  // namespace
