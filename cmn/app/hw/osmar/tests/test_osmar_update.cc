// The Osmar engine against the simulated amplifier: the pieces and pauses
// the amplifier receives, the stage reports of each phase, detection, the
// Edirol refusal in Open, and when presets need writing. Pauses are read
// from the update thread's clock ledger.
#include "QvHWEngineFactory.h"
#include "QvDocFileType.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateOptions.h"
#include "QvMIDICodes.h"
#include "QvMidiEngineWorld.h"
#include "QvVersion.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr u32 kAmplifier = 0x30008;
// The amplifier's identity reply must come within the detection's 1000 clock ms.
constexpr double kTimeScale = 0.1;

// Builds the simulator's description of one device. The settings become attributes of its midi
// element, port is the name its platform port carries, and faults are placed beside the midi
// element; left empty, none is declared.
std::string Scenario(const std::string& settings, const std::string& port = "Amp", const std::string& faults = "")
{
    return "<quorvel-sim>\n<device id=\"amp\">\n<midi model=\"osmar-amp\" " + settings +
           ">\n<platform-port device=\"" + port + "\" source=\"Amp Out\" destination=\"Amp In\"/>\n</midi>\n" +
           faults + "</device>\n</quorvel-sim>\n";
}

// The device id is kAmplifier written as text, so the two have to be changed together.
std::string AmpScenario()
{
    return Scenario("device-id=\"0x030008\" version=\"1.00\"");
}

// A stored data message of n bytes (n >= 8): F0 M 03 60, data, F7.
QvEngineBytes Message(size_t n, u8 seed)
{
    // The six head bytes, filler up to n - 1 bytes, then F7: for n = 8 that is a single filler
    // byte. Filler stays below 0x80, so F7 occurs only at the end. The sixth byte, 0x60, also
    // keeps an 8-byte message from being dropped as a link message by Pieces.
    QvEngineBytes message = {0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x60};
    while (message.size() + 1 < n)
        message.push_back(u8((seed + message.size()) & 0x7F));
    message.push_back(0xF7);
    return message;
}

// Each message gets its own seed, so messages sent in the wrong order do not compare equal.
QvEngineBytes Messages(size_t count, size_t n, u8 seed)
{
    QvEngineBytes all;
    for (size_t i = 0; i < count; ++i) {
        const QvEngineBytes message = Message(n, u8(seed + i));
        all.insert(all.end(), message.begin(), message.end());
    }
    return all;
}

QvEngineBytes Joined(const QvEngineBytes& a, const QvEngineBytes& b)
{
    QvEngineBytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// One send of the host to the amplifier as the world logs it: its size and
// first (up to 32) bytes.
struct Sent {
    size_t size = 0;
    QvEngineBytes head;
};

// The host's sends to the amplifier apart from the link messages.
std::vector<Sent> Pieces(QvMidiEngineWorld& world)
{
    std::vector<Sent> pieces;
    for (const std::string& line : world.SentTo("amp")) {
        // A line is read as hex bytes separated by blanks. A long send is logged as its first
        // bytes, then "..." and the full size after an opening bracket; a short one has its bytes
        // only.
        std::istringstream tokens(line);
        Sent sent;
        for (std::string token; tokens >> token;) {
            if (token == "...") {
                // Extraction stopped right after the dots, so the blank and the bracket have to be
                // skipped before the number can be read.
                tokens.ignore(2);  // " ("
                tokens >> sent.size;
                break;
            }
            sent.head.push_back(u8(std::stoul(token, nullptr, 16)));
        }
        // Without the dots the line held the whole send, so its size is the number of bytes read.
        if (sent.size == 0)
            sent.size = sent.head.size();
        const QvEngineBytes& h = sent.head;
        // The size is tested first: it guarantees that the fifth and sixth bytes exist before they
        // are looked at, since shorter sends such as a one-byte piece occur too.
        const bool link = sent.size == 8 && h[4] == 0x03 && (h[5] == 0x0F || h[5] == 0x10);
        if (!link)
            pieces.push_back(sent);
    }
    return pieces;
}

// The amplifier received bytes in pieces of these sizes, each beginning
// with the bytes at its place.
void ExpectPieces(QvMidiEngineWorld& world, const QvEngineBytes& bytes, const std::vector<size_t>& sizes)
{
    const std::vector<Sent> pieces = Pieces(world);
    // A fatal assertion leaves only this helper, not the test that called it, but it does keep the
    // loop below from indexing sizes past its end.
    ASSERT_EQ(pieces.size(), sizes.size());
    size_t at = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].size, sizes[i]) << "piece " << i;
        ASSERT_LE(at + pieces[i].head.size(), bytes.size());
        // Only the logged head can be compared, at most 32 bytes of a piece. The place moves on by
        // the full expected size, so each piece is checked where it should begin in the message
        // bytes.
        EXPECT_EQ(pieces[i].head, QvEngineBytes(bytes.begin() + at, bytes.begin() + at + pieces[i].head.size()))
            << "piece " << i;
        at += sizes[i];
    }
    // The sizes must also add up to the whole input, so a list of sizes that leaves out the tail
    // is caught.
    EXPECT_EQ(at, bytes.size());
}

class OsmarUpdate : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(world.Ready()); }

    // Updates the amplifier from an image of the records over the payload.
    testing::AssertionResult Run(const std::vector<QvDocFlash::DINF_CK>& records, const QvEngineBytes& payload,
                                 u32 options, i32& result)
    {
        // Returns an assertion result because fatal assertions cannot be used in a function that
        // returns a value. It tells whether the update could be carried out at all; how the update
        // ended is in result, which the tests check separately.
        engine = world.MakeEngine(kAmplifier);
        if (!engine)
            return testing::AssertionFailure() << "no engine";
        const std::string image =
            QvWriteFlashImage(world.Folder(), "amp.osf", kAmplifier, 0x01000000, records, payload);
        return world.Update(*engine, image, log, result, options);
    }

    void TearDown() override
    {
        // Closed here because members are destroyed in reverse order: log would go first, while
        // the engine that was given it still existed. The engine is null when Run was not reached
        // or could not make one.
        if (engine)
            static_cast<void>(engine->Close());
        QvClock::KeepLedger(ledgerWasKept);
    }

    // Declared first so that the ledger is switched on before the world is built. The value kept
    // is the earlier setting, which TearDown puts back for the tests that follow.
    bool ledgerWasKept = QvClock::KeepLedger(true);
    QvMidiEngineWorld world{AmpScenario(), "Amp", "Amp", kTimeScale};
    std::unique_ptr<QvHWUpdateEngine> engine;
    QvEngineProgressLog log;
};

TEST_F(OsmarUpdate, LongMessageGoesInThreePiecesWithTheirPauses)
{
    const QvEngineBytes code = Message(300, 1);
    i32 result = -1;
    // A record is given as type, version, offset and length; here a code record covers the whole
    // payload.
    ASSERT_TRUE(Run({{0, 0, 0, u32(code.size())}}, code, QvHWUPDATEOPTION_UPSECT_CODE, result));
    EXPECT_EQ(result, kQvOK);
    ExpectPieces(world, code, {128, 128, 44});

    const std::vector<QvEngineProgressLog::Report> progress = log.Progress();
    ASSERT_EQ(progress.size(), 3u);
    std::vector<u64> pauses;
    u64 before = 0;
    for (const QvEngineProgressLog::Report& report : progress) {
        // The ledger's sleep time is a running total, so the pause of one piece is the difference
        // from the report before. The totals here are 84, 168 and 196.
        pauses.push_back(report.ledger.sleptMs - before);
        before = report.ledger.sleptMs;
    }
    // The first piece's pause counts from the update thread's start.
    EXPECT_EQ(pauses, (std::vector<u64>{84, 84, 28}));
    EXPECT_EQ(progress[0].stage, QvHWUPDATESTAGE_WRITING);
    EXPECT_EQ(progress[1].stage, QvHWUPDATESTAGE_WRITING);
    // The last piece is reported as done and not as writing, so three pieces give three reports
    // and no extra one at the end.
    EXPECT_EQ(progress[2].stage, QvHWUPDATESTAGE_DONE);
    EXPECT_EQ(progress[2].percent, 100u);
}

TEST_F(OsmarUpdate, TwoShortMessagesGoAsTwoPieces)
{
    const QvEngineBytes code = Joined(Message(20, 1), Message(12, 2));
    i32 result = -1;
    ASSERT_TRUE(Run({{0, 0, 0, u32(code.size())}}, code, QvHWUPDATEOPTION_UPSECT_CODE, result));
    EXPECT_EQ(result, kQvOK);
    // 32 bytes would fit in one piece, but the F7 of the first message ends it.
    ExpectPieces(world, code, {20, 12});
}

TEST_F(OsmarUpdate, ModelDefaultsThenPresetsReportTheirStagesAndPauseBetween)
{
    const QvEngineBytes modelDefaults = Messages(4, 250, 1);  // 1000 bytes
    const QvEngineBytes presets = Messages(12, 250, 9);       // 3000 bytes
    // The presets are stored first in the file while the model defaults must be sent first, so
    // sending in file order would fail the check of the pieces.
    const QvEngineBytes payload = Joined(presets, modelDefaults);
    i32 result = -1;
    ASSERT_TRUE(Run({{1, 0, 0, u32(presets.size())}, {3, 0, u32(presets.size()), u32(modelDefaults.size())}}, payload,
                    QvHWUPDATEOPTION_UPSECT_MODPRST, result));
    EXPECT_EQ(result, kQvOK);
    std::vector<size_t> sizes;
    // A message of 250 bytes is cut at 128 and leaves 122; 4 + 12 messages make 16 such pairs.
    for (size_t i = 0; i < 16; ++i)
        sizes.insert(sizes.end(), {128, 122});
    ExpectPieces(world, Joined(modelDefaults, presets), sizes);

    const std::vector<QvEngineProgressLog::Report> progress = log.Progress();
    ASSERT_EQ(progress.size(), 32u);  // two pieces (128 and 122 bytes) per message
    for (size_t i = 0; i < progress.size(); ++i) {
        const u32 sent = u32((i + 1) * 125);  // both pieces of a message make 250 bytes
        // After a message's first piece the true count is 3 more than i suggests, as 128 is 3 over
        // the half of 250. Piece 7 ends at exactly 1000 bytes and still counts as model defaults;
        // piece 8 reaches 1125 + 3 = 1128 and is the first reported as factory presets.
        const u32 expected = i == progress.size() - 1 ? QvHWUPDATESTAGE_DONE
                             : (i % 2 == 1 ? sent : sent + 3) <= 1000 ? QvHWUPDATESTAGE_MODELDEFAULTS
                                                                       : QvHWUPDATESTAGE_FACTORYPRESETS;
        EXPECT_EQ(progress[i].stage, expected) << i;
    }
    EXPECT_EQ(progress.back().percent, 100u);
    // 2 × (128 / 3) + 2 × (122 / 3) per message, and 2000 ms once.
    const u64 piecePauses = 16 * (84 + 80);
    // 122 / 3 is 40, so a message's pauses come to 84 + 80 = 164 ms; sixteen of them make 2624 and
    // the total is 4624 ms.
    EXPECT_EQ(progress.back().ledger.sleptMs, piecePauses + 2000);
    // Places the long pause: report 7 belongs to the last model-default piece and report 8 to the
    // first preset piece, so the 2000 ms fall between them, on top of the 84 ms of piece 8 itself.
    EXPECT_EQ(progress[8].ledger.sleptMs - progress[7].ledger.sleptMs, 84u + 2000u);
}

TEST_F(OsmarUpdate, KeepingPatchesSendsTheModelDefaultsOnly)
{
    const QvEngineBytes modelDefaults = Messages(2, 40, 1);
    const QvEngineBytes presets = Messages(2, 40, 5);
    i32 result = -1;
    // The presets keep their record although they are not sent, since gathering by records fails
    // without it. Both parts are 80 bytes long, so only the contents tell which one went out.
    ASSERT_TRUE(Run({{3, 0, 0, 80}, {1, 0, 80, 80}}, Joined(modelDefaults, presets),
                    QvHWUPDATEOPTION_UPSECT_MODPRST | QvHWUPDATEOPTION_KEEPPATCHES, result));
    EXPECT_EQ(result, kQvOK);
    ExpectPieces(world, modelDefaults, {40, 40});
    // The run ends as done although no presets followed the model defaults.
    EXPECT_EQ(log.Progress().back().stage, QvHWUPDATESTAGE_DONE);
}

TEST_F(OsmarUpdate, TaggedImageWithAWrongFirstTagSendsNothing)
{
    QvEngineBytes image = {'O', 'S', 'M', 'D', 0, 0, 0, 20};
    const QvEngineBytes code = Message(20, 1);
    image.insert(image.end(), code.begin(), code.end());
    // Starts from the success value, so the failure expected below cannot be a leftover. The tests
    // that expect success start from -1 for the same reason.
    i32 result = 0;
    // The empty record list makes the gatherer read tags. The length of 20 is right for the
    // message, so the tag alone is what fails.
    ASSERT_TRUE(Run({}, image, QvHWUPDATEOPTION_UPSECT_CODE, result));
    EXPECT_EQ(result, kQvDocErrEndOfContainer) << std::hex << result;
    EXPECT_TRUE(Pieces(world).empty());
}

TEST_F(OsmarUpdate, WrongSelectorFailsBeforeAnythingIsSent)
{
    QvEngineBytes image = {'O', 'S', 'S', 'W', 0, 0, 0, 20};
    const QvEngineBytes code = Message(20, 1);
    image.insert(image.end(), code.begin(), code.end());
    i32 result = 0;
    // The image would serve a code run as it stands, so the refusal can only come from the
    // options.
    ASSERT_TRUE(Run({}, image, QvHWUPDATEOPTION_UPSECT_ERASEFLASHSECTORS, result));
    EXPECT_EQ(result, kQvErrFailure) << std::hex << result;
    EXPECT_TRUE(Pieces(world).empty());
}

// --- Detection and Open ---------------------------------------------------------------

TEST(OsmarDetect, ForcedIdIsTakenWithoutAnInquiry)
{
    QvMidiEngineWorld world(AmpScenario(), "Amp", "Amp", kTimeScale);
    ASSERT_TRUE(world.Ready());
    std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(kAmplifier);
    ASSERT_NE(engine, nullptr);
    world.Mark();
    // The forced id differs from the one the engine was made for, so the id reported below shows
    // that the argument was taken.
    engine->Detect(1000, 0x30009);
    const QvHWUpdateEngine::DEVICE_INFO info = engine->GetDeviceInfo(0, false);
    // Both bits of 0x6 are set for a forced id and both are clear for a detected amplifier, as the
    // next test shows. The version stays 0 because no reply supplied one.
    EXPECT_EQ(info.flags & 0x6, 0x6u);
    EXPECT_EQ(info.deviceID, 0x30009u);
    EXPECT_EQ(info.version, 0u);
    EXPECT_EQ(info.detectResult, kQvOK);
    EXPECT_TRUE(world.SentTo("amp", true).empty());
}

TEST(OsmarDetect, DetectedAmplifierBringsItsVersion)
{
    QvMidiEngineWorld world(Scenario("device-id=\"0x030009\" version=\"1.23\""), "Amp", "Amp", kTimeScale);
    ASSERT_TRUE(world.Ready());
    std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(0x30009);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
    const QvHWUpdateEngine::DEVICE_INFO info = engine->GetDeviceInfo(0, false);
    // The expected number is produced by QvVersion from the same text the simulator was given, so
    // the test does not depend on how a version is packed.
    QvVersion expected;
    expected.SetVersionNum("1.23");
    EXPECT_EQ(info.deviceID, 0x30009u);
    EXPECT_EQ(info.version, expected.GetVersion());
    EXPECT_EQ(info.flags & 0x6, 0u);
    static_cast<void>(engine->Close());
}

TEST(OsmarDetect, AnotherAmplifierOfTheFamilyIsRefused)
{
    // 0x30001 lies between ids that are served, and the engine is made for 0x30008, so it is the
    // id in the reply that must lead to the refusal.
    QvMidiEngineWorld world(Scenario("device-id=\"0x030001\" version=\"1.00\""), "Amp", "Amp", kTimeScale);
    ASSERT_TRUE(world.Ready());
    std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(kAmplifier);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), kQvHWErrUnsupportedDevice);
}

TEST(OsmarDetect, TimeOutOfZeroWaitsOneSecond)
{
    // The silent fault keeps the amplifier from answering, so detection can only end by its
    // time-out.
    QvMidiEngineWorld world(Scenario("device-id=\"0x030008\" version=\"1.00\"", "Amp", "<fault kind=\"silent\"/>"),
                            "Amp", "Amp", kTimeScale);
    ASSERT_TRUE(world.Ready());
    std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(kAmplifier);
    ASSERT_NE(engine, nullptr);
    // Detect is called without Open here, so the ports are opened by hand and closed again at the
    // end.
    ASSERT_EQ(world.Link().OpenIOPorts(), kQvOK);
    const bool kept = QvClock::KeepLedger(true);
    // The ledger belongs to a thread, so both readings are taken on the thread that calls Detect,
    // and their difference leaves out earlier waits.
    const QvClock::Ledger before = QvClock::ThisThreadLedger();
    engine->Detect(0, QvHWUpdateEngine::kUnknownDevice);
    const QvClock::Ledger after = QvClock::ThisThreadLedger();
    QvClock::KeepLedger(kept);
    EXPECT_EQ(engine->GetDeviceInfo(0, false).detectResult, kQvMIDIErrTimeout);
    // Counted in clock milliseconds: the time scale of 0.1 does not turn the 1000 into 100.
    EXPECT_EQ(after.timedOutMs - before.timedOutMs, 1000u);
    static_cast<void>(world.Link().CloseIOPorts());
}

class OsmarEdirol : public testing::TestWithParam<const char*> {};

// The refusal leaves the engine open: the user may go on, and the update runs.
TEST_P(OsmarEdirol, OpenIsRefusedButTheEngineStaysOpen)
{
    // The port name under test goes into both the scenario and the world, so that the two agree on
    // the port.
    QvMidiEngineWorld world(Scenario("device-id=\"0x030008\" version=\"1.00\"", GetParam()), GetParam(), "Amp",
                            kTimeScale);
    ASSERT_TRUE(world.Ready());
    std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(kAmplifier);
    ASSERT_NE(engine, nullptr);
    const QvEngineBytes code = Message(40, 1);
    // Loaded before Open, so that after the refusal nothing but StartUpdate is needed to go on.
    ASSERT_EQ(engine->LoadFlashFile(
                  QvWriteFlashImage(world.Folder(), "amp.osf", kAmplifier, 0x01000000, {{0, 0, 0, 40}}, code).c_str()),
              kQvOK);
    EXPECT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), kQvHWErrEdirolInterface);
    QvEngineProgressLog log;
    const auto yes = [](u32, void*) { return true; };
    // The callback answers yes to whatever the engine asks, and 1 is the value of a started
    // update. The outcome comes later through log, which is why the test waits for the final
    // report before it closes the engine.
    ASSERT_EQ(engine->StartUpdate(QvHWUPDATEOPTION_UPSECT_CODE, yes, nullptr, &QvEngineProgressLog::Callback, &log), 1);
    i32 result = -1;
    ASSERT_TRUE(log.WaitForFinal(result));
    EXPECT_EQ(result, kQvOK);
    EXPECT_EQ(engine->Close(), kQvOK);
}

// One name is in capitals and one in mixed case, so a comparison that is exact about case and
// knows a single spelling would miss one of them.
INSTANTIATE_TEST_SUITE_P(Ports, OsmarEdirol, testing::Values("EDIROL UM-x", "Edirol PCR"));

// --- Presets ---------------------------------------------------------------------------

struct PresetCase {
    // The remarks on the cases below call the file's version F, that of its presets record P and
    // the device's D.
    u32 file;
    u32 presets;
    u32 device;
    bool rewrite;
};

class OsmarPresets : public testing::TestWithParam<PresetCase> {};

TEST_P(OsmarPresets, PresetsAreRewrittenWhenTheirVersionsSaySo)
{
    const PresetCase& c = GetParam();
    QvTempFolder folder;
    const QvEngineBytes code = Message(20, 1);
    // Both records point at the same 20 bytes. That is enough, because the presets are not
    // gathered in this test and only the version in their record varies.
    const std::string image =
        QvWriteFlashImage(folder, "amp.osf", kAmplifier, c.file, {{0, 0, 0, 20}, {1, c.presets, 0, 20}}, code);
    // The link is not opened, as the question is answered from the file and the version passed in.
    // It is declared before the engine so that it outlives it; transports only holds its address.
    QvMIDIDeviceIO link(kQvMIDISysExRingSize);
    QvHWEngineTransports transports;
    transports.midiLink = &link;
    std::unique_ptr<QvHWUpdateEngine> engine = MakeFlashEngine(kAmplifier, transports);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->LoadFlashFile(image.c_str()), kQvOK);
    EXPECT_EQ(engine->RequiresPresetUpdate(kAmplifier, c.device), c.rewrite);
}

constexpr u32 V1 = 0x01000000;
constexpr u32 V2 = 0x02000000;
constexpr u32 V3 = 0x03000000;

// The cases fit this rule: rewrite when P is newer than D, or when both F and P are older than D.
// An older P alone is not enough, as the fourth and the last case show with F newer than D and
// equal to it.
INSTANTIATE_TEST_SUITE_P(Versions, OsmarPresets,
                         testing::Values(PresetCase{V2, V3, V2, true},    // P > D
                                         PresetCase{V1, V1, V2, true},    // F < D and P < D
                                         PresetCase{V1, V2, V2, false},   // F < D, P = D
                                         PresetCase{V3, V1, V2, false},   // F > D, P < D
                                         PresetCase{V2, V2, V2, false},   // all equal
                                         PresetCase{V2, V1, V2, false}));  // F = D, P < D

}  // namespace
