// The translator's other forms and its bad input: the byte and file forms,
// the tone's own members, the merge of amp and effects setups, and tones with
// values no device writes translated to every class.
#include "QvCWZRPatchTranslate.h"
#include "QvDocFileType.h"
#include "QvFile.h"
#include "QvTempFolder.h"
#include "support/QvFreshToneSettings.h"
#include "support/QvToneSnapshot.h"
#include "support/QvToneStreams.h"
#include "support/QvToneValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Drives the translator through its different entry points: a tone in memory, byte buffers, files,
// and the tone's own Translate and LoadTranslate. It then merges setups with ImportAmpFXSetup and
// ends with a sweep of extreme values over many pairs of products. ZRTone and MakeSetup build
// inputs that differ in models and values, so a check can tell which side a slot came from.
// ToneBytes, ReadFile and WriteFile move tones between memory and disk, and AsKind goes through
// saved bytes to get a tone of another file kind. The refusal tests share one rule: the output,
// target file or tone stays as it was.
constexpr u32 kJ4 = 0xC0001;
constexpr u32 kV205 = 0x02050000;

// Loads the model first and sets the flag afterwards, because the flag belongs to the loaded
// model. A second call for the same slot puts the new model in place of the old one, which the
// preamp case below depends on.
void Add(QvDocPatch& tone, u32 slot, u32 model, bool enabled = true)
{
    tone.LoadModel(slot, model, 0);
    tone.EnableModel(slot, enabled);
}

// The base tone for most tests, with an amp, a cab and effects in both 0x2.... and 0x5.... slots.
// Product and version are parameters because they decide which translations and merges are
// possible, while the contents stay the same.
QvDocPatch ZRTone(u32 product = 0x30005, u32 version = kV205)
{
    QvDocPatch tone(product, QvVersion(version), 3, kPatchInst0);
    Add(tone, 0x10000, 0x3E700000);
    tone.SetParam(0x10000, 0x3F200004, QvIntValue(5), false);
    Add(tone, 0x30000, 0x20011);
    tone.SetParam(0x30000, 0x3F100000, QvFloatValue(0.6f), false);
    Add(tone, 0x30001, 0x1020004);
    Add(tone, 0x30003, 0x20B0002);
    Add(tone, 0x30004, 0x20C0002);
    Add(tone, 0x20000, 0x20B0000);
    Add(tone, 0x20001, 0x2070000);
    // The volume is given a value here, and MakeSetup loads no volume at all, so a merge that
    // emptied this slot would be seen.
    tone.SetParam(0x20001, 0x3F000003, QvFloatValue(1.0f), false);
    Add(tone, 0x20003, 0x2050002);
    Add(tone, 0x50000, 0x20B0001);
    Add(tone, 0x50003, 0x2030006);
    Add(tone, 0x50004, 0x2020003, false);
    Add(tone, 0x50005, 0x2040004);
    tone.SetEmbeddedPatchName("Forms");
    return tone;
}

// Takes the tone by value, so that whatever a save changes in it stays in the copy. A failed save
// is reported, and the bytes gathered so far are still returned.
std::vector<u8> ToneBytes(QvDocPatch tone)
{
    std::vector<u8> bytes;
    EXPECT_EQ(QvSaveToneBytes(tone, bytes), kQvOK);
    return bytes;
}

// A file that cannot be opened gives an empty vector and no error, so a missing target appears as
// a failed comparison in the test.
std::vector<u8> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening the stream for output empties an existing file, so each call replaces the whole content.
void WriteFile(const std::string& path, const std::vector<u8>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class TranslateForms : public QvFreshToneTest {};

// --- Bytes ------------------------------------------------------------------------------

TEST_F(TranslateForms, BytesChecksItsBuffers)
{
    const std::vector<u8> input = ToneBytes(ZRTone());
    // The fill value marks bytes that have not been written. The length goes in as the capacity of
    // the buffer and comes out as the number of bytes used.
    std::vector<u8> output(8192, 0xEE);
    u32 length = u32(output.size());
    EXPECT_EQ(QvCWZRPatchTranslate::Translate(nullptr, 10, output.data(), length, kJ4, 0), kQvErrInvalidParameter);
    EXPECT_EQ(QvCWZRPatchTranslate::Translate(input.data(), u32(input.size()), nullptr, length, kJ4, 0),
              kQvErrInvalidParameter);
    // A call refused for a null pointer leaves the length at the capacity that was passed in.
    EXPECT_EQ(length, output.size());

    // The expected bytes come from translating the tone in memory and saving it, so the byte form
    // is held to exactly the same result.
    QvDocPatch expected = ZRTone();
    ASSERT_EQ(QvCWZRPatchTranslate::Translate(expected, kJ4, 0), kQvOK);
    const std::vector<u8> translated = ToneBytes(expected);

    // One byte too few must be refused. The length then reports the size that is needed, so a
    // caller can allocate that much and call again, and the buffer is not partly filled.
    u32 small = u32(translated.size()) - 1;
    EXPECT_EQ(QvCWZRPatchTranslate::Translate(input.data(), u32(input.size()), output.data(), small, kJ4, 0),
              kQvFileErrOverflow);
    EXPECT_EQ(small, translated.size());
    EXPECT_EQ(output[0], 0xEE);

    ASSERT_EQ(QvCWZRPatchTranslate::Translate(input.data(), u32(input.size()), output.data(), length, kJ4, 0), kQvOK);
    ASSERT_EQ(length, translated.size());
    output.resize(length);
    EXPECT_EQ(output, translated);
}

TEST_F(TranslateForms, BytesThatFailWriteNothing)
{
    std::vector<u8> output(8192, 0xEE);
    const std::vector<u8> expected = output;
    // The two cases fail at different stages, the first while the input is loaded and the second
    // when no translation is found. Both must leave the buffer and its length alone.
    struct Case {
        const char* name;
        std::vector<u8> input;
        QvResult result;
    };
    const Case cases[] = {
        {"not a tone", std::vector<u8>(64, 0x41), kQvDocErrBadFile},
        {"no path to the target", ToneBytes(ZRTone(0x130011, 0x01000000)), kQvTranslateErrNoPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        u32 length = u32(output.size());
        EXPECT_EQ(QvCWZRPatchTranslate::Translate(c.input.data(), u32(c.input.size()), output.data(), length, kJ4, 0),
                  c.result);
        EXPECT_EQ(length, output.size());
        EXPECT_EQ(output, expected);
    }
}

// --- Files --------------------------------------------------------------------------------

TEST_F(TranslateForms, FilesSaveTheTranslatedToneAtTheTarget)
{
    QvTempFolder folder;
    WriteFile(folder / "source.qvt", ToneBytes(ZRTone()));
    // The answer 4 is not a failure: the target is still written, with the new version 0x02060000
    // and the amp model as it was.
    ASSERT_EQ(QvCWZRPatchTranslate::Translate(QvStringEx((folder / "source.qvt").c_str()),
                                              QvStringEx((folder / "target.qvt").c_str()), 0x30005, 0x02060000),
              4);
    QvDocPatch saved;
    ASSERT_EQ(QvLoadToneBytes(saved, ReadFile(folder / "target.qvt")), kQvOK);
    EXPECT_EQ(saved.GetProductVersion().GetVersion(), 0x02060000u);
    EXPECT_EQ(saved.GetLoadedModel(0x30000, nullptr), 0x20011u);
}

TEST_F(TranslateForms, AFailureAtAnyStepWritesNothingOverTheTarget)
{
    QvTempFolder folder;
    const std::vector<u8> old = {'o', 'l', 'd'};
    WriteFile(folder / "nebra.qvt", ToneBytes(ZRTone(0x130011, 0x01000000)));
    WriteFile(folder / "bad.qvt", std::vector<u8>(40, 0x41));
    struct Case {
        const char* name;
        std::string source;
        QvResult result;
    };
    // A result of 0 in this table stands for any failure, since for a missing source the test does
    // not fix which error is reported.
    const Case cases[] = {
        {"missing source", folder / "missing.qvt", QvResult(0)},
        {"unreadable source", folder / "bad.qvt", kQvDocErrBadFile},
        {"no path", folder / "nebra.qvt", kQvTranslateErrNoPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old content is written again for each case, so one case that damaged the target
        // could not affect the next.
        WriteFile(folder / "target.qvt", old);
        const QvResult result = QvCWZRPatchTranslate::Translate(QvStringEx(c.source.c_str()),
                                                                QvStringEx((folder / "target.qvt").c_str()), kJ4, 0);
        EXPECT_TRUE(QvFailed(result));
        if (c.result != 0) {
            EXPECT_EQ(result, c.result);
        }
        EXPECT_EQ(ReadFile(folder / "target.qvt"), old);
    }
    // A save that fails answers its failure.
    WriteFile(folder / "zr.qvt", ToneBytes(ZRTone()));
    // Loading and translating succeed here and the save fails because the folder does not exist,
    // so the error has to come through from the last step.
    EXPECT_TRUE(QvFailed(QvCWZRPatchTranslate::Translate(QvStringEx((folder / "zr.qvt").c_str()),
                                                         QvStringEx((folder / "no/such/folder.qvt").c_str()), kJ4, 0)));
}

// --- The tone's members -------------------------------------------------------------------

TEST_F(TranslateForms, LoadTranslateAndTranslateOnTheTone)
{
    QvTempFolder folder;
    WriteFile(folder / "zr.qvt", ToneBytes(ZRTone()));
    QvDocPatch tone;
    ASSERT_EQ(tone.LoadTranslate(QvStringEx((folder / "zr.qvt").c_str()), kJ4, QvVersion(0x01000000)), kQvOK);
    EXPECT_EQ(tone.GetProductID(), kJ4);
    EXPECT_EQ(tone.GetLoadedModel(0x10000, nullptr), 0x3E700002u);

    // Set before byDefault is created, because a new tone takes its product and version from this
    // process-wide target.
    QvDocPatch::SetTranslateTargetProps(0x130001, QvVersion(0x01000000));
    QvDocPatch byDefault;
    ASSERT_EQ(byDefault.LoadTranslate(QvStringEx((folder / "zr.qvt").c_str())), kQvOK);
    EXPECT_EQ(byDefault.GetProductID(), 0x130001u);
    // The tone is already at the default target, which is answered with 4 and not with an error.
    EXPECT_EQ(byDefault.Translate(), 4);
    EXPECT_EQ(byDefault.Translate(0x130011, QvVersion(0x01000000)), kQvTranslateErrNoPath);
    // A translation without a path leaves the tone at the product it had before.
    EXPECT_EQ(byDefault.GetProductID(), 0x130001u);

    QvDocPatch missing;
    EXPECT_TRUE(QvFailed(missing.LoadTranslate(QvStringEx((folder / "none.qvt").c_str()))));
}

// --- Amp and effects setups -------------------------------------------------------------------

// The tone read back from its file with the form of the kind.
QvDocPatch AsKind(QvDocPatch tone, u32 kind)
{
    std::vector<u8> bytes = ToneBytes(tone);
    // The four characters at bytes 8 to 11 of a saved tone name its kind. Overwriting them makes a
    // setup file out of an ordinary tone, and any kind other than the two setups gets the form of
    // a full tone.
    const char* form = kind == kQvFileTypeAmpSetupPatch ? "QvAS" : kind == kQvFileTypeFXSetupPatch ? "QvFS" : "QvPA";
    std::copy(form, form + 4, bytes.begin() + 8);
    QvDocPatch loaded;
    EXPECT_EQ(QvLoadToneBytes(loaded, bytes), kQvOK);
    // Guards the tests that follow: if the loader did not take the kind from the form, they would
    // be merging ordinary tones.
    EXPECT_EQ(loaded.GetFileType(), kind);
    return loaded;
}

// Differs from ZRTone wherever a merge has to show its source: the amp is 0x20022 and not 0x20011,
// the cab 0x1020009 and not 0x1020004, and parameter 0x3F200004 is 9 and not 5. Slots 0x50000,
// 0x50003 and 0x50005 are left empty, so an effects merge must clear them.
QvDocPatch MakeSetup(u32 kind, u32 product = 0x30005, u32 version = kV205)
{
    QvDocPatch setup(product, QvVersion(version), 3, kPatchInst0);
    Add(setup, 0x10000, 0x3E700000);
    setup.SetParam(0x10000, 0x3F200004, QvIntValue(9), false);
    setup.SetParam(0x10000, 0x3F200001, QvFloatValue(99.0f), false);
    Add(setup, 0x30000, 0x20022);
    setup.SetParam(0x30000, 0x3F100001, QvFloatValue(0.125f), false);
    Add(setup, 0x30001, 0x1020009);
    Add(setup, 0x30003, 0x20B0002);
    Add(setup, 0x30004, 0x20C0002, false);
    Add(setup, 0x20003, 0x20A0004);
    setup.SetParam(0x20003, 0x3F100002, QvFloatValue(0.75f), false);
    Add(setup, 0x50004, 0x2020005);
    Add(setup, 0x20000, 0x20B0000, false);
    return AsKind(setup, kind);
}

TEST_F(TranslateForms, AnAmpSetupReplacesTheAmpSlotsOfADumpTone)
{
    // postEQ tells whether a tone of this product and version still has a model in slot 0x30004
    // after the merge. For product 0x80004 the limit lies between versions 0x02480000 and
    // 0x02490000.
    struct Case {
        u32 product;
        u32 version;
        bool postEQ;
    };
    for (const Case& c : {Case{0x30005, kV205, true}, Case{0x30005, 0x01050000, false}, Case{0x80004, 0x02490000, true},
                          Case{0x80004, 0x02480000, false}, Case{0xC0000, 0, false}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.product << " " << c.version);
        QvDocPatch tone = ZRTone(c.product, c.version);
        // Cleared first, so that the modified flag seen after the import was set by the import
        // itself.
        tone.SetModified(false);
        ASSERT_TRUE(tone.ImportAmpFXSetup(MakeSetup(kQvFileTypeAmpSetupPatch), 0));
        EXPECT_TRUE(tone.IsModified());
        EXPECT_EQ(tone.GetLoadedModel(0x30000, nullptr), 0x20022u);
        ExpectToneParam(tone, 0x30000, 0x3F100001, QvFloatValue(0.125f));
        // The old amp had this parameter at 0.6 and the setup's amp never set it. Its absence
        // shows that the slot is replaced whole and the parameters are not merged. The temporary
        // gives GetParam somewhere to write and lives until the end of the statement.
        EXPECT_FALSE(tone.GetParam(0x30000, 0x3F100000, *std::make_unique<_QvVALUE32EX>()));
        EXPECT_EQ(tone.GetLoadedModel(0x30001, nullptr), 0x1020009u);
        EXPECT_EQ(tone.GetLoadedModel(0x30004, nullptr), c.postEQ ? 0x20C0002u : QvDocPatch::kNoModel);
        EXPECT_EQ(tone.GetLoadedModel(0x20003, nullptr), 0x2050002u);  // effects stay
        // The setup carries 9 for this parameter. An amp setup must not bring it along, so the
        // tone's own 5 remains.
        ExpectToneParam(tone, 0x10000, 0x3F200004, QvIntValue(5));
    }
}

TEST_F(TranslateForms, AnEffectsSetupReplacesTheEffectSlotsAndTheTweak)
{
    QvDocPatch tone = ZRTone();
    // The setup file is of the amp kind, but the second argument asks for effects and wins. A 0
    // there, as in the test above, leaves the choice to the setup's own kind.
    ASSERT_TRUE(tone.ImportAmpFXSetup(MakeSetup(kQvFileTypeAmpSetupPatch), kQvFileTypeFXSetupPatch));
    EXPECT_EQ(tone.GetLoadedModel(0x30000, nullptr), 0x20011u);  // amp stays
    EXPECT_EQ(tone.GetLoadedModel(0x20003, nullptr), 0x20A0004u);
    ExpectToneParam(tone, 0x20003, 0x3F100002, QvFloatValue(0.75f));
    EXPECT_EQ(tone.GetLoadedModel(0x50004, nullptr), 0x2020005u);
    EXPECT_FALSE(tone.IsModelEnabled(0x20000));
    // These slots were filled in the tone and are empty in the setup, so replacing the effects
    // means clearing them too.
    for (const u32 gone : {0x50000u, 0x50003u, 0x50005u})
        EXPECT_EQ(tone.GetModelPtr(gone), nullptr) << std::hex << gone;
    EXPECT_EQ(tone.GetLoadedModel(0x20001, nullptr), 0x2070000u);  // volume stays
    ExpectToneParam(tone, 0x10000, 0x3F200004, QvIntValue(9));
    // Of the values in slot 0x10000 only the tweak 0x3F200004 is taken over. The 99.0 that the
    // setup holds under 0x3F200001 stays behind.
    EXPECT_FALSE(tone.GetParam(0x10000, 0x3F200001, *std::make_unique<_QvVALUE32EX>()));
}

TEST_F(TranslateForms, ASetupIntoAKelgroveTwoToneIsTranslatedFirst)
{
    QvDocPatch tone(0x130001, QvVersion(0x01000000), 3, kPatchInst0);
    ASSERT_EQ(tone.SetPatchWithDefaults(), kQvOK);
    ASSERT_TRUE(tone.ImportAmpFXSetup(MakeSetup(kQvFileTypeAmpSetupPatch, 0x80004, 0x02540000), 0));
    // The translation moves the amp from slot 0x30000 to 0x4030000 and the cab from 0x30001 to
    // 0x4030001, keeping their models and the amp's parameter.
    EXPECT_EQ(tone.GetLoadedModel(0x4030000, nullptr), 0x20022u);
    ExpectToneParam(tone, 0x4030000, 0x3F100001, QvFloatValue(0.125f));
    EXPECT_EQ(tone.GetLoadedModel(0x4030001, nullptr), 0x1020009u);
    EXPECT_TRUE(tone.IsModelEnabled(0x4030001));

    // A setup whose amp is a preamp lands in PreAmp, replacing the tone's amp.
    QvDocPatch preTone(0x130001, QvVersion(0x01000000), 3, kPatchInst0);
    ASSERT_EQ(preTone.SetPatchWithDefaults(), kQvOK);
    // Puts a known amp into the tone, so the last check of this block can tell that the import
    // removed it.
    Add(preTone, 0x4030000, 0x20011);
    QvDocPatch preSetup = MakeSetup(kQvFileTypeAmpSetupPatch, 0x80004, 0x02540000);
    // Replaces the amp 0x20022 that MakeSetup loaded with a preamp. After translation it belongs
    // in slot 0x4040000 and not in 0x4030000.
    Add(preSetup, 0x30000, 0x40003);
    ASSERT_TRUE(preTone.ImportAmpFXSetup(preSetup, 0));
    EXPECT_EQ(preTone.GetLoadedModel(0x4040000, nullptr), 0x40003u);
    EXPECT_TRUE(preTone.IsModelEnabled(0x4040000));
    EXPECT_NE(preTone.GetLoadedModel(0x4030000, nullptr), 0x20011u);

    QvDocPatch effects(0x130001, QvVersion(0x01000000), 3, kPatchInst0);
    ASSERT_EQ(effects.SetPatchWithDefaults(), kQvOK);
    ASSERT_TRUE(effects.ImportAmpFXSetup(MakeSetup(kQvFileTypeFXSetupPatch, 0x30005, kV205), 0));
    ExpectToneParam(effects, 0x4010000, 0x3F200004, QvIntValue(9));
    EXPECT_EQ(effects.GetLoadedModel(0x4020000, nullptr), 0x20B0000u);
    // The effect may land in any of the ten slots 0x4000000 to 0x4000009, so the loop looks for
    // the model and does not tie the test to one position.
    bool stomp = false;
    for (u32 k = 0; k < 10; ++k)
        stomp = stomp || effects.GetLoadedModel(0x4000000 + k, nullptr) == 0x20A0004;
    EXPECT_TRUE(stomp);
}

TEST_F(TranslateForms, RefusedSetupsChangeNothing)
{
    struct Case {
        const char* name;
        QvDocPatch tone;
        QvDocPatch setup;
        u32 kind;
    };
    // Returns its argument unchanged; it labels the rows whose tone is a full one, in contrast to
    // ampTone.
    auto full = [](QvDocPatch tone) { return tone; };
    QvDocPatch ampTone = AsKind(ZRTone(), kQvFileTypeAmpSetupPatch);
    QvDocPatch kelgrove(0x130001, QvVersion(0x01000000), 3, kPatchInst0);
    // A J4 setup is refused by a ZR tone although the reverse merge is accepted in an earlier
    // test, so the rule depends on the direction. The first row has a valid setup and is refused
    // for its kind argument alone.
    Case cases[] = {
        {"a full tone as the kind", full(ZRTone()), MakeSetup(kQvFileTypeAmpSetupPatch), kQvFileTypeFullPatch},
        {"a full tone as the setup", full(ZRTone()), MakeSetup(kQvFileTypeFullPatch), 0},
        {"into a tone that is not full", ampTone, MakeSetup(kQvFileTypeAmpSetupPatch), 0},
        {"a J4 setup into a ZR tone", full(ZRTone()), MakeSetup(kQvFileTypeAmpSetupPatch, 0xC0000, 0), 0},
        {"into a Nebra tone", full(ZRTone(0x130011, 0x01000000)), MakeSetup(kQvFileTypeAmpSetupPatch), 0},
        {"an untranslatable setup into Kelgrove 2", kelgrove, MakeSetup(kQvFileTypeAmpSetupPatch, 0x130011, 0), 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the snapshot and the import, or the final check could not tell an old
        // modified flag from a new one.
        c.tone.SetModified(false);
        const std::string before = QvToneSnapshot(c.tone);
        EXPECT_FALSE(c.tone.ImportAmpFXSetup(c.setup, c.kind));
        EXPECT_EQ(QvToneSnapshot(c.tone), before);
        EXPECT_FALSE(c.tone.IsModified());
    }
}

// --- Bad input ------------------------------------------------------------------------------

constexpr u32 kNaNPayload = 0x7FA12345;

// Every value a translation reads, filled with what no device writes.
QvDocPatch HostileTone(u32 product, u32 version, _QvVALUE32EX value)
{
    QvDocPatch tone(product, QvVersion(version), 0, kPatchInst0);
    // The first two arrays are read in step: entry k of models is loaded into entry k of slots, so
    // both need the same length. Slots of the 0x4...... layout are filled as well, so one tone can
    // act as the source for every product in the sweep.
    const u32 slots[] = {0x10000, 0x20000, 0x20001,   0x20002,   0x20003,   0x2000D,   0x30000,
                         0x30001, 0x30003, 0x30004,   0x50000,   0x50002,   0x50003,   0x50004,
                         0x50005, 0x50009, 0x4010000, 0x4030000, 0x4000000, 0x4000001, 0x4000002};
    const u32 models[] = {0x3E700000, 0x20B0000, 0x2070000,  0x2060003, 0x2050002, 0x20B000C, 0x20011,
                          0x1020004,  0x20B0002, 0x20C0002,  0x20B0001, 0x2070001, 0x2030006, 0x2020003,
                          0x2040004,  0x20B000A, 0x3E700003, 0x20022,   0x2050004, 0x2020004, 0x2070000};
    const u32 params[] = {0x3F000000, 0x3F000003, 0x3F000004, 0x3F000008, 0x3F100000, 0x3F100001,
                          0x3F100005, 0x3F200000, 0x3F200004, 0x3F200006, 0x3F200007, 0x3F200009,
                          0x3F200018, 0x3F200019, 0x3F20001A, 0x3F20001F, 0x3F200029, 0x3F20002B,
                          0x3F20002C, 0x3F20002F, 0x3F300020, 0x3F303E1E, 0x3F300017};
    // Every slot gets the same value under all 23 parameter numbers, whether or not its model uses
    // them: 21 slots times 23 gives 483 settings.
    for (u32 k = 0; k < std::size(slots); ++k) {
        Add(tone, slots[k], models[k]);
        for (const u32 param : params)
            tone.SetParam(slots[k], param, value, false);
    }
    return tone;
}

using SlotParam = std::pair<u32, u32>;

// The (slot, parameter) pairs a tone's float values hold, with their words.
std::map<SlotParam, u32> FloatWords(QvDocPatch& tone)
{
    // Keeps bit patterns and not floats, because a NaN never compares equal to itself and its
    // payload would be lost to a comparison.
    std::map<SlotParam, u32> words;
    u32 model = 0;
    u32 slot = 0;
    for (bool more = tone.GetFirstModel(model, slot, nullptr); more; more = tone.GetNextModel(model, slot, nullptr)) {
        u32 param = 0;
        _QvVALUE32EX value{};
        // GetNextParam takes no slot, so it continues from the GetFirstParam call before it. The
        // inner walk has to finish before the outer loop moves to the next model.
        for (bool p = tone.GetFirstParam(slot, param, value); p; p = tone.GetNextParam(param, value)) {
            if (value.type == QvDocPatch::kValueTypeFloat)
                words[{slot, param}] = value.value;
        }
    }
    return words;
}

// Where a translation copies an input value unchanged: with a signalling NaN
// as every input, a copy keeps its exact word, while anything computed from
// it (or through a double) comes out different.
std::set<SlotParam> CopiedValues(u32 product, u32 version, u32 targetProduct, u32 targetVersion)
{
    // The payload 0x7FA12345 has its quiet bit clear. Arithmetic or a conversion to double and
    // back usually sets that bit and gives 0x7FE12345, which no longer matches.
    QvDocPatch tone = HostileTone(product, version, {QvDocPatch::kValueTypeFloat, kNaNPayload});
    // The result is dropped on purpose: if there is no path, values still in place keep their word
    // and simply count as copied.
    static_cast<void>(QvCWZRPatchTranslate::Translate(tone, targetProduct, targetVersion));
    std::set<SlotParam> copied;
    for (const auto& [at, word] : FloatWords(tone)) {
        if (word == kNaNPayload)
            copied.insert(at);
    }
    return copied;
}

TEST(TranslateBadInput, EveryTranslationEndsAndWritesOnlyFiniteValues)
{
    // The two values of 3.0e38 are finite but close to the float limit of about 3.4e38, so even
    // doubling one of them overflows to infinity and is caught. The integers cover both ends of
    // the signed range.
    const _QvVALUE32EX values[] = {
        {QvDocPatch::kValueTypeFloat, kNaNPayload},
        {QvDocPatch::kValueTypeFloat, 0x7F800000},  // +inf
        {QvDocPatch::kValueTypeFloat, 0xFF800000},  // -inf
        QvFloatValue(3.0e38f),
        QvFloatValue(-3.0e38f),
        QvIntValue(0x7FFFFFFF),
        QvIntValue(0x80000000),
        {0x10, 0xFFFFFFFF},
        {0x10, 25},
    };
    const u32 members[][2] = {{0x300, 0x02000000},    {0x600, 0x02000000},   {0x80000, 0x01000000},
                              {0x30005, 0x01000000},  {0x30005, kV205},      {0x30005, 0x02100000},
                              {0x30005, 0x02900000},  {0xC0001, 0},          {0x80001, 0x02540000},
                              {0x130001, 0x01000000}, {0x130011, 0x01000000}};
    // Nine values, eleven sources and eleven targets give 1089 translations, including each
    // product to itself, and CopiedValues runs a second one for each.
    for (const _QvVALUE32EX& value : values) {
        for (const auto& source : members) {
            for (const auto& target : members) {
                SCOPED_TRACE(testing::Message() << std::hex << value.type << ":" << value.value << " " << source[0]
                                                << " to " << target[0]);
                QvDocPatch tone = HostileTone(source[0], source[1], value);
                const QvResult result = QvCWZRPatchTranslate::Translate(tone, target[0], target[1]);
                // Every pair has to end in one of these three answers, so a load, parameter or
                // overflow error would stop the test here.
                ASSERT_TRUE(result == 0 || result == 4 || result == kQvTranslateErrNoPath) << std::hex << result;
                // Finds the copied places with the NaN input for every value, because an infinity
                // cannot show them: twice +inf has the same word as +inf, while a NaN that went
                // through arithmetic normally changes.
                const std::set<SlotParam> copied = CopiedValues(source[0], source[1], target[0], target[1]);
                for (const auto& [at, word] : FloatWords(tone)) {
                    // Only a value copied as it came may stay not finite.
                    if (std::isfinite(std::bit_cast<float>(word)))
                        continue;
                    // Both conditions are needed. A matching word alone could be a computed
                    // infinity, and a copied place alone could hold a different word that is not
                    // finite.
                    EXPECT_TRUE(word == value.value && copied.count(at) != 0)
                        << std::hex << at.first << " " << at.second << " " << word;
                }
            }
        }
    }
}

}  // namespace
