// The Lyrant engines against the simulated guitar: detection and the
// amplifier's version, what the guitar holds after an update in either form,
// its faults, the erases and the tone names, the fixed layouts against
// short records, and the preset rule of each class.
#include "QvHWEngineFactory.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateEngineLYFlash.h"
#include "QvHWUpdateOptions.h"
#include "QvLyrantEncode.h"
#include "QvLyrantFlashEngines.h"
#include "QvMIDICodes.h"
#include "QvMidiEngineWorld.h"
#include "QvSystemUtils.h"
#include "QvWaitUntil.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kDetectScale = 0.1;  // the identity reply must come within detection's 1000 clock ms
// Applies only after Open has returned. One clock millisecond then lasts 0.01 real milliseconds,
// so a simulated pause of 1000 ms costs 10 ms of test time.
constexpr double kUpdateScale = 0.01;
using Records = std::vector<QvDocFlash::DINF_CK>;
using Bytes = QvEngineBytes;

// Test bytes that show up misplaced data. i * 7 alone would repeat after 256 bytes, so the slowly
// growing i / 251 term makes neighbouring blocks differ: with seed 3, byte 0 is 3 and byte 256 is
// 4. Different seeds keep the segments of one image apart.
Bytes Pattern(size_t size, u32 seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = u8(i * 7 + seed + i / 251);
    return bytes;
}

std::string Text(const Bytes& bytes, size_t from, size_t count)
{
    // A range past the end gives a marker instead of a read out of bounds, so a dump that is
    // missing or too short shows up as a difference from the expected bytes.
    return from + count <= bytes.size() ? std::string(bytes.begin() + from, bytes.begin() + from + count) : "(short)";
}

// Equal, or where the first difference lies.
testing::AssertionResult Same(const std::string& actual, const std::string& expected)
{
    if (actual == expected)
        return testing::AssertionSuccess();
    // Only the offset and the sizes are reported, since printing two segments of many kilobytes
    // would bury the failure. If one string is a prefix of the other, the offset is the length of
    // the shorter one.
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
        ++at;
    return testing::AssertionFailure() << "differ at " << at << " of " << expected.size() << " (sizes " << actual.size()
                                       << ", " << expected.size() << ")";
}

// Fixture for one simulated guitar and one engine. A test sets portStays and portDevice if it
// needs them, calls Start, then Run, then reads what was sent, and reads the dumps last: Dump
// destroys the world, so world->SentTo has to come before the first Dump or DumpText.
class LyrantUpdate : public testing::Test {
protected:
    // Starts the world with the guitar and the faults; extra goes into its <midi>.
    testing::AssertionResult Start(u32 id, const std::string& version, const std::string& faults = "",
                                   const std::string& extra = "")
    {
        // Large enough for a full 32-bit id: "0x", eight digits and the terminator take 11
        // characters. Id 0x70005 is written as 0x070005.
        char text[16];
        std::snprintf(text, sizeof text, "0x%06X", unsigned(id));
        // The faults become children of the device element, after the midi element is closed,
        // while extra supplies attributes inside the midi tag. portDevice names the platform
        // device as well as both ports, so it must be set before Start, and so must portStays.
        const std::string scenario =
            std::string("<quorvel-sim>\n<device id=\"guitar\">\n<midi model=\"lyrant-guitar\" device-id=\"") + text +
            "\" version=\"" + version + "\" erase-ms=\"20\" dump=\"" + (folder / "dump") + "\" " + extra +
            ">\n<platform-port device=\"" + portDevice + "\" source=\"" + portDevice + " Out\" destination=\"" +
            portDevice + " In\" stays=\"" + (portStays ? "true" : "false") + "\"/>\n</midi>\n" + faults +
            "</device>\n</quorvel-sim>\n";
        world = std::make_unique<QvMidiEngineWorld>(scenario, portDevice, portDevice, kDetectScale);
        return world->Ready();
    }

    // Loads and opens at the detection scale, then updates at the test scale without detecting again.
    testing::AssertionResult Run(u32 id, const Records& records, const Bytes& payload, u32 fileVersion, u32 options,
                                 i32& result)
    {
        return RunLogged(id, records, payload, fileVersion, options, result, log);
    }
    // Takes the log from the caller because the wait below looks at the last report. A log that
    // still held the final report of an earlier run would end the wait at once with the old
    // result.
    testing::AssertionResult RunLogged(u32 id, const Records& records, const Bytes& payload, u32 fileVersion,
                                       u32 options, i32& result, QvEngineProgressLog& log)
    {
        engine = world->MakeEngine(id);
        if (!engine)
            return testing::AssertionFailure() << "no engine";
        const std::string image = QvWriteFlashImage(world->Folder(), "guitar.lyf", id, fileVersion, records, payload);
        if (QvFailed(engine->LoadFlashFile(image.c_str())))
            return testing::AssertionFailure() << "not loaded";
        // Detection runs here, still at the slower scale the world was built with. The update
        // below therefore passes the no-detect option and works with the device found by this
        // call.
        if (const QvResult opened = engine->Open(QvHWUpdateEngine::kUnknownDevice); QvFailed(opened))
            return testing::AssertionFailure() << "Open answered " << std::hex << opened;
        // Sets the point from which SentTo counts, so that the tests see the update's messages
        // without those of Open.
        world->Mark();
        // Holds until this function returns, so it covers the wait for the final report as well as
        // the update itself.
        const QvScopedTimeScale fast(kUpdateScale);
        const auto yes = [](u32, void*) { return true; };
        // The answer 1 only says that the update was started. Its outcome arrives later through
        // the log callback.
        const QvResult started = engine->StartUpdate(options | QvHWUPDATEOPTION_NODETECT, yes, nullptr,
                                                     &QvEngineProgressLog::Callback, &log);
        if (started != 1)
            return testing::AssertionFailure() << "StartUpdate answered " << std::hex << started;
        // The older form's pauses are long: a bound of 60 s of real time.
        const auto finished = [&] {
            // Reports are read as a snapshot while the update is still running. A last report of
            // any kind other than progress is the final one, and its kindOrResult field then
            // carries the update's result.
            const std::vector<QvEngineProgressLog::Report> reports = log.Reports();
            return !reports.empty() && reports.back().kindOrResult != QvHWUPDATE_PROGRESS;
        };
        // The limit is given in clock time: 60000 / 0.01 is 6,000,000 clock ms, which at this
        // scale is 60 real seconds.
        if (!QvWaitUntil(finished, u32(60000 / kUpdateScale)))
            return testing::AssertionFailure() << "no final report";
        result = log.Reports().back().kindOrResult;
        return testing::AssertionSuccess();
    }

    // Stops the world; the guitar's dump file.
    Bytes Dump(const char* name)
    {
        // The first call closes the engine and takes down the world, engine first because it works
        // over the world's link. Later calls find no world and only read another file, so a test
        // may ask for several dumps in a row.
        if (world) {
            if (engine)
                static_cast<void>(engine->Close());
            engine.reset();
            world.reset();
        }
        // A missing file gives empty bytes. DumpText then gives an empty string, which a test
        // cannot tell from an empty file.
        const std::optional<std::string> text = QvReadTestFile(folder / (std::string("dump/") + name));
        return text ? Bytes(text->begin(), text->end()) : Bytes{};
    }
    std::string DumpText(const char* name)
    {
        const Bytes bytes = Dump(name);
        return std::string(bytes.begin(), bytes.end());
    }

    bool portStays = false;             // the guitar's port pair stays while it is away
    std::string portDevice = "Lyrant";  // the platform device of its ports
    // Members are destroyed in reverse order, so when a test ends early the engine goes before the
    // world, and the world before the folder that holds its image and dump files.
    QvTempFolder folder;
    std::unique_ptr<QvMidiEngineWorld> world;
    std::unique_ptr<QvHWUpdateEngine> engine;
    QvEngineProgressLog log;
};

// --- Detection ------------------------------------------------------------------------------

TEST_F(LyrantUpdate, OpenTakesTheGuitarSwitchesThePassThroughOnAndAsksTheBrand)
{
    ASSERT_TRUE(Start(0x70005, "1.90", "", "brand=\"9\""));
    engine = world->MakeEngine(0x70005);
    ASSERT_TRUE(engine);
    // Marked before Open, unlike in RunLogged, because the messages sent by Open itself are what
    // this test examines.
    world->Mark();
    ASSERT_EQ(engine->Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
    const QvHWUpdateEngine::DEVICE_INFO info = engine->GetDeviceInfo(1000, false);
    EXPECT_EQ(info.deviceID, 0x70005u);
    EXPECT_EQ(info.flags, 0u);
    auto* guitar = dynamic_cast<QvHWUpdateEngineLYFlash*>(engine.get());
    ASSERT_NE(guitar, nullptr);
    EXPECT_EQ(guitar->GetBrand(), 9u);
    EXPECT_EQ(guitar->GetOsmarAmpVersion(), 0u);
    const std::vector<std::string> sent = world->SentTo("guitar");
    // The bytes 07 05 match the end of id 0x70005 and 18 is the brand question, as in the
    // brand-reply row of the detection table. Its place in the list is left open, while the
    // pass-through switch has to be the last message sent.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "F0 00 3F 2A 07 05 18 00 00 F7"), sent.end());
    EXPECT_EQ(sent.back(), "F0 00 3F 2A 03 0F 01 F7");
    ASSERT_EQ(guitar->Close(), kQvOK);
}

struct DetectCase {
    const char* name;
    std::string midi;  // the <midi> element(s)
    u32 engineFor;
    // Handed to Open. With 0xFFFFFFFF the id comes from detection, while a real id is taken as
    // given: the ForcedId row has a 0x70000 guitar on the link and still expects 0x70004 to be
    // reported.
    u32 forced;
    QvResult opened;
    u32 id;
    // The table expects 0x1 for a guitar in update mode, 0x6 for a forced id and 0 for a normal
    // detection.
    u32 flags;
    // Packed like the other versions, major number in the top byte and then one digit per nibble:
    // an amplifier at "2.10" gives 0x02100000. It stays 0 when the guitar is connected directly.
    u32 ampVersion;
    u32 brand;
};

class LyrantDetect : public testing::TestWithParam<DetectCase> {};

TEST_P(LyrantDetect, TakesTheFirstFamilySevenDevice)
{
    const DetectCase& c = GetParam();
    QvTempFolder folder;
    const std::string scenario = "<quorvel-sim>\n<device id=\"guitar\">\n" + c.midi + "</device>\n</quorvel-sim>\n";
    QvMidiEngineWorld world(scenario, "Lyrant", "Lyrant", kDetectScale);
    ASSERT_TRUE(world.Ready());
    std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(c.engineFor);
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->Open(c.forced), c.opened);
    auto* guitar = dynamic_cast<QvHWUpdateEngineLYFlash*>(engine.get());
    ASSERT_NE(guitar, nullptr);
    // A refused Open leaves no device to describe, so the id, flags, amplifier version and brand
    // are compared only in the rows that succeed. The zeros in the refused rows are placeholders.
    if (QvSucceeded(c.opened)) {
        const QvHWUpdateEngine::DEVICE_INFO info = engine->GetDeviceInfo(1000, false);
        EXPECT_EQ(info.deviceID, c.id);
        EXPECT_EQ(info.flags, c.flags);
        EXPECT_EQ(guitar->GetOsmarAmpVersion(), c.ampVersion);
        EXPECT_EQ(guitar->GetBrand(), c.brand);
    }
    static_cast<void>(engine->Close());
}

// Also closes the midi element, so a string put in front of it must open that element and leave it
// open.
const std::string kPort =
    "<platform-port device=\"Lyrant\" source=\"Lyrant Out\" destination=\"Lyrant In\" stays=\"false\"/>\n</midi>\n";
// A guitar at version 1.90 with its port. The extra text lands inside the midi tag and has to be
// written as attributes.
std::string Guitar(const char* id, const char* extra = "")
{
    return std::string("<midi model=\"lyrant-guitar\" device-id=\"") + id + "\" version=\"1.90\" " + extra + ">\n" +
           kPort;
}

// In the amplifier row the device that answers is 0x30008, yet the id expected is 0x70004, that of
// the guitar behind it. MemberRefusesAnotherModel shows that finding some guitar is not enough: an
// engine made for 0x70002 turns down a 0x70000.
INSTANTIATE_TEST_SUITE_P(
    Table, LyrantDetect,
    testing::Values(
        DetectCase{"Guitar", Guitar("0x70000"), 0x70000, 0xFFFFFFFF, kQvOK, 0x70000, 0, 0, 0},
        DetectCase{"BootCode", Guitar("0x70004", "update-mode=\"true\""), 0x70004, 0xFFFFFFFF, kQvOK, 0x70004, 0x1, 0,
                   0},
        DetectCase{"ThroughAnOsmarAmplifier",
                   "<midi model=\"amp-with-guitar\" device-id=\"0x30008\" version=\"2.10\" guitar-id=\"0x70004\" "
                   "guitar-version=\"1.05\">\n" +
                       kPort,
                   0x70004, 0xFFFFFFFF, kQvOK, 0x70004, 0, 0x02100000, 0},
        DetectCase{"NoFamilySevenRefused", "<midi model=\"identity\" device-id=\"0x30002\" version=\"1.00\">\n" + kPort,
                   0x70000, 0xFFFFFFFF, kQvHWErrUnsupportedDevice, 0, 0, 0, 0},
        DetectCase{"MemberRefusesAnotherModel", Guitar("0x70000"), 0x70002, 0xFFFFFFFF, kQvHWErrUnsupportedDevice, 0, 0,
                   0, 0},
        DetectCase{"ForcedId", Guitar("0x70000"), 0x70004, 0x70004, kQvOK, 0x70004, 0x6, 0, 0},
        DetectCase{"BrandAnswered", Guitar("0x70005", "brand=\"3\""), 0x70005, 0xFFFFFFFF, kQvOK, 0x70005, 0, 0, 3},
        // Another model's answer is not the brand.
        DetectCase{"BrandFromAnotherModelIgnored", Guitar("0x70005", "brand-reply=\"F0 00 3F 2A 07 04 18 03 F7\""),
                   0x70005, 0xFFFFFFFF, kQvOK, 0x70005, 0, 0, 0}),
    [](const testing::TestParamInfo<DetectCase>& info) { return std::string(info.param.name); });

// --- The preset rule ------------------------------------------------------------------------

struct PresetCase {
    // Chooses the engine class whose rule is asked. It may differ from the device id given to the
    // rule, as in the rows that pass 0x70001 to the 0x70004 engine or 0x70003 to the 0x70005
    // engine.
    u32 engineFor;
    u32 device;
    u32 deviceVersion;
    u32 fileVersion;
    bool required;
};

class LyrantPresets : public testing::TestWithParam<PresetCase> {};

TEST_P(LyrantPresets, RequiresPresetUpdateAroundTheMarks)
{
    const PresetCase& c = GetParam();
    QvTempFolder folder;
    // No transports are needed: the rule is worked out from the loaded file and the two arguments,
    // without a guitar on the link.
    QvHWEngineTransports none;
    std::unique_ptr<QvHWUpdateEngine> engine = MakeFlashEngine(c.engineFor, none);
    ASSERT_TRUE(engine);
    // The new version reaches the rule only through this file, since RequiresPresetUpdate is given
    // just the device and its current version. The single record of three bytes is there to make
    // the image loadable.
    const std::string image = QvWriteFlashImage(folder, "f.lyf", c.device, c.fileVersion, {{0, 0, 0, 3}}, {1, 2, 3});
    ASSERT_EQ(engine->LoadFlashFile(image.c_str()), kQvOK);
    EXPECT_EQ(engine->RequiresPresetUpdate(c.device, c.deviceVersion), c.required)
        << std::hex << c.device << " " << c.deviceVersion << " -> " << c.fileVersion;
}

// Builds a version word from its digits: V(1, 9, 8) is 0x01980000, meaning 1.98, and V(1, 0, 1) is
// 0x01010000, meaning 1.01. With digits from 0 to 9, comparing the words as numbers orders the
// versions correctly.
constexpr u32 V(u32 major, u32 tens, u32 units)
{
    return major << 24 | tens << 20 | units << 16;
}

// The rows sit on both sides of each mark. For 0x70004 the mark is 3.00 and counts in both
// directions: 2.99 to 3.00 and 3.00 to 2.99 need new presets, 3.00 to 3.10 does not. For 0x70005
// there are two, at 1.80 and 1.99. 0x70000 also needs them when it starts from 1.01, even without
// a change of version, but not from 1.02 to 1.50.
INSTANTIATE_TEST_SUITE_P(Table, LyrantPresets,
                         testing::Values(PresetCase{0x70004, 0x70004, V(2, 9, 9), V(3, 0, 0), true},
                                         PresetCase{0x70004, 0x70004, V(3, 0, 0), V(2, 9, 9), true},
                                         PresetCase{0x70004, 0x70004, V(3, 0, 0), V(3, 1, 0), false},
                                         PresetCase{0x70004, 0x70001, V(2, 0, 0), V(3, 0, 0), true},
                                         PresetCase{0x70000, 0x70000, V(1, 9, 9), V(2, 0, 0), true},
                                         PresetCase{0x70000, 0x70000, V(1, 0, 1), V(1, 0, 1), true},
                                         PresetCase{0x70000, 0x70000, V(1, 0, 2), V(1, 5, 0), false},
                                         PresetCase{0x70005, 0x70005, V(1, 7, 9), V(1, 8, 0), true},
                                         PresetCase{0x70005, 0x70005, V(1, 8, 0), V(1, 9, 8), false},
                                         PresetCase{0x70005, 0x70005, V(1, 9, 8), V(1, 9, 9), true},
                                         PresetCase{0x70005, 0x70003, V(1, 0, 0), V(3, 0, 0), false},
                                         PresetCase{0x70001, 0x70001, V(2, 9, 9), V(3, 0, 0), true},
                                         PresetCase{0x70001, 0x70001, V(3, 0, 0), V(3, 5, 0), false},
                                         PresetCase{0x70002, 0x70002, V(2, 0, 0), V(3, 0, 0), false},
                                         PresetCase{0x70006, 0x70006, V(3, 0, 0), V(1, 0, 0), false}));

// --- Updates --------------------------------------------------------------------------------

// A payload with the segments laid one after the other, and its records.
struct Image {
    Bytes payload;
    Records records;
    void Add(u32 type, const Bytes& bytes)
    {
        // The record must be added before the bytes, because its offset is the payload size at
        // that moment. After a code segment of 0x9000 bytes the next record starts at 0x9000.
        records.push_back({type, 0, u32(payload.size()), u32(bytes.size())});
        payload.insert(payload.end(), bytes.begin(), bytes.end());
    }
};

// Mixed data with runs of 0x00 and 0xFF across the chunk boundaries.
Bytes CompressedCode(size_t size)
{
    Bytes bytes = Pattern(size, 3);
    // Chunks are 0x4000 bytes long, so a run from 0x3F00 to 0x41FF lies across the first boundary.
    // The runs alternate, 0xFF at 0x3F00 and 0x00 at 0x7F00. A run is placed only if it ends
    // before the data does: size 0x9000 gets two, 0x6000 one and 0x2000 none.
    for (size_t at = 0x3F00; at + 0x300 < size; at += 0x4000)
        std::fill_n(bytes.begin() + at, 0x300, u8((at / 0x4000) % 2 == 0 ? 0xFF : 0x00));
    return bytes;
}

// The bytes the older user writer sends for the packed layout: tones, then each bank's trailer.
Bytes PackedUserStream(const Bytes& area)
{
    Bytes stream;
    QvLYForEachTone(qvly::kUserPacked, [&](u32 offset, u32 tone) {
        stream.insert(stream.end(), area.begin() + offset, area.begin() + offset + 3276);
        // Tones count from 0 and a bank holds 20, so the trailer of bank 0 follows tone 19 and
        // that of bank 1 follows tone 39. The stream holds only the tones and trailers, without
        // any bytes that lie between tones in the area.
        if ((tone + 1) % 20 == 0) {
            const Bytes trailer = QvLYBankTrailer(tone / 20);
            stream.insert(stream.end(), trailer.begin(), trailer.end());
        }
    });
    return stream;
}

TEST_F(LyrantUpdate, CompressedFormWritesCodeAndBothToneKinds)
{
    ASSERT_TRUE(Start(0x70005, "1.90"));
    Image image;
    const Bytes code = CompressedCode(0x9000);
    // Sixty tones at the full stride, compared below as one block: in this form the user area is
    // stored as it lies in the file, where the older form sends tone by tone.
    const Bytes user = Pattern(qvly::kUserSpaced.stride * 60, 5);
    const Bytes factory = Pattern(0x5000, 9);
    image.Add(qvly::kRecordCode, code);
    image.Add(qvly::kRecordUser, user);
    image.Add(qvly::kRecordFactory, factory);
    i32 result = 1;
    ASSERT_TRUE(Run(0x70005, image.records, image.payload, V(1, 9, 0), 0, result));
    EXPECT_EQ(result, kQvOK);
    // Read before the first Dump, which destroys the world that holds this list.
    const std::vector<std::string> sent = world->SentTo("guitar");
    EXPECT_NE(std::find(sent.begin(), sent.end(), "F0 00 3F 2A 07 05 64 F7"), sent.end()) << "alt-tone presets";
    EXPECT_TRUE(Same(Text(Dump("code.bin"), 0, code.size()), Text(code, 0, code.size())));
    EXPECT_TRUE(Same(Text(Dump("user.bin"), 0, user.size()), Text(user, 0, user.size())));
    EXPECT_TRUE(Same(Text(Dump("factory.bin"), 0, factory.size()), Text(factory, 0, factory.size())));
    const std::string manifest = DumpText("manifest.json");
    EXPECT_NE(manifest.find("\"tone_erases\": 0"), std::string::npos) << "the compressed form erases nothing itself";
    EXPECT_NE(manifest.find("\"pass_through\": true"), std::string::npos);
}

// Each fault of the guitar during a compressed code segment.
struct ChunkFaultCase {
    const char* name;
    const char* faults;
    QvResult result;
    bool intact;
};

// Deriving from the fixture and from WithParamInterface gives the parameterised test the same
// Start, Run and Dump as the plain ones.
class LyrantChunkFaults : public LyrantUpdate, public testing::WithParamInterface<ChunkFaultCase> {};

TEST_P(LyrantChunkFaults, CompressedCode)
{
    const ChunkFaultCase& c = GetParam();
    ASSERT_TRUE(Start(0x70005, "1.90", c.faults));
    Image image;
    // At 0x4000 bytes a chunk this makes three chunks, the last one half full, so the faults can
    // strike with data still to come.
    const Bytes code = CompressedCode(0xA000);
    image.Add(qvly::kRecordCode, code);
    i32 result = 1;
    ASSERT_TRUE(Run(0x70005, image.records, image.payload, V(1, 9, 0), QvHWUPDATEOPTION_KEEPPATCHES, result));
    EXPECT_EQ(result, c.result);
    const std::vector<QvEngineProgressLog::Report> progress = log.Progress();
    // On success the engine sends 150 reports of the reinitialising stage after the data. A failed
    // run must send none, or the user would see the guitar settling after an update that did not
    // go through.
    const size_t settling = std::count_if(progress.begin(), progress.end(), [](const auto& report) {
        return report.stage == QvHWUPDATESTAGE_REINITIALIZING;
    });
    EXPECT_EQ(settling, QvSucceeded(c.result) ? 150u : 0u) << "the settling reports follow success only";
    const Bytes flash = Dump("code.bin");
    // Compared as a yes or no, so the failing rows also have to prove that the flash differs from
    // the file. A run that reported an error but had stored the whole segment would not pass.
    EXPECT_EQ(Text(flash, 0, code.size()) == Text(code, 0, code.size()), c.intact);
}

// The rows mark the limit of the retries: two requests to resend are met and the update succeeds,
// the third ends it. One chunk left unanswered is also recovered, while a chunk reported as faulty
// or with a wrong sum ends the run without another try.
INSTANTIATE_TEST_SUITE_P(
    Table, LyrantChunkFaults,
    testing::Values(
        ChunkFaultCase{"Intact", "", kQvOK, true},
        ChunkFaultCase{"ResendTwice", "<fault kind=\"ly-resend\" value=\"2\"/>\n", kQvOK, true},
        ChunkFaultCase{"ResendThreeTimes", "<fault kind=\"ly-resend\" value=\"3\"/>\n", kQvMIDIErrUnknown, false},
        ChunkFaultCase{"ChunkLostOnce", "<fault kind=\"ly-silent\" value=\"1\"/>\n", kQvOK, true},
        ChunkFaultCase{"FaultyChunk", "<fault kind=\"ly-bad-chunk\" value=\"2\"/>\n", kQvMIDIErrUnknown, false},
        // The chunk's sum fails: refused at once.
        ChunkFaultCase{"CorruptedByteOnTheLink", "<fault kind=\"ly-corrupt\" value=\"100\"/>\n", kQvMIDIErrUnknown,
                       false}),
    [](const testing::TestParamInfo<ChunkFaultCase>& info) { return std::string(info.param.name); });

TEST_F(LyrantUpdate, OlderFormWritesCodeAndUserTones)
{
    ASSERT_TRUE(Start(0x70000, "1.50"));
    Image image;
    // Two bytes more than 0x3000, so that the data ends in the middle of a word. The dump must
    // show these two bytes still as 0xFF, the erased state.
    const Bytes code = Pattern(0x3002, 1);
    const Bytes user = Pattern(QvLYLayoutExtent(qvly::kUserPacked), 2);
    image.Add(qvly::kRecordCode, code);
    image.Add(qvly::kRecordUser, user);
    i32 result = 1;
    ASSERT_TRUE(Run(0x70000, image.records, image.payload, V(1, 6, 0), 0, result));
    EXPECT_EQ(result, kQvOK);
    // The short last word is not sent.
    EXPECT_TRUE(Same(Text(Dump("code.bin"), 0, 0x3002), Text(code, 0, 0x3000) + std::string(2, '\xFF')));
    // The dump holds the tones in the order they were sent, with the bank trailers, so it is
    // compared with the rebuilt stream and not with the area from the file.
    const Bytes stream = PackedUserStream(user);
    EXPECT_TRUE(Same(Text(Dump("user.bin"), 0, stream.size()), Text(stream, 0, stream.size())));
    EXPECT_EQ(DumpText("names.txt"), "") << "user tones were written: no names";
    EXPECT_NE(DumpText("manifest.json").find("\"factory_written\": 0"), std::string::npos)
        << "no factory tones below 2.0.0";
}

TEST_F(LyrantUpdate, OlderFormWritesFactoryTonesWhenCrossingTheMark)
{
    // 0x70000 going to 2.0.0: the presets change, so the factory tones go too.
    ASSERT_TRUE(Start(0x70000, "1.50"));
    Image image;
    // The 100 surplus bytes check that the writer goes by the fixed layout and not by the record's
    // length. Further down, one byte past the layout's extent is read as well and must still be
    // 0xFF.
    const Bytes factory = Pattern(QvLYLayoutExtent(qvly::kFactoryTones) + 100, 4);
    image.Add(qvly::kRecordFactory, factory);
    i32 result = 1;
    ASSERT_TRUE(Run(0x70000, image.records, image.payload, V(2, 0, 0), 0, result));
    EXPECT_EQ(result, kQvOK);
    const size_t extent = QvLYLayoutExtent(qvly::kFactoryTones);
    EXPECT_EQ(Text(Dump("factory.bin"), 0, extent + 1), Text(factory, 0, extent) + "\xFF")
        << "the fixed layout's tones, nothing past them";
    const std::vector<QvEngineProgressLog::Report> progress = log.Progress();
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(),
                            [](const auto& report) { return report.stage == QvHWUPDATESTAGE_FACTORYPRESETS; }));
}

TEST_F(LyrantUpdate, OlderCodeKeepingTheTonesWritesTheToneNames)
{
    ASSERT_TRUE(Start(0x70000, "1.10"));
    Image image;
    image.Add(qvly::kRecordCode, Pattern(0x600, 1));
    // The file does carry user tones, but the keep option has to make the engine pass over them.
    // The manifest check at the end confirms that none were written.
    image.Add(qvly::kRecordUser, Pattern(QvLYLayoutExtent(qvly::kUserPacked), 2));
    i32 result = 1;
    ASSERT_TRUE(Run(0x70000, image.records, image.payload, V(1, 2, 0), QvHWUPDATEOPTION_KEEPPATCHES, result));
    EXPECT_EQ(result, kQvOK);
    const std::vector<std::string> sent = world->SentTo("guitar");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "F0 00 3F 2A 07 00 63 F7"), 0) << "no erase with kept tones";
    const std::string names = DumpText("names.txt");
    // Each name is preceded by its location and a tab and is filled with spaces to 18 characters:
    // "Clean - 5" has 9 and gets 9 more, "Custom - 1" has 10 and gets 8.
    EXPECT_NE(names.find("0\tClean - 5         \n"), std::string::npos) << names;
    EXPECT_NE(names.find("10\tBlues - 5         \n"), std::string::npos);
    EXPECT_NE(names.find("59\tCustom - 1        \n"), std::string::npos);
    const std::string events = DumpText("events.jsonl");
    EXPECT_NE(events.find("\"program\":69"), std::string::npos) << "location 10 on old firmware selects 69";
    EXPECT_EQ(DumpText("manifest.json").find("\"user_written\": 0") != std::string::npos, true);
}

struct OlderFaultCase {
    const char* name;
    u32 device;
    const char* faults;
    u32 recordType;
    size_t length;
    QvResult result;
    const char* mustNotSend;  // an open message that must not go out
};

class LyrantOlderFaults : public LyrantUpdate, public testing::WithParamInterface<OlderFaultCase> {};

TEST_P(LyrantOlderFaults, EndsWithAClearError)
{
    const OlderFaultCase& c = GetParam();
    ASSERT_TRUE(Start(c.device, "3.10", c.faults));
    Image image;
    image.Add(c.recordType, Pattern(c.length, 6));
    i32 result = 1;
    // Run must succeed even in the failing rows: it reports only whether the update started and
    // came to an end. The error under test arrives in result.
    ASSERT_TRUE(Run(c.device, image.records, image.payload, V(3, 1, 0), 0, result));
    EXPECT_EQ(result, c.result);
    const std::vector<std::string> sent = world->SentTo("guitar");
    for (const std::string& line : sent) {
        if (c.mustNotSend != nullptr) {
            // rfind with position 0 matches only at the start of the line, so this is a test for a
            // prefix. The prefix ending in "07 00 6" covers message 62 as well as the erase 63, so
            // a record that is too short has to be refused before the old tones are erased.
            EXPECT_EQ(line.rfind(c.mustNotSend, 0), std::string::npos) << line;
        }
    }
}

// The lengths lie at the edge of the layouts. With 196592 bytes the user record gets as far as the
// erase, while 196591 is refused as corrupt. In the silent rows the record is long enough, so the
// run ends with the timeout of the unanswered erase.
INSTANTIATE_TEST_SUITE_P(
    Table, LyrantOlderFaults,
    testing::Values(
        OlderFaultCase{"CorruptedCodeByte", 0x70004, "<fault kind=\"ly-corrupt\" value=\"40\"/>\n", 0, 0x300,
                       QvHWUpdateEngineLYFlash::kChecksumFailed, nullptr},
        OlderFaultCase{"CodeReplyMissing", 0x70004, "<fault kind=\"ly-silent\" value=\"2\"/>\n", 0, 0x300,
                       kQvMIDIErrTimeout, nullptr},
        // The tone erase unanswered: no tones go over flash that was not erased.
        OlderFaultCase{"UserEraseSilent", 0x70000, "<fault kind=\"ly-silent\" value=\"1\"/>\n", 1, 196592,
                       kQvMIDIErrTimeout, "F0 00 3F 2A 07 00 62"},
        OlderFaultCase{"BassEraseSilent", 0x70002, "<fault kind=\"ly-silent\" value=\"1\"/>\n", 1, 47 * 4096 + 3795,
                       kQvMIDIErrTimeout, "F0 00 3F 2A 07 00 62"},
        OlderFaultCase{"ShortUserRecord", 0x70004, "", 1, 196591, kQvHWErrCorruptFile, "F0 00 3F 2A 07 00 6"},
        OlderFaultCase{"ShortBassRecord", 0x70006, "", 1, 47 * 4096 + 3824, kQvHWErrCorruptFile, "F0 00 3F 2A 07 00 6"},
        OlderFaultCase{"ShortAcousticRecord", 0x70001, "", 1, 31 * 4096 + 2840, kQvHWErrCorruptFile,
                       "F0 00 3F 2A 07 00 6"}),
    [](const testing::TestParamInfo<OlderFaultCase>& info) { return std::string(info.param.name); });

TEST_F(LyrantUpdate, ARecordPastTheImageSendsNothing)
{
    ASSERT_TRUE(Start(0x70000, "1.50"));
    i32 result = 1;
    // The record starts at 0x100 and is 0x200 long, so it would end at 0x300 in a payload of 0x200
    // bytes. The range is checked before the first message, which is why the guitar must have
    // received nothing.
    ASSERT_TRUE(Run(0x70000, {{0, 0, 0x100, 0x200}}, Pattern(0x200, 1), V(1, 6, 0), 0, result));
    EXPECT_EQ(result, kQvHWErrCorruptFile);
    EXPECT_TRUE(world->SentTo("guitar").empty());
}

struct MemberCase {
    const char* name;
    u32 device;
    const qvly::ToneLayout* layout;
    // Expected number of whole-area tone erases, as counted by the simulated guitar over the full
    // run.
    u32 toneErases;
};

class LyrantMembers : public LyrantUpdate, public testing::WithParamInterface<MemberCase> {};

TEST_P(LyrantMembers, WriteTheirToneLayouts)
{
    const MemberCase& c = GetParam();
    ASSERT_TRUE(Start(c.device, "3.10"));
    Image image;
    const Bytes code = Pattern(0x300, 8);
    const Bytes tones = Pattern(QvLYLayoutExtent(*c.layout), 9);
    image.Add(qvly::kRecordCode, code);
    image.Add(qvly::kRecordUser, tones);
    i32 result = 1;
    ASSERT_TRUE(Run(c.device, image.records, image.payload, V(3, 2, 0), 0, result));
    EXPECT_EQ(result, kQvOK);
    Bytes stream;
    // Rebuilds what the guitar should hold from the layout alone: the tones one after the other
    // without the gaps between them, and with no bank trailers, unlike PackedUserStream.
    QvLYForEachTone(*c.layout, [&](u32 offset, u32) {
        stream.insert(stream.end(), tones.begin() + offset, tones.begin() + offset + c.layout->bytesPerTone);
    });
    EXPECT_TRUE(Same(Text(Dump("user.bin"), 0, stream.size()), Text(stream, 0, stream.size())));
    EXPECT_TRUE(Same(Text(Dump("code.bin"), 0, code.size()), Text(code, 0, code.size())));
    // The code writer erases the user tones first; the Bass 700 once more before its tones.
    const std::string manifest = DumpText("manifest.json");
    EXPECT_NE(manifest.find("\"tone_erases\": " + std::to_string(c.toneErases)), std::string::npos) << manifest;
}

INSTANTIATE_TEST_SUITE_P(Table, LyrantMembers,
                         testing::Values(MemberCase{"Acoustic700", 0x70001, &qvly::kAcoustic700Tones, 1},
                                         MemberCase{"Bass700", 0x70002, &qvly::kBass700Tones, 2},
                                         MemberCase{"Bass705", 0x70006, &qvly::kBass705Tones, 1}),
                         [](const testing::TestParamInfo<MemberCase>& info) { return std::string(info.param.name); });

TEST_F(LyrantUpdate, BootCodeThenThePatchSectors)
{
    ASSERT_TRUE(Start(0x70004, "3.00", "", "update-mode=\"true\""));
    Image image;
    const Bytes bootCode = Pattern(0x400, 11);
    image.Add(qvly::kRecordBoot, bootCode);
    i32 result = 1;
    // Needs the guitar in update mode, set in Start, and the option that selects the boot code
    // section. The 63 sector erases below are expected although the option to keep the patches is
    // set too.
    ASSERT_TRUE(Run(0x70004, image.records, image.payload, V(3, 0, 6),
                    QvHWUPDATEOPTION_UPSECT_BOOTCODE | QvHWUPDATEOPTION_KEEPPATCHES, result));
    EXPECT_EQ(result, kQvOK);
    EXPECT_TRUE(Same(Text(Dump("boot.bin"), 0, bootCode.size()), Text(bootCode, 0, bootCode.size())));
    EXPECT_NE(DumpText("manifest.json").find("\"sector_erases\": 63"), std::string::npos);
}

TEST_F(LyrantUpdate, EraseOnlyOptionErasesTheFirstFourSectors)
{
    ASSERT_TRUE(Start(0x70004, "3.00"));
    Image image;
    image.Add(qvly::kRecordCode, Pattern(0x300, 1));
    i32 result = 1;
    ASSERT_TRUE(Run(0x70004, image.records, image.payload, V(3, 0, 6), QvHWUPDATEOPTION_UPSECT_ERASEFLASHSECTORS,
                    result));
    EXPECT_EQ(result, kQvOK);
    const std::vector<std::string> sent = world->SentTo("guitar");
    // The whole list is compared, so it also proves that the code record in the file was not sent.
    // The byte after 63 is the sector number, 0 to 3.
    EXPECT_EQ(sent, (std::vector<std::string>{"F0 00 3F 2A 07 00 63 00 F7", "F0 00 3F 2A 07 00 63 01 F7",
                                              "F0 00 3F 2A 07 00 63 02 F7", "F0 00 3F 2A 07 00 63 03 F7"}));
}

TEST_F(LyrantUpdate, SectorsOutOfOrderAndNoDocument)
{
    ASSERT_TRUE(Start(0x70004, "3.00"));
    std::unique_ptr<QvHWUpdateEngine> made = world->MakeEngine(0x70004);
    auto* guitar = dynamic_cast<QvHWUpdateEngineLYFlash*>(made.get());
    ASSERT_NE(guitar, nullptr);
    ASSERT_EQ(guitar->Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
    // Placed after Open so that the detection messages do not count. Both calls below must fail
    // before they send anything: the first has its start sector 5 above its end sector 4, the
    // second has no flash file loaded.
    world->Mark();
    EXPECT_EQ(guitar->EraseFlashSectors(5, 4), kQvErrFailure);
    EXPECT_EQ(guitar->DoUpdate(), kQvErrInvalidParameter);
    EXPECT_TRUE(world->SentTo("guitar").empty());
    ASSERT_EQ(guitar->Close(), kQvOK);
}

}  // namespace

namespace {

// The guitar's verdict on the whole segment is the tail's own reply: a
// segment whose chunks all passed but whose sum fails is not a success.
TEST_F(LyrantUpdate, TheTailsOwnReplyDecidesTheSegment)
{
    const Bytes code = CompressedCode(0x6000);
    // Adds up the bytes of the code's chunks in the form they take on the link, using the
    // encoder's own functions. Corrupting byte packed + 1 therefore hits the first byte after the
    // last chunk, which belongs to the tail, while the chunks arrive intact.
    u64 packed = 0;
    ASSERT_EQ(QvLYForEachChunk(code,
                               [&](std::span<const u8> chunk, u64) {
                                   packed += QvLYPackSevenBit(chunk).size();
                                   return kQvOK;
                               }),
              kQvOK);
    const std::string corruptTail = "<fault kind=\"ly-corrupt\" value=\"" + std::to_string(packed + 1) + "\"/>\n";
    ASSERT_TRUE(Start(0x70005, "1.90", corruptTail));
    Image image;
    image.Add(qvly::kRecordCode, code);
    i32 result = 1;
    ASSERT_TRUE(Run(0x70005, image.records, image.payload, V(1, 9, 0), QvHWUPDATEOPTION_KEEPPATCHES, result));
    // A bad tail gives the checksum error, a bad chunk kQvMIDIErrUnknown as in the chunk fault
    // table. The difference shows that the tail's reply was the one that decided.
    EXPECT_EQ(result, QvHWUpdateEngineLYFlash::kChecksumFailed);
    EXPECT_NE(DumpText("manifest.json").find("\"code_written\": 0"), std::string::npos);
}

}  // namespace

namespace {

struct GoneCase {
    const char* name;
    const char* fault;
};

// A code segment run into the guitar that goes away after its data byte 300.
class LyrantGone : public LyrantUpdate {
protected:
    // Returns nothing because the ASSERT macros of googletest leave a function with a plain
    // return. They end only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as
    // well.
    void RunIntoTheFault(const char* fault, i32& result)
    {
        ASSERT_TRUE(Start(0x70004, "3.10", std::string("<fault kind=\"") + fault + "\" value=\"300\"/>\n",
                          "reboot-ms=\"200\""));
        // The segment has 0x600, that is 1536 bytes, so a fault after byte 300 falls well inside
        // it. The image is a member so that a test can send the same one again after the guitar is
        // back.
        image.Add(qvly::kRecordCode, Pattern(0x600, 12));
        ASSERT_TRUE(Run(0x70004, image.records, image.payload, V(3, 1, 0), QvHWUPDATEOPTION_KEEPPATCHES, result));
    }
    Image image;
};

class LyrantGoneMidTransfer : public LyrantGone, public testing::WithParamInterface<GoneCase> {};

// The guitar goes away in the middle of a segment: a clear error, and the
// half-received segment is not stored as if whole.
TEST_P(LyrantGoneMidTransfer, EndsWithAnError)
{
    const GoneCase& c = GetParam();
    i32 result = 1;
    ASSERT_NO_FATAL_FAILURE(RunIntoTheFault(c.fault, result));
    // Any error code will do, as a reboot and an unplug need not end the same way. The start value
    // 1 is not negative, so a result that was never filled in fails here.
    EXPECT_LT(result, 0);
    const std::string manifest = DumpText("manifest.json");
    EXPECT_NE(manifest.find("\"code_written\": 0"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"segments_refused\": 1"), std::string::npos) << manifest;
}

INSTANTIATE_TEST_SUITE_P(Table, LyrantGoneMidTransfer,
                         testing::Values(GoneCase{"Reboot", "ly-reboot-after"}, GoneCase{"Unplug", "ly-unplug-after"}),
                         [](const testing::TestParamInfo<GoneCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct BackCase {
    const char* name;
    const char* fault;
    bool portStays;  // the guitar behind a MIDI interface whose ports stay, or on ports of its own
};

class LyrantBackInTheSameWorld : public LyrantGone, public testing::WithParamInterface<BackCase> {};

// After a run that the guitar's reboot or unplug ended, the guitar comes back
// in the same world and a new engine on the same link updates it whole:
// through ports that stayed, or through its own ports taken again by name
// (the old port objects stay dead, as on a real MIDI system).
TEST_P(LyrantBackInTheSameWorld, SecondRunEndsIntact)
{
    const BackCase& c = GetParam();
    // Has to be set before RunIntoTheFault, which calls Start and writes the value into the
    // scenario.
    portStays = c.portStays;
    i32 result = 1;
    ASSERT_NO_FATAL_FAILURE(RunIntoTheFault(c.fault, result));
    EXPECT_LT(result, 0);
    // The first engine is closed and destroyed before the second is made on the same link, so that
    // two engines never listen to the guitar at once.
    static_cast<void>(engine->Close());
    engine.reset();
    // A rebooting guitar returns by itself after the 200 ms given to Start, but an unplugged one
    // stays away until it is plugged in again.
    if (std::string(c.fault) == "ly-unplug-after") {
        ASSERT_TRUE(world->World().Plug("guitar"));
    }
    ASSERT_TRUE(QvWaitUntil([&] { return world->World().IsPlugged("guitar"); }, 20000));
    // Ports that went away with the guitar stay dead after its return, so the link must take new
    // ones before an engine can use it. Ports of an interface stayed open and are used as they
    // are.
    if (!c.portStays) {
        ASSERT_TRUE(world->TakePortsAgain());
    }
    QvEngineProgressLog again;
    result = 1;
    ASSERT_TRUE(RunLogged(0x70004, image.records, image.payload, V(3, 1, 0), QvHWUPDATEOPTION_KEEPPATCHES, result,
                          again));
    EXPECT_EQ(result, kQvOK);
    EXPECT_TRUE(Same(Text(Dump("code.bin"), 0, 0x600), Text(image.payload, 0, 0x600)));
}

INSTANTIATE_TEST_SUITE_P(Table, LyrantBackInTheSameWorld,
                         testing::Values(BackCase{"RebootBehindAnInterface", "ly-reboot-after", true},
                                         BackCase{"UnplugBehindAnInterface", "ly-unplug-after", true},
                                         BackCase{"RebootOnItsOwnPorts", "ly-reboot-after", false},
                                         BackCase{"UnplugOnItsOwnPorts", "ly-unplug-after", false}),
                         [](const testing::TestParamInfo<BackCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// --- Large buffers through a KELzr Live -------------------------------------------------------

// The out port's name as the platform lists it for the KELzr Live's MIDI
// device, and the name the USB product table gives that product (0x4650 is
// device 0x3000A), so that the port counts as a maker's USB device.
constexpr const char* kKELzrPort = "KELzr Live:KELzr Live In";
// Stands in for the product name lookup. Only id 0x3000A gets the port's name, so no other product
// can match the port.
const char* KELzrNames(u32 deviceId)
{
    return deviceId == 0x3000A ? kKELzrPort : "Unknown Quorvel Device";
}

struct LargeBufferCase {
    const char* name;
    bool makerUsbDevice;  // the port is the KELzr Live's own USB MIDI port
    const char* faults;
    bool succeeds;
};

class LyrantLargeBuffers : public LyrantUpdate, public testing::WithParamInterface<LargeBufferCase> {
protected:
    // The name provider is shared by the whole process. Resetting it in the destructor also covers
    // a test that leaves early through an ASSERT, so later tests do not inherit the name.
    ~LyrantLargeBuffers() override { QvSystemUtils::SetDeviceNameProvider(nullptr); }
};

// Through a KELzr Live's USB MIDI port the large buffers go on before the
// first segment and off again at the end, also when a tone segment fails; a
// port that only carries the name is no USB device and gets neither.
TEST_P(LyrantLargeBuffers, OnBeforeTheSegmentsOffOnEveryPath)
{
    const LargeBufferCase& c = GetParam();
    // Installed before Start, so that the name is already known when the port is looked up. The
    // row without it uses the same port name and shows that the name alone does not switch the
    // buffers.
    if (c.makerUsbDevice)
        QvSystemUtils::SetDeviceNameProvider(KELzrNames);
    portDevice = "KELzr Live";
    ASSERT_TRUE(Start(0x70005, "1.90", c.faults));
    Image image;
    image.Add(qvly::kRecordCode, CompressedCode(0x2000));
    image.Add(qvly::kRecordUser, Pattern(0x5000, 4));  // two chunks; the code is one
    i32 result = 1;
    ASSERT_TRUE(Run(0x70005, image.records, image.payload, V(1, 9, 5), 0, result));
    EXPECT_EQ(QvSucceeded(result), c.succeeds) << std::hex << result;
    const std::string manifest = DumpText("manifest.json");
    EXPECT_NE(manifest.find("\"large_buffers\": false"), std::string::npos) << manifest;
    // One switch on and one off make 2, also in the row where the tone segment fails. Without the
    // USB device there is no switch at all.
    const std::string switches = c.makerUsbDevice ? "2" : "0";
    EXPECT_NE(manifest.find("\"large_buffer_switches\": " + switches), std::string::npos) << manifest;
    if (c.makerUsbDevice) {
        const std::string events = DumpText("events.jsonl");
        const size_t on = events.find("\"op\":\"large-buffers\",\"mode\":\"normal\",\"on\":1");
        const size_t open = events.find("\"op\":\"open-compressed\"");
        const size_t off = events.find("\"op\":\"large-buffers\",\"mode\":\"normal\",\"on\":0");
        // find answers npos, the largest possible value, for an event that is missing. A missing
        // first or second event therefore breaks the chain of comparisons by itself, and only the
        // last one needs its own check.
        EXPECT_TRUE(on < open && open < off && off != std::string::npos) << events;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LyrantLargeBuffers,
    testing::Values(LargeBufferCase{"Updated", true, "", true},
                    // The user segment's second chunk is reported faulty: the run fails after the code.
                    LargeBufferCase{"ToneSegmentFails", true, "<fault kind=\"ly-bad-chunk\" value=\"2\"/>\n", false},
                    LargeBufferCase{"NameOnlyNoUsbDevice", false, "", true}),
    [](const testing::TestParamInfo<LargeBufferCase>& info) { return std::string(info.param.name); });

}  // namespace
