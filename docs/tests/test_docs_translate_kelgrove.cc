// The translator's steps into and out of the Kelgrove 2 layout (H) and from
// the oldest generation into the Nebra layout (N), each on tones before and
// after, with every refusal of H leaving the tone as it was.
#include "QvCWZRPatchTranslate.h"
#include "support/QvToneSnapshot.h"
#include "support/QvToneValues.h"

#include <gtest/gtest.h>

#include <bit>

namespace {

// Tells the two halves of the chain apart: in these tests 23 to 25 belong to the PRE slots
// 0x2000x, 32 and 33 to 0x30004 and the 0x5000x slots. The up step writes it and the down step
// reads it to find the way back.
constexpr u32 kPosition = 0x3F20002B;
// FX1 to FX10 are consecutive, so kFX1 + 9 is the last of the ten and kFX1 + 10 is already out of
// range, which a refusal below relies on.
constexpr u32 kFX1 = 0x4000000;

// Enabled and visible are separate on purpose: a block that is off but visible survives the up
// step, while a hidden one is dropped.
void Add(QvDocPatch& tone, u32 slot, u32 model, bool enabled = true, bool visible = true)
{
    tone.LoadModel(slot, model, 0);
    tone.EnableModel(slot, enabled);
    tone.SetSlotVisible(slot, visible);
}

// Only the result of GetParam counts here, so a parameter holding zero still counts as set. That
// matters where a step must remove a value and not merely clear it.
bool IsSet(const QvDocPatch& tone, u32 slot, u32 param)
{
    _QvVALUE32EX value{};
    return tone.GetParam(slot, param, value);
}

// Used both to write positions into a tone and to state the expected ones, so the two sides share
// the same first field, 0x10.
_QvVALUE32EX Position(u32 position)
{
    return {0x10, position};
}

// --- H up -----------------------------------------------------------------------------

QvDocPatch KelgroveOneTone()
{
    // The effects go in as 0x20000, 0x20001, 0x20003, 0x30004, 0x50003, but the test expects
    // 0x20003 in FX1. A step that just followed the order of loading would fail.
    QvDocPatch tone(0x80001, QvVersion(0x02540000), 3, kPatchInst0);
    Add(tone, 0x10000, 0x3E700000);
    Add(tone, 0x30000, 0x20005);
    // Two of the amp's three values have to leave it: 0.4 and 0.2 go to the System block at
    // 0x4010000, while the 0.9 below stays with the amp.
    tone.SetParam(0x30000, 0x3F200019, QvFloatValue(0.4f), false);
    tone.SetParam(0x30000, 0x3F20001A, QvFloatValue(0.2f), false);
    tone.SetParam(0x30000, 0x3F100000, QvFloatValue(0.9f), false);
    Add(tone, 0x30001, 0x1020003, false, false);  // hidden, kept beside a visible amp
    Add(tone, 0x30003, 0x20B0002);
    Add(tone, 0x30002, 0x20007);  // no place in the new layout
    Add(tone, 0x20000, 0x20B0000);
    Add(tone, 0x20001, 0x2070000);
    Add(tone, 0x20003, 0x2050002);
    // Zero means note sync is off. The up step must turn it into an explicit off switch plus the
    // default division 6, whereas the 3 at 0x50003 stays a 3 with the switch on.
    tone.SetParam(0x20003, 0x3F200000, QvIntValue(0), false);
    // Off but visible, so it must still take an FX slot and keep its flag, unlike 0x50004 below,
    // which is hidden.
    Add(tone, 0x30004, 0x20C0002, false, true);
    Add(tone, 0x50003, 0x2030005);
    tone.SetParam(0x50003, 0x3F200000, QvIntValue(3), false);
    Add(tone, 0x50004, 0x2020003, false, false);  // hidden: removed
    return tone;
}

TEST(TranslateStepH, UpPlacesTheEffectsInTheTenFxSlots)
{
    QvDocPatch tone = KelgroveOneTone();
    // The bool picks the direction, true for up and false for down. Other tests call T8KG1ToKG2
    // and T8KG2ToKG1 directly.
    ASSERT_TRUE(QvCWZRPatchTranslate::TranslateKG1ToKG2(tone, true));

    struct Placed {
        u32 model;
        u32 position;
    };
    // Listed in FX order. The sources are 0x20003, 0x20001, 0x20000, 0x30004 and 0x50003: the PRE
    // effects come first with falling positions 25, 24, 23, then the POST ones with rising
    // positions 32, 33.
    const Placed placed[] = {{0x2050002, 25}, {0x2070000, 24}, {0x20B0000, 23}, {0x20C0002, 32}, {0x2030005, 33}};
    for (u32 k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(tone.GetLoadedModel(kFX1 + k, nullptr), placed[k].model);
        ExpectToneParam(tone, kFX1 + k, kPosition, Position(placed[k].position));
    }
    // FX4 came from 0x30004, which was off. Moving a block must carry its enabled flag along.
    EXPECT_FALSE(tone.IsModelEnabled(kFX1 + 3));
    for (u32 k = 5; k < 10; ++k)
        EXPECT_EQ(tone.GetLoadedModel(kFX1 + k, nullptr), QvDocPatch::kNoModel);
    // Note sync: off becomes the default division, on keeps its value.
    ExpectToneParam(tone, kFX1, 0x3F20002F, QvIntValue(0));
    // The source held 0 here. The division becomes 6 because the off state now lives in
    // 0x3F20002F.
    ExpectToneParam(tone, kFX1, 0x3F200000, QvIntValue(6));
    ExpectToneParam(tone, kFX1 + 4, 0x3F20002F, QvIntValue(1));
    ExpectToneParam(tone, kFX1 + 4, 0x3F200000, QvIntValue(3));
    // The source tone sets no such value on the volume. It is added on the way up, and the down
    // test expects it to be gone again.
    ExpectToneParam(tone, kFX1 + 1, 0x3F000003, QvFloatValue(1.0f));

    // The System model changes with the layout, from 0x3E700000 to 0x3E700003, and the down step
    // reverses that.
    EXPECT_EQ(tone.GetLoadedModel(0x4010000, nullptr), 0x3E700003u);
    EXPECT_EQ(tone.GetLoadedModel(0x4030000, nullptr), 0x20005u);
    ExpectToneParam(tone, 0x4030000, 0x3F100000, QvFloatValue(0.9f));
    // The two values are moved, not copied, so the amp must no longer hold them.
    EXPECT_FALSE(IsSet(tone, 0x4030000, 0x3F200019));
    EXPECT_FALSE(IsSet(tone, 0x4030000, 0x3F20001A));
    ExpectToneParam(tone, 0x4010000, 0x3F20002C, QvFloatValue(0.4f));
    ExpectToneParam(tone, 0x4010000, 0x3F20002D, QvFloatValue(0.2f));
    // With 0.4 and 0.2 on the amp this becomes integer 1. In the pre-amp test below, where the amp
    // value is 0.0, the float 0.0 from FillKG2Patch stays instead.
    ExpectToneParam(tone, 0x4010000, 0x3F20002E, QvIntValue(1));
    EXPECT_EQ(tone.GetLoadedModel(0x4030001, nullptr), 0x1020003u);
    // The cabinet was hidden in the source and must come out visible.
    EXPECT_TRUE(tone.IsSlotVisible(0x4030001));
    EXPECT_EQ(tone.GetLoadedModel(0x4030003, nullptr), 0x20B0002u);
    // FillKG2Patch's slots and values.
    EXPECT_EQ(tone.GetLoadedModel(0x4020000, nullptr), 0x20B0000u);
    // This 0x20B0000 is not the tone's own block from 0x20000, which went to FX3. It is a separate
    // one that FillKG2Patch adds, so the model appears twice in the result.
    ExpectToneParam(tone, 0x4020000, 0x3F000000, QvFloatValue(-58.0f));
    EXPECT_EQ(tone.GetLoadedModel(0x4040000, nullptr), QvDocPatch::kNoModel);
    // The old slots must be unloaded altogether. 0x30002 has no target and is dropped without
    // making the step fail, and 0x50004 goes because it was hidden.
    for (const u32 gone : {0x10000u, 0x20000u, 0x30000u, 0x30001u, 0x30002u, 0x50004u})
        EXPECT_EQ(tone.GetModelPtr(gone), nullptr) << std::hex << gone;
}

TEST(TranslateStepH, UpMovesAPreAmpAndDropsItsCabinet)
{
    QvDocPatch tone(0x80001, QvVersion(0x02540000), 3, kPatchInst0);
    // The model decides the target, not the slot: from the same 0x30000, model 0x20005 goes to
    // 0x4030000 in the test above and 0x40003 to 0x4040000 here.
    Add(tone, 0x30000, 0x40003);
    // A zero that was explicitly set, to check that it reaches the System block like any other
    // value.
    tone.SetParam(0x30000, 0x3F200019, QvFloatValue(0.0f), false);
    Add(tone, 0x30001, 0x1020003);
    ASSERT_TRUE(QvCWZRPatchTranslate::T8KG1ToKG2(tone));
    EXPECT_EQ(tone.GetLoadedModel(0x4040000, nullptr), 0x40003u);
    EXPECT_EQ(tone.GetLoadedModel(0x4030001, nullptr), 0x1020000u);  // FillKG2Patch's cabinet
    EXPECT_EQ(tone.GetLoadedModel(0x4030000, nullptr), QvDocPatch::kNoModel);
    ExpectToneParam(tone, 0x4010000, 0x3F20002C, QvFloatValue(0.0f));
    ExpectToneParam(tone, 0x4010000, 0x3F20002E, QvFloatValue(0.0f));  // FillKG2Patch's, not raised
}

TEST(TranslateStepH, UpRefusesMoreThanTenEffectsAndChangesNothing)
{
    // Eleven source slots for each side, one more than the ten FX slots can take, so either side
    // alone can overflow.
    const u32 pre[] = {0x20000, 0x20001, 0x20002, 0x20003, 0x20004, 0x20005,
                       0x20006, 0x20007, 0x20008, 0x20009, 0x2000C};
    const u32 post[] = {0x30004, 0x50000, 0x50001, 0x50002, 0x50003, 0x50004,
                        0x50005, 0x50006, 0x50007, 0x50008, 0x50009};
    struct Case {
        const char* name;
        u32 preCount;
        u32 postCount;
        bool fits;
    };
    // The limit applies to the sum of both sides: 11 + 0, 0 + 11 and 6 + 5 all make eleven and are
    // refused, while 5 + 5 makes ten and just fits.
    for (const Case& c : {Case{"eleven PRE", 11, 0, false}, Case{"eleven POST", 0, 11, false},
                          Case{"six and five", 6, 5, false}, Case{"five and five", 5, 5, true}}) {
        SCOPED_TRACE(c.name);
        QvDocPatch tone(0x80001, QvVersion(0x02540000), 3, kPatchInst0);
        for (u32 k = 0; k < c.preCount; ++k)
            Add(tone, pre[k], 0x2050000);
        for (u32 k = 0; k < c.postCount; ++k)
            Add(tone, post[k], 0x2030004);
        // Taken after the tone is built and before the step runs, so any partial move made before
        // the refusal shows up as a difference.
        const std::string before = QvToneSnapshot(tone);
        EXPECT_EQ(QvCWZRPatchTranslate::T8KG1ToKG2(tone), c.fits);
        if (!c.fits) {
            EXPECT_EQ(QvToneSnapshot(tone), before);
            // Translate runs on the same tone as the refused step, which is only meaningful
            // because the check before it showed the tone unchanged. A step that refuses must
            // surface as a missing path.
            EXPECT_EQ(QvCWZRPatchTranslate::Translate(tone, 0x130001, 0x01000000), kQvTranslateErrNoPath);
            EXPECT_EQ(QvToneSnapshot(tone), before);
        }
    }
}

// --- H down -----------------------------------------------------------------------------

QvDocPatch KelgroveTwoTone(ePatchInst kind = kPatchInst0)
{
    // FX1 to FX3 have positions and FX4 has none, and FX5 to FX10 hold no effects. The refusal
    // cases build on that and put their extra effects from FX5 on.
    QvDocPatch tone(0x130001, QvVersion(0x01000000), 3, kind);
    Add(tone, 0x4010000, 0x3E700003);
    tone.SetParam(0x4010000, 0x3F20002C, QvFloatValue(0.4f), false);
    tone.SetParam(0x4010000, 0x3F20002D, QvFloatValue(0.1f), false);
    tone.SetParam(0x4010000, 0x3F200028, QvFloatValue(0.0f), false);
    Add(tone, 0x4020000, 0x20B0000);
    Add(tone, 0x4030000, 0x20011);
    Add(tone, 0x4030001, 0x1020005);
    Add(tone, 0x4030003, 0x20B0002);
    Add(tone, kFX1, 0x2050002);
    tone.SetParam(kFX1, kPosition, Position(25), false);
    Add(tone, kFX1 + 1, 0x2020003);
    tone.SetParam(kFX1 + 1, kPosition, Position(32), false);
    // Sync on with division 0, a pair the old layout cannot express because 0 means off there. The
    // down step has to fall back to 6.
    tone.SetParam(kFX1 + 1, 0x3F20002F, QvIntValue(1), false);
    tone.SetParam(kFX1 + 1, 0x3F200000, QvIntValue(0), false);
    Add(tone, kFX1 + 2, 0x2070000);
    tone.SetParam(kFX1 + 2, kPosition, Position(24), false);
    tone.SetParam(kFX1 + 2, 0x3F000003, QvFloatValue(1.0f), false);
    // The opposite pair: sync is off although a division of 4 is stored, so the down step must
    // write 0 and lose the 4.
    tone.SetParam(kFX1 + 2, 0x3F20002F, QvIntValue(0), false);
    tone.SetParam(kFX1 + 2, 0x3F200000, QvIntValue(4), false);
    Add(tone, kFX1 + 3, 0x2030006);  // no position: stays
    static_cast<void>(QvDocPatch::FillKG2Patch(tone));
    // Gives FX1 25, FX2 32 and FX3 25 - 2 = 23, so the 24 set above for FX3 does not last. Both 23
    // and 24 lie on the PRE side.
    for (u32 k = 0; k < 3; ++k)  // FillKG2Patch would have given them position 0
        tone.SetParam(kFX1 + k, kPosition, Position(k == 1 ? 32 : 25 - k), false);
    // Must come after FillKG2Patch, which hands out positions; removed earlier, FX4 would get one
    // back and no longer be the effect without a position.
    tone.RemoveParam(kFX1 + 3, kPosition);
    return tone;
}

TEST(TranslateStepH, DownPutsTheEffectsBackInTheirSlots)
{
    QvDocPatch tone = KelgroveTwoTone();
    ASSERT_TRUE(QvCWZRPatchTranslate::TranslateKG1ToKG2(tone, false));
    EXPECT_EQ(tone.GetLoadedModel(0x10000, nullptr), 0x3E700000u);
    EXPECT_FALSE(IsSet(tone, 0x10000, 0x3F20002C));
    EXPECT_EQ(tone.GetLoadedModel(0x30000, nullptr), 0x20011u);
    // The reverse of the up step: the System's 0x3F20002C and 0x3F20002D return to the amp as
    // 0x3F200019 and 0x3F20001A.
    ExpectToneParam(tone, 0x30000, 0x3F200019, QvFloatValue(0.4f));
    ExpectToneParam(tone, 0x30000, 0x3F20001A, QvFloatValue(0.1f));
    EXPECT_EQ(tone.GetLoadedModel(0x30001, nullptr), 0x1020005u);
    EXPECT_EQ(tone.GetLoadedModel(0x30003, nullptr), 0x20B0002u);
    EXPECT_EQ(tone.GetLoadedModel(0x20003, nullptr), 0x2050002u);
    EXPECT_FALSE(IsSet(tone, 0x20003, kPosition));
    EXPECT_EQ(tone.GetLoadedModel(0x50004, nullptr), 0x2020003u);
    ExpectToneParam(tone, 0x50004, 0x3F200000, QvIntValue(6));
    EXPECT_FALSE(IsSet(tone, 0x50004, 0x3F20002F));
    // The volume goes to 0x20001, away from the stomp at 0x20003, although both sit on the PRE
    // side. The kind of effect picks the slot within its side.
    EXPECT_EQ(tone.GetLoadedModel(0x20001, nullptr), 0x2070000u);
    EXPECT_FALSE(IsSet(tone, 0x20001, 0x3F000003));
    ExpectToneParam(tone, 0x20001, 0x3F200000, QvIntValue(0));
    EXPECT_EQ(tone.GetLoadedModel(kFX1 + 3, nullptr), 0x2030006u);
    // FX4 is left out of this list because its effect has no position and stays where it was.
    for (const u32 gone : {0x4010000u, 0x4020000u, 0x4030000u, 0x4040000u, kFX1, kFX1 + 4, kFX1 + 9})
        EXPECT_EQ(tone.GetModelPtr(gone), nullptr) << std::hex << gone;
}

TEST(TranslateStepH, DownAddsTheDefaultsOfTheMissingBlocksHiddenAndOff)
{
    for (const ePatchInst kind : {kPatchInst0, kPatchInst2}) {
        SCOPED_TRACE(kind);
        QvDocPatch tone = KelgroveTwoTone(kind);
        ASSERT_TRUE(QvCWZRPatchTranslate::T8KG2ToKG1(tone));
        // An independent set of defaults of the same kind as the tone. Its slots may differ
        // between kinds, so the expected models are read from it and not written out here.
        QvDocPatch defaults(0x80006, QvVersion(1), 3, kind);
        ASSERT_EQ(defaults.SetPatchWithDefaults(), kQvOK);
        // Mod, reverb, noise gate, compressor and wah come from the defaults;
        // the blocks the tone has keep its own.
        for (const u32 slot : {0x20000u, 0x50000u, 0x20002u}) {
            // Without this guard a slot missing from the defaults could read as empty on both
            // sides, and the comparisons below would prove nothing.
            const u32 from = defaults.GetModelPtr(slot) != nullptr ? slot : 0;
            ASSERT_NE(from, 0u) << std::hex << slot;
            EXPECT_EQ(tone.GetLoadedModel(slot, nullptr), defaults.GetLoadedModel(slot, nullptr));
            EXPECT_FALSE(tone.IsModelEnabled(slot));
            EXPECT_FALSE(tone.IsSlotVisible(slot));
            // GetNextParam is given no slot and carries on from the last GetFirstParam, so do not
            // start a second walk over the defaults inside this loop.
            u32 param = 0;
            _QvVALUE32EX value{};
            for (bool more = defaults.GetFirstParam(slot, param, value); more;
                 more = defaults.GetNextParam(param, value))
                ExpectToneParam(tone, slot, param, value);
        }
        // The defaults may hold the reverb on the PRE or the POST side, so the expected slot is
        // looked up first.
        const u32 reverb = defaults.GetModelPtr(0x20006) != nullptr ? 0x20006 : 0x50005;
        EXPECT_EQ(tone.GetLoadedModel(reverb, nullptr), defaults.GetLoadedModel(reverb, nullptr));
        // The tone's own delay from FX2 must win over the default one.
        EXPECT_EQ(tone.GetLoadedModel(0x50004, nullptr), 0x2020003u);
        EXPECT_EQ(tone.GetModelPtr(0x20005), nullptr);
    }

    // Without an amp and a cabinet the defaults give the first of each.
    QvDocPatch bare(0x130001, QvVersion(0x01000000), 3, kPatchInst0);
    Add(bare, 0x4010000, 0x3E700003);
    ASSERT_TRUE(QvCWZRPatchTranslate::T8KG2ToKG1(bare));
    EXPECT_EQ(bare.GetLoadedModel(0x30000, nullptr), 0x20000u);
    EXPECT_EQ(bare.GetLoadedModel(0x30001, nullptr), 0x1020000u);
    EXPECT_FALSE(bare.IsModelEnabled(0x30000));

    // The amp values the System holds go to that default amp, not lost.
    QvDocPatch ampless(0x130001, QvVersion(0x01000000), 3, kPatchInst0);
    Add(ampless, 0x4010000, 0x3E700003);
    // There is no amp to receive these two values until the default one is put in, and they must
    // then replace whatever that amp brings along.
    ampless.SetParam(0x4010000, 0x3F20002C, QvFloatValue(0.3f), false);
    ampless.SetParam(0x4010000, 0x3F20002D, QvFloatValue(0.6f), false);
    ASSERT_TRUE(QvCWZRPatchTranslate::T8KG2ToKG1(ampless));
    ExpectToneParam(ampless, 0x30000, 0x3F200019, QvFloatValue(0.3f));
    ExpectToneParam(ampless, 0x30000, 0x3F20001A, QvFloatValue(0.6f));
    EXPECT_FALSE(IsSet(ampless, 0x10000, 0x3F20002C));
    EXPECT_FALSE(IsSet(ampless, 0x10000, 0x3F20002D));
}

TEST(TranslateStepH, DownTurnsAnEnabledPreAmpIntoTheAmp)
{
    QvDocPatch tone = KelgroveTwoTone();
    // With the amp gone the pre-amp is the only candidate for 0x30000. An enabled pre-amp next to
    // an amp is refused instead, as the refusal test shows.
    tone.UnloadModel(0x4030000);
    Add(tone, 0x4040000, 0x40002);
    ASSERT_TRUE(QvCWZRPatchTranslate::T8KG2ToKG1(tone));
    EXPECT_EQ(tone.GetLoadedModel(0x30000, nullptr), 0x40002u);
    ExpectToneParam(tone, 0x30000, 0x3F200019, QvFloatValue(0.4f));
    // The tone did have a cabinet, 0x1020005, yet it is not carried over once a pre-amp becomes
    // the amp.
    EXPECT_EQ(tone.GetLoadedModel(0x30001, nullptr), 0x1020000u);  // the default, hidden
    EXPECT_FALSE(tone.IsSlotVisible(0x30001));

    QvDocPatch disabled = KelgroveTwoTone();
    // A pre-amp that is off does not compete with the amp: it is dropped and the step succeeds.
    Add(disabled, 0x4040000, 0x40002, false);
    ASSERT_TRUE(QvCWZRPatchTranslate::T8KG2ToKG1(disabled));
    EXPECT_EQ(disabled.GetLoadedModel(0x30000, nullptr), 0x20011u);
    EXPECT_EQ(disabled.GetModelPtr(0x4040000), nullptr);
}

TEST(TranslateStepH, DownRefusalsLeaveTheToneAsItWas)
{
    struct Refusal {
        const char* name;
        // A plain function pointer is enough because none of the lambdas captures anything. Each
        // turns a tone that translates into one that must be refused, by a single kind of change.
        void (*spoil)(QvDocPatch&);
    };
    const Refusal refusals[] = {
        {"a PRE and a POST stomp",
         [](QvDocPatch& t) {
             // FX1 already holds 0x2050002 at 25 on the PRE side, so this one at 33 puts a second
             // stomp on the POST side.
             Add(t, kFX1 + 4, 0x20A0003);
             t.SetParam(kFX1 + 4, kPosition, Position(33), false);
         }},
        {"two slots with one target",
         [](QvDocPatch& t) {
             // Positions 23 and 25 are both PRE, and both models are of the 0x205 category, so
             // both effects would land in 0x20003.
             Add(t, kFX1 + 4, 0x2050003);
             t.SetParam(kFX1 + 4, kPosition, Position(23), false);
         }},
        {"two wahs",
         [](QvDocPatch& t) {
             // The positions work out as 24 and 25, both on the PRE side.
             for (u32 k = 4; k < 6; ++k) {
                 Add(t, kFX1 + k, 0x2060003);
                 t.SetParam(kFX1 + k, kPosition, Position(20 + k), false);
             }
         }},
        {"FX1-FX10 full and one more effect",
         [](QvDocPatch& t) {
             // Together with the effect already in FX4 this fills all ten slots, and k = 10 adds
             // one beyond them. None of the added effects gets a position here.
             for (u32 k = 4; k <= 10; ++k)
                 Add(t, kFX1 + k, 0x2030006);
         }},
        {"one effect past FX10", [](QvDocPatch& t) { Add(t, kFX1 + 10, 0x2030006); }},
        {"an enabled PreAmp beside the Amp", [](QvDocPatch& t) { Add(t, 0x4040000, 0x40001); }},
        {"an amp in an FX slot", [](QvDocPatch& t) { Add(t, kFX1 + 4, 0x20005); }},
        {"an effect of an unknown category",
         [](QvDocPatch& t) {
             Add(t, kFX1 + 4, 0x20D0001);
             t.SetParam(kFX1 + 4, kPosition, Position(34), false);
         }},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        QvDocPatch tone = KelgroveTwoTone();
        refusal.spoil(tone);
        const std::string before = QvToneSnapshot(tone);
        // All four calls in this round use one tone, so each snapshot check also guarantees the
        // starting state of the next call.
        EXPECT_FALSE(QvCWZRPatchTranslate::T8KG2ToKG1(tone));
        EXPECT_EQ(QvToneSnapshot(tone), before);
        for (const u32 target : {0x80001u, 0xC0001u, 0x30005u}) {
            EXPECT_EQ(QvCWZRPatchTranslate::Translate(tone, target, 0x02540000), kQvTranslateErrNoPath);
            EXPECT_EQ(QvToneSnapshot(tone), before);
        }
    }
}

TEST(TranslateStepH, UpThenDownKeepsARepresentativeTone)
{
    // Nine effects, within the limit of ten, and all blocks are visible, since a hidden one would
    // not survive the way up. Two are switched off to check that the flag makes the round trip.
    QvDocPatch tone(0x80001, QvVersion(0x02540000), 3, kPatchInst0);
    Add(tone, 0x10000, 0x3E700000);
    tone.SetParam(0x10000, 0x3F200001, QvFloatValue(120.0f), false);
    Add(tone, 0x30000, 0x20011);
    tone.SetParam(0x30000, 0x3F100000, QvFloatValue(0.6f), false);
    tone.SetParam(0x30000, 0x3F200019, QvFloatValue(0.3f), false);
    Add(tone, 0x30001, 0x1020004);
    tone.SetParam(0x30001, 0x3F000000, QvIntValue(2), false);
    Add(tone, 0x30003, 0x20B0002);
    tone.SetParam(0x30003, 0x3F100000, QvFloatValue(0.35f), false);
    Add(tone, 0x20000, 0x20B0000);
    tone.SetParam(0x20000, 0x3F000000, QvFloatValue(-40.0f), false);
    Add(tone, 0x20002, 0x2060004, false);
    Add(tone, 0x20003, 0x2050002);
    tone.SetParam(0x20003, 0x3F100001, QvFloatValue(0.25f), false);
    Add(tone, 0x20004, 0x2030005, false);
    Add(tone, 0x50000, 0x20B0001);
    Add(tone, 0x20001, 0x2070000);  // a volume always comes back as the PRE one
    tone.SetParam(0x20001, 0x3F000004, QvFloatValue(0.8f), false);
    Add(tone, 0x50004, 0x2020003);
    tone.SetParam(0x50004, 0x3F100000, QvFloatValue(0.5f), false);
    Add(tone, 0x50005, 0x2040006);
    Add(tone, 0x30004, 0x20C0002);
    // Copied before the first step, because both translations change the tone in place.
    QvDocPatch original = tone;

    ASSERT_EQ(QvCWZRPatchTranslate::Translate(tone, 0x130001, 0x01000000), kQvOK);
    ASSERT_EQ(QvCWZRPatchTranslate::Translate(tone, 0x80001, 0x02540000), kQvOK);
    QvExpectSlotsKept(tone, original);
}

// --- N ------------------------------------------------------------------------------------

QvDocPatch OldestTone(u32 product)
{
    // The product is a parameter because the step into N converts some values differently
    // depending on where the tone comes from.
    QvDocPatch tone(product, QvVersion(0x02000000), 3, kPatchInst0);
    Add(tone, 0x10000, 0x3E700000);
    Add(tone, 0x30000, 0x0000001F);
    Add(tone, 0x30001, 0x1000003, false);
    // Off and set to -10, so the gate test can follow both the flag and the value.
    Add(tone, 0x20000, 0x2000001, false);
    tone.SetParam(0x20000, 0x3F000000, QvFloatValue(-10.0f), false);
    Add(tone, 0x20002, 0x2060001);
    tone.SetParam(0x20002, 0x3F000002, QvFloatValue(0.3f), false);
    return tone;
}

struct PostChainCase {
    const char* name;
    bool volume;
    bool mod;
    bool delay;
    bool delayOn;
    u32 fx[4];  // the models of PostFX1-4
    // True when the delay found no place in the new chain and still sits in its old slot 0x50004.
    bool delayLeftBehind;
};

TEST(TranslateStepN, BothPostChainBranches)
{
    constexpr u32 kVol = 0x2070000, kMod = 0x2030000, kDly = 0x2020000, kRev = 0x2040001, kEmpty = 0x7FFFFF02;
    // The reverb is PostFX3 throughout. A volume normally takes PostFX1 and leaves PostFX2 for the
    // mod or the delay. Only when volume, mod and an enabled delay meet does the volume move to
    // PostFX4. With the delay off, the mod gets PostFX2 and the delay is left behind.
    const PostChainCase cases[] = {
        {"volume, mod, delay off", true, true, true, false, {kVol, kMod, kRev, kEmpty}, true},
        {"volume, delay", true, false, true, true, {kVol, kDly, kRev, kEmpty}, false},
        {"volume alone", true, false, false, false, {kVol, kEmpty, kRev, kEmpty}, false},
        {"volume, mod, delay on", true, true, true, true, {kMod, kDly, kRev, kVol}, false},
        {"mod, delay, no volume", false, true, true, true, {kMod, kDly, kRev, kEmpty}, false},
    };
    for (const PostChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        QvDocPatch tone = OldestTone(0x300);
        if (c.volume)
            Add(tone, 0x50002, 0x2070001, false);
        if (c.mod)
            Add(tone, 0x50003, kMod);
        if (c.delay)
            Add(tone, 0x50004, kDly, c.delayOn);
        Add(tone, 0x50005, kRev);
        ASSERT_TRUE(QvCWZRPatchTranslate::TranslateKELToNebrakel(tone, 8, 0x300, 0x02000000));
        for (u32 k = 0; k < 4; ++k)
            EXPECT_EQ(tone.GetLoadedModel(0x6050000 + k, nullptr), c.fx[k]) << k;
        for (u32 k = 0; k < 4; ++k) {
            if (c.fx[k] == kEmpty) {
                EXPECT_FALSE(tone.IsModelEnabled(0x6050000 + k));
            }
            if (c.fx[k] == kVol) {  // the volume keeps its flag and takes its values
                EXPECT_FALSE(tone.IsModelEnabled(0x6050000 + k));
                ExpectToneParam(tone, 0x6050000 + k, 0x3F000003, QvFloatValue(0.0f));
                ExpectToneParam(tone, 0x6050000 + k, 0x3F000004, QvFloatValue(0.0f));
            }
        }
        EXPECT_EQ(tone.GetModelPtr(0x50004) != nullptr, c.delayLeftBehind);
        // The step stamps the new product and its first version on the tone by itself, without
        // help from Translate.
        EXPECT_EQ(tone.GetProductID(), 0x130011u);
        EXPECT_EQ(tone.GetProductVersion().GetVersion(), 0x01000000u);
    }
}

TEST(TranslateStepN, PreChainGateAndWah)
{
    // Both tones start with the same gate value of -10. Coming from 0x300 it is kept, coming from
    // 0x600 it has to become -86.
    for (const auto& [product, gate] : {std::pair{0x300u, -10.0f}, std::pair{0x600u, -86.0f}}) {
        QvDocPatch tone = OldestTone(product);
        Add(tone, 0x20001, 0x2070001);
        Add(tone, 0x20003, 0x2000000, false);
        ASSERT_TRUE(QvCWZRPatchTranslate::TranslateKELToNebrakel(tone, 8, product, 0x02000000));
        EXPECT_EQ(tone.GetLoadedModel(0x6010000, nullptr), 0x3E700000u);
        EXPECT_EQ(tone.GetLoadedModel(0x6030000, nullptr), 0x1Fu);
        EXPECT_FALSE(tone.IsModelEnabled(0x6030001));
        EXPECT_EQ(tone.GetLoadedModel(0x6020000, nullptr), 0x2000001u);
        EXPECT_FALSE(tone.IsModelEnabled(0x6020000));
        ExpectToneParam(tone, 0x6020000, 0x3F000000, QvFloatValue(gate));
        EXPECT_EQ(tone.GetLoadedModel(0x6020001, nullptr), 0x2070000u);
        EXPECT_TRUE(tone.IsModelEnabled(0x6020001));
        // The wah changes from 0x2060001 to 0x2060000 and ends up off although it was on. Its one
        // set value, 0.3, is kept, and the two around it are filled with 0.
        EXPECT_EQ(tone.GetLoadedModel(0x6020002, nullptr), 0x2060000u);
        EXPECT_FALSE(tone.IsModelEnabled(0x6020002));
        ExpectToneParam(tone, 0x6020002, 0x3F000001, QvFloatValue(0.0f));
        ExpectToneParam(tone, 0x6020002, 0x3F000002, QvFloatValue(0.3f));
        ExpectToneParam(tone, 0x6020002, 0x3F000003, QvFloatValue(0.0f));
        EXPECT_EQ(tone.GetLoadedModel(0x6020003, nullptr), 0x2000000u);
        for (const u32 gone : {0x10000u, 0x20000u, 0x20001u, 0x20002u, 0x20003u, 0x30000u, 0x30001u})
            EXPECT_EQ(tone.GetModelPtr(gone), nullptr) << std::hex << gone;
    }
}

TEST(TranslateStepN, VorLevelGoesIntoTheReverb)
{
    for (const bool vorOn : {true, false}) {
        QvDocPatch tone = OldestTone(0x300);
        Add(tone, 0x30003, 0x20B0002, vorOn);
        tone.SetParam(0x30003, 0x3F100000, QvFloatValue(0.35f), false);
        Add(tone, 0x50005, 0x2040001);
        ASSERT_TRUE(QvCWZRPatchTranslate::TranslateKELToNebrakel(tone, 8, 0x300, 0x02000000));
        // With the block off the reverb value must be absent, not zero.
        EXPECT_EQ(IsSet(tone, 0x6050002, 0x3F200032), vorOn);
        if (vorOn)
            ExpectToneParam(tone, 0x6050002, 0x3F200032, QvFloatValue(0.35f));
    }
}

TEST(TranslateStepN, AmpLevelFormula)
{
    struct Case {
        bool levelSet;
        float level;
        bool boostSet;
        float boost;
        float expected;
    };
    // The expected values fit ((level - 1) * 16 - 4) / 48 + 1, with the -4 dropped when boost is
    // 1. For 0.5 that is (-8 - 4) / 48 + 1 = 0.75 without boost and -8 / 48 + 1, about 0.833, with
    // it. Level 1.5 with boost would give about 1.167 and is capped at 1. With no level set the
    // result is 0.7, even with boost on.
    for (const Case& c :
         {Case{true, 0.5f, false, 0.0f, 0.75f}, Case{true, 0.5f, true, 1.0f, float(-8.0 / 48 + 1)},
          Case{true, 0.5f, true, 0.0f, 0.75f}, Case{true, 1.5f, true, 1.0f, 1.0f},
          Case{true, 1.1f, false, 0.0f, float((-0.1 * -16 - 4) / 48 + 1)}, Case{false, 0.0f, true, 1.0f, 0.7f}}) {
        QvDocPatch tone = OldestTone(0x300);
        if (c.levelSet)
            tone.SetParam(0x30000, 0x3F100005, QvFloatValue(c.level), false);
        if (c.boostSet)
            tone.SetParam(0x30000, 0x3F000008, QvFloatValue(c.boost), false);
        ASSERT_TRUE(QvCWZRPatchTranslate::TranslateKELToNebrakel(tone, 8, 0x300, 0x02000000));
        _QvVALUE32EX value{};
        ASSERT_TRUE(tone.GetParam(0x6030000, 0x3F100005, value));
        // The parameter stores the float as raw 32 bits, hence the bit_cast. Steps of 1/48 are not
        // exact in binary, so the comparison allows a small tolerance.
        EXPECT_NEAR(std::bit_cast<float>(value.value), c.expected, 1e-6) << c.level << " " << c.boost;
    }
}

TEST(TranslateStepN, DelayTimeScaling)
{
    // The same integer 500 becomes 0.5 for 0x600, a thousandth, but 1575 for 0x300 and 0x400,
    // which is 3.15 times as much. The result is a float in each case.
    for (const auto& [product, expected] :
         {std::pair{0x600u, 0.5f}, std::pair{0x300u, 1575.0f}, std::pair{0x400u, 1575.0f}}) {
        QvDocPatch tone = OldestTone(product);
        Add(tone, 0x50004, 0x2020000);
        tone.SetParam(0x50004, 0x3F100000, QvIntValue(500), false);
        ASSERT_TRUE(QvCWZRPatchTranslate::TranslateKELToNebrakel(tone, 8, product, 0x02000000));
        // With neither volume nor mod in the tone the delay still goes to PostFX2.
        ExpectToneParam(tone, 0x6050001, 0x3F100000, QvFloatValue(expected));
    }
}

TEST(TranslateStepN, ThroughTheLadderTheToneTakesTheTarget)
{
    QvDocPatch tone = OldestTone(0x300);
    // The N step alone leaves version 0x01000000, so asking for 0x01020000 shows that Translate
    // carries the tone on to the requested version.
    ASSERT_EQ(QvCWZRPatchTranslate::Translate(tone, 0x130011, 0x01020000), kQvOK);
    EXPECT_EQ(tone.GetProductID(), 0x130011u);
    EXPECT_EQ(tone.GetProductVersion().GetVersion(), 0x01020000u);
    EXPECT_EQ(tone.GetLoadedModel(0x6030000, nullptr), 0x1Fu);
}

}  // namespace
