// The block walk inside an update, over the four engines: junk skipped (and
// paid for by the Tessel IV), identity inquiries turned into re-detections,
// an unterminated tail dropped, percents per block, the GS70's model byte;
// the Tessel IV's bound on skipped bytes and a cancel of its pause.
#include "QvFlashWorld.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateEngineMIDI.h"
#include "QvHWUpdateOptions.h"
#include "QvMIDICodes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

struct Engine {
    const char* name;
    u32 deviceID;
    u32 skippedBytePauseMs;
    u32 redetectTries;
};

const Engine kEngines[] = {
    {"GS70", 0x150001, 0, 2},
    {"N7", 0xE0001, 0, 1},
    {"TesselValve", 0x120004, 0, 2},
    {"Tessel4", 0x120000, 600, 1},
};

std::ostream& operator<<(std::ostream& out, const Engine& e)
{
    return out << e.name;
}

// The identity inquiry as a block carries it; the link's own inquiry ends
// in 01, so the two are told apart in what the device received.
const QvBytes kBlockInquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x05, 0xF7};
// A data message as the image stores it: a GS70 image may carry another model.
QvBytes Stored(const Engine& e, u32 address, const QvBytes& bytes)
{
    const bool gs70 = e.deviceID >> 16 == 0x15;
    return DataMessage(gs70 ? (e.deviceID & ~0x7Fu) | 0x05 : e.deviceID, address, bytes);
}

class BlockWalkInUpdate : public ::testing::TestWithParam<Engine> {
protected:
    QvFlashWorld world{FlashScenario({FlashDevice("flash", GetParam().deviceID, "update-mode=\"true\"")})};
    QvScopedClockLedger ledger;
};

TEST_P(BlockWalkInUpdate, SkipsJunkRedetectsAtInquiriesAndDropsAnUnterminatedTail)
{
    const Engine& e = GetParam();
    ASSERT_TRUE(world.Ready());
    const QvBytes first = Stored(e, 0x10, {1, 2, 3});
    const QvBytes second = Stored(e, 0x20, {4, 5});
    const QvBytes tail = Stored(e, 0x30, {6});
    const QvBytes block = Joined({{0x00, 0x11}, first, kBlockInquiry, second, QvBytes(tail.begin(), tail.end() - 1)});
    const std::string image = QvFlashImageBuilder(e.deviceID).Block(0, block).Write(world.Folder(), "walk.img");
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(e.deviceID);
    ASSERT_NE(engine, nullptr);
    QvEngineProgressLog log;
    i32 result = 0;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, kQvOK);

    // As the device received it: the model byte is the device's own.
    const Lines expected = {QvHexLine(DataMessage(e.deviceID, 0x10, {1, 2, 3})), QvHexLine(kQvIdentityInquiry),
                            QvHexLine(DataMessage(e.deviceID, 0x20, {4, 5}))};
    Lines sent = world.SentTo("flash", true);
    // Detections come first: before the update starts and before the block.
    ASSERT_GE(sent.size(), expected.size());
    EXPECT_EQ(Lines(sent.end() - long(expected.size()), sent.end()), expected);

    const size_t end = block.size();
    const size_t afterFirst = 2 + first.size();
    const size_t afterInquiry = afterFirst + kBlockInquiry.size();
    const size_t afterSecond = afterInquiry + second.size();
    EXPECT_EQ(Percents(log, QvHWUPDATESTAGE_WRITING),
              (std::vector<u32>{0, u32(afterFirst * 100 / end), u32(afterInquiry * 100 / end),
                                u32(afterSecond * 100 / end), 100}));

    // The only pause of the block is the Tessel IV's for the two junk bytes;
    // no reply wait runs out.
    std::vector<QvEngineProgressLog::Report> writing;
    for (const QvEngineProgressLog::Report& report : log.Reports())
        if (report.kindOrResult == QvHWUPDATE_PROGRESS && report.stage == QvHWUPDATESTAGE_WRITING)
            writing.push_back(report);
    ASSERT_EQ(writing.size(), 5u);
    EXPECT_EQ(writing.back().ledger.sleptMs - writing.front().ledger.sleptMs, 2 * e.skippedBytePauseMs);
    EXPECT_EQ(writing.back().ledger.timedOutMs - writing.front().ledger.timedOutMs, 0u);
    EXPECT_EQ(engine->Close(), kQvOK);
}

TEST_P(BlockWalkInUpdate, PercentsRiseWithinEachBlockAndEndAtOneHundred)
{
    const Engine& e = GetParam();
    ASSERT_TRUE(world.Ready());
    const QvBytes a = Stored(e, 0x00, {1, 2});
    const QvBytes b = Stored(e, 0x02, {3, 4});
    const QvBytes c = Stored(e, 0x04, {5, 6});
    const std::string image = QvFlashImageBuilder(e.deviceID)
                                  .Block(0, Joined({a, b, c}))
                                  .Block(0, Joined({a, b}))
                                  .Write(world.Folder(), "percents.img");
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(e.deviceID);
    QvEngineProgressLog log;
    i32 result = 0;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, kQvOK);
    EXPECT_EQ(Percents(log, QvHWUPDATESTAGE_WRITING), (std::vector<u32>{0, 33, 66, 100, 100, 0, 50, 100, 100}));
    EXPECT_EQ(engine->Close(), kQvOK);
}

INSTANTIATE_TEST_SUITE_P(Engines, BlockWalkInUpdate, ::testing::ValuesIn(kEngines),
                         [](const auto& info) { return std::string(info.param.name); });

// A re-detection at an inquiry that finds no answer ends the update with the
// link's answer; GS70 and TesselValve ask once more first.
struct RedetectCase {
    Engine engine;
    u32 silentInquiries;
    QvResult expected;
};

std::ostream& operator<<(std::ostream& out, const RedetectCase& c)
{
    return out << c.engine.name << " " << c.silentInquiries;
}

class RedetectAtInquiry : public ::testing::TestWithParam<RedetectCase> {};

TEST_P(RedetectAtInquiry, FailsWhenEveryTryGoesUnanswered)
{
    const RedetectCase& c = GetParam();
    const Engine& e = c.engine;
    QvFlashWorld world(FlashScenario({FlashDevice("flash", e.deviceID, "update-mode=\"true\"")}));
    ASSERT_TRUE(world.Ready());
    const QvBytes first = Stored(e, 0x10, {1});
    const QvBytes second = Stored(e, 0x20, {2});
    const std::string image = QvFlashImageBuilder(e.deviceID)
                                  .Block(0, Joined({first, kBlockInquiry, second}))
                                  .Write(world.Folder(), "inquiry.img");
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(e.deviceID);
    QvEngineProgressLog log;
    // Once the first message is through, the device stops answering inquiries
    // for a while.
    bool silenced = false;
    log.onReport = [&](const QvEngineProgressLog::Report& report) {
        if (!silenced && report.stage == QvHWUPDATESTAGE_WRITING && report.percent > 0) {
            silenced = true;
            EXPECT_TRUE(world.World().SetFault("flash", "silent", c.silentInquiries));
        }
    };
    i32 result = 0;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, c.expected);

    const Lines sent = world.SentTo("flash", true);
    const auto at = std::find(sent.begin(), sent.end(), QvHexLine(DataMessage(e.deviceID, 0x10, {1})));
    ASSERT_NE(at, sent.end());
    const bool secondSent = QvSucceeded(c.expected);
    const u32 inquiries = std::min(c.silentInquiries + (secondSent ? 1 : 0), e.redetectTries);
    Lines expected(inquiries, QvHexLine(kQvIdentityInquiry));
    if (secondSent)
        expected.push_back(QvHexLine(DataMessage(e.deviceID, 0x20, {2})));
    EXPECT_EQ(Lines(at + 1, sent.end()), expected);
    EXPECT_EQ(engine->Close(), kQvOK);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedetectAtInquiry,
    ::testing::Values(RedetectCase{kEngines[0], 1, kQvOK}, RedetectCase{kEngines[0], 2, kQvMIDIErrTimeout},
                      RedetectCase{kEngines[1], 1, kQvMIDIErrTimeout}, RedetectCase{kEngines[2], 1, kQvOK},
                      RedetectCase{kEngines[2], 2, kQvMIDIErrTimeout}, RedetectCase{kEngines[3], 1, kQvMIDIErrTimeout}),
    [](const auto& info) {
        return std::string(info.param.engine.name) + "_Silent" + std::to_string(info.param.silentInquiries);
    });

// Bytes outside the messages cost the Tessel IV a pause each: a few stray
// ones are paid for, a file holding more than the bound is refused before
// anything is sent, and a cancel ends the pause.
struct SkippedCase {
    const char* name;
    u32 skipped;  // zero bytes before the second message
    QvResult expected;
};

const SkippedCase kSkippedCases[] = {
    {"StrayBytes", 3, kQvOK},
    {"PastTheBound", QvHWUpdateEngineMIDI::kMaxSkippedPauseMs / 600 + 1, kQvHWErrCorruptFile},
    {"AHundredKilobytes", 100000, kQvHWErrCorruptFile},
};

class SkippedBytes : public ::testing::TestWithParam<SkippedCase> {
protected:
    static constexpr u32 kTessel4 = 0x120000;
    QvFlashWorld world{FlashScenario({FlashDevice("flash", kTessel4, "update-mode=\"true\"")})};
    QvScopedClockLedger ledger;
    std::string Image(u32 skipped)
    {
        return QvFlashImageBuilder(kTessel4)
            .Block(0, Joined({DataMessage(kTessel4, 0x10, {1}), QvBytes(skipped, 0x00),
                              DataMessage(kTessel4, 0x20, {2})}))
            .Write(world.Folder(), "skipped.img");
    }
    // The data messages the device received.
    std::vector<std::string> DataSent()
    {
        std::vector<std::string> data;
        for (const std::string& line : world.SentTo("flash", true))
            if (line != QvHexLine(kQvIdentityInquiry))
                data.push_back(line);
        return data;
    }
};

TEST_P(SkippedBytes, PausesForAFewAndRefusesAFileWithMoreBeforeSendingAnything)
{
    const SkippedCase& c = GetParam();
    ASSERT_TRUE(world.Ready());
    const std::string image = Image(c.skipped);
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(kTessel4);
    QvEngineProgressLog log;
    i32 result = 0;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, c.expected);
    if (QvSucceeded(c.expected)) {
        EXPECT_EQ(DataSent(), (std::vector<std::string>{QvHexLine(DataMessage(kTessel4, 0x10, {1})),
                                                         QvHexLine(DataMessage(kTessel4, 0x20, {2}))}));
        ASSERT_FALSE(log.Reports().empty());
        EXPECT_GE(log.Reports().back().ledger.sleptMs, c.skipped * 600) << "the device's pause per stray byte";
    } else {
        EXPECT_EQ(DataSent(), std::vector<std::string>{}) << "refused before the first write";
        ASSERT_FALSE(log.Reports().empty());
        EXPECT_LT(log.Reports().back().ledger.sleptMs, 600u) << "no pause for the skipped bytes";
    }
    EXPECT_EQ(engine->Close(), kQvOK);
}

INSTANTIATE_TEST_SUITE_P(Cases, SkippedBytes, ::testing::ValuesIn(kSkippedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SkippedBytes, ACancelEndsThePause)
{
    ASSERT_TRUE(world.Ready());
    const u32 skipped = 50;  // a pause of 30 s, below the bound
    const std::string image = Image(skipped);
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(kTessel4);
    auto* midi = dynamic_cast<QvHWUpdateEngineMIDI*>(engine.get());
    ASSERT_NE(midi, nullptr);
    QvEngineProgressLog log;
    // The first message is through: the pause for the skipped bytes comes next.
    log.onReport = [&](const QvEngineProgressLog::Report& report) {
        if (report.stage == QvHWUPDATESTAGE_WRITING && report.percent > 0 && report.percent < 100)
            midi->Cancel();
    };
    i32 result = 0;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, kQvErrCancelled);
    EXPECT_EQ(DataSent(), std::vector<std::string>{QvHexLine(DataMessage(kTessel4, 0x10, {1}))});
    ASSERT_FALSE(log.Reports().empty());
    EXPECT_LT(log.Reports().back().ledger.sleptMs, skipped * 600) << "the pause did not run out";
    EXPECT_EQ(engine->Close(), kQvOK);
}

}  // namespace
