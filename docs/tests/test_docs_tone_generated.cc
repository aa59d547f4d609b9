// The tone document against the generator's tone files: each loads with the
// content its listing gives (with the document's own fix-ups on top), the
// empty and the full tone save back byte for byte, and the fault files
// answer their codes.
#include "QvDocPatch.h"
#include "QvMIDIMapping.h"
#include "support/QvPinnedCalendar.h"
#include "support/QvToneFixtures.h"
#include "support/QvToneStreams.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The metadata tag of each text chunk id.
const std::map<std::string, QV_META_TAG_ENUM> kTextTags = {
    {"ISTL", kQvMetaTagStyle},    {"ISST", kQvMetaTagSubStyle},  {"IBND", kQvMetaTagBand},
    {"IGTR", kQvMetaTagGuitar},   {"ISNG", kQvMetaTagSong},      {"IPUS", kQvMetaTagPickupSelector},
    {"IPUP", kQvMetaTagPickup},   {"ICMT", kQvMetaTagComment},   {"IDAT", kQvMetaTagSaveTime},
    {"IAMP", kQvMetaTagAmpModel}, {"IAUT", kQvMetaTagAuthor},    {"IAPP", kQvMetaTagAppName},
    {"IAPV", kQvMetaTagAppVersion}, {"IINS", kQvMetaTagInstrument}, {"IRAT", kQvMetaTagRating},
    {"ILOC", kQvMetaTagLocation},
};

// Decides for which products the expected content departs from the listing. A tone file of another
// product is compared with its listing as it stands, so a new file whose product gets these
// fix-ups needs its id here.
bool IsZR(u32 product)
{
    return product == 0x30002 || product == 0x30005 || product == 0x3000A;
}

// The load enables both volume slots of a ZR tone and shows them; it
// enables the cabinet and leaves it as shown or hidden.
bool VolumeForcedOn(u32 product, u32 slot)
{
    return IsZR(product) && (slot == 0x20001 || slot == 0x50002);
}

// This looks at product and slot alone. That an empty cabinet slot stays off is left to the
// caller, which also looks at the model.
bool CabinetForcedOn(u32 product, u32 slot)
{
    return IsZR(product) && slot == 0x30001;
}

// Splits a list at its commas and reads each part as a hex number, with or without 0x in front. An
// empty list gives no words, but an empty part between two commas makes stoul throw, which fails
// the test.
std::vector<u32> Words(const std::string& list)
{
    std::vector<u32> words;
    std::stringstream in(list);
    for (std::string word; std::getline(in, word, ',');)
        words.push_back(u32(std::stoul(word, nullptr, 16)));
    return words;
}

// Compares a loaded tone with the records of its listing, kind by kind: head, slots with their
// parameters, texts and mappings. A failing ASSERT ends this function but not the test that called
// it, so the call should stay the last step there.
void ExpectListedContent(QvDocPatch& tone, const std::vector<std::string>& listing)
{
    // at throws if the listing has no tone record, so a broken listing fails the test instead of
    // being compared as empty.
    const std::string head = ListingRecords(listing, "tone").at(0);
    EXPECT_EQ(tone.GetFileType(), ListingNumber(head, "type"));
    EXPECT_EQ(tone.GetFileVersion(), ListingNumber(head, "file_version"));
    const u32 product = ListingNumber(head, "product");
    EXPECT_EQ(tone.GetProductID(), product);
    EXPECT_EQ(tone.GetProductVersion().GetVersion(), ListingNumber(head, "version"));
    EXPECT_EQ(tone.GetEmbeddedPatchName(), ListingField(head, "name")->c_str());

    const std::vector<std::string> slots = ListingRecords(listing, "slot");
    // The loop below looks up the listed slots only, so a slot that the tone has beyond them would
    // show up here and nowhere else.
    EXPECT_EQ(tone.GetModelCount(), slots.size());
    for (const std::string& line : slots) {
        SCOPED_TRACE(line);
        const u32 slot = ListingNumber(line, "id");
        const QvDocPatch::MODEL* model = tone.GetModelPtr(slot);
        // The model is used on the next lines, so a missing slot has to end the comparison here.
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->id, ListingNumber(line, "model"));
        EXPECT_EQ(model->variant, ListingNumber(line, "variant"));
        EXPECT_EQ(model->link, ListingNumber(line, "link"));
        const bool volume = VolumeForcedOn(product, slot);
        // For product 0x30005, a cabinet in slot 0x30001 that is listed with enabled=0 is expected
        // to be enabled, unless the slot holds no model. Its visible flag stays as listed, whereas
        // a volume slot is expected to be both enabled and visible.
        const bool enabled = volume || (CabinetForcedOn(product, slot) && model->id != QvDocPatch::kNoModel);
        EXPECT_EQ(model->enabled, enabled ? 1u : ListingNumber(line, "enabled"));
        EXPECT_EQ(model->visible, volume ? 1u : ListingNumber(line, "visible"));

        std::vector<std::string> expected;
        // The listing's param records cover all slots, so the ones of this slot are picked out.
        // Each is cut from its id on, which drops the slot and leaves text of the form that is
        // built below.
        for (const std::string& param : ListingRecords(listing, "param")) {
            if (ListingNumber(param, "slot") == slot)
                expected.push_back(param.substr(param.find(" id=")));
        }
        std::vector<std::string> loaded;
        u32 id = 0;
        _QvVALUE32EX value{};
        for (bool more = tone.GetFirstParam(slot, id, value); more; more = tone.GetNextParam(id, value)) {
            char text[64];
            // The format has to match the listing's spelling to the letter, with upper-case hex
            // digits padded to eight, because the two are compared as text. The longest result has
            // 46 characters, which fits the buffer.
            std::snprintf(text, sizeof text, " id=0x%08X type=%u bits=0x%08X", id, value.type, value.value);
            loaded.push_back(text);
        }
        // Whole lists are compared, so a missing, extra or reordered parameter fails the test, and
        // the message shows both lists.
        EXPECT_EQ(loaded, expected);
    }

    const std::vector<std::string> texts = ListingRecords(listing, "text");
    // The count catches texts that the tone has and the listing lacks. The loop then checks the
    // listed ones, and a chunk id that is missing from kTextTags makes at throw.
    EXPECT_EQ(tone.GetMetaDataObj().GetNumberOfItems(), texts.size());
    for (const std::string& line : texts)
        EXPECT_EQ(tone.QueryMetaData(kTextTags.at(*ListingField(line, "id"))), ListingField(line, "value")->c_str())
            << line;

    const QvMIDIMapping& mapping = *tone.GetMidiMappingPtr();
    const std::vector<std::string> mappings = ListingRecords(listing, "mapping");
    // The loop takes its length from the listing and uses it to index the tone's mappings, so the
    // two counts have to agree before it starts.
    ASSERT_EQ(mapping.GetNumMappings(), mappings.size());
    for (u32 k = 0; k < mappings.size(); ++k) {
        SCOPED_TRACE(mappings[k]);
        const QvMIDIMapEntry& entry = *mapping.GetMapping(k);
        const u8* t = entry.messageTemplate;
        // The four template bytes are packed with the first one on top, so B0 07 00 00 is compared
        // as 0xB0070000. The casts to u32 come before the shifts because a byte would otherwise be
        // widened to a signed int, which B0 shifted by 24 does not fit.
        EXPECT_EQ(u32(t[0]) << 24 | u32(t[1]) << 16 | u32(t[2]) << 8 | t[3], ListingNumber(mappings[k], "template"));
        EXPECT_EQ(entry.range.GetDataType(), ListingNumber(mappings[k], "type"));
        EXPECT_EQ(entry.range.GetMinimumWord(), ListingNumber(mappings[k], "min"));
        EXPECT_EQ(entry.range.GetMaximumWord(), ListingNumber(mappings[k], "max"));
        EXPECT_EQ(entry.range.GetThirdWord(), ListingNumber(mappings[k], "third"));
        EXPECT_EQ(std::vector<u32>(entry.targetWords, entry.targetWords + QvMIDIMapEntry::kTargetWordCount),
                  Words(*ListingField(mappings[k], "targets")));
    }
}

class ToneGenerated : public testing::TestWithParam<const char*> {};

TEST_P(ToneGenerated, LoadsWithItsListingsContent)
{
    QvDocPatch tone;
    ASSERT_EQ(QvLoadToneBytes(tone, ToneFixture(GetParam())), kQvOK);
    // The fix-ups may have changed slots during the load, but a tone that was just loaded must not
    // count as modified.
    EXPECT_FALSE(tone.IsModified());
    ExpectListedContent(tone, ToneFixtureListing(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Files, ToneGenerated,
    testing::Values("empty.qvt", "full.qvt", "fx_setup.qvt", "amp_setup.qvt", "old_info.qvt", "dup_modl.qvt",
                    "odd_icmt.qvt", "lone_surrogate.qvt", "visible.qvt"),
    [](const auto& info) {
        // gtest allows only letters, digits and underscores in these names, so the extension is
        // cut off at the dot: old_info.qvt becomes old_info.
        std::string name = info.param;
        return name.substr(0, name.find('.'));
    });

// The calendar is pinned because a save writes the current time into the texts. With a running
// clock the saved bytes would differ from the file's.
class ToneGeneratedRoundTrip : public QvPinnedCalendarTest, public testing::WithParamInterface<const char*> {};

TEST_P(ToneGeneratedRoundTrip, SavesTheBytesItWasLoadedFrom)
{
    const std::vector<u8> bytes = ToneFixture(GetParam());
    QvDocPatch tone;
    ASSERT_EQ(QvLoadToneBytes(tone, bytes), kQvOK);
    std::vector<u8> saved;
    ASSERT_EQ(QvSaveToneBytes(tone, saved), kQvOK);
    EXPECT_EQ(saved, bytes);
}

INSTANTIATE_TEST_SUITE_P(Files, ToneGeneratedRoundTrip, testing::Values("empty.qvt", "full.qvt", "amp_setup.qvt"),
    [](const auto& info) {
        std::string name = info.param;
        return name.substr(0, name.find('.'));
    });

// Checks the tone file itself, without loading it as a tone, so it helps to tell a changed fixture
// from a changed loader. The size in the form's head leaves out the head's 8 bytes, which is why
// 172 bytes go with a size of 164.
TEST(ToneGeneratedEmpty, IsAForm164BytesLongWhoseTextListHoldsOnlyTheSaveTime)
{
    const std::vector<u8> bytes = ToneFixture("empty.qvt");
    ASSERT_EQ(bytes.size(), 172u);
    const std::vector<QvListedChunk> chunks = ListedChunks(ToneFixtureListing("empty.qvt"));
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].size, 164u);
    std::vector<std::string> inTexts;
    for (size_t k = 0; k < chunks.size(); ++k) {
        if (chunks[k].type != "UNFO")
            continue;
        // The chunks are listed flat and in file order, so those that lie inside the list are the
        // ones that follow it and start before its end. The first one at or beyond the end stops
        // the loop.
        for (size_t n = k + 1; n < chunks.size() && chunks[n].at < chunks[k].end; ++n)
            inTexts.push_back(chunks[n].id);
    }
    EXPECT_EQ(inTexts, std::vector<std::string>{"IDAT"});
}

struct FaultCase {
    const char* file;
    QvResult code;
};

// These files are damaged on purpose, and each is paired with the code its load must answer. Six
// are refused as bad files; the one whose mapping count goes beyond its chunk fails with a read
// error instead, because records are missing where the count promises them.
class ToneGeneratedFault : public testing::TestWithParam<FaultCase> {};

TEST_P(ToneGeneratedFault, AnswersItsCodeAndLeavesTheToneCleared)
{
    QvDocPatch tone;
    // The model gives the failed load something to clear; in a new tone, a count of 0 would prove
    // nothing.
    tone.LoadModel(0x20000, 0x20B0000, 0);
    EXPECT_EQ(QvLoadToneBytes(tone, ToneFixture(GetParam().file)), GetParam().code);
    EXPECT_EQ(tone.GetModelCount(), 0u);
    EXPECT_EQ(tone.GetMidiMappingPtr()->GetNumMappings(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, ToneGeneratedFault,
    testing::Values(FaultCase{"fault_size_past_end.qvt", kQvDocErrBadFile},
                    FaultCase{"fault_short_pinf.qvt", kQvDocErrBadFile},
                    FaultCase{"fault_short_minf.qvt", kQvDocErrBadFile},
                    FaultCase{"fault_short_parm.qvt", kQvDocErrBadFile},
                    FaultCase{"fault_midm_count_beyond.qvt", kQvFileErrRead},
                    FaultCase{"fault_form_size_below_4.qvt", kQvDocErrBadFile},
                    FaultCase{"fault_cut_in_patc.qvt", kQvDocErrBadFile}),
    [](const auto& info) {
        std::string name = info.param.file;
        return name.substr(0, name.find('.'));
    });

}  // namespace
