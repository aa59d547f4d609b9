// J4 tone images: export and import of a tone, the block rules (Volume and
// Cab flags, the volume model, counts, widths and byte order of the values),
// names cut at a character, the 4096-byte slot buffer, default images and the
// rewrite of obsolete models in a memory slot, and the swap of an image's
// words for one written in the other byte order.
#include "QvDocPatch.h"
#include "QvVQNToneBuffer.h"
#include "support/QvFreshToneSettings.h"
#include "support/QvToneValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks how a QvDocPatch becomes a 2048-byte image and comes back, mostly by reading raw bytes at
// fixed offsets, so that an exporter and importer sharing the same mistake cannot hide it.
// FullTone supplies known models and values, Exported turns a tone into an image, and BlockAt with
// WordAt find the fields to compare. Blank images serve where a test plants its own bytes before
// an import or a rewrite. The later tests leave the tone object aside and work directly on
// 4096-byte slots and on the image's words. A head of 228 bytes and thirteen blocks make up the
// image: 228 + 13 * 140 = 2048.
constexpr u32 kBlocksAt = 228;
// A block holds the model word, the slot word, the on flag at +8, one parameter byte at +9, the
// pair count at +11 and room for 16 pairs of 8 bytes from +12, so 12 + 16 * 8 = 140.
constexpr u32 kBlockBytes = 140;

// The value field of the result carries the float's bit pattern, which is what the image stores;
// Float(0.25f).value is 0x3E800000.
_QvVALUE32EX Float(float number)
{
    return QvFloatValue(number);
}

_QvVALUE32EX Int(u32 number)
{
    return QvIntValue(number);
}

// Builds the word from single bytes, so the answer does not depend on the byte order of the
// machine running the test: 00 03 02 01 gives 0x01020300. Each byte is widened to u32 before its
// shift, because a u8 would be promoted to a signed int. The caller must leave three readable
// bytes after at.
u32 WordAt(const u8* bytes, u32 at)
{
    return u32(bytes[at]) | u32(bytes[at + 1]) << 8 | u32(bytes[at + 2]) << 16 | u32(bytes[at + 3]) << 24;
}

// The inverse of WordAt: 0x20005 is written as 05 00 02 00, whatever the host's byte order and
// whether or not the offset is aligned.
void PutWord(u8* bytes, u32 at, u32 value)
{
    for (u32 k = 0; k < 4; ++k)
        bytes[at + k] = u8(value >> (8 * k));
}

// The tests rely on a block's number being fixed by the kind of model: 0 is the amp, 1 the cab, 2
// the stomp, 3 the mod, 4 the delay and 10 the volume. The mod block therefore starts at 228 + 3 *
// 140 = 648.
u32 BlockAt(u32 block)
{
    return kBlocksAt + block * kBlockBytes;
}

struct SlotModel {
    u32 slot;
    u32 model;
    bool enabled;
};

// A J4 tone with a model in every block, some POST, with parameters.
QvDocPatch FullTone()
{
    QvDocPatch tone(0xC0001, QvVersion(0x01020300), 3, kPatchInst0);
    tone.SetEmbeddedPatchName("Stage Lead");
    // The table mixes enabled and disabled entries so that a lost or exchanged flag shows up. Slot
    // 0x20004 holds a mod and 0x50004 a delay, so the low digits of a slot are not enough to
    // choose its block.
    const SlotModel models[] = {
        {0x10000, 0x3E700002, true},  {0x30000, 0x20005, true},   {0x30001, 0x1020003, true},
        {0x30003, 0x20B0002, true},   {0x50001, 0x2050002, true}, {0x20004, 0x2030005, false},
        {0x50004, 0x2020006, true},   {0x50005, 0x2040003, false}, {0x20000, 0x20B0000, true},
        {0x50000, 0x20B0001, false},  {0x30004, 0x20C0002, true}, {0x20002, 0x2060004, false},
        {0x50002, 0x2070003, true},   {0x50009, 0x20B000A, true}, {0x2000D, 0x20B000C, true},
        {0x2000E, 0x20B000D, true},   {0x2000F, 0x20B000E, true},
    };
    // The models go in before the parameters below, since a parameter is kept with the model
    // loaded in its slot.
    for (const SlotModel& m : models) {
        tone.LoadModel(m.slot, m.model, 0);
        tone.EnableModel(m.slot, m.enabled);
    }
    tone.SetParam(0x30000, 0x3F100000, Float(0.25f), false);
    tone.SetParam(0x30000, 0x3F100005, Float(0.75f), false);
    tone.SetParam(0x30001, 0x3F000000, Int(2), false);
    tone.SetParam(0x50001, 0x3F100001, Float(0.5f), false);
    // This slot gets one value of each sort a block can hold: 0x3F200000 goes to the byte at +9,
    // and the float on the next line becomes a pair.
    tone.SetParam(0x20004, 0x3F200000, Int(3), false);
    tone.SetParam(0x20004, 0x3F100002, Float(0.125f), false);
    tone.SetParam(0x50004, 0x3F200000, Int(6), false);
    tone.SetParam(0x50004, 0x3F100000, Float(0.4f), false);
    tone.SetParam(0x50002, 0x3F000004, Float(0.9f), false);
    tone.SetParam(0x10000, 0x3F200001, Float(120.5f), false);
    tone.SetParam(0x10000, 0x3F200006, Int(2), false);
    tone.SetParam(0x10000, 0x3F200023, Int(0x3F010001), false);
    tone.SetParam(0x30003, 0x3F100000, Float(0.35f), false);
    tone.SetParam(0x2000D, 0x3F200009, Int(7), false);
    tone.SetParam(0x2000F, 0x3F200011, Int(9), false);
    return tone;
}

// Uses EXPECT_TRUE because the fatal ASSERT form returns without a value and does not compile in a
// function that returns an image. A failed export is reported here, and the calling test still
// runs on.
QvVQNToneBuffer Exported(QvDocPatch& tone)
{
    QvVQNToneBuffer image;
    EXPECT_TRUE(tone.ExportVQNEditBuffer(&image));
    return image;
}


class ToneJ4 : public QvFreshToneTest {};

TEST_F(ToneJ4, ExportThenImportKeepsModelsSlotsFlagsAndValueWords)
{
    QvDocPatch tone = FullTone();
    const QvVQNToneBuffer image = Exported(tone);
    QvDocPatch back;
    back.ImportVQNEditBuffer(&image);
    EXPECT_FALSE(back.IsModified());
    // The exact product does not survive the trip: 0xC0001 goes in and the import sets 0xC0000,
    // while the version comes back whole.
    EXPECT_EQ(back.GetProductID(), 0xC0000u);
    EXPECT_EQ(back.GetProductVersion().GetVersion(), 0x01020300u);
    EXPECT_STREQ(back.GetEmbeddedPatchName(), "Stage Lead");
    u32 model = 0;
    u32 slot = 0;
    // Walks the source tone, which proves that each of its models arrived. It would not notice a
    // model the import added, so the counts are compared after the loop.
    for (bool more = tone.GetFirstModel(model, slot, nullptr); more; more = tone.GetNextModel(model, slot, nullptr)) {
        EXPECT_EQ(back.GetLoadedModel(slot, nullptr), model) << std::hex << slot;
        // Cab and VOR are always on after an import.
        const bool enabled = slot == 0x30001 || slot == 0x30003 || tone.IsModelEnabled(slot);
        EXPECT_EQ(back.IsModelEnabled(slot), enabled) << std::hex << slot;
    }
    EXPECT_EQ(back.GetModelCount(), tone.GetModelCount());
    // Block parameters come back as integers carrying the same words.
    ExpectToneParam(back, 0x30000, 0x3F100000, Int(Float(0.25f).value));
    ExpectToneParam(back, 0x30000, 0x3F100005, Int(Float(0.75f).value));
    ExpectToneParam(back, 0x50001, 0x3F100001, Int(Float(0.5f).value));
    ExpectToneParam(back, 0x50002, 0x3F000004, Int(Float(0.9f).value));
    // This value travels in the single byte at +9 of its block, so it has to fit in 8 bits.
    ExpectToneParam(back, 0x20004, 0x3F200000, Int(3));
    ExpectToneParam(back, 0x20004, 0x3F100002, Int(Float(0.125f).value));
    ExpectToneParam(back, 0x50004, 0x3F200000, Int(6));
    // The cab's microphone travels in the value area, the fixed slots' values
    // keep their types.
    ExpectToneParam(back, 0x30001, 0x3F000000, Int(2));
    ExpectToneParam(back, 0x10000, 0x3F200001, Float(120.5f));
    ExpectToneParam(back, 0x10000, 0x3F200006, Int(2));
    ExpectToneParam(back, 0x10000, 0x3F200023, Int(0x3F010001));
    ExpectToneParam(back, 0x30003, 0x3F100000, Float(0.35f));
    ExpectToneParam(back, 0x2000D, 0x3F200009, Int(7));
    ExpectToneParam(back, 0x2000F, 0x3F200011, Int(9));
}

TEST_F(ToneJ4, BlocksFollowTheirSlotsAndFlags)
{
    QvDocPatch tone = FullTone();
    // The flags are set against what the image can express: the cab is on while its amp is off,
    // and the volume is off. The export overrules both, giving 0 for the cab and 1 for the volume.
    tone.EnableModel(0x30000, false);
    tone.EnableModel(0x30001, true);
    tone.EnableModel(0x50002, false);
    const QvVQNToneBuffer image = Exported(tone);
    const u8* bytes = image.Bytes();
    EXPECT_EQ(bytes[BlockAt(0) + 8], 0) << "amp";
    EXPECT_EQ(bytes[BlockAt(1) + 8], 0) << "a disabled amp gives a disabled cab";
    EXPECT_EQ(bytes[BlockAt(10) + 8], 1) << "volume is always on";
    // The import reverses this step, so the same volume is 0x2070003 in a tone and 0x2070000 in
    // the image.
    EXPECT_EQ(WordAt(bytes, BlockAt(10)), 0x2070000u) << "the J4 volume is stored as the plain one";
    EXPECT_EQ(WordAt(bytes, BlockAt(10) + 4), 0x50002u);
    EXPECT_EQ(WordAt(bytes, BlockAt(2) + 4), 0x50001u) << "stomp POST";
    EXPECT_EQ(WordAt(bytes, BlockAt(3) + 4), 0x20004u) << "mod PRE";
    EXPECT_EQ(bytes[BlockAt(1) + 11], 0) << "the cab block carries no pairs";
    EXPECT_EQ(bytes[BlockAt(3) + 9], 3) << "0x3F200000 sits at +9";
    // The slot has two parameters, but the one at +9 is not counted, which leaves a single pair.
    EXPECT_EQ(bytes[BlockAt(3) + 11], 1);
    EXPECT_EQ(WordAt(bytes, BlockAt(3) + 12), 0x3F100002u);
    EXPECT_EQ(WordAt(bytes, BlockAt(3) + 16), Float(0.125f).value);

    QvDocPatch back;
    back.ImportVQNEditBuffer(&image);
    EXPECT_EQ(back.GetLoadedModel(0x50002, nullptr), 0x2070003u);
    // The tone was exported with its volume off, so this flag is expected to change over a round
    // trip.
    EXPECT_TRUE(back.IsModelEnabled(0x50002));
}

TEST_F(ToneJ4, ValuesTakeTheirTableWidthsLittleEndian)
{
    QvDocPatch tone = FullTone();
    const QvVQNToneBuffer image = Exported(tone);
    const u8* bytes = image.Bytes();
    // 120.5f has the bits 0x42F10000, so the bytes from 0x38 on are 00 00 F1 42.
    EXPECT_EQ(WordAt(bytes, 0x38), Float(120.5f).value);
    EXPECT_EQ(bytes[0x38], u8(Float(120.5f).value)) << "low byte first";
    EXPECT_EQ(bytes[0x54], 2);
    // Shows that the value at 0x54 is one byte wide: a 2 stored as a wider little-endian number
    // would have put a zero here.
    EXPECT_EQ(bytes[0x55], 1) << "the blank image's value stays";
    EXPECT_EQ(WordAt(bytes, 0x58), 0x3F010001u);
    EXPECT_EQ(bytes[0x58], 0x01);
    EXPECT_EQ(bytes[0x52], 2) << "cab microphone";
    EXPECT_EQ(bytes[0x28], 7);
    EXPECT_EQ(bytes[0x30], 9);
    EXPECT_EQ(WordAt(bytes, 32), 0x01020300u);
    EXPECT_EQ(WordAt(bytes, BlockAt(0)), 0x20005u);
}

TEST_F(ToneJ4, ExportOfAnotherProductLeavesTheBufferUntouched)
{
    for (const u32 product : {0x30002u, 0x130001u, 0x140001u}) {
        QvDocPatch tone(product, QvVersion(0x02100000), 3, kPatchInst0);
        QvVQNToneBuffer image;
        // The pattern goes in after construction, so a refused export that first cleared the
        // buffer or wrote a blank image would be noticed.
        std::memset(&image, 0xAB, sizeof image);
        EXPECT_FALSE(tone.ExportVQNEditBuffer(&image)) << std::hex << product;
        EXPECT_TRUE(std::all_of(image.Bytes(), image.Bytes() + sizeof image, [](u8 b) { return b == 0xAB; }));
    }
    // 0x140004 is accepted although 0x140001 is refused above, so the upper half of a product
    // number does not decide whether it can be exported.
    QvDocPatch nearby(0x140004, QvVersion(0x01000000), 3, kPatchInst0);
    QvVQNToneBuffer image;
    EXPECT_TRUE(nearby.ExportVQNEditBuffer(&image));
}

TEST_F(ToneJ4, BlockCountAbove16IsClamped)
{
    QvVQNToneBuffer image;
    GetBlankVQNTone(&image);
    u8* bytes = image.Bytes();
    const u32 amp = BlockAt(0);
    // The sixteen pairs of block 0 fill bytes 240 to 367 and block 1 starts at 368. Taken at its
    // word, a count of 255 would read up to 240 + 255 * 8 = 2280, beyond the end of the image.
    bytes[amp + 11] = 255;
    for (u32 k = 0; k < 16; ++k) {
        // Parameter number and value both run with k, so finding 15 under 0x3F10000F proves that
        // the sixteenth pair is still read and that the clamp does not stop one short.
        PutWord(bytes, amp + 12 + 8 * k, 0x3F100000 + k);
        PutWord(bytes, amp + 16 + 8 * k, k);
    }
    QvDocPatch tone;
    tone.ImportVQNEditBuffer(&image);
    const QvDocPatch::MODEL* model = tone.GetModelPtr(0x30000);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->params.GetCount(), 16u);
    ExpectToneParam(tone, 0x30000, 0x3F10000F, Int(15));
    // The next block's model and slot were not read as a pair.
    _QvVALUE32EX value{};
    EXPECT_FALSE(tone.GetParam(0x30000, 0x1020000, value));
}

TEST_F(ToneJ4, NameIsCutAtACharacterBoundary)
{
    // At most 16 bytes of a name are kept, and a character that would cross that limit is dropped
    // whole. In the third case 2 + 9 + 2 + 3 bytes fill the limit exactly and the exclamation mark
    // goes. Its literal is split because the b after the escape would be read as another hex
    // digit.
    struct Case {
        const char* name;
        const char* kept;
    };
    // 15 ASCII bytes then a two-byte character; 14 then a four-byte one.
    const Case cases[] = {
        {"Fifteen bytes..\xC3\xA9xyz", "Fifteen bytes.."},
        {"Fourteen bytes\xF0\x9F\x8E\xB8 more", "Fourteen bytes"},
        {"\xC3\x9C" "berdrive \xC3\x89lan!", "\xC3\x9C" "berdrive \xC3\x89lan"},
        {"Short", "Short"},
    };
    for (const Case& c : cases) {
        QvDocPatch tone(0xC0000, QvVersion(0x01000000), 3, kPatchInst0);
        tone.SetEmbeddedPatchName(c.name);
        const QvVQNToneBuffer image = Exported(tone);
        // Built with an explicit length, because a name that fills the field has no terminating
        // zero and because the padding after a shorter name must be part of the string to be
        // checked.
        const std::string stored(reinterpret_cast<const char*>(image.name), sizeof image.name);
        EXPECT_EQ(stored.substr(0, std::strlen(c.kept)), c.kept);
        EXPECT_TRUE(std::all_of(stored.begin() + long(std::strlen(c.kept)), stored.end(),
                                [](char b) { return b == 0; }))
            << c.name;
        QvDocPatch back;
        back.ImportVQNEditBuffer(&image);
        EXPECT_STREQ(back.GetEmbeddedPatchName(), c.kept);
    }
}

TEST_F(ToneJ4, NameReadFromAnImageGoesThroughTheLegacyTextReader)
{
    QvVQNToneBuffer image;
    GetBlankVQNTone(&image);
    const char name[] = "Caf\x8E Tone   ";  // Mac Roman e-acute, trailing spaces
    std::memcpy(image.name, name, sizeof name - 1);
    QvDocPatch tone;
    tone.ImportVQNEditBuffer(&image);
    // The single byte 0x8E becomes the two UTF-8 bytes C3 A9. The spaces at the end are removed
    // while the one inside the name stays.
    EXPECT_STREQ(tone.GetEmbeddedPatchName(), "Caf\xC3\xA9 Tone");
}

TEST_F(ToneJ4, SlotBufferHoldsTheImageTwice)
{
    QvDocPatch tone = FullTone();
    // The fill value makes any part of the 4096 bytes that the export skips show up in the two
    // comparisons below.
    std::vector<u8> slot(4096, 0xEE);
    ASSERT_TRUE(tone.GetPatchBuffer(slot.data()));
    const QvVQNToneBuffer image = Exported(tone);
    EXPECT_TRUE(std::equal(slot.begin(), slot.begin() + 2048, image.Bytes()));
    EXPECT_TRUE(std::equal(slot.begin() + 2048, slot.end(), image.Bytes()));

    // One half of the slot is enough to load from, and one byte less is refused. The receiving
    // tone has another J4 product number than the exported one, which does not prevent the load.
    QvDocPatch back(0xC0002, QvVersion(0), 3, kPatchInst0);
    ASSERT_EQ(back.LoadFromBuffer(slot.data(), 2048), kQvOK);
    EXPECT_EQ(back.GetLoadedModel(0x50001, nullptr), 0x2050002u);
    EXPECT_EQ(back.LoadFromBuffer(slot.data(), 2047), kQvDocErrBadFile);
    EXPECT_EQ(back.GetLoadedModel(0x50001, nullptr), 0x2050002u) << "a refused buffer changes nothing";
}

TEST_F(ToneJ4, DefaultImages)
{
    QvVQNToneBuffer blank;
    GetBlankVQNTone(&blank);
    EXPECT_EQ(blank.name[0], 0);
    EXPECT_EQ(WordAt(blank.Bytes(), 32), 0u);
    // Block 8 starts at 228 + 8 * 140 = 1348 and its slot word lies 4 bytes further on.
    EXPECT_EQ(WordAt(blank.Bytes(), 1352), 0x30004u) << "block 8 names the Post EQ slot";
    EXPECT_EQ(blank.Bytes()[0x56], 4);
    EXPECT_EQ(WordAt(blank.Bytes(), 0x58), 0x3F010001u);

    struct Case {
        ePatchInst kind;
        const char* name;
    };
    for (const Case& c : {Case{kPatchInst1, "Factory 1"}, Case{kPatchInst2, "Factory 2"},
                          Case{kPatchInst3, "Factory 2"}, Case{kPatchInst0, "Factory 3"}}) {
        QvDocPatch tone(0xC0000, QvVersion(0x01050000), 3, c.kind);
        // Slot 0x7000 belongs to none of the default models. It must be empty afterwards, which
        // shows that the defaults replace the tone's contents and are not laid over them.
        tone.LoadModel(0x7000, 1, 0);
        ASSERT_EQ(tone.SetPatchWithDefaults(), kQvOK);
        EXPECT_STREQ(tone.GetEmbeddedPatchName(), c.name);
        // The version the tone was built with is kept, whichever default image is loaded.
        EXPECT_EQ(tone.GetProductVersion().GetVersion(), 0x01050000u);
        EXPECT_EQ(tone.GetLoadedModel(0x7000, nullptr), QvDocPatch::kNoModel);
        EXPECT_EQ(tone.GetLoadedModel(0x30000, nullptr), 0x2002Eu);
        EXPECT_TRUE(tone.IsModelEnabled(0x30000));
        EXPECT_EQ(tone.GetLoadedModel(0x20001, nullptr), 0x2070003u);
        EXPECT_EQ(tone.GetLoadedModel(0x2000C, nullptr), 0x20B000Au);
        EXPECT_FALSE(tone.IsModelEnabled(0x20003));
        ExpectToneParam(tone, 0x10000, 0x3F200022, Int(4));
    }
}

// --- Obsolete models in a memory slot ----------------------------------------------

struct UpgradeCase {
    const char* name;
    std::vector<std::pair<u32, u32>> models;  // {byte offset of a block in the slot, model}
    bool found;
    // An empty list means that the slot must stay the same byte for byte, even with apply set.
    std::vector<std::pair<u32, u32>> after;  // {block offset, model} once applied
};

class Upgrade : public testing::TestWithParam<UpgradeCase> {};

// Both halves start as the same image, as in a slot written by GetPatchBuffer.
std::vector<u8> BlankSlot()
{
    QvVQNToneBuffer image;
    GetBlankVQNTone(&image);
    std::vector<u8> slot(4096);
    std::memcpy(slot.data(), image.Bytes(), 2048);
    std::memcpy(slot.data() + 2048, image.Bytes(), 2048);
    return slot;
}

constexpr u32 kStomp1 = kBlocksAt + 2 * kBlockBytes;
constexpr u32 kMod1 = kBlocksAt + 3 * kBlockBytes;
constexpr u32 kDelay1 = kBlocksAt + 4 * kBlockBytes;
// The second half repeats the layout 2048 bytes later, so its stomp block starts at 2048 + 508 =
// 2556.
constexpr u32 kStomp2 = 2048 + kStomp1;
constexpr u32 kMod2 = 2048 + kMod1;
constexpr u32 kDelay2 = 2048 + kDelay1;

TEST_P(Upgrade, FindsAndRewritesObsoleteModelsInBothHalves)
{
    const UpgradeCase& c = GetParam();
    std::vector<u8> slot = BlankSlot();
    for (const auto& [at, model] : c.models) {
        PutWord(slot.data(), at, model);
        slot[at + 8] = 1;  // enabled
        // Gives each planted block one pair, so that the comparisons with the earlier slot also
        // cover a block's count and parameters.
        slot[at + 11] = 1;
        PutWord(slot.data(), at + 12, 0x3F100007);
        PutWord(slot.data(), at + 16, 0x12345678);
    }
    const std::vector<u8> before = slot;
    EXPECT_EQ(QvDocPatch::UpgradePatchModels(slot.data(), false), c.found);
    EXPECT_EQ(slot, before) << "without apply nothing changes";
    EXPECT_EQ(QvDocPatch::UpgradePatchModels(slot.data(), true), c.found);
    for (const auto& [at, model] : c.after) {
        EXPECT_EQ(WordAt(slot.data(), at), model) << at;
        EXPECT_EQ(slot[at + 8], 0) << "a replaced model is off";
    }
    if (c.after.empty()) {
        EXPECT_EQ(slot, before);
    }
    // A second pass must find nothing, which also means that no replacement is itself an obsolete
    // model.
    EXPECT_FALSE(QvDocPatch::UpgradePatchModels(slot.data(), true)) << "nothing is left to replace";
}

// The neighbours case uses numbers just outside the replaced ones, such as 0x20A0022 and 0x20A0026
// around 0x20A0023 to 0x20A0025. The last case puts an obsolete delay one block further on, where
// it stays: a match needs the right block as well as the number.
INSTANTIATE_TEST_SUITE_P(
    Table, Upgrade,
    testing::Values(UpgradeCase{"stomp_first_half", {{kStomp1, 0x20A0024}}, true, {{kStomp1, 0x2050000}}},
                    UpgradeCase{"delay_second_half", {{kDelay2, 0x2020029}}, true, {{kDelay2, 0x2020007}}},
                    UpgradeCase{"mod_both_halves",
                                {{kMod1, 0x203004E}, {kMod2, 0x2030055}},
                                true,
                                {{kMod1, 0x2030004}, {kMod2, 0x2030004}}},
                    UpgradeCase{"every_family",
                                {{kStomp1, 0x20A0023}, {kMod2, 0x2030050}, {kDelay1, 0x2020029}},
                                true,
                                {{kStomp1, 0x2050000}, {kMod2, 0x2030004}, {kDelay1, 0x2020007}}},
                    UpgradeCase{"neighbours_are_current",
                                {{kStomp1, 0x20A0022}, {kStomp2, 0x20A0026}, {kMod1, 0x203004D}, {kDelay2, 0x202002A}},
                                false,
                                {}},
                    UpgradeCase{"obsolete_model_in_another_block", {{kDelay1 + kBlockBytes, 0x2020029}}, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpgradeParameters, ReplacementsCarryTheirHalfValuedParameters)
{
    std::vector<u8> slot = BlankSlot();
    PutWord(slot.data(), kStomp1, 0x20A0025);
    PutWord(slot.data(), kMod2, 0x2030051);
    PutWord(slot.data(), kDelay1, 0x2020029);
    // The delay alone is given a pair of its own, to show that its parameters survive the change
    // of model.
    slot[kDelay1 + 11] = 1;
    PutWord(slot.data(), kDelay1 + 12, 0x3F100007);
    PutWord(slot.data(), kDelay1 + 16, 0x12345678);
    ASSERT_TRUE(QvDocPatch::UpgradePatchModels(slot.data(), true));
    // Reads as many pairs as the block's count byte says, in stored order, so the comparisons
    // below check count, order and values together.
    auto pairs = [&slot](u32 block) {
        std::vector<std::pair<u32, u32>> found;
        for (u32 k = 0; k < slot[block + 11]; ++k)
            found.emplace_back(WordAt(slot.data(), block + 12 + 8 * k), WordAt(slot.data(), block + 16 + 8 * k));
        return found;
    };
    using Pairs = std::vector<std::pair<u32, u32>>;
    // The second word of each pair, 0x3F000000, is the float 0.5.
    EXPECT_EQ(pairs(kStomp1), (Pairs{{0x3F100001, 0x3F000000}, {0x3F100002, 0x3F000000}, {0x3F100003, 0x3F000000}}));
    EXPECT_EQ(pairs(kMod2), (Pairs{{0x3F100000, 0x3F000000},
                                   {0x3F100001, 0x3F000000},
                                   {0x3F100002, 0x3F000000},
                                   {0x3F100003, 0x3F000000},
                                   {0x3F010001, 0x3F000000}}));
    EXPECT_EQ(pairs(kDelay1), (Pairs{{0x3F100007, 0x12345678}})) << "a delay keeps its parameters";
}

TEST(VQNSwapPatchWords, WordsAreReversedAndByteFieldsKept)
{
    // {first byte, bytes, swapped} over the whole image: the head, then each
    // of the thirteen model blocks.
    struct Range {
        u32 at;
        u32 bytes;
        bool swapped;
    };
    std::vector<Range> ranges = {{0, 32, false}, {32, 4, true},   {36, 20, false}, {56, 24, true},
                                 {80, 8, false}, {88, 132, true}, {220, 8, false}};
    for (u32 k = 0; k < 13; ++k) {
        const u32 block = kBlocksAt + kBlockBytes * k;
        ranges.push_back({block, 8, true});
        ranges.push_back({block + 8, 4, false});
        ranges.push_back({block + 12, 128, true});
    }
    u32 covered = 0;
    for (const Range& range : ranges) {
        // Each range must begin where the last one ended. Without this check a gap in the table
        // would leave bytes that no comparison looks at.
        ASSERT_EQ(range.at, covered) << "the ranges run through the image in order";
        covered += range.bytes;
    }
    ASSERT_EQ(covered, kQvVQNToneBytes);

    // Neighbouring bytes differ by 7, so a reversed word cannot look like an untouched one. The
    // term with i >> 8 shifts the pattern every 256 bytes: byte 0 is 1 and byte 256 is 14.
    std::vector<u8> original(kQvVQNToneBytes);
    for (u32 i = 0; i < original.size(); ++i)
        original[i] = u8(i * 7 + (i >> 8) * 13 + 1);
    std::vector<u8> record = original;
    SwapPatchWords(record.data());
    for (const Range& range : ranges) {
        SCOPED_TRACE(testing::Message() << "bytes " << range.at << " to " << range.at + range.bytes - 1);
        for (u32 i = range.at; i < range.at + range.bytes; ++i) {
            // Mirrors the position within its word: byte 33 comes from 32 + 3 - 1 = 34. This works
            // because every swapped range starts at a multiple of 4.
            const u32 source = range.swapped ? (i & ~3u) + 3 - (i & 3u) : i;
            ASSERT_EQ(record[i], original[source]) << i;
        }
    }
    // Swapping twice must restore the image, so the same call serves for both directions.
    SwapPatchWords(record.data());
    EXPECT_EQ(record, original);
}

}  // namespace
