// The tone file: what loads from files built by hand, the load fix-ups,
// identification of streams, byte-exact round trips, the changes a save makes
// on purpose, and files whose sizes do not fit.
#include "QvDocPatch.h"
#include "QvDocStorage.h"
#include "QvMIDIMapping.h"
#include "QvTempFolder.h"
#include "support/QvFailingReplace.h"
#include "support/QvFreshToneSettings.h"
#include "support/QvIFFBytes.h"
#include "support/QvScriptedFile.h"
#include "support/QvToneBytes.h"
#include "support/QvToneStreams.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Short names for the builders of the tone fixtures.
constexpr auto Word = QvToneWord;
constexpr auto MappingRecord = QvToneMappingRecord;
constexpr auto Mapping = QvToneMapping;
constexpr auto Wide = QvToneWideText;
constexpr auto FullTone = QvToneFullFixture;

// Tone settings as a fresh program has them, the calendar pinned.
using ToneFile = QvFreshToneTest;

// Lists the ids of a slot's parameters in the order the tone walks them, so a comparison with the
// result checks the order as well as the set. GetNextParam is not told the slot, so each walk has
// to begin with GetFirstParam. If GetFirstParam answers false, the list is empty.
std::vector<u32> ParamIds(QvDocPatch& tone, u32 slot)
{
    std::vector<u32> ids;
    u32 id = 0;
    _QvVALUE32EX value{};
    for (bool more = tone.GetFirstParam(slot, id, value); more; more = tone.GetNextParam(id, value))
        ids.push_back(id);
    return ids;
}

// --- Loading ----------------------------------------------------------------------

TEST_F(ToneFile, FullToneLoadsWithItsContent)
{
    // The checks go through the parts of the file in turn: head, slot, parameters, texts and MIDI
    // mappings. A load that succeeds must leave the tone unmodified, or a tone just opened would
    // look edited.
    QvDocPatch tone;
    ASSERT_EQ(QvLoadToneBytes(tone, QvToneBytes(FullTone())), kQvOK);
    EXPECT_FALSE(tone.IsModified());
    EXPECT_EQ(tone.GetFileType(), u32(kQvFileTypeFullPatch));
    EXPECT_EQ(tone.GetFileVersion(), 3u);
    EXPECT_EQ(tone.GetProductID(), 0x130011u);
    EXPECT_EQ(tone.GetProductVersion().GetVersion(), 0x01230400u);
    // The four bytes F0 9F 8E B8 are U+1F3B8 in UTF-8. The file keeps names in UTF-16, where this
    // character is the pair D83C DFB8, so the check covers the joining of a pair into one
    // character.
    EXPECT_EQ(tone.GetEmbeddedPatchName(), "Lead \xF0\x9F\x8E\xB8");
    // The tone was loaded from bytes and has no path, so its patch name is the embedded one.
    // NamesComeFromThePathOnceTheToneHasOne covers a tone that has a path.
    EXPECT_EQ(tone.GetPatchName(), "Lead \xF0\x9F\x8E\xB8");
    EXPECT_EQ(tone.GetModelCount(), 3u);

    // The variant comes back through the pointer, for which other tests pass null when they don't
    // need it. The slot is disabled but visible, which shows that the two flags are read
    // separately.
    u8 variant = 0;
    EXPECT_EQ(tone.GetLoadedModel(0x6020001, &variant), 0x2030004u);
    EXPECT_EQ(variant, 2);
    EXPECT_FALSE(tone.IsModelEnabled(0x6020001));
    EXPECT_TRUE(tone.IsSlotVisible(0x6020001));
    EXPECT_EQ(tone.GetSlotLinkId(0x6020001), 3);
    EXPECT_EQ(ParamIds(tone, 0x6020001), (std::vector<u32>{0x3F100000, 0x3F100001}));
    _QvVALUE32EX value{};
    ASSERT_TRUE(tone.GetParam(0x6020001, 0x3F100000, value));
    EXPECT_EQ(value.type, 1u);
    EXPECT_EQ(value.value, 0x3F000000u);

    EXPECT_EQ(tone.QueryMetaData(kQvMetaTagStyle), "Blues");
    EXPECT_EQ(tone.QueryMetaData(kQvMetaTagGuitar), "Hollow \xF0\x9D\x84\x9E");
    EXPECT_EQ(tone.QueryMetaData(kQvMetaTagComment), "Comment");
    EXPECT_EQ(tone.QueryMetaData(kQvMetaTagSaveTime), "1700000000");
    EXPECT_EQ(tone.QueryMetaData(kQvMetaTagLocation), "Here");

    const QvMIDIMapping& mapping = *tone.GetMidiMappingPtr();
    ASSERT_EQ(mapping.GetNumMappings(), 2u);
    EXPECT_EQ(mapping.GetMapping(0)->messageTemplate[0], 0xB0);
    EXPECT_EQ(mapping.GetMapping(0)->range.GetDataType(), 2u);
    EXPECT_EQ(mapping.GetMapping(1)->range.GetDataType(), 16u);
    // The largest 32-bit value has to come back unchanged, so it must not pass through a signed or
    // narrower type on the way.
    EXPECT_EQ(mapping.GetMapping(1)->range.GetMaximumWord(), 0xFFFFFFFFu);
    EXPECT_EQ(mapping.GetMapping(1)->GetTone(), 1u);
}

TEST_F(ToneFile, FormTypeGivesTheKindOfTone)
{
    // Only the form type differs between the rounds, so the kind of tone can come from nowhere
    // else in the file.
    for (const auto& [form, code] : {std::pair{"QvPA", kQvFileTypeFullPatch}, std::pair{"QvFS", kQvFileTypeFXSetupPatch},
                                     std::pair{"QvAS", kQvFileTypeAmpSetupPatch}}) {
        QvToneFile file = FullTone();
        file.formType = form;
        QvDocPatch tone;
        ASSERT_EQ(QvLoadToneBytes(tone, QvToneBytes(file)), kQvOK) << form;
        EXPECT_EQ(tone.GetFileType(), u32(code)) << form;
        std::vector<u8> saved;
        ASSERT_EQ(QvSaveToneBytes(tone, saved), kQvOK);
        // A form begins with its id in bytes 0 to 3 and its size in bytes 4 to 7, so the form type
        // stands in bytes 8 to 11.
        EXPECT_EQ(std::string(saved.begin() + 8, saved.begin() + 12), form) << "the kind is saved again";
    }
}

// The list type decides how the texts are read: INFO holds 8-bit texts, while UNFO holds UTF-16.
// In an INFO list, a text that is valid UTF-8 is taken as it is and another is read as Mac Roman.
// The byte 8E cannot begin a UTF-8 character, so the comment takes the second way, and 8E becomes
// C3 A9. The 300 letters of the amp model come back as 254.
TEST_F(ToneFile, OldTextListIsReadAsEightBitTexts)
{
    QvToneFile file = FullTone();
    file.textList = "INFO";
    file.texts = {{"ISNG", "Caf\xC3\xA9"},                  // valid UTF-8 stays
                  {"ICMT", "Caf\x8E du March\x8E"},          // Mac Roman
                  {"IAMP", std::string(300, 'x')}};          // cut at 254 bytes
    QvDocPatch tone;
    ASSERT_EQ(QvLoadToneBytes(tone, QvToneBytes(file)), kQvOK);
    EXPECT_EQ(tone.QueryMetaData(kQvMetaTagSong), "Caf\xC3\xA9");
    EXPECT_EQ(tone.QueryMetaData(kQvMetaTagComment), "Caf\xC3\xA9 du March\xC3\xA9");
    EXPECT_EQ(tone.QueryMetaData(kQvMetaTagAmpModel), std::string(254, 'x').c_str());
}

TEST_F(ToneFile, WideTextsKeepPairsAndReadALoneSurrogateAsReplacement)
{
    QvToneFile file = FullTone();
    // The escape ends at D800 because z is no hex digit, so a high surrogate is followed by an
    // ordinary letter. It is read as U+FFFD, which is EF BF BD in UTF-8, and the z after it must
    // not be swallowed as the second half of a pair. The comment text gets one extra byte, which
    // is half a unit.
    file.texts = {Wide("ISTL", u"a\xD800z"), {"ICMT", QvToneWide(u"odd") + "\x41"}};
    QvDocPatch tone;
    ASSERT_EQ(QvLoadToneBytes(tone, QvToneBytes(file)), kQvOK);
    EXPECT_EQ(tone.QueryMetaData(kQvMetaTagStyle), "a\xEF\xBF\xBDz");
    EXPECT_EQ(tone.QueryMetaData(kQvMetaTagComment), "odd") << "an odd last byte is ignored";
}

TEST_F(ToneFile, OldSystemModelIdAndSecondContainerOfASlot)
{
    QvToneFile file = FullTone();
    // The file has three containers, two of them for slot 0x20004. The first one wins: the second
    // is dropped along with its model and its parameter 0x3F100005, so the tone ends up with two
    // models. The old id 0x3E000000 in slot 0x10000 is replaced by 0x3E700000 during the load.
    file.slots = {{0x10000, 0x3E000000, 0, 1, 0, 1, {}},
                  {0x20004, 0x2030001, 0, 1, 0, 1, {{0x3F100000, 0, 1}}},
                  {0x20004, 0x2030009, 0, 1, 0, 1, {{0x3F100005, 0, 2}}}};
    QvDocPatch tone;
    ASSERT_EQ(QvLoadToneBytes(tone, QvToneBytes(file)), kQvOK);
    EXPECT_EQ(tone.GetLoadedModel(0x10000, nullptr), 0x3E700000u);
    EXPECT_EQ(tone.GetLoadedModel(0x20004, nullptr), 0x2030001u);
    EXPECT_EQ(ParamIds(tone, 0x20004), (std::vector<u32>{0x3F100000}));
    EXPECT_EQ(tone.GetModelCount(), 2u);
}

TEST_F(ToneFile, MappingOfVersionOneIsAnEmptyList)
{
    QvToneFile file = FullTone();
    // The mapping chunk holds a whole record and a count of 1, so the empty list comes from the
    // version number and not from a lack of data. The load still succeeds.
    file.mapping = Mapping(1, {MappingRecord("\xB0\x07\x00\x00"s, 0, 0, 127, 0, 1)}, 1);
    QvDocPatch tone;
    ASSERT_EQ(QvLoadToneBytes(tone, QvToneBytes(file)), kQvOK);
    EXPECT_EQ(tone.GetMidiMappingPtr()->GetNumMappings(), 0u);
}

// --- Fix-ups ------------------------------------------------------------------------

struct FixUpCase {
    // The name becomes part of the test's name, so it may hold only letters, digits and
    // underscores, and no two cases of the suite may share one.
    const char* name;
    std::function<void(QvToneFile&)> prepare;
    std::function<void(QvDocPatch&)> check;
};

class ToneFixUp : public ToneFile, public testing::WithParamInterface<FixUpCase> {};

TEST_P(ToneFixUp, LoadAppliesIt)
{
    QvToneFile file;
    // The save time is set before prepare runs. A prepare function that needs more texts adds them
    // with push_back, which keeps this one in the list.
    file.texts = {Wide("IDAT", u"1700000000")};
    GetParam().prepare(file);
    QvDocPatch tone;
    ASSERT_EQ(QvLoadToneBytes(tone, QvToneBytes(file)), kQvOK);
    GetParam().check(tone);
    // A fix-up changes what the file said, but it must not mark the tone as modified, since the
    // user has edited nothing.
    EXPECT_FALSE(tone.IsModified());
}

// A reverb in slot with parameters A = 1 and B = 2, saved by app at version.
std::function<void(QvToneFile&)> Reverb(u32 slot, u32 model, std::u16string app, std::u16string version)
{
    // The lambda captures by value because it runs long after Reverb has returned; references to
    // the arguments would dangle by then. The program's name and version go into the texts IAPP
    // and IAPV, which the fix-up depends on.
    return [=](QvToneFile& file) {
        file.product = 0x30003;
        file.slots = {{slot, model, 0, 1, 0, 1, {{0x3F100000, 0, 1}, {0x3F100001, 0, 2}}}};
        file.texts.push_back(Wide("IAPP", app));
        file.texts.push_back(Wide("IAPV", version));
    };
}

std::function<void(QvDocPatch&)> ReverbIs(u32 slot, u32 a, u32 b)
{
    // The failing ASSERT_TRUE leaves this lambda only, and gtest allows it here because the lambda
    // returns nothing. Each value is therefore compared only after GetParam has found it.
    return [=](QvDocPatch& tone) {
        _QvVALUE32EX value{};
        ASSERT_TRUE(tone.GetParam(slot, 0x3F100000, value));
        EXPECT_EQ(value.value, a);
        ASSERT_TRUE(tone.GetParam(slot, 0x3F100001, value));
        EXPECT_EQ(value.value, b);
    };
}

// A disabled cabinet in a tone of product and version.
std::function<void(QvToneFile&)> DisabledCab(u32 product, u32 version)
{
    return [=](QvToneFile& file) {
        file.product = product;
        file.version = version;
        // The last number before the parameter list is the enabled flag. It is 0 here and 1 in
        // Reverb, so a cabinet that is found enabled was switched on by the load.
        file.slots = {{0x30001, 0x1020000, 0, 1, 0, 0, {}}};
    };
}

std::function<void(QvDocPatch&)> CabEnabled(bool enabled)
{
    return [=](QvDocPatch& tone) { EXPECT_EQ(tone.IsModelEnabled(0x30001), enabled); };
}

// The range constructor takes exactly 19 units, so the number has to change along with the length
// of kEditorAppName. With a different length the name would not match, and the reverb cases that
// expect a swap would fail.
const std::u16string kEditor(QvDocPatch::kEditorAppName, QvDocPatch::kEditorAppName + 19);

// Where a fix-up depends on a version, there is a case on each side of the limit: reverbs saved by
// 2.12.11b are swapped and by 2.12.12b kept, and the cabinet is enabled at 0x02530000 but not at
// 0x02540000. The other reverb cases change one condition at a time, namely the slot, the program
// or the model, to show which of them matter. A change to a fix-up's conditions needs a new case
// on both sides.
INSTANTIATE_TEST_SUITE_P(Cases, ToneFixUp,
    testing::Values(
        FixUpCase{"zr_volumes_enabled",
            [](QvToneFile& file) {
                file.product = 0x3000A;
                // Both volume slots are stored hidden and disabled, so what the check finds set
                // must come from the load.
                file.slots = {{0x20001, 0x2070000, 0, 0, 0, 0, {}}, {0x50002, 0x2070000, 0, 0, 0, 0, {}}};
            },
            [](QvDocPatch& tone) {
                EXPECT_TRUE(tone.IsModelEnabled(0x20001));
                EXPECT_TRUE(tone.IsModelEnabled(0x50002));
                EXPECT_EQ(tone.GetModelPtr(0x20001)->visible, 1);
            }},
        FixUpCase{"reverb_swap_below_2_12b", Reverb(0x50005, 0x2040001, kEditor, u"2.12.11b"),
            ReverbIs(0x50005, 2, 1)},
        FixUpCase{"reverb_kept_at_2_12b", Reverb(0x50005, 0x2040001, kEditor, u"2.12.12b"), ReverbIs(0x50005, 1, 2)},
        FixUpCase{"reverb_pre_slot_swapped", Reverb(0x20006, 0x2040001, kEditor, u"1.00"), ReverbIs(0x20006, 2, 1)},
        FixUpCase{"reverb_of_other_program_kept", Reverb(0x50005, 0x2040001, u"Other", u"1.00"),
            ReverbIs(0x50005, 1, 2)},
        FixUpCase{"reverb_model_without_the_fault_kept", Reverb(0x50005, 0x2040003, kEditor, u"1.00"),
            ReverbIs(0x50005, 1, 2)},
        FixUpCase{"kelgrove_volume_level_filled",
            [](QvToneFile& file) {
                file.product = 0x130001;
                // The first slot lacks parameter 0x3F000003 and the second has it with value 5.
                // The load may fill in the missing one but must not overwrite the other.
                file.slots = {{0x4000003, 0x2070000, 0, 1, 0, 1, {}},
                              {0x4000009, 0x2070000, 0, 1, 0, 1, {{0x3F000003, 0, 5}}}};
            },
            [](QvDocPatch& tone) {
                _QvVALUE32EX value{};
                ASSERT_TRUE(tone.GetParam(0x4000003, 0x3F000003, value));
                EXPECT_EQ(value.type, 1u);
                // Read as an IEEE single, the bits 0x3F800000 are 1.0.
                EXPECT_EQ(value.value, 0x3F800000u);
                ASSERT_TRUE(tone.GetParam(0x4000009, 0x3F000003, value));
                EXPECT_EQ(value.value, 5u) << "a set level stays";
            }},
        FixUpCase{"cab_on_for_chordwell_below_2_54", DisabledCab(0x80002, 0x02530000), CabEnabled(true)},
        FixUpCase{"cab_kept_for_chordwell_at_2_54", DisabledCab(0x80002, 0x02540000), CabEnabled(false)},
        FixUpCase{"cab_on_for_j4", DisabledCab(0xC0001, 0x05000000), CabEnabled(true)},
        FixUpCase{"cab_on_for_0x140004", DisabledCab(0x140004, 0x01000000), CabEnabled(true)},
        FixUpCase{"cab_on_for_zr", DisabledCab(0x30002, 0x01000000), CabEnabled(true)},
        FixUpCase{"cab_kept_for_nebra", DisabledCab(0x130011, 0x01000000), CabEnabled(false)},
        FixUpCase{"empty_cab_slot_kept_off_for_zr",
            [](QvToneFile& file) {
                file.product = 0x30002;
                // This slot has the same product and id as in cab_on_for_zr but holds no model.
                // The fix-up must leave it off, because there is no cabinet to enable.
                file.slots = {{0x30001, QvDocPatch::kNoModel, 0, 1, 0, 0, {}}};
            },
            CabEnabled(false)}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Identification ---------------------------------------------------------------

struct TryCase {
    const char* name;
    std::vector<u8> bytes;
    u32 code;
};

// Builds the start of a system exclusive message: the status byte F0, the three-byte maker id 00
// 3F 2A, then family and command. The filler 0x10 is below 0x80, as MIDI data bytes must be. The
// size has to be at least 6, since the first six bytes are written without a check. The default of
// 32 is the shortest dump that is recognised; the case with 31 bytes is answered as unknown.
std::vector<u8> Dump(u8 family, u8 command, size_t size = 32)
{
    std::vector<u8> bytes(size, 0x10);
    bytes[0] = 0xF0;
    bytes[1] = 0x00;
    bytes[2] = 0x3F;
    bytes[3] = 0x2A;
    bytes[4] = family;
    bytes[5] = command;
    return bytes;
}

// The result is 40 bytes long: 12 for the container's head, 8 for the chunk's head and 20 of data.
// The data has an even length, so no padding byte is involved.
std::vector<u8> Head(const char* id, const char* type)
{
    return QvIFFBytes().Begin(id, type).Chunk("DATA", "0123456789abcdefghij").End().Bytes();
}

class ToneTryFile : public testing::TestWithParam<TryCase> {};

TEST_P(ToneTryFile, IdentifiesAndKeepsThePosition)
{
    const TryCase& test = GetParam();
    // The stream begins 5 bytes into the file, behind filler that matches no format, so TryFile
    // has to use the offset it is given. The position is set to 3, which is neither the start of
    // the file nor the start of the stream. An implementation that went back to either of those
    // would be caught.
    std::vector<u8> bytes(5, 0xEE);
    bytes.insert(bytes.end(), test.bytes.begin(), test.bytes.end());
    QvMemoryFileStatic file(bytes.data(), bytes.size());
    ASSERT_EQ(file.Open(true, 0, false, false), kQvOK);
    ASSERT_EQ(file.SetPosition(3, IQvFile::QvFILE_SEEK_START), kQvOK);
    EXPECT_EQ(QvDocPatch::TryFile(&file, 5), test.code);
    i64 position = 0;
    ASSERT_EQ(file.GetPosition(position), kQvOK);
    EXPECT_EQ(position, 3);
}

// Some types share a code: QvFF and QvFL are both flash files of one kind, and AIFF and AIFC both
// count as AIFF. For dumps, family and command must fit together, so 03 with 71 or 74 is known
// while 03 with 72 is not.
INSTANTIATE_TEST_SUITE_P(Cases, ToneTryFile,
    testing::Values(TryCase{"full_tone", Head("FORM", "QvPA"), kQvFileTypeFullPatch},
                    TryCase{"effects_setup", Head("FORM", "QvFS"), kQvFileTypeFXSetupPatch},
                    TryCase{"amp_setup", Head("FORM", "QvAS"), kQvFileTypeAmpSetupPatch},
                    TryCase{"older_tone", Head("FORM", "QvCW"), kQvFileTypeCWPatch},
                    TryCase{"bundle", Head("FORM", "QvBA"), kQvFileTypePatchBundle},
                    TryCase{"collection", Head("FORM", "QvCO"), kQvFileTypePatchCollection},
                    TryCase{"flash", Head("FORM", "QvFF"), kQvFileTypeFlashQvFF},
                    TryCase{"older_flash", Head("FORM", "ZRFL"), kQvFileTypeFlashZRFL},
                    TryCase{"flash_qvfl", Head("FORM", "QvFL"), kQvFileTypeFlashQvFF},
                    TryCase{"librarian", Head("FORM", "SSLB"), kQvFileTypeSoundDiver},
                    TryCase{"qvp2", Head("FORM", "QvP2"), kQvFileTypeQvP2},
                    TryCase{"qvrb", Head("FORM", "QvRB"), kQvFileTypeQvRB},
                    TryCase{"aiff", Head("FORM", "AIFF"), kQvFileTypeAIFF},
                    TryCase{"aifc", Head("FORM", "AIFC"), kQvFileTypeAIFF},
                    TryCase{"midi_file", QvIFFBytes().Raw("MThd").Number(6).Raw(std::string_view("\0\0\0\1\1\xE0", 6)).Bytes(),
                        kQvFileTypeMIDIFile},
                    TryCase{"wave", Head("RIFF", "WAVE"), kQvFileTypeWAVE},
                    TryCase{"unknown_form", Head("FORM", "ABCD"), kQvFileTypeUnknown},
                    TryCase{"dump_03_71", Dump(0x03, 0x71), kQvFileTypeSysexDumpZR},
                    TryCase{"dump_03_74", Dump(0x03, 0x74), kQvFileTypeSysexDumpZR},
                    TryCase{"dump_08_74", Dump(0x08, 0x74), kQvFileTypeSysexDumpChordwell},
                    TryCase{"dump_01_01", Dump(0x01, 0x01), kQvFileTypeSysexDump0101},
                    TryCase{"dump_other_command", Dump(0x03, 0x72), kQvFileTypeUnknown},
                    TryCase{"dump_of_31_bytes", Dump(0x03, 0x74, 31), kQvFileTypeUnknown},
                    TryCase{"dump_of_another_maker",
                        [] {
                            std::vector<u8> bytes = Dump(0x03, 0x74);
                            // Only the last byte of the maker id changes, from 3F to 40, so the
                            // maker alone turns a known dump into an unknown one.
                            bytes[2] = 0x40;
                            return bytes;
                        }(),
                        kQvFileTypeUnknown}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToneFile, StreamsOfOtherKindsAreNotLoaded)
{
    for (const std::vector<u8>& bytes : {Dump(0x03, 0x74), Head("FORM", "QvRB"), Head("FORM", "QvBA")}) {
        QvDocPatch tone;
        // The model is there to be lost: without it, a count of 0 after the refused load would
        // prove nothing. TryFile knows all three of these streams, but being identified is not
        // enough to be loaded as a tone.
        tone.LoadModel(0x20000, 0x20B0000, 0);
        EXPECT_EQ(QvLoadToneBytes(tone, bytes), kQvDocErrBadFile);
        EXPECT_EQ(tone.GetModelCount(), 0u);
    }
}

// --- Byte-exact round trips ---------------------------------------------------------

TEST_F(ToneFile, EmptyToneWritesTheBytesWorkedOutByHand)
{
    // Product and version are the values that a default QvToneFile carries, so the expected file
    // needs nothing but the save time. That time is known because the calendar is pinned.
    QvDocPatch tone(0x30005, QvVersion(0x02050000), 3, kPatchInst0);
    std::vector<u8> saved;
    ASSERT_EQ(QvSaveToneBytes(tone, saved), kQvOK);
    QvToneFile expected;
    expected.texts = {Wide("IDAT", u"1700000000")};
    EXPECT_EQ(saved, QvToneBytes(expected));
    ASSERT_EQ(saved.size(), 172u);
    // The size in a form's head leaves out the head's own 8 bytes, so a file of 172 bytes says
    // 164.
    EXPECT_EQ(Word(164), std::string(saved.begin() + 4, saved.begin() + 8));

    QvDocPatch again;
    ASSERT_EQ(QvLoadToneBytes(again, saved), kQvOK);
    EXPECT_EQ(again.GetModelCount(), 0u);
    EXPECT_EQ(again.GetMidiMappingPtr()->GetNumMappings(), 0u);
}

TEST_F(ToneFile, ByteSwappedToneIsSavedBigEndianThroughout)
{
    // The head's words little-endian; the name stays big-endian in any file.
    std::string head;
    // The word 0x30005 is written as 05 00 03 00. The two words, the 64 bytes of the name and the
    // version add up to 76 bytes, the full length of the head chunk.
    for (u32 word : {3u, 0x30005u})
        head += std::string{char(word), char(word >> 8), char(word >> 16), char(word >> 24)};
    head += std::string(64, '\0');
    head += std::string{'\0', '\0', '\5', '\2'};  // version 2.05
    // The ids are reversed as well, so FORM becomes MROF, and this tells the loader to swap. The
    // form has no slot list, no texts and no mapping: the load does without them, and the save
    // adds what an empty tone gets.
    const std::vector<u8> bytes = QvIFFBytes(false).Begin("MROF", "APvQ").Chunk("FNIP", head).End().Bytes();
    QvDocPatch tone;
    ASSERT_EQ(QvLoadToneBytes(tone, bytes), kQvOK);
    // If the words had not been swapped, the product would read as 0x05000300, so this shows that
    // the byte order was recognised before the save is looked at.
    ASSERT_EQ(tone.GetProductID(), 0x30005u);
    std::vector<u8> saved;
    ASSERT_EQ(QvSaveToneBytes(tone, saved), kQvOK);
    QvToneFile expected;
    expected.texts = {Wide("IDAT", u"1700000000")};
    EXPECT_EQ(saved, QvToneBytes(expected));
}

TEST_F(ToneFile, FullToneSavesTheBytesItWasLoadedFrom)
{
    const std::vector<u8> bytes = QvToneBytes(FullTone());
    QvDocPatch tone;
    ASSERT_EQ(QvLoadToneBytes(tone, bytes), kQvOK);
    std::vector<u8> saved;
    ASSERT_EQ(QvSaveToneBytes(tone, saved), kQvOK);
    EXPECT_EQ(saved, bytes);

    // A copy writes the same bytes: mappings keep their stored type words.
    QvDocPatch copy(tone);
    std::vector<u8> copied;
    ASSERT_EQ(QvSaveToneBytes(copy, copied), kQvOK);
    EXPECT_EQ(copied, bytes);
}

// --- Changes a save makes on purpose -----------------------------------------------

TEST_F(ToneFile, InactiveParametersAreGoneAfterAReload)
{
    QvDocPatch tone;
    ASSERT_EQ(QvLoadToneBytes(tone, QvToneBytes(FullTone())), kQvOK);
    // Removing a parameter makes it inactive, and a save writes the active ones alone. After the
    // reload the slot lists just 0x3F100001, and the old value of 0x3F100000 is gone for good.
    ASSERT_TRUE(tone.RemoveParam(0x6020001, 0x3F100000));
    std::vector<u8> saved;
    ASSERT_EQ(QvSaveToneBytes(tone, saved), kQvOK);
    QvDocPatch again;
    ASSERT_EQ(QvLoadToneBytes(again, saved), kQvOK);
    EXPECT_EQ(ParamIds(again, 0x6020001), (std::vector<u32>{0x3F100001}));
    // Nothing inactive is left to bring back.
    EXPECT_TRUE(again.SetParam(0x6020001, 0x3F100000, {0, 9}, true));
    _QvVALUE32EX value{};
    ASSERT_TRUE(again.GetParam(0x6020001, 0x3F100000, value));
    EXPECT_EQ(value.value, 9u);
}

// written is the name given to the tone, and read is what the file should hold and a reload should
// return.
struct NameCase {
    const char* name;
    std::u16string written;
    std::u16string read;
};

class ToneName : public ToneFile, public testing::WithParamInterface<NameCase> {};

TEST_P(ToneName, KeepsAtMost31UnitsAndNeverSplitsAPair)
{
    const NameCase& test = GetParam();
    QvDocPatch tone;
    QvStringEx name;
    // The name is copied into u16 units because char16_t is a type of its own, and a pointer to it
    // does not convert to a pointer to u16.
    std::vector<u16> units(test.written.begin(), test.written.end());
    name.SetFromChars_UTF16(units.data(), u32(units.size()));
    tone.SetEmbeddedPatchName(name);
    std::vector<u8> saved;
    ASSERT_EQ(QvSaveToneBytes(tone, saved), kQvOK);
    std::string expected = QvToneWide(test.read);
    // The name field is 64 bytes, room for 32 units. With at most 31 of them used, at least one
    // zero unit ends the name; a shorter name is filled up with zeros.
    expected.resize(64, '\0');
    // The field begins at byte 28: 12 bytes of form head, 8 of chunk head, then 4 for the file
    // version and 4 for the product.
    EXPECT_EQ(std::string(saved.begin() + 28, saved.begin() + 92), expected);

    QvDocPatch again;
    ASSERT_EQ(QvLoadToneBytes(again, saved), kQvOK);
    std::vector<u16> readUnits(test.read.begin(), test.read.end());
    QvStringEx read;
    read.SetFromChars_UTF16(readUnits.data(), u32(readUnits.size()));
    EXPECT_EQ(again.GetEmbeddedPatchName(), read);
}

// U+1F3B8 takes two units. After 29 letters it ends at unit 31 and fits. After 30 letters its
// second half would be unit 32, so the whole pair is dropped and 30 letters remain; half a pair
// would be read back as a replacement character.
INSTANTIATE_TEST_SUITE_P(Cases, ToneName,
    testing::Values(NameCase{"forty_characters", std::u16string(40, u'n'), std::u16string(31, u'n')},
                    NameCase{"pair_ending_at_31", std::u16string(29, u'n') + u"\U0001F3B8",
                             std::u16string(29, u'n') + u"\U0001F3B8"},
                    NameCase{"pair_across_the_limit", std::u16string(30, u'n') + u"\U0001F3B8",
                             std::u16string(30, u'n')},
                    NameCase{"bmp_only", u"Crunch \u00E9\u4E2D", u"Crunch \u00E9\u4E2D"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToneFile, VersionZeroIsSavedAsTheDefaultTarget)
{
    // The target is a static setting shared by all tones, so the test relies on the ToneFile
    // fixture for a fresh state.
    QvDocPatch::SetTranslateTargetProps(0x3000A, QvVersion(0x03010000));
    QvDocPatch tone(0x30005, QvVersion(0), 3, kPatchInst0);
    std::vector<u8> saved;
    ASSERT_EQ(QvSaveToneBytes(tone, saved), kQvOK);
    // The save puts the version into the tone itself as well as into the file. The version follows
    // the 64-byte name, at byte 92. The product at byte 24 is not replaced by the target's
    // 0x3000A.
    EXPECT_EQ(tone.GetProductVersion().GetVersion(), 0x03010000u);
    EXPECT_EQ(std::string(saved.begin() + 92, saved.begin() + 96), Word(0x03010000));
    EXPECT_EQ(std::string(saved.begin() + 24, saved.begin() + 28), Word(0x30005)) << "the product stays";
}

TEST_F(ToneFile, KelgroveModelThatIsNeitherVisibleNorEnabledIsSavedVisible)
{
    QvDocPatch tone(0x130001, QvVersion(0x01000000), 3, kPatchInst0);
    // LoadModel leaves the slot hidden, and the next line makes sure of it. The save then shows
    // the slot in the tone as well as in the file, but it does not enable it, as the reload
    // proves.
    tone.LoadModel(0x4000002, 0x2030001, 0);
    ASSERT_FALSE(tone.IsSlotVisible(0x4000002));
    std::vector<u8> saved;
    ASSERT_EQ(QvSaveToneBytes(tone, saved), kQvOK);
    EXPECT_TRUE(tone.IsSlotVisible(0x4000002));
    QvDocPatch again;
    ASSERT_EQ(QvLoadToneBytes(again, saved), kQvOK);
    EXPECT_TRUE(again.IsSlotVisible(0x4000002));
    EXPECT_FALSE(again.IsModelEnabled(0x4000002));

    // Other products keep the hidden slot.
    QvDocPatch other(0x30005, QvVersion(0x02050000), 3, kPatchInst0);
    // The same model in a tone of product 0x30005 stays hidden. The tone named again is used for a
    // second load, which replaces all it held from the first.
    other.LoadModel(0x20004, 0x2030001, 0);
    ASSERT_EQ(QvSaveToneBytes(other, saved), kQvOK);
    ASSERT_EQ(QvLoadToneBytes(again, saved), kQvOK);
    EXPECT_FALSE(again.IsSlotVisible(0x20004));
}

TEST_F(ToneFile, CreatorApplicationIsWrittenIntoSavedTones)
{
    QvDocPatch::SetAppCreatorProps("Quorvel Tandrel", QvVersion(0x02310000));
    QvDocPatch tone(0x30005, QvVersion(0x02050000), 3, kPatchInst0);
    std::vector<u8> saved;
    ASSERT_EQ(QvSaveToneBytes(tone, saved), kQvOK);
    QvDocPatch again;
    ASSERT_EQ(QvLoadToneBytes(again, saved), kQvOK);
    EXPECT_EQ(again.QueryMetaData(kQvMetaTagAppName), "Quorvel Tandrel");
    // The version word 0x02310000 is written as text, with its two upper bytes as hex digits: 02
    // and 31 give 2.31.
    EXPECT_EQ(again.QueryMetaData(kQvMetaTagAppVersion), "2.31");
}

// Reads a whole file in binary mode, so that no line ends are translated. A file that cannot be
// opened gives an empty vector, so callers should know that it exists before they index into the
// result.
std::vector<u8> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ToneFile, SaveEmptiesTheEmbeddedNameOnlyOnSuccess)
{
    QvTempFolder folder;
    const std::string path = folder / "Crunch Lead.qvt";
    QvDocPatch tone(0x30005, QvVersion(0x02050000), 3, kPatchInst0);
    tone.SetEmbeddedPatchName("Inner");
    ASSERT_EQ(tone.SaveAs(path.c_str(), true), kQvOK);
    // Once the tone has a path, its name comes from there, so the embedded name is emptied in the
    // tone and in the file.
    EXPECT_EQ(tone.GetEmbeddedPatchName(), "");
    const std::vector<u8> first = FileBytes(path);
    EXPECT_EQ(std::string(first.begin() + 28, first.begin() + 92), std::string(64, '\0'));

    // From here on the storage fails with the given code, and both Save and SaveAs must pass that
    // code on. The embedded name has to survive, as it is still needed while no save has
    // succeeded.
    QvFailingReplace failing(kQvFileErrWrite);
    tone.SetStorage(failing);
    tone.SetEmbeddedPatchName("Again");
    // The added model makes the tone differ from the saved file. Without such a change, the
    // comparison at the end could not tell an untouched file from one written again.
    tone.LoadModel(0x20000, 0x20B0000, 0);
    EXPECT_EQ(tone.Save(), kQvFileErrWrite);
    EXPECT_EQ(tone.GetEmbeddedPatchName(), "Again");
    EXPECT_EQ(tone.SaveAs((folder / "other.qvt").c_str(), true), kQvFileErrWrite);
    EXPECT_EQ(tone.GetEmbeddedPatchName(), "Again");
    EXPECT_EQ(FileBytes(path), first) << "the old file stays";
}

TEST_F(ToneFile, NamesComeFromThePathOnceTheToneHasOne)
{
    QvTempFolder folder;
    const std::string path = folder / "Crunch Lead.qvt";
    QvDocPatch saved(0x30005, QvVersion(0x02050000), 3, kPatchInst0);
    ASSERT_EQ(saved.SaveAs(path.c_str(), true), kQvOK);

    QvDocPatch tone;
    ASSERT_EQ(tone.Load(path.c_str()), kQvOK);
    // The patch name is the file's name without folder and extension.
    EXPECT_EQ(tone.GetPatchName(), "Crunch Lead");
    // Dropping the path would lose the name, so it is moved into the embedded name first, which
    // was empty in the file.
    tone.InvalidatePathName();
    EXPECT_EQ(tone.GetEmbeddedPatchName(), "Crunch Lead");
    EXPECT_TRUE(tone.GetPathName().IsEmpty());
}

TEST_F(ToneFile, OldestGenerationToneForgetsItsPathOnLoad)
{
    QvTempFolder folder;
    const std::string path = folder / "old.qvt";
    QvToneFile file;
    file.product = 0x300;
    file.version = 0x02000000;
    file.texts = {Wide("IDAT", u"1700000000")};
    const std::vector<u8> bytes = QvToneBytes(file);
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before the load opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    QvDocPatch tone;
    ASSERT_EQ(tone.Load(path.c_str()), kQvOK);
    EXPECT_TRUE(tone.GetPathName().IsEmpty());
}

TEST_F(ToneFile, FailedWriteIsReported)
{
    QvDocPatch tone;
    ASSERT_EQ(QvLoadToneBytes(tone, QvToneBytes(FullTone())), kQvOK);
    const size_t full = QvToneBytes(FullTone()).size();
    // The budgets end the write at different points: before the first byte, inside the 12-byte
    // form head, just behind the head chunk that ends at byte 96, and near the end. This tone
    // saves to exactly as many bytes as it was loaded from, so full - 1 lacks only the last byte,
    // and even that must be reported.
    for (size_t budget : {size_t(0), size_t(11), size_t(100), full - 30, full - 1}) {
        QvScriptedFile file;
        ASSERT_EQ(file.Open(false, 0, true, true), kQvOK);
        file.LimitWrites(budget);
        EXPECT_EQ(tone.SaveToStream(&file), kQvDocErrShortWrite) << budget;
    }
}

// --- Sizes from the file -------------------------------------------------------------

struct DamageCase {
    const char* name;
    std::vector<u8> bytes;
    QvResult code;
};

// The full tone with one chunk's data replaced by data.
std::vector<u8> WithChunk(const char* id, const std::string& data)
{
    QvToneFile file = FullTone();
    if (std::string(id) == "PINF" || std::string(id) == "MINF" || std::string(id) == "PARM") {
        QvIFFBytes bytes;
        bytes.Begin("FORM", "QvPA");
        if (std::string(id) == "PINF") {
            bytes.Chunk("PINF", data);
        } else {
            bytes.Chunk("PINF", std::string(76, '\0'));
            bytes.Begin("LIST", "PATC").Begin("LIST", "MODL");
            if (std::string(id) == "MINF") {
                bytes.Chunk("MINF", data);
            } else {
                // A whole MINF is 12 bytes: the model, the slot and four single bytes. The s
                // suffix is needed because the plain literal begins with a zero byte and would be
                // taken as empty.
                bytes.Chunk("MINF", Word(0x2030001) + Word(0x20004) + "\0\1\0\1"s);
                bytes.Chunk("PARM", data);
            }
            bytes.End().End();
        }
        bytes.Begin("LIST", "UNFO").End().Chunk("MIDM", QvToneEmptyMapping()).End();
        return bytes.Bytes();
    }
    file.mapping = data;
    return QvToneBytes(file);
}

// A form holding the head and then bytes as they stand.
std::vector<u8> HeadThen(const std::vector<u8>& tail, u32 extra = 0)
{
    QvIFFBytes bytes;
    bytes.Raw("FORM").Number(u32(4 + 84 + tail.size()) + extra).Raw("QvPA").Chunk("PINF", std::string(76, '\0'));
    std::vector<u8> out = bytes.Bytes();
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

class ToneDamage : public ToneFile, public testing::WithParamInterface<DamageCase> {};

TEST_P(ToneDamage, AnswersItsCodeAndLeavesTheToneCleared)
{
    const DamageCase& test = GetParam();
    QvDocPatch tone;
    // The name and the model are set beforehand so that the checks below can see them disappear. A
    // failed load must not leave the old content or half of the new.
    tone.SetEmbeddedPatchName("before");
    tone.LoadModel(0x20000, 0x20B0000, 0);
    EXPECT_EQ(QvLoadToneBytes(tone, test.bytes), test.code);
    EXPECT_EQ(tone.GetModelCount(), 0u);
    EXPECT_EQ(tone.GetEmbeddedPatchName(), "");
    EXPECT_EQ(tone.GetMidiMappingPtr()->GetNumMappings(), 0u);
}

// The short chunks are each one byte below their least size: 75 for 76, and 11 for 12. In
// text_beyond_its_list the list has room for 4 bytes of text while the text claims 0x7FFFFFF0. In
// text_beyond_the_file the sizes fit one another and only the file ends too soon. Two cases have
// codes of their own: a missing head runs into the end of the container, and a mapping count of 2
// with one record ends in a read error.
INSTANTIATE_TEST_SUITE_P(Cases, ToneDamage,
    testing::Values(
        DamageCase{"short_pinf", WithChunk("PINF", std::string(75, '\0')), kQvDocErrBadFile},
        DamageCase{"short_minf", WithChunk("MINF", std::string(11, '\0')), kQvDocErrBadFile},
        DamageCase{"short_parm", WithChunk("PARM", std::string(11, '\0')), kQvDocErrBadFile},
        DamageCase{"no_pinf", QvIFFBytes().Begin("FORM", "QvPA").Chunk("MIDM", QvToneEmptyMapping()).End().Bytes(),
            kQvDocErrEndOfContainer},
        DamageCase{"mapping_count_beyond_its_chunk",
            WithChunk("MIDM", Mapping(2, {MappingRecord("\xB0\x07\x00\x00"s, 0, 0, 127, 0, 1)}, 2)),
            kQvFileErrRead},
        DamageCase{"mapping_without_magic", WithChunk("MIDM", "QvMX" + Word(2) + Word(0) + Word(0)), kQvDocErrBadFile},
        DamageCase{"text_beyond_its_list",
            HeadThen(QvIFFBytes().Raw("LIST").Number(4 + 8 + 4).Raw("UNFO").Raw("ICMT").Number(0x7FFFFFF0).Raw("abcd")
                         .Bytes()),
            kQvDocErrBadFile},
        DamageCase{"text_beyond_the_file",
            HeadThen(QvIFFBytes().Raw("LIST").Number(0x100).Raw("UNFO").Raw("ICMT").Number(0x80).Raw("abcd").Bytes(),
                     0x100),
            kQvDocErrBadFile},
        DamageCase{"slot_list_beyond_its_parent",
            HeadThen(QvIFFBytes().Raw("LIST").Number(0x1000).Raw("PATC").Bytes()), kQvDocErrBadFile},
        DamageCase{"form_size_below_4", QvIFFBytes().Raw("FORM").Number(2).Raw("QvPA").Bytes(), kQvDocErrBadFile},
        DamageCase{"form_cut_by_the_end_of_the_file",
            [] {
                std::vector<u8> bytes = QvToneBytes(FullTone());
                // The form's size is left as it was, so it now claims two bytes more than the file
                // has.
                bytes.resize(bytes.size() - 2);
                return bytes;
            }(),
            kQvDocErrBadFile}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
