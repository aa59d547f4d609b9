// The tone document's slot, model and parameter operations with the modified
// flag after each call, its cursors, names and copies.
#include "QvDocPatch.h"
#include "QvMIDIMapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs a tone document through its calls and checks both the answers and the modified flag. The
// ToneApi fixture builds a one-slot tone and clears the flag last, so whatever a test then sees in
// the flag comes from its own calls. ToneMove and ToneSetParam reuse that tone and run one test
// for each row of their case tables. The plain tests at the end build their own tones, because
// names, copying and construction depend on constructor arguments. The translation target is the
// one piece of state shared between tones, so the test that sets it has to set it again before it
// ends.
constexpr u32 kSlot = 0x20004;
constexpr u32 kOther = 0x50003;
constexpr u32 kModel = 0x2030001;
constexpr u32 kParam = 0x3F100002;

_QvVALUE32EX Int(u32 value)
{
    return {QvDocPatch::kValueTypeInteger, value};
}

// Takes the raw word, not a number to convert: Float(0x3F800000) holds 1.0, while Float(7) holds
// the same word as Int(7) and differs from it in type alone.
_QvVALUE32EX Float(u32 bits)
{
    return {QvDocPatch::kValueTypeFloat, bits};
}

// A tone with one slot: model kModel, variant 2, enabled, visible, link 5,
// parameters kParam = 7 and kParam + 1 = 9; not modified.
class ToneApi : public testing::Test {
protected:
    void SetUp() override
    {
        // The load comes first because EnableModel and SetParam answer false on a slot that does
        // not exist and would leave it without flags or parameters.
        tone.LoadModel(kSlot, kModel, 2);
        // Enabling also sets the slot's visible flag, which is why no SetSlotVisible call is
        // needed here.
        tone.EnableModel(kSlot, true);
        tone.SetSlotLinkId(kSlot, 5);
        tone.SetParam(kSlot, kParam, Int(7), false);
        tone.SetParam(kSlot, kParam + 1, Int(9), false);
        // Has to stay last: loading, enabling and storing new parameters all mark the tone as
        // modified.
        tone.SetModified(false);
    }

    // Collects parameter ids in the order the tone's cursor gives them. GetNextParam is not told
    // the slot, so the tone itself remembers the walk, and another GetFirstParam on the same tone
    // would disturb it. Inactive parameters are skipped, and an absent slot gives an empty list
    // just as a slot without active parameters does.
    std::vector<u32> SetParams(u32 slot)
    {
        std::vector<u32> ids;
        u32 id = 0;
        _QvVALUE32EX value{};
        for (bool more = tone.GetFirstParam(slot, id, value); more; more = tone.GetNextParam(id, value))
            ids.push_back(id);
        return ids;
    }

    // googletest builds a new fixture object for each test, so no slot or flag carries over from
    // one test to the next.
    QvDocPatch tone{0x30005, QvVersion(0x02050000), 3, kPatchInst0};
};

TEST_F(ToneApi, LoadModelKeepsVisibleAndLinkAndDeactivatesTheParameters)
{
    EXPECT_TRUE(tone.LoadModel(kSlot, kModel + 1, 4));
    EXPECT_TRUE(tone.IsModified());
    u8 variant = 0;
    EXPECT_EQ(tone.GetLoadedModel(kSlot, &variant), kModel + 1);
    EXPECT_EQ(variant, 4);
    EXPECT_FALSE(tone.IsModelEnabled(kSlot));
    // The model is no longer enabled at this point, so this answer comes from the stored visible
    // flag and not from the enabled state.
    EXPECT_TRUE(tone.IsSlotVisible(kSlot));
    EXPECT_EQ(tone.GetSlotLinkId(kSlot), 5);
    _QvVALUE32EX value{};
    EXPECT_FALSE(tone.GetParam(kSlot, kParam, value));
    EXPECT_TRUE(SetParams(kSlot).empty());
    // The values stay behind the inactive flag.
    ASSERT_TRUE(tone.SetParam(kSlot, kParam, Int(100), true));
    // The call above passed true for reactivate, so the entry became active again with its stored
    // 7 and the 100 was dropped.
    ASSERT_TRUE(tone.GetParam(kSlot, kParam, value));
    EXPECT_EQ(value.value, 7u);
}

TEST_F(ToneApi, LoadModelCreatesAMissingSlotDisabledAndHidden)
{
    EXPECT_TRUE(tone.LoadModel(kOther, kModel, 0));
    EXPECT_TRUE(tone.IsModified());
    EXPECT_EQ(tone.GetLoadedModel(kOther, nullptr), kModel);
    EXPECT_FALSE(tone.IsSlotVisible(kOther));
    EXPECT_EQ(tone.GetModelCount(), 2u);
}

struct MoveCase {
    const char* name;
    u32 from;
    u32 to;
    bool answer;
    bool modified;
    // Whether kSlot still holds a model afterwards, whichever slot the row moves from. In the
    // absent_source row kSlot is the target, and it must survive the failed move.
    bool sourceStays;
};

class ToneMove : public ToneApi, public testing::WithParamInterface<MoveCase> {};

TEST_P(ToneMove, MovesModelFlagsAndParameters)
{
    const MoveCase& test = GetParam();
    EXPECT_EQ(tone.MoveModel(test.from, test.to), test.answer);
    EXPECT_EQ(tone.IsModified(), test.modified);
    EXPECT_EQ(tone.GetModelPtr(kSlot) != nullptr, test.sourceStays);
    // A refused move and a move onto the same slot shift nothing, so the checks on the target
    // apply only to a real move.
    if (!test.answer || test.from == test.to)
        return;
    u8 variant = 0;
    EXPECT_EQ(tone.GetLoadedModel(test.to, &variant), kModel);
    EXPECT_EQ(variant, 2);
    EXPECT_TRUE(tone.IsModelEnabled(test.to));
    EXPECT_TRUE(tone.IsSlotVisible(test.to));
    EXPECT_EQ(tone.GetSlotLinkId(test.to), 5);
    // The vectors compare element by element, so this also checks that the move keeps the stored
    // order.
    EXPECT_EQ(SetParams(test.to), (std::vector<u32>{kParam, kParam + 1}));
}

// Moving a slot onto itself succeeds without marking the tone; an absent source fails and marks
// nothing. The lambda turns each row's name into part of the test name, so names must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ToneMove,
    testing::Values(MoveCase{"to_a_new_slot", kSlot, kOther, true, true, false},
                    MoveCase{"same_slot", kSlot, kSlot, true, false, true},
                    MoveCase{"absent_source", kOther, kSlot, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToneApi, MoveOverAnOccupiedSlotReplacesItsParameters)
{
    tone.LoadModel(kOther, kModel + 9, 0);
    // This id exists only in the target slot, so finding it after the move would mean the two
    // parameter sets had been merged.
    tone.SetParam(kOther, 0x3F000001, Int(1), false);
    ASSERT_TRUE(tone.MoveModel(kSlot, kOther));
    EXPECT_EQ(SetParams(kOther), (std::vector<u32>{kParam, kParam + 1}));
    EXPECT_EQ(tone.GetModelCount(), 1u);
}

TEST_F(ToneApi, EnableModelMakesTheSlotVisible)
{
    tone.LoadModel(kOther, kModel, 0);
    // LoadModel has marked the tone, so without this the check after EnableModel would pass
    // whatever EnableModel did.
    tone.SetModified(false);
    ASSERT_FALSE(tone.IsSlotVisible(kOther));
    EXPECT_TRUE(tone.EnableModel(kOther, true));
    EXPECT_TRUE(tone.IsModified());
    EXPECT_TRUE(tone.IsSlotVisible(kOther));
    ASSERT_TRUE(tone.GetModelPtr(kOther) != nullptr);
    EXPECT_EQ(tone.GetModelPtr(kOther)->visible, 1);

    // Disabling keeps it visible; enabling what is enabled changes nothing.
    tone.SetModified(false);
    // The answer tells that the slot exists, not that something changed; the modified flag tells
    // the two apart.
    EXPECT_TRUE(tone.EnableModel(kSlot, true));
    EXPECT_FALSE(tone.IsModified());
    EXPECT_TRUE(tone.EnableModel(kSlot, false));
    EXPECT_TRUE(tone.IsModified());
    EXPECT_TRUE(tone.IsSlotVisible(kSlot));
    EXPECT_FALSE(tone.EnableModel(0x7777, true));
}

TEST_F(ToneApi, FlagStoresDoNotMarkTheToneModified)
{
    EXPECT_TRUE(tone.SetSlotVisible(kSlot, false));
    EXPECT_TRUE(tone.SetSlotLinkId(kSlot, 9));
    EXPECT_FALSE(tone.IsModified());
    // Enabled still counts as visible.
    EXPECT_TRUE(tone.IsSlotVisible(kSlot));
    EXPECT_EQ(tone.GetSlotLinkId(kSlot), 9);
    EXPECT_FALSE(tone.SetSlotVisible(kOther, true));
    // The static setters take a model pointer and answer false for null, so the result of a failed
    // GetModelPtr can be passed straight in.
    EXPECT_FALSE(QvDocPatch::SetModelVisible(nullptr, true));
    EXPECT_FALSE(QvDocPatch::SetModelLinkId(nullptr, 1));
    EXPECT_FALSE(tone.IsSlotVisible(kOther));
    EXPECT_EQ(tone.GetSlotLinkId(kOther), 0);
    EXPECT_EQ(tone.GetLoadedModel(kOther, nullptr), QvDocPatch::kNoModel);
}

// Unloading an absent slot counts as success, so a caller who needs to know whether something was
// removed has to look at the modified flag or the model count.
TEST_F(ToneApi, UnloadModelAnswersTrueAndMarksOnlyARemoval)
{
    EXPECT_TRUE(tone.UnloadModel(kOther));
    EXPECT_FALSE(tone.IsModified());
    EXPECT_TRUE(tone.UnloadModel(kSlot));
    EXPECT_TRUE(tone.IsModified());
    EXPECT_EQ(tone.GetModelCount(), 0u);
}

// Where the parameter stands before SetParam.
enum class Before { kAbsent, kSet, kInactive };

struct SetParamCase {
    const char* name;
    Before before;
    _QvVALUE32EX value;
    // Matters for an inactive parameter: true brings back the stored value and ignores the one
    // passed, false stores the one passed.
    bool reactivate;
    u32 expectedValue;
    u32 expectedType;
    bool modified;
};

class ToneSetParam : public ToneApi, public testing::WithParamInterface<SetParamCase> {};

TEST_P(ToneSetParam, StoresAndMarksAsTheCaseDemands)
{
    const SetParamCase& test = GetParam();
    // SetUp does not store 0x3F200001, so it stands for a parameter the slot has never had.
    const u32 param = test.before == Before::kAbsent ? 0x3F200001 : kParam;
    if (test.before == Before::kInactive) {
        // Removal keeps the value but marks the tone, so the flag is cleared again; otherwise the
        // row's expected flag could come from this step and not from SetParam.
        ASSERT_TRUE(tone.RemoveParam(kSlot, param));
        tone.SetModified(false);
    }
    EXPECT_TRUE(tone.SetParam(kSlot, param, test.value, test.reactivate));
    EXPECT_EQ(tone.IsModified(), test.modified);
    _QvVALUE32EX value{};
    ASSERT_TRUE(tone.GetParam(kSlot, param, value));
    EXPECT_EQ(value.value, test.expectedValue);
    EXPECT_EQ(value.type, test.expectedType);
}

// The slot starts with Int(7). Storing the same type and word changes nothing, but Float(7) counts
// as a change because the type goes from 0 to 1. Reactivating with 50 still reads 7, yet marks the
// tone because the parameter became active.
INSTANTIATE_TEST_SUITE_P(Cases, ToneSetParam,
    testing::Values(SetParamCase{"new", Before::kAbsent, Int(3), false, 3, 0, true},
                    SetParamCase{"same_words", Before::kSet, Int(7), false, 7, 0, false},
                    SetParamCase{"other_value", Before::kSet, Int(8), false, 8, 0, true},
                    SetParamCase{"other_type", Before::kSet, Float(7), false, 7, 1, true},
                    SetParamCase{"inactive_reactivated_keeps_value", Before::kInactive, Int(50), true, 7, 0, true},
                    SetParamCase{"inactive_takes_new_value", Before::kInactive, Int(50), false, 50, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToneApi, SetParamOnAnAbsentSlotAddsNothing)
{
    EXPECT_FALSE(tone.SetParam(kOther, kParam, Int(1), false));
    EXPECT_FALSE(tone.IsModified());
    EXPECT_EQ(tone.GetModelPtr(kOther), nullptr);
}

TEST_F(ToneApi, RemoveParamDeactivatesAndSetParamIfUnsetFillsOnlyGaps)
{
    EXPECT_FALSE(tone.RemoveParam(kSlot, 0x3F000009));
    EXPECT_FALSE(tone.RemoveParam(kOther, kParam));
    EXPECT_FALSE(tone.IsModified());
    EXPECT_TRUE(tone.RemoveParam(kSlot, kParam));
    EXPECT_TRUE(tone.IsModified());
    EXPECT_EQ(SetParams(kSlot), (std::vector<u32>{kParam + 1}));

    tone.SetModified(false);
    // Answers whether it stored something: the active 9 stays in place, so the 99 is refused and
    // the tone is not marked.
    EXPECT_FALSE(QvDocPatch::SetParamIfUnset(tone, kSlot, kParam + 1, Int(99)));
    EXPECT_FALSE(tone.IsModified());
    _QvVALUE32EX value{};
    ASSERT_TRUE(tone.GetParam(kSlot, kParam + 1, value));
    EXPECT_EQ(value.value, 9u);
    // An inactive parameter takes the new value, not its stored one.
    EXPECT_TRUE(QvDocPatch::SetParamIfUnset(tone, kSlot, kParam, Int(42)));
    EXPECT_TRUE(tone.IsModified());
    ASSERT_TRUE(tone.GetParam(kSlot, kParam, value));
    EXPECT_EQ(value.value, 42u);
}

TEST_F(ToneApi, CursorsWalkSlotsInAscendingOrderAndSetParametersInStoredOrder)
{
    // Loaded after kSlot but with a lower number, so the expected order 0x10000, 0x20004, 0x50005
    // cannot come from the order of loading.
    tone.LoadModel(0x10000, 0x3E700000, 1);
    tone.LoadModel(0x50005, 0x2040001, 3);
    std::vector<u32> slots;
    std::vector<u32> models;
    u32 model = 0;
    u32 slot = 0;
    u8 variant = 0;
    for (bool more = tone.GetFirstModel(model, slot, &variant); more; more = tone.GetNextModel(model, slot, &variant)) {
        slots.push_back(slot);
        models.push_back(model);
    }
    EXPECT_EQ(slots, (std::vector<u32>{0x10000, kSlot, 0x50005}));
    EXPECT_EQ(models, (std::vector<u32>{0x3E700000, kModel, 0x2040001}));
    EXPECT_FALSE(tone.GetNextModel(model, slot, nullptr));

    // The lowest id in the slot is added last and is expected last, which shows that parameters
    // are not sorted as slots are.
    tone.SetParam(kSlot, 0x3F000001, Int(1), false);
    ASSERT_TRUE(tone.RemoveParam(kSlot, kParam + 1));
    EXPECT_EQ(SetParams(kSlot), (std::vector<u32>{kParam, 0x3F000001}));
    EXPECT_TRUE(SetParams(0x7777).empty());
    u32 param = 0;
    _QvVALUE32EX value{};
    EXPECT_FALSE(tone.GetNextParam(param, value));
}

TEST_F(ToneApi, RemovingSlotsWhileWalkingEndsTheWalkInsteadOfFollowingAStaleEntry)
{
    for (u32 k = 0; k < 8; ++k)
        tone.LoadModel(0x50000 + k, kModel, 0);
    u32 model = 0;
    u32 slot = 0;
    // kSlot (0x20004) is below the 0x50000 slots, so the model cursor stands on the very slot that
    // is unloaded below.
    ASSERT_TRUE(tone.GetFirstModel(model, slot, nullptr));
    u32 param = 0;
    _QvVALUE32EX value{};
    ASSERT_TRUE(tone.GetFirstParam(kSlot, param, value));
    tone.UnloadModel(kSlot);
    // Eight slots are still there, but the walk ends anyway. Code that unloads while walking has
    // to start over with GetFirstModel or collect the slots beforehand.
    EXPECT_FALSE(tone.GetNextModel(model, slot, nullptr));
    EXPECT_FALSE(tone.GetNextParam(param, value));
}

TEST(ToneNames, PatchNameComesFromThePathOrTheEmbeddedName)
{
    QvDocPatch tone;
    tone.SetEmbeddedPatchName("Inside");
    EXPECT_EQ(tone.GetPatchName(), "Inside");
    EXPECT_EQ(tone.GetEmbeddedPatchName(), "Inside");

    // InvalidatePathName without a path leaves the embedded name.
    tone.InvalidatePathName();
    EXPECT_EQ(tone.GetEmbeddedPatchName(), "Inside");
}

TEST(ToneCopies, AssignmentCopiesEverythingButTheInstanceKind)
{
    QvDocPatch source(0x130001, QvVersion(0x01020000), 3, kPatchInst2);
    source.SetEmbeddedPatchName("Source");
    source.LoadModel(0x4000001, 0x2070000, 1);
    source.SetParam(0x4000001, kParam, Float(0x3F800000), false);
    source.SetMetaData(kQvMetaTagComment, "comment");
    QvMIDIMapEntry entry;
    entry.messageTemplate[0] = 0xB0;
    entry.SetTone(1);
    ASSERT_EQ(source.GetMidiMappingPtr()->AddMapping(entry), kQvOK);

    QvDocPatch target(0x30005, QvVersion(0x02050000), 3, kPatchInst3);
    // Gives the target a slot the source lacks; its absence after the assignment shows that models
    // are replaced, not merged.
    target.LoadModel(kSlot, kModel, 0);
    target = source;
    EXPECT_EQ(target.GetInstanceKind(), kPatchInst3);
    EXPECT_EQ(target.GetProductID(), 0x130001u);
    EXPECT_EQ(target.GetProductVersion().GetVersion(), 0x01020000u);
    EXPECT_EQ(target.GetEmbeddedPatchName(), "Source");
    EXPECT_EQ(target.GetLoadedModel(kSlot, nullptr), QvDocPatch::kNoModel);
    _QvVALUE32EX value{};
    ASSERT_TRUE(target.GetParam(0x4000001, kParam, value));
    EXPECT_EQ(value.value, 0x3F800000u);
    EXPECT_EQ(target.QueryMetaData(kQvMetaTagComment), "comment");
    EXPECT_EQ(target.GetMidiMappingPtr()->GetNumMappings(), 1u);

    // A copy-constructed tone does not take the source's kind either: it gets kPatchInst0,
    // although the source is kPatchInst2.
    const QvDocPatch copy(source);
    EXPECT_EQ(copy.GetInstanceKind(), kPatchInst0);
    EXPECT_EQ(copy.GetModelCount(), 1u);
}

TEST(ToneCopies, SelfAssignmentChangesNothing)
{
    QvDocPatch tone(0x30005, QvVersion(0x02050000), 3, kPatchInst1);
    tone.SetEmbeddedPatchName("Keep");
    tone.LoadModel(kSlot, kModel, 0);
    tone.SetParam(kSlot, kParam, Int(3), false);
    tone.SetMetaData(kQvMetaTagAuthor, "me");
    ASSERT_EQ(tone.GetMidiMappingPtr()->AddMapping(QvMIDIMapEntry()), kQvOK);
    // Assigning through a reference avoids the compiler warning for a plain self-assignment. An
    // assignment that cleared the target before copying would lose the name, model, metadata and
    // mapping checked below.
    QvDocPatch& alias = tone;
    tone = alias;
    EXPECT_EQ(tone.GetEmbeddedPatchName(), "Keep");
    EXPECT_EQ(tone.GetLoadedModel(kSlot, nullptr), kModel);
    _QvVALUE32EX value{};
    EXPECT_TRUE(tone.GetParam(kSlot, kParam, value));
    EXPECT_EQ(tone.QueryMetaData(kQvMetaTagAuthor), "me");
    EXPECT_EQ(tone.GetMidiMappingPtr()->GetNumMappings(), 1u);
}

// Unlike assignment, SetPatchData leaves the target's product id and embedded name alone.
TEST(ToneCopies, SetPatchDataTakesModelsAndMetadataAndMarksModified)
{
    QvDocPatch source(0x30005, QvVersion(0x02050000), 3, kPatchInst0);
    source.LoadModel(kOther, kModel, 0);
    source.SetMetaData(kQvMetaTagSong, "song");
    QvDocPatch target(0x130001, QvVersion(0x01000000), 3, kPatchInst0);
    target.SetEmbeddedPatchName("Mine");
    target.LoadModel(kSlot, kModel, 0);
    target.SetModified(false);
    target.SetPatchData(source);
    EXPECT_TRUE(target.IsModified());
    EXPECT_EQ(target.GetModelCount(), 1u);
    EXPECT_EQ(target.GetLoadedModel(kOther, nullptr), kModel);
    EXPECT_EQ(target.QueryMetaData(kQvMetaTagSong), "song");
    EXPECT_EQ(target.GetProductID(), 0x130001u);
    EXPECT_EQ(target.GetEmbeddedPatchName(), "Mine");

    target.SetModified(false);
    // Passing the tone to itself must not empty it, and it is still marked as modified.
    target.SetPatchData(target);
    EXPECT_TRUE(target.IsModified());
    EXPECT_EQ(target.GetModelCount(), 1u);
}

TEST(ToneConstruction, NewTonesTakeTheTranslationTarget)
{
    QvDocPatch::SetTranslateTargetProps(0x3000A, QvVersion(0x03000000));
    const QvDocPatch tone;
    // The target is static and outlives this tone. It is set again before the checks so that tones
    // built by later tests in the same process do not take 0x3000A.
    QvDocPatch::SetTranslateTargetProps(0xFFFFFFFF, QvVersion(0));
    EXPECT_EQ(tone.GetProductID(), 0x3000Au);
    EXPECT_EQ(tone.GetProductVersion().GetVersion(), 0x03000000u);
    EXPECT_EQ(tone.GetFileVersion(), 3u);
    EXPECT_EQ(tone.GetFileType(), u32(kQvFileTypeFullPatch));
    EXPECT_EQ(tone.GetInstanceKind(), kPatchInst0);
    EXPECT_FALSE(tone.IsModified());
}

}  // namespace
