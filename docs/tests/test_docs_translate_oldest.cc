// The oldest-generation conversion: the default parameter table, model
// swaps, each per-slot step as a table of tone states before and after, the
// delay curves, the fill table, the effect tweak a conversion ends with, the
// supported-model list, and a tone imported from an oldest tone's bytes.
#include "QvCWZRPatchTranslate.h"
#include "QvDocPatch.h"
#include "support/QvOldToneBytes.h"
#include "support/QvOldestToneBuilder.h"
#include "support/QvToneStreams.h"
#include "support/QvToneValues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Translate = QvCWZRPatchTranslate;
using ParamList = QvArray<QvDocPatch::PARAMVAL>;

constexpr u32 kNoModel = QvDocPatch::kNoModel;
// Slot ids of a tone. Several effects have two possible places, one in the 0x2000x group and one
// in the 0x5000x group; the fill at the end of a conversion counts such a pair as filled when
// either place holds a model.
constexpr u32 kSystem = 0x10000;
constexpr u32 kGate = 0x20000;
constexpr u32 kVolumePre = 0x20001;
constexpr u32 kWah = 0x20002;
constexpr u32 kStompPre = 0x20003;
constexpr u32 kModPre = 0x20004;
constexpr u32 kDelayPre = 0x20005;
constexpr u32 kReverbPre = 0x20006;
constexpr u32 kAmp = 0x30000;
constexpr u32 kCab = 0x30001;
constexpr u32 kAmpModulation = 0x30002;
constexpr u32 kVOR = 0x30003;
constexpr u32 kPostEQ = 0x30004;
constexpr u32 kCompressor = 0x50000;
constexpr u32 kStompPost = 0x50001;
constexpr u32 kVolumePost = 0x50002;
constexpr u32 kModPost = 0x50003;
constexpr u32 kDelayPost = 0x50004;
constexpr u32 kReverbPost = 0x50005;
// Parameter of the System slot in which TranslateOldtoZR stores the effect tweak that its steps
// handed on.
constexpr u32 kFxTweak = 0x3F200004;
// Used for values that pass through curves or scaling. Values that are merely copied or divided
// once are mostly compared with EXPECT_FLOAT_EQ.
constexpr float kTolerance = 1e-4f;

// The default rows of a model for a slot, as id, type and value words.
std::vector<std::pair<u32, _QvVALUE32EX>> Defaults(u32 model, u32 slot)
{
    ParamList params(8, 8);
    Translate::GetDefaultParams(model, slot, params);
    std::vector<std::pair<u32, _QvVALUE32EX>> rows;
    // The rows stay in the order in which the table delivers them, and SameParams relies on that
    // order.
    for (u32 i = 0; i < params.GetCount(); ++i)
        rows.emplace_back(params.Get(i)->id, params.Get(i)->value);
    return rows;
}

// Compares position by position: the same rows in another order count as different. The value is
// compared as its stored word with no tolerance, so a float has to match to the last bit, and an
// integer never equals a float because the types differ.
bool SameParams(const std::vector<std::pair<u32, _QvVALUE32EX>>& a, const std::vector<std::pair<u32, _QvVALUE32EX>>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first || a[i].second.type != b[i].second.type || a[i].second.value != b[i].second.value)
            return false;
    }
    return true;
}

// The slot holds model, enabled or not, with exactly the defaults of
// defaultsOf for this slot.
void ExpectModelWithDefaults(const QvDocPatch& tone, u32 slot, u32 model, bool enabled, u32 defaultsOf)
{
    EXPECT_EQ(tone.GetLoadedModel(slot, nullptr), model) << std::hex << slot;
    EXPECT_EQ(tone.IsModelEnabled(slot), enabled) << std::hex << slot;
    // The model whose defaults apply is passed apart from the loaded model because a cabinet or
    // VOR takes its rows from the amp: cabinet 0x1020002 behind amp 0x20000 is checked against the
    // rows of 0x20000.
    EXPECT_TRUE(SameParams(QvSlotParams(tone, slot), Defaults(defaultsOf, slot))) << std::hex << slot;
}

// Runs one step and returns the effect tweak it leaves. The start value -1 is not one that a step
// sets, so getting -1 back means the step did not touch it. The steps that do set it give 0 for
// the compressor, 1 for auto swell and 13 for the delay.
i32 RunStep(void (*step)(QvDocPatch&, i32&), QvDocPatch& tone)
{
    i32 fxTweak = -1;
    step(tone, fxTweak);
    return fxTweak;
}

class OldestTranslate : public testing::Test {
protected:
    // The supported-model list is static and outlives a tone. A model left in it would make the
    // conversion skip that model in a later test, so the list is emptied after each test, also
    // when the test stopped at a failed assertion.
    ~OldestTranslate() override { Translate::RemoveAllSupportedModels(); }
};

// --- Default parameters and swaps ----------------------------------------------------

TEST_F(OldestTranslate, DefaultTableHoldsTheSystemAndFirstAmpRowsExactly)
{
    // The order of the rows is part of the check: 0x3F200005 comes before 0x3F200003.
    const std::vector<std::pair<u32, _QvVALUE32EX>> system = {
        {0x3F200001, QvFloatValue(110.0f)}, {0x3F200002, QvFloatValue(1.0f)}, {0x3F200005, QvIntValue(0)},
        {0x3F200003, QvFloatValue(1.0f)},   {0x3F200004, QvIntValue(0)},      {0x3F200006, QvIntValue(0)},
        {0x3F200007, QvIntValue(0)},
    };
    EXPECT_TRUE(SameParams(Defaults(0x3E700000, kSystem), system));
    EXPECT_TRUE(SameParams(Defaults(0x3E700000, 0x12345), system)) << "System rows apply to any slot";

    // One amp model id carries rows for three slots. Asked for the amp slot it yields these six,
    // for the cabinet one integer and for the VOR one float.
    const std::vector<std::pair<u32, _QvVALUE32EX>> amp = {
        {0x3F100003, QvFloatValue(0.0f)},      {0x3F100000, QvFloatValue(0.488189f)},
        {0x3F100001, QvFloatValue(0.496063f)}, {0x3F100002, QvFloatValue(0.496063f)},
        {0x3F100004, QvFloatValue(0.503937f)}, {0x3F100005, QvFloatValue(0.244094f)},
    };
    EXPECT_TRUE(SameParams(Defaults(0x20000, kAmp), amp));
    EXPECT_TRUE(SameParams(Defaults(0x20000, kCab), {{0x3F000000, QvIntValue(0)}}));
    EXPECT_TRUE(SameParams(Defaults(0x20000, kVOR), {{0x3F100000, QvFloatValue(0.0f)}}));
    EXPECT_TRUE(Defaults(0x20000, kReverbPost).empty()) << "amp rows are filtered by slot";
    EXPECT_TRUE(SameParams(Defaults(0x20B0000, kGate),
                           {{0x3F000000, QvFloatValue(-58.0f)}, {0x3F000003, QvFloatValue(0.04f)}}));
}

TEST_F(OldestTranslate, EveryGroupOfTheTableHasRowsAndOtherModelsHaveNone)
{
    // 13 amps are listed here, then 8 are added from a list, 7 from 0x2000F to 0x20015 and 5 from
    // 0x20020 to 0x20024, which makes the 33 asserted below.
    std::vector<u32> amps = {0x20000, 0x2002E, 0x20001, 0x2000A, 0x2000C, 0x2001D, 0x2001E,
                             0x20026, 0x20027, 0x20029, 0x2002A, 0x2002C, 0x2002D};
    for (u32 m : {0x20005u, 0x20006u, 0x20007u, 0x20008u, 0x20018u, 0x20019u, 0x2001Au, 0x2001Bu})
        amps.push_back(m);
    for (u32 m = 0x2000F; m <= 0x20015; ++m)
        amps.push_back(m);
    for (u32 m = 0x20020; m <= 0x20024; ++m)
        amps.push_back(m);
    ASSERT_EQ(amps.size(), 33u);
    for (u32 amp : amps) {
        EXPECT_EQ(Defaults(amp, kAmp).size(), 6u) << std::hex << amp;
        EXPECT_EQ(Defaults(amp, kCab).size(), 1u) << std::hex << amp;
        EXPECT_EQ(Defaults(amp, kVOR).size(), 1u) << std::hex << amp;
    }
    std::vector<u32> effects = {0x20B0001, 0x20B0000, 0x2050000, 0x2050002, 0x2050003, 0x2050005, 0x2050004,
                                0x2000002, 0x2000004, 0x2000005, 0x2000007, 0x20A0000, 0x2060000, 0x2070000};
    for (u32 m = 0x2030004; m <= 0x203000E; ++m)
        effects.push_back(m);
    for (u32 m = 0x2020002; m <= 0x202000A; ++m)
        effects.push_back(m);
    for (u32 m = 0x2040002; m <= 0x2040010; ++m)
        effects.push_back(m);
    // The leading 1 stands for the System model, which has its own test above. With 33 amps and 49
    // effects the table has 83 groups.
    ASSERT_EQ(1 + amps.size() + effects.size(), 83u);
    // Unlike amp rows, effect rows are not tied to a slot: a gate or a reverb also returns its
    // rows when asked for Mod POST.
    for (u32 effect : effects)
        EXPECT_FALSE(Defaults(effect, kModPost).empty()) << std::hex << effect;

    ParamList params(8, 8);
    // Fills the list first, so that the next call has something to clear. A lookup without a
    // result must not leave the rows of the amp behind.
    Translate::GetDefaultParams(0x20000, kAmp, params);
    Translate::GetDefaultParams(0x2030000, kModPost, params);
    EXPECT_EQ(params.GetCount(), 0u) << "a model without a group empties the list";
    // 0x20C0002 is a model that the fill puts into the post EQ slot, yet it has no default rows; a
    // slot filled with it is therefore expected to have no parameters.
    for (u32 model : {0x20003u, 0x20C0002u, kNoModel, 0u})
        EXPECT_TRUE(Defaults(model, kAmp).empty()) << std::hex << model;
}

TEST_F(OldestTranslate, SwapKeepsTheEnabledFlagAndReturnsWhatTheSlotHeld)
{
    for (bool enabled : {true, false}) {
        QvDocPatch tone = QvClassZeroTone();
        // Gives the slot a value that must come back in oldParams and must not remain in the slot,
        // where the defaults of the new model replace it. A step depends on both: it swaps first
        // and then converts the returned old values into the new slot.
        QvPutSlot(tone, kReverbPost, 0x2040000, enabled, {QvOldInt(0x3F300012, 7)});
        u32 oldModel = 0;
        ParamList oldParams(8, 8);
        Translate::TranslateSwapModel(tone, kReverbPost, 0x2040009, oldModel, oldParams);
        EXPECT_EQ(oldModel, 0x2040000u);
        ASSERT_EQ(oldParams.GetCount(), 1u);
        EXPECT_EQ(oldParams.Get(0)->id, 0x3F300012u);
        EXPECT_EQ(oldParams.Get(0)->value.value, 7u);
        ExpectModelWithDefaults(tone, kReverbPost, 0x2040009, enabled, 0x2040009);
    }

    QvDocPatch tone = QvClassZeroTone();
    u32 oldModel = 0;
    ParamList oldParams(8, 8);
    // A leftover entry from an earlier use of the list. Swapping into an empty slot must still
    // hand back an empty list and kNoModel, and the new model starts out disabled since there was
    // no flag to keep.
    oldParams.Append({});
    Translate::TranslateSwapModel(tone, kDelayPost, 0x2020007, oldModel, oldParams);
    EXPECT_EQ(oldModel, kNoModel);
    EXPECT_EQ(oldParams.GetCount(), 0u);
    ExpectModelWithDefaults(tone, kDelayPost, 0x2020007, false, 0x2020007);
}

TEST_F(OldestTranslate, SwapGivesCabAndVORTheDefaultsOfTheAmpInTheAmpSlot)
{
    QvDocPatch tone = QvClassZeroTone();
    // The amp has to be in its slot before the swaps, since the rows for cabinet and VOR are
    // looked up by the amp found there and not by the model being loaded.
    QvPutSlot(tone, kAmp, 0x20000, true);
    QvPutSlot(tone, kCab, 0x1000003, true, {QvOldInt(0x3F300048, 20)});
    u32 oldModel = 0;
    ParamList oldParams(8, 8);
    Translate::TranslateSwapModel(tone, kCab, 0x1020002, oldModel, oldParams);
    Translate::TranslateSwapModel(tone, kVOR, 0x20B0002, oldModel, oldParams);
    ExpectModelWithDefaults(tone, kCab, 0x1020002, true, 0x20000);
    ExpectModelWithDefaults(tone, kVOR, 0x20B0002, false, 0x20000);
    EXPECT_EQ(QvSlotParams(tone, kCab).size(), 1u) << "the old cabinet value is gone";
}

// --- Amp and cabinet -----------------------------------------------------------------------

TEST_F(OldestTranslate, EveryOldAmpIndexBecomesItsCurrentAmpWithItsDefaults)
{
    // The position in the array is the old amp index. Several old amps share a current one, for
    // example indices 2, 4 and 25 all give 0x20026, so the old index cannot be recovered after the
    // conversion.
    const u32 expected[32] = {
        0x2002E, 0x20001, 0x20026, 0x2001D, 0x20026, 0x20011, 0x20012, 0x20014, 0x20022, 0x2002D, 0x2001A,
        0x2001B, 0x2001D, 0x20008, 0x20029, 0x2000A, 0x20027, 0x20001, 0x20010, 0x2002C, 0x2002C, 0x20013,
        0x20015, 0x20010, 0x20001, 0x20026, 0x20024, 0x20024, 0x20014, 0x2000A, 0x20005, 0x2000C,
    };
    for (u32 index = 0; index < 32; ++index) {
        QvDocPatch tone = QvClassZeroTone();
        // Old parameters that must vanish: the slot has to end with exactly the defaults of the
        // new amp.
        QvPutSlot(tone, kAmp, index, true, {QvOldInt(0x3F30000D, 100), QvOldInt(0x3F300019, 64)});
        RunStep(Translate::TranslateKEL2Amp, tone);
        ExpectModelWithDefaults(tone, kAmp, expected[index], true, expected[index]);
    }
    // 32 is the first index past the table and 0x20005 is already a current amp. Both keep their
    // model and their parameters.
    for (u32 other : {32u, 0x20005u, 0x1000000u}) {
        QvDocPatch tone = QvClassZeroTone();
        QvPutSlot(tone, kAmp, other, false, {QvOldInt(0x3F30000D, 100)});
        RunStep(Translate::TranslateKEL2Amp, tone);
        EXPECT_EQ(tone.GetLoadedModel(kAmp, nullptr), other);
        EXPECT_EQ(QvIntParam(tone, kAmp, 0x3F30000D), 100) << "the step leaves any other model alone";
    }
}

TEST_F(OldestTranslate, AmpTremoloOfTheOlderInterfaceMovesToAFreeModPost)
{
    struct Case {
        const char* name;
        bool tremoloOn;
        bool modPostOn;
        bool moves;
    };
    // Free means switched off, not empty: Mod POST holds 0x2030000 in each row, and the tremolo
    // replaces it when that model is disabled.
    const Case cases[] = {
        {"tremolo on, Mod POST free", true, false, true},
        {"tremolo on, Mod POST in use", true, true, false},
        {"tremolo off", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvDocPatch tone = QvClassZeroTone(kQvOlderInterfaceProduct);
        QvPutSlot(tone, kAmp, 6, true);
        QvPutSlot(tone, kAmpModulation, 0x2010000, c.tremoloOn,
                  {QvOldFloat(0x3F000001, 3.0f), QvOldFloat(0x3F000000, 32.0f / 127)});
        QvPutSlot(tone, kModPost, 0x2030000, c.modPostOn);
        RunStep(Translate::TranslateKEL2Amp, tone);
        // The amp modulation slot is emptied in each case, even when the tremolo has no place to
        // go and is lost.
        EXPECT_EQ(tone.GetLoadedModel(kAmpModulation, nullptr), kNoModel);
        if (c.moves) {
            EXPECT_EQ(tone.GetLoadedModel(kModPost, nullptr), 0x203000Au);
            EXPECT_TRUE(tone.IsModelEnabled(kModPost));
            // A rate of 3.0 and a depth of 32 / 127 end at the same values here as in the rows for
            // the tremolo step further down, so both ways agree on the scaling.
            EXPECT_NEAR(QvFloatParam(tone, kModPost, 0x3F100000), 0.19463087f, kTolerance);
            EXPECT_NEAR(QvFloatParam(tone, kModPost, 0x3F010001), 0.39788914f, kTolerance);
        } else {
            EXPECT_EQ(tone.GetLoadedModel(kModPost, nullptr), 0x2030000u);
        }
    }
}

// In a full conversion the steps for Mod POST run on a slot that already holds the current tremolo
// 0x203000A. They must not treat it as an unknown model, which would be dropped and replaced by
// the disabled 0x2030004 of the fill.
TEST_F(OldestTranslate, TheMovedAmpTremoloSurvivesTheWholeConversion)
{
    QvDocPatch tone = QvClassZeroTone(kQvOlderInterfaceProduct);
    QvPutSlot(tone, kAmp, 6, true);
    QvPutSlot(tone, kAmpModulation, 0x2010000, true, {QvOldFloat(0x3F000001, 3.0f)});
    Translate::TranslateOldtoZR(tone);
    EXPECT_EQ(tone.GetLoadedModel(kModPost, nullptr), 0x203000Au);
    EXPECT_TRUE(tone.IsModelEnabled(kModPost));
    EXPECT_NEAR(QvFloatParam(tone, kModPost, 0x3F100000), 0.19463087f, kTolerance);
}

TEST_F(OldestTranslate, CabinetFollowsItsTableAndTheAmpAndSetsTheVOR)
{
    struct Case {
        u32 oldAmp;  // old index
        u32 oldCab;
        u32 cab;
        i32 microphone;
        float vorLevel;
    };
    // The new cabinet depends on the amp as well as on the old cabinet: 0x1000009 normally becomes
    // 0x1020010 with microphone 1, but behind amp 0x20012 it becomes 0x102000F with microphone 3.
    // The VOR level goes with the amp, as in the first two rows, where the same old cabinet gives
    // 0.35 and 0.5.
    const Case cases[] = {
        {6, 0x1000009, 0x102000F, 3, 0.35f},     // amp 0x20012 with cab 0x1020010
        {5, 0x1000009, 0x1020010, 1, 0.5f},      // amp 0x20011
        {0x0F, 0x1000000, 0x1020015, 1, 0.5f},   // amp 0x2000A takes its own cabinet
        {0x10, 0x1000008, 0x102000D, 1, 0.35f},  // amp 0x20027 with cab 0x102000A
        {0x10, 0x1000007, 0x102000C, 1, 0.35f}, {0, 0x100000F, 0x1020000, 1, 0.0f},  // amp 0x2002E
        {1, 0x1000001, 0x1020006, 1, 0.35f},    {3, 0x1000002, 0x1020008, 1, 0.5f},
        {7, 0x1000003, 0x1020007, 1, 0.5f},     {9, 0x1000004, 0x1020005, 1, 0.5f},
        {0x1F, 0x1000005, 0x102000B, 1, 0.5f},  {0x0B, 0x1000006, 0x102000E, 1, 0.5f},
        {2, 0x100000A, 0x102000F, 1, 0.5f},     {0x0C, 0x100000B, 0x1020015, 1, 0.5f},
        {0x0D, 0x100000C, 0x1020014, 1, 0.35f}, {0x0E, 0x100000D, 0x1020013, 1, 0.35f},
        {0x12, 0x100000E, 0x1020011, 1, 0.35f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oldAmp << " " << c.oldCab);
        QvDocPatch tone = QvClassZeroTone();
        QvPutSlot(tone, kAmp, c.oldAmp, true);
        QvPutSlot(tone, kCab, c.oldCab, true, {QvOldInt(0x3F300048, 40)});
        // The amp step has to come first. The cabinet step looks at the current amp id in the amp
        // slot to choose the cabinet, the microphone and the VOR level, and the old index would
        // not match there.
        RunStep(Translate::TranslateKEL2Amp, tone);
        RunStep(Translate::TranslateKEL2Cab, tone);
        EXPECT_EQ(tone.GetLoadedModel(kCab, nullptr), c.cab);
        EXPECT_TRUE(tone.IsModelEnabled(kCab));
        // The microphone is the one parameter left; the old value 0x3F300048 is dropped.
        EXPECT_EQ(QvSlotParams(tone, kCab).size(), 1u);
        EXPECT_EQ(QvIntParam(tone, kCab, 0x3F000000), c.microphone);
        EXPECT_EQ(tone.GetLoadedModel(kVOR, nullptr), 0x20B0002u);
        EXPECT_TRUE(tone.IsModelEnabled(kVOR));
        EXPECT_FLOAT_EQ(QvFloatParam(tone, kVOR, 0x3F100000), c.vorLevel);
    }
}

// A cabinet outside the old table keeps its model and its microphone 2, but the VOR is still
// loaded and switched on with the level for the amp, even though the cabinet itself is off.
TEST_F(OldestTranslate, AnUnknownCabinetKeepsItsModelAndOnlyTheVORIsSet)
{
    QvDocPatch tone = QvClassZeroTone();
    QvPutSlot(tone, kAmp, 0x20014, true);
    QvPutSlot(tone, kCab, 0x1020003, false, {QvOldInt(0x3F000000, 2)});
    RunStep(Translate::TranslateKEL2Cab, tone);
    EXPECT_EQ(tone.GetLoadedModel(kCab, nullptr), 0x1020003u);
    EXPECT_EQ(QvIntParam(tone, kCab, 0x3F000000), 2);
    EXPECT_TRUE(tone.IsModelEnabled(kVOR));
    EXPECT_FLOAT_EQ(QvFloatParam(tone, kVOR, 0x3F100000), 0.5f);

    QvDocPatch noCab = QvClassZeroTone();
    QvPutSlot(noCab, kAmp, 0x20014, true);
    RunStep(Translate::TranslateKEL2Cab, noCab);
    EXPECT_EQ(noCab.GetLoadedModel(kVOR, nullptr), kNoModel) << "no cabinet, no VOR";
}

// --- Effects ------------------------------------------------------------------------------

TEST_F(OldestTranslate, CompressorTakesThresholdAndGainFromItsIndex)
{
    // Threshold in the range -60 to 0 and gain in the range 0 to 20, by index. They are stored
    // scaled: index 1 gives -12 / 63 + 1, about 0.8095, and 4 / 31, about 0.129.
    const float threshold[6] = {0, -12, -24, -32, -48, -60};
    const float gain[6] = {0, 4, 8, 11, 16, 20};
    for (u32 i = 0; i < 6; ++i) {
        // The index comes in two forms, told apart by the parameter id. 0x3F30002A holds a raw
        // value in bands of 22, and 22 * i + 21 is the top of band i: 43 is still index 1.
        // 0x3F000000 holds the index less one, so -1 means 0.
        for (const QvOldParam& old : {QvOldInt(0x3F30002A, 22 * i + 21), QvOldInt(0x3F000000, i32(i) - 1)}) {
            SCOPED_TRACE(testing::Message() << std::hex << old.id << " index " << i);
            QvDocPatch tone = QvClassZeroTone();
            QvPutSlot(tone, kStompPre, 0x2000000, true, {old});
            EXPECT_EQ(RunStep(Translate::TranslateKEL2Compressor, tone), 0);
            EXPECT_EQ(tone.GetLoadedModel(kStompPre, nullptr), 0x2000005u);
            EXPECT_TRUE(tone.IsModelEnabled(kStompPre));
            EXPECT_NEAR(QvFloatParam(tone, kStompPre, 0x3F100001), threshold[i] / 63 + 1.0f, 1e-6);
            EXPECT_NEAR(QvFloatParam(tone, kStompPre, 0x3F100002), gain[i] / 31, 1e-6);
        }
    }
    // Indices just outside 0 to 5: 132 falls into band 6, -2 means index -1 and 5 means index 6.
    // The model is still swapped and the effect tweak still set to 0, but threshold and gain stay
    // at their defaults.
    for (const QvOldParam& old : {QvOldInt(0x3F30002A, 22 * 6), QvOldInt(0x3F000000, -2), QvOldInt(0x3F000000, 5)}) {
        QvDocPatch tone = QvClassZeroTone();
        QvPutSlot(tone, kStompPre, 0x2000000, true, {old});
        EXPECT_EQ(RunStep(Translate::TranslateKEL2Compressor, tone), 0);
        ExpectModelWithDefaults(tone, kStompPre, 0x2000005, true, 0x2000005);
    }
}

// The compressor step also clears the pre stomp slot of models that it does not know. Old auto
// swell 0x2000008 must survive it, because TranslateKEL2AutoSwell converts that model itself. The
// result -1 shows that the effect tweak changes only when a compressor was converted.
TEST_F(OldestTranslate, CompressorStepLeavesStompsAndAutoSwellAndRemovesOtherModels)
{
    struct Case {
        u32 model;
        u32 after;
    };
    for (const Case& c : {Case{0x2050003, 0x2050003}, Case{0x2000008, 0x2000008}, Case{0x2000002, kNoModel},
                          Case{0x20A0000, kNoModel}}) {
        QvDocPatch tone = QvClassZeroTone();
        QvPutSlot(tone, kStompPre, c.model, true);
        EXPECT_EQ(RunStep(Translate::TranslateKEL2Compressor, tone), -1) << std::hex << c.model;
        EXPECT_EQ(tone.GetLoadedModel(kStompPre, nullptr), c.after) << std::hex << c.model;
    }
}

TEST_F(OldestTranslate, NoiseGateConvertsBothOldForms)
{
    QvDocPatch oldest = QvClassZeroTone();
    // The raw threshold runs from 0 to 127 and maps onto 0 to -96, so 127 gives -96. The raw decay
    // is divided by 127.
    QvPutSlot(oldest, kGate, 0x2000001, true, {QvOldInt(0x3F300017, 127), QvOldInt(0x3F300018, 64)});
    RunStep(Translate::TranslateKEL2NoiseGate, oldest);
    EXPECT_EQ(oldest.GetLoadedModel(kGate, nullptr), 0x20B0000u);
    EXPECT_TRUE(oldest.IsModelEnabled(kGate));
    EXPECT_FLOAT_EQ(QvFloatParam(oldest, kGate, 0x3F000000), -96.0f);
    EXPECT_FLOAT_EQ(QvFloatParam(oldest, kGate, 0x3F000003), 64.0f / 127);

    QvDocPatch partial = QvClassZeroTone();
    QvPutSlot(partial, kGate, 0x2000001, false, {QvOldInt(0x3F300017, 100)});
    RunStep(Translate::TranslateKEL2NoiseGate, partial);
    EXPECT_FLOAT_EQ(QvFloatParam(partial, kGate, 0x3F000000), -75.0f) << "100 * 96 / 127 is 75 in integers";
    EXPECT_FLOAT_EQ(QvFloatParam(partial, kGate, 0x3F000003), 0.04f) << "the default stays";

    QvDocPatch older = QvClassZeroTone(kQvOlderInterfaceProduct);
    // The older interface stores finished values: both are carried over unscaled, the second under
    // the new id 0x3F000003.
    QvPutSlot(older, kGate, 0x2000001, true, {QvOldFloat(0x3F000000, -40.0f), QvOldFloat(0x3F000001, 0.2f)});
    RunStep(Translate::TranslateKEL2NoiseGate, older);
    EXPECT_FLOAT_EQ(QvFloatParam(older, kGate, 0x3F000000), -40.0f);
    EXPECT_FLOAT_EQ(QvFloatParam(older, kGate, 0x3F000003), 0.2f);

    // The step accepts the old gate and removes anything else, the current gate 0x20B0000
    // included. Running it again on a converted tone would therefore empty the slot.
    QvDocPatch other = QvClassZeroTone();
    QvPutSlot(other, kGate, 0x20B0000, true);
    RunStep(Translate::TranslateKEL2NoiseGate, other);
    EXPECT_EQ(other.GetLoadedModel(kGate, nullptr), kNoModel);
}

TEST_F(OldestTranslate, DelayTimeIsHalvedUntilItFitsAndScaledOntoTheUnit)
{
    struct Case {
        QvOldParam time;
        float unit;
    };
    // A raw time divided by 5.2 is in milliseconds, while the older interface stores seconds. The
    // range of 20 to 2000 ms maps onto 0 to 1: 1000 ms gives (1000 - 20) / 1980 = 0.4949. A longer
    // time is halved until it fits, so 10000 ms goes through 5000 and 2500 to 1250 and gives 1230
    // / 1980 = 0.6212. Halving keeps the repeats in step with the old ones, which clamping to 2000
    // ms would not.
    const Case cases[] = {
        {QvOldInt(0x3F303E1E, 0), 0.0f},
        {QvOldInt(0x3F303E1E, 5200), 0.4949495f},       // 1000 ms
        {QvOldInt(0x3F303E1E, 52000), 0.6212121f},      // 10000 ms, halved three times
        {QvOldFloat(0x3F000000, 0.0f), 0.0f},           // seconds in the older interface
        {QvOldFloat(0x3F000000, 0.015f), 0.0f},         // below 20 ms
        {QvOldFloat(0x3F000000, 2.0f), 1.0f},           // exactly 2000 ms stays
        {QvOldFloat(0x3F000000, 1000.0f), 0.9763258f},  // halved nine times to 1953.125 ms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.time.id << " " << c.time.value.value);
        QvDocPatch tone = QvClassZeroTone();
        QvPutSlot(tone, kDelayPost, 0x2020000, true, {c.time});
        EXPECT_EQ(RunStep(Translate::TranslateKEL2Delay, tone), 13);
        EXPECT_EQ(tone.GetLoadedModel(kDelayPost, nullptr), 0x2020007u);
        EXPECT_TRUE(tone.IsModelEnabled(kDelayPost));
        EXPECT_NEAR(QvFloatParam(tone, kDelayPost, 0x3F100000), c.unit, kTolerance);
    }
}

TEST_F(OldestTranslate, DelayLevelsFollowTheCurves)
{
    struct Case {
        float seconds;
        float feedback;
        float mix;
        float feedbackAfter;
        float mixAfter;
    };
    // The feedback depends on the delay time, since short delays repeat more often: a feedback of
    // 1 ends at 0.1928 for 0 s but at 1 for 0.5 s. A mix of 1 ends at 0.5 for 0 s and for 0.5 s
    // alike. The last row checks that zero and negative levels end at 0.
    const Case cases[] = {
        {0.0f, 1.0f, 0.5f, 0.1927992f, 0.2768741f},  // short time: factor 0.0448
        {2.0f, 0.5f, 0.0f, 0.3888744f, 0.0f},        // factor 1
        {0.5f, 1.0f, 1.0f, 1.0f, 0.5f},              // factor 0.807: above the last point
        {0.7f, 0.25f, 0.25f, 0.1971797f, 0.2060415f},
        {2.0f, 0.0f, -0.5f, 0.0f, 0.0f},  // no gain at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " " << c.feedback << " " << c.mix);
        QvDocPatch tone = QvClassZeroTone(kQvOlderInterfaceProduct);
        QvPutSlot(tone, kDelayPost, 0x2020000, true,
                  {QvOldFloat(0x3F000000, c.seconds), QvOldFloat(0x3F000004, c.feedback),
                   QvOldFloat(0x3F000003, c.mix)});
        RunStep(Translate::TranslateKEL2Delay, tone);
        EXPECT_NEAR(QvFloatParam(tone, kDelayPost, 0x3F100001), c.feedbackAfter, kTolerance);
        EXPECT_NEAR(QvFloatParam(tone, kDelayPost, 0x3F010001), c.mixAfter, kTolerance);
    }

    // The oldest tone's raw levels go through the same curves.
    QvDocPatch tone = QvClassZeroTone();
    // Raw levels are divided by 127 first, so 127 is the same as 1.0 and the feedback must equal
    // that of the first row above, which also has time 0.
    QvPutSlot(tone, kDelayPost, 0x2020000, true,
              {QvOldInt(0x3F303E1E, 0), QvOldInt(0x3F300020, 127), QvOldInt(0x3F300022, 127)});
    RunStep(Translate::TranslateKEL2Delay, tone);
    EXPECT_NEAR(QvFloatParam(tone, kDelayPost, 0x3F100001), 0.1927992f, kTolerance);
    EXPECT_NEAR(QvFloatParam(tone, kDelayPost, 0x3F010001), 0.5f, kTolerance);

    QvDocPatch other = QvClassZeroTone();
    // 0x2020003 is not the old delay, so the slot is emptied and the effect tweak stays as it was.
    QvPutSlot(other, kDelayPost, 0x2020003, true);
    EXPECT_EQ(RunStep(Translate::TranslateKEL2Delay, other), -1);
    EXPECT_EQ(other.GetLoadedModel(kDelayPost, nullptr), kNoModel);
}

TEST_F(OldestTranslate, AutoSwellBecomesTheCurrentSwell)
{
    QvDocPatch tone = QvClassZeroTone();
    QvPutSlot(tone, kStompPre, 0x2000008, true, {QvOldInt(0x3F300031, 64)});
    EXPECT_EQ(RunStep(Translate::TranslateKEL2AutoSwell, tone), 1);
    EXPECT_EQ(tone.GetLoadedModel(kStompPre, nullptr), 0x2000007u);
    EXPECT_TRUE(tone.IsModelEnabled(kStompPre));
    EXPECT_FLOAT_EQ(QvFloatParam(tone, kStompPre, 0x3F100001), 64.0f / 127);

    // Unlike the compressor step, this one leaves a model it does not know in place together with
    // its parameters. It shares the pre stomp slot with that step and must not clear what belongs
    // to others.
    QvDocPatch other = QvClassZeroTone();
    QvPutSlot(other, kStompPre, 0x2000002, true, {QvOldInt(0x3F300031, 64)});
    EXPECT_EQ(RunStep(Translate::TranslateKEL2AutoSwell, other), -1);
    EXPECT_EQ(other.GetLoadedModel(kStompPre, nullptr), 0x2000002u) << "other models are untouched";
    EXPECT_EQ(QvIntParam(other, kStompPre, 0x3F300031), 64);
}

// One old modulation and what its step makes of it. The product matters because the same effect is
// stored under other ids and units in the older interface.
struct ModulationCase {
    const char* name;
    void (*step)(QvDocPatch&, i32&);
    u32 oldModel;
    u32 product;
    std::vector<QvOldParam> old;
    u32 newModel;
    // Parameters to check after the step; those not named here are covered by count alone.
    std::vector<std::pair<u32, float>> after;
};

TEST_F(OldestTranslate, ModulationsConvertModelRateAndDepth)
{
    // A rate of 3.0 in the older interface gives 0.1946309, which is (3.0 - 0.1) / 14.9, for
    // flanger and tremolo alike. The oldest tone stores a period instead, and 0 is among its legal
    // values, so it must not end in a division by zero. Rotary speed is a switch with its limit
    // between 63 and 64. Rows without old values check that the defaults remain, such as the
    // tremolo depth of 0.5.
    const ModulationCase cases[] = {
        {"chorus",
         Translate::TranslateKEL2ChorusFlanger,
         0x2030000,
         kQvOldestProduct,
         {QvOldInt(0x3F300034, 156), QvOldInt(0x3F300033, 2)},
         0x2030004,
         {{0x3F100001, 0.5f}, {0x3F100000, 0.6644295f}}},
        {"chorus 2, period 0",
         Translate::TranslateKEL2ChorusFlanger,
         0x203000F,
         kQvOldestProduct,
         {QvOldInt(0x3F300033, 0)},
         0x2030004,
         {{0x3F100000, 0.5176174f}}},
        {"flanger",
         Translate::TranslateKEL2ChorusFlanger,
         0x2030001,
         kQvOlderInterfaceProduct,
         {QvOldFloat(0x3F000001, 0.3f), QvOldFloat(0x3F000000, 3.0f)},
         0x2030006,
         {{0x3F100001, 0.3f}, {0x3F100000, 0.1946309f}}},
        {"flanger 2", Translate::TranslateKEL2ChorusFlanger, 0x2030010, kQvOldestProduct, {}, 0x2030006, {}},
        {"rotary fast",
         Translate::TranslateKEL2Rotary,
         0x2030002,
         kQvOldestProduct,
         {QvOldInt(0x3F300037, 64)},
         0x203000C,
         {{0x3F100000, 1.0f}}},
        {"rotary slow",
         Translate::TranslateKEL2Rotary,
         0x2030002,
         kQvOldestProduct,
         {QvOldInt(0x3F300037, 63)},
         0x203000C,
         {{0x3F100000, 0.0f}}},
        {"rotary of the older interface",
         Translate::TranslateKEL2Rotary,
         0x2030002,
         kQvOlderInterfaceProduct,
         {QvOldInt(0x3F000000, 1)},
         0x203000C,
         {{0x3F100000, 1.0f}}},
        {"tremolo",
         Translate::TranslateKEL2Tremolo,
         0x2030003,
         kQvOldestProduct,
         {QvOldInt(0x3F30003A, 4), QvOldInt(0x3F30003B, 32)},
         0x203000A,
         {{0x3F100000, 0.6644295f}, {0x3F010001, 0.3978891f}}},
        {"tremolo deep",
         Translate::TranslateKEL2Tremolo,
         0x2030003,
         kQvOldestProduct,
         {QvOldInt(0x3F30003B, 96)},
         0x203000A,
         {{0x3F010001, 0.6062995f}}},
        {"tremolo full",
         Translate::TranslateKEL2Tremolo,
         0x2030003,
         kQvOldestProduct,
         {QvOldInt(0x3F30003B, 127)},
         0x203000A,
         {{0x3F010001, 1.0f}}},
        {"tremolo of the older interface",
         Translate::TranslateKEL2Tremolo,
         0x2030003,
         kQvOlderInterfaceProduct,
         {QvOldFloat(0x3F000000, 0.0f), QvOldFloat(0x3F000001, 3.0f)},
         0x203000A,
         {{0x3F010001, 0.0f}, {0x3F100000, 0.1946309f}}},
        {"tremolo default depth",
         Translate::TranslateKEL2Tremolo,
         0x2030003,
         kQvOldestProduct,
         {},
         0x203000A,
         {{0x3F010001, 0.5f}}},
    };
    for (const ModulationCase& c : cases) {
        SCOPED_TRACE(c.name);
        QvDocPatch tone = QvClassZeroTone(c.product);
        QvPutSlot(tone, kModPost, c.oldModel, true, c.old);
        // Modulations have no say in the effect tweak, so it must come back untouched.
        EXPECT_EQ(RunStep(c.step, tone), -1);
        EXPECT_EQ(tone.GetLoadedModel(kModPost, nullptr), c.newModel);
        EXPECT_TRUE(tone.IsModelEnabled(kModPost));
        // The same number of parameters as the defaults means that no old id was carried into the
        // new model.
        EXPECT_EQ(QvSlotParams(tone, kModPost).size(), Defaults(c.newModel, kModPost).size());
        for (const auto& [param, value] : c.after)
            EXPECT_NEAR(QvFloatParam(tone, kModPost, param), value, kTolerance) << std::hex << param;
    }
}

TEST_F(OldestTranslate, ReverbsConvertByTheirOldModel)
{
    QvDocPatch room = QvClassZeroTone();
    // The meaning of an old id depends on the old model: 0x3F300026 goes to 0x3F100000 for the
    // room here but to 0x3F000002 for the hall below.
    QvPutSlot(room, kReverbPost, 0x2040001, true,
              {QvOldInt(0x3F300012, 127), QvOldInt(0x3F300026, 64), QvOldInt(0x3F300027, 10)});
    RunStep(Translate::TranslateKEL2Reverb, room);
    EXPECT_EQ(room.GetLoadedModel(kReverbPost, nullptr), 0x2040003u);
    EXPECT_FLOAT_EQ(QvFloatParam(room, kReverbPost, 0x3F000001), 1.0f);
    EXPECT_FLOAT_EQ(QvFloatParam(room, kReverbPost, 0x3F100000), 64.0f / 127);
    _QvVALUE32EX unused{};
    EXPECT_FALSE(room.GetParam(kReverbPost, 0x3F000005, unused)) << "only the hall takes 0x3F300027";

    QvDocPatch hall = QvClassZeroTone();
    // The three hall values do not keep their order: 0x3F300027, 28 and 29 go to 0x3F000005, 4 and
    // 3. The slot is disabled to show that the flag survives, and 0x3F100000 keeps its default
    // because no old value feeds it.
    QvPutSlot(hall, kReverbPost, 0x2040000, false,
              {QvOldInt(0x3F300026, 64), QvOldInt(0x3F300027, 10), QvOldInt(0x3F300028, 20), QvOldInt(0x3F300029, 30)});
    RunStep(Translate::TranslateKEL2Reverb, hall);
    EXPECT_EQ(hall.GetLoadedModel(kReverbPost, nullptr), 0x2040009u);
    EXPECT_FALSE(hall.IsModelEnabled(kReverbPost));
    EXPECT_FLOAT_EQ(QvFloatParam(hall, kReverbPost, 0x3F000002), 64.0f / 127);
    EXPECT_FLOAT_EQ(QvFloatParam(hall, kReverbPost, 0x3F000005), 10.0f / 127);
    EXPECT_FLOAT_EQ(QvFloatParam(hall, kReverbPost, 0x3F000004), 20.0f / 127);
    EXPECT_FLOAT_EQ(QvFloatParam(hall, kReverbPost, 0x3F000003), 30.0f / 127);
    EXPECT_FLOAT_EQ(QvFloatParam(hall, kReverbPost, 0x3F100000), 0.5f) << "the default stays";

    QvDocPatch older = QvClassZeroTone(kQvOlderInterfaceProduct);
    // In the older interface the level is scaled, 0.7 * 0.7071068 = 0.4949747, while the second
    // value is copied unchanged.
    QvPutSlot(older, kReverbPost, 0x2040000, true, {QvOldFloat(0x3F000001, 0.7f), QvOldFloat(0x3F000002, 0.25f)});
    RunStep(Translate::TranslateKEL2Reverb, older);
    EXPECT_NEAR(QvFloatParam(older, kReverbPost, 0x3F010002), 0.4949747f, kTolerance);
    EXPECT_FLOAT_EQ(QvFloatParam(older, kReverbPost, 0x3F100000), 0.25f);

    QvDocPatch other = QvClassZeroTone();
    QvPutSlot(other, kReverbPost, 0x2040005, true);
    RunStep(Translate::TranslateKEL2Reverb, other);
    EXPECT_EQ(other.GetLoadedModel(kReverbPost, nullptr), kNoModel);
}

TEST_F(OldestTranslate, VolumeIsConvertedWhereverItSitsAndOtherwiseRemoved)
{
    // A single step serves both volume slots, so the old model is tried in each of them with the
    // other one empty.
    for (u32 slot : {kVolumePre, kVolumePost}) {
        QvDocPatch tone = QvClassZeroTone();
        QvPutSlot(tone, slot, 0x2070001, false, {QvOldInt(0x3F30002E, 127), QvOldInt(0x3F300007, 0)});
        RunStep(Translate::TranslateKEL2Volume, tone);
        EXPECT_EQ(tone.GetLoadedModel(slot, nullptr), 0x2070000u);
        EXPECT_TRUE(tone.IsModelEnabled(slot)) << "a converted volume is always on";
        // 0x3F30002E becomes the one parameter 0x3F000004, with 127 giving 1.0; 0x3F300007 has no
        // counterpart and is dropped.
        EXPECT_EQ(QvSlotParams(tone, slot).size(), 1u);
        EXPECT_FLOAT_EQ(QvFloatParam(tone, slot, 0x3F000004), 1.0f);
    }
    // With no old volume in either place both slots are cleared, even of the current volume
    // 0x2070000.
    QvDocPatch neither = QvClassZeroTone();
    QvPutSlot(neither, kVolumePre, 0x2070000, true);
    QvPutSlot(neither, kVolumePost, 0x2000002, true);
    RunStep(Translate::TranslateKEL2Volume, neither);
    EXPECT_EQ(neither.GetLoadedModel(kVolumePre, nullptr), kNoModel);
    EXPECT_EQ(neither.GetLoadedModel(kVolumePost, nullptr), kNoModel);
}

TEST_F(OldestTranslate, WahBecomesTheCurrentWahSwitchedOff)
{
    QvDocPatch tone = QvClassZeroTone();
    // The wah was on and had its own position of 100, yet neither is taken over: the slot ends
    // switched off with the default 0.5.
    QvPutSlot(tone, kWah, 0x2060001, true, {QvOldInt(0x3F300004, 100), QvOldInt(0x3F30002C, 3)});
    RunStep(Translate::TranslateKEL2Wah, tone);
    EXPECT_EQ(tone.GetLoadedModel(kWah, nullptr), 0x2060000u);
    EXPECT_FALSE(tone.IsModelEnabled(kWah));
    EXPECT_EQ(QvSlotParams(tone, kWah).size(), 1u);
    EXPECT_FLOAT_EQ(QvFloatParam(tone, kWah, 0x3F000001), 0.5f);

    QvDocPatch other = QvClassZeroTone();
    QvPutSlot(other, kWah, 0x2060003, true);
    RunStep(Translate::TranslateKEL2Wah, other);
    EXPECT_EQ(other.GetLoadedModel(kWah, nullptr), kNoModel);
}

// --- The whole conversion ----------------------------------------------------------------

TEST_F(OldestTranslate, AnEmptyToneIsFilledFromTheFillTable)
{
    // One slot of the fill table. For cabinet and VOR defaultsOf names the amp 0x2002E, since
    // their rows come from the amp; the amp must be filled before them.
    struct Row {
        u32 slot;
        u32 model;
        bool enabled;
        u32 defaultsOf;
    };
    const Row rows[] = {
        {kSystem, 0x3E700000, true, 0x3E700000},    {kAmp, 0x2002E, true, 0x2002E},
        {kCab, 0x1020000, true, 0x2002E},           {kVOR, 0x20B0002, true, 0x2002E},
        {kGate, 0x20B0000, false, 0x20B0000},       {kCompressor, 0x20B0001, false, 0x20B0001},
        {kPostEQ, 0x20C0002, false, 0x20C0002},     {kWah, 0x2060000, false, 0x2060000},
        {kVolumePre, 0x2070000, true, 0x2070000},   {kStompPre, 0x2050003, false, 0x2050003},
        {kModPost, 0x2030004, false, 0x2030004},    {kDelayPost, 0x2020007, false, 0x2020007},
        {kReverbPost, 0x2040009, false, 0x2040009},
    };
    QvDocPatch tone = QvClassZeroTone();
    Translate::TranslateOldtoZR(tone);
    // The count rules out slots beyond the 13 listed, for instance a second volume or stomp in the
    // 0x5000x group.
    EXPECT_EQ(tone.GetModelCount(), std::size(rows));
    for (const Row& row : rows) {
        // System cannot be compared with its plain defaults: the conversion overwrites the effect
        // tweak, whose default is 0, with 8.
        if (row.slot == kSystem) {
            EXPECT_EQ(tone.GetLoadedModel(kSystem, nullptr), 0x3E700000u);
            EXPECT_EQ(QvIntParam(tone, kSystem, kFxTweak), 8);
            continue;
        }
        ExpectModelWithDefaults(tone, row.slot, row.model, row.enabled, row.defaultsOf);
    }
}

TEST_F(OldestTranslate, AFilledAlternateSlotOrAnExistingSlotIsNotFilledAgain)
{
    // Puts the volume, stomp, modulation, delay and reverb into the place that the fill would not
    // choose. None of the usual places may then be filled, or the tone would hold the same kind of
    // effect twice.
    QvDocPatch tone = QvClassZeroTone(kQvOlderInterfaceProduct);
    QvPutSlot(tone, kVolumePost, 0x2070001, true);
    QvPutSlot(tone, kStompPost, 0x2050005, true);
    QvPutSlot(tone, kModPre, 0x2030008, true);
    QvPutSlot(tone, kDelayPre, 0x2020003, true);
    QvPutSlot(tone, kReverbPre, 0x2040004, true);
    QvPutSlot(tone, kPostEQ, 0x20C0002, true, {QvOldFloat(0x3F100000, 0.25f)});
    // This System slot already holds the current model, so it is kept with its single value. Its
    // effect tweak is still written, which adds that one parameter.
    QvPutSlot(tone, kSystem, 0x3E700000, true, {QvOldInt(0x3F200006, 2)});
    Translate::TranslateOldtoZR(tone);
    for (u32 empty : {kVolumePre, kStompPre, kModPost, kDelayPost, kReverbPost})
        EXPECT_EQ(tone.GetLoadedModel(empty, nullptr), kNoModel) << std::hex << empty;
    EXPECT_EQ(tone.GetLoadedModel(kVolumePost, nullptr), 0x2070000u);
    EXPECT_EQ(tone.GetLoadedModel(kStompPost, nullptr), 0x2050005u);
    EXPECT_FLOAT_EQ(QvFloatParam(tone, kPostEQ, 0x3F100000), 0.25f);
    EXPECT_EQ(QvIntParam(tone, kSystem, 0x3F200006), 2) << "a current System slot stays";
    EXPECT_EQ(QvIntParam(tone, kSystem, kFxTweak), 8);
    _QvVALUE32EX unused{};
    EXPECT_FALSE(tone.GetParam(kSystem, 0x3F200001, unused)) << "a kept System slot is not refilled";
}

TEST_F(OldestTranslate, AnOldSystemSlotAndAnUnknownModPostAreReplaced)
{
    QvDocPatch tone = QvClassZeroTone();
    // Any System model other than 0x3E700000 is replaced together with its values, so the 2 stored
    // here falls back to the default 0.
    QvPutSlot(tone, kSystem, 0x3E000001, true, {QvOldInt(0x3F200006, 2)});
    // None of the modulation steps takes 0x2030020. The slot ends as if it had been empty, with
    // the default chorus switched off, although the old model was on.
    QvPutSlot(tone, kModPost, 0x2030020, true);
    Translate::TranslateOldtoZR(tone);
    ExpectModelWithDefaults(tone, kModPost, 0x2030004, false, 0x2030004);
    EXPECT_EQ(tone.GetLoadedModel(kSystem, nullptr), 0x3E700000u);
    EXPECT_EQ(QvIntParam(tone, kSystem, 0x3F200006), 0);
}

TEST_F(OldestTranslate, EffectTweakEndsByTheLastStepThatSetIt)
{
    struct Case {
        const char* name;
        bool compressor;
        bool autoSwell;
        bool delay;
        i32 fxTweak;
    };
    // The rows fix the order of the steps: the delay runs after the compressor, as 13 wins over 0,
    // and auto swell runs after the delay, as 1 wins over 13. Without any of them the value is 8.
    // Moving a step within TranslateOldtoZR would change the stored tweak. Compressor and auto
    // swell share the pre stomp slot, so no row has both.
    const Case cases[] = {
        {"no step", false, false, false, 8},
        {"auto swell", false, true, false, 1},
        {"compressor", true, false, false, 0},
        {"delay", false, false, true, 13},
        {"compressor and delay", true, false, true, 13},
        {"delay and auto swell", false, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvDocPatch tone = QvClassZeroTone();
        QvPutSlot(tone, kAmp, 3, true);
        if (c.compressor)
            QvPutSlot(tone, kStompPre, 0x2000000, true, {QvOldInt(0x3F30002A, 44)});
        if (c.autoSwell)
            QvPutSlot(tone, kStompPre, 0x2000008, true);
        if (c.delay)
            QvPutSlot(tone, kDelayPost, 0x2020000, true);
        Translate::TranslateOldtoZR(tone);
        EXPECT_EQ(QvIntParam(tone, kSystem, kFxTweak), c.fxTweak);
    }
}

TEST_F(OldestTranslate, AnImportedOldestToneBecomesAZRTone)
{
    // Amp index 0x1E, cabinet 9 behind amp index 6, a delay, a hall and a wah.
    const struct {
        // Offsets into the oldest tone's bytes with the values to put there; offset 8 holds the
        // amp index and offset 44 the cabinet number.
        std::vector<std::pair<size_t, u8>> bytes;
        u32 amp;
        u32 cab;
        i32 microphone;
        float vorLevel;
    } cases[] = {
        {{{8, 0x1E}, {44, 9}}, 0x20005, 0x1020010, 1, 0.35f},
        {{{8, 6}, {44, 9}, {3, 1}, {26, 0x60}, {5, 1}, {38, 1}, {18, 1}}, 0x20012, 0x102000F, 3, 0.35f},
    };
    for (const auto& c : cases) {
        QvDocPatch tone;
        // Goes through the real import, so the old models and raw values come from the reader and
        // not from the builder used above. This shows that the ids the import writes are the ones
        // the steps look for.
        ASSERT_EQ(QvLoadToneBytes(tone, QvLibrarianFile({QvKELPatchEntry(QvKELBytes(c.bytes), "Old")})), kQvOK);
        ASSERT_EQ(tone.GetProductID(), kQvOldestProduct);
        Translate::TranslateOldtoZR(tone);
        ExpectModelWithDefaults(tone, kAmp, c.amp, true, c.amp);
        EXPECT_EQ(tone.GetLoadedModel(kCab, nullptr), c.cab);
        EXPECT_EQ(QvIntParam(tone, kCab, 0x3F000000), c.microphone);
        EXPECT_FLOAT_EQ(QvFloatParam(tone, kVOR, 0x3F100000), c.vorLevel);
        EXPECT_TRUE(tone.IsModelEnabled(kVOR));
        // Every slot holds a current model.
        u32 model = 0;
        u32 slot = 0;
        // Old amp indices are below 32, far under 0x20000, so an amp that was not converted fails
        // here.
        for (bool more = tone.GetFirstModel(model, slot, nullptr); more; more = tone.GetNextModel(model, slot, nullptr))
            EXPECT_GE(model, 0x20000u) << std::hex << slot;
    }
}

// --- Supported models -----------------------------------------------------------------------

TEST_F(OldestTranslate, SupportedListAddsFindsAndEmpties)
{
    // Relies on the list being empty at the start, which the fixture provides by emptying it after
    // each test.
    EXPECT_FALSE(Translate::IsModelSupported(0x2040000));
    Translate::AddSupportedModel(0x2040000);
    Translate::AddSupportedModel(0x1E);
    EXPECT_TRUE(Translate::IsModelSupported(0x2040000));
    EXPECT_TRUE(Translate::IsModelSupported(0x1E));
    // The lookup matches whole ids: a neighbour of a listed model is not supported.
    EXPECT_FALSE(Translate::IsModelSupported(0x2040001));
    Translate::RemoveAllSupportedModels();
    EXPECT_FALSE(Translate::IsModelSupported(0x2040000));
    EXPECT_FALSE(Translate::IsModelSupported(0x1E));
}

TEST_F(OldestTranslate, ASupportedModelStays)
{
    // Each of these is an old model that its step would convert: the hall to 0x2040009, amp index
    // 0x1E to 0x20005 and the tremolo to 0x203000A. Being listed is what keeps them.
    Translate::AddSupportedModel(0x2040000);
    Translate::AddSupportedModel(0x1E);
    Translate::AddSupportedModel(0x2030003);

    // The older interface's tone keeps such a slot exactly.
    QvDocPatch older = QvClassZeroTone(kQvOlderInterfaceProduct);
    QvPutSlot(older, kReverbPost, 0x2040000, true, {QvOldFloat(0x3F000001, 0.7f)});
    // Switched off on purpose: a disabled slot with a supported model also counts as filled, so
    // the default chorus must not take its place.
    QvPutSlot(older, kModPost, 0x2030003, false, {QvOldFloat(0x3F000000, 0.2f)});
    Translate::TranslateOldtoZR(older);
    EXPECT_EQ(older.GetLoadedModel(kReverbPost, nullptr), 0x2040000u);
    EXPECT_TRUE(older.IsModelEnabled(kReverbPost));
    EXPECT_FLOAT_EQ(QvFloatParam(older, kReverbPost, 0x3F000001), 0.7f);
    EXPECT_EQ(older.GetLoadedModel(kModPost, nullptr), 0x2030003u);
    EXPECT_FLOAT_EQ(QvFloatParam(older, kModPost, 0x3F000000), 0.2f);

    // Any other class-0 tone keeps the model with its defaults.
    QvDocPatch oldest = QvClassZeroTone();
    // Here the model survives but its raw old values do not. The slot gets the defaults of the
    // model, and as the table has no rows for 0x1E or 0x2040000, both slots end without
    // parameters. The enabled flag is kept.
    QvPutSlot(oldest, kAmp, 0x1E, true, {QvOldInt(0x3F30000D, 100)});
    QvPutSlot(oldest, kReverbPost, 0x2040000, true, {QvOldInt(0x3F300026, 64)});
    Translate::TranslateOldtoZR(oldest);
    EXPECT_EQ(oldest.GetLoadedModel(kAmp, nullptr), 0x1Eu);
    EXPECT_TRUE(QvSlotParams(oldest, kAmp).empty());
    EXPECT_EQ(oldest.GetLoadedModel(kReverbPost, nullptr), 0x2040000u);
    EXPECT_TRUE(oldest.IsModelEnabled(kReverbPost));
    EXPECT_TRUE(QvSlotParams(oldest, kReverbPost).empty());
}

}  // namespace
