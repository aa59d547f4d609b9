// The older tone formats on the generator's files: each loads with its
// listing's content, the saved ones round-trip byte for byte, the faults it
// carries give what the readers promise, and every file cut short or with a
// byte flipped leaves the readers sound.
#include "QvDocCWPatch.h"
#include "QvDocKELPatch.h"
#include "QvDocPatch.h"
#include "QvDocSoundDiver.h"
#include "QvMemoryFile.h"
#include "support/QvFreshToneSettings.h"
#include "support/QvOldToneRecords.h"
#include "support/QvToneFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Looked up with at(), so a listing text whose id is not a key here throws and fails the test
// instead of being passed over.
const std::map<std::string, QV_META_TAG_ENUM> kTextTags = {
    {"ISTL", kQvMetaTagStyle},    {"ISST", kQvMetaTagSubStyle}, {"IBND", kQvMetaTagBand},
    {"IGTR", kQvMetaTagGuitar},   {"ISNG", kQvMetaTagSong},     {"IPUS", kQvMetaTagPickupSelector},
    {"IPUP", kQvMetaTagPickup},   {"ICMT", kQvMetaTagComment},  {"IDAT", kQvMetaTagSaveTime},
    {"IAMP", kQvMetaTagAmpModel},
};

// Splits a comma-separated field into words. The key must be on the line, because its value is
// taken without a check. For "0x10,3" the first comma is at 4, giving 16, then at becomes 5 and
// the rest up to the end gives 3. An empty field gives an empty vector.
std::vector<u32> Numbers(const std::string& line, const std::string& key)
{
    std::vector<u32> numbers;
    const std::string list = ListingField(line, key).value();
    for (size_t at = 0; at < list.size();) {
        // find returns npos when no comma is left; min turns that into the end of the text, so the
        // last number needs no closing comma.
        const size_t comma = std::min(list.find(',', at), list.size());
        // Base 0 lets the listing mix decimal with 0x-prefixed hex; it also means that a number
        // with a leading 0 is read as octal.
        numbers.push_back(u32(std::stoul(list.substr(at, comma - at), nullptr, 0)));
        at = comma + 1;
    }
    return numbers;
}

// Turns pairs of hex digits into bytes. A lone last digit is dropped, so "0A1" gives the single
// byte 0x0A; callers that need an exact length have to check the size themselves.
std::vector<u8> HexBytes(const std::string& hex)
{
    std::vector<u8> bytes;
    // Testing k + 1 against the size, rather than k against size() - 1, keeps an empty string from
    // wrapping round to a huge bound.
    for (size_t k = 0; k + 1 < hex.size(); k += 2)
        bytes.push_back(u8(std::stoul(hex.substr(k, 2), nullptr, 16)));
    return bytes;
}

// Flattens a whole document into words, so two documents can be compared in a single EXPECT_EQ.
constexpr auto AllWords = QvDocumentWords;

// A read-only stream over its own copy of bytes, open.
struct Stream {
    explicit Stream(std::vector<u8> content) : bytes(std::move(content)), file(bytes.data(), bytes.size())
    {
        // An EXPECT and not an ASSERT, since the fatal macros return from the function and cannot
        // be used in a constructor.
        EXPECT_EQ(file.Open(true, 0, false, false), kQvOK);
    }
    // Must stay declared ahead of file: members are initialised in the order of declaration, and
    // file is built from the address and size of this vector.
    std::vector<u8> bytes;
    QvMemoryFileStatic file;
};

// Saves the document into a growing memory file and hands back the result as a vector. The bytes
// are copied out because the file is local and ends with the function. The checks are EXPECTs, as
// ASSERT cannot be used in a function that returns a value.
std::vector<u8> Saved(QvDocCWPatch& doc)
{
    QvMemoryFile file;
    EXPECT_EQ(file.Open(false, 0, true, true), kQvOK);
    EXPECT_EQ(doc.SaveToStream(&file), kQvOK);
    const void* data = nullptr;
    u64 size = 0;
    EXPECT_EQ(file.GetData(data, size), kQvOK);
    return std::vector<u8>(static_cast<const u8*>(data), static_cast<const u8*>(data) + size);
}

// The listing's older tone compared with a loaded document.
void ExpectOlderTone(const QvDocCWPatch& doc, const std::vector<std::string>& listing)
{
    // Each at(0) throws if the listing has no record of that kind, so an incomplete listing fails
    // the test rather than skipping a comparison.
    EXPECT_EQ(doc.GetHead().head, ListingNumber(ListingRecords(listing, "cw").at(0), "head"));
    EXPECT_EQ(QvRecordWords(doc.GetAmp()), Numbers(ListingRecords(listing, "amp").at(0), "words"));
    const std::string cab = ListingRecords(listing, "cab").at(0);
    EXPECT_EQ(QvRecordWords(doc.GetCab()),
              std::vector<u32>({ListingNumber(cab, "model"), ListingNumber(cab, "enabled")}));
    // Ties the slot names of the listing to the document's records, so the order of the slot lines
    // has no effect on the comparison.
    const std::map<std::string, const _CWPA_EfxChunk*> slots = {{"noise_gate", &doc.GetNoiseGate()},
                                                                {"dynamics", &doc.GetDynamics()},
                                                                {"delay", &doc.GetDelay()},
                                                                {"modulation", &doc.GetModulation()},
                                                                {"reverb", &doc.GetReverb()}};
    const std::vector<std::string> slotLines = ListingRecords(listing, "slot");
    ASSERT_EQ(slotLines.size(), 5u);
    for (const std::string& line : slotLines) {
        // Builds the expected record in its word order: the model, the enabled flag, then the
        // parameters. A params field with too few or too many numbers makes the vectors differ in
        // length and so fails too.
        std::vector<u32> expected{ListingNumber(line, "model"), ListingNumber(line, "enabled")};
        const std::vector<u32> params = Numbers(line, "params");
        expected.insert(expected.end(), params.begin(), params.end());
        EXPECT_EQ(QvRecordWords(*slots.at(ListingField(line, "name").value())), expected) << line;
    }
    const std::vector<std::string> texts = ListingRecords(listing, "text");
    // The count catches a text that the document holds but the listing does not; the loop below
    // can only find missing or different ones.
    EXPECT_EQ(doc.GetMetaDataObj().GetNumberOfItems(), texts.size());
    for (const std::string& line : texts)
        EXPECT_EQ(doc.QueryMetaData(kTextTags.at(ListingField(line, "id").value())),
                  ListingField(line, "value")->c_str())
            << line;
}

// The listing's oldest tone ("kel" and "kel_u16" lines under prefix)
// compared with a tone's host-order record.
void ExpectOldestTone(const _KELPATCH& patch, const std::vector<std::string>& listing, const std::string& prefix)
{
    const std::string kel = ListingRecords(listing, prefix + "kel").at(0);
    const std::vector<u8> device = HexBytes(ListingField(kel, "bytes").value());
    // Has to be fatal: the byte loop below indexes device up to 70 and would read past the end of
    // a shorter list.
    ASSERT_EQ(device.size(), 71u);
    // Marks the bytes that belong to multi-byte numbers. Their order in the patch is the host's
    // and may differ from the listed bytes, so they are compared by value and left out of the byte
    // comparison. Bytes 26 to 33 are the two 32-bit numbers at 26 and 30.
    std::vector<bool> wide(71, false);
    for (size_t k = 26; k < 34; ++k)
        wide[k] = true;
    EXPECT_EQ(patch.GetU32(26), ListingNumber(kel, "delay_time"));
    EXPECT_EQ(patch.GetU32(30), ListingNumber(kel, "value30"));
    for (const std::string& line : ListingRecords(listing, prefix + "kel_u16")) {
        const u32 at = ListingNumber(line, "at");
        EXPECT_EQ(patch.GetU16(at), ListingNumber(line, "value")) << line;
        // A 16-bit number covers its own offset and the next one, so both leave the byte
        // comparison.
        wide[at] = wide[at + 1] = true;
    }
    for (size_t k = 0; k < 71; ++k) {
        if (!wide[k]) {
            EXPECT_EQ(patch.bytes[k], device[k]) << k;
        }
    }
    // The name takes the last 16 bytes of the record, 55 to 70. It is built with an explicit
    // length, as it need not end in a zero byte; then padding of spaces and zeros is cut from the
    // end only, which keeps the spaces inside a name.
    std::string name(reinterpret_cast<const char*>(patch.bytes + 55), 16);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
        name.pop_back();
    EXPECT_EQ(name, ListingField(kel, "name").value());
}

using OldToneGenerated = QvFreshToneTest;

// Saved with time 1700000000 and holding what a save writes for their content.
const char* const kSavedFiles[] = {"cw_default.cwt", "cw_texts.cwt", "cw_mod_0.cwt",    "cw_mod_1.cwt",
                                   "cw_mod_2.cwt",   "cw_mod_3.cwt", "cw_reverb_1.cwt", "cw_delay_other.cwt"};
// These must load with the content of their listing, but they take no part in the byte-for-byte
// save test.
const char* const kOtherOlderFiles[] = {"cw_normalise.cwt",       "cw_skipped.cwt",         "cw_bare.cwt",
                                        "cw_raw_bits.cwt",        "folder_5/tone_0001.cwt", "folder_5/tone_0002.cwt",
                                        "folder_5/tone_0003.cwt", "folder_5/tone_0004.cwt", "folder_5/tone_0005.cwt"};

TEST_F(OldToneGenerated, OlderToneFilesLoadWithTheirListing)
{
    std::vector<const char*> names(std::begin(kSavedFiles), std::end(kSavedFiles));
    names.insert(names.end(), std::begin(kOtherOlderFiles), std::end(kOtherOlderFiles));
    for (const char* name : names) {
        SCOPED_TRACE(name);
        QvDocCWPatch doc;
        Stream in(ToneFixture(name));
        ASSERT_EQ(doc.LoadFromStream(&in.file), kQvOK);
        ExpectOlderTone(doc, ToneFixtureListing(name));
    }
}

TEST_F(OldToneGenerated, SavedOlderToneFilesRoundTripByteForByte)
{
    // Loading and saving must give back the same bytes. Afterwards the sizes the document computes
    // for its containers are held against the listed chunk sizes; a file without one of these
    // chunks gets no check for it.
    for (const char* name : kSavedFiles) {
        SCOPED_TRACE(name);
        const std::vector<u8> bytes = ToneFixture(name);
        QvDocCWPatch doc;
        Stream in(bytes);
        ASSERT_EQ(doc.LoadFromStream(&in.file), kQvOK);
        EXPECT_EQ(Saved(doc), bytes);
        for (const QvListedChunk& chunk : ListedChunks(ToneFixtureListing(name))) {
            if (chunk.type == "PRFX") {
                EXPECT_EQ(doc.GetPreFXContainerSize(), chunk.size);
            }
            if (chunk.type == "POFX") {
                EXPECT_EQ(doc.GetPostFXContainerSize(), chunk.size);
            }
            if (chunk.type == "INFO") {
                EXPECT_EQ(doc.GetSizeofInfoChunks(), chunk.size);
            }
        }
    }
}

TEST_F(OldToneGenerated, MissingPartsGiveTheEngineCode)
{
    for (const char* part : {"HEAD", "TONE", "AMP", "CAB"}) {
        SCOPED_TRACE(part);
        QvDocCWPatch doc;
        Stream in(ToneFixture(std::string("fault_missing_") + part + ".cwt"));
        EXPECT_EQ(doc.LoadFromStream(&in.file), kQvDocErrEndOfContainer);
        // A failed load must leave nothing half read: the document has to equal a newly built one,
        // and the texts are counted as well.
        EXPECT_EQ(AllWords(doc), AllWords(QvDocCWPatch()));
        EXPECT_EQ(doc.GetMetaDataObj().GetNumberOfItems(), 0u);
    }
}

// The fault files belong here too: the librarian reader must return kQvOK for them, and their
// listings tell which tones and entries it still finds.
const char* const kLibrarianFiles[] = {
    "lib_basic.syn",
    "lib_one_tone.syn",
    "lib_three_tones.syn",
    "lib_effect_types.syn",
    "lib_entries_20.syn",
    "fault_short_entry_4.syn",
    "fault_short_entry_12.syn",
    "fault_short_entry_only.syn",
    "fault_field_past_entry.syn",
    "fault_five_byte_length.syn",
    "fault_lent_past_file.syn",
    "fault_tone_without_field_3.syn",
    "fault_model_7.syn",
    "fault_amp_index_above_31.syn",
};

TEST_F(OldToneGenerated, LibrarianFilesLoadWithTheirListing)
{
    for (const char* name : kLibrarianFiles) {
        SCOPED_TRACE(name);
        const std::vector<std::string> listing = ToneFixtureListing(name);
        QvDocSoundDiver librarian;
        Stream in(ToneFixture(name));
        ASSERT_EQ(librarian.LoadFromStream(&in.file), kQvOK);
        const std::string head = ListingRecords(listing, "librarian").at(0);
        // Fatal, because the loop below asks the listing for one record per tone and at(0) would
        // throw where it has none.
        ASSERT_EQ(librarian.GetNumKELPatches(), ListingNumber(head, "tones"));
        // The listing puts "@0 ", "@1 " and so on before the lines of each tone, which is how one
        // file can describe several.
        for (u32 k = 0; k < librarian.GetNumKELPatches(); ++k)
            ExpectOldestTone(librarian.GetKELPatch(k)->GetPatch(), listing, "@" + std::to_string(k) + " ");

        // Each entry is found by its kind, model and sub-type, with the first
        // field of each type.
        std::map<std::tuple<u32, u32, u32>, u32> ordinals;
        std::map<u32, u32> ordinalOf;
        std::map<u32, std::tuple<u32, u32, u32>> keyOf;
        for (const std::string& line : ListingRecords(listing, "entry")) {
            // An entry under 4 bytes gets no key and no ordinal, so it is missing from the
            // expected counts, and its field lines are skipped below as well.
            if (ListingNumber(line, "size") < 4)
                continue;
            const auto key = std::make_tuple(ListingNumber(line, "kind"), ListingNumber(line, "model"),
                                             ListingNumber(line, "sub_type"));
            // The old count becomes the entry's ordinal among its equals: three entries with one
            // key get 0, 1 and 2 and leave the count at 3. GetEntryDataByType takes this ordinal,
            // not the index in the file.
            ordinalOf[ListingNumber(line, "index")] = ordinals[key]++;
            keyOf[ListingNumber(line, "index")] = key;
        }
        for (const auto& [key, count] : ordinals) {
            // The list goes to the reader without a length, so 0xFF follows the one model to close
            // it.
            const u8 list[] = {u8(std::get<1>(key)), 0xFF};
            EXPECT_EQ(librarian.GetNumEntriesOfType(u8(std::get<0>(key)), list, u8(std::get<2>(key))), count);
        }
        std::map<std::pair<u32, u32>, bool> seen;
        for (const std::string& line : ListingRecords(listing, "field")) {
            const u32 entry = ListingNumber(line, "entry");
            const u32 type = ListingNumber(line, "type");
            // The lookup names a field by type alone and can reach only the first of that type in
            // an entry, so later lines with the same type are passed over.
            if (seen[{entry, type}] || keyOf.count(entry) == 0)
                continue;
            seen[{entry, type}] = true;
            const auto key = keyOf.at(entry);
            const u8 list[] = {u8(std::get<1>(key)), 0xFF};
            u32 length = 0;
            EXPECT_NE(librarian.GetEntryDataByType(u8(std::get<0>(key)), list, u8(std::get<2>(key)),
                                                   ordinalOf.at(entry), u8(type), length),
                      nullptr)
                << line;
            EXPECT_EQ(length, ListingNumber(line, "length")) << line;
        }
    }
}

TEST_F(OldToneGenerated, LibrarianFilesAreRecognisedByTheirToneEntries)
{
    // A librarian file counts as an oldest-tone file only if it has a tone entry.
    // fault_model_7.syn and fault_short_entry_only.syn load without error in the librarian reader,
    // yet are recognised only as the general librarian type.
    const std::pair<const char*, u32> cases[] = {
        {"lib_three_tones.syn", kQvFileTypeKELPatch},
        {"fault_short_entry_4.syn", kQvFileTypeKELPatch},
        {"fault_tone_without_field_3.syn", kQvFileTypeKELPatch},
        {"fault_model_7.syn", kQvFileTypeSoundDiver},
        {"fault_short_entry_only.syn", kQvFileTypeSoundDiver},
        {"cw_default.cwt", kQvFileTypeCWPatch},
        {"kel_dump.syx", kQvFileTypeSysexDump0101},
    };
    for (const auto& [name, code] : cases) {
        SCOPED_TRACE(name);
        Stream in(ToneFixture(name));
        EXPECT_EQ(QvDocPatch::TryFile(&in.file, 0), code);
    }
}

TEST_F(OldToneGenerated, OldestTonesFromDumpsAndRawBytes)
{
    for (const char* name : {"kel_dump.syx", "kel_dump_flag.syx"}) {
        SCOPED_TRACE(name);
        const std::vector<u8> dump = ToneFixture(name);
        QvDocKELPatch tone;
        ASSERT_TRUE(tone.LoadFromSysexBuffer(dump.data(), dump.size()));
        ExpectOldestTone(tone.GetPatch(), ToneFixtureListing(name), "");
        // The same dump with its last two bytes cut off must be refused. This comes after the
        // content check, so it cannot affect what that check reads.
        EXPECT_FALSE(tone.LoadFromSysexBuffer(dump.data(), dump.size() - 2));
    }
    for (const char* name : {"kel_raw.bin", "fault_amp_index_above_31.bin"}) {
        SCOPED_TRACE(name);
        const std::vector<u8> raw = ToneFixture(name);
        // LoadFromRawByteBuffer is given a pointer and no length, so the 71 bytes have to be
        // confirmed before the call.
        ASSERT_EQ(raw.size(), 71u);
        QvDocKELPatch tone;
        ASSERT_TRUE(tone.LoadFromRawByteBuffer(raw.data()));
        ExpectOldestTone(tone.GetPatch(), ToneFixtureListing(name), "");
        QvDocCWPatch older;
        older.ImportKELPatch(&tone);
        // Byte 8 is the amp index, and both imports limit it to 31: a raw value of 9 stays 9,
        // while 40 becomes 31.
        EXPECT_EQ(older.GetAmp().w[0], std::min<u32>(raw[8], 31));
        QvDocPatch imported;
        ASSERT_EQ(imported.ImportKEL20Patch(&tone), kQvOK);
        EXPECT_EQ(imported.GetLoadedModel(0x30000, nullptr), std::min<u32>(raw[8], 31));
    }
}

TEST_F(OldToneGenerated, TheToneDocumentLoadsBothKinds)
{
    QvDocPatch older;
    ASSERT_EQ(older.Load(ToneFixturePath("cw_texts.cwt").c_str()), kQvOK);
    EXPECT_EQ(older.GetProductID(), 0x80000u);
    EXPECT_EQ(older.GetPathName(), ToneFixturePath("cw_texts.cwt").c_str());
    EXPECT_EQ(older.QueryMetaData(kQvMetaTagComment), "An odd comment.");

    // A null firstTone in a case that loads means that the amp is checked instead of the name:
    // index 31 must be found in slot 0x30000.
    const struct {
        const char* name;
        QvResult result;
        const char* firstTone;
    } cases[] = {
        {"lib_three_tones.syn", kQvOK, "First"},          {"fault_tone_without_field_3.syn", kQvOK, "First"},
        {"fault_short_entry_4.syn", kQvOK, "First"},      {"fault_amp_index_above_31.syn", kQvOK, nullptr},
        {"fault_model_7.syn", kQvDocErrBadFile, nullptr}, {"fault_short_entry_only.syn", kQvDocErrBadFile, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QvDocPatch tone;
        ASSERT_EQ(tone.Load(ToneFixturePath(c.name).c_str()), c.result);
        // The path stays empty on success too, unlike for the older tone above, which keeps the
        // path it was loaded from.
        EXPECT_EQ(tone.GetPathName(), "");
        if (QvFailed(c.result)) {
            EXPECT_EQ(tone.GetModelCount(), 0u);
            continue;
        }
        EXPECT_EQ(tone.GetProductID(), 0x300u);
        EXPECT_EQ(tone.GetProductVersion().GetVersion(), 0x02000000u);
        if (c.firstTone != nullptr) {
            EXPECT_EQ(tone.GetEmbeddedPatchName(), c.firstTone);
        } else {
            EXPECT_EQ(tone.GetLoadedModel(0x30000, nullptr), 31u);
        }
    }
}

// --- Bad input ----------------------------------------------------------------------------------------

std::vector<std::string> AllFixtures()
{
    std::vector<std::string> names;
    const std::filesystem::path root = ToneFixturePath("");
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        const std::string ext = item.path().extension().string();
        if (item.is_regular_file() && (ext == ".cwt" || ext == ".syn" || ext == ".syx" || ext == ".bin"))
            names.push_back(std::filesystem::relative(item.path(), root).string());
    }
    // The order of a directory walk is unspecified; sorting makes each run visit the files, and so
    // report failures, in the same order.
    std::sort(names.begin(), names.end());
    return names;
}

// Every reader on bytes: none may fail unsoundly, and a failed load leaves
// defaults or nothing.
void ReadAllWays(const std::vector<u8>& bytes, bool olderToneMustFail)
{
    {
        // Each reader has its own block with a new document and a new stream, so neither a moved
        // read position nor leftover content can pass from one to the next.
        QvDocCWPatch doc;
        Stream in(bytes);
        const QvResult result = doc.LoadFromStream(&in.file);
        // Set for cut .cwt files only. A flipped byte may land in plain data and still give a
        // readable tone, so there either result is accepted.
        if (olderToneMustFail) {
            EXPECT_TRUE(QvFailed(result));
        }
        if (QvFailed(result)) {
            EXPECT_EQ(AllWords(doc), AllWords(QvDocCWPatch()));
            EXPECT_EQ(doc.GetMetaDataObj().GetNumberOfItems(), 0u);
        }
    }
    {
        QvDocSoundDiver librarian;
        Stream in(bytes);
        if (QvFailed(librarian.LoadFromStream(&in.file))) {
            EXPECT_EQ(librarian.GetNumKELPatches(), 0u);
        }
    }
    {
        QvDocPatch tone;
        Stream in(bytes);
        if (QvFailed(tone.LoadFromStream(&in.file))) {
            EXPECT_EQ(tone.GetModelCount(), 0u);
        }
    }
    QvDocKELPatch dump;
    // Either answer is fine here; the call only has to return soundly. The cast shows that the
    // result is dropped on purpose.
    static_cast<void>(dump.LoadFromSysexBuffer(bytes.data(), bytes.size()));
}

TEST_F(OldToneGenerated, EveryFileCutShortOrWithAByteFlipped)
{
    const std::vector<std::string> names = AllFixtures();
    // Without this, a missing or empty fixture folder would let the test pass with nothing read.
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::vector<u8> bytes = ToneFixture(name);
        const bool older = name.ends_with(".cwt");
        // Each file is cut and flipped at about 128 places spread over it.
        const size_t step = std::max<size_t>(1, bytes.size() / 128);
        // Starts with an empty file and stops before the full length, so each cut really takes
        // bytes away.
        for (size_t cut = 0; cut < bytes.size(); cut += step) {
            SCOPED_TRACE(testing::Message() << "cut at " << cut);
            ReadAllWays(std::vector<u8>(bytes.begin(), bytes.begin() + cut), older);
            // Stops at the first failure; otherwise a single fault could repeat its messages for
            // each further place and file.
            if (HasFailure())
                return;
        }
        for (size_t at = 0; at < bytes.size(); at += step) {
            SCOPED_TRACE(testing::Message() << "flipped at " << at);
            // 0xFF inverts the whole byte and 0x01 changes its lowest bit, so 0x47 becomes 0xB8
            // and 0x46: one value far away and one right beside it. Each mask works on a new copy,
            // so only one byte differs from the file.
            for (u8 mask : {u8(0xFF), u8(0x01)}) {
                std::vector<u8> flipped = bytes;
                flipped[at] ^= mask;
                ReadAllWays(flipped, false);
            }
            if (HasFailure())
                return;
        }
    }
}

}  // namespace
