// The ZR-base engines against the simulated ZR device: what its flash holds
// after an update, the faults of the device and of the file, the members'
// devices and detection. The pauses are read from the update thread's clock
// ledger.
#include "QvCWZRPatchTranslate.h"
#include "QvCaptureSink.h"
#include "QvDocPatch.h"
#include "QvDocPatchLib.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateOptions.h"
#include "QvMIDICodes.h"
#include "QvMidiEngineWorld.h"
#include "QvSystemUtils.h"
#include "QvWaitUntil.h"
#include "QvZRFlashEngines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kTimeScale = 0.1;  // the identity reply must come within detection's 1000 clock ms
constexpr u32 kFlashSize = 0x80000;
constexpr u32 kVersion = 0x01050000;
// Device tone numbers run from 0 to 0x12A, the end of layout C, which makes 299 tones. At 160
// bytes they take 0xBAE0 bytes, so they fit a tone area of 0x10000.
constexpr u32 kToneCount = 0x12B;
constexpr u32 kToneBytes = 160;
using Records = std::vector<QvDocFlash::DINF_CK>;

// An image of the whole flash: erased, with data in the given ranges.
QvEngineBytes Image(const std::vector<std::pair<u32, u32>>& dataRanges)
{
    QvEngineBytes image(kFlashSize, 0xFF);
    // Neighbouring bytes of a range differ by 7 modulo 256, so no word in it reads 0xFFFF and a
    // range is not mistaken for erased flash. The start is mixed in so that ranges tend to differ:
    // the one at 0x60000 begins 60 67 6E. The ranges must lie inside the flash size, as nothing
    // checks them here.
    for (const auto& [start, length] : dataRanges)
        for (u32 i = 0; i < length; ++i)
            image[start + i] = u8(i * 7 + start / 0x1000);
    return image;
}

// Runs one simulated device per world. Start writes the device's memory files and builds the
// world, Run makes an engine and updates from a flash file written on the spot, and Flash stops
// both and reads what the device dumped. Messages sent must be read from the world before Flash,
// which destroys it. A test may call Start again after Flash for a further device in the same
// folder.
class ZRUpdate : public testing::Test {
protected:
    // Puts back the ledger setting that the fixture found, so that other tests in the process are
    // not affected. A derived fixture with its own TearDown has to call this one.
    void TearDown() override { QvClock::KeepLedger(ledgerWasKept); }

    // Starts the world with the device (its flash all `before` bytes) and the faults.
    testing::AssertionResult Start(u32 deviceID, const std::string& faults = "", const std::string& version = "1.05",
                                   char before = '\0', const std::string& tones = "")
    {
        // The files must exist before the world is built, because the scenario names them as the
        // device's flash and tone memory. A second Start overwrites them, so a test that needs the
        // earlier content keeps it elsewhere.
        if (!QvWriteTestFile(folder / "before.bin", std::string(kFlashSize, before)))
            return testing::AssertionFailure() << "no pre-state";
        if (!QvWriteTestFile(folder / "tones.bin", tones))
            return testing::AssertionFailure() << "no tone memory";
        // Without tones the attribute is left out altogether, and the simulated device brings its
        // own tone memory instead of reading the empty file.
        const std::string toneMemory = tones.empty() ? "" : " tones=\"" + (folder / "tones.bin") + "\"";
        char id[16];
        std::snprintf(id, sizeof id, "0x%06X", unsigned(deviceID));
        // The faults are pasted in as XML after the midi element and inside the device, so a
        // caller passes whole fault elements or an empty string.
        const std::string scenario =
            std::string("<quorvel-sim>\n<device id=\"zr\">\n<midi model=\"zr-flash\" device-id=\"") + id +
            "\" version=\"" + version + "\" erase-ms=\"20\" memory=\"" + (folder / "before.bin") + "\"" + toneMemory +
            " dump=\"" + (folder / "dump") +
            "\">\n<platform-port device=\"ZR\" source=\"ZR Out\" destination=\"ZR In\" stays=\"false\"/>\n</midi>\n" +
            faults + "</device>\n</quorvel-sim>\n";
        world = std::make_unique<QvMidiEngineWorld>(scenario, "ZR", "ZR", kTimeScale);
        return world->Ready();
    }

    // The assertion answers whether the update could be run to its end; the update's own outcome
    // arrives in result. A test of a failing update therefore still expects this to be true and
    // then compares result.
    testing::AssertionResult Run(u32 deviceID, const Records& records, const QvEngineBytes& payload, u32 options,
                                 i32& result, u32 fileVersion = kVersion)
    {
        engine = world->MakeEngine(deviceID);
        if (!engine)
            return testing::AssertionFailure() << "no engine";
        const std::string image = QvWriteFlashImage(world->Folder(), "zr.zrf", deviceID, fileVersion, records, payload);
        return world->Update(*engine, image, log, result, options);
    }

    // Stops the world and answers the device's flash.
    std::string Flash()
    {
        // The engine goes first because it works on the world's link. The dump is read after the
        // world is gone, and a missing file gives a short text that a later check on size or
        // content rejects.
        if (engine)
            static_cast<void>(engine->Close());
        engine.reset();
        world.reset();
        return QvReadTestFile(folder / "dump/flash.bin").value_or("(missing)");
    }

    static std::string Range(const std::string& flash, u32 start, u32 length)
    {
        // substr throws when the start lies past the end, so a short dump is answered as a text
        // that fails the comparison instead of ending the test with an exception.
        return flash.size() >= start + length ? flash.substr(start, length) : "(short)";
    }
    static std::string Range(const QvEngineBytes& image, u32 start, u32 length)
    {
        return std::string(image.begin() + start, image.begin() + start + length);
    }

    // The initializer both switches the ledger on and keeps the former setting. It runs before a
    // world exists, so pauses are recorded from the first message.
    bool ledgerWasKept = QvClock::KeepLedger(true);
    // Members are destroyed in reverse order: the engine before the world it is linked to, and the
    // world before the folder that its files and dumps live in. Keep this order when adding
    // members.
    QvTempFolder folder;
    std::unique_ptr<QvMidiEngineWorld> world;
    std::unique_ptr<QvHWUpdateEngine> engine;
    QvEngineProgressLog log;
};

// Every case writes this image with these records; the check reads the flash after.
struct FlashCase {
    const char* name;
    const char* faults;
    // An empty list writes a flash file without records, which makes the engine fall back to the
    // default map.
    Records records;
    u32 options;
    QvResult result;
    const char* trace;  // the start of a line traced, or nullptr
    std::function<void(const std::string& flash, const QvEngineBytes& image)> check;
};

class ZRFlash : public ZRUpdate, public testing::WithParamInterface<FlashCase> {};

// Neither erased (0xFF) nor what programming over it could leave (0x00), so
// a write without its erase, or an erase without its write, shows.
constexpr char kBefore = 0x5A;
const QvEngineBytes kImage = Image({{0x0000, 0x100}, {0x4000, 0x104}, {0x60000, 0x80}});
// The second record holds 130 words, so it ends in a short message of 2. The range at 0x8000 has
// no data in the image and stands for a segment that is erased but gets no data message. The tone
// records are far shorter than 0x10000, so they are skipped by their type when patches are kept,
// yet do not count as full tone areas.
const Records kRecords = {{4, 0, 0x0000, 0x100}, {1, 0, 0x4000, 0x104}, {0, 0, 0x8000, 0x200}, {2, 0, 0x60000, 0x80}};

TEST_P(ZRFlash, Writes)
{
    const FlashCase& c = GetParam();
    ASSERT_TRUE(Start(0x30005, c.faults, "1.05", kBefore));
    // Starts at 1, which is none of the expected results, so a result that was not set is noticed.
    i32 result = 1;
    // The sink is made before the update and lives through it, so that the lines traced on the way
    // are there to search.
    const QvCaptureSink trace;
    ASSERT_TRUE(Run(0x30005, c.records, kImage, c.options, result));
    EXPECT_EQ(result, c.result);
    if (c.trace != nullptr) {
        const std::vector<QvCaptureSink::Line> lines = trace.Lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QvCaptureSink::Line& line) {
            return line.text.rfind(c.trace, 0) == 0;
        })) << c.trace;
    }
    const std::string flash = Flash();
    // Asserted before the check, because the checks cut substrings at fixed offsets and rely on a
    // full dump.
    ASSERT_EQ(flash.size(), kFlashSize);
    c.check(flash, kImage);
}

// Every written record's range equals the image.
void ExpectWritten(const std::string& flash, const QvEngineBytes& image, const Records& records)
{
    for (const QvDocFlash::DINF_CK& record : records)
        EXPECT_EQ(flash.substr(record.offset, record.length),
                  std::string(image.begin() + record.offset, image.begin() + record.offset + record.length))
            << std::hex << record.offset;
}

// For the erase fault, value 1 loses one erase and value 0 loses them all, which separates the
// retry from the final time-out. The default map covers 0 to 0x80000 without a gap, so there the
// whole flash can be compared. In the last case the first record is valid, but the second ends at
// 0x80100; the flash stays as it was because the plan is checked whole before anything is sent.
const FlashCase kFlashCases[] = {
    {"WithRecords", "", kRecords, 0, kQvOK, nullptr,
     [](const std::string& flash, const QvEngineBytes& image) {
         ExpectWritten(flash, image, kRecords);
         EXPECT_EQ(flash.substr(0x10000, 0x10), std::string(0x10, kBefore)) << "a sector of no record: untouched";
     }},
    {"DefaultMap",
     "",
     {},
     0,
     kQvOK,
     "No DINFs in flash file - using default (old) memory map.\n",
     [](const std::string& flash, const QvEngineBytes& image) {
         EXPECT_TRUE(flash == std::string(image.begin(), image.end())) << "every sector erased or written";
     }},
    {"KeepPatchesSkipsToneAreas", "", kRecords, QvHWUPDATEOPTION_KEEPPATCHES, kQvOK, "Skipping patch area: ",
     [](const std::string& flash, const QvEngineBytes& image) {
         ExpectWritten(flash, image, {kRecords[0], kRecords[2]});
         EXPECT_EQ(flash.substr(0x4000, 0x104), std::string(0x104, kBefore)) << "tone area A kept";
         EXPECT_EQ(flash.substr(0x60000, 0x80), std::string(0x80, kBefore)) << "tone area B kept";
     }},
    {"EraseLostOnceIsErasedAgain", "<fault kind=\"zr-erase-lost\" value=\"1\"/>", kRecords, 0, kQvOK, nullptr,
     [](const std::string& flash, const QvEngineBytes& image) { ExpectWritten(flash, image, kRecords); }},
    {"EraseNeverCompletedWritesNothing", "<fault kind=\"zr-erase-lost\" value=\"0\"/>", kRecords, 0, kQvMIDIErrTimeout,
     "Erase flash segment failed!\n",
     [](const std::string& flash, const QvEngineBytes&) {
         EXPECT_EQ(flash.substr(0, 0x100), std::string(0x100, kBefore)) << "neither erased nor written";
     }},
    {"CorruptedPingEntersSafeMode", "<fault kind=\"zr-ping-corrupt\" value=\"1\"/>", kRecords, 0, kQvOK, nullptr,
     [](const std::string& flash, const QvEngineBytes& image) { ExpectWritten(flash, image, kRecords); }},
    {"TestModeUnacknowledgedGoesOn", "<fault kind=\"zr-testmode-silent\"/>", kRecords, 0, kQvOK,
     "Failed to receive test mode acknowledgement\n",
     [](const std::string& flash, const QvEngineBytes& image) { ExpectWritten(flash, image, kRecords); }},
    {"RecordPastTheImageSendsNothing",
     "",
     {{0, 0, 0x0000, 0x100}, {0, 0, 0x7FF00, 0x200}},
     0,
     kQvHWErrCorruptFile,
     "Flash file record lies outside its image.\n",
     [](const std::string& flash, const QvEngineBytes&) { EXPECT_EQ(flash, std::string(kFlashSize, kBefore)); }},
};

INSTANTIATE_TEST_SUITE_P(Cases, ZRFlash, testing::ValuesIn(kFlashCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZRUpdate, RecordPastTheImageSendsNoMessageAtAll)
{
    ASSERT_TRUE(Start(0x30005));
    i32 result = 1;
    // The record ends at 0x7FF00 + 0x200 = 0x80100, which is 0x100 bytes past the image. The sent
    // messages are read while the world still runs, as Flash would take it away.
    ASSERT_TRUE(Run(0x30005, {{0, 0, 0x7FF00, 0x200}}, kImage, 0, result));
    EXPECT_EQ(result, kQvHWErrCorruptFile);
    EXPECT_TRUE(world->SentTo("zr").empty());
}

TEST_F(ZRUpdate, AFailedPingPacesTheRestBySafeModePauses)
{
    ASSERT_TRUE(Start(0x30005, "<fault kind=\"zr-ping-corrupt\" value=\"1\"/>"));
    // 260 bytes are 130 words and leave as messages of 200, 200 and 14 bytes. The fault spoils the
    // ping after the first, and the engine then sets the safe-mode option itself, though the
    // caller passed none.
    const QvEngineBytes image = Image({{0, 260}});
    i32 result = 1;
    ASSERT_TRUE(Run(0x30005, {{0, 0, 0, 260}}, image, 0, result));
    EXPECT_EQ(result, kQvOK);
    EXPECT_NE(engine->GetOptions() & QvHWUPDATEOPTION_SAFEMODE, 0u);
    const std::vector<QvEngineProgressLog::Report> progress = log.Progress();
    ASSERT_EQ(progress.size(), 3u);  // 64, 64 and 2 words
    EXPECT_EQ(progress[0].ledger.sleptMs, 0u) << "the first message is pinged";
    // The ledger adds up over the update, so the pause of one message is the difference between
    // two reports. The division comes first and drops the remainder: 202 / 3 is 67, which gives
    // 134 ms, and 16 / 3 is 5, which gives 10 ms.
    EXPECT_EQ(progress[1].ledger.sleptMs - progress[0].ledger.sleptMs, (200u + 2) / 3 * 2);
    EXPECT_EQ(progress[2].ledger.sleptMs - progress[1].ledger.sleptMs, (14u + 2) / 3 * 2);
    EXPECT_EQ(progress[2].percent, 100u);
    EXPECT_EQ(Range(Flash(), 0, 260), Range(image, 0, 260));
}

TEST_F(ZRUpdate, AnEmptySegmentStillReportsAndTheEndPausesThreeSeconds)
{
    ASSERT_TRUE(Start(0x30005));
    i32 result = 1;
    // The image is erased throughout while the device's flash starts as 0x00, so reading 0xFF
    // afterwards proves that the sector was erased although no data was sent for it.
    ASSERT_TRUE(Run(0x30005, {{0, 0, 0x10000, 0x100}}, Image({}), 0, result));
    EXPECT_EQ(result, kQvOK);
    const std::vector<QvEngineProgressLog::Report> progress = log.Progress();
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].stage, QvHWUPDATESTAGE_WRITING);
    EXPECT_EQ(progress[0].percent, 100u) << "nothing to write counts as done";
    const std::vector<QvEngineProgressLog::Report> reports = log.Reports();
    // The whole time slept is kFinalPauseMs. Pauses between messages would add to it, so the exact
    // value also shows that safe mode stayed off.
    EXPECT_EQ(reports.back().ledger.sleptMs, 3000u);
    EXPECT_EQ(Range(Flash(), 0x10000, 0x100), std::string(0x100, '\xFF')) << "erased";
}

TEST_F(ZRUpdate, UnplugMidTransferEndsWithAnError)
{
    ASSERT_TRUE(Start(0x30005, "<fault kind=\"zr-unplug-after\" value=\"2\"/>"));
    // 0x400 bytes would take 8 messages of 128 bytes. The port goes after the second, so 2 * 128 =
    // 0x100 bytes are stored. Which error ends the update depends on where the unplug is noticed,
    // so any failure is accepted.
    const QvEngineBytes image = Image({{0, 0x400}});
    i32 result = 1;
    ASSERT_TRUE(Run(0x30005, {{0, 0, 0, 0x400}}, image, 0, result));
    EXPECT_TRUE(QvFailed(result)) << std::hex << result;
    EXPECT_EQ(Range(Flash(), 0, 0x100), Range(image, 0, 0x100)) << "what came before the unplug is stored";
}

// The device takes the test-mode message, but its send never completes while
// the ports stay: the update fails before any erase.
TEST_F(ZRUpdate, AFailedTestModeSendFailsBeforeAnyErase)
{
    ASSERT_TRUE(Start(0x30005, "", "1.05", kBefore));
    engine = world->MakeEngine(0x30005);
    ASSERT_TRUE(engine);
    const std::string image = QvWriteFlashImage(world->Folder(), "zr.zrf", 0x30005, kVersion, kRecords, kImage);
    ASSERT_EQ(engine->LoadFlashFile(image.c_str()), kQvOK);
    ASSERT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
    // Called after Open, so that the inquiries of detection are not among the messages read back
    // later. Without it the count of one message below would not hold.
    world->Mark();
    // Detection is done when the start is confirmed: from then on no send completes.
    const auto failSends = [](u32, void* context) {
        // Setting the fault in the confirm callback places it after detection and before the first
        // update message. The world comes in through the context pointer because the callback
        // takes no captures. Answering true lets the update go on.
        static_cast<QvMidiEngineWorld*>(context)->World().Faults("zr")->Set("sysex-never-completes", 0);
        return true;
    };
    // StartUpdate answers 1 once the update has been started; the outcome comes later through the
    // progress callback, hence the wait on the log.
    ASSERT_EQ(engine->StartUpdate(0, failSends, world.get(), &QvEngineProgressLog::Callback, &log), 1);
    i32 result = 1;
    ASSERT_TRUE(log.WaitForFinal(result));
    EXPECT_EQ(result, kQvHWErrUpdateModeFailed) << std::hex << result;
    // Copied before Flash stops the world. The check for an empty list is an assertion because the
    // lines after it read the first and last entries.
    const std::vector<std::string> sent = world->SentTo("zr");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.size(), 1u) << "the test-mode message only: " << sent.back();
    EXPECT_NE(sent[0].find("03 20"), std::string::npos) << sent[0];
    EXPECT_EQ(Flash(), std::string(kFlashSize, kBefore));
}

// Starts a tone job (NOCODE) on an engine for the device.
testing::AssertionResult StartToneJob(QvMidiEngineWorld& world, std::unique_ptr<QvHWUpdateEngine>& engine,
                                      QvEngineProgressLog& log, u32 options, const std::string& load,
                                      const std::string& save)
{
    engine = world.MakeEngine(0x30005);
    if (!engine)
        return testing::AssertionFailure() << "no engine";
    // The cast is to a reference, so an engine without tone paths throws and fails the test rather
    // than running a job with no files. The paths are set before the update starts; an empty one
    // means that the side is not used.
    dynamic_cast<IQvHWTonePaths&>(*engine).SetTonePaths(load.c_str(), save.c_str());
    if (engine->Open(QvHWUpdateEngine::kUnknownDevice) != kQvOK)
        return testing::AssertionFailure() << "not opened";
    world.Mark();
    const QvResult started =
        engine->StartUpdate(QvHWUPDATEOPTION_NOCODE | options, nullptr, nullptr, &QvEngineProgressLog::Callback, &log);
    // A value other than 1 means that no job is running, and waiting for a final report would be
    // pointless.
    if (started != 1)
        return testing::AssertionFailure() << "not started: " << std::hex << started;
    return testing::AssertionSuccess();
}

// Runs a tone job (NOCODE) on an engine for the device: the final result.
testing::AssertionResult ToneJob(QvMidiEngineWorld& world, std::unique_ptr<QvHWUpdateEngine>& engine,
                                 QvEngineProgressLog& log, u32 options, const std::string& load,
                                 const std::string& save, i32& result)
{
    // Answers the failed start with its message instead of waiting for a report that will not
    // come.
    const testing::AssertionResult started = StartToneJob(world, engine, log, options, load, save);
    if (!started)
        return started;
    return log.WaitForFinal(result);
}

TEST_F(ZRUpdate, TonesSavedFromOneDeviceAreStoredIntoAnotherInTheirPlaces)
{
    const std::string bundle = folder / "tones.qvb";
    ASSERT_TRUE(Start(0x30005));
    i32 result = 1;
    ASSERT_TRUE(ToneJob(*world, engine, log, QvHWUPDATEOPTION_SAVEPATCHES, "", bundle, result));
    ASSERT_EQ(result, kQvOK) << std::hex << engine->GetInnerResult();
    // Firmware 1.05 has layout A: 64 tones, 33 amp setups and 64 FX setups make 161 requests. The
    // test asks for at least that many, as a request may be repeated.
    EXPECT_TRUE(world->SentTo("zr").size() >= 161u) << "every tone of layout A requested";
    // Called to stop the world, after which the tone dump can be read; the flash itself is of no
    // interest here. It also resets the engine before a new world replaces the old one.
    static_cast<void>(Flash());
    const std::string first = QvReadTestFile(folder / "dump/tones.bin").value_or("");
    ASSERT_EQ(first.size(), 0x12Bu * 160);

    // The second device starts with other tones.
    ASSERT_TRUE(QvWriteTestFile(folder / "other-tones.bin", std::string(0x12B * 160, '\x11')));
    // A folder of its own keeps the second device's dump from overwriting the first one's. It is
    // local, so the world that writes into it is destroyed explicitly before the test ends.
    QvTempFolder second;
    const std::string scenario =
        "<quorvel-sim>\n<device id=\"zr\">\n<midi model=\"zr-flash\" device-id=\"0x030005\" version=\"1.05\" "
        "store-ms=\"20\" tones=\"" +
        (folder / "other-tones.bin") + "\" dump=\"" + (second / "dump") +
        "\">\n<platform-port device=\"ZR\" source=\"ZR Out\" destination=\"ZR In\"/>\n</midi>\n"
        "</device>\n</quorvel-sim>\n";
    world = std::make_unique<QvMidiEngineWorld>(scenario, "ZR", "ZR", kTimeScale);
    ASSERT_TRUE(world->Ready());
    QvEngineProgressLog loadLog;
    ASSERT_TRUE(ToneJob(*world, engine, loadLog, QvHWUPDATEOPTION_USEOTHERPATCHES, bundle, "", result));
    EXPECT_EQ(result, kQvOK) << std::hex << engine->GetInnerResult();
    // The dump files are read after the world has gone, and the engine must let go of the link
    // before that.
    static_cast<void>(engine->Close());
    engine.reset();
    world.reset();
    const std::string loaded = QvReadTestFile(second / "dump/tones.bin").value_or("");
    ASSERT_EQ(loaded.size(), first.size());
    // The simulated tones are not in the documents' canonical form, so only
    // the names are compared byte for byte; every placed tone was stored.
    for (const auto& [from, to] : std::vector<std::pair<u32, u32>>{{0, 64}, {64, 97}, {128, 192}}) {
        // The three ranges are the numbers of layout A: 0 to 63, 64 to 96 and 128 to 191. The
        // second check rules out a tone left at the filler 0x11 of the other device.
        for (u32 tone = from; tone < to; ++tone) {
            EXPECT_EQ(loaded.substr(tone * 160, 16), first.substr(tone * 160, 16)) << "name of tone " << tone;
            EXPECT_NE(loaded.substr(tone * 160, 160), std::string(160, '\x11')) << "tone " << tone << " stored";
        }
    }
    EXPECT_EQ(loaded.substr(97 * 160, 160), std::string(160, '\x11')) << "no amp setup 97 in layout A";
    // Loading tones alone stores them without test mode, erase or write.
    const std::string events = QvReadTestFile(second / "dump/events.jsonl").value_or("");
    EXPECT_NE(events.find("\"op\":\"store\""), std::string::npos) << events;
    for (const char* op : {"test-mode", "address", "erase", "data"})
        EXPECT_EQ(events.find(std::string("\"op\":\"") + op + "\""), std::string::npos) << op;
}

TEST_F(ZRUpdate, ADumpWithAnotherNumberIsNotTakenAndTheRequestIsTriedAgain)
{
    ASSERT_TRUE(Start(0x30005, "<fault kind=\"zr-dump-number\" value=\"1\"/>"));
    i32 result = 1;
    ASSERT_TRUE(ToneJob(*world, engine, log, QvHWUPDATEOPTION_SAVEPATCHES, "", folder / "t.qvb", result));
    EXPECT_EQ(result, kQvOK) << std::hex << engine->GetInnerResult();
    // 5000 ms is the wait for one dump. The wrong dump does not end it early, so the request runs
    // into its time-out and is then repeated with success.
    EXPECT_GE(log.Reports().back().ledger.timedOutMs, 5000u) << "one request timed out";
}

// While tone 0 is awaited (the device's own dumps all carry another number)
// one more message comes from the device. Only a dump of family 3, command
// 0x71, 169 or 170 bytes long and of tone 0 is taken: the engine then asks
// for tone 1; anything else is ignored and tone 0 is asked for again.
TEST_F(ZRUpdate, OnlyADumpOfTheAwaitedToneIsTaken)
{
    struct Case {
        const char* name;
        u8 family;
        u8 command;
        u32 length;  // from F0 to F7
        u16 number;
        bool taken;
    };
    const Case cases[] = {
        {"the awaited dump", 3, 0x71, 170, 0, true},   {"one byte shorter", 3, 0x71, 169, 0, true},
        {"two bytes shorter", 3, 0x71, 168, 0, false}, {"one byte longer", 3, 0x71, 171, 0, false},
        {"another family", 8, 0x71, 170, 0, false},    {"another command", 3, 0x74, 170, 0, false},
        {"another number", 3, 0x71, 170, 2, false},
    };
    // Command 73 is followed by the number in two 7-bit halves and the fixed bytes 00 01; the
    // requests for tones 0 and 1 differ in the second half alone.
    const std::string askTone0 = "03 73 00 00 00 01";
    const std::string askTone1 = "03 73 00 01 00 01";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Value 0 makes each of the device's own dumps carry a wrong number, so the injected
        // message is the sole candidate for being taken.
        ASSERT_TRUE(Start(0x30005, "<fault kind=\"zr-dump-number\" value=\"0\"/>"));
        QvEngineProgressLog jobLog;
        ASSERT_TRUE(StartToneJob(*world, engine, jobLog, QvHWUPDATEOPTION_SAVEPATCHES, "", folder / "t.qvb"));
        auto asked = [&](const std::string& request) {
            const std::vector<std::string> sent = world->SentTo("zr");
            return size_t(std::count_if(sent.begin(), sent.end(), [&](const std::string& line) {
                return line.find(request) != std::string::npos;
            }));
        };
        // The message must arrive while tone 0 is awaited; injected before the request, it would
        // test nothing.
        ASSERT_TRUE(QvWaitUntil([&] { return asked(askTone0) == 1; }));
        // Nine bytes come before the tone data: the head, the model at index 6 and the number at 7
        // and 8. They are given by hand so that a case can spoil one of them.
        std::vector<u8> message = {
            0xF0, 0x00, 0x3F, 0x2A, c.family, c.command, 0x05, u8(c.number >> 7), u8(c.number & 0x7F)};
        // Fills up to one byte short of the wanted length, which F7 then completes. The filler
        // stays below 0x80, as SysEx data must.
        message.resize(c.length - 1, 0x20);
        message.push_back(0xF7);
        ASSERT_TRUE(world->World().InjectOutput("zr", message));
        // Either request settles the case: tone 1 means that the message was taken, a second
        // request for tone 0 that it was ignored and the wait ran out.
        ASSERT_TRUE(QvWaitUntil([&] { return asked(askTone0) > 1 || asked(askTone1) > 0; }));
        EXPECT_EQ(asked(askTone1) > 0, c.taken);
        EXPECT_EQ(asked(askTone0), c.taken ? 1u : 2u);
        i32 result = 1;
        ASSERT_TRUE(jobLog.WaitForFinal(result));
        // The job fails in both outcomes, since no later dump from the device matches its request.
        // What tells the cases apart is therefore the requests, not the result.
        EXPECT_EQ(result, kQvHWErrPatchRead);
        // Stops the engine while jobLog, which its callback writes to, is still in scope, and
        // clears the way for the next case's Start.
        static_cast<void>(Flash());
    }
}

TEST_F(ZRUpdate, AStoreNeverCompletedFailsTheLoad)
{
    ASSERT_TRUE(Start(0x30005));
    i32 result = 1;
    const std::string bundle = folder / "tones.qvb";
    ASSERT_TRUE(ToneJob(*world, engine, log, QvHWUPDATEOPTION_SAVEPATCHES, "", bundle, result));
    ASSERT_EQ(result, kQvOK);
    static_cast<void>(engine->Close());
    engine.reset();
    // Set after the bundle has been saved, so the fault meets the load alone. The same world
    // serves both jobs, but a new engine is made for the second.
    world->World().Faults("zr")->Set("zr-store-silent", 0);
    QvEngineProgressLog loadLog;
    ASSERT_TRUE(ToneJob(*world, engine, loadLog, QvHWUPDATEOPTION_USEOTHERPATCHES, bundle, "", result));
    EXPECT_EQ(result, kQvHWErrPatchWrite);
    // The final result names the step that failed, while the inner result keeps the cause, here
    // the time-out of the wait for the store.
    EXPECT_EQ(engine->GetInnerResult(), kQvMIDIErrTimeout);
    const std::vector<QvEngineProgressLog::Report> progress = loadLog.Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().percent, 100u);
    // 161 tones wait at least 16100 ms of clock time. Progress is already at 100 percent by then.
    EXPECT_GE(progress.back().ledger.timedOutMs, 161u * 100) << "a step of 100 ms for each tone";
}

// The store is awaited one 100 ms step per tone of the bundle, placed or
// not: 300 tones wait 30 s of clock time before the load fails.
TEST_F(ZRUpdate, AStoreOf300TonesIsAwaitedThirtySeconds)
{
    const std::string bundle = folder / "many.qvb";
    QvDocPatchLib many;
    ASSERT_EQ(many.CreateNewBank(0x30005, "Tones"), kQvOK);
    const QvDocPatch tone(0x30005, QvVersion(kVersion), 3, kPatchInst0);
    // At firmware 1.05 the bank "Tones" has places for slots 0 to 63, so 236 of the 300 tones are
    // not placed. A wait reckoned from placed tones would be 6400 ms instead of 30000.
    for (u32 slot = 0; slot < 300; ++slot)
        ASSERT_EQ(many.SetPatch(0, slot, tone, 0), kQvOK) << slot;
    ASSERT_EQ(many.SaveAs(bundle.c_str(), true), kQvOK);
    ASSERT_TRUE(Start(0x30005, "<fault kind=\"zr-store-silent\"/>"));
    i32 result = 1;
    ASSERT_TRUE(ToneJob(*world, engine, log, QvHWUPDATEOPTION_USEOTHERPATCHES, bundle, "", result));
    EXPECT_EQ(result, kQvHWErrPatchWrite);
    EXPECT_EQ(engine->GetInnerResult(), kQvMIDIErrTimeout);
    const std::vector<QvEngineProgressLog::Report> progress = log.Progress();
    ASSERT_FALSE(progress.empty());
    // Compared exactly, so a time-out elsewhere in the job would fail the test too.
    EXPECT_EQ(progress.back().ledger.timedOutMs, 300u * 100);
}

TEST_F(ZRUpdate, AFailedBundleSaveIsAReadFailureWithItsCause)
{
    ASSERT_TRUE(Start(0x30005));
    i32 result = 1;
    // The folder in the path does not exist, so the tones are read but the file cannot be written.
    ASSERT_TRUE(ToneJob(*world, engine, log, QvHWUPDATEOPTION_SAVEPATCHES, "", folder / "no-such-folder/t.qvb",
                        result));
    EXPECT_EQ(result, kQvHWErrPatchRead);
    EXPECT_TRUE(QvFailed(engine->GetInnerResult()));
}

TEST_F(ZRUpdate, AToneNeverDumpedOrABundleNotLoadedFailsWithItsCause)
{
    struct Case {
        const char* name;
        const char* faults;
        u32 options;
        std::string load;
        QvResult result;
        QvResult inner;  // 0: any failure
        // Three is kDumpTries. The load cases expect 0, because they send no dump request.
        size_t requestsForTone0;
    };
    // One path for all cases: a bundle left behind by a failing job would be found by the check at
    // the end of its round.
    const std::string saved = folder / "saved.qvb";
    // A tone of a product no translation reaches the device from.
    const std::string foreign = folder / "foreign.qvb";
    QvDocPatchLib foreignTones;
    ASSERT_EQ(foreignTones.CreateNewBank(0x30005, "Tones"), kQvOK);
    // The bank belongs to the device, but the tone inside carries another product's id. The bundle
    // therefore loads well and fails at translation.
    ASSERT_EQ(foreignTones.SetPatch(0, 0, QvDocPatch(0x150001, QvVersion(kVersion), 3, kPatchInst0), 0), kQvOK);
    ASSERT_EQ(foreignTones.SaveAs(foreign.c_str(), true), kQvOK);
    // Bundles with no tone for the device: none at all, and tones only in a
    // bank that has no place in its layout.
    const std::string empty = folder / "empty.qvb";
    QvDocPatchLib emptyTones;
    ASSERT_EQ(emptyTones.CreateNewBank(0x30005, "Tones"), kQvOK);
    ASSERT_EQ(emptyTones.SaveAs(empty.c_str(), true), kQvOK);
    const std::string placeless = folder / "placeless.qvb";
    QvDocPatchLib placelessTones;
    ASSERT_EQ(placelessTones.CreateNewBank(0x30005, "Presets"), kQvOK);
    for (u32 slot = 0; slot < 3; ++slot)
        ASSERT_EQ(placelessTones.SetPatch(0, slot, QvDocPatch(0x30005, QvVersion(kVersion), 3, kPatchInst0), 0),
                  kQvOK);
    ASSERT_EQ(placelessTones.SaveAs(placeless.c_str(), true), kQvOK);
    const Case cases[] = {
        // Every dump carries the next number: tone 0 is asked for three times, then the read fails.
        {"no dump taken", "<fault kind=\"zr-dump-number\" value=\"0\"/>", QvHWUPDATEOPTION_SAVEPATCHES, "",
         kQvHWErrPatchRead, kQvMIDIErrTimeout, 3},
        {"bundle not loaded", "", QvHWUPDATEOPTION_USEOTHERPATCHES, folder / "no-such.qvb", kQvHWErrPatchWrite, 0, 0},
        {"tone not translated", "", QvHWUPDATEOPTION_USEOTHERPATCHES, foreign, kQvHWErrPatchWrite,
         kQvTranslateErrNoPath, 0},
        {"no tone in the bundle", "", QvHWUPDATEOPTION_USEOTHERPATCHES, empty, kQvHWErrPatchWrite,
         kQvHWErrOtherDevice, 0},
        {"no tone with a place", "", QvHWUPDATEOPTION_USEOTHERPATCHES, placeless, kQvHWErrPatchWrite,
         kQvHWErrOtherDevice, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Start(0x30005, c.faults));
        i32 result = 1;
        QvEngineProgressLog jobLog;
        ASSERT_TRUE(ToneJob(*world, engine, jobLog, c.options, c.load, saved, result));
        EXPECT_EQ(result, c.result) << std::hex << result;
        if (c.inner != 0)
            EXPECT_EQ(engine->GetInnerResult(), c.inner) << std::hex << engine->GetInnerResult();
        else
            EXPECT_TRUE(QvFailed(engine->GetInnerResult())) << std::hex << engine->GetInnerResult();
        size_t requests = 0;
        // Counts the requests and makes sure that no tone and no store command went out: a bundle
        // that cannot be used is refused before the device's tones are touched.
        for (const std::string& line : world->SentTo("zr")) {
            requests += line.find("03 73 00 00 00 01") != std::string::npos;
            EXPECT_EQ(line.find("03 71"), std::string::npos) << "a tone sent: " << line;
            EXPECT_EQ(line.find("03 72"), std::string::npos) << "a store asked for: " << line;
        }
        EXPECT_EQ(requests, c.requestsForTone0);
        EXPECT_FALSE(QvReadTestFile(saved).has_value()) << "no bundle saved";
        static_cast<void>(Flash());
    }
}

// A tone memory whose tones are told apart by their names ("<prefix>nnn").
std::string NamedTones(char prefix)
{
    std::string memory;
    for (u32 tone = 0; tone < kToneCount; ++tone) {
        // Zero-filled, so the four characters such as "D007" are followed by zeros up to the 16
        // bytes of a name. Appending with an explicit size keeps those zeros; the whole memory
        // comes to 299 * 160 bytes.
        char name[16] = {};
        std::snprintf(name, sizeof name, "%c%03u", prefix, unsigned(tone));
        memory += std::string(name, sizeof name) + std::string(kToneBytes - sizeof name, '\0');
    }
    return memory;
}

TEST_F(ZRUpdate, Tone64ReadingTESTIsSavedAsBypass)
{
    std::string memory = NamedTones('T');
    // Replaces exactly 16 bytes, 9 of text and 7 zeros, so the tones behind it stay in place. Tone
    // 65 gets the same name to show that the number matters as well as the text.
    memory.replace(64 * kToneBytes, 16, std::string("TEST tone", 9) + std::string(7, '\0'));
    memory.replace(65 * kToneBytes, 16, std::string("TEST tone", 9) + std::string(7, '\0'));
    ASSERT_TRUE(Start(0x30005, "", "1.05", '\0', memory));
    const std::string saved = folder / "saved.qvb";
    i32 result = 1;
    ASSERT_TRUE(ToneJob(*world, engine, log, QvHWUPDATEOPTION_SAVEPATCHES, "", saved, result));
    ASSERT_EQ(result, kQvOK) << std::hex << engine->GetInnerResult();
    QvDocPatchLib bundle;
    ASSERT_EQ(bundle.Load(saved.c_str()), kQvOK);
    const u32 amps = bundle.GetBankNamed("Amp Setups");
    ASSERT_NE(amps, QvDocPatchLib::kNoBank);
    // Tone 64 is the first amp setup; tone 65 is no bypass and keeps its name.
    const std::pair<u32, const char*> expected[] = {{0, "Bypass"}, {1, "TEST tone"}, {2, "T066"}};
    for (const auto& [slot, name] : expected) {
        QvDocPatch* tone = bundle.GetPatchPtr(amps, slot, 0);
        ASSERT_NE(tone, nullptr) << slot;
        EXPECT_EQ(std::string(static_cast<const char*>(tone->GetPatchName())), name) << slot;
    }
}

// The tone numbers of layout B (a ZR device from 1.06 to 2.14).
bool InLayoutB(u32 tone)
{
    // The ranges of layout B join without a gap: 0 to 0x3F, 0x40 to 0x7F, 0x80 to 0xBF, 0xC0 to
    // 0xFF and 0x100 to 0x108. One comparison is therefore enough.
    return tone <= 0x108;
}

// The flash's tone area at base holds the names of the device's tones at
// their numbers for every tone of layout B, and the image's bytes elsewhere.
void ExpectTonesCarried(const std::string& flash, const QvEngineBytes& image, u32 base, const std::string& tones)
{
    for (u32 tone = 0; tone < kToneCount; ++tone) {
        // Tones lie one after another by number: with base 0x60000 the last of layout B, 0x108, is
        // at 0x6A500. The 34 numbers after it, up to 0x12A, must still show the image.
        const u32 at = base + tone * kToneBytes;
        if (InLayoutB(tone))
            EXPECT_EQ(flash.substr(at, 16), tones.substr(tone * kToneBytes, 16)) << "tone " << tone;
        else
            EXPECT_EQ(flash.substr(at, kToneBytes), std::string(image.begin() + at, image.begin() + at + kToneBytes))
                << "tone " << tone << " is not in the device's layout: the image's own";
    }
    // The tones end 0xBAE0 bytes into the area. The remaining 0x4520 bytes are compared too, to
    // catch a write that runs on.
    const u32 end = base + kToneCount * kToneBytes;
    EXPECT_EQ(flash.substr(end, base + 0x10000 - end), std::string(image.begin() + end, image.begin() + base + 0x10000))
        << "past the last tone: the image";
}

// Keeping the tones of a device at 2.10 (layout B) onto firmware 2.15
// (layout C) carries them into the image's tone area in use, which the
// update then writes; a file without a usable tone area is refused before
// the flash is touched.
struct CarryCase {
    const char* name;
    Records records;  // empty: the default map
    u32 imageSize;
    std::vector<std::pair<u32, u32>> dataRanges;  // the rest of the image is erased
    i64 base;                                     // -1: refused
};

class ZRCarryTones : public ZRUpdate, public testing::WithParamInterface<CarryCase> {};

TEST_P(ZRCarryTones, IntoTheToneAreaInUse)
{
    const CarryCase& c = GetParam();
    const std::string tones = NamedTones('D');
    ASSERT_TRUE(Start(0x30005, "", "2.10", kBefore, tones));
    QvEngineBytes image = Image(c.dataRanges);
    // Image always builds the full flash size; cutting it here gives the short images that the
    // refusals past the end need. The ranges are filled before the cut and so need not fit the
    // shorter size.
    image.resize(c.imageSize);
    i32 result = 1;
    ASSERT_TRUE(Run(0x30005, c.records, image, QvHWUPDATEOPTION_KEEPPATCHES, result, 0x02150000));
    if (c.base < 0) {
        EXPECT_EQ(result, kQvHWErrPatchWrite);
        // The file is at fault, but the step that failed is writing the tones, so the corrupt-file
        // code is the inner result.
        EXPECT_EQ(engine->GetInnerResult(), kQvHWErrCorruptFile);
        EXPECT_EQ(Flash(), std::string(kFlashSize, kBefore)) << "nothing erased or written";
        return;
    }
    EXPECT_EQ(result, kQvOK) << std::hex << engine->GetInnerResult();
    // With the option still set the plan would skip both tone areas, and the tones placed in the
    // image would not reach the flash.
    EXPECT_EQ(engine->GetOptions() & QvHWUPDATEOPTION_KEEPPATCHES, 0u) << "the tone areas are written";
    const std::string flash = Flash();
    ASSERT_EQ(flash.size(), kFlashSize);
    EXPECT_EQ(Range(flash, 0, 0x100), Range(image, 0, 0x100)) << "the code";
    ExpectTonesCarried(flash, image, u32(c.base), tones);
    // The simulated device holds this memory apart from its flash. Finding it unchanged shows that
    // the tones travelled inside the image.
    EXPECT_EQ(QvReadTestFile(folder / "dump/tones.bin").value_or(""), tones) << "no tone sent to the device itself";
}

// The short record at 0x4000 is passed over in two cases, once erased and once with data, so
// neither its place in the list nor its content makes it an area. Among the refusals, one area
// ends at 0x70000 in an image of 0x68000 bytes, and another area B ends at 0x80000 in one of
// 0x78000.
const CarryCase kCarryCases[] = {
    {"DefaultMapAreaAInUse", {}, kFlashSize, {{0, 0x100}, {0x60000, 0x10000}}, 0x60000},
    {"DefaultMapAreaAErasedSelectsB", {}, kFlashSize, {{0, 0x100}, {0x70000, 0x10000}}, 0x70000},
    {"RecordsGiveTheirOwnAreas",
     {{4, 0, 0, 0x100}, {1, 0, 0x4000, 0x2000}, {1, 0, 0x40000, 0x10000}, {2, 0, 0x50000, 0x10000}},
     0x60000,
     {{0, 0x100}, {0x40000, 0x10000}},
     0x40000},
    {"FirstFullSizeAreaCountsNotTheFirstToneRecord",
     {{4, 0, 0, 0x100}, {1, 0, 0x4000, 0x2000}, {2, 0, 0x20000, 0x10000}},
     0x30000,
     {{0, 0x100}, {0x4000, 0x2000}, {0x20000, 0x10000}},
     0x20000},
    {"NoFullSizeToneArea", kRecords, kFlashSize, {{0, 0x100}, {0x4000, 0x104}, {0x60000, 0x80}}, -1},
    {"AreaPastTheImage", {{4, 0, 0, 0x100}, {2, 0, 0x60000, 0x10000}}, 0x68000, {{0, 0x100}, {0x60000, 0x8000}}, -1},
    {"AreaAErasedWithoutB", {{4, 0, 0, 0x100}, {2, 0, 0x60000, 0x10000}}, kFlashSize, {{0, 0x100}}, -1},
    {"AreaAErasedAndBPastTheImage",
     {{4, 0, 0, 0x100}, {2, 0, 0x40000, 0x10000}, {2, 0, 0x70000, 0x10000}},
     0x78000,
     {{0, 0x100}},
     -1},
};

INSTANTIATE_TEST_SUITE_P(Cases, ZRCarryTones, testing::ValuesIn(kCarryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Which updates keep the tones by carrying them into the image: those whose
// firmware translates them or has more amp setups. The others skip the tone
// areas and the device keeps them as they are.
struct KeepCase {
    const char* name;
    const char* deviceVersion;
    u32 fileVersion;
    bool carried;
};

class ZRKeepPatches : public ZRUpdate, public testing::WithParamInterface<KeepCase> {};

TEST_P(ZRKeepPatches, CarriedOnlyWhenTheToneLayoutChanges)
{
    const KeepCase& c = GetParam();
    const std::string tones = NamedTones('K');
    ASSERT_TRUE(Start(0x30005, "", c.deviceVersion, kBefore, tones));
    const QvEngineBytes image = Image({{0, 0x100}, {0x60000, 0x10000}});
    i32 result = 1;
    ASSERT_TRUE(Run(0x30005, {}, image, QvHWUPDATEOPTION_KEEPPATCHES, result, c.fileVersion));
    EXPECT_EQ(result, kQvOK) << std::hex << engine->GetInnerResult();
    const std::string flash = Flash();
    EXPECT_EQ(Range(flash, 0, 0x100), Range(image, 0, 0x100)) << "the code is written";
    if (c.carried) {
        // The numbers below 0x40 are the first range of "Tones" in all three layouts, so this
        // check holds for each pair of versions.
        for (u32 tone = 0; tone < 0x40; ++tone)
            EXPECT_EQ(flash.substr(0x60000 + tone * kToneBytes, 16), tones.substr(tone * kToneBytes, 16)) << tone;
    } else {
        // 0x20000 bytes from 0x60000 take in both areas of the default map. They still hold the
        // filler from before, so they were neither erased nor written.
        EXPECT_EQ(Range(flash, 0x60000, 0x20000), std::string(0x20000, kBefore)) << "tone areas kept";
    }
}

// From 2.90 to 2.15 both sides have 107 amp setups, so translation alone is the reason to carry.
// From 2.10 to 2.15 the count grows from 73 to 107, and from 1.05 it starts at 33. Going back from
// 2.15 to 2.10 the count falls and the areas are skipped.
const KeepCase kKeepCases[] = {
    {"TranslatedTones", "2.90", 0x02150000, true},
    {"MoreAmpSetups", "2.10", 0x02150000, true},
    {"TranslatedWithMoreAmpSetups", "1.05", 0x02150000, true},
    {"FewerAmpSetupsSameClass", "2.15", 0x02100000, false},
    {"SameVersion", "2.15", 0x02150000, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ZRKeepPatches, testing::ValuesIn(kKeepCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Another bundle loaded with a code update goes into the image: the device
// ends with the bundle's tones in its tone area and was sent no tone itself.
TEST_F(ZRUpdate, ALoadedBundleIsWrittenIntoTheImage)
{
    const std::string bundle = folder / "first.qvb";
    const std::string first = NamedTones('F');
    ASSERT_TRUE(Start(0x30005, "", "2.10", kBefore, first));
    i32 result = 1;
    ASSERT_TRUE(ToneJob(*world, engine, log, QvHWUPDATEOPTION_SAVEPATCHES, "", bundle, result));
    ASSERT_EQ(result, kQvOK) << std::hex << engine->GetInnerResult();
    // Ends the first device. The Start below reuses the folder and overwrites its memory files,
    // but the bundle has a file name of its own and stays.
    static_cast<void>(Flash());

    const std::string second = NamedTones('S');
    ASSERT_TRUE(Start(0x30005, "", "2.10", kBefore, second));
    engine = world->MakeEngine(0x30005);
    ASSERT_TRUE(engine);
    dynamic_cast<IQvHWTonePaths&>(*engine).SetTonePaths(bundle.c_str(), "");
    const QvEngineBytes image = Image({{0, 0x100}, {0x60000, 0x10000}});
    const std::string file = QvWriteFlashImage(world->Folder(), "zr.zrf", 0x30005, 0x02100000, {}, image);
    QvEngineProgressLog loadLog;
    // Without the NOCODE option the code is updated in the same run, which is what sends the
    // bundle's tones into the image instead of to the device as dumps.
    ASSERT_TRUE(world->Update(*engine, file, loadLog, result, QvHWUPDATEOPTION_USEOTHERPATCHES));
    EXPECT_EQ(result, kQvOK) << std::hex << engine->GetInnerResult();
    for (const std::string& line : world->SentTo("zr"))
        EXPECT_EQ(line.find("03 71"), std::string::npos) << "a tone sent: " << line;
    const std::string flash = Flash();
    // The flash must hold the names that begin with F, from the bundle, while the tone memory
    // checked below keeps the second device's own names with S.
    ExpectTonesCarried(flash, image, 0x60000, first);
    EXPECT_EQ(QvReadTestFile(folder / "dump/tones.bin").value_or(""), second);
}

struct MemberCase {
    const char* name;
    std::function<std::unique_ptr<QvHWUpdateEngine>(QvMIDIDeviceIO*)> make;
    std::vector<u32> supported;
    const char* description;
    const char* extension;
    // The id that Open assumes when the device stays silent. In the table the members with a
    // single supported id have one, and the member with six has none.
    u32 fallbackID;  // 0: detection by inquiry only
};

const MemberCase kMembers[] = {
    {"ZR",
     [](QvMIDIDeviceIO* link) { return std::make_unique<QvHWUpdateEngineZRFlash>(link, 0); },
     {0x30002, 0x30005, 0x30006, 0x30007, 0x3000A, 0x3000B},
     "ZR Flash Files",
     "zrf",
     0},
    {"Twinarc",
     [](QvMIDIDeviceIO* link) { return std::make_unique<QvHWUpdateEngineTwinarcFlash>(link, 0); },
     {0x30001},
     "Twinarc Flash Files",
     "twf",
     0x30001},
    {"RX482",
     [](QvMIDIDeviceIO* link) { return std::make_unique<QvHWUpdateEngineRX482Flash>(link, 0); },
     {0x30004},
     "RX482 Flash Files",
     "rxf",
     0x30004},
    {"BendraIII",
     [](QvMIDIDeviceIO* link) { return std::make_unique<QvHWUpdateEngineBendraIIIFlash>(link, 0); },
     {0x30003},
     "Bendra III Flash Files",
     "bdf",
     0x30003},
};

class ZRMembers : public ZRUpdate, public testing::WithParamInterface<MemberCase> {};

TEST_P(ZRMembers, DevicesFilterAndDetection)
{
    const MemberCase& c = GetParam();
    // Made without a link: the supported ids and the file filter are asked for without a port, so
    // no world is needed yet.
    const std::unique_ptr<QvHWUpdateEngine> plain = c.make(nullptr);
    // Runs from one below the lowest listed id to one above the highest, so gaps such as 0x30008
    // and both ends are tested as refusals.
    for (u32 id = 0x30000; id <= 0x3000C; ++id) {
        const bool expected = std::find(c.supported.begin(), c.supported.end(), id) != c.supported.end();
        EXPECT_EQ(plain->IsSupportedDevice(id), expected) << std::hex << id;
    }
    QvStringEx description;
    QvStringEx extension;
    plain->GetFileFilter(description, extension);
    EXPECT_STREQ(static_cast<const char*>(description), c.description);
    EXPECT_STREQ(static_cast<const char*>(extension), c.extension);

    // The port is there but nothing answers the inquiry, so an id reported after this comes from
    // the fallback. The scenario's own id, 0x30005, differs from each fallback.
    ASSERT_TRUE(Start(0x30005, "<fault kind=\"silent\" value=\"0\"/>"));
    engine = c.make(&world->Link());
    const QvResult opened = engine->Open(QvHWUpdateEngine::kUnknownDevice);
    const QvHWUpdateEngine::DEVICE_INFO info = engine->GetDeviceInfo(0, false);
    if (c.fallbackID == 0) {
        EXPECT_TRUE(QvFailed(opened)) << "a silent device is not assumed";
        return;
    }
    EXPECT_EQ(opened, kQvOK);
    EXPECT_EQ(info.deviceID, c.fallbackID);
    // No reply means no version, so it reads 0 and the flag marks the device as assumed rather
    // than detected.
    EXPECT_EQ(info.version, 0u);
    EXPECT_NE(info.flags & QvHWUpdateEngine::kDeviceForcedNoAnswer, 0u);
    EXPECT_EQ(info.detectResult, kQvOK);
}

INSTANTIATE_TEST_SUITE_P(Members, ZRMembers, testing::ValuesIn(kMembers),
                         [](const auto& info) { return std::string(info.param.name); });

// The world's out port, named as the system names a 0x30002's own USB MIDI
// port (USB product 0x5044), so that the port carries the maker's USB flag.
const char* ZROwnPortNames(u32 deviceId)
{
    return deviceId == 0x30002 ? "ZR:ZR In" : "Unknown Quorvel Device";
}

struct OwnPortCase {
    const char* version;
    QvResult opened;
};

class ZROwnUsbPort : public ZRUpdate, public testing::WithParamInterface<OwnPortCase> {
protected:
    // Has to be in place before the test builds its world, as the port gets its flag from the name
    // given here.
    void SetUp() override { QvSystemUtils::SetDeviceNameProvider(ZROwnPortNames); }
    void TearDown() override
    {
        // The provider is set through a static call and outlives the fixture, so it is taken out
        // again; the base TearDown then restores the ledger setting.
        QvSystemUtils::SetDeviceNameProvider(nullptr);
        ZRUpdate::TearDown();
    }
};

// A 0x30002 at 1.01 cannot be updated through its own USB port: refused, and
// the ports are closed; the firmware on either side is taken.
TEST_P(ZROwnUsbPort, RefusesOnlyFirmware101)
{
    const OwnPortCase& c = GetParam();
    ASSERT_TRUE(Start(0x30002, "", c.version));
    engine = world->MakeEngine(0x30002);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), c.opened) << std::hex << c.opened;
    IQvMIDIOutPort* out = world->Link().GetOutputPort();
    IQvMIDIInPort* in = world->Link().GetInputPort();
    // Asserted for both ports because a refused Open closes them but leaves them in the link,
    // where their state is read below.
    ASSERT_NE(out, nullptr);
    ASSERT_NE(in, nullptr);
    // Makes sure that the case really ran over the own port; without the flag, the versions that
    // are accepted would prove nothing.
    EXPECT_NE(out->GetDescriptorFlags() & 0x2u, 0u) << "the maker's USB port";
    EXPECT_EQ(out->IsOpen(), QvSucceeded(c.opened));
    EXPECT_EQ(in->IsOpen(), QvSucceeded(c.opened));
}

INSTANTIATE_TEST_SUITE_P(Versions, ZROwnUsbPort,
                         testing::Values(OwnPortCase{"1.00", kQvOK}, OwnPortCase{"1.01", kQvMIDIErrUSBUnsupported},
                                         OwnPortCase{"1.02", kQvOK}),
                         [](const auto& info) {
                             // Test names may hold letters and digits, so the dot is removed:
                             // "1.01" becomes Firmware101.
                             std::string name = std::string("Firmware") + info.param.version;
                             name.erase(name.find('.'), 1);
                             return name;
                         });

// Through its own USB port a 0x30002 at 1.02 runs no tone steps: keeping
// its tones onto firmware of another tone layout is refused before anything
// is sent, as the tone areas would stay in the old layout; the same file
// without keeping, or keeping onto the same layout, goes ahead.
struct NoToneStepsCase {
    const char* name;
    u32 fileVersion;
    u32 options;
    QvResult result;
};

class ZRNoToneSteps : public ZRUpdate, public testing::WithParamInterface<NoToneStepsCase> {
protected:
    void SetUp() override { QvSystemUtils::SetDeviceNameProvider(ZROwnPortNames); }
    void TearDown() override
    {
        QvSystemUtils::SetDeviceNameProvider(nullptr);
        ZRUpdate::TearDown();
    }
};

TEST_P(ZRNoToneSteps, KeepingOntoAnotherLayoutIsRefused)
{
    const NoToneStepsCase& c = GetParam();
    const QvEngineBytes image = Image({{0, 0x100}, {0x60000, 0x10000}});
    // Firmware 1.02 is below 1.06 and so has layout A, the starting point for the three files.
    ASSERT_TRUE(Start(0x30002, "", "1.02", kBefore, NamedTones('U')));
    i32 result = 1;
    ASSERT_TRUE(Run(0x30002, {}, image, c.options, result, c.fileVersion));
    EXPECT_EQ(result, c.result) << std::hex << result;
    const std::string flash = Flash();
    // A refusal must come before the first erase, so the whole flash is compared. For an accepted
    // update it is enough that the code arrived.
    if (QvFailed(c.result)) {
        EXPECT_EQ(flash, std::string(kFlashSize, kBefore)) << "nothing erased or written";
    } else {
        EXPECT_EQ(Range(flash, 0, 0x100), Range(image, 0, 0x100)) << "the code is written";
    }
}

// File version 1.10 is past 1.06 and brings layout B, so keeping is refused there and allowed for
// 1.02, where layout A stays. The middle case uses the same file as the first without the option,
// which shows that the refusal depends on keeping and not on the version.
INSTANTIATE_TEST_SUITE_P(Cases, ZRNoToneSteps,
                         testing::Values(NoToneStepsCase{"KeepOnto110", 0x01100000, QvHWUPDATEOPTION_KEEPPATCHES,
                                                         kQvHWErrTonesNotCarried},
                                         NoToneStepsCase{"NoKeepOnto110", 0x01100000, 0, kQvOK},
                                         NoToneStepsCase{"KeepOnto102", 0x01020000, QvHWUPDATEOPTION_KEEPPATCHES,
                                                         kQvOK}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
