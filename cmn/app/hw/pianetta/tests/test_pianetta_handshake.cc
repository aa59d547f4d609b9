// The Pianetta engine against the simulated keyboard: one table of device
// scripts for Begin and the pieces, checked by what the keyboard received
// (Begin, pieces, End, Abort in order), the result, the progress and the
// clock ledger of the update thread.
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateOptions.h"
#include "QvMidiEngineWorld.h"
#include "QvPianettaTestKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One device script and what it must lead to. `received` lists the commands as letters: B for
// Begin, P with the piece number, E for End, A for Abort.
struct HandshakeCase {
    const char* name;
    std::string settings;
    QvResult result;
    std::vector<std::string> received;
    // Hands the keyboard's id to Update in place of kUnknownDevice, as the script with the silent
    // fault does.
    bool forced = false;
    std::string faults = "";
};

// The image of kImageSize bytes makes three pieces, numbered from 0. A case that expects this list
// allows neither a repeated piece nor an Abort.
const std::vector<std::string> kWhole = {"B", "P0", "P1", "P2", "E"};

class PianettaHandshake : public testing::TestWithParam<HandshakeCase> {};

TEST_P(PianettaHandshake, KeyboardScriptDecidesTheUpdate)
{
    const HandshakeCase& c = GetParam();
    QvMidiEngineWorld world(Scenario(c.settings, c.faults), "Keys", "Keys", kTimeScale);
    ASSERT_TRUE(world.Ready());
    std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(kKeyboard);
    ASSERT_NE(engine, nullptr);
    const std::string image = QvWriteFlashImage(world.Folder(), "keys.pnf", kKeyboard, 0x01000000,
                                                {{0, 0, 0, kImageSize}}, Image(kImageSize));
    QvEngineProgressLog log;
    i32 result = 0;
    // Update returning true says only that the run took place. The engine's own outcome arrives in
    // `result`, which many of the scripts expect to be a failure.
    ASSERT_TRUE(world.Update(*engine, image, log, result, 0, c.forced ? kKeyboard : QvHWUpdateEngine::kUnknownDevice));

    EXPECT_EQ(result, c.result) << std::hex << result;
    const std::vector<std::string> received = Commands(world.SentTo("keys"));
    EXPECT_EQ(received, c.received);
    // An Abort ends the update: nothing follows it and the result is a failure.
    for (size_t i = 0; i < received.size(); ++i) {
        if (received[i] == "A") {
            EXPECT_EQ(i + 1, received.size());
            EXPECT_LT(result, 0);
        }
    }
    const std::vector<QvEngineProgressLog::Report> progress = log.Progress();
    ASSERT_FALSE(progress.empty());
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i].stage, QvHWUPDATESTAGE_WRITING);
        if (i > 0) {
            // Equal neighbours are allowed, so a repeated piece may report the same percent again,
            // but a step back fails.
            EXPECT_GE(progress[i].percent, progress[i - 1].percent);
        }
    }
    // This holds for the failing scripts too: BeginRejected gets no piece across, yet its last
    // report has to be 100.
    EXPECT_EQ(progress.back().percent, 100u);
    static_cast<void>(engine->Close());
}

// In piece-reply the number before the colon counts pieces from 1, while the received names count
// from 0: "2:7E 7F" rejects P1 once, so P1 appears twice. Three 7E replies to P1 end in an Abort
// after its third sending, so a piece is repeated at most twice. A 7C reply prolongs the wait:
// 7F+200 on its own comes too late, but after 7C an answer written as 7F+3000 is still accepted
// for Begin.
INSTANTIATE_TEST_SUITE_P(
    Scripts, PianettaHandshake,
    testing::Values(
        HandshakeCase{"ClosedLoop", "", kQvOK, kWhole}, HandshakeCase{"OpenLoop", "handshake=\"false\"", kQvOK, kWhole},
        HandshakeCase{"ForcedSilentDevice", "handshake=\"false\"", kQvOK, kWhole, true, "<fault kind=\"silent\"/>"},
        HandshakeCase{"BeginWaitThenAccepted", "begin-reply=\"7C,7F+3000\"", kQvOK, kWhole},
        HandshakeCase{"BeginWaitThenSilence", "begin-reply=\"7C\"", kQvHWErrNoAnswer, {"B", "A"}},
        HandshakeCase{"BeginCancelled", "begin-reply=\"7D\"", kQvHWErrDeviceCancelled, {"B", "A"}},
        HandshakeCase{"BeginRejected", "begin-reply=\"7E\"", kQvHWErrPieceRejected, {"B", "A"}},
        HandshakeCase{"WrongNumber", "piece-reply=\"2:wrong\"", kQvHWErrOutOfSync, {"B", "P0", "P1", "A"}},
        HandshakeCase{"RejectedOnce", "piece-reply=\"2:7E 7F\"", kQvOK, {"B", "P0", "P1", "P1", "P2", "E"}},
        HandshakeCase{"RejectedTwice", "piece-reply=\"2:7E 7E 7F\"", kQvOK, {"B", "P0", "P1", "P1", "P1", "P2", "E"}},
        HandshakeCase{
            "RejectedThrice", "piece-reply=\"2:7E 7E 7E\"", kQvHWErrPieceRejected, {"B", "P0", "P1", "P1", "P1", "A"}},
        HandshakeCase{"RepeatedWaitThenAccepted", "piece-reply=\"1:7C,7C+4000,7F+8000\"", kQvOK, kWhole},
        HandshakeCase{"RepeatedWaitThenSilence", "piece-reply=\"1:7C,7C+6000\"", kQvHWErrNoAnswer, {"B", "P0", "A"}},
        HandshakeCase{"SilenceInClosedLoop", "piece-reply=\"3:none\"", kQvHWErrNoAnswer, {"B", "P0", "P1", "P2", "A"}},
        HandshakeCase{"AcceptedTooLate", "piece-reply=\"1:7F+200\"", kQvHWErrNoAnswer, {"B", "P0", "A"}},
        HandshakeCase{"OtherMessage", "piece-reply=\"1:other\"", kQvHWErrUnexpectedReply, {"B", "P0", "A"}},
        HandshakeCase{"CancelledPiece", "piece-reply=\"2:7D\"", kQvHWErrDeviceCancelled, {"B", "P0", "P1", "A"}}),
    [](const testing::TestParamInfo<HandshakeCase>& info) { return std::string(info.param.name); });

}  // namespace
