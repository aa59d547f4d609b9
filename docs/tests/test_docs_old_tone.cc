// The older guitar-interface tone file: what loads from files built by hand,
// byte-exact round trips against files built independently, the section
// defaults, the import of an oldest-generation tone, and failing saves.
// Runs with TZ=UTC.
#include "QvDocCWPatch.h"
#include "QvDocKELPatch.h"
#include "QvMemoryFile.h"
#include "QvTempFolder.h"
#include "support/QvFailingReplace.h"
#include "support/QvOldToneBytes.h"
#include "support/QvOldToneRecords.h"
#include "support/QvPinnedCalendar.h"
#include "support/QvScriptedFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// F gives the bits of a float as a u32, so a record that mixes ids, flags and floats can be
// written and compared as one list of words.
constexpr auto F = QvFloatWord;

// Runs a load over bytes held in memory. A failed open is returned as it is, so the caller gets
// one result whichever step failed. The file is built on the vector's data pointer, so bytes has
// to outlive the load.
QvResult LoadBytes(QvDocCWPatch& doc, const std::vector<u8>& bytes)
{
    QvMemoryFileStatic file(bytes.data(), bytes.size());
    if (const QvResult result = file.Open(true, 0, false, false); QvFailed(result))
        return result;
    return doc.LoadFromStream(&file);
}

// The contents are copied out before the result is returned, so after a failing save bytes holds
// whatever was written up to then. A failed open leaves bytes as it was.
QvResult SaveBytes(QvDocCWPatch& doc, std::vector<u8>& bytes)
{
    QvScriptedFile file;
    if (const QvResult result = file.Open(false, 0, true, true); QvFailed(result))
        return result;
    const QvResult result = doc.SaveToStream(&file);
    bytes = file.Contents();
    return result;
}

// Comparing documents as words compares bit patterns, so two equal NaNs count as equal, which they
// would not as floats.
constexpr auto AllWords = QvDocumentWords;

// The first n words of a record, padded with zeros to the whole record.
std::vector<u32> Padded(std::vector<u32> words)
{
    // Seven words make a whole effect record: model, enabled and five values. A 12-byte chunk
    // {0x2000000, 1, 3} becomes {0x2000000, 1, 3, 0, 0, 0, 0}, which is what the slot is expected
    // to hold after a load.
    words.resize(7, 0);
    return words;
}

// The effect chunks a default document writes.
std::vector<std::vector<u32>> DefaultPre()
{
    // The gate comes before the dynamics because whole files are compared byte for byte. The
    // records are not padded: four words and three, the 16 and 12 bytes that kEffectCases states
    // for these models.
    return {{0x2000001, 0, F(-96.0f), F(1.0f)}, {0x2000000, 0, 0}};
}

// Delay, modulation and reverb in the order a save writes them, with 20, 28 and 28 bytes. Changing
// the order or a length here breaks the byte-exact tests.
std::vector<std::vector<u32>> DefaultPost()
{
    return {{0x2020000, 0, F(0.2f), F(0.2f), F(0.2f)},
            {0x2030000, 0, F(0.9f), F(0.2f), F(0.2f), F(0.0f), F(0.002f)},
            {0x2040000, 0, F(0.8f), F(0.1f), F(0.1f), F(0.1f), F(0.1f)}};
}

// Stands for a default document, but without texts. A save adds the save time by itself, so a test
// that compares saved bytes with this file must first give it an IDAT text.
QvOldToneFile DefaultFile()
{
    QvOldToneFile file;
    file.amp = QvOldDefaultAmp();
    file.cab = QvOldDefaultCab();
    file.preEffects = DefaultPre();
    file.postEffects = DefaultPost();
    return file;
}

// The size a container with this type states in bytes: the word before it.
u32 StatedSize(const std::vector<u8>& bytes, const char* type)
{
    // The copy is made from a range, so zero bytes do not end it. The search takes the first
    // match, so a text holding the same four letters further up would be found instead of the
    // container.
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find(type);
    // Zero stands for a type that was not found. The second condition keeps at - 4 from wrapping
    // round when fewer than four bytes come before the type.
    if (at == std::string::npos || at < 4)
        return 0;
    // The size is big-endian: 00 00 01 36 gives 310. The casts to u32 come before the shifts
    // because a plain byte is promoted to int, where a top byte of 0x80 or more would not fit
    // after a shift by 24.
    return u32(bytes[at - 4]) << 24 | u32(bytes[at - 3]) << 16 | u32(bytes[at - 2]) << 8 | bytes[at - 1];
}

using OldToneFile = QvPinnedCalendarTest;

// --- Loading --------------------------------------------------------------------------

enum class Slot { kNoiseGate, kDynamics, kDelay, kModulation, kReverb };

const _CWPA_EfxChunk& SlotOf(const QvDocCWPatch& doc, Slot slot)
{
    switch (slot) {
    case Slot::kNoiseGate: return doc.GetNoiseGate();
    case Slot::kDynamics: return doc.GetDynamics();
    case Slot::kDelay: return doc.GetDelay();
    case Slot::kModulation: return doc.GetModulation();
    case Slot::kReverb: return doc.GetReverb();
    }
    // Reached just for a value outside the enumerators. The switch has no default label, so a
    // compiler can still warn when a new slot gets no case.
    return doc.GetReverb();
}

// Shares the slot choice with SlotOf instead of repeating the switch. Casting const away is well
// defined as long as the document itself was not declared const, because SlotOf merely added const
// to the reference.
_CWPA_EfxChunk& MutableSlotOf(QvDocCWPatch& doc, Slot slot)
{
    return const_cast<_CWPA_EfxChunk&>(SlotOf(doc, slot));
}

// bytes counts the whole record, model and enabled word included. A length of 16 therefore means
// two values, and 28 means the full five.
struct EffectCase {
    Slot slot;
    u32 model;
    u32 bytes;
};

// Every effect model with the length of its chunk.
constexpr EffectCase kEffectCases[] = {
    {Slot::kNoiseGate, 0x2000001, 16},  {Slot::kDynamics, 0x2000000, 12},   {Slot::kDelay, 0x2020000, 20},
    {Slot::kModulation, 0x2030000, 28}, {Slot::kModulation, 0x2030001, 24}, {Slot::kModulation, 0x2030002, 24},
    {Slot::kModulation, 0x2030003, 20}, {Slot::kReverb, 0x2040000, 28},     {Slot::kReverb, 0x2040001, 16},
};

// A record of the model whose chunk is bytes long: model, enabled, then
// values that tell the words apart.
std::vector<u32> EffectWords(u32 model, u32 bytes)
{
    std::vector<u32> words{model, 1};
    // Values count up from 0.25 in steps of 0.125, so a shifted or swapped word shows. The
    // dynamics value is an integer that a load resets to 0 above 4. The bits of 0.25f would be far
    // above that, so 3 is used.
    for (u32 k = 2; k < bytes / 4; ++k)
        words.push_back(k == 2 && model == 0x2000000 ? 3 : F(0.125f * float(k)));
    return words;
}

// Puts a single effect into its list, so the slot read back can have been filled by that chunk
// alone. The save and second load then show that the chunk length chosen for the model keeps the
// words a short record holds.
TEST_F(OldToneFile, EveryEffectModelLoadsIntoItsSlotWithItsChunkLength)
{
    for (const EffectCase& c : kEffectCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.model);
        QvOldToneFile file = DefaultFile();
        const bool pre = c.slot == Slot::kNoiseGate || c.slot == Slot::kDynamics;
        const std::vector<u32> words = EffectWords(c.model, c.bytes);
        (pre ? file.preEffects : file.postEffects) = std::vector<std::vector<u32>>{words};
        QvDocCWPatch doc;
        ASSERT_EQ(LoadBytes(doc, QvOldToneBytes(file)), kQvOK);
        EXPECT_EQ(QvRecordWords(SlotOf(doc, c.slot)), Padded(words));
        EXPECT_EQ(QvDocCWPatch::EffectChunkBytes(c.model), c.bytes);

        std::vector<u8> saved;
        ASSERT_EQ(SaveBytes(doc, saved), kQvOK);
        QvDocCWPatch again;
        ASSERT_EQ(LoadBytes(again, saved), kQvOK);
        EXPECT_EQ(AllWords(again), AllWords(doc));
    }
}

// A flag that is not zero becomes 1, even 0x80000000. An amp model is kept if its upper 16 bits
// are 0x0201, so 0x201FFFF stays while 0x200FFFF and 0x2020000 turn into 0x2010000. A dynamics
// value above 4 becomes 0, compared as unsigned, so 0xFFFFFFFF does too.
TEST_F(OldToneFile, LoadNormalisesFlagsAmpModelAndDynamics)
{
    struct Case {
        u32 ampModel, expectedAmpModel;
        u32 flag, expectedFlag;
        u32 dynamics, expectedDynamics;
    };
    const Case cases[] = {
        {0x3000000, 0x2010000, 7, 1, 5, 0},
        {0x2010000, 0x2010000, 0, 0, 4, 4},
        {0x201FFFF, 0x201FFFF, 0x80000000, 1, 0xFFFFFFFF, 0},
        {0x2020000, 0x2010000, 1, 1, 0, 0},
        {0x200FFFF, 0x2010000, 2, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ampModel);
        QvOldToneFile file = DefaultFile();
        std::vector<u32> amp = QvOldDefaultAmp();
        // Words 1 and 12 of the amp record are both flags and word 11 is the model. The same input
        // flag goes into the cabinet and the dynamics as well, so one row checks the rule in four
        // places.
        amp[1] = c.flag;
        amp[11] = c.ampModel;
        amp[12] = c.flag;
        file.amp = amp;
        file.cab = std::vector<u32>{0x1000005, c.flag};
        file.preEffects = std::vector<std::vector<u32>>{{0x2000000, c.flag, c.dynamics}};
        QvDocCWPatch doc;
        ASSERT_EQ(LoadBytes(doc, QvOldToneBytes(file)), kQvOK);
        EXPECT_EQ(doc.GetAmp().w[11], c.expectedAmpModel);
        EXPECT_EQ(doc.GetAmp().w[1], c.expectedFlag);
        EXPECT_EQ(doc.GetAmp().w[12], c.expectedFlag);
        EXPECT_EQ(doc.GetCab().enabled, c.expectedFlag);
        EXPECT_EQ(doc.GetCab().model, 0x1000005u);
        EXPECT_EQ(doc.GetDynamics().enabled, c.expectedFlag);
        EXPECT_EQ(doc.GetDynamics().v[0], c.expectedDynamics);
    }
}

// A chunk is matched by the list it stands in as well as by its model: the delay id 0x2020000 is
// ignored in the pre list, and the gate id 0x2000001 in the post list. Skipped chunks do not fail
// the load.
TEST_F(OldToneFile, EffectsOfModelsNoSlotTakesArePassedOver)
{
    QvOldToneFile file = DefaultFile();
    // In the pre list only the two ids count; in the post list the kind byte.
    file.preEffects = std::vector<std::vector<u32>>{{0x2000002, 1, 9}, {0x2010001, 1, 9}, {0x2020000, 1, 9}};
    // The kind is the third byte from the right: 0x2050000 has kind 5, which no slot takes, while
    // 0x2030009 has kind 3. Its chunk is just three words long, and the missing ones are expected
    // as zeros, not as the modulation defaults.
    file.postEffects = std::vector<std::vector<u32>>{{0x2000001, 1, 9}, {0x2050000, 1, 9}, {0x2030009, 1, F(0.75f)}};
    QvDocCWPatch doc;
    ASSERT_EQ(LoadBytes(doc, QvOldToneBytes(file)), kQvOK);
    const QvDocCWPatch defaults;
    EXPECT_EQ(QvRecordWords(doc.GetNoiseGate()), QvRecordWords(defaults.GetNoiseGate()));
    EXPECT_EQ(QvRecordWords(doc.GetDynamics()), QvRecordWords(defaults.GetDynamics()));
    EXPECT_EQ(QvRecordWords(doc.GetDelay()), QvRecordWords(defaults.GetDelay()));
    EXPECT_EQ(QvRecordWords(doc.GetReverb()), QvRecordWords(defaults.GetReverb()));
    // An unknown modulation model still goes to the modulation slot.
    EXPECT_EQ(QvRecordWords(doc.GetModulation()), Padded({0x2030009, 1, F(0.75f)}));
}

// Missing lists leave the effect slots at their defaults. The comment set beforehand shows that a
// load replaces the old texts even when the file brings none, and that the document counts as
// unmodified afterwards.
TEST_F(OldToneFile, EffectListsAndTextsAreOptional)
{
    QvOldToneFile file = DefaultFile();
    file.preEffects.reset();
    file.postEffects.reset();
    std::vector<u32> amp = QvOldDefaultAmp();
    amp[0] = 30;
    file.amp = amp;
    QvDocCWPatch doc;
    doc.SetMetaData(kQvMetaTagComment, "from before");
    ASSERT_EQ(LoadBytes(doc, QvOldToneBytes(file)), kQvOK);
    EXPECT_EQ(doc.GetAmp().w[0], 30u);
    EXPECT_EQ(doc.GetMetaDataObj().GetNumberOfItems(), 0u);
    EXPECT_FALSE(doc.IsModified());
    const QvDocCWPatch defaults;
    EXPECT_EQ(QvRecordWords(doc.GetModulation()), QvRecordWords(defaults.GetModulation()));
}

// The file carries a modulation that differs from the default, so a load that applied some parts
// before finding another one missing would show up in the word comparison.
TEST_F(OldToneFile, MissingRequiredPartGivesTheEngineCodeAndKeepsDefaults)
{
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing. Each one
        // removes a single part from an otherwise complete file.
        void (*damage)(QvOldToneFile&);
    };
    const Case cases[] = {
        {"HEAD", [](QvOldToneFile& f) { f.head.reset(); }},
        {"TONE", [](QvOldToneFile& f) { f.toneList = false; }},
        {"AMP ", [](QvOldToneFile& f) { f.amp.reset(); }},
        {"CAB ", [](QvOldToneFile& f) { f.cab.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvOldToneFile file = DefaultFile();
        file.postEffects = std::vector<std::vector<u32>>{{0x2030002, 1, 9, 9, 9, 9}};
        c.damage(file);
        QvDocCWPatch doc;
        EXPECT_EQ(LoadBytes(doc, QvOldToneBytes(file)), kQvDocErrEndOfContainer);
        EXPECT_EQ(AllWords(doc), AllWords(QvDocCWPatch()));
    }
}

TEST_F(OldToneFile, OtherFilesAreRefused)
{
    QvDocCWPatch doc;
    QvOldToneFile file = DefaultFile();
    std::vector<u8> bytes = QvOldToneBytes(file);
    // Bytes 8 to 11 hold the form type, after the four-byte form id and the four-byte size.
    // Changing its last letter leaves the sizes correct, so the refusal comes from the type alone.
    bytes[11] = 'A';  // "QvCA"
    EXPECT_EQ(LoadBytes(doc, bytes), kQvDocErrBadFile);
    EXPECT_EQ(LoadBytes(doc, {}), kQvDocErrBadFile);
    EXPECT_EQ(doc.LoadFromStream(nullptr), kQvErrInvalidParameter);
}

// The byte 0x8A is not valid UTF-8 and is read as Mac Roman, giving C3 A4, while valid UTF-8
// passes unchanged. A zero byte ends a text, an unknown id is dropped and the first of two
// comments wins. Six chunks therefore leave four items.
TEST_F(OldToneFile, TextsAreEightBitAndCutAt254Bytes)
{
    QvOldToneFile file = DefaultFile();
    file.texts = {{"ICMT", "caf\x8A"},  // Mac Roman
                  {"ISNG", "na\xC3\xAFve"},
                  {"IAMP", std::string(300, 'x')},
                  {"IBND", std::string("ab\0cd", 5)},
                  {"IXXX", "unknown"},
                  {"ICMT", "second"}};
    QvDocCWPatch doc;
    ASSERT_EQ(LoadBytes(doc, QvOldToneBytes(file)), kQvOK);
    EXPECT_EQ(doc.QueryMetaData(kQvMetaTagComment), "caf\xC3\xA4");
    EXPECT_EQ(doc.QueryMetaData(kQvMetaTagSong), "na\xC3\xAFve");
    EXPECT_EQ(doc.GetAmpModelString(), std::string(254, 'x').c_str());
    EXPECT_EQ(doc.QueryMetaData(kQvMetaTagBand), "ab");
    EXPECT_EQ(doc.GetMetaDataObj().GetNumberOfItems(), 4u);
}

// The stored text counts seconds since 1970. An empty string comes back when there is no save
// time, when the text is not entirely a number, as in 17x, and when the formatted result is too
// long, here 300 characters.
TEST_F(OldToneFile, DateModifiedIsTheSaveTimeInLocalTime)
{
    QvDocCWPatch doc;
    EXPECT_EQ(doc.GetDateModifiedString("%Y"), "");
    doc.SetMetaData(kQvMetaTagSaveTime, "1700000000");
    EXPECT_EQ(doc.GetDateModifiedString("%Y-%m-%d %H:%M:%S"), "2023-11-14 22:13:20");
    EXPECT_EQ(doc.GetDateModifiedString(std::string(300, 'y').c_str()), "");
    doc.SetMetaData(kQvMetaTagSaveTime, "17x");
    EXPECT_EQ(doc.GetDateModifiedString("%Y"), "");
}

// --- Round trips ---------------------------------------------------------------------------

TEST_F(OldToneFile, DefaultDocumentWritesTheExpectedBytes)
{
    QvDocCWPatch doc;
    std::vector<u8> saved;
    ASSERT_EQ(SaveBytes(doc, saved), kQvOK);
    QvOldToneFile expected = DefaultFile();
    // The document was given no texts, yet the save writes the time, which is 1700000000 under the
    // pinned calendar. Without that fixture the expected bytes would change from run to run.
    expected.texts = {{"IDAT", "1700000000"}};
    EXPECT_EQ(saved, QvOldToneBytes(expected));
    ASSERT_EQ(saved.size(), 318u);
    // A stated size leaves out the eight bytes of id and size in front of it: 318 - 8 = 310. The
    // other containers are checked against the size methods, which have to agree with what is
    // really written.
    EXPECT_EQ(StatedSize(saved, "QvCW"), 310u);
    EXPECT_EQ(StatedSize(saved, "PRFX"), doc.GetPreFXContainerSize());
    EXPECT_EQ(StatedSize(saved, "POFX"), doc.GetPostFXContainerSize());
    EXPECT_EQ(StatedSize(saved, "INFO"), doc.GetSizeofInfoChunks());

    QvDocCWPatch again;
    ASSERT_EQ(LoadBytes(again, saved), kQvOK);
    std::vector<u8> resaved;
    ASSERT_EQ(SaveBytes(again, resaved), kQvOK);
    EXPECT_EQ(resaved, saved);
}

// The expected list is in file order, which is fixed and does not depend on the order of the
// SetMetaData calls. The date goes between the comment and the amp model although the test sets no
// date.
TEST_F(OldToneFile, EveryTextRoundTripsAndAnOddTextIsPadded)
{
    const std::pair<QV_META_TAG_ENUM, const char*> texts[] = {
        {kQvMetaTagStyle, "Style"},      {kQvMetaTagSubStyle, "Sub"},
        {kQvMetaTagBand, "Band"},        {kQvMetaTagGuitar, "Guitar"},
        {kQvMetaTagSong, "Song"},        {kQvMetaTagPickupSelector, "Neck"},
        {kQvMetaTagPickup, "Humbucker"}, {kQvMetaTagComment, "\xC3\xA4 odd"},
        {kQvMetaTagAmpModel, "Amp"},
    };
    QvDocCWPatch doc;
    for (const auto& [tag, text] : texts)
        doc.SetMetaData(tag, text);
    std::vector<u8> saved;
    ASSERT_EQ(SaveBytes(doc, saved), kQvOK);
    QvOldToneFile expected = DefaultFile();
    expected.texts = {{"ISTL", "Style"},      {"ISST", "Sub"},  {"IBND", "Band"},      {"IGTR", "Guitar"},
                      {"ISNG", "Song"},       {"IPUS", "Neck"}, {"IPUP", "Humbucker"}, {"ICMT", "\xC3\xA4 odd"},
                      {"IDAT", "1700000000"}, {"IAMP", "Amp"}};
    EXPECT_EQ(saved, QvOldToneBytes(expected));
    EXPECT_EQ(StatedSize(saved, "INFO"), doc.GetSizeofInfoChunks());
    EXPECT_EQ(StatedSize(saved, "QvCW"), saved.size() - 8);

    QvDocCWPatch again;
    ASSERT_EQ(LoadBytes(again, saved), kQvOK);
    for (const auto& [tag, text] : texts)
        EXPECT_EQ(again.QueryMetaData(tag), text);
    std::vector<u8> resaved;
    ASSERT_EQ(SaveBytes(again, resaved), kQvOK);
    EXPECT_EQ(resaved, saved);
}

// Words have to be moved as integers. Passing 0x7F800001 through a float operation can set its
// quiet bit and give 0x7FC00001, and the file would no longer match. The words used here are not
// the flags or the model, which a load normalises.
TEST_F(OldToneFile, WordsThatAreNotFiniteNumbersSurvive)
{
    QvOldToneFile file = DefaultFile();
    std::vector<u32> amp = QvOldDefaultAmp();
    amp[4] = 0x7FC00001;   // quiet NaN with a payload
    amp[5] = 0x7F800001;   // signalling NaN
    amp[6] = 0xFF800000;   // -infinity
    amp[13] = 0x00000001;  // denormal
    file.amp = amp;
    // A save writes the pinned time in any case, so the input has to carry the same text for the
    // two files to be equal.
    file.texts = {{"IDAT", "1700000000"}};
    const std::vector<u8> bytes = QvOldToneBytes(file);
    QvDocCWPatch doc;
    ASSERT_EQ(LoadBytes(doc, bytes), kQvOK);
    std::vector<u8> saved;
    ASSERT_EQ(SaveBytes(doc, saved), kQvOK);
    EXPECT_EQ(saved, bytes);
}

// The sizes must come from the model now in the slot, not from the default one. Switching the
// modulation from 0x2030000 to 0x2030003 shortens its chunk from 28 to 20 bytes, so POFX and the
// whole form have to state 8 bytes less.
TEST_F(OldToneFile, ContainerSizesFollowTheModelsInTheSlots)
{
    for (const EffectCase& c : kEffectCases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.model);
        QvDocCWPatch doc;
        MutableSlotOf(doc, c.slot).model = c.model;
        std::vector<u8> saved;
        ASSERT_EQ(SaveBytes(doc, saved), kQvOK);
        EXPECT_EQ(StatedSize(saved, "PRFX"), doc.GetPreFXContainerSize());
        EXPECT_EQ(StatedSize(saved, "POFX"), doc.GetPostFXContainerSize());
        EXPECT_EQ(StatedSize(saved, "QvCW"), saved.size() - 8);
    }
}

TEST_F(OldToneFile, TheFirstFailingWriteEndsTheSave)
{
    QvDocCWPatch doc;
    std::vector<u8> whole;
    ASSERT_EQ(SaveBytes(doc, whole), kQvOK);
    // The limits stop the save at the first byte, one byte before the end of the 12-byte form
    // header, right after it, somewhere in the middle and one byte before the end of the file. The
    // last shows that even the final write is checked.
    for (size_t budget : {size_t(0), size_t(11), size_t(12), size_t(100), whole.size() - 1}) {
        SCOPED_TRACE(budget);
        QvScriptedFile file;
        ASSERT_EQ(file.Open(false, 0, true, true), kQvOK);
        file.LimitWrites(budget);
        EXPECT_EQ(doc.SaveToStream(&file), kQvDocErrShortWrite);
    }
}

TEST_F(OldToneFile, AFailedSaveLeavesTheOldFile)
{
    QvTempFolder folder;
    const std::string path = folder / "old.cwt";
    // The temporary stream is closed at the end of this statement, so the old content is on disk
    // before the save starts.
    std::ofstream(path) << "old";
    // Declared before the document, so it is destroyed after it and the document does not outlive
    // the storage it was given.
    QvFailingReplace storage(kQvFileErrDiskFull);
    QvDocCWPatch doc;
    doc.SetStorage(storage);
    EXPECT_EQ(doc.SaveAs(path.c_str(), true), kQvFileErrDiskFull);
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

// --- Defaults -----------------------------------------------------------------------------------

// A document whose every word is something no default gives.
QvDocCWPatch Scribbled()
{
    QvDocCWPatch doc;
    for (u32& word : doc.GetAmp().w)
        word = 0xAAAAAAAA;
    doc.GetCab() = {0x1000009, 0xAAAAAAAA};
    // Modulation and reverb get a model that is not their default, so keeping the model and
    // resetting it give different results. Dynamics and delay get their default model, so for them
    // both ways end the same.
    const u32 models[] = {0x2000001, 0x2000000, 0x2020000, 0x2030002, 0x2040001};
    _CWPA_EfxChunk* slots[] = {&doc.GetNoiseGate(), &doc.GetDynamics(), &doc.GetDelay(), &doc.GetModulation(),
                               &doc.GetReverb()};
    for (size_t k = 0; k < 5; ++k) {
        *slots[k] = {0xAAAAAAAA, 0xAAAAAAAA, {0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}};
        // The gate's own id is replaced by 0x2000009, so a reset that brings back 0x2000001 can be
        // seen.
        slots[k]->model = models[k] == 0x2000001 ? 0x2000009 : models[k];
    }
    return doc;
}

TEST(OldToneDefaults, EverySectionCodeWithAndWithoutTheFlag)
{
    const u32 scribble = 0xAAAAAAAA;
    const std::vector<u32> untouchedAmp(15, scribble);
    std::vector<u32> ampKeep = QvOldDefaultAmp();
    // Without the flag the amp keeps word 0 and the other 14 words are reset. With the flag word 0
    // is reset too.
    ampKeep[0] = scribble;
    const std::vector<u32> gate{0x2000001, 0, F(-96.0f), F(1.0f), 0, 0, 0};
    const std::vector<u32> dynFlag{0x2000000, 0, 0, 0, 0, 0, 0};
    const std::vector<u32> delayFlag{0x2020000, 0, F(0.2f), F(0.2f), F(0.2f), 0, 0};
    const std::vector<u32> modFlag{0x2030000, 0, F(0.9f), F(0.2f), F(0.2f), 0, F(0.002f)};
    const std::vector<u32> modKeep{0x2030002, 0, F(0.3f), F(10.0f), F(0.2f), 0, 0};
    const std::vector<u32> rvbFlag{0x2040000, 0, F(0.8f), F(0.1f), F(0.1f), F(0.1f), F(0.1f)};
    const std::vector<u32> rvbKeep{0x2040001, 0, F(0.1f), F(0.3f), 0, 0, 0};

    // One bit for each section, so a row can name several. These bits describe the expected
    // outcome and are not the section codes passed to InitPatchSect.
    enum Part { kAmp = 1, kCab = 2, kGate = 4, kDyn = 8, kDelay = 16, kMod = 32, kRvb = 64 };
    const std::pair<u32, int> rows[] = {
        {1, kAmp},
        {2, kCab},
        {255, kAmp | kCab},
        {0x100, kGate},
        {0x200, kDyn},
        {0x10000, kDelay},
        {0x20000, kMod},
        {0x40000, kRvb},
        {0xFF00, kGate | kDyn},
        {0xFF0000, kDelay | kMod | kRvb},
        {0xFFFF00, kGate | kDyn | kDelay | kMod | kRvb},
        {0x1000000, 0},
    };
    for (const auto& row : rows) {
        // The pair is unpacked into plain variables because the lambda below uses parts, and a
        // structured binding cannot be captured before C++20.
        const u32 code = row.first;
        const int parts = row.second;
        for (bool flag : {true, false}) {
            SCOPED_TRACE(testing::Message() << std::hex << code << (flag ? " with" : " without") << " the flag");
            QvDocCWPatch doc = Scribbled();
            const QvDocCWPatch before = Scribbled();
            EXPECT_TRUE(doc.InitPatchSect(code, flag));
            // Checks both directions: a section named by the row must hold its reset values, and
            // one that is not named must still hold the scribbled ones.
            const auto expect = [&](int part, const std::vector<u32>& actual, const std::vector<u32>& reset,
                                    const std::vector<u32>& old) { EXPECT_EQ(actual, (parts & part) ? reset : old); };
            expect(kAmp, QvRecordWords(doc.GetAmp()), flag ? QvOldDefaultAmp() : ampKeep, untouchedAmp);
            expect(kCab, QvRecordWords(doc.GetCab()), {flag ? 0x1000003u : 0x1000009u, 1},
                   QvRecordWords(before.GetCab()));
            expect(kGate, QvRecordWords(doc.GetNoiseGate()), gate, QvRecordWords(before.GetNoiseGate()));
            // The scribbled dynamics and delay hold their own models already.
            expect(kDyn, QvRecordWords(doc.GetDynamics()), dynFlag, QvRecordWords(before.GetDynamics()));
            expect(kDelay, QvRecordWords(doc.GetDelay()), delayFlag, QvRecordWords(before.GetDelay()));
            expect(kMod, QvRecordWords(doc.GetModulation()), flag ? modFlag : modKeep,
                   QvRecordWords(before.GetModulation()));
            expect(kRvb, QvRecordWords(doc.GetReverb()), flag ? rvbFlag : rvbKeep, QvRecordWords(before.GetReverb()));
        }
    }
    // Codes are matched as whole values, not as bit masks: 3 is refused although 1 and 2 are
    // valid, and so is 0x300. A refused code changes nothing, whereas 0x1000000 above is accepted
    // and changes nothing either.
    for (u32 unknown : {0u, 3u, 0x300u, 0x80000u, 0xFFFFFFFFu}) {
        QvDocCWPatch doc = Scribbled();
        EXPECT_FALSE(doc.InitPatchSect(unknown, true)) << unknown;
        EXPECT_EQ(AllWords(doc), AllWords(Scribbled()));
    }
}

// Without the flag the values are chosen by the model already in the slot. A model without
// defaults of its own keeps its id and gets zeros. The gate differs: it goes back to 0x2000001
// whatever it held.
TEST(OldToneDefaults, ValuesFollowAKeptModelWithoutTheFlag)
{
    struct Case {
        u32 section;
        // A pointer to the non-const getter; its type selects that overload, so the same member
        // serves to plant the model and to read the result.
        _CWPA_EfxChunk& (QvDocCWPatch::*slot)();
        u32 model;
        std::vector<u32> expected;
    };
    const Case cases[] = {
        {0x20000,
         &QvDocCWPatch::GetModulation,
         0x2030001,
         {0x2030001, 0, F(0.2f), F(0.12f), F(-0.8721f), F(0.000744f), 0}},
        {0x20000, &QvDocCWPatch::GetModulation, 0x2030003, {0x2030003, 0, F(0.9f), F(0.1f), 0, 0, 0}},
        {0x20000, &QvDocCWPatch::GetModulation, 0x2039999, {0x2039999, 0, 0, 0, 0, 0, 0}},
        {0x10000, &QvDocCWPatch::GetDelay, 0x2020005, {0x2020005, 0, 0, 0, 0, 0, 0}},
        {0x40000, &QvDocCWPatch::GetReverb, 0x2040007, {0x2040007, 0, 0, 0, 0, 0, 0}},
        {0x200, &QvDocCWPatch::GetDynamics, 0x2000007, {0x2000007, 0, 0, 0, 0, 0, 0}},
        {0x100, &QvDocCWPatch::GetNoiseGate, 0x2000007, {0x2000001, 0, F(-96.0f), F(1.0f), 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.model);
        QvDocCWPatch doc = Scribbled();
        (doc.*c.slot)().model = c.model;
        ASSERT_TRUE(doc.InitPatchSect(c.section, false));
        EXPECT_EQ(QvRecordWords((doc.*c.slot)()), c.expected);
    }
}

// --- Import of an oldest-generation tone ----------------------------------------------------------

QvDocKELPatch OldestTone(const std::vector<std::pair<size_t, u8>>& bytes)
{
    QvDocKELPatch tone;
    const std::string raw = QvKELBytes(bytes);
    // A failed load is reported here but does not stop the test, since the helper returns a value
    // and so cannot use an ASSERT macro.
    EXPECT_TRUE(tone.LoadFromRawByteBuffer(raw.data()));
    return tone;
}

TEST(OldToneImport, AmpCabinetGateDelayAndReverb)
{
    const QvDocKELPatch tone = OldestTone({{0, 5},
                                           {3, 1},
                                           {5, 2},
                                           {6, 1},
                                           {7, 6},
                                           {8, 40},
                                           {9, 64},
                                           {10, 32},
                                           {15, 16},
                                           {16, 200},
                                           {17, 32},
                                           {29, 100},
                                           {34, 64},
                                           {36, 16},
                                           {38, 0},
                                           {39, 32},
                                           {43, 8},
                                           {44, 20},
                                           {46, 6}});
    QvDocCWPatch doc = Scribbled();
    doc.ImportKELPatch(&tone);
    // Levels are divided by 64: byte 9 is 64 and gives 1.0, byte 10 is 32 and gives 0.5, byte 15
    // is 16 and gives 0.25. The model index 40 in byte 8 arrives as 31.
    EXPECT_EQ(QvRecordWords(doc.GetAmp()),
              std::vector<u32>({31, 1, 6, 5, F(1.0f), F(0.5f), 0, 0, 0, 0, F(0.25f), 0x2010000, 0, F(0.9f), 0}));
    EXPECT_EQ(QvRecordWords(doc.GetCab()), std::vector<u32>({0x100000F, 1}));
    EXPECT_EQ(QvRecordWords(doc.GetNoiseGate()), std::vector<u32>({0x2000001, 1, F(0.0f), F(0.5f), 0, 0, 0}));
    // The time is the 32-bit number in bytes 26 to 29, here 100, divided by 31200 to give seconds.
    // Bytes 34 and 36 give 64/64 and 16/64.
    EXPECT_EQ(QvRecordWords(doc.GetDelay()),
              std::vector<u32>({0x2020000, 1, F(100.0f / 31200.0f), F(1.0f), F(0.25f), 0, 0}));
    EXPECT_EQ(QvRecordWords(doc.GetReverb()), std::vector<u32>({0x2040001, 1, F(0.5f), F(0.125f), 0, 0, 0}));
    // Effect type 6 selects nothing: the effects' defaults stay.
    const QvDocCWPatch defaults;
    EXPECT_EQ(QvRecordWords(doc.GetModulation()), QvRecordWords(defaults.GetModulation()));
    EXPECT_EQ(QvRecordWords(doc.GetDynamics()), QvRecordWords(defaults.GetDynamics()));
}

TEST(OldToneImport, DelayTimeAndGateThresholdAreLimited)
{
    struct Case {
        u8 timeBytes[4];  // big-endian in device data
        u8 gate;
        float seconds, threshold;
    };
    // 0x20000 is 131072, or about 4.2 seconds, and is cut to 3; 0x79E0 is 31200, exactly 1 second.
    // All bits set must also give 3, so the number is unsigned. The threshold is the byte minus
    // 96, with 0 as its upper limit.
    const Case cases[] = {
        {{0, 2, 0, 0}, 0, 3.0f, -96.0f},
        {{0, 1, 0x7F, 0xFF}, 96, 3.0f, 0.0f},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 255, 3.0f, 0.0f},
        {{0, 0, 0x79, 0xE0}, 48, 1.0f, -48.0f},
        {{0, 0, 0, 0}, 1, 0.0f, -95.0f},
    };
    for (const Case& c : cases) {
        const QvDocKELPatch tone = OldestTone({{26, c.timeBytes[0]},
                                               {27, c.timeBytes[1]},
                                               {28, c.timeBytes[2]},
                                               {29, c.timeBytes[3]},
                                               {16, c.gate},
                                               {38, 1}});
        QvDocCWPatch doc;
        doc.ImportKELPatch(&tone);
        EXPECT_EQ(doc.GetDelay().v[0], F(c.seconds)) << c.seconds;
        EXPECT_EQ(doc.GetNoiseGate().v[0], F(c.threshold)) << c.threshold;
    }
}

// The scribbled start shows that the import resets the slots first: a type that fills neither
// leaves defaults behind, not the old words. Byte 4 switches the modulation on, but the dynamics
// follow byte 48: 0 switches them off, 4 gives value 3.
TEST(OldToneImport, EveryEffectType)
{
    struct Case {
        u8 type;
        u8 byte48;
        std::vector<u32> modulation;  // empty: the modulation defaults stay
        std::vector<u32> dynamics;    // empty: the dynamics defaults stay
    };
    const std::vector<u32> mod0{0x2030000, 1, F(0.9f), F(0.2f), F(0.2f), 0, F(0.002f)};
    // The last word stays at 0.002 from the modulation defaults, because this model sets just the
    // four values before it. InitPatchSect without the flag gives 0 there instead.
    const std::vector<u32> mod1{0x2030001, 1, F(0.2f), F(0.12f), F(-0.8721f), F(0.000744f), F(0.002f)};
    const std::vector<u32> mod2{0x2030002, 1, F(0.3f), F(10.0f), F(0.2f), 0, F(0.002f)};
    const std::vector<u32> mod3{0x2030003, 1, F(0.9f), F(0.1f), 0, 0, F(0.002f)};
    const Case cases[] = {
        {0, 0, mod0, {}},
        {4, 0, mod0, {}},
        {8, 0, mod0, {}},
        {12, 0, mod0, {}},
        {1, 0, mod1, {}},
        {3, 0, mod1, {}},
        {13, 0, mod1, {}},
        {15, 0, mod1, {}},
        {2, 0, mod2, {}},
        {5, 0, mod3, {}},
        {9, 0, mod3, {}},
        {7, 0, {}, {0x2000000, 0, 1, 0, 0, 0, 0}},
        {7, 4, {}, {0x2000000, 1, 3, 0, 0, 0, 0}},
        {11, 1, {}, {0x2000000, 1, 0, 0, 0, 0, 0}},
        {6, 9, {}, {}},
        {10, 9, {}, {}},
        {14, 9, {}, {}},
        {16, 9, {}, {}},
        {255, 9, {}, {}},
    };
    const QvDocCWPatch defaults;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        const QvDocKELPatch tone = OldestTone({{4, 1}, {46, c.type}, {48, c.byte48}});
        QvDocCWPatch doc = Scribbled();
        doc.ImportKELPatch(&tone);
        EXPECT_EQ(QvRecordWords(doc.GetModulation()),
                  c.modulation.empty() ? QvRecordWords(defaults.GetModulation()) : c.modulation);
        EXPECT_EQ(QvRecordWords(doc.GetDynamics()),
                  c.dynamics.empty() ? QvRecordWords(defaults.GetDynamics()) : c.dynamics);
    }
}

// Kind 3 gives model 0x2040000 with five values from bytes 39 to 43, each divided by 64. Kind 0,
// tested above, gives 0x2040001 with two values, from bytes 39 and 43.
TEST(OldToneImport, ReverbKindPicksTheModel)
{
    const QvDocKELPatch tone = OldestTone({{5, 1}, {38, 3}, {39, 64}, {40, 32}, {41, 16}, {42, 8}, {43, 0}});
    QvDocCWPatch doc;
    doc.ImportKELPatch(&tone);
    EXPECT_EQ(QvRecordWords(doc.GetReverb()),
              std::vector<u32>({0x2040000, 1, F(1.0f), F(0.5f), F(0.25f), F(0.125f), 0}));
}

// A null source still resets the document, so a caller must not expect its old contents to
// survive.
TEST(OldToneImport, NullSourceGivesTheDefaults)
{
    QvDocCWPatch doc = Scribbled();
    doc.ImportKELPatch(nullptr);
    EXPECT_EQ(AllWords(doc), AllWords(QvDocCWPatch()));
}

}  // namespace
