// System-exclusive tone dumps: dumps built by hand from the dump layout read
// into tones (default tones, memory locations, map choices, the Post EQ
// version rule), tones written into dumps (bank shifts, PRE and POST, missing
// slots, lengths), refused buffers, default tones, and dump files.
#include "QvDocPatch.h"
#include "QvScopedFaults.h"
#include "QvTempFolder.h"
#include "support/QvFailingStorage.h"
#include "support/QvFreshToneSettings.h"
#include "support/QvToneValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr u32 kSystem = 0x10000;
constexpr u32 kAmp = 0x30000;
constexpr u32 kCab = 0x30001;
constexpr u32 kPostEQ = 0x30004;
// The head takes 7 bytes and the name 32, so data begins at 39. A dump with a location has two
// more bytes before the name and its data begins at 41, so this constant must not be used to index
// a 170-byte dump.
constexpr u32 kDataAt = 39;  // data offset 0 of a 168-byte dump

using Data = std::array<u8, 128>;

_QvVALUE32EX Float(float number)
{
    return QvFloatValue(number);
}

_QvVALUE32EX Int(u32 number)
{
    return QvIntValue(number);
}

QvVersion Version(u32 packed)
{
    return QvVersion(packed);
}

// A dump as the layout gives it: 168 bytes, or 170 with a location.
std::vector<u8> Dump(u8 family, u8 command, u8 model, const Data& data, const std::string& name = "",
                     std::optional<u32> location = std::nullopt)
{
    // The product travels in the head as family and model: 0x30005 is family 3, model 5. The tests
    // that check the product after a load rely on this split, as the loaded tone takes its product
    // from these bytes.
    std::vector<u8> dump = {0xF0, 0x00, 0x3F, 0x2A, family, command, model};
    if (location) {
        // The location is split into two 7-bit bytes, high part first, so that neither can be
        // mistaken for a start or end byte. For example 0x13F becomes 0x02 0x3F, and 0x0C5 becomes
        // 0x01 0x45.
        dump.push_back(u8(*location >> 7));
        dump.push_back(u8(*location & 0x7F));
    }
    const size_t nameAt = dump.size();
    // The name field is zero-filled before the copy, so a short name ends in NULs. A name may have
    // at most 32 characters, as a longer one would be copied past the end of the vector.
    dump.resize(nameAt + 32, 0);
    std::copy(name.begin(), name.end(), dump.begin() + long(nameAt));
    dump.insert(dump.end(), data.begin(), data.end());
    dump.push_back(0xF7);
    return dump;
}

// Bytes not listed are zero, and an offset listed twice keeps its last value. Offsets count from
// the start of the data block and must stay below 128, as the array index is not checked.
Data DataWith(std::initializer_list<std::pair<u32, u8>> bytes)
{
    Data data{};
    for (const auto& [offset, value] : bytes)
        data[offset] = value;
    return data;
}

// Lists the slots in the order the tone walks them, so the comparisons in the tests check the
// order as well as the content. Slots without a model are listed too when the tone holds them.
std::vector<u32> Slots(QvDocPatch& tone)
{
    std::vector<u32> slots;
    u32 model = 0;
    u32 slot = 0;
    for (bool more = tone.GetFirstModel(model, slot, nullptr); more; more = tone.GetNextModel(model, slot, nullptr))
        slots.push_back(slot);
    return slots;
}

// Turns a failed lookup into an empty optional, which lets a test tell a parameter the map does
// not have from one whose value is zero.
std::optional<_QvVALUE32EX> Param(const QvDocPatch& tone, u32 slot, u32 param)
{
    _QvVALUE32EX value{};
    if (!tone.GetParam(slot, param, value))
        return std::nullopt;
    return value;
}


// The vector is sized from GetPatchBufferLength because GetPatchBuffer is given no length. The
// fill value 0xEE has its top bit set, so a byte of the body that the writer skipped fails
// ExpectSevenBitDump instead of passing as a zero.
std::vector<u8> Buffer(QvDocPatch& tone)
{
    std::vector<u8> buffer(tone.GetPatchBufferLength(), 0xEE);
    EXPECT_TRUE(tone.GetPatchBuffer(buffer.data()));
    return buffer;
}

// The first and last bytes are left out of the loop because 0xF0 and 0xF7 are the two that may
// have the top bit set. A wrong length ends this helper alone; the calling test goes on.
void ExpectSevenBitDump(const std::vector<u8>& dump)
{
    ASSERT_EQ(dump.size(), 168u);
    EXPECT_EQ(dump.front(), 0xF0);
    EXPECT_EQ(dump.back(), 0xF7);
    for (size_t k = 1; k + 1 < dump.size(); ++k)
        EXPECT_LT(dump[k], 0x80) << "byte " << k;
}

class ToneDumps : public QvFreshToneTest {};

// --- Dump to tone ----------------------------------------------------------------

struct DefaultCase {
    // Used as the test's suffix through the name lambda, so it must be unique in its table and
    // hold just letters, digits and underscores. The other case tables follow the same rule.
    const char* name;
    u32 product;
    u32 version;
    // Product 0x80004 appears four times in the table with the same version and differs in this
    // value alone, which is what shows that the kind takes part in choosing the image.
    ePatchInst kind;
    u32 amp;
    u32 cab;
    // Volume has one slot before the amp and one after it, 0x20001 and 0x50002. The image's
    // position byte decides which of them is filled.
    u32 volumeSlot;
    u32 stomp;  // in the PRE slot
    u32 reverb;  // in the POST slot
    bool postEQ;
    // True when the amp has parameter 0x3F10000B, a row of the map used for 0x4xxxx amps. The
    // cases with amps 0x40001 and 0x40006 expect it, those with 0x2xxxx amps do not.
    bool ampCategory4Map;
    // Written as a fraction of 127 because the image stores a 7-bit byte: 90 is expected to read
    // as 90/127.
    _QvVALUE32EX vor;
};

class DefaultTone : public QvFreshToneTest, public testing::WithParamInterface<DefaultCase> {};

// The default tones decoded by hand from the image each product and kind
// picks: amp bank and index, cabinet, Volume and effect positions, flags.
TEST_P(DefaultTone, DecodesTheImageTheProductPicks)
{
    const DefaultCase& c = GetParam();
    QvDocPatch tone(c.product, Version(c.version), 3, c.kind);
    // Puts a model in a slot that no default image fills. If the defaults were merged into the
    // tone instead of replacing its content, this slot would still be there and the check below
    // would fail.
    tone.LoadModel(0x7000, 0x1234, 0);
    ASSERT_EQ(tone.SetPatchWithDefaults(), kQvOK);
    EXPECT_STREQ(tone.GetEmbeddedPatchName(), "Untitled");
    EXPECT_EQ(tone.GetFileType(), u32(kQvFileTypeFullPatch));
    EXPECT_EQ(tone.GetProductID(), c.product);
    EXPECT_EQ(tone.GetLoadedModel(0x7000, nullptr), QvDocPatch::kNoModel) << "old slots stay";
    EXPECT_EQ(tone.GetLoadedModel(kAmp, nullptr), c.amp);
    EXPECT_TRUE(tone.IsModelEnabled(kAmp));
    EXPECT_EQ(tone.GetLoadedModel(kCab, nullptr), c.cab);
    EXPECT_EQ(tone.GetLoadedModel(c.volumeSlot, nullptr), 0x2070000u);
    EXPECT_EQ(tone.GetLoadedModel(0x20003, nullptr), c.stomp);
    EXPECT_EQ(tone.GetLoadedModel(0x50005, nullptr), c.reverb);
    EXPECT_EQ(tone.GetModelPtr(kPostEQ) != nullptr, c.postEQ);
    EXPECT_EQ(Param(tone, kAmp, 0x3F10000B).has_value(), c.ampCategory4Map);
    ExpectToneParam(tone, 0x30003, 0x3F100000, c.vor);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DefaultTone,
    testing::Values(
        DefaultCase{"zr_105_image_2", 0x30002, 0x01050000, kPatchInst0, 0x20000, 0x1020000, 0x50002, 0x2050000,
                    0x204000B, false, false, Float(90.0f / 127.0f)},
        DefaultCase{"zr_210_image_1", 0x30005, 0x02100000, kPatchInst0, 0x2001B, 0x1020013, 0x20001, 0x2050005,
                    0x2040003, true, false, Float(64.0f / 127.0f)},
        DefaultCase{"hushbox_kind_0_image_1", 0x80004, 0x02540000, kPatchInst0, 0x2001B, 0x1020013, 0x20001,
                    0x2050005, 0x2040003, true, false, Float(64.0f / 127.0f)},
        DefaultCase{"hushbox_kind_1_image_3", 0x80004, 0x02540000, kPatchInst1, 0x40001, 0x1020000, 0x20001,
                    0x200000A, 0x204000E, true, true, Float(0.0f)},
        DefaultCase{"hushbox_kind_2_image_4", 0x80004, 0x02540000, kPatchInst2, 0x2001B, 0x1020012, 0x20001,
                    0x2050000, 0x2040007, true, false, Float(15.0f / 127.0f)},
        DefaultCase{"hushbox_kind_3_image_5", 0x80004, 0x02540000, kPatchInst3, 0x40006, 0x1020000, 0x20001,
                    0x200000A, 0x2040007, true, true, Float(0.0f)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToneDumps, DefaultToneCarriesTheImagesSystemValues)
{
    QvDocPatch tone(0x30005, Version(0x02100000), 3, kPatchInst0);
    ASSERT_EQ(tone.SetPatchWithDefaults(), kQvOK);
    // Expected values come from two kinds of row: this one keeps the stored number as an integer,
    // while the next divides a 7-bit byte by 127.
    ExpectToneParam(tone, kSystem, 0x3F200004, Int(13));
    ExpectToneParam(tone, kSystem, 0x3F200017, Float(100.0f / 127.0f));
    EXPECT_FALSE(tone.IsModelEnabled(0x50003)) << "mod off";
    EXPECT_TRUE(tone.IsModelEnabled(0x20000)) << "gate on";
}

struct LocationCase {
    const char* name;
    u32 location;
    u32 fileType;
    std::vector<u32> slots;
    // An empty list does not mean that no parameters are expected. It selects the other check in
    // the test, that the System slot holds the full set of 20.
    std::vector<u32> systemParams;
};

class DumpLocation : public QvFreshToneTest, public testing::WithParamInterface<LocationCase> {};

// The same data bytes are loaded at different locations, so differences in file type, slots and
// System parameters come from the location alone.
TEST_P(DumpLocation, PicksTheKindOfTone)
{
    const LocationCase& c = GetParam();
    // Amp marked off, System values at 89+90, 105, 84 and 108.
    const Data data = DataWith({{111, 0x7F}, {105, 0x40}, {84, 0x7F}, {108, 5}, {90, 1}});
    const std::vector<u8> dump = Dump(3, 0x71, 0x05, data, "", c.location);
    // The version is below the first one with a Post EQ for this family, so slot 0x30004 is
    // missing from the expected full list. Raising it to 0x01060000 or later would add that slot.
    QvDocPatch tone(0x30005, Version(0x01050000), 3, kPatchInst0);
    ASSERT_EQ(tone.LoadFromSysex(dump.data(), u32(dump.size())), kQvOK);
    EXPECT_EQ(tone.GetFileType(), c.fileType);
    EXPECT_EQ(Slots(tone), c.slots);
    std::vector<u32> system;
    u32 param = 0;
    _QvVALUE32EX value{};
    // GetFirstParam names the slot and GetNextParam does not, so the tone remembers where the walk
    // stands. Another parameter walk on the same tone must not be started inside this loop.
    for (bool more = tone.GetFirstParam(kSystem, param, value); more; more = tone.GetNextParam(param, value))
        system.push_back(param);
    if (c.systemParams.empty()) {
        EXPECT_EQ(system.size(), 20u);
    } else {
        EXPECT_EQ(system, c.systemParams);
    }
    // Byte 111 is 0x7F in the data, which marks the amp off. A full tone obeys it and an amp setup
    // ignores it. FX setups have no amp slot, so neither branch applies to them.
    if (c.fileType == kQvFileTypeAmpSetupPatch) {
        EXPECT_TRUE(tone.IsModelEnabled(kAmp)) << "an amp setup reads its amp as on";
    } else if (c.fileType == kQvFileTypeFullPatch) {
        EXPECT_FALSE(tone.IsModelEnabled(kAmp));
    }
}

// Volume, delay and the other movable effects are listed in their PRE slots because their position
// bytes are zero in this data. Setting one of those bytes would move its effect to a 0x5000x slot
// and change the list.
const std::vector<u32> kFullSlots = {0x10000, 0x20000, 0x20001, 0x20002, 0x20003, 0x20004,
                                     0x20005, 0x20006, 0x30000, 0x30001, 0x30003, 0x50000};
const std::vector<u32> kAmpSlots = {0x10000, 0x30000, 0x30001, 0x30003};
// An FX setup has neither the amp group nor the Volume and wah slots 0x20001 and 0x20002, though a
// full tone read from the same bytes has them.
const std::vector<u32> kFXSlots = {0x10000, 0x20000, 0x20003, 0x20004, 0x20005, 0x20006, 0x50000};

// Cut into blocks of 64, the sampled locations lie in blocks 0 to 6, and the expected kind goes
// full, amp, FX, full, amp, FX, full. 0x13F and 0x140 sit on both sides of one boundary. 0x045 and
// 0x0C5 have the same low byte, 0x45, and differ in kind, so the high byte has to be read.
INSTANTIATE_TEST_SUITE_P(
    Table, DumpLocation,
    testing::Values(LocationCase{"full_000", 0x000, kQvFileTypeFullPatch, kFullSlots, {}},
                    LocationCase{"amp_045", 0x045, kQvFileTypeAmpSetupPatch, kAmpSlots, {0x3F200017, 0x3F200018}},
                    LocationCase{"fx_085", 0x085, kQvFileTypeFXSetupPatch, kFXSlots, {0x3F200004}},
                    LocationCase{"full_0C5", 0x0C5, kQvFileTypeFullPatch, kFullSlots, {}},
                    LocationCase{"amp_13F", 0x13F, kQvFileTypeAmpSetupPatch, kAmpSlots, {0x3F200017, 0x3F200018}},
                    LocationCase{"fx_140", 0x140, kQvFileTypeFXSetupPatch, kFXSlots, {0x3F200004}},
                    LocationCase{"full_180", 0x180, kQvFileTypeFullPatch, kFullSlots, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PostEQCase {
    const char* name;
    u8 family;
    u8 model;
    u32 version;
    bool present;
};

class PostEQRule : public QvFreshToneTest, public testing::WithParamInterface<PostEQCase> {};

// Covers both directions in turn: first whether the slot is created when the dump is read, then
// whether a Post EQ put into the tone by hand reaches the written dump.
TEST_P(PostEQRule, ReadAndWrittenOnlyFromItsFirmware)
{
    const PostEQCase& c = GetParam();
    const std::vector<u8> dump = Dump(c.family, 0x74, c.model, DataWith({{63, 0x7F}, {20, 127}}));
    // The product is given as 0 because the dump's head supplies it. The non-zero version is kept
    // through the load and is the one the rule is applied to.
    QvDocPatch tone(0, Version(c.version), 3, kPatchInst0);
    ASSERT_EQ(tone.LoadFromSysex(dump.data(), u32(dump.size())), kQvOK);
    EXPECT_EQ(tone.GetModelPtr(kPostEQ) != nullptr, c.present);

    tone.LoadModel(kPostEQ, 0x20C0002, 0);
    tone.EnableModel(kPostEQ, true);
    // The loaded dump had 127 at offset 20. Setting the value to 0 makes sure that a written 0
    // comes from the tone and is not a byte carried over from the dump.
    tone.SetParam(kPostEQ, 0x3F100000, Float(0.0f), false);
    const std::vector<u8> written = Buffer(tone);
    if (c.present) {
        EXPECT_EQ(written[kDataAt + 63], 0x7F);
        EXPECT_EQ(written[kDataAt + 20], 0);
    } else {
        // Left as the default image has them.
        std::vector<u8> plain(168);
        // A tone with no models gives the untouched image bytes to compare with. It needs the same
        // product and version as the loaded tone, since both take part in choosing the image.
        QvDocPatch bare(tone.GetProductID(), tone.GetProductVersion(), 3, kPatchInst0);
        ASSERT_TRUE(bare.GetPatchBuffer(plain.data()));
        EXPECT_EQ(written[kDataAt + 63], plain[kDataAt + 63]);
        EXPECT_EQ(written[kDataAt + 20], plain[kDataAt + 20]);
    }
}

// The pairs stand on both sides of each boundary: 0x01050300 is still too old and 0x01060000 is
// the first accepted in family 3, with 0x02490000 the first for product 0x80001. The last case
// shows that a high version is not enough, as product 0x30003 has no Post EQ even at 0x03000000.
INSTANTIATE_TEST_SUITE_P(Table, PostEQRule,
                         testing::Values(PostEQCase{"zr_105", 3, 0x02, 0x01050300, false},
                                         PostEQCase{"zr_106", 3, 0x02, 0x01060000, true},
                                         PostEQCase{"chordwell_248", 8, 0x01, 0x02480000, false},
                                         PostEQCase{"chordwell_249", 8, 0x01, 0x02490000, true},
                                         PostEQCase{"bendra", 3, 0x03, 0x03000000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct MapCase {
    const char* name;
    // Offsets and values set on top of an all-zero data block. Everything a case does not list is
    // therefore index 0, bank 0, PRE and off, which is why a case with one byte can still expect a
    // particular model.
    std::vector<std::pair<u32, u8>> bytes;
    u32 slot;
    u32 model;
    u32 param;
    std::optional<_QvVALUE32EX> value;  // absent: the map has no such row
};

class MapChoice : public QvFreshToneTest, public testing::WithParamInterface<MapCase> {};

TEST_P(MapChoice, FollowsTheModel)
{
    const MapCase& c = GetParam();
    Data data{};
    for (const auto& [offset, value] : c.bytes)
        data[offset] = value;
    const std::vector<u8> dump = Dump(3, 0x74, 0x03, data);
    // The tone is built without arguments, so product 0x30003 comes from the dump. That matters
    // for the amp cases: this product keeps 0x3xxxx amps in bank 1, where others put them in bank
    // 0 at a shifted index.
    QvDocPatch tone;
    ASSERT_EQ(tone.LoadFromSysex(dump.data(), u32(dump.size())), kQvOK);
    EXPECT_EQ(tone.GetLoadedModel(c.slot, nullptr), c.model);
    const std::optional<_QvVALUE32EX> value = Param(tone, c.slot, c.param);
    // Presence is compared first and stops the test on a mismatch, so neither optional is read
    // while empty. Type and value are then compared exactly, without a tolerance.
    ASSERT_EQ(value.has_value(), c.value.has_value());
    if (value) {
        EXPECT_EQ(value->type, c.value->type);
        EXPECT_EQ(value->value, c.value->value);
    }
}

// Indexes go through tables and are not added to a base: amp index 3 gives 0x20005. Scaling
// depends on the row: byte 40 reads as 0.32 in most stomp rows but as 40/127, about 0.315, for
// model 0x2000009. Two-byte values join 7-bit halves, so 0x08 and 0x4C give 8 * 128 + 76 = 1100
// tenths, or 110.0. A gate byte of 100 is held at the limit and reads as -96.
INSTANTIATE_TEST_SUITE_P(
    Table, MapChoice,
    testing::Values(
        MapCase{"amp_category_3", {{66, 1}, {45, 127}}, kAmp, 0x30000, 0x3F20001B, Float(793.75f)},
        MapCase{"amp_category_4", {{66, 2}, {103, 127}}, kAmp, 0x40000, 0x3F10000B, Float(1.0f)},
        MapCase{"amp_category_4_lacks_range", {{66, 2}, {45, 127}}, kAmp, 0x40000, 0x3F20001B, std::nullopt},
        MapCase{"amp_other", {{12, 3}, {17, 127}}, kAmp, 0x20005, 0x3F100005, Float(1.0f)},
        MapCase{"amp_other_lacks_range", {{45, 127}}, kAmp, 0x20000, 0x3F20001B, std::nullopt},
        MapCase{"amp_bank_byte_3_reads_table_a", {{66, 3}, {12, 1}}, kAmp, 0x2002E, 0x3F100003, Float(0.0f)},
        MapCase{"cab_0103_permutes", {{67, 1}, {70, 1}}, kCab, 0x1030000, 0x3F000000, Int(3)},
        MapCase{"cab_0103_from_table_1", {{71, 29}, {70, 0}}, kCab, 0x1030005, 0x3F000000, Int(2)},
        MapCase{"cab_other_plain", {{70, 1}}, kCab, 0x1020000, 0x3F000000, Int(1)},
        MapCase{"stomp_category_5", {{83, 40}}, 0x20003, 0x2050000, 0x3F100005, Float(0.32f)},
        MapCase{"stomp_category_a", {{75, 9}, {82, 127}}, 0x20003, 0x20A0000, 0x3F100004, Float(1.0f)},
        MapCase{"stomp_category_a_four_rows", {{75, 9}, {83, 127}}, 0x20003, 0x20A0000, 0x3F100005, std::nullopt},
        MapCase{"stomp_20A000E_clamps", {{75, 30}, {80, 0}}, 0x20003, 0x20A000E, 0x3F100002,
                Float(16.0f / 127.0f)},
        MapCase{"stomp_2000009_unit", {{75, 126}, {79, 40}}, 0x20003, 0x2000009, 0x3F100001,
                Float(40.0f / 127.0f)},
        MapCase{"stomp_200000A_level", {{75, 127}, {27, 127}}, 0x20003, 0x200000A, 0x3F100000, Float(1.0f)},
        MapCase{"stomp_category_0", {{75, 5}, {80, 40}}, 0x20003, 0x2000002, 0x3F100002, Float(0.32f)},
        MapCase{"mod_two_bytes", {{29, 0x7F}, {61, 0x7F}}, 0x20004, 0x2030004, 0x3F100000, Float(1.0f)},
        MapCase{"delay_2020005_half_steps", {{88, 3}, {35, 64}}, 0x20005, 0x2020005, 0x3F100002, Float(0.5f)},
        MapCase{"delay_other_percent", {{35, 64}}, 0x20005, 0x2020002, 0x3F100002, Float(64.0f / 127.0f)},
        MapCase{"delay_post", {{87, 0x40}, {31, 9}}, 0x50004, 0x2020002, 0x3F200000, Int(9)},
        MapCase{"gate_negative", {{23, 100}}, 0x20000, 0x20B0000, 0x3F000000, Float(-96.0f)},
        MapCase{"reverb_index_beyond_reads_first", {{37, 100}, {38, 127}}, 0x20006, 0x2040002, 0x3F100000,
                Float(1.0f)},
        MapCase{"wah_index_beyond_reads_first", {{91, 50}}, 0x20002, 0x2060000, 0x3F000001, Float(0.0f)},
        MapCase{"volume_level_not_stored", {{47, 0x40}, {7, 127}}, 0x50002, 0x2070000, 0x3F000003, std::nullopt},
        MapCase{"volume_post", {{47, 0x40}, {46, 40}}, 0x50002, 0x2070000, 0x3F000004, Float(0.32f)},
        MapCase{"system_tenths", {{89, 0x08}, {90, 0x4C}}, kSystem, 0x3E700000, 0x3F200001, Float(110.0f)},
        MapCase{"bytes_of_eight_bits_are_masked", {{108, 0x85}}, kSystem, 0x3E700000, 0x3F200004, Int(5)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToneDumps, NameDropsTrailingSpacesAndNuls)
{
    // The field ends in three typed spaces followed by NUL padding, so both have to be stripped
    // for the names to match. The space between the two words must survive.
    const std::vector<u8> dump = Dump(3, 0x74, 0x02, Data{}, "Clean Lead   ");
    QvDocPatch tone;
    ASSERT_EQ(tone.LoadFromSysex(dump.data(), u32(dump.size())), kQvOK);
    EXPECT_STREQ(tone.GetEmbeddedPatchName(), "Clean Lead");
    EXPECT_FALSE(tone.IsModified());
}

TEST_F(ToneDumps, VersionZeroTakesTheTargetExceptForBendra)
{
    // The target is set on the class and not on one tone, so it has to be in place before the
    // loads below. Just its version is taken: the product still comes from the dump, even where it
    // differs from the target's 0x30005.
    QvDocPatch::SetTranslateTargetProps(0x30005, Version(0x02900000));
    for (const u8 model : {u8(0x02), u8(0x03)}) {
        const std::vector<u8> dump = Dump(3, 0x74, model, Data{});
        QvDocPatch tone(0, Version(0), 3, kPatchInst0);
        ASSERT_EQ(tone.LoadFromSysex(dump.data(), u32(dump.size())), kQvOK);
        EXPECT_EQ(tone.GetProductID(), 0x30000u | model);
        EXPECT_EQ(tone.GetProductVersion().GetVersion(), model == 0x03 ? 0u : 0x02900000u);
    }
}

// --- Tone to dump ----------------------------------------------------------------

TEST_F(ToneDumps, WritesHeadNameAndOnlySevenBitBytes)
{
    QvDocPatch tone(0x30005, Version(0x02100000), 3, kPatchInst0);
    // The accented letter is two bytes in UTF-8 and becomes a single space, which with the real
    // space after it gives the two spaces expected below. The name is cut to 16 characters, and
    // the other 16 bytes of the field are zero.
    tone.SetEmbeddedPatchName("Crunch\xC3\xA9 Lead and more");
    tone.LoadModel(kAmp, 0x20005, 0);
    // Values outside the range must be limited before they become bytes: 7.5 is written as 127,
    // and the gate's -300 as 96, its sign dropped. Without the limits they could not fit into 7
    // bits.
    tone.SetParam(kAmp, 0x3F100000, Float(7.5f), false);
    tone.LoadModel(0x20000, 0x20B0000, 0);
    tone.SetParam(0x20000, 0x3F000000, Float(-300.0f), false);
    const std::vector<u8> dump = Buffer(tone);
    ExpectSevenBitDump(dump);
    const std::vector<u8> head = {0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x74, 0x05};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), dump.begin()));
    EXPECT_EQ(std::string(dump.begin() + 7, dump.begin() + 23), "Crunch  Lead and");
    EXPECT_EQ(dump[kDataAt + 14], 127);
    EXPECT_EQ(dump[kDataAt + 23], 96);
    EXPECT_TRUE(std::all_of(dump.begin() + 23, dump.begin() + 39, [](u8 b) { return b == 0; }));
}

struct ShiftCase {
    const char* name;
    u32 product;
    u32 slot;
    u32 model;
    // For the stomp case this is offset 74, the position byte and not a bank. The expected 0 there
    // means PRE, in line with its slot 0x20003.
    u32 bankAt;
    u32 indexAt;
    u8 bank;
    u8 index;
};

class BankShift : public QvFreshToneTest, public testing::WithParamInterface<ShiftCase> {};

// Reading the dump back with the same product proves that writer and reader agree on the shift.
// The byte checks alone would miss an error on the reading side, and the read-back alone would
// miss one made the same way on both sides.
TEST_P(BankShift, WritesBankAndIndexAndReadsTheModelBack)
{
    const ShiftCase& c = GetParam();
    QvDocPatch tone(c.product, Version(0x02100000), 3, kPatchInst0);
    tone.LoadModel(c.slot, c.model, 0);
    const std::vector<u8> dump = Buffer(tone);
    EXPECT_EQ(dump[kDataAt + c.bankAt], c.bank);
    EXPECT_EQ(dump[kDataAt + c.indexAt], c.index);
    QvDocPatch back(c.product, Version(0x02100000), 3, kPatchInst0);
    ASSERT_EQ(back.LoadFromSysex(dump.data(), u32(dump.size())), kQvOK);
    EXPECT_EQ(back.GetLoadedModel(c.slot, nullptr), c.model);
}

// Model 0x30005 is written as bank 0, index 0x48 + 5 = 77 for product 0x30005, but as bank 1,
// index 5 for 0x30003. Cabinets follow the same pattern: 0x1030005 is index 0x18 + 5 = 29 in bank
// 0 for 0x30002, and index 5 in bank 1 for 0x80001.
INSTANTIATE_TEST_SUITE_P(Table, BankShift,
                         testing::Values(ShiftCase{"zr_bass_amp", 0x30005, kAmp, 0x30005, 66, 12, 0, 0x48 + 5},
                                         ShiftCase{"zr_amp_bank_0", 0x30005, kAmp, 0x20001, 66, 12, 0, 2},
                                         ShiftCase{"zr_amp_bank_2", 0x3000A, kAmp, 0x40003, 66, 12, 2, 3},
                                         ShiftCase{"bendra_bass_amp", 0x30003, kAmp, 0x30005, 66, 12, 1, 5},
                                         ShiftCase{"zr_bass_cab", 0x30002, kCab, 0x1030005, 67, 71, 0, 0x18 + 5},
                                         ShiftCase{"chordwell_bass_cab", 0x80001, kCab, 0x1030005, 67, 71, 1, 5},
                                         ShiftCase{"stomp_extra", 0x30005, 0x20003, 0x2000009, 74, 75, 0, 126}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToneDumps, VolumeSitsPreOrPostByItsSlot)
{
    struct Case {
        u32 slot;
        float level;
        u8 position;
        u8 levelByte;
    };
    // Levels are rounded to the nearest step of 127: 0.5 * 127 = 63.5 is written as 64 and 0.32 *
    // 127 = 40.64 as 41. POST is written as 0x7F, while MapChoice shows that 0x40 is also read as
    // POST.
    for (const Case& c : {Case{0x20001, 0.5f, 0, 64}, Case{0x50002, 0.32f, 0x7F, 41}}) {
        QvDocPatch tone(0x30005, Version(0x02100000), 3, kPatchInst0);
        tone.LoadModel(c.slot, 0x2070000, 0);
        tone.SetParam(c.slot, 0x3F000004, Float(c.level), false);
        tone.SetParam(c.slot, 0x3F000003, Float(0.0f), false);  // never written
        const std::vector<u8> dump = Buffer(tone);
        EXPECT_EQ(dump[kDataAt + 47], c.position);
        EXPECT_EQ(dump[kDataAt + 46], c.levelByte);
        EXPECT_EQ(dump[kDataAt + 7], 0x7F) << "the image's byte stays";
    }
}

TEST_F(ToneDumps, MissingSlotsWriteIndexZeroAndOff)
{
    QvDocPatch tone(0x30005, Version(0x02100000), 3, kPatchInst0);
    // 0x50001 is the POST partner of slot 0x20003, and the two share bytes 74 and 75. It is the
    // one filled slot, so the rest of the dump shows what the writer does for effects the tone
    // lacks.
    tone.LoadModel(0x50001, 0x2050002, 0);
    tone.EnableModel(0x50001, true);
    const std::vector<u8> dump = Buffer(tone);
    // Points into the vector, so the offsets below match those of the data block. The dump must
    // not be resized while this pointer is in use.
    const u8* data = dump.data() + kDataAt;
    EXPECT_EQ(data[12], 0);
    // This byte is inverted compared with the other on/off bytes: 0x7F means the amp is off, and
    // for the stomp at offset 25 it means on.
    EXPECT_EQ(data[111], 0x7F) << "no amp is written off";
    EXPECT_EQ(data[91], 0);
    EXPECT_EQ(data[43], 0);
    EXPECT_EQ(data[22], 0);
    EXPECT_EQ(data[58], 0) << "mod";
    EXPECT_EQ(data[50], 0);
    EXPECT_EQ(data[47], 0x7F) << "no PRE volume";
    EXPECT_EQ(data[74], 0x7F) << "the stomp sits POST";
    EXPECT_EQ(data[75], 1);
    EXPECT_EQ(data[25], 0x7F);
}

TEST_F(ToneDumps, DumpWrittenFromAToneReadsBackToTheSameDump)
{
    QvDocPatch tone(0x30005, Version(0x02100000), 3, kPatchInst0);
    ASSERT_EQ(tone.SetPatchWithDefaults(), kQvOK);
    tone.SetParam(0x20003, 0x3F100001, Float(0.8f), false);
    // Stored in tenths over two 7-bit bytes: 1234 = 9 * 128 + 82. One decimal is all that can be
    // kept, so a value such as 123.45 would not survive the read-back check at the end.
    tone.SetParam(kSystem, 0x3F200001, Float(123.4f), false);
    // Moves the default delay from its POST slot to its PRE slot, so that the round trip also
    // covers a position that differs from the image's.
    tone.MoveModel(0x50004, 0x20005);
    const std::vector<u8> first = Buffer(tone);
    QvDocPatch back(0x30005, Version(0x02100000), 3, kPatchInst0);
    ASSERT_EQ(back.LoadFromSysex(first.data(), u32(first.size())), kQvOK);
    // The second dump is compared with the first, not the parameters with those that were set. A
    // level such as 0.8 may be rounded when first written, but once it is a byte, reading and
    // writing it again must not change it.
    EXPECT_EQ(Buffer(back), first);
    EXPECT_EQ(back.GetLoadedModel(0x20005, nullptr), 0x2020004u);
    ExpectToneParam(back, kSystem, 0x3F200001, Float(123.4f));
}

TEST_F(ToneDumps, BufferLengthByProduct)
{
    // The table includes the products next to the accepted ranges: 0x8000E still has a dump and
    // 0x8000F does not, and the 4096-byte group stops after 0xC0002.
    const std::pair<u32, u32> cases[] = {
        {0x30002, 168}, {0x30003, 168}, {0x30005, 168}, {0x3000A, 168}, {0x80001, 168},  {0x8000E, 168},
        {0x80000, 0},   {0x8000F, 0},   {0x30004, 0},   {0xC0000, 4096}, {0xC0002, 4096}, {0xC0003, 0},
        {0x130001, 0},  {0x140002, 0},  {0x300, 0},     {0xFFFFFFF0, 0},
    };
    for (const auto& [product, length] : cases) {
        QvDocPatch tone(product, Version(0x02000000), 3, kPatchInst0);
        EXPECT_EQ(tone.GetPatchBufferLength(), length) << std::hex << product;
        // Always as large as the largest length in the table, because GetPatchBuffer cannot be
        // told the size. For products without a buffer, the 0xEE in the first byte shows that
        // nothing was written before the call returned false.
        std::vector<u8> buffer(4096, 0xEE);
        EXPECT_EQ(tone.GetPatchBuffer(buffer.data()), length != 0) << std::hex << product;
        if (length == 0) {
            EXPECT_EQ(buffer[0], 0xEE) << std::hex << product;
        }
    }
}

TEST_F(ToneDumps, RecordingInterfaceBufferNamesItsFamilyAndModel)
{
    QvDocPatch tone(0x80004, Version(0x02540000), 3, kPatchInst0);
    const std::vector<u8> dump = Buffer(tone);
    EXPECT_EQ(dump[4], 0x08);
    EXPECT_EQ(dump[5], 0x74);
    EXPECT_EQ(dump[6], 0x04);
    QvDocPatch back(0x80004, Version(0x02540000), 3, kPatchInst0);
    // LoadFromBuffer goes by the tone's own product to decide how to read the bytes, so the
    // receiving tone is built with 0x80004 first. LoadFromSysex takes the product from the head
    // instead.
    EXPECT_EQ(back.LoadFromBuffer(dump.data(), u32(dump.size())), kQvOK);
    EXPECT_EQ(back.GetProductID(), 0x80004u);
}

// --- Refused buffers -------------------------------------------------------------

struct RefusedCase {
    const char* name;
    std::vector<u8> dump;
};

// Takes the dump by value, so the shared constants below stay intact and calls can be nested to
// change several bytes.
std::vector<u8> Changed(std::vector<u8> dump, size_t at, u8 value)
{
    dump[at] = value;
    return dump;
}

// The two starting points for the refused cases, 168 and 170 bytes long. They are accepted as they
// are, which LoadFromBufferRefusesWhatItCannotRead confirms for the located one, so each changed
// copy fails because of its change.
const std::vector<u8> kGood = Dump(3, 0x74, 0x05, Data{});
const std::vector<u8> kGoodLocated = Dump(3, 0x71, 0x05, Data{}, "", 0);

class RefusedDump : public QvFreshToneTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedDump, GivesBadFileAndLeavesTheToneAsItWas)
{
    const RefusedCase& c = GetParam();
    // Differs from the refused dumps in product, name and amp, and is marked as modified. A load
    // that applied part of a dump before finding the error, or cleared the flag, would be noticed
    // by one of the checks below.
    QvDocPatch tone(0x30002, Version(0x02100000), 3, kPatchInst0);
    tone.SetEmbeddedPatchName("Keep");
    tone.LoadModel(kAmp, 0x20007, 0);
    tone.SetParam(kAmp, 0x3F100000, Float(0.25f), false);
    ASSERT_TRUE(tone.IsModified());
    EXPECT_EQ(tone.LoadFromSysex(c.dump.data(), u32(c.dump.size())), kQvDocErrBadFile);
    EXPECT_EQ(tone.GetProductID(), 0x30002u);
    EXPECT_EQ(tone.GetProductVersion().GetVersion(), 0x02100000u);
    EXPECT_STREQ(tone.GetEmbeddedPatchName(), "Keep");
    EXPECT_EQ(Slots(tone), std::vector<u32>{kAmp});
    EXPECT_EQ(tone.GetLoadedModel(kAmp, nullptr), 0x20007u);
    ExpectToneParam(tone, kAmp, 0x3F100000, Float(0.25f));
    EXPECT_TRUE(tone.IsModified());
}

// Puts the end byte back after changing the size, so a refusal comes from the length and not from
// a missing 0xF7. Size 0 is allowed and leaves the vector empty.
std::vector<u8> Resized(std::vector<u8> dump, size_t size)
{
    dump.resize(size, 0);
    if (!dump.empty())
        dump.back() = 0xF7;
    return dump;
}

// Length and command must agree: 0x71 belongs to 170 bytes, and 0x74 to 168 in both families. The
// last product cases have a correct frame and length and fail on family and model alone.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedDump,
    testing::Values(RefusedCase{"located_head_in_168", Changed(kGood, 5, 0x71)},
                    RefusedCase{"plain_head_in_170", Changed(kGoodLocated, 5, 0x74)},
                    RefusedCase{"chordwell_head_in_170", Changed(Changed(kGoodLocated, 4, 0x08), 5, 0x74)},
                    RefusedCase{"length_167", Resized(kGood, 167)},
                    RefusedCase{"length_169", Resized(kGood, 169)},
                    RefusedCase{"length_171", Resized(kGoodLocated, 171)},
                    RefusedCase{"length_1", std::vector<u8>{0xF7}},
                    RefusedCase{"no_F0", Changed(kGood, 0, 0x00)},
                    RefusedCase{"other_manufacturer", Changed(kGood, 2, 0x40)},
                    RefusedCase{"no_F7", Changed(kGood, 167, 0x00)},
                    RefusedCase{"other_product", Changed(kGood, 6, 0x07)},
                    RefusedCase{"other_product_located", Changed(kGoodLocated, 6, 0x01)},
                    RefusedCase{"chordwell_product_without_dumps", Dump(8, 0x74, 0x00, Data{})},
                    RefusedCase{"recording_interface_past_the_last", Dump(8, 0x74, 0x0F, Data{})},
                    RefusedCase{"header_01_01", Changed(Changed(kGood, 4, 0x01), 5, 0x01)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToneDumps, LoadFromBufferRefusesWhatItCannotRead)
{
    struct Case {
        u32 product;
        std::vector<u8> bytes;
        // Passes a null pointer together with the real size of the bytes, so the refusal comes
        // from the pointer and not from a length of zero.
        bool null;
        QvResult expected;
    };
    // The tone's product decides the error. The same good dump gives kQvErrNotImplemented for
    // 0x130001 and kQvErrInvalidParameter for the unknown 0x12345. For 0xC0001 a buffer of 2047
    // bytes is a bad file, a different result from the null pointer given to the same family.
    const Case cases[] = {
        {0x30005, kGood, true, kQvErrInvalidParameter},
        {0xC0000, std::vector<u8>(2048), true, kQvErrInvalidParameter},
        {0x130001, kGood, false, kQvErrNotImplemented},
        {0x12345, kGood, false, kQvErrInvalidParameter},
        {0x140002, std::vector<u8>(2048), false, kQvErrInvalidParameter},
        {0xC0001, std::vector<u8>(2047), false, kQvDocErrBadFile},
        {0x30005, kGoodLocated, false, kQvOK},
        {0x80002, Dump(8, 0x74, 0x02, Data{}), false, kQvOK},
    };
    for (const Case& c : cases) {
        QvDocPatch tone(c.product, Version(0x02100000), 3, kPatchInst0);
        EXPECT_EQ(tone.LoadFromBuffer(c.null ? nullptr : c.bytes.data(), u32(c.bytes.size())), c.expected)
            << std::hex << c.product << " " << c.bytes.size();
    }
    QvDocPatch tone;
    EXPECT_EQ(tone.LoadFromSysex(nullptr, 168), kQvErrInvalidParameter);
}

// --- Defaults ------------------------------------------------------------------------

TEST_F(ToneDumps, ProductsWithoutBufferGetAnEmptyUntitledTone)
{
    for (const u32 product : {0x300u, 0x140003u, 0x130011u}) {
        QvDocPatch tone(product, Version(0x01000000), 3, kPatchInst0);
        // Gives the tone something to lose, so a model count of zero proves that the defaults
        // cleared it and did not just find it empty.
        tone.LoadModel(kAmp, 0x20000, 0);
        ASSERT_EQ(tone.SetPatchWithDefaults(), kQvOK);
        EXPECT_EQ(tone.GetModelCount(), 0u);
        EXPECT_STREQ(tone.GetEmbeddedPatchName(), "Untitled");
        EXPECT_EQ(tone.GetProductID(), product);
    }
}

constexpr u32 kKG2System = 0x4010000;
constexpr u32 kKG2Gate = 0x4020000;
constexpr u32 kKG2Amp = 0x4030000;
constexpr u32 kKG2Cab = 0x4030001;
constexpr u32 kKG2VOR = 0x4030003;
constexpr u32 kKG2PreAmp = 0x4040000;
// The effect slots are consecutive, 0x4000000 to 0x4000009, so the tests reach the others by
// adding to this one. Together with the six slots above they make up the 16 expected after a fill.
constexpr u32 kKG2FX1 = 0x4000000;
constexpr u32 kKG2FX10 = 0x4000009;

// Product 0x130001 has no dump buffer either, yet unlike the products in the previous test it gets
// a full set of slots. The third constructor argument is 0 here, while the file version reads 3
// after the defaults.
TEST_F(ToneDumps, KelgroveTwoDefaultsFillEverySlot)
{
    QvDocPatch tone(0x130001, Version(0x01000000), 0, kPatchInst2);
    ASSERT_EQ(tone.SetPatchWithDefaults(), kQvOK);
    EXPECT_STREQ(tone.GetEmbeddedPatchName(), "Untitled");
    EXPECT_EQ(tone.GetFileVersion(), 3u);
    EXPECT_EQ(tone.GetModelCount(), 16u);
    EXPECT_EQ(tone.GetLoadedModel(kKG2System, nullptr), 0x3E700003u);
    EXPECT_TRUE(tone.IsModelEnabled(kKG2System));
    EXPECT_EQ(tone.GetLoadedModel(kKG2Gate, nullptr), 0x20B0000u);
    EXPECT_FALSE(tone.IsModelEnabled(kKG2Gate));
    EXPECT_TRUE(tone.IsSlotVisible(kKG2Gate));
    EXPECT_EQ(tone.GetLoadedModel(kKG2Cab, nullptr), 0x1020000u);
    EXPECT_TRUE(tone.IsModelEnabled(kKG2Cab));
    EXPECT_TRUE(tone.IsSlotVisible(kKG2VOR));
    EXPECT_FALSE(tone.IsSlotVisible(kKG2Amp));
    ASSERT_NE(tone.GetModelPtr(kKG2PreAmp), nullptr);
    // A slot can exist without a model: this one reports kNoModel, yet it holds the parameter
    // checked at the end. GetLoadedModel gives the same answer for a missing slot, so GetModelPtr
    // is used where existence itself matters.
    EXPECT_EQ(tone.GetLoadedModel(kKG2FX10, nullptr), QvDocPatch::kNoModel);
    ExpectToneParam(tone, kKG2System, 0x3F20002A, Float(1.0f));
    ExpectToneParam(tone, kKG2Gate, 0x3F000000, Float(-58.0f));
    ExpectToneParam(tone, kKG2Gate, 0x3F000003, Float(0.04f));
    ExpectToneParam(tone, kKG2Amp, 0x3F100005, Float(0.5f));
    ExpectToneParam(tone, kKG2Cab, 0x3F000000, Int(0));
    ExpectToneParam(tone, kKG2PreAmp, 0x3F100005, Float(0.0f));
    ExpectToneParam(tone, kKG2FX1 + 4, 0x3F200000, Int(0));
    ExpectToneParam(tone, kKG2FX10, 0x3F010001, Float(0.0f));
}

// The fill works per parameter as well as per slot. In the amp slot, the 0.9 set here is kept
// while the missing 0x3F100000 is added as 0.5. The cab stays off, although a cab created by the
// fill would be on.
TEST_F(ToneDumps, FillKelgroveTwoNeverReplacesWhatExists)
{
    QvDocPatch tone(0x130001, Version(0x01000000), 3, kPatchInst0);
    tone.LoadModel(kKG2Amp, 0x20005, 0);
    tone.EnableModel(kKG2Amp, true);
    tone.SetParam(kKG2Amp, 0x3F100003, Float(0.9f), false);
    tone.LoadModel(kKG2Cab, 0x1020007, 0);
    tone.LoadModel(kKG2FX1 + 2, 0x2050000, 0);
    tone.SetParam(kKG2FX1 + 2, 0x3F200000, Int(5), false);
    ASSERT_EQ(QvDocPatch::FillKG2Patch(tone), kQvOK);
    EXPECT_EQ(tone.GetLoadedModel(kKG2Amp, nullptr), 0x20005u);
    EXPECT_TRUE(tone.IsModelEnabled(kKG2Amp));
    ExpectToneParam(tone, kKG2Amp, 0x3F100003, Float(0.9f));
    ExpectToneParam(tone, kKG2Amp, 0x3F100000, Float(0.5f));
    EXPECT_EQ(tone.GetLoadedModel(kKG2Cab, nullptr), 0x1020007u);
    EXPECT_FALSE(tone.IsModelEnabled(kKG2Cab)) << "an existing cab stays as it was";
    ExpectToneParam(tone, kKG2FX1 + 2, 0x3F200000, Int(5));
    ExpectToneParam(tone, kKG2FX1 + 2, 0x3F100003, Float(0.0f));
}

TEST_F(ToneDumps, RemoveEmptyKelgroveTwoSlotsKeepsHeldModelsAndSystem)
{
    QvDocPatch tone(0x130001, Version(0x01000000), 3, kPatchInst0);
    tone.LoadModel(kKG2FX1 + 3, 0x2030004, 0);
    // Gate and System are both present but hold no model. After the fill and the removal the gate
    // is gone and System remains, so System is kept because of its slot and not because of its
    // content.
    tone.LoadModel(kKG2Gate, QvDocPatch::kNoModel, 0);
    tone.LoadModel(kKG2System, QvDocPatch::kNoModel, 0);
    ASSERT_EQ(QvDocPatch::FillKG2Patch(tone), kQvOK);
    ASSERT_EQ(QvDocPatch::RemoveEmptyKG2Slots(tone), kQvOK);
    // Cab and VOR were added by the fill and hold models, so they stay. The amp, preamp and
    // remaining effect slots were added empty and are removed again. The list is in ascending slot
    // order.
    EXPECT_EQ(Slots(tone), (std::vector<u32>{kKG2FX1 + 3, kKG2System, kKG2Cab, kKG2VOR}));
}

// --- Files -----------------------------------------------------------------------------

std::vector<u8> FileBytes(const std::string& path)
{
    const std::optional<std::string> text = QvReadTestFile(path);
    return text ? std::vector<u8>(text->begin(), text->end()) : std::vector<u8>{};
}

// Sorted because directory iteration has no fixed order. Listing the whole folder is what reveals
// a temporary file left behind by an export.
std::vector<std::string> Entries(const QvTempFolder& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ToneDumps, ExportWritesTheBufferOfTheProduct)
{
    QvTempFolder folder;
    // Both products are exported to the same path without truncation, so the second pass also
    // replaces a 168-byte file with one of 4096 bytes.
    for (const u32 product : {0x30005u, 0xC0001u}) {
        QvDocPatch tone(product, Version(0x02100000), 3, kPatchInst0);
        ASSERT_EQ(tone.SetPatchWithDefaults(), kQvOK);
        const std::string path = folder / "tone.syx";
        ASSERT_EQ(tone.ExportSysExFile(path.c_str(), false), kQvOK);
        EXPECT_EQ(FileBytes(path), Buffer(tone)) << std::hex << product;
        EXPECT_TRUE(tone.GetPathName().IsEmpty()) << "an export is not a save";
    }
    QvDocPatch other(0x130001, Version(0x01000000), 3, kPatchInst0);
    // The refusal must come before any file is created, which the folder listing on the next line
    // confirms: kg2.syx does not appear.
    EXPECT_EQ(other.ExportSysExFile((folder / "kg2.syx").c_str(), true), kQvErrNotImplemented);
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"tone.syx"});
}

// Answers every write with the error code for a full disk. It stands in for a failure inside the
// write itself, which the storage steps in the table do not cover.
int FailEveryWrite(int, std::size_t, std::int64_t)
{
    return ENOSPC;
}

struct ExportFault {
    const char* name;
    QvFailingStorage::Step step;
    bool diskFull;
};

class ExportFailure : public QvFreshToneTest, public testing::WithParamInterface<ExportFault> {};

// The failures cover the export from creating the temporary file to putting it in place of the old
// one. At whatever step it stops, the old file must be untouched and the folder must hold nothing
// else.
TEST_P(ExportFailure, OldFileKeepsItsBytesAndNoTemporaryIsLeft)
{
    const ExportFault& fault = GetParam();
    QvTempFolder folder;
    const std::string path = folder / "old.syx";
    ASSERT_TRUE(QvWriteTestFile(path, "old bytes"));
    // Declared before the tone, which is given a reference to it, so it is destroyed after the
    // tone.
    QvFailingStorage storage(fault.step);
    QvDocPatch tone(0x30005, Version(0x02100000), 3, kPatchInst0);
    tone.SetStorage(storage);
    QvResult result = kQvOK;
    {
        // The hooks live just as long as this block, so reading the old file and listing the
        // folder afterwards are done without them.
        QvScopedFaults faults(qvfs::FaultHooks{fault.diskFull ? FailEveryWrite : nullptr, nullptr});
        // The truncate argument must make no difference: a failed export leaves the old bytes in
        // place even when truncation was asked for. The second pass also shows that the first left
        // nothing behind that changes the outcome.
        for (const bool truncate : {true, false}) {
            result = tone.ExportSysExFile(path.c_str(), truncate);
            EXPECT_TRUE(QvFailed(result));
        }
    }
    EXPECT_EQ(FileBytes(path), std::vector<u8>({'o', 'l', 'd', ' ', 'b', 'y', 't', 'e', 's'}));
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"old.syx"});
}

INSTANTIATE_TEST_SUITE_P(Steps, ExportFailure,
                         testing::Values(ExportFault{"create_temporary", QvFailingStorage::Step::kCreate, false},
                                         ExportFault{"open_temporary", QvFailingStorage::Step::kOpen, false},
                                         ExportFault{"write", QvFailingStorage::Step::kNone, true},
                                         ExportFault{"match_permissions", QvFailingStorage::Step::kPermissions, false},
                                         ExportFault{"replace", QvFailingStorage::Step::kReplace, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToneDumps, ExportReplacesALongerFileWhole)
{
    QvTempFolder folder;
    const std::string path = folder / "tone.syx";
    // The old file is 1000 bytes and the dump 168. Writing over the start of the old file would
    // leave 832 old bytes at the end, and the comparison of the whole content would fail.
    ASSERT_TRUE(QvWriteTestFile(path, std::string(1000, 'x')));
    QvDocPatch tone(0x30002, Version(0x02100000), 3, kPatchInst0);
    ASSERT_EQ(tone.ExportSysExFile(path.c_str(), false), kQvOK);
    EXPECT_EQ(FileBytes(path), Buffer(tone));
}

struct DumpFileCase {
    const char* name;
    std::vector<u8> bytes;
    QvResult expected;
};

class DumpFile : public QvFreshToneTest, public testing::WithParamInterface<DumpFileCase> {};

std::vector<u8> Joined(std::vector<u8> first, const std::vector<u8>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Goes through Load, so the tone has to recognise the file as a dump from its bytes. The checks
// for accepted files are fixed to the name, product and type of kFileDump, so another accepted
// case has to be built from that dump.
TEST_P(DumpFile, LoadsThroughTheToneDocument)
{
    const DumpFileCase& c = GetParam();
    QvTempFolder folder;
    const std::string path = folder / "dump.syx";
    ASSERT_TRUE(QvWriteTestFile(path, std::string(c.bytes.begin(), c.bytes.end())));
    QvDocPatch tone(0x30005, Version(0x02100000), 3, kPatchInst0);
    EXPECT_EQ(tone.Load(path.c_str()), c.expected);
    if (c.expected == kQvOK) {
        EXPECT_EQ(tone.GetProductID(), 0x30005u);
        EXPECT_STREQ(tone.GetEmbeddedPatchName(), "From File");
        EXPECT_EQ(tone.GetFileType(), u32(kQvFileTypeAmpSetupPatch));
        EXPECT_FALSE(tone.IsModified());
    }
}

// Location 0x050 falls in the range read as an amp setup, which is why the test expects that file
// type. The data is all zero, so the one 0xF7 in the dump is its end byte.
const std::vector<u8> kFileDump = Dump(3, 0x71, 0x05, Data{}, "From File", 0x050);

// Loading ends at the first 0xF7, so a second message and a stray byte after it do no harm. The
// third case drops the end byte and adds 200 others, 369 in all, so no end can be found in the
// part that is searched. The last has 20 bytes, less than a head and name.
INSTANTIATE_TEST_SUITE_P(
    Table, DumpFile,
    testing::Values(DumpFileCase{"located_dump", kFileDump, kQvOK},
                    DumpFileCase{"bytes_after_the_end", Joined(kFileDump, {0xF0, 0x01, 0x02, 0xF7, 0x33}), kQvOK},
                    // Passed whole, 256 bytes with no end byte, and refused.
                    DumpFileCase{"no_F7_in_256_bytes",
                                 Joined(std::vector<u8>(kFileDump.begin(), kFileDump.end() - 1),
                                        std::vector<u8>(200, 0x11)),
                                 kQvDocErrBadFile},
                    DumpFileCase{"header_01_01", Changed(Changed(kFileDump, 4, 0x01), 5, 0x01), kQvDocErrBadFile},
                    DumpFileCase{"shorter_than_a_probe", std::vector<u8>(kFileDump.begin(), kFileDump.begin() + 20),
                                 kQvDocErrBadFile}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
