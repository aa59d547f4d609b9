// The Pianetta engine's update as a whole against the simulated keyboard:
// the open loop's pacing, the images refused before anything is sent, and
// the size limits with the piece numbers wrapping.
#include "QvHWUpdateCodes.h"
#include "QvMidiEngineWorld.h"
#include "QvPianettaTestKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Open loop: after Begin's 200 ms without an answer, each piece is followed
// by its 50 ms window; nothing else waits in vain.
TEST(PianettaOpenLoop, PiecesGoFiftyClockMillisecondsApart)
{
    QvMidiEngineWorld world(Scenario("handshake=\"false\"", ""), "Keys", "Keys", kTimeScale);
    ASSERT_TRUE(world.Ready());
    std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(kKeyboard);
    ASSERT_NE(engine, nullptr);
    const std::string image = QvWriteFlashImage(world.Folder(), "keys.pnf", kKeyboard, 0x01000000,
                                                {{0, 0, 0, kImageSize}}, Image(kImageSize));
    // The earlier setting is kept and put back after the update, so that later tests in the same
    // process find the ledger as it was.
    const bool kept = QvClock::KeepLedger(true);
    QvEngineProgressLog log;
    i32 result = 0;
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    QvClock::KeepLedger(kept);
    EXPECT_EQ(result, kQvOK);
    // The last report carries the total of waits that ran out. With three pieces that is 200 + 3 *
    // 50 = 350; a further wait that timed out would raise it.
    EXPECT_EQ(log.Progress().back().ledger.timedOutMs, 200u + 50u * kPieces);
    static_cast<void>(engine->Close());
}

// Records and payload size are set apart from each other, so that a record can claim more bytes
// than the file holds.
struct RefusedImage {
    const char* name;
    std::vector<QvDocFlash::DINF_CK> records;
    u32 payload;
    QvResult result;
};

class PianettaRefusedImage : public testing::TestWithParam<RefusedImage> {};

// Refused before anything is sent.
TEST_P(PianettaRefusedImage, NothingIsSent)
{
    const RefusedImage& c = GetParam();
    QvMidiEngineWorld world(Scenario("", ""), "Keys", "Keys", kTimeScale);
    ASSERT_TRUE(world.Ready());
    std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(kKeyboard);
    ASSERT_NE(engine, nullptr);
    const std::string image =
        QvWriteFlashImage(world.Folder(), "keys.pnf", kKeyboard, 0x01000000, c.records, Image(c.payload));
    QvEngineProgressLog log;
    i32 result = 0;
    // The refusal comes through `result`; the run itself still has to complete.
    ASSERT_TRUE(world.Update(*engine, image, log, result));
    EXPECT_EQ(result, c.result) << std::hex << result;
    // Not even a Begin or an Abort may reach the keyboard.
    EXPECT_TRUE(Commands(world.SentTo("keys")).empty());
    static_cast<void>(engine->Close());
}

// 63 and 32768 each lie one byte outside the accepted sizes, and 301 reaches one byte past a
// payload of 300. FirstNotCode has a usable code record in second place and is refused all the
// same: the first record has to be the code.
INSTANTIATE_TEST_SUITE_P(
    Images, PianettaRefusedImage,
    testing::Values(RefusedImage{"TooSmall", {{0, 0, 0, 63}}, 63, kQvErrInvalidParameter},
                    RefusedImage{"TooLarge", {{0, 0, 0, 32768}}, 32768, kQvErrInvalidParameter},
                    RefusedImage{"NoRecord", {}, 300, kQvHWErrCorruptFile},
                    RefusedImage{"FirstNotCode", {{1, 0, 0, 300}, {0, 0, 0, 300}}, 300, kQvHWErrCorruptFile},
                    RefusedImage{"PastPayload", {{0, 0, 0, 301}}, 300, kQvHWErrCorruptFile}),
    [](const testing::TestParamInfo<RefusedImage>& info) { return std::string(info.param.name); });

TEST(PianettaLimits, SmallestAndLargestImagesGoThrough)
{
    for (const u32 size : {64u, 32767u}) {
        // A new world for each size keeps the commands of the first update out of the second one's
        // list.
        QvMidiEngineWorld world(Scenario("", ""), "Keys", "Keys", kTimeScale);
        ASSERT_TRUE(world.Ready());
        std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(kKeyboard);
        ASSERT_NE(engine, nullptr);
        const std::string image =
            QvWriteFlashImage(world.Folder(), "keys.pnf", kKeyboard, 0x01000000, {{0, 0, 0, size}}, Image(size));
        QvEngineProgressLog log;
        i32 result = 0;
        ASSERT_TRUE(world.Update(*engine, image, log, result));
        EXPECT_EQ(result, kQvOK) << size;
        const std::vector<std::string> received = Commands(world.SentTo("keys"));
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back(), "E");
        // 32,767 bytes go in 293 pieces: numbers wrap from 127 to 0.
        if (size == 32767) {
            // 292 full pieces of 112 bytes carry 32,704 bytes and the last one 63. Begin takes
            // index 0, so piece n, counted from 0, stands at index n + 1: index 128 holds number
            // 127, and the piece after it starts again at 0.
            ASSERT_EQ(received.size(), 1u + 293u + 1u);
            EXPECT_EQ(received[128], "P127");
            EXPECT_EQ(received[129], "P0");
        }
        static_cast<void>(engine->Close());
    }
}

}  // namespace
