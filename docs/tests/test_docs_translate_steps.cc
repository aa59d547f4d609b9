// The translator's steps B to G, each on tones before and after: the Post EQ,
// compressor and System values, the model-replacement limits, the J4 layout
// added and removed, and the step between the J4 layout and Kelgrove 1.
#include "QvCWZRPatchTranslate.h"
#include "QvPatchModelTables.h"
#include "support/QvToneSnapshot.h"
#include "support/QvToneValues.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

namespace {

// Parameters numbered 0x3F2000xx belong to the System slot in the ZR layout, but the J4 layout
// moves 0x3F200009 to 0x3F200011 into slots of their own. A check has to name the slot that fits
// the layout the tone has at that point.
constexpr u32 kSystem = 0x10000;
constexpr u32 kPostEQ = 0x30004;
constexpr u32 kCompressor = 0x50000;

// The smallest tone in the ZR layout: System with model 0x3E700000 and no amp, cabinet or effect.
// The tests rely on it having no parameters set, so a value found after a step came from the test
// itself or from the step.
QvDocPatch ZRTone()
{
    QvDocPatch tone(0x30005, QvVersion(0x02050000), 3, kPatchInst0);
    tone.LoadModel(kSystem, 0x3E700000, 0);
    tone.EnableModel(kSystem, true);
    return tone;
}

// The enabled flag is set explicitly after the load, because many checks depend on whether a step
// keeps or changes it.
void Add(QvDocPatch& tone, u32 slot, u32 model, bool enabled = true)
{
    tone.LoadModel(slot, model, 0);
    tone.EnableModel(slot, enabled);
}

// Values are stored as raw bits, so the float is recovered with a bit cast: 0.5 is held as
// 0x3F000000, which a numeric cast would turn into 1056964608. Both checks are EXPECTs, so a
// missing or mistyped parameter fails the test but the function still returns.
float FloatParam(const QvDocPatch& tone, u32 slot, u32 param)
{
    _QvVALUE32EX value{};
    EXPECT_TRUE(tone.GetParam(slot, param, value)) << std::hex << slot << " " << param;
    EXPECT_EQ(value.type, QvDocPatch::kValueTypeFloat);
    return std::bit_cast<float>(value.value);
}

// Only the result of GetParam counts here. It separates a parameter that was never set from one
// set to zero.
bool IsSet(const QvDocPatch& tone, u32 slot, u32 param)
{
    _QvVALUE32EX value{};
    return tone.GetParam(slot, param, value);
}

// --- B ------------------------------------------------------------------------------

TEST(TranslateStepB, AddGivesAPostEqWithItsEightValuesAndKeepsTheModifiedFlag)
{
    QvDocPatch tone = ZRTone();
    // Cleared first, so that a step leaving the flag raised by its own loads and writes would
    // show. The remove test below covers the other direction, with the flag raised beforehand.
    tone.SetModified(false);
    QvCWZRPatchTranslate::AddRemoveZR200Stuff(tone, true);
    EXPECT_FALSE(tone.IsModified());
    EXPECT_EQ(tone.GetLoadedModel(kPostEQ, nullptr), 0x20C0002u);
    for (u32 param = 0x3F100000; param <= 0x3F100007; ++param)
        ExpectToneParam(tone, kPostEQ, param, QvFloatValue(0.5f));

    // Another model in the slot is replaced; values it held come back.
    QvDocPatch other = ZRTone();
    // The value 0.9 is stored under the old model 0x20C0001 and must survive the change of model.
    // The default 0.5 goes only to parameters without a value, such as 0x3F100004.
    Add(other, kPostEQ, 0x20C0001);
    other.SetParam(kPostEQ, 0x3F100003, QvFloatValue(0.9f), false);
    QvCWZRPatchTranslate::AddRemoveZR200Stuff(other, true);
    EXPECT_EQ(other.GetLoadedModel(kPostEQ, nullptr), 0x20C0002u);
    ExpectToneParam(other, kPostEQ, 0x3F100003, QvFloatValue(0.9f));
    ExpectToneParam(other, kPostEQ, 0x3F100004, QvFloatValue(0.5f));

    // The Post EQ model already there is left as it is.
    QvDocPatch kept = ZRTone();
    // Just one of the eight values is set here. That 0x3F100002 is still unset afterwards shows
    // that the defaults come with loading the model and are not filled in when the right model is
    // already there.
    Add(kept, kPostEQ, 0x20C0002);
    kept.SetParam(kPostEQ, 0x3F100001, QvFloatValue(0.1f), false);
    QvCWZRPatchTranslate::AddRemoveZR200Stuff(kept, true);
    EXPECT_TRUE(kept.IsModelEnabled(kPostEQ));
    ExpectToneParam(kept, kPostEQ, 0x3F100001, QvFloatValue(0.1f));
    EXPECT_FALSE(IsSet(kept, kPostEQ, 0x3F100002));
}

// With thresholdSet or levelSet false the parameter is left unset and the number beside it is
// ignored. The expected value is the level, parameter 0x3F100001, after the step.
struct CompressorCase {
    const char* name;
    bool add;
    bool thresholdSet;
    float threshold;
    bool levelSet;
    float level;
    float expected;
};

// On the way up the threshold decides first: below 0.999 the level becomes 0 whatever it was, and
// otherwise the level is scaled. An unset threshold counts as high enough to scale.
TEST(TranslateStepB, CompressorLevelIsScaledBy31Over16UpAnd16Over31Down)
{
    // Going up, 0.4 becomes 0.4 * 31 / 16 = 0.775, and the down row takes 0.775 back to 0.4. The
    // clamps apply after scaling: 0.8 would give 1.55 and ends at 1, while -0.5 would give about
    // -0.258 and ends at 0.
    const CompressorCase cases[] = {
        {"up, threshold below 0.999 silences", true, true, 0.5f, true, 0.4f, 0.0f},
        {"up, threshold just below 0.999 silences", true, true, 0.998f, true, 0.4f, 0.0f},
        {"up, threshold 1.0 scales", true, true, 1.0f, true, 0.4f, float(0.4f * 31.0 / 16.0)},
        {"up, default threshold scales", true, false, 0.0f, true, 0.2f, float(0.2f * 31.0 / 16.0)},
        {"up, clamped to 1", true, false, 0.0f, true, 0.8f, 1.0f},
        {"up, default level", true, false, 0.0f, false, 0.0f, 0.0f},
        {"down scales", false, false, 0.0f, true, 0.775f, float(0.775f * 16.0 / 31.0)},
        {"down, negative clamped to 0", false, false, 0.0f, true, -0.5f, 0.0f},
    };
    for (const CompressorCase& c : cases) {
        SCOPED_TRACE(c.name);
        QvDocPatch tone = ZRTone();
        Add(tone, kCompressor, 0x20B0001);
        if (c.thresholdSet)
            tone.SetParam(kCompressor, 0x3F100000, QvFloatValue(c.threshold), false);
        if (c.levelSet)
            tone.SetParam(kCompressor, 0x3F100001, QvFloatValue(c.level), false);
        QvCWZRPatchTranslate::AddRemoveZR200Stuff(tone, c.add);
        // The expected numbers are worked out in double and narrowed to float, so the last bit may
        // differ from the step's own arithmetic. FloatParam also demands that the level is set as
        // a float, even in the row that never set one.
        EXPECT_NEAR(FloatParam(tone, kCompressor, 0x3F100001), c.expected, 1e-6);
    }
}

TEST(TranslateStepB, AddFillsTheUnsetSystemValuesAndRaisesTheAmpSelection)
{
    QvDocPatch tone = ZRTone();
    // A value already present, which the fill must leave alone while it sets its neighbours to 0.
    tone.SetParam(kSystem, 0x3F20000C, QvIntValue(7), false);
    tone.SetParam(kSystem, 0x3F200006, QvIntValue(1), false);
    Add(tone, 0x20001, 0x2070000);
    Add(tone, 0x50002, 0x2070000);
    // Unlike the System values, this one is overwritten: 0.7 in the second volume slot becomes
    // 0.0, the same as in the first slot, where it was unset.
    tone.SetParam(0x50002, 0x3F000004, QvFloatValue(0.7f), false);
    QvCWZRPatchTranslate::AddRemoveZR200Stuff(tone, true);
    // The fill covers fourteen parameters, 0x3F200009 to 0x3F200016. The two checks after the loop
    // look at the neighbours on either side and so pin both ends of the range; 0x3F200017 is left
    // to step C.
    for (u32 param = 0x3F200009; param <= 0x3F200016; ++param)
        ExpectToneParam(tone, kSystem, param, QvIntValue(param == 0x3F20000C ? 7 : 0));
    EXPECT_FALSE(IsSet(tone, kSystem, 0x3F200008));
    EXPECT_FALSE(IsSet(tone, kSystem, 0x3F200017));
    ExpectToneParam(tone, kSystem, 0x3F200006, QvIntValue(2));
    ExpectToneParam(tone, 0x20001, 0x3F000004, QvFloatValue(0.0f));
    ExpectToneParam(tone, 0x50002, 0x3F000004, QvFloatValue(0.0f));

    // The amp selection is not simply incremented: 1 becomes 2, but 0 stays 0.
    QvDocPatch off = ZRTone();
    off.SetParam(kSystem, 0x3F200006, QvIntValue(0), false);
    QvCWZRPatchTranslate::AddRemoveZR200Stuff(off, true);
    ExpectToneParam(off, kSystem, 0x3F200006, QvIntValue(0));
}

TEST(TranslateStepB, RemoveDropsThePostEqAndLowersTheAmpSelection)
{
    QvDocPatch tone = ZRTone();
    Add(tone, kPostEQ, 0x20C0002);
    // The reverse of the add direction, where 1 became 2.
    tone.SetParam(kSystem, 0x3F200006, QvIntValue(2), false);
    tone.SetModified(true);
    QvCWZRPatchTranslate::AddRemoveZR200Stuff(tone, false);
    EXPECT_TRUE(tone.IsModified());
    // The slot has to be empty, not merely disabled or holding another model, which is why the
    // model pointer is checked.
    EXPECT_EQ(tone.GetModelPtr(kPostEQ), nullptr);
    ExpectToneParam(tone, kSystem, 0x3F200006, QvIntValue(1));
}

// --- The replacement limits ------------------------------------------------------------

struct LimitRow {
    // The limit is a position in the table, counted from 0, and not a model number; the
    // replacement is a model number. The limit is the last position that the step lets through.
    u32 slot;
    const QvPatchModelTable* table;
    u32 limit;
    u32 replacement;
};

// Each row: the model at the limit stays; the one past it is replaced (Amp
// and Cab keep their enabled flag, the others are disabled).
void ExpectLimits(const std::vector<LimitRow>& rows, bool stepB)
{
    // Each row runs the step twice on fresh tones, in the remove direction: once with the last
    // model allowed and once with the first one beyond it. Testing both sides of the boundary
    // catches a limit that is off by one either way.
    for (const LimitRow& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "slot " << row.slot);
        const u32 kept = PatchModelTables::ModelAt(*row.table, row.limit);
        QvDocPatch at = ZRTone();
        Add(at, row.slot, kept);
        // A marker that shows whether the slot was touched. It must still be there when the model
        // is kept, and must be gone after a replacement.
        at.SetParam(row.slot, 0x3F100000, QvFloatValue(0.3f), false);
        stepB ? QvCWZRPatchTranslate::AddRemoveZR200Stuff(at, false)
              : QvCWZRPatchTranslate::AddRemoveZR300Stuff(at, false);
        EXPECT_EQ(at.GetLoadedModel(row.slot, nullptr), kept);
        EXPECT_TRUE(at.IsModelEnabled(row.slot));
        ExpectToneParam(at, row.slot, 0x3F100000, QvFloatValue(0.3f));

        u32 past = 0;
        // Positions run from 0 to count - 1, so the next model comes from the table only if limit
        // + 1 is below the count. With a limit of 0x0E the table must hold at least 0x10 models.
        // Otherwise the first extra model serves as the one beyond the limit.
        if (row.limit + 1 < row.table->count) {
            past = PatchModelTables::ModelAt(*row.table, row.limit + 1);
        } else if (row.table->extraCount != 0) {
            past = row.table->extraModels[0];
        } else {
            // Only the second half of the row is skipped; the model at the limit has already been
            // checked.
            continue;  // no model lies past this limit
        }
        QvDocPatch over = ZRTone();
        Add(over, row.slot, past);
        over.SetParam(row.slot, 0x3F100000, QvFloatValue(0.3f), false);
        stepB ? QvCWZRPatchTranslate::AddRemoveZR200Stuff(over, false)
              : QvCWZRPatchTranslate::AddRemoveZR300Stuff(over, false);
        EXPECT_EQ(over.GetLoadedModel(row.slot, nullptr), row.replacement);
        // Add enabled the slot, so a cleared flag here is the work of the step.
        EXPECT_EQ(over.IsModelEnabled(row.slot), row.slot == 0x30000 || row.slot == 0x30001);
        // A replacement on the way down drops the old model's value. This differs from the Post EQ
        // change in the add direction of step B, which keeps it.
        EXPECT_FALSE(IsSet(over, row.slot, 0x3F100000));
    }
}

TEST(TranslateStepD, RemoveReplacesModelsPastEveryLimit)
{
    using namespace PatchModelTables;
    // Stomp, Mod, Delay and Reverb each have two slots, and both slots of a pair share the table,
    // limit and replacement, so a change to one row normally needs the same change in its partner.
    // The Wah limit of 0 lets only the first model of its table stay.
    ExpectLimits({{0x30000, &AmpA, 0x48, 0x20000},
                  {0x30001, &Cab1, 0x18, 0x1020000},
                  {0x20003, &Stomp, 0x1A, 0x2050000},
                  {0x50001, &Stomp, 0x1A, 0x2050000},
                  {0x20004, &Mod, 0x18, 0x2030004},
                  {0x50003, &Mod, 0x18, 0x2030004},
                  {0x20005, &Delay, 0x0D, 0x2020002},
                  {0x50004, &Delay, 0x0D, 0x2020002},
                  {0x20006, &Reverb, 0x0E, 0x2040005},
                  {0x50005, &Reverb, 0x0E, 0x2040005},
                  {0x20002, &Wah, 0x00, 0x2060000}},
                 false);
}

TEST(TranslateStepB, RemoveReplacesModelsPastTheOlderLimits)
{
    using namespace PatchModelTables;
    // The replacements match those of step D, but the limits are lower except for Reverb, which
    // has 0x0E in both. An amp at position 0x21 is therefore replaced here and kept by step D.
    ExpectLimits({{0x30000, &AmpA, 0x20, 0x20000},
                  {0x30001, &Cab1, 0x16, 0x1020000},
                  {0x20003, &Stomp, 0x09, 0x2050000},
                  {0x50001, &Stomp, 0x09, 0x2050000},
                  {0x20004, &Mod, 0x0A, 0x2030004},
                  {0x50003, &Mod, 0x0A, 0x2030004},
                  {0x20005, &Delay, 0x08, 0x2020002},
                  {0x50004, &Delay, 0x08, 0x2020002},
                  {0x20006, &Reverb, 0x0E, 0x2040005},
                  {0x50005, &Reverb, 0x0E, 0x2040005}},
                 true);
    // Step B has no Wah row; models no table holds stay.
    QvDocPatch tone = ZRTone();
    // Wah position 3 lies past step D's limit of 0 but must survive step B. The other two models
    // are in no table, so they have no position to compare with a limit.
    Add(tone, 0x20002, PatchModelTables::ModelAt(PatchModelTables::Wah, 3));
    Add(tone, 0x30000, 0x40003);
    Add(tone, 0x50003, 0x2039999);
    // The snapshot can be compared whole because nothing else in this tone gives step B work:
    // there is no Post EQ or compressor, and the amp selection is unset.
    const std::string before = QvToneSnapshot(tone);
    QvCWZRPatchTranslate::AddRemoveZR200Stuff(tone, false);
    EXPECT_EQ(QvToneSnapshot(tone), before);
}

TEST(TranslateSteps, BankOneAmpsAndCabinetsAreNumberedAfterTheFirstBank)
{
    // The ZR dump numbers the bass amps from 0x48 and the bank-1 cabinets
    // from 0x18, so step B replaces every one of them and step D only those
    // past its limits.
    struct Case {
        u32 slot;
        u32 model;
        bool stepB;
        u32 expected;
    };
    // Step B stops at 0x20 for amps and 0x16 for cabinets, below the 0x48 and 0x18 where bank 1
    // begins. Step D's limits are exactly 0x48 and 0x18, so 0x30000 and 0x1030000 stay while
    // 0x30001, at 0x49, and 0x1030001, at 0x19, are replaced. The last two rows are models of the
    // first bank, within the limits of step B.
    const Case cases[] = {
        {0x30000, 0x30000, true, 0x20000},      {0x30000, 0x30001, true, 0x20000},
        {0x30000, 0x3001C, true, 0x20000},      {0x30001, 0x1030000, true, 0x1020000},
        {0x30001, 0x1030001, true, 0x1020000},  {0x30001, 0x1030016, true, 0x1020000},
        {0x30000, 0x30000, false, 0x30000},     {0x30000, 0x30001, false, 0x20000},
        {0x30001, 0x1030000, false, 0x1030000}, {0x30001, 0x1030001, false, 0x1020000},
        {0x30000, 0x20011, true, 0x20011},      {0x30001, 0x1020005, true, 0x1020005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.model << (c.stepB ? " B" : " D"));
        QvDocPatch tone = ZRTone();
        Add(tone, c.slot, c.model);
        c.stepB ? QvCWZRPatchTranslate::AddRemoveZR200Stuff(tone, false)
                : QvCWZRPatchTranslate::AddRemoveZR300Stuff(tone, false);
        EXPECT_EQ(tone.GetLoadedModel(c.slot, nullptr), c.expected);
        // This holds for kept and replaced models alike, because every row uses the amp or the
        // cabinet slot.
        EXPECT_TRUE(tone.IsModelEnabled(c.slot));
    }
}

TEST(TranslateStepD, AddChangesNothing)
{
    QvDocPatch tone = ZRTone();
    // An amp past step D's limit, which the remove direction would replace. The unchanged snapshot
    // shows that the limits act only on the way down.
    Add(tone, 0x30000, 0x3001C);
    const std::string before = QvToneSnapshot(tone);
    QvCWZRPatchTranslate::AddRemoveZR300Stuff(tone, true);
    EXPECT_EQ(QvToneSnapshot(tone), before);
}

// --- C and E ----------------------------------------------------------------------------

TEST(TranslateStepC, AddEnablesTheAmpAndSetsTheSystemValues)
{
    QvDocPatch tone = ZRTone();
    // Loaded but disabled, so that the enabled flag afterwards can only come from the step.
    Add(tone, 0x30000, 0x20005, false);
    // The two System values follow different rules. 0x3F200018 is forced to 0 even though it holds
    // 1 here, while 0x3F200017 gets its default only when unset, as the second tone shows with
    // 0.25.
    tone.SetParam(kSystem, 0x3F200018, QvIntValue(1), false);
    QvCWZRPatchTranslate::AddRemoveZR210Stuff(tone, true);
    EXPECT_TRUE(tone.IsModelEnabled(0x30000));
    ExpectToneParam(tone, kSystem, 0x3F200017, {QvDocPatch::kValueTypeFloat, 0x3F49930C});
    ExpectToneParam(tone, kSystem, 0x3F200018, QvIntValue(0));

    QvDocPatch set = ZRTone();
    set.SetParam(kSystem, 0x3F200017, QvFloatValue(0.25f), false);
    QvCWZRPatchTranslate::AddRemoveZR210Stuff(set, true);
    ExpectToneParam(set, kSystem, 0x3F200017, QvFloatValue(0.25f));
    ExpectToneParam(set, kSystem, 0x3F200018, QvIntValue(0));

    // The remove direction of this step does nothing, so the values added on the way up remain in
    // the tone.
    const std::string before = QvToneSnapshot(set);
    QvCWZRPatchTranslate::AddRemoveZR210Stuff(set, false);
    EXPECT_EQ(QvToneSnapshot(set), before);
}

TEST(TranslateStepE, AddSetsTheTwoKelgroveValuesWhenUnset)
{
    QvDocPatch tone = ZRTone();
    // One of the two values is set and the other is not, so a single call shows both the default
    // of 0.0 and the rule that an existing value wins.
    tone.SetParam(kSystem, 0x3F200029, QvFloatValue(0.6f), false);
    QvCWZRPatchTranslate::AddRemoveKelgroveStuff(tone, true);
    ExpectToneParam(tone, kSystem, 0x3F200028, QvFloatValue(0.0f));
    ExpectToneParam(tone, kSystem, 0x3F200029, QvFloatValue(0.6f));
    const std::string before = QvToneSnapshot(tone);
    QvCWZRPatchTranslate::AddRemoveKelgroveStuff(tone, false);
    EXPECT_EQ(QvToneSnapshot(tone), before);
}

// --- F ------------------------------------------------------------------------------------

// A ZR tone with System values the J4 layout keeps elsewhere.
QvDocPatch ZRToneWithSystemValues()
{
    // Each of the nine parameters holds its own low byte, so 0x3F20000C holds 12. A value copied
    // to the wrong parameter then shows up as a wrong number.
    QvDocPatch tone = ZRTone();
    for (u32 param = 0x3F200009; param <= 0x3F200011; ++param)
        tone.SetParam(kSystem, param, QvIntValue(param & 0xFF), false);
    tone.SetParam(kSystem, 0x3F200001, QvFloatValue(120.0f), false);
    tone.SetParam(kSystem, 0x3F200006, QvIntValue(2), false);
    tone.SetParam(kSystem, 0x3F200017, QvFloatValue(0.75f), false);
    tone.SetParam(kSystem, 0x3F200018, QvIntValue(0), false);
    Add(tone, 0x20001, 0x2070000);
    tone.SetParam(0x20001, 0x3F000004, QvFloatValue(0.4f), false);
    // Both volume slots are filled, the second one disabled, to show which of them the step
    // converts.
    Add(tone, 0x50002, 0x2070000, false);
    return tone;
}

TEST(TranslateStepF, AddBuildsTheJ4Layout)
{
    QvDocPatch tone = ZRToneWithSystemValues();
    tone.SetModified(false);
    QvCWZRPatchTranslate::AddRemoveVQNStuff(tone, true, 0xC0000);
    EXPECT_FALSE(tone.IsModified());

    struct CopySlot {
        u32 slot;
        u32 model;
        u32 first;
        u32 last;
    };
    // The nine System values are split two, three and four ways over the slots: 0x09 to 0x0A, 0x0B
    // to 0x0D and 0x0E to 0x11. They keep their parameter numbers, and the check one past each
    // range shows that a slot takes no more than its share.
    for (const CopySlot& copy :
         {CopySlot{0x2000D, 0x20B000C, 0x3F200009, 0x3F20000A}, CopySlot{0x2000E, 0x20B000D, 0x3F20000B, 0x3F20000D},
          CopySlot{0x2000F, 0x20B000E, 0x3F20000E, 0x3F200011}}) {
        EXPECT_EQ(tone.GetLoadedModel(copy.slot, nullptr), copy.model);
        EXPECT_TRUE(tone.IsModelEnabled(copy.slot));
        for (u32 param = copy.first; param <= copy.last; ++param)
            ExpectToneParam(tone, copy.slot, param, QvIntValue(param & 0xFF));
        EXPECT_FALSE(IsSet(tone, copy.slot, copy.last + 1));
    }
    EXPECT_EQ(tone.GetLoadedModel(kSystem, nullptr), 0x3E700002u);
    EXPECT_TRUE(tone.IsModelEnabled(kSystem));
    ExpectToneParam(tone, kSystem, 0x3F200001, QvFloatValue(120.0f));
    ExpectToneParam(tone, kSystem, 0x3F200006, QvIntValue(2));
    ExpectToneParam(tone, kSystem, 0x3F200017, QvFloatValue(0.75f));
    // This value is inverted by the step: the tone had 0. The remove direction inverts it again,
    // so a round trip restores it.
    ExpectToneParam(tone, kSystem, 0x3F200018, QvIntValue(1));
    // The values are moved and not copied, so System no longer has them.
    EXPECT_FALSE(IsSet(tone, kSystem, 0x3F200009));
    const struct {
        u32 param;
        _QvVALUE32EX value;
    } values[] = {
        {0x3F200022, QvIntValue(4)},      {0x3F200023, QvIntValue(0x3F010001)}, {0x3F20001E, QvIntValue(1)},
        {0x3F20001F, QvFloatValue(0.0f)}, {0x3F200020, QvIntValue(0)},          {0x3F200021, QvIntValue(1)},
        {0x3F200024, QvIntValue(2)},      {0x3F200025, QvFloatValue(0.0f)},     {0x3F200026, QvFloatValue(0.0f)},
        {0x3F200027, QvIntValue(0)},
    };
    for (const auto& row : values)
        ExpectToneParam(tone, kSystem, row.param, row.value);

    // The slot is filled but disabled, because this tone sets neither 0x3F200007 nor 0x3F200004,
    // the two values the flag is taken from.
    EXPECT_EQ(tone.GetLoadedModel(0x50009, nullptr), 0x20B000Au);
    EXPECT_FALSE(tone.IsModelEnabled(0x50009));
    ExpectToneParam(tone, 0x50009, 0x3F000001, QvFloatValue(0.0f));
    ExpectToneParam(tone, 0x50009, 0x3F000002, QvFloatValue(0.0f));
    ExpectToneParam(tone, 0x50009, 0x3F010001, QvFloatValue(0.5f));

    // The first volume slot changes model, keeps its level of 0.4 and gains 0x3F000005. The second
    // keeps the old model, since it is converted only when the first is empty.
    EXPECT_EQ(tone.GetLoadedModel(0x20001, nullptr), 0x2070003u);
    EXPECT_TRUE(tone.IsModelEnabled(0x20001));
    ExpectToneParam(tone, 0x20001, 0x3F000004, QvFloatValue(0.4f));
    ExpectToneParam(tone, 0x20001, 0x3F000005, QvFloatValue(1.0f));
    EXPECT_EQ(tone.GetLoadedModel(0x50002, nullptr), 0x2070000u);
}

TEST(TranslateStepF, AddTakesTheSwitchFlagAndTheOutputsFromTheTarget)
{
    struct SwitchCase {
        const char* name;
        i32 switchValue;  // -1: unset
        i32 tweak;        // -1: unset
        bool on;
    };
    // When the switch, 0x3F200007, is set it decides alone, so 0 gives off even with a tweak of 5.
    // Without it, a tweak in 0x3F200004 other than 0 means on.
    for (const SwitchCase& c : {SwitchCase{"switch on", 1, -1, true}, SwitchCase{"switch off wins", 0, 5, false},
                                SwitchCase{"tweak set", -1, 3, true}, SwitchCase{"tweak 0", -1, 0, false},
                                SwitchCase{"neither", -1, -1, false}}) {
        SCOPED_TRACE(c.name);
        QvDocPatch tone = ZRTone();
        if (c.switchValue >= 0)
            tone.SetParam(kSystem, 0x3F200007, QvIntValue(u32(c.switchValue)), false);
        if (c.tweak >= 0)
            tone.SetParam(kSystem, 0x3F200004, QvIntValue(u32(c.tweak)), false);
        QvCWZRPatchTranslate::AddRemoveVQNStuff(tone, true, 0xC0000);
        EXPECT_EQ(tone.IsModelEnabled(0x50009), c.on);
    }
    for (const auto& [target, outputs] :
         {std::pair{0xC0000u, 1u}, std::pair{0xC0001u, 6u}, std::pair{0xC0002u, 6u}, std::pair{0x130001u, 1u}}) {
        QvDocPatch tone = ZRTone();
        QvCWZRPatchTranslate::AddRemoveVQNStuff(tone, true, target);
        ExpectToneParam(tone, kSystem, 0x3F200021, QvIntValue(outputs));
    }
    // Without a PRE volume the POST volume takes the J4 model; missing
    // System values come as integer 0.
    QvDocPatch post = ZRTone();
    // Disabled on the way in and enabled afterwards, so the conversion turns the volume on as well
    // as changing its model.
    Add(post, 0x50002, 0x2070000, false);
    QvCWZRPatchTranslate::AddRemoveVQNStuff(post, true, 0xC0000);
    EXPECT_EQ(post.GetLoadedModel(0x50002, nullptr), 0x2070003u);
    EXPECT_TRUE(post.IsModelEnabled(0x50002));
    ExpectToneParam(post, 0x50002, 0x3F000004, QvFloatValue(0.0f));
    // The type is part of this check: an unset value arrives as an integer, although 0x3F200001 is
    // a float in a tone that sets it.
    ExpectToneParam(post, kSystem, 0x3F200001, QvIntValue(0));
    ExpectToneParam(post, kSystem, 0x3F200018, QvIntValue(1));
}

TEST(TranslateStepF, RemoveGoesBackToTheZRLayout)
{
    QvDocPatch tone = ZRTone();
    Add(tone, kSystem, 0x3E700002);
    tone.SetParam(kSystem, 0x3F200018, QvIntValue(0), false);
    tone.SetParam(kSystem, 0x3F200012, QvIntValue(9), false);
    // Only two of the three J4 copy slots are filled, with one value each, so the step also has to
    // cope with an absent slot and unset values.
    Add(tone, 0x2000D, 0x20B000C);
    tone.SetParam(0x2000D, 0x3F200009, QvIntValue(33), false);
    Add(tone, 0x2000F, 0x20B000E);
    tone.SetParam(0x2000F, 0x3F200010, QvIntValue(44), false);
    Add(tone, 0x50009, 0x20B000A, true);
    Add(tone, 0x50002, 0x2070003);
    tone.SetParam(0x50002, 0x3F000004, QvFloatValue(0.6f), false);
    tone.SetModified(false);

    QvCWZRPatchTranslate::AddRemoveVQNStuff(tone, false, 0);
    EXPECT_FALSE(tone.IsModified());
    EXPECT_EQ(tone.GetLoadedModel(kSystem, nullptr), 0x3E700000u);
    // The values return to System under the same parameter numbers before their slots are cleared.
    ExpectToneParam(tone, kSystem, 0x3F200009, QvIntValue(33));
    ExpectToneParam(tone, kSystem, 0x3F200010, QvIntValue(44));
    for (const u32 slot : {0x2000Du, 0x2000Eu, 0x2000Fu, 0x2000Cu, 0x50009u})
        EXPECT_EQ(tone.GetModelPtr(slot), nullptr) << std::hex << slot;
    // The 9 stored in 0x3F200012 is overwritten, so these four are reset and not merely filled
    // when unset.
    for (u32 param = 0x3F200012; param <= 0x3F200015; ++param)
        ExpectToneParam(tone, kSystem, param, QvIntValue(0));
    ExpectToneParam(tone, kSystem, 0x3F200018, QvIntValue(1));
    ExpectToneParam(tone, kSystem, 0x3F200004, QvIntValue(0));
    ExpectToneParam(tone, kSystem, 0x3F20001C, QvFloatValue(0.0f));
    ExpectToneParam(tone, kSystem, 0x3F20001D, QvFloatValue(0.0f));
    // Taken from the enabled flag of slot 0x50009, the reverse of how the add direction sets that
    // flag.
    ExpectToneParam(tone, kSystem, 0x3F200007, QvIntValue(1));
    EXPECT_EQ(tone.GetLoadedModel(0x50002, nullptr), 0x2070000u);
    ExpectToneParam(tone, 0x50002, 0x3F000004, QvFloatValue(0.6f));

    QvDocPatch off = ZRTone();
    // The model 0x20B000A can also sit in slot 0x2000C. Its flag is read from there when 0x50009
    // is empty, and being disabled it gives 0.
    Add(off, 0x2000C, 0x20B000A, false);
    off.SetParam(kSystem, 0x3F200018, QvIntValue(1), false);
    QvCWZRPatchTranslate::AddRemoveVQNStuff(off, false, 0);
    ExpectToneParam(off, kSystem, 0x3F200007, QvIntValue(0));
    ExpectToneParam(off, kSystem, 0x3F200018, QvIntValue(0));
}

TEST(TranslateStepF, AddThenRemoveGivesTheSystemValuesBack)
{
    QvDocPatch tone = ZRToneWithSystemValues();
    QvDocPatch original = ZRToneWithSystemValues();
    QvCWZRPatchTranslate::AddRemoveVQNStuff(tone, true, 0xC0001);
    QvCWZRPatchTranslate::AddRemoveVQNStuff(tone, false, 0);
    // 0x3F200012 to 0x3F200015 are not in the list because the remove direction sets them to 0.
    for (const u32 param : {0x3F200001u, 0x3F200006u, 0x3F200009u, 0x3F20000Au, 0x3F20000Bu, 0x3F20000Cu, 0x3F20000Du,
                            0x3F20000Eu, 0x3F20000Fu, 0x3F200010u, 0x3F200011u, 0x3F200017u, 0x3F200018u}) {
        _QvVALUE32EX value{};
        ASSERT_TRUE(original.GetParam(kSystem, param, value));
        ExpectToneParam(tone, kSystem, param, value);
    }
    EXPECT_EQ(tone.GetLoadedModel(kSystem, nullptr), 0x3E700000u);
}

// --- G ------------------------------------------------------------------------------------

TEST(TranslateStepG, UpCarriesTheLevelIntoTheKelgroveValue)
{
    QvDocPatch tone = ZRTone();
    QvCWZRPatchTranslate::AddRemoveVQNStuff(tone, true, 0xC0000);
    // Set after the J4 layout is built, because that step writes 0.0 to this parameter.
    tone.SetParam(kSystem, 0x3F20001F, QvFloatValue(0.3f), false);
    QvCWZRPatchTranslate::TranslateVQNToKelgroveStuff(tone, true, 0x80001);
    EXPECT_EQ(tone.GetLoadedModel(kSystem, nullptr), 0x3E700000u);
    EXPECT_EQ(tone.GetModelPtr(0x50009), nullptr);
    ExpectToneParam(tone, kSystem, 0x3F200029, QvFloatValue(0.3f));
    ExpectToneParam(tone, kSystem, 0x3F200028, QvFloatValue(0.0f));
}

TEST(TranslateStepG, DownCarriesTheKelgroveValueIntoTheLevel)
{
    QvDocPatch tone = ZRTone();
    // The up direction run backwards: 0x3F200029 goes to 0x3F20001F while the J4 layout is added.
    // With a target of 0 the outputs value is 1.
    tone.SetParam(kSystem, 0x3F200029, QvFloatValue(0.6f), false);
    QvCWZRPatchTranslate::TranslateVQNToKelgroveStuff(tone, false, 0);
    EXPECT_EQ(tone.GetLoadedModel(kSystem, nullptr), 0x3E700002u);
    ExpectToneParam(tone, kSystem, 0x3F20001F, QvFloatValue(0.6f));
    ExpectToneParam(tone, kSystem, 0x3F200021, QvIntValue(1));

    // Without a Kelgrove value the level falls back to 0.0, the value that the J4 layout starts
    // with.
    QvDocPatch unset = ZRTone();
    QvCWZRPatchTranslate::TranslateVQNToKelgroveStuff(unset, false, 0);
    ExpectToneParam(unset, kSystem, 0x3F20001F, QvFloatValue(0.0f));
}

}  // namespace
