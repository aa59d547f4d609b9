// The generator's tones of every patch class translated to every class: the
// result, the product and version afterwards and the layout of the target's
// generation; the round trips the ladder makes; and tones already in their
// class's form saved back byte for byte after a translation within the class.
#include "QvCWZRPatchTranslate.h"
#include "support/QvFreshToneSettings.h"
#include "support/QvToneSnapshot.h"
#include "support/QvToneStreams.h"
#include "support/QvToneValues.h"
#include "support/QvTranslateLadder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// patchClass is the class that the product and version stored in the file must map to. The test
// asserts it before translating, since it also picks the row of expected results.
struct Source {
    const char* file;  // in the translation fixtures, or the older tones' with old
    bool old;
    i32 patchClass;
};
// Each class from 0 to 8 has at least one tone. A new class needs a row here, a member in
// kQvClassMembers and a row and column in the ladder.
const Source kSources[] = {
    {"cw_default.cwt", true, 0},
    {"lib_basic.syn", true, 0},
    {"class1_zr_105.qvt", false, 1},
    {"class1_chordwell_248.qvt", false, 1},
    {"class2_zr_106.qvt", false, 2},
    {"class2_chordwell_249.qvt", false, 2},
    {"class3_zr_210.qvt", false, 3},
    {"class4_zr_290.qvt", false, 4},
    {"class4_hushbox_253.qvt", false, 4},
    {"class5_j4.qvt", false, 5},
    {"class6_chordwell_254.qvt", false, 6},
    {"class6_fff0_254.qvt", false, 6},
    {"class7_kelgrove2.qvt", false, 7},
    {"class8_nebra.qvt", false, 8},
};

std::string FixturePath(const Source& source)
{
    return std::string(source.old ? QV_OLD_TONE_FIXTURES : QV_TRANSLATE_FIXTURES) + "/" + source.file;
}

// Reads the file anew on each call, because a translation changes the tone in place and the round
// trips need an untouched one to compare with.
QvDocPatch LoadSource(const Source& source)
{
    QvDocPatch tone;
    EXPECT_EQ(tone.Load(QvStringEx(FixturePath(source).c_str())), kQvOK) << source.file;
    return tone;
}

bool Has(const QvDocPatch& tone, u32 slot)
{
    return tone.GetModelPtr(slot) != nullptr;
}

bool IsSet(const QvDocPatch& tone, u32 slot, u32 param)
{
    _QvVALUE32EX value{};
    return tone.GetParam(slot, param, value);
}

// No slot of another layout is left.
void ExpectOnlySlotsIn(QvDocPatch& tone, u32 low, u32 high)
{
    // Both bounds are inclusive. The ZR check ends at 0x50008 so that the J4 slot 0x50009 counts
    // as a leftover, and the 0x4000000 slots of class 7 fall outside it too.
    u32 model = 0;
    u32 slot = 0;
    for (bool more = tone.GetFirstModel(model, slot, nullptr); more; more = tone.GetNextModel(model, slot, nullptr))
        EXPECT_TRUE(slot >= low && slot <= high) << std::hex << slot;
}

// What the target's generation fixes in a converted tone.
void ExpectTargetLayout(QvDocPatch& tone, i32 sourceClass, i32 targetClass, u32 targetProduct, bool sourceHasSystem)
{
    // Classes 5, 7 and 8 have layouts of their own and return from their case. The other targets
    // leave the switch and share the ZR checks below it.
    switch (targetClass) {
    case 5:
        EXPECT_EQ(tone.GetLoadedModel(0x10000, nullptr), 0x3E700002u);
        EXPECT_EQ(tone.GetLoadedModel(0x50009, nullptr), 0x20B000Au);
        for (const u32 slot : {0x2000Du, 0x2000Eu, 0x2000Fu})
            EXPECT_TRUE(Has(tone, slot)) << std::hex << slot;
        ExpectToneParam(tone, 0x10000, 0x3F200022, QvIntValue(4));
        // Going down from Kelgrove 1 the step takes no target product.
        ExpectToneParam(tone, 0x10000, 0x3F200021, QvIntValue(targetProduct != 0xC0000 && sourceClass < 5 ? 6 : 1));
        ExpectOnlySlotsIn(tone, 0x10000, 0x50009);
        return;
    case 7:
        // Class 7 uses a separate range of slots, so System is looked up at 0x4010000 and no
        // longer at 0x10000.
        EXPECT_EQ(tone.GetLoadedModel(0x4010000, nullptr), 0x3E700003u);
        for (u32 k = 0; k < 10; ++k)
            EXPECT_TRUE(Has(tone, 0x4000000 + k)) << k;
        for (const u32 slot : {0x4020000u, 0x4030000u, 0x4030001u, 0x4030003u, 0x4040000u})
            EXPECT_TRUE(Has(tone, slot)) << std::hex << slot;
        ExpectOnlySlotsIn(tone, 0x4000000, 0x4040000);
        return;
    case 8:
        // System exists in the result exactly when the source had slot 0x10000, so the check
        // follows the source and does not demand the slot.
        EXPECT_EQ(Has(tone, 0x6010000), sourceHasSystem);
        EXPECT_TRUE(Has(tone, 0x6030000));
        for (u32 k = 0; k < 4; ++k)
            EXPECT_TRUE(Has(tone, 0x6050000 + k)) << k;
        for (const u32 slot : {0x10000u, 0x20000u, 0x20001u, 0x20002u, 0x20003u, 0x30000u, 0x30001u, 0x50003u})
            EXPECT_FALSE(Has(tone, slot)) << std::hex << slot;
        return;
    default: break;
    }
    // The ZR layout of classes 1 to 4 and 6.
    EXPECT_EQ(tone.GetLoadedModel(0x10000, nullptr), 0x3E700000u);
    EXPECT_TRUE(Has(tone, 0x30000));
    EXPECT_FALSE(Has(tone, 0x50009));
    ExpectOnlySlotsIn(tone, 0x10000, 0x50008);
    // Going from class 2 or later down to class 1 must remove the Post EQ. A tone that was already
    // class 1 or older is not checked for it.
    if (targetClass == 1 && sourceClass >= 2) {
        EXPECT_FALSE(Has(tone, 0x30004));
    }
    // Crossing from class 1 to 2 adds the Post EQ and fourteen System values. Only their presence
    // is checked, because a value the source already had is kept: a stored 7 stays 7.
    if (sourceClass <= 1 && targetClass >= 2) {
        EXPECT_EQ(tone.GetLoadedModel(0x30004, nullptr), 0x20C0002u);
        for (u32 param = 0x3F200009; param <= 0x3F200016; ++param)
            EXPECT_TRUE(IsSet(tone, 0x10000, param)) << std::hex << param;
    }
    // Class 3 brings these two values, so they are required only when the translation crosses into
    // it from below.
    if (sourceClass < 3 && targetClass >= 3) {
        EXPECT_TRUE(IsSet(tone, 0x10000, 0x3F200017));
        EXPECT_TRUE(IsSet(tone, 0x10000, 0x3F200018));
    }
    if (targetClass == 6) {
        EXPECT_TRUE(IsSet(tone, 0x10000, 0x3F200028));
        EXPECT_TRUE(IsSet(tone, 0x10000, 0x3F200029));
    }
}

class TranslateTables : public QvFreshToneTest {};

TEST_F(TranslateTables, EverySourceToEveryClass)
{
    // Fourteen tones times nine targets gives 126 translations, each on a freshly loaded tone so
    // that no result depends on an earlier one.
    for (const Source& source : kSources) {
        for (i32 to = 0; to < 9; ++to) {
            const QvClassMember& target = kQvClassMembers[to];
            SCOPED_TRACE(testing::Message() << source.file << " to class " << to);
            QvDocPatch tone = LoadSource(source);
            const u32 product = tone.GetProductID();
            const u32 version = tone.GetProductVersion().GetVersion();
            // Read before the translation, which may move System to another slot.
            const bool hasSystem = tone.GetModelPtr(0x10000) != nullptr;
            ASSERT_EQ(QvCWZRPatchTranslate::GetPatchClass(product, version), source.patchClass);
            // The entry gives the outcome: fail means no path, same means result 4 with just the
            // product and version updated, and anything else means a conversion with result 0.
            std::string expected = kQvExpectedLadder[source.patchClass][to];
            // Class 0 holds more than one product, and there is no path between them. The table
            // has a single entry for 0 to 0, so it is overridden here when the products differ.
            if (source.patchClass == 0 && to == 0 && product != target.product)
                expected = "fail";
            const QvResult result = QvCWZRPatchTranslate::Translate(tone, target.product, target.version);
            if (expected == "fail") {
                // A refused translation must leave the product and version as they were, so the
                // tone still describes its own layout.
                EXPECT_EQ(result, kQvTranslateErrNoPath);
                EXPECT_EQ(tone.GetProductID(), product);
                EXPECT_EQ(tone.GetProductVersion().GetVersion(), version);
                continue;
            }
            EXPECT_EQ(result, expected == "same" ? 4 : 0);
            EXPECT_EQ(tone.GetProductID(), target.product);
            EXPECT_EQ(tone.GetProductVersion().GetVersion(), target.version);
            EXPECT_EQ(tone.GetFileVersion(), 3u);
            // The layout is checked only when the class changes, since a tone that stays in its
            // class need not have gained or lost anything.
            if (expected != "same" && source.patchClass != to)
                ExpectTargetLayout(tone, source.patchClass, to, target.product, hasSystem);
        }
    }
}

TEST_F(TranslateTables, KelgroveOneToTwoAndBackKeepsTheTone)
{
    const Source source{"class6_chordwell_254.qvt", false, 6};
    QvDocPatch original = LoadSource(source);
    QvDocPatch tone = LoadSource(source);
    ASSERT_EQ(QvCWZRPatchTranslate::Translate(tone, 0x130001, 0x01000000), kQvOK);
    ASSERT_EQ(QvCWZRPatchTranslate::Translate(tone, 0x80001, 0x02540000), kQvOK);
    // The way down drops the volume's level, which the Kelgrove 2 layout adds.
    QvExpectSlotsKept(tone, original, 0x20001, 0x3F000003);
}

TEST_F(TranslateTables, J4AddThenRemoveGivesTheSystemValuesBack)
{
    const Source source{"class4_zr_290.qvt", false, 4};
    QvDocPatch original = LoadSource(source);
    QvDocPatch tone = LoadSource(source);
    // The way up moves part of the System values into J4 slots and inverts 0x3F200018; the way
    // down has to undo both. The values are compared with their types.
    ASSERT_EQ(QvCWZRPatchTranslate::Translate(tone, 0xC0001, 0x01000000), kQvOK);
    ASSERT_EQ(QvCWZRPatchTranslate::Translate(tone, 0x30005, 0x02900000), kQvOK);
    for (const u32 param : {0x3F200001u, 0x3F200006u, 0x3F200009u, 0x3F20000Au, 0x3F20000Bu, 0x3F20000Cu, 0x3F20000Du,
                            0x3F20000Eu, 0x3F20000Fu, 0x3F200010u, 0x3F200011u, 0x3F200017u, 0x3F200018u}) {
        _QvVALUE32EX value{};
        ASSERT_TRUE(original.GetParam(0x10000, param, value)) << std::hex << param;
        ExpectToneParam(tone, 0x10000, param, value);
    }
}

std::vector<u8> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(TranslateTables, AToneInItsClassFormSavesBackByteForByte)
{
    struct Case {
        const char* file;
        u32 product;
        u32 version;
    };
    // Each target is in the same class as the file, so the translation has no step to run and must
    // return 4.
    const Case cases[] = {
        {"class1_zr_105.qvt", 0x3000A, 0x01000000},        {"class1_chordwell_248.qvt", 0x80001, 0x02000000},
        {"class2_zr_106.qvt", 0x30005, 0x02050000},        {"class2_chordwell_249.qvt", 0x80003, 0x02520000},
        {"class3_zr_210.qvt", 0x30005, 0x02500000},        {"class4_zr_290.qvt", 0x3000A, 0x02950000},
        {"class4_hushbox_253.qvt", 0x80004, 0x02530000},   {"class5_j4.qvt", 0xC0000, 0},
        {"class6_chordwell_254.qvt", 0x80005, 0x02600000}, {"class7_kelgrove2.qvt", 0x130001, 0x01010000},
    };
    // The product starts at byte 24. Its 4 bytes and another 64 come before the version, which
    // puts that at byte 92.
    constexpr size_t kProductAt = 12 + 8 + 4;  // FORM head, PINF head, file version
    constexpr size_t kVersionAt = kProductAt + 4 + 64;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Source source{c.file, false, 0};
        const std::vector<u8> file = ReadFile(FixturePath(source));
        QvDocPatch tone = LoadSource(source);
        ASSERT_EQ(QvCWZRPatchTranslate::Translate(tone, c.product, c.version), 4);
        std::vector<u8> saved;
        ASSERT_EQ(QvSaveToneBytes(tone, saved), kQvOK);
        ASSERT_EQ(saved.size(), file.size());
        // The file stores numbers with the high byte first, so 0x80001 is written as 00 08 00 01.
        const u8 product[4] = {u8(c.product >> 24), u8(c.product >> 16), u8(c.product >> 8), u8(c.product)};
        EXPECT_TRUE(std::equal(product, product + 4, saved.begin() + kProductAt));
        // Product and version are the eight bytes that may differ from the file on disk. Taking
        // them from the saved bytes leaves the comparison to cover all the rest.
        std::vector<u8> expected = file;
        std::copy(saved.begin() + kProductAt, saved.begin() + kProductAt + 4, expected.begin() + kProductAt);
        std::copy(saved.begin() + kVersionAt, saved.begin() + kVersionAt + 4, expected.begin() + kVersionAt);
        EXPECT_EQ(saved, expected);
    }
}

}  // namespace
