// Tone dumps and J4 images from the generator, which writes them from the
// layouts alone, each with a listing of the fields it set: canonical dumps
// read and written back, the default images, memory locations, J4 images and
// slots read against their listings, obsolete models rewritten, the fault
// files refused or read safely, and every file cut and flipped.
#include "QvDocPatch.h"
#include "QvDumpImages.h"
#include "QvTempFolder.h"
#include "QvVQNToneBuffer.h"
#include "support/QvFreshToneSettings.h"
#include "support/QvToneFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr u32 kInt = QvDocPatch::kValueTypeInteger;

// The folder comes from a macro set by the build, so the tests do not depend on the directory they
// are run from.
std::string FixturePath(const std::string& name)
{
    return std::string(QV_TONE_DUMP_FIXTURES) + "/" + name;
}

// A missing file throws, which ends the test with the file's name instead of letting it go on with
// an empty dump that a refusal test would accept.
std::vector<u8> Fixture(const std::string& name)
{
    std::ifstream in(FixturePath(name), std::ios::binary);
    if (!in)
        throw std::runtime_error("missing " + name + " (the tone_dumps fixture step makes it)");
    // The stream buffer iterator hands over raw bytes; formatted reading would skip those that
    // look like white space.
    return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
}

// A listing lies beside its fixture under the full name plus ".content", so "j4_slot.j4" has
// "j4_slot.j4.content".
std::vector<std::string> Listing(const std::string& name)
{
    std::ifstream in(FixturePath(name) + ".content");
    if (!in)
        throw std::runtime_error("missing listing of " + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Only the last extension counts, so "x.syx.content" is not taken for a ".syx" file. The names are
// sorted because a directory is walked in no fixed order, and failures should come in the same
// order on each run.
std::vector<std::string> FixtureNames(const std::string& extension)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(QV_TONE_DUMP_FIXTURES)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == extension)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Everything a tone holds, to compare two tones.
using Contents = std::map<u32, std::tuple<u32, bool, std::vector<std::tuple<u32, u32, u32>>>>;

// Walks the loaded models and keys them by slot, each with its model, its enabled state and the
// parameters that are set. The tone's name, product and version are not included, so tests that
// care about those compare them separately.
Contents ContentsOf(QvDocPatch& tone)
{
    Contents contents;
    u32 model = 0;
    u32 slot = 0;
    for (bool more = tone.GetFirstModel(model, slot, nullptr); more; more = tone.GetNextModel(model, slot, nullptr)) {
        std::vector<std::tuple<u32, u32, u32>> params;
        const QvDocPatch::MODEL* record = tone.GetModelPtr(slot);
        for (u32 k = 0; k < record->params.GetCount(); ++k) {
            const QvDocPatch::PARAMVAL& param = *record->params.Get(k);
            // A parameter that exists in the record but was never set is left out, so it does not
            // count as a difference.
            if (param.set != 0)
                params.emplace_back(param.id, param.value.type, param.value.value);
        }
        // Vectors compare element by element, so sorting makes the order in which parameters were
        // added irrelevant. The expected contents are sorted in the same way.
        std::sort(params.begin(), params.end());
        contents[slot] = {model, tone.IsModelEnabled(slot), params};
    }
    return contents;
}

class ToneDumpFiles : public QvFreshToneTest {};

// --- Dumps -------------------------------------------------------------------------

struct DumpHead {
    // Says where a dump keeps its parts: the 32-byte name starts at nameAt and the 128 data bytes
    // start at dataAt, directly after it.
    u8 family;
    u32 product;
    u32 dataAt;
    u32 nameAt;
};

DumpHead HeadOf(const std::vector<std::string>& listing)
{
    const std::string line = ListingRecords(listing, "dump").at(0);
    const std::string header = *ListingField(line, "header");
    const u32 productByte = ListingNumber(line, "product_byte");
    // Dumps with header 0371 carry two more bytes ahead of the name, which moves the name from 7
    // to 9 and the data from 39 to 41.
    const bool located = header == "0371";
    // The product number joins a family base with the dump's product byte: byte 5 gives 0x30005,
    // or 0x80005 under header 0874.
    return {u8(header == "0874" ? 8 : 3), (header == "0874" ? 0x80000u : 0x30000u) | productByte, located ? 41u : 39u,
            located ? 9u : 7u};
}

TEST_F(ToneDumpFiles, CanonicalDumpsWriteBackExactly)
{
    const std::vector<std::string> names = FixtureNames(".syx");
    u32 checked = 0;
    for (const std::string& name : names) {
        // A result of 0 from rfind means that the name starts with the prefix. This passes over
        // canonical_0101.syx, which has to be refused and is tested as such further down.
        if (name.rfind("canonical_03", 0) != 0 && name.rfind("canonical_0874", 0) != 0)
            continue;
        // The total is compared after the loop, because with no matching files the loop body would
        // not run and the test would pass. The expected sum is 22, and a new canonical dump with
        // one of these prefixes has to raise it.
        ++checked;
        const std::vector<u8> dump = Fixture(name);
        const std::vector<std::string> listing = Listing(name);
        const DumpHead head = HeadOf(listing);
        // A firmware that takes Post EQ.
        QvDocPatch tone(0, QvVersion(0x02900000), 3, kPatchInst0);
        ASSERT_EQ(tone.LoadFromSysex(dump.data(), u32(dump.size())), kQvOK) << name;
        EXPECT_EQ(tone.GetProductID(), head.product) << name;
        EXPECT_EQ(std::string(tone.GetEmbeddedPatchName()), *ListingField(ListingRecords(listing, "dump")[0], "name"));
        EXPECT_FALSE(tone.IsModified());

        std::vector<u8> written(tone.GetPatchBufferLength());
        // 168 bytes are 7 of head, 32 of name, 128 of data and the closing F7. A 170-byte dump is
        // therefore written back without its two extra bytes, so the parts are compared at their
        // own offsets and not as whole files.
        ASSERT_EQ(written.size(), 168u) << name;
        ASSERT_TRUE(tone.GetPatchBuffer(written.data()));
        // The sixth byte is 0x74 whatever header was read, so a dump that came in as 0371 goes out
        // in the shorter layout.
        const std::vector<u8> head7 = {0xF0, 0x00, 0x3F, 0x2A, head.family, 0x74, u8(head.product & 0xFF)};
        EXPECT_TRUE(std::equal(head7.begin(), head7.end(), written.begin())) << name;
        EXPECT_TRUE(std::equal(written.begin() + 7, written.begin() + 39, dump.begin() + head.nameAt)) << name;
        for (u32 d = 0; d < 128; ++d)
            EXPECT_EQ(written[39 + d], dump[head.dataAt + d]) << name << " data offset " << d;
        EXPECT_EQ(written[167], 0xF7);
    }
    EXPECT_EQ(checked, 3u * 2u + 2u + 14u);
}

TEST_F(ToneDumpFiles, DefaultImagesMatchTheGeneratorsAndDecodeAlike)
{
    struct Case {
        u32 image;
        u32 product;
        u32 version;
        ePatchInst kind;
    };
    // The last three rows share product and version and differ only in the kind of tone, so they
    // show that the kind alone picks the image.
    const Case cases[] = {{1, 0x30005, 0x02100000, kPatchInst0}, {2, 0x30002, 0x01050000, kPatchInst0},
                          {3, 0x80004, 0x02540000, kPatchInst1}, {4, 0x80004, 0x02540000, kPatchInst2},
                          {5, 0x80004, 0x02540000, kPatchInst3}};
    for (const Case& c : cases) {
        const std::string name = "default_image_" + std::to_string(c.image) + ".syx";
        const std::vector<u8> dump = Fixture(name);
        // 41 bytes up to the data, 128 of data and the closing F7 make 170, which is why the image
        // is compared from offset 41.
        ASSERT_EQ(dump.size(), 170u);
        u8 image[128] = {};
        GetDefaultDumpData(c.kind, c.product, c.version, image, sizeof image);
        EXPECT_TRUE(std::equal(image, image + 128, dump.begin() + 41)) << name;

        // The default tone is this dump converted, whatever its head says.
        QvDocPatch fromFile(c.product, QvVersion(c.version), 3, c.kind);
        fromFile.SetPatchFromSysexBuffer_KELZR(dump.data(), u32(dump.size()));
        QvDocPatch defaults(c.product, QvVersion(c.version), 3, c.kind);
        ASSERT_EQ(defaults.SetPatchWithDefaults(), kQvOK);
        EXPECT_EQ(ContentsOf(defaults), ContentsOf(fromFile)) << name;
        // The contents do not carry the name, so it needs a check of its own.
        EXPECT_STREQ(defaults.GetEmbeddedPatchName(), fromFile.GetEmbeddedPatchName());
    }
}

TEST_F(ToneDumpFiles, MemoryLocationPicksTheKindOfTone)
{
    const std::pair<const char*, u32> cases[] = {
        {"location_0x000.syx", kQvFileTypeFullPatch},    {"location_0x045.syx", kQvFileTypeAmpSetupPatch},
        {"location_0x085.syx", kQvFileTypeFXSetupPatch}, {"location_0x0C5.syx", kQvFileTypeFullPatch},
        {"location_0x180.syx", kQvFileTypeFullPatch},
    };
    for (const auto& [name, kind] : cases) {
        // Each file gets a new tone, so neither the file type nor a loaded model can be left over
        // from the case before.
        QvDocPatch tone;
        EXPECT_EQ(tone.Load(FixturePath(name).c_str()), kQvOK) << name;
        EXPECT_EQ(tone.GetFileType(), kind) << name;
        // Slot 0x30000 tells an FX setup from the other two kinds: it has to be empty there and
        // filled in full and amp tones.
        EXPECT_EQ(tone.GetModelPtr(0x30000) != nullptr, kind != kQvFileTypeFXSetupPatch) << name;
        // A full tone has to fill at least one of these two slots, while amp and FX setups have to
        // leave both empty.
        EXPECT_EQ(tone.GetModelPtr(0x20001) != nullptr || tone.GetModelPtr(0x50002) != nullptr,
                  kind == kQvFileTypeFullPatch)
            << name;
    }
}

TEST_F(ToneDumpFiles, HighDataByteIsReadWithoutItsTopBit)
{
    const std::vector<u8> canonical = Fixture("canonical_0374_0x30005.syx");
    const std::vector<u8> high = Fixture("fault_high_byte.syx");
    // Makes sure that the fixture still has a top bit set at data offset 40. Without it the test
    // could compare two ordinary dumps and prove nothing.
    ASSERT_GE(high[39 + 40], 0x80);
    QvDocPatch fromCanonical(0, QvVersion(0x02900000), 3, kPatchInst0);
    QvDocPatch fromHigh(0, QvVersion(0x02900000), 3, kPatchInst0);
    ASSERT_EQ(fromCanonical.LoadFromSysex(canonical.data(), u32(canonical.size())), kQvOK);
    ASSERT_EQ(fromHigh.LoadFromSysex(high.data(), u32(high.size())), kQvOK);
    EXPECT_EQ(ContentsOf(fromHigh), ContentsOf(fromCanonical));
}

TEST_F(ToneDumpFiles, FaultDumpsAreRefusedByBufferAndByFile)
{
    for (const char* name : {"fault_no_f7.syx", "fault_maker.syx", "fault_length_0374_170.syx",
                             "fault_length_0371_168.syx", "fault_length_167.syx", "fault_length_300.syx",
                             "fault_no_f7_0874.syx", "canonical_0101.syx", "other_product.syx"}) {
        const std::vector<u8> dump = Fixture(name);
        // The tone starts with a product of its own, so the check after the refused load can show
        // that nothing from the dump's head was taken over.
        QvDocPatch tone(0x30002, QvVersion(0x02100000), 3, kPatchInst0);
        EXPECT_EQ(tone.LoadFromSysex(dump.data(), u32(dump.size())), kQvDocErrBadFile) << name;
        EXPECT_EQ(tone.GetProductID(), 0x30002u) << name;
        // The same file goes through the path as well, since a refused file must not leave its
        // path behind in the tone.
        EXPECT_EQ(tone.Load(FixturePath(name).c_str()), kQvDocErrBadFile) << name;
        EXPECT_TRUE(tone.GetPathName().IsEmpty()) << name;
    }
}

// --- J4 images -----------------------------------------------------------------------

// The tone a J4 image's listing describes (lines prefixed "@H " for a half).
Contents ExpectedFromListing(const std::vector<std::string>& listing, const std::string& prefix)
{
    // Keeps the lines that start with the prefix and strips it, so the rest reads half a slot just
    // like a single image. An empty prefix matches each line and keeps them all.
    std::vector<std::string> lines;
    for (const std::string& line : listing) {
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line.substr(prefix.size()));
    }
    // The fixed slots read every row of their value tables; the image holds
    // 0 where the listing names no value.
    Contents contents;
    // Keyed by slot and parameter. Looking up a missing key with [] yields 0, which is what the
    // rule above needs, so these lookups must not be changed to at().
    std::map<std::pair<u32, u32>, u32> values;
    for (const std::string& line : ListingRecords(lines, "value"))
        values[{ListingNumber(line, "slot"), ListingNumber(line, "id")}] = ListingNumber(line, "bits");
    // These five slots are expected in each image with a fixed model and enabled, whether or not
    // the listing has a block for them.
    const std::pair<u32, u32> fixed[] = {
        {0x10000, 0x3E700002}, {0x30003, 0x20B0002}, {0x2000D, 0x20B000C}, {0x2000E, 0x20B000D}, {0x2000F, 0x20B000E}};
    for (const auto& [slot, model] : fixed) {
        std::vector<std::tuple<u32, u32, u32>> params;
        u32 count = 0;
        // The table supplies the parameter ids and types, and the listing supplies only the value
        // bits.
        const QvVQNParamRow* rows = GetVQNParamTable(slot, count);
        for (u32 k = 0; k < count; ++k)
            params.emplace_back(rows[k].param, rows[k].type, values[{slot, rows[k].param}]);
        contents[slot] = {model, true, params};
    }
    // Pair records name their block by index and not by slot, so the slot of each block is kept
    // for the second pass.
    std::map<u32, u32> blockSlots;
    u32 cabModel = 0;
    for (const std::string& line : ListingRecords(lines, "block")) {
        u32 model = ListingNumber(line, "model");
        const u32 slot = ListingNumber(line, "slot");
        blockSlots[ListingNumber(line, "index")] = slot;
        // This model is expected to load as 0x2070003, so the listing's number is replaced before
        // anything is derived from it.
        if (model == 0x2070000)
            model = 0x2070003;
        // Slots 0x30001 and 0x30003 count as enabled even where the listing's flag is 0.
        const bool enabled = ListingNumber(line, "enabled") != 0 || slot == 0x30001 || slot == 0x30003;
        std::vector<std::tuple<u32, u32, u32>> params;
        const u32 category = (model >> 16) & 0xFF;
        // Models with top byte 2 and category 2 or 3 get one more parameter, taken from the
        // block's byte 9. So 0x2020007 has it and 0x2050000 does not.
        if ((model >> 24) == 2 && (category == 2 || category == 3))
            params.emplace_back(0x3F200000, kInt, ListingNumber(line, "byte9"));
        // This replaces whatever the slot held, parameters included, so the blocks have to be
        // handled before the pairs are appended below.
        contents[slot] = {model, enabled, params};
        if (slot == 0x30001)
            cabModel = model;
    }
    for (const std::string& line : ListingRecords(lines, "pair")) {
        // A pair that names a block the listing lacks throws here, which exposes a broken listing
        // instead of quietly filling slot 0.
        const u32 slot = blockSlots.at(ListingNumber(line, "block"));
        std::get<2>(contents[slot]).emplace_back(ListingNumber(line, "id"), kInt, ListingNumber(line, "word"));
    }
    // The cab's microphone, for every cab but the first.
    if (cabModel != 0 && cabModel != 0x1020000)
        std::get<2>(contents[0x30001]).emplace_back(0x3F000000, kInt, values[{0x30001, 0x3F000000}]);
    // The parameters were gathered from several kinds of record, so they are sorted here to match
    // the order ContentsOf gives.
    for (auto& [slot, value] : contents)
        std::sort(std::get<2>(value).begin(), std::get<2>(value).end());
    return contents;
}

TEST_F(ToneDumpFiles, J4ImageReadsAsItsListingAndExportsBackAlike)
{
    const std::vector<u8> bytes = Fixture("j4_image.j4");
    const std::vector<std::string> listing = Listing("j4_image.j4");
    // The tone starts at version 0, so the version compared below has to come from the image.
    QvDocPatch tone(0xC0001, QvVersion(0), 3, kPatchInst0);
    ASSERT_EQ(tone.LoadFromBuffer(bytes.data(), u32(bytes.size())), kQvOK);
    const std::string head = ListingRecords(listing, "j4").at(0);
    EXPECT_EQ(std::string(tone.GetEmbeddedPatchName()), *ListingField(head, "name"));
    EXPECT_EQ(tone.GetProductVersion().GetVersion(), ListingNumber(head, "version"));
    const Contents expected = ExpectedFromListing(listing, "");
    EXPECT_EQ(ContentsOf(tone), expected);

    QvVQNToneBuffer exported;
    ASSERT_TRUE(tone.ExportVQNEditBuffer(&exported));
    // The exported buffer goes into a new tone and is held against the listing again, so a value
    // lost on export cannot be hidden by what the first tone still holds.
    QvDocPatch back;
    back.ImportVQNEditBuffer(&exported);
    EXPECT_EQ(ContentsOf(back), expected);
}

TEST_F(ToneDumpFiles, J4SlotLoadsItsFirstImageAndWritesTheToneTwice)
{
    const std::vector<u8> bytes = Fixture("j4_slot.j4");
    // A slot is two images of 2048 bytes, one after the other.
    ASSERT_EQ(bytes.size(), 4096u);
    QvDocPatch tone(0xC0000, QvVersion(0), 3, kPatchInst0);
    ASSERT_EQ(tone.LoadFromBuffer(bytes.data(), u32(bytes.size())), kQvOK);
    EXPECT_EQ(ContentsOf(tone), ExpectedFromListing(Listing("j4_slot.j4"), "@0 "));
    std::vector<u8> slot(tone.GetPatchBufferLength(), 0xEE);
    ASSERT_TRUE(tone.GetPatchBuffer(slot.data()));
    // Only the first image was loaded, so both written halves have to hold that one tone, whatever
    // the second half of the file contained.
    EXPECT_TRUE(std::equal(slot.begin(), slot.begin() + 2048, slot.begin() + 2048));
    QvDocPatch second(0xC0000, QvVersion(0), 3, kPatchInst0);
    // The second half is passed alone, which also shows that a single 2048-byte image loads into a
    // tone whose own buffer is a whole slot.
    ASSERT_EQ(second.LoadFromBuffer(bytes.data() + 2048, 2048), kQvOK);
    EXPECT_EQ(ContentsOf(second), ExpectedFromListing(Listing("j4_slot.j4"), "@1 "));
}

TEST_F(ToneDumpFiles, ObsoleteModelsAreRewrittenInBothHalvesOfANativeSlot)
{
    std::vector<u8> slot = Fixture("j4_obsolete.j4");
    // The slot is rewritten in place, and the return value tells whether anything was changed.
    ASSERT_TRUE(QvDocPatch::UpgradePatchModels(slot.data(), true));
    struct Expect {
        u32 half;
        u32 block;
        u32 model;
        u8 enabled;
        u8 count;
    };
    // Block 4 is expected disabled with two values in the first half but enabled with none in the
    // second, so a rewrite that copied one half over the other would fail.
    const Expect expected[] = {{0, 2, 0x2050000, 0, 3}, {0, 3, 0x2030004, 0, 5}, {0, 4, 0x2020007, 0, 2},
                               {1, 2, 0x2050000, 0, 3}, {1, 3, 0x2030004, 0, 5}, {1, 4, 0x2020007, 1, 0}};
    for (const Expect& e : expected) {
        // Blocks are 140 bytes each and start 228 bytes into an image. Block 4 of the second half
        // is at 2048 + 228 + 560 = 2836. Within a block the model is at 0, the enabled flag at 8
        // and the parameter count at 11.
        const u8* block = slot.data() + e.half * 2048 + 228 + e.block * 140;
        EXPECT_EQ(QvReadLE32(block), e.model) << e.half << "/" << e.block;
        EXPECT_EQ(block[8], e.enabled) << e.half << "/" << e.block;
        EXPECT_EQ(block[11], e.count) << e.half << "/" << e.block;
    }
    EXPECT_EQ(QvReadLE32(slot.data() + 228 + 4 * 140 + 16), 0x3E800000u) << "the delay keeps its values";

    // The rewrite reads the device's own byte order only: a slot still in
    // the other order holds nothing it knows.
    std::vector<u8> other = Fixture("j4_obsolete_other_order.j4");
    const std::vector<u8> before = other;
    EXPECT_FALSE(QvDocPatch::UpgradePatchModels(other.data(), true));
    // A false result has to mean that the bytes were left alone, so the whole slot is compared
    // with the copy taken before the call.
    EXPECT_EQ(other, before);
}

TEST_F(ToneDumpFiles, J4FaultImages)
{
    for (const char* name : {"fault_block_count_255.j4", "fault_block_count_255_slot.j4"}) {
        const std::vector<u8> bytes = Fixture(name);
        QvDocPatch tone(0xC0000, QvVersion(0), 3, kPatchInst0);
        ASSERT_EQ(tone.LoadFromBuffer(bytes.data(), u32(bytes.size())), kQvOK) << name;
        // The listing says which block claims 255 parameters, and the check then looks at the slot
        // which that block loads into.
        const std::string fault = ListingRecords(Listing(name), "fault").at(0);
        const u32 block = ListingNumber(fault, "block-count-255");
        const u32 slot = block == 0 ? 0x30000 : 0x50001;
        const QvDocPatch::MODEL* model = tone.GetModelPtr(slot);
        ASSERT_NE(model, nullptr) << name;
        // The count in the file is not to be believed: whatever it claims, no more than 16
        // parameters may end up in the model.
        EXPECT_LE(model->params.GetCount(), 16u) << name;
    }
    const std::vector<u8> shortImage = Fixture("fault_short_image.j4");
    ASSERT_EQ(shortImage.size(), 2047u);
    QvDocPatch tone(0xC0002, QvVersion(0x01000000), 3, kPatchInst0);
    // A model is loaded first so that the refusal can be seen to leave the tone as it was. The
    // image is one byte short of 2048.
    tone.LoadModel(0x30000, 0x20000, 0);
    EXPECT_EQ(tone.LoadFromBuffer(shortImage.data(), u32(shortImage.size())), kQvDocErrBadFile);
    EXPECT_EQ(tone.GetLoadedModel(0x30000, nullptr), 0x20000u);
}

// --- Bad input -----------------------------------------------------------------------

// A tone that loads writes a buffer with F0 first, F7 last and 7-bit bytes.
void ExpectSoundBuffer(QvDocPatch& tone, const std::string& what)
{
    std::vector<u8> buffer(tone.GetPatchBufferLength());
    // Tones whose buffer has another size are not sysex dumps of this layout, so the framing
    // checks do not apply to them.
    if (buffer.size() != 168)
        return;
    ASSERT_TRUE(tone.GetPatchBuffer(buffer.data())) << what;
    ASSERT_EQ(buffer.front(), 0xF0) << what;
    ASSERT_EQ(buffer.back(), 0xF7) << what;
    // The first and last bytes are skipped because F0 and F7 are the only ones allowed to have the
    // top bit set.
    for (size_t k = 1; k + 1 < buffer.size(); ++k)
        ASSERT_LT(buffer[k], 0x80) << what << " byte " << k;
}

// Gives the same bytes to three readers, each with a new tone so that no state passes between
// them. Being refused is a fine outcome; only a load that succeeds has to produce a sound buffer.
void Feed(const std::vector<u8>& bytes, const std::string& what)
{
    QvDocPatch dump(0x30005, QvVersion(0x02100000), 3, kPatchInst0);
    if (QvSucceeded(dump.LoadFromSysex(bytes.data(), u32(bytes.size()))))
        ExpectSoundBuffer(dump, what);
    QvDocPatch chordwell(0x80004, QvVersion(0x02540000), 3, kPatchInst0);
    if (QvSucceeded(chordwell.LoadFromBuffer(bytes.data(), u32(bytes.size()))))
        ExpectSoundBuffer(chordwell, what);
    QvDocPatch j4(0xC0000, QvVersion(0), 3, kPatchInst0);
    if (QvSucceeded(j4.LoadFromBuffer(bytes.data(), u32(bytes.size())))) {
        // A tone of product 0xC0000 writes a whole slot, so the buffer needs room for 4096 bytes.
        std::vector<u8> slot(4096);
        EXPECT_TRUE(j4.GetPatchBuffer(slot.data())) << what;
    }
    // The rewrite is given no length, so it may only be called with a full slot. It gets a copy
    // because it changes the bytes in place, and either return value is acceptable for damaged
    // input.
    if (bytes.size() >= 4096) {
        std::vector<u8> slot(bytes.begin(), bytes.begin() + 4096);
        static_cast<void>(QvDocPatch::UpgradePatchModels(slot.data(), true));
    }
}

TEST_F(ToneDumpFiles, EveryFileCutAndFlippedIsReadSafely)
{
    std::vector<std::string> names = FixtureNames(".syx");
    const std::vector<std::string> images = FixtureNames(".j4");
    names.insert(names.end(), images.begin(), images.end());
    // Guards against an empty or half-made fixture folder, with which the loops below would pass
    // after testing little or nothing.
    ASSERT_GT(names.size(), 40u);
    for (const std::string& name : names) {
        const std::vector<u8> bytes = Fixture(name);
        for (const size_t cut : {size_t(0), size_t(1), size_t(7), bytes.size() / 2, bytes.size() - 1}) {
            // Cuts that would not shorten the file are passed over. This also covers an empty
            // file, where size() - 1 wraps round to a huge number.
            if (cut < bytes.size())
                Feed(std::vector<u8>(bytes.begin(), bytes.begin() + long(cut)), name + " cut " + std::to_string(cut));
        }
        // Files of up to 200 bytes have each byte flipped in turn; larger ones only every 13th,
        // which is 316 flips for a 4096-byte slot. As 13 shares no factor with the block size of
        // 140, successive blocks are hit at different offsets.
        const size_t step = bytes.size() > 200 ? 13 : 1;
        for (size_t at = 0; at < bytes.size(); at += step) {
            std::vector<u8> flipped = bytes;
            // Inverts all eight bits of one byte in a new copy, so each run differs from the good
            // file in a single place.
            flipped[at] ^= 0xFF;
            Feed(flipped, name + " flipped at " + std::to_string(at));
        }
    }
}

}  // namespace
