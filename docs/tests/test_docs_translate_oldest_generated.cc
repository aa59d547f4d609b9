// The oldest-generation conversion on the generator's older tone files and
// librarian files, imported by the tone document: every converted tone holds
// current models only, no old parameter, a model in every slot the fill
// table names, finite floats, and the effect tweak its effects call for.
#include "QvCWZRPatchTranslate.h"
#include "QvDocKELPatch.h"
#include "QvDocPatch.h"
#include "QvDocSoundDiver.h"
#include "QvMemoryFile.h"
#include "support/QvToneFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

namespace {

using Translate = QvCWZRPatchTranslate;

constexpr u32 kNoModel = QvDocPatch::kNoModel;
constexpr u32 kStompPre = 0x20003;
constexpr u32 kDelayPost = 0x50004;

// The old models the importers write; none survives a conversion.
constexpr u32 kOldEffects[] = {0x2060001, 0x2070001, 0x2000001, 0x2020000, 0x2040000, 0x2040001, 0x2030000,
                               0x2030001, 0x2030002, 0x2030003, 0x203000F, 0x2030010, 0x2000000, 0x2000008};

// Slots that the conversion fills when they and their alternates are empty.
constexpr u32 kFilled[][2] = {
    {0x10000, 0x10000}, {0x30000, 0x30000}, {0x30001, 0x30001}, {0x30003, 0x30003}, {0x20000, 0x20000},
    {0x50000, 0x50000}, {0x30004, 0x30004}, {0x20002, 0x20002}, {0x20001, 0x50002}, {0x20003, 0x50001},
    {0x50003, 0x20004}, {0x50004, 0x20005}, {0x50005, 0x20006},
};

// The effect tweak a class-0 tone's effects call for: the auto swell is
// converted last, the compressor before the delay.
i32 ExpectedTweak(const QvDocPatch& tone)
{
    if (tone.GetLoadedModel(kStompPre, nullptr) == 0x2000008)
        return 1;
    if (tone.GetLoadedModel(kDelayPost, nullptr) == 0x2020000)
        return 13;
    if (tone.GetLoadedModel(kStompPre, nullptr) == 0x2000000)
        return 0;
    return 8;
}

void ExpectConverted(QvDocPatch& tone, bool oldestProduct)
{
    const i32 tweak = ExpectedTweak(tone);
    // The older interface's amp tremolo goes with a converted old amp index.
    const bool tremoloMoves =
        tone.GetLoadedModel(0x30000, nullptr) < 32 && tone.GetLoadedModel(0x30002, nullptr) == 0x2010000;
    Translate::TranslateOldtoZR(tone);
    if (tremoloMoves) {
        EXPECT_EQ(tone.GetLoadedModel(0x30002, nullptr), kNoModel);
    }

    for (const auto& row : kFilled) {
        EXPECT_TRUE(tone.GetLoadedModel(row[0], nullptr) != kNoModel ||
                    tone.GetLoadedModel(row[1], nullptr) != kNoModel)
            << std::hex << row[0];
    }
    _QvVALUE32EX fxTweak{};
    ASSERT_TRUE(tone.GetParam(0x10000, 0x3F200004, fxTweak));
    EXPECT_EQ(static_cast<i32>(fxTweak.value), tweak);

    u32 model = 0;
    u32 slot = 0;
    for (bool more = tone.GetFirstModel(model, slot, nullptr); more; more = tone.GetNextModel(model, slot, nullptr)) {
        EXPECT_EQ(std::count(std::begin(kOldEffects), std::end(kOldEffects), model), 0) << std::hex << model;
        if (oldestProduct) {
            EXPECT_GE(model, 0x20000u) << std::hex << "an old amp index in slot " << slot;
            EXPECT_FALSE(model >= 0x1000000 && model <= 0x100000F) << std::hex << "an old cabinet " << model;
        }
        u32 param = 0;
        _QvVALUE32EX value{};
        for (bool set = tone.GetFirstParam(slot, param, value); set; set = tone.GetNextParam(param, value)) {
            if (oldestProduct) {
                EXPECT_NE(param >> 16, 0x3F30u) << std::hex << "old parameter " << param << " in " << slot;
            }
            if (value.type == QvDocPatch::kValueTypeFloat) {
                EXPECT_TRUE(std::isfinite(std::bit_cast<float>(value.value))) << std::hex << slot << " " << param;
            }
        }
    }
}

std::vector<u8> Fixture(const std::string& name)
{
    std::vector<u8> bytes = ToneFixture(name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

TEST(OldestTranslateGenerated, EveryOlderInterfaceToneConverts)
{
    for (const char* name : {"cw_default", "cw_texts", "cw_mod_0", "cw_mod_1", "cw_mod_2", "cw_mod_3", "cw_reverb_1",
                             "cw_delay_other", "cw_normalise", "cw_skipped", "cw_bare", "cw_raw_bits"}) {
        SCOPED_TRACE(name);
        const std::vector<u8> bytes = Fixture(std::string(name) + ".cwt");
        QvMemoryFileStatic file(bytes.data(), bytes.size());
        ASSERT_EQ(file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
        QvDocPatch tone;
        ASSERT_EQ(tone.LoadFromStream(&file), kQvOK);
        ASSERT_EQ(tone.GetProductID(), 0x80000u);
        ExpectConverted(tone, false);
    }
}

TEST(OldestTranslateGenerated, EveryOldestToneOfTheLibrarianFilesConverts)
{
    u32 tones = 0;
    for (const char* name : {"lib_effect_types", "lib_three_tones", "lib_entries_20"}) {
        const std::vector<u8> bytes = Fixture(std::string(name) + ".syn");
        QvMemoryFileStatic file(bytes.data(), bytes.size());
        ASSERT_EQ(file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
        QvDocSoundDiver librarian;
        ASSERT_EQ(librarian.LoadFromStream(&file), kQvOK) << name;
        for (u32 i = 0; i < librarian.GetNumKELPatches(); ++i) {
            SCOPED_TRACE(testing::Message() << name << " tone " << i);
            QvDocPatch tone;
            ASSERT_EQ(tone.ImportKEL20Patch(librarian.GetKELPatch(i)), kQvOK);
            ExpectConverted(tone, true);
            ++tones;
        }
    }
    EXPECT_GE(tones, 20u);
}

}  // namespace
