// The SI engine's stored-tone steps against simulated device memories: the
// J4 memory file saved and restored around the update, the J4 tone
// rewrites by firmware version, the Sorn drive-knob translation and reset,
// the step results with their causes, and the write-back of rewritten
// blocks when the SI run fails; and the drive-knob curves themselves.
#include "QvDriveKnobTranslate.h"
#include "QvSI_UpdateEng.h"

#include "QvDeviceCodes.h"
#include "QvFileSystem.h"
#include "QvHWUpdateCodes.h"
#include "QvJ4MemoryFile.h"
#include "QvMidiEngineWorld.h"
#include "QvSIDeviceWorld.h"
#include "QvVQNToneBuffer.h"
#include "QvVersion.h"
#include "SimRDCIMemory.h"
#include "midi/QvMIDICodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Each value repeats the location attribute of one device in kScenario and is what Run passes to
// At() to pick that device, so the two must change together. The version beside it is that
// device's dsp-version: 1.2.0 is written 0x01200000, and 1.2.1f is 0x01210066, whose last byte
// 0x66 is the ASCII letter f.
constexpr u32 kJ4Old = 0x31000000;       // DSP 1.0.2
constexpr u32 kJ4Mid = 0x32000000;       // DSP 1.0.3
constexpr u32 kJ4New = 0x33000000;       // DSP 2.0.0
constexpr u32 kSorn500 = 0x34000000;     // 1.2.0
constexpr u32 kSorn500New = 0x35000000;  // 1.2.1f
constexpr u32 kSorn = 0x36000000;        // 1.00
constexpr u32 kSornFails = 0x37000000;   // 1.2.0
constexpr u32 kSornBroken = 0x38000000;  // 1.2.0, the memory silent at request 5

// The device ids are the keys that Memory() looks up. sornfails and sornbroken report the same
// version as sorn500 but have ids and memories of their own, so the write-back test and the silent
// device do not disturb the tones and counters of the translation cases.
const char kScenario[] = R"(<quorvel-sim>
<device id="j4old">
  <usb product="0x414A" location="0x31000000" name="KEL J4" served="driver"/>
  <driver unique-id="QV-J4-1" dsp-version="0x01020000" memory-blocks="j4old.bin"/>
</device>
<device id="j4mid">
  <usb product="0x414A" location="0x32000000" name="KEL J4" served="driver"/>
  <driver unique-id="QV-J4-2" dsp-version="0x01030000" memory-blocks="j4mid.bin"/>
</device>
<device id="j4new">
  <usb product="0x414C" location="0x33000000" name="KEL J4" served="driver"/>
  <driver unique-id="QV-J4-3" dsp-version="0x02000000" memory-blocks="j4new.bin"/>
</device>
<device id="sorn500">
  <usb product="0x414D" location="0x34000000" name="KEL Sorn500" served="driver"/>
  <driver unique-id="QV-S5-1" dsp-version="0x01200000" memory-blocks="sorn500.bin" memory-generation="j5"/>
</device>
<device id="sorn500new">
  <usb product="0x414D" location="0x35000000" name="KEL Sorn500" served="driver"/>
  <driver unique-id="QV-S5-2" dsp-version="0x01210066" memory-blocks="sorn500new.bin" memory-generation="j5"/>
</device>
<device id="sorn">
  <usb product="0x4156" location="0x36000000" name="KEL Sorn" served="driver"/>
  <driver unique-id="QV-S-1" dsp-version="0x01000000" memory-blocks="sorn.bin" memory-generation="j5"/>
</device>
<device id="sornfails">
  <usb product="0x414D" location="0x37000000" name="KEL Sorn500" served="driver"/>
  <driver unique-id="QV-S5-3" dsp-version="0x01200000" memory-blocks="sornfails.bin" memory-generation="j5"/>
</device>
<device id="sornbroken">
  <usb product="0x414D" location="0x38000000" name="KEL Sorn500" served="driver"/>
  <driver unique-id="QV-S5-4" dsp-version="0x01200000" memory-blocks="sornbroken.bin" memory-generation="j5"
          memory-silent-at="5"/>
</device>
</quorvel-sim>
)";

// Parses with the engine's own version class, so a text such as 1.21f is compared in the same
// encoding as the DSP versions in the scenario.
u32 Version(const char* text)
{
    QvVersion version;
    version.SetVersionNum(text);
    return version.GetVersion();
}

// Fills one block with bytes that depend on position and seed. The final | 1 makes each byte odd
// and so never zero, which lets a test see a byte being cleared: with seed 0, byte 80 is 80 * 29 =
// 2320, low byte 0x10, stored as 0x11. The i >> 7 term keeps the pattern from repeating every 256
// bytes, so data moved by one amp block would show.
std::vector<u8> Pattern(u32 seed)
{
    std::vector<u8> bytes(kQvRDCIBlockBytes);
    for (u32 i = 0; i < bytes.size(); ++i)
        bytes[i] = u8((i * 29 + seed * 11 + (i >> 7)) ^ seed) | 1;
    return bytes;
}

// Reads the little-endian word and copies its bits into a float, which needs no alignment and
// breaks no aliasing rule. There is no bounds check: four bytes must exist from the offset on.
float FloatAt(const std::vector<u8>& bytes, u32 at)
{
    const u32 word = QvReadLE32(bytes.data() + at);
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

// The inverse of FloatAt. It overwrites four bytes in place and never grows the vector.
void PutFloatAt(std::vector<u8>& bytes, u32 at, float value)
{
    u32 word;
    std::memcpy(&word, &value, sizeof word);
    QvWriteLE32(bytes.data() + at, word);
}

// A J5 tone: amp block k at 256 k with its model, type byte and a drive knob
// as the second of its parameter entries.
std::vector<u8> J5Tone(u32 seed, u32 model0, u8 type0, float drive0, u32 model1, u8 type1, float drive1)
{
    // The pattern stays in all bytes not set below, so a step that writes outside its fields
    // changes a known value and fails the whole-block comparisons.
    std::vector<u8> tone = Pattern(seed);
    const u32 models[] = {model0, model1};
    const u8 types[] = {type0, type1};
    const float drives[] = {drive0, drive1};
    // Parameter entries start at amp + 56 and are 20 bytes apart, each an identifier word followed
    // by its values. The second entry is therefore at amp + 76 and its knob value at amp + 80; for
    // amp block 1 that is 332 and 336.
    for (u32 k = 0; k < 2; ++k) {
        const u32 amp = 256 * k;
        QvWriteLE32(tone.data() + amp + 40, models[k]);
        tone[amp + 55] = types[k];
        QvWriteLE32(tone.data() + amp + 56, 0x3F100001);
        QvWriteLE32(tone.data() + amp + 76, 0x3F100003);
        PutFloatAt(tone, amp + 80, drives[k]);
    }
    return tone;
}

// Exposes the options word for runs without a flash file.
class OptionEngine : public QvSI_UpdateEng {
public:
    using QvSI_UpdateEng::QvSI_UpdateEng;
    // DoUpdate takes no options, so a test that calls it directly has to set them here beforehand.
    void Options(u32 bits) { SetOptionBits(bits, true); }
};

// Agrees to whatever StartUpdate asks, so no run here ends because of a refused confirmation.
bool Confirm(u32, void*)
{
    return true;
}

class SIToneStepsTest : public QvSIDeviceWorldTest {
protected:
    SIToneStepsTest() : QvSIDeviceWorldTest(kScenario) {}

    // The id must be one from kScenario with a memory-blocks attribute; the pointers are
    // dereferenced without a check. Being a reference to the simulated memory itself, the result
    // shows later writes and counters.
    static SimRDCIMemory& Memory(const std::string& id) { return *SimKernelDriver::Of(id)->RDCIMemory(); }

    // Runs the engine over a flash file of the version (given as the first
    // information record when asRecord) and answers the final result.
    QvResult Run(u32 location, u32 productID, u32 fileVersion, u32 options, const QvStringEx& load = {},
                 const QvStringEx& save = {}, bool asRecord = false, QvResult* inner = nullptr)
    {
        // A new engine for each call, so cases in a loop share the simulated device but no engine
        // state.
        QvSI_UpdateEng engine(At(location));
        engine.SetTonePaths(load, save);
        std::vector<QvDocFlash::DINF_CK> records;
        if (asRecord)
            records.push_back({0, fileVersion, 0, 0});
        // The running number gives each call its own file name, f1.j4f, f2.j4f and so on. With
        // asRecord the wanted version travels in the information record while the file itself is
        // marked 9.0. The three payload bytes are no real image, so a run gets through only when
        // the options leave the code out.
        const std::string path = QvWriteFlashImage(world.Folder(), "f" + std::to_string(++files) + ".j4f", productID,
                                                   asRecord ? Version("9.0") : fileVersion, records, {0, 1, 2});
        // These checks are EXPECT because the ASSERT macros can be used only in functions that
        // return void; after a failed load or open the rest of Run still executes.
        EXPECT_EQ(engine.LoadFlashFile(QvStringEx(path.c_str())), kQvOK);
        EXPECT_EQ(engine.Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
        QvEngineProgressLog log;
        i32 result = 1;
        EXPECT_EQ(engine.StartUpdate(options, &Confirm, nullptr, &QvEngineProgressLog::Callback, &log), 1);
        // The engine reports into log through the callback, so the wait for the final report must
        // come before the engine is closed and before log goes out of scope.
        EXPECT_TRUE(log.WaitForFinal(result));
        // Copied out because log ends with this call; the tests look at the stages afterwards.
        progress = log.Progress();
        if (inner != nullptr)
            *inner = engine.GetInnerResult();
        EXPECT_EQ(engine.Close(), kQvOK);
        return result;
    }

    std::string Path(const char* name) const { return world.Folder() / name; }

    // As a fixture member the scale is in force for the whole test, including all of its Run
    // calls.
    QvScopedTimeScale replyScale{kQvBlockReadTimeScale};

    u32 files = 0;
    // The reports of the latest Run only; each call replaces them.
    std::vector<QvEngineProgressLog::Report> progress;
};

// Keeps the stored tones, which makes the rewriting steps run, and leaves out the code, so the
// dummy payload is not read as an image. AFailedRunPutsTheRewrittenTonesBack drops the second flag
// to get exactly that failure.
constexpr u32 kKeepNoCode = QvHWUPDATEOPTION_KEEPPATCHES | QvHWUPDATEOPTION_NOCODE;

TEST_F(SIToneStepsTest, J4TonesAreRewrittenByFirmwareVersion)
{
    struct Case {
        const char* name;
        const char* device;
        u32 location;
        u32 product;
        const char* file;
        bool asRecord;
        bool oldEditBuffer;
    };
    const Case cases[] = {
        {"DSP 1.0.2 with 1.5.0 clears bytes 80 and 220", "j4old", kJ4Old, 0xC0000, "1.5.0", false, false},
        {"the same version as a record", "j4old", kJ4Old, 0xC0000, "1.5.0", true, false},
        {"DSP 1.0.3 changes nothing", "j4mid", kJ4Mid, 0xC0000, "1.5.0", false, false},
        {"DSP 2.0.0 with 1.9.0 upgrades models", "j4new", kJ4New, 0xC0002, "1.9.0", false, false},
        {"and the edit buffer when it holds one", "j4new", kJ4New, 0xC0002, "1.9.0", false, true},
        {"DSP 2.0.0 with 2.1.0 changes nothing", "j4new", kJ4New, 0xC0002, "2.1.0", false, false},
    };
    // Start of the fifth 140-byte block counted from byte 228 of a tone: 228 + 560 = 788, so the
    // block covers bytes 788 to 927.
    constexpr u32 kDelayModel = 228 + 140 * 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRDCIMemory& memory = Memory(c.device);
        std::vector<std::vector<u8>> blocks;
        for (u32 n = 0; n < kQvRDCIBlockCount; ++n) {
            blocks.push_back(Pattern(n));
            // Even blocks carry the old model in their first tone, while odd blocks and all second
            // tones keep the pattern there. The upgrade must change the former and leave the
            // latter byte for byte.
            if (n % 2 == 0)
                QvWriteLE32(blocks.back().data() + kDelayModel, 0x2020029);
            ASSERT_TRUE(memory.SetBlock(n, blocks.back()));
        }
        std::vector<u8> edit = Pattern(200);
        // The old model goes into the second tone of the edit buffer, so finding it requires
        // looking beyond the first.
        if (c.oldEditBuffer)
            QvWriteLE32(edit.data() + kQvVQNToneBytes + kDelayModel, 0x2020029);
        ASSERT_TRUE(memory.SetBlock(kQvRDCIEditBuffer, edit));
        // The counters keep running and several cases share a device, so the checks use the
        // difference from these starting values.
        const u32 requestsBefore = memory.GetCounters().requests;
        const size_t writesBefore = memory.GetCounters().writtenBlocks.size();
        QvResult inner = 0;
        EXPECT_EQ(Run(c.location, c.product, Version(c.file), kKeepNoCode, {}, {}, c.asRecord, &inner), kQvOK)
            << std::hex << inner;

        // Repeats the dsp-version attributes of the scenario and must be kept in step with them.
        const u32 dsp = std::string(c.device) == "j4old"   ? 0x01020000
                        : std::string(c.device) == "j4mid" ? 0x01030000
                                                           : 0x02000000;
        // The expectation is computed from the two versions. Clearing needs a DSP up to 1.0.2 and
        // a later file; upgrading needs a DSP from 2.0.0 on and a file before 2.0.0. DSP 1.0.3
        // with file 1.5.0 meets neither condition, and neither does 2.0.0 with 2.1.0.
        const bool clear = dsp <= Version("1.0.2") && Version(c.file) > Version("1.0.2");
        const bool upgrade = dsp >= Version("2.0.0") && Version(c.file) < Version("2.0.0");
        if (!clear && !upgrade) {
            // When nothing is due the memory must not even be read, so an unchanged request count
            // is the whole test for such a case.
            EXPECT_EQ(memory.GetCounters().requests, requestsBefore) << "no channel opened";
            continue;
        }
        const std::vector<u32> all = memory.GetCounters().writtenBlocks;
        const std::vector<u32> written(all.begin() + std::ptrdiff_t(writesBefore), all.end());
        std::vector<u32> expected;
        if (c.oldEditBuffer)
            expected.push_back(kQvRDCIEditBuffer);
        for (u32 n = 0; n < kQvRDCIBlockCount; ++n)
            expected.push_back(n);
        // Order counts as well as content: the edit buffer comes first and only if it held an old
        // model, then the blocks in ascending order. Blocks without an old model are written too.
        EXPECT_EQ(written, expected);
        for (u32 n = 0; n < kQvRDCIBlockCount; ++n) {
            const std::vector<u8> now = memory.Block(n);
            for (const u32 tone : {0u, kQvVQNToneBytes}) {
                for (u32 i = 0; i < kQvVQNToneBytes; ++i) {
                    const u32 at = tone + i;
                    u8 want = blocks[n][at];
                    // The offsets are relative to the tone, so both tones of a block lose these
                    // two bytes. The pattern is never zero, so a zero here must come from the
                    // step.
                    if (clear && (i == 80 || i == 220))
                        want = 0;
                    if (upgrade && n % 2 == 0 && tone == 0 && i >= kDelayModel && i < kDelayModel + 140)
                        continue;  // the upgraded delay block
                    // ASSERT stops at the first wrong byte instead of printing a failure for each
                    // one in the memory.
                    ASSERT_EQ(now[at], want) << "block " << n << " byte " << at;
                }
            }
            if (upgrade && n % 2 == 0) {
                EXPECT_EQ(QvReadLE32(now.data() + kDelayModel), 0x2020007u);
            }
        }
        if (c.oldEditBuffer) {
            EXPECT_EQ(QvReadLE32(memory.Block(kQvRDCIEditBuffer).data() + kQvVQNToneBytes + kDelayModel), 0x2020007u);
        }
        ASSERT_FALSE(progress.empty());
        // The rewriting is reported under the saving stage although no file is saved, and it comes
        // before any other stage.
        EXPECT_EQ(progress.front().stage, QvHWUPDATESTAGE_SAVINGPATCHES);
    }
}

TEST_F(SIToneStepsTest, SornDriveKnobsAreTranslatedAndReset)
{
    struct Case {
        const char* name;
        const char* device;
        u32 location;
        u32 product;
        const char* file;
        float drive;          // of model 0x70014 in amp block 0
        float expectedDrive;  // after the step
        bool reset;
    };
    const Case cases[] = {
        {"Sorn500 1.2.0 to 1.2.1f: A to B", "sorn500", kSorn500, 0x140002, "1.21f", 0.0f, 0.075f, false},
        {"Sorn500 1.2.1f to 1.2.0: B to A", "sorn500new", kSorn500New, 0x140002, "1.20", 0.075f, 0.0f, false},
        {"Sorn500 1.2.0 to 1.2.3: up and reset", "sorn500", kSorn500, 0x140002, "1.23", 0.0f, 0.075f, true},
        {"Sorn500 1.2.0 to 1.2.1: no change due", "sorn500", kSorn500, 0x140002, "1.21", 0.0f, 0.0f, false},
        {"Sorn 1.00 to 1.01a: reset only", "sorn", kSorn, 0x140003, "1.01a", 0.4f, 0.4f, true},
        {"Sorn 1.00 to 1.00b: no change due", "sorn", kSorn, 0x140003, "1.00b", 0.4f, 0.4f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRDCIMemory& memory = Memory(c.device);
        // Amp block 0 of model 0x70014 (reset level 1.0) and type 6; amp block
        // 1 of a model outside the pairs, of type 6 in even tones and 5 in odd.
        auto toneOf = [&](u32 bank, u32 tone) {
            // The seed is the running tone number, from 0 to 511. Tones differ in parity on
            // purpose: in odd ones amp block 1 has type 5 and must survive a reset.
            return J5Tone(bank * 64 + tone, 0x70014, 6, c.drive, 0x70099, tone % 2 == 0 ? 6 : 5, 0.3f);
        };
        for (u32 bank = 0; bank < 8; ++bank) {
            // A block number holds the bank in the upper 16 bits and the tone in the lower: bank
            // 7, tone 63 is 0x7003F. That makes 8 * 64 = 512 tones.
            for (u32 tone = 0; tone < 64; ++tone)
                ASSERT_TRUE(memory.SetBlock(bank << 16 | tone, toneOf(bank, tone)));
        }
        const u32 requestsBefore = memory.GetCounters().requests;
        EXPECT_EQ(Run(c.location, c.product, Version(c.file), kKeepNoCode), kQvOK);
        // The same literals are compared, so the float test is exact. A reset alone also counts as
        // a change, as in the Sorn case where the drive stays at 0.4.
        const bool changeDue = c.drive != c.expectedDrive || c.reset;
        if (!changeDue) {
            EXPECT_EQ(memory.GetCounters().requests, requestsBefore) << "no channel opened";
            continue;
        }
        // Two requests for each of the 512 tones, one to read it and one to write it.
        EXPECT_EQ(memory.GetCounters().requests - requestsBefore, 1024u);
        // A sample from the first, second and last bank. Tones 0 and 62 are even and 7 and 63 odd,
        // so amp block 1 is seen both reset and left alone.
        for (const u32 number : {0u, 1u << 16 | 7, 7u << 16 | 62, 7u << 16 | 63}) {
            SCOPED_TRACE(number);
            const std::vector<u8> now = memory.Block(number);
            std::vector<u8> want = toneOf(number >> 16, number & 0xFFFF);
            PutFloatAt(want, 80, c.expectedDrive);
            if (c.reset) {
                for (u32 k = 0; k < 2; ++k) {
                    const u32 amp = 256 * k;
                    if (want[amp + 55] != 6)
                        continue;
                    // A reset writes five 20-byte entries from amp + 176: an identifier, three
                    // equal levels and a zero word. The fifth starts at amp + 256, so for amp
                    // block 0 it lies in the first 20 bytes of amp block 1, ahead of that block's
                    // model at 296.
                    for (u32 i = 0; i < 5; ++i) {
                        const u32 entry = amp + 176 + 20 * i;
                        QvWriteLE32(want.data() + entry, 0x3F100007 + i);
                        const float level = i == 4 ? 1.0f : 0.5f;  // neither model is of the five
                        for (u32 f = 0; f < 3; ++f)
                            PutFloatAt(want, entry + 4 + 4 * f, level);
                        QvWriteLE32(want.data() + entry + 16, 0);
                    }
                    // The reset also moves the type from 6 to 11.
                    want[amp + 55] = 11;
                }
            }
            EXPECT_NEAR(FloatAt(now, 80), c.expectedDrive, 1e-6);
            // The knob has just been checked with a tolerance; taking over the stored value keeps
            // its rounding from failing the exact comparison of the whole block. That comparison
            // also proves that the 0.3 drive of model 0x70099 is untouched.
            PutFloatAt(want, 80, FloatAt(now, 80));
            EXPECT_EQ(now, want);
        }
    }
}

TEST_F(SIToneStepsTest, TheResetLevelIsHalfForFiveModels)
{
    SimRDCIMemory& memory = Memory("sorn");
    // The first five models get the level 0.5 in the last reset entry, the other two 1.0; the i <
    // 5 below relies on this order.
    const u32 models[] = {0x70008, 0x7000B, 0x70015, 0x70017, 0x70019, 0x70014, 0x70001};
    for (u32 i = 0; i < 7; ++i)
        ASSERT_TRUE(memory.SetBlock(i, J5Tone(i, models[i], 6, 0.2f, models[i], 4, 0.2f)));
    EXPECT_EQ(Run(kSorn, 0x140003, Version("1.01a"), kKeepNoCode), kQvOK);
    for (u32 i = 0; i < 7; ++i) {
        SCOPED_TRACE(testing::Message() << std::hex << models[i]);
        const std::vector<u8> now = memory.Block(i);
        // Byte 256 is the fifth reset entry, 176 + 4 * 20, with identifier 0x3F100007 + 4. It
        // alone depends on the model; the first entry, checked at 176 + 4, is 0.5 for all seven.
        EXPECT_EQ(QvReadLE32(now.data() + 176 + 80), 0x3F10000Bu);
        EXPECT_EQ(FloatAt(now, 176 + 80 + 4), i < 5 ? 0.5f : 1.0f);
        EXPECT_EQ(FloatAt(now, 176 + 4), 0.5f);
        EXPECT_EQ(now[55], 11);
        EXPECT_EQ(now[256 + 55], 4) << "type 4 is not reset";
        // The tolerance of zero demands the very same float, even for models such as 0x70008 that
        // have a drive curve.
        EXPECT_NEAR(FloatAt(now, 80), 0.2f, 0) << "no translation on the Sorn";
    }
}

TEST_F(SIToneStepsTest, TheMemoryFileIsSavedAndRestoredAroundTheUpdate)
{
    SimRDCIMemory& memory = Memory("j4old");
    for (u32 n = 0; n < kQvRDCIBlockCount; ++n)
        ASSERT_TRUE(memory.SetBlock(n, Pattern(n + 50)));
    // File and DSP version are both 1.0.2 and the keep option is absent, so no rewriting touches
    // the tones and the saved bytes can be compared exactly.
    EXPECT_EQ(Run(kJ4Old, 0xC0000, Version("1.0.2"), QvHWUPDATEOPTION_NOCODE | QvHWUPDATEOPTION_SAVEPATCHES, {},
                  QvStringEx(Path("saved.j4m").c_str())),
              kQvOK);
    std::ifstream in(Path("saved.j4m"), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<u8> saved((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(saved.size(), kQvJ4MFileBytes);
    // The file has a 16-byte header followed by the blocks, so block 0 occupies bytes 16 to 4111.
    EXPECT_EQ(std::vector<u8>(saved.begin() + 16, saved.begin() + 16 + 4096), Pattern(50));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().stage, QvHWUPDATESTAGE_SAVINGPATCHES);

    // Overwrites the memory with other patterns, so the tones found after the second run can only
    // come from the file.
    for (u32 n = 0; n < kQvRDCIBlockCount; ++n)
        ASSERT_TRUE(memory.SetBlock(n, Pattern(n + 90)));
    EXPECT_EQ(Run(kJ4Old, 0xC0000, Version("1.0.2"), QvHWUPDATEOPTION_NOCODE | QvHWUPDATEOPTION_USEOTHERPATCHES,
                  QvStringEx(Path("saved.j4m").c_str())),
              kQvOK);
    EXPECT_EQ(memory.Block(0), Pattern(50));
    // Block 127 was saved as Pattern(127 + 50).
    EXPECT_EQ(memory.Block(127), Pattern(177));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().stage, QvHWUPDATESTAGE_LOADINGPATCHES);
}

TEST_F(SIToneStepsTest, FailedStepsGiveThePatchResultsWithTheirCause)
{
    // A bare 16-byte header. The length 8 is needed because the text contains zero bytes and would
    // otherwise end after J4MM. The temporary stream closes at the end of the statement, so the
    // file is complete before a run opens it.
    std::ofstream(Path("family.j4m"), std::ios::binary)
        << std::string("J4MM\x00\x0D\x00\x00", 8) << std::string(8, '\0');
    struct Case {
        const char* name;
        u32 location;
        u32 product;
        u32 options;
        std::string load;
        std::string save;
        QvResult result;
        QvResult inner;
    };
    const Case cases[] = {
        {"a save into a missing folder", kJ4Old, 0xC0000, QvHWUPDATEOPTION_NOCODE | QvHWUPDATEOPTION_SAVEPATCHES, "",
         Path("missing/saved.j4m"), kQvHWErrPatchRead, kQvFsErrNotFound},
        {"a restore of another family", kJ4Old, 0xC0000, QvHWUPDATEOPTION_NOCODE | QvHWUPDATEOPTION_USEOTHERPATCHES,
         Path("family.j4m"), "", kQvHWErrPatchWrite, kQvJ4MErrOtherFamily},
        {"a drive step whose device stops answering", kSornBroken, 0x140002, kKeepNoCode, "", "", kQvHWErrPatchWrite,
         kQvMIDIErrTimeout},
        {"save and load on a Sorn do nothing", kSorn500, 0x140002,
         QvHWUPDATEOPTION_NOCODE | QvHWUPDATEOPTION_SAVEPATCHES | QvHWUPDATEOPTION_USEOTHERPATCHES, Path("family.j4m"),
         Path("sorn.j4m"), kQvOK, kQvOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvResult inner = 1;
        // Version 1.21f makes a drive translation due on the silent Sorn500, which then fails at
        // its fifth request. The J4 cases do not set the keep option, so their saving or loading
        // is the only tone step.
        EXPECT_EQ(Run(c.location, c.product, Version("1.21f"), c.options, QvStringEx(c.load.c_str()),
                      QvStringEx(c.save.c_str()), false, &inner),
                  c.result);
        // For the missing folder the table entry serves as a marker: any failure code is accepted
        // as the cause, while the other rows must match exactly.
        if (c.inner == kQvFsErrNotFound) {
            EXPECT_TRUE(QvFailed(inner)) << "the folder's own failure";
        } else {
            EXPECT_EQ(inner, c.inner);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(Path("sorn.j4m")));
    // The foreign header has to be refused before the first block is written, not part of the way
    // through.
    EXPECT_EQ(Memory("j4old").GetCounters().writes, 0u) << "nothing of the other family was written";
}

TEST_F(SIToneStepsTest, AFailedRunPutsTheRewrittenTonesBack)
{
    SimRDCIMemory& memory = Memory("sornfails");
    std::vector<std::vector<u8>> before;
    for (u32 n = 0; n < 512; ++n) {
        // Drive 0.0 on model 0x70014 becomes 0.075 on the way from 1.2.0 to 1.2.1f, so the step
        // really alters each tone and there is something to put back.
        before.push_back(J5Tone(n, 0x70014, 6, 0.0f, 0x70099, 6, 0.5f));
        ASSERT_TRUE(memory.SetBlock((n / 64) << 16 | (n % 64), before.back()));
    }
    // Without the no-code option the run goes on to the image after the tones are rewritten, and
    // fails there.
    const QvResult result = Run(kSornFails, 0x140002, Version("1.21f"), QvHWUPDATEOPTION_KEEPPATCHES);
    // The flash file's payload is no image archive: the run fails reading it.
    EXPECT_EQ(result, kQvErrFailure) << "the SI run's result stands";
    for (u32 n = 0; n < 512; ++n)
        ASSERT_EQ(memory.Block((n / 64) << 16 | (n % 64)), before[n]) << n;
    // The equal blocks above would also be found if nothing had been rewritten; the count shows
    // that both passes took place.
    EXPECT_EQ(memory.GetCounters().writes, 1024u) << "512 rewritten, 512 put back";
}

TEST_F(SIToneStepsTest, WithoutAFlashFileTheRewritesAreSkipped)
{
    // LoadFlashFile is never called, so there is no target version to compare with the DSP
    // version, and the step must end without a memory request.
    OptionEngine engine(At(kJ4Old));
    ASSERT_EQ(engine.Open(QvHWUpdateEngine::kUnknownDevice), kQvOK);
    engine.Options(kKeepNoCode);
    EXPECT_EQ(engine.DoUpdate(), kQvOK);
    EXPECT_EQ(Memory("j4old").GetCounters().requests, 0u);
    EXPECT_EQ(engine.Close(), kQvOK);
}

TEST(DriveKnobTranslate, EachPairBothWaysAgainstTheCurves)
{
    // Worked from the curves: v at 0, 1/8 (a point), 0.4 (between points),
    // 3/4 (a point) and 1, up from A to B and down from B to A.
    struct Case {
        // Both models of a pair share one row, because the direction comes from the flag and not
        // from which of the two is passed.
        u32 models[2];
        float up[5];
        // Going down gives 0 for inputs below the value that 0 has going up. In the first row 0
        // goes up to 0.20587, so 0.125 comes down as 0; for 0x7000D it goes up to 0.07391, so
        // 0.125 stays 0.125.
        float down[5];
    };
    const Case cases[] = {
        {{0x70001, 0x7001C}, {0.20587f, 0.22267f, 0.40544f, 0.75f, 1.0f}, {0.0f, 0.0f, 0.39531f, 0.75f, 1.0f}},
        {{0x70003, 0x7001E}, {0.32725f, 0.35245f, 0.46196f, 0.75f, 1.0f}, {0.0f, 0.0f, 0.27660f, 0.75f, 1.0f}},
        {{0x70005, 0x70020}, {0.26716f, 0.31272f, 0.40415f, 0.75f, 1.0f}, {0.0f, 0.0f, 0.39630f, 0.75f, 1.0f}},
        {{0x7000A, 0x70025}, {0.13240f, 0.18624f, 0.40532f, 0.75f, 1.0f}, {0.0f, 0.0f, 0.39539f, 0.75f, 1.0f}},
        {{0x7000D, 0x70028}, {0.07391f, 0.125f, 0.40243f, 0.75f, 1.0f}, {0.0f, 0.125f, 0.39774f, 0.75001f, 1.0f}},
        {{0x7000E, 0x70029}, {0.20929f, 0.23246f, 0.40350f, 0.75f, 1.0f}, {0.0f, 0.0f, 0.39682f, 0.75f, 1.0f}},
        {{0x70011, 0x7002C}, {0.14265f, 0.19632f, 0.40558f, 0.75f, 1.0f}, {0.0f, 0.0f, 0.39520f, 0.75f, 1.0f}},
        {{0x70008, 0x70023}, {0.28571f, 0.32143f, 0.4f, 0.75f, 1.0f}, {0.0f, 0.0f, 0.4f, 0.75f, 1.0f}},
        {{0x70010, 0x7002B}, {0.06547f, 0.125f, 0.4f, 0.75f, 1.0f}, {0.0f, 0.125f, 0.4f, 0.75f, 1.0f}},
        {{0x70014, 0x7002F}, {0.075f, 0.125f, 0.4f, 0.75f, 1.0f}, {0.0f, 0.125f, 0.4f, 0.75f, 1.0f}},
        {{0x70015, 0x70030}, {0.10625f, 0.125f, 0.4f, 0.75f, 1.0f}, {0.0f, 0.125f, 0.4f, 0.75f, 1.0f}},
    };
    const float points[] = {0.0f, 0.125f, 0.4f, 0.75f, 1.0f};
    for (const Case& c : cases) {
        for (const u32 model : c.models) {
            SCOPED_TRACE(testing::Message() << std::hex << model);
            for (u32 i = 0; i < 5; ++i) {
                // The table is rounded to five decimals, hence the tolerance of 2e-5.
                EXPECT_NEAR(TranslateDriveKnob(points[i], model, true), c.up[i], 2e-5) << points[i];
                EXPECT_NEAR(TranslateDriveKnob(points[i], model, false), c.down[i], 2e-5) << points[i];
            }
        }
    }
    // A model outside the pairs must return its input unchanged in both directions, so these
    // compare exactly.
    EXPECT_EQ(TranslateDriveKnob(0.37f, 0x70099, true), 0.37f);
    EXPECT_EQ(TranslateDriveKnob(0.37f, 0x70099, false), 0.37f);
}

}  // namespace
