// The translator's classes and ladder: every cell run through a recording
// step table, the fail cells and refused steps leaving the tone as it was,
// the fix-ups, the volume level and the rotation of file-version-0 tones.
#include "QvCWZRPatchTranslate.h"
#include "QvCaptureSink.h"
#include "support/QvToneSnapshot.h"
#include "support/QvToneValues.h"
#include "support/QvTranslateLadder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Result of Translate when source and target fall in the same class. No step runs then, yet the
// tone still takes the target's product and version.
constexpr QvResult kSame = 4;

// Packs a version as one byte for the major number and one nibble each for tens and units, leaving
// the low 16 bits zero. V(2, 5, 4) is 0x02540000, so packed versions compare in order as plain
// integers. Tens and units must stay below 16 or they run into the next field.
constexpr u32 V(u32 major, u32 tens, u32 units)
{
    return (major << 24) | (tens << 20) | (units << 16);
}

// --- Classes ------------------------------------------------------------------------

struct ClassCase {
    u32 product;
    u32 version;
    // Expected class, 0 to 8, or -1 for a product that belongs to no class.
    i32 patchClass;
};

TEST(TranslateClasses, EveryRowAndItsEdges)
{
    // Many rows stand in pairs on either side of a limit. V(1, 0, 5) is the last version of class
    // 1 for 0x30005 and V(1, 0, 6) is already class 2; V(2, 0, 9) | 0xFFFF is the highest value
    // below V(2, 1, 0), so it must still give 2. The product matters as well as the version: at
    // V(2, 4, 8) product 0x80001 is class 1 but 0x80002 is class 2.
    const ClassCase cases[] = {
        {0x300, 0, 0},
        {0x400, V(9, 9, 9), 0},
        {0x500, 0, 0},
        {0x600, 0, 0},
        {0x80000, V(1, 0, 0), 0},
        {0x30002, 0, 1},
        {0x30005, V(1, 0, 5), 1},
        {0x3000A, V(1, 0, 6), 2},
        {0x30005, V(2, 0, 9) | 0xFFFF, 2},
        {0x30005, V(2, 1, 0), 3},
        {0x30002, V(2, 8, 9), 3},
        {0x30002, V(2, 9, 0), 4},
        {0x3000A, 0xFFFFFFFF, 4},
        {0x80001, V(2, 4, 8), 1},
        {0x80001, V(2, 4, 9), 2},
        {0x80001, V(2, 5, 2), 2},
        {0x80001, V(2, 5, 3), 4},
        {0x80001, V(2, 5, 4), 6},
        {0x80002, 0, 2},
        {0x80002, V(2, 4, 8), 2},
        {0x8000E, V(2, 5, 3), 4},
        {0x80007, V(2, 5, 4), 6},
        {0xFFFFFFF0, V(2, 5, 2), 2},
        {0xFFFFFFF0, V(2, 5, 3), 4},
        {0xFFFFFFF0, V(2, 5, 4), 6},
        {0xC0000, 0, 5},
        {0xC0002, 0xFFFFFFFF, 5},
        {0x130001, 0, 7},
        {0x130011, V(1, 0, 0), 8},
        {0x30003, V(2, 0, 0), -1},
        {0x8000F, V(2, 5, 4), -1},
        {0xC0003, 0, -1},
        {0x140002, 0, -1},
        {0xFFFFFFFF, 0, -1},
        {0, 0, -1},
    };
    for (const ClassCase& c : cases)
        EXPECT_EQ(QvCWZRPatchTranslate::GetPatchClass(c.product, c.version), c.patchClass)
            << std::hex << c.product << " " << c.version;
}

// --- The recording step table ---------------------------------------------------------

std::vector<QvCWZRPatchTranslate::StepCall> gCalls;
// Letter of the step that Record refuses. Zero refuses nothing, because no step has that letter.
// It sits at namespace scope beside gCalls because a step gets only the tone and the call and has
// no other way to reach the test's settings.
char gRefuse = 0;

// Stands in for each step of the ladder. It stores the call before it decides, so a refused step
// is in gCalls too, and it never touches the tone: a change seen in a test therefore comes from
// Translate itself. Returning false makes Translate give up with kQvTranslateErrNoPath.
bool Record(QvDocPatch&, const QvCWZRPatchTranslate::StepCall& call)
{
    gCalls.push_back(call);
    return call.letter != gRefuse;
}

// Swaps the recording table in for the test's lifetime.
class RecordingSteps {
public:
    explicit RecordingSteps(char refuse = 0)
    {
        // Calls left by an earlier instance must go first, since the list outlives each
        // RecordingSteps.
        gCalls.clear();
        gRefuse = refuse;
        QvCWZRPatchTranslate::StepTable table{};
        for (auto& step : table.steps)
            step = Record;
        recording = table;
        // SwapStepTable receives the address of the member and not of the local table, which ends
        // with this constructor. The object has to stay alive for as long as Translate may look up
        // steps through that address.
        previous = QvCWZRPatchTranslate::SwapStepTable(&recording);
    }
    ~RecordingSteps() { QvCWZRPatchTranslate::SwapStepTable(previous); }
    // A copy would put the previous table back a second time when it is destroyed, and the
    // installed pointer would still lead to the first object's member.
    RecordingSteps(const RecordingSteps&) = delete;
    RecordingSteps& operator=(const RecordingSteps&) = delete;

    // Writes the recorded calls as text in the form of the expected ladder, parted by single
    // spaces. H with add set, then N, then G without add gives "H+ N G-". No calls give an empty
    // string.
    static std::string Letters()
    {
        std::string text;
        for (const auto& call : gCalls) {
            if (!text.empty())
                text += ' ';
            text += call.letter;
            // A and N have no direction in the expected text, so their add flag is left out and
            // goes unchecked here.
            if (call.letter != 'A' && call.letter != 'N')
                text += call.add ? '+' : '-';
        }
        return text;
    }

private:
    QvCWZRPatchTranslate::StepTable recording{};
    const QvCWZRPatchTranslate::StepTable* previous = nullptr;
};

using ClassMember = QvClassMember;
// Both tables are indexed by class: kMembers[n] is a product and version that belong to class n,
// and kExpectedLadder[from][to] is "fail", "same" or the letters of the steps.
const auto& kMembers = kQvClassMembers;
const auto& kExpectedLadder = kQvExpectedLadder;

QvDocPatch MemberTone(const ClassMember& member)
{
    // The tone gets an enabled model with a parameter so that its snapshot has content that a
    // failed translation could damage.
    QvDocPatch tone(member.product, QvVersion(member.version), 3, kPatchInst0);
    tone.LoadModel(0x30000, 0x20005, 0);
    tone.EnableModel(0x30000, true);
    tone.SetParam(0x30000, 0x3F100000, QvFloatValue(0.25f), false);
    return tone;
}

// Walks all 81 pairs of classes 0 to 8. Each pair gets a new RecordingSteps, which empties gCalls,
// and a new tone, so no cell sees what another one left.
TEST(TranslateLadder, EveryCellRunsItsStepsInOrderWithTheirArguments)
{
    for (i32 from = 0; from < 9; ++from) {
        for (i32 to = 0; to < 9; ++to) {
            SCOPED_TRACE(testing::Message() << "class " << from << " to " << to);
            const RecordingSteps steps;
            QvDocPatch tone = MemberTone(kMembers[from]);
            const std::string before = QvToneSnapshot(tone);
            const ClassMember& target = kMembers[to];
            const QvResult result = QvCWZRPatchTranslate::Translate(tone, target.product, target.version);
            const std::string expected = kExpectedLadder[from][to];
            // A cell without a path must be refused before the first step: the result is the
            // error, nothing was called and the tone matches its snapshot, product and version
            // included.
            if (expected == "fail") {
                EXPECT_EQ(result, kQvTranslateErrNoPath);
                EXPECT_TRUE(gCalls.empty());
                EXPECT_EQ(QvToneSnapshot(tone), before);
                continue;
            }
            EXPECT_EQ(result, expected == "same" ? kSame : kQvOK);
            EXPECT_EQ(RecordingSteps::Letters(), expected == "same" ? "" : expected);
            // The target's product and version are stamped on the tone for "same" cells as well as
            // for converted ones.
            EXPECT_EQ(tone.GetProductID(), target.product);
            EXPECT_EQ(tone.GetProductVersion().GetVersion(), target.version);
            for (const auto& call : gCalls) {
                // F, and G when adding, need to know what they convert towards, so they get the
                // target product. G when removing gets 0 instead.
                if (call.letter == 'F' || (call.letter == 'G' && call.add)) {
                    EXPECT_EQ(call.target, target.product) << call.letter;
                }
                if (call.letter == 'G' && !call.add) {
                    EXPECT_EQ(call.target, 0u);
                }
                // N is told the product and version the tone had at the start, not those it is
                // being converted to.
                if (call.letter == 'N') {
                    EXPECT_EQ(call.sourceProduct, kMembers[from].product);
                    EXPECT_EQ(call.sourceVersion, kMembers[from].version);
                }
            }
        }
    }
}

// Class 0 holds several products, and sharing the class is not enough there: 0x300 to 0x300 is the
// same, while 0x300 to 0x400, also class 0, has no path.
TEST(TranslateLadder, ClassZeroIsTheSameOnlyForTheSameProduct)
{
    const RecordingSteps steps;
    QvDocPatch tone = MemberTone(kMembers[0]);
    EXPECT_EQ(QvCWZRPatchTranslate::Translate(tone, 0x300, V(1, 0, 0)), kSame);
    EXPECT_EQ(tone.GetProductVersion().GetVersion(), V(1, 0, 0));
    // Taken after the successful call, so the four refusals below must leave the tone at V(1, 0,
    // 0) and not write their V(2, 0, 0) into it.
    const std::string before = QvToneSnapshot(tone);
    for (const u32 other : {0x400u, 0x500u, 0x600u, 0x80000u})
        EXPECT_EQ(QvCWZRPatchTranslate::Translate(tone, other, V(2, 0, 0)), kQvTranslateErrNoPath);
    EXPECT_EQ(QvToneSnapshot(tone), before);
    EXPECT_TRUE(gCalls.empty());
}

// Tries each class's member twice, first as the source with a target of no class, then as the
// target of a tone whose own product 0x12345 has no class. Both must end before any step is
// called.
TEST(TranslateLadder, AClassOfMinusOneOnEitherSideFailsAndChangesNothing)
{
    const RecordingSteps steps;
    for (const ClassMember& member : kMembers) {
        QvDocPatch tone = MemberTone(member);
        const std::string before = QvToneSnapshot(tone);
        EXPECT_EQ(QvCWZRPatchTranslate::Translate(tone, 0x30003, V(2, 0, 0)), kQvTranslateErrNoPath);
        EXPECT_EQ(QvToneSnapshot(tone), before);
        QvDocPatch unknown = MemberTone({0x12345, V(1, 0, 0)});
        const std::string unknownBefore = QvToneSnapshot(unknown);
        EXPECT_EQ(QvCWZRPatchTranslate::Translate(unknown, member.product, member.version), kQvTranslateErrNoPath);
        EXPECT_EQ(QvToneSnapshot(unknown), unknownBefore);
    }
    EXPECT_TRUE(gCalls.empty());
}

TEST(TranslateLadder, ARefusedStepLeavesTheToneAsItWasAndTracesTheStep)
{
    struct Refusal {
        char step;
        i32 from;
        i32 to;
    };
    // Each row names a step that lies on the path between its two classes, as otherwise Record
    // would never meet the letter and the translation would succeed.
    for (const Refusal& refusal : {Refusal{'H', 6, 7}, Refusal{'H', 7, 1}, Refusal{'N', 0, 8}, Refusal{'C', 2, 4}}) {
        SCOPED_TRACE(refusal.step);
        const RecordingSteps steps(refusal.step);
        QvCaptureSink sink;
        QvDocPatch tone = MemberTone(kMembers[refusal.from]);
        // File version 0 asks for the post slots to be rotated, and the model in 0x50002 would
        // move to 0x50003. With both in place, the snapshot also shows whether the rotation is
        // undone when a later step is refused.
        tone.SetFileVersion(0);
        tone.LoadModel(0x50002, 0x2070000, 0);
        const std::string before = QvToneSnapshot(tone);
        const ClassMember& target = kMembers[refusal.to];
        EXPECT_EQ(QvCWZRPatchTranslate::Translate(tone, target.product, target.version), kQvTranslateErrNoPath);
        EXPECT_EQ(QvToneSnapshot(tone), before);
        std::ostringstream line;
        // For H between classes 6 and 7 the line reads "Translate step H failed: class 6 to 7". It
        // must be the one line at level 2, so a failure is reported once.
        line << "Translate step " << refusal.step << " failed: class " << refusal.from << " to " << refusal.to << "\n";
        const std::vector<std::string> errors = sink.LinesAtLevel(2);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], line.str());
    }
}

// --- Fix-ups, the volume level and the rotation, with steps that do nothing ---------

QvDocPatch ToneWithSlots(u32 product, u32 version, std::initializer_list<u32> slots, bool enabled)
{
    QvDocPatch tone(product, QvVersion(version), 3, kPatchInst0);
    for (const u32 slot : slots) {
        // The model carries the low byte of its slot: 0x50005 gets 0x2000005. After a rotation the
        // model number thus still tells which slot it came from.
        tone.LoadModel(slot, 0x2000000 | (slot & 0xFF), 0);
        tone.EnableModel(slot, enabled);
    }
    return tone;
}

struct FixUpCase {
    const char* name;
    ClassMember source;
    bool enabledBefore;
    ClassMember target;
    std::vector<u32> changed;  // slots whose enabled flag flips
};

TEST(TranslateLadder, TheThreeFixUps)
{
    const std::vector<u32> slots = {0x20001, 0x50002, 0x20002, 0x30000, 0x30001, 0x30003};
    // The slots start with the flag opposite to the one the fix-up sets, so its work shows as a
    // flip. The last two rows are the counterparts: a target outside both families, and family 8
    // at exactly V(2, 5, 4), where the amp, cab and VOR rule has just stopped applying.
    const FixUpCase cases[] = {
        {"oldest to family 8 disables volumes and wah",
         {0x300, V(2, 0, 0)},
         true,
         {0x80001, V(2, 5, 4)},
         {0x20001, 0x50002, 0x20002}},
        {"oldest to a ZR enables volumes", {0x300, V(2, 0, 0)}, false, {0x30005, V(2, 0, 5)}, {0x20001, 0x50002}},
        {"family 8 to a ZR enables volumes", {0x80004, V(2, 0, 5)}, false, {0x3000A, V(2, 0, 5)}, {0x20001, 0x50002}},
        {"family 8 below 2.54 enables amp, cab and VOR",
         {0x30005, V(2, 9, 0)},
         false,
         {0x80004, V(2, 5, 3)},
         {0x30000, 0x30001, 0x30003}},
        {"other products change nothing", {0x30005, V(2, 0, 5)}, false, {0xC0001, V(1, 0, 0)}, {}},
        {"family 8 from 2.54 on changes nothing", {0x30005, V(2, 9, 0)}, false, {0x80004, V(2, 5, 4)}, {}},
    };
    // Steps that succeed without doing anything, so that the enabled flags read below can be
    // changed by the fix-ups alone.
    QvCWZRPatchTranslate::StepTable nothing{};
    for (auto& step : nothing.steps)
        step = [](QvDocPatch&, const QvCWZRPatchTranslate::StepCall&) { return true; };
    const auto* previous = QvCWZRPatchTranslate::SwapStepTable(&nothing);
    for (const FixUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        QvDocPatch tone = ToneWithSlots(c.source.product, c.source.version,
                                        {0x20001, 0x50002, 0x20002, 0x30000, 0x30001, 0x30003}, c.enabledBefore);
        ASSERT_TRUE(QvSucceeded(QvCWZRPatchTranslate::Translate(tone, c.target.product, c.target.version)));
        for (const u32 slot : slots) {
            const bool flips = std::find(c.changed.begin(), c.changed.end(), slot) != c.changed.end();
            EXPECT_EQ(tone.IsModelEnabled(slot), flips ? !c.enabledBefore : c.enabledBefore) << std::hex << slot;
        }
    }
    QvCWZRPatchTranslate::SwapStepTable(previous);
}

TEST(TranslateLadder, VolumeLevelIsSetBelowClassSevenOnly)
{
    const RecordingSteps steps;
    QvDocPatch tone = ToneWithSlots(0x30005, V(2, 0, 5), {0x20001, 0x50002}, true);
    tone.SetParam(0x20001, 0x3F000003, QvFloatValue(0.5f), false);
    tone.SetParam(0x50002, 0x3F000003, QvFloatValue(0.5f), false);
    // Leaves 0x50002 holding a model but no level parameter. The expected 1.0 in both slots shows
    // that the level is written whether or not it was there, and even when the class stays the
    // same.
    tone.RemoveParam(0x50002, 0x3F000003);
    EXPECT_EQ(QvCWZRPatchTranslate::Translate(tone, 0x30005, V(2, 0, 5)), kSame);
    ExpectToneParam(tone, 0x20001, 0x3F000003, QvFloatValue(1.0f));
    ExpectToneParam(tone, 0x50002, 0x3F000003, QvFloatValue(1.0f));

    // A tone of product 0x130001 keeps its own level of 0.5.
    QvDocPatch kelgrove = ToneWithSlots(0x130001, V(1, 0, 0), {0x20001}, true);
    kelgrove.SetParam(0x20001, 0x3F000003, QvFloatValue(0.5f), false);
    EXPECT_EQ(QvCWZRPatchTranslate::Translate(kelgrove, 0x130001, V(1, 0, 0)), kSame);
    ExpectToneParam(kelgrove, 0x20001, 0x3F000003, QvFloatValue(0.5f));
}

// The last of the four post slots moves to the front and the others go up by one: models 2, 3, 4,
// 5 become 5, 2, 3, 4.
TEST(TranslateLadder, AFileVersionZeroToneHasItsPostSlotsRotatedOnce)
{
    const RecordingSteps steps;
    QvDocPatch tone = ToneWithSlots(0x30005, V(2, 0, 5), {0x50002, 0x50003, 0x50004, 0x50005}, true);
    tone.SetFileVersion(0);
    ASSERT_EQ(QvCWZRPatchTranslate::Translate(tone, 0x30005, V(2, 0, 5)), kSame);
    // The new file version is what keeps the rotation from happening again. The second Translate
    // below finds 3 and must leave the snapshot as it is; a tone still at 0 would be rotated once
    // more at each call.
    EXPECT_EQ(tone.GetFileVersion(), 3u);
    EXPECT_EQ(tone.GetLoadedModel(0x50002, nullptr), 0x2000005u);
    EXPECT_EQ(tone.GetLoadedModel(0x50003, nullptr), 0x2000002u);
    EXPECT_EQ(tone.GetLoadedModel(0x50004, nullptr), 0x2000003u);
    EXPECT_EQ(tone.GetLoadedModel(0x50005, nullptr), 0x2000004u);
    EXPECT_EQ(tone.GetModelPtr(0x500FF), nullptr);

    const std::string once = QvToneSnapshot(tone);
    ASSERT_EQ(QvCWZRPatchTranslate::Translate(tone, 0x30005, V(2, 0, 5)), kSame);
    EXPECT_EQ(QvToneSnapshot(tone), once);
}

// Empty slots take part in the rotation like filled ones. With models in 0x50003 and 0x50005, the
// model of 0x50005 goes to 0x50002 and that of 0x50003 to 0x50004, while the gaps of 0x50002 and
// 0x50004 land in 0x50003 and 0x50005.
TEST(TranslateLadder, RotationKeepsGapsInPlace)
{
    const RecordingSteps steps;
    QvDocPatch tone = ToneWithSlots(0x30005, V(2, 0, 5), {0x50003, 0x50005}, true);
    tone.SetFileVersion(0);
    ASSERT_EQ(QvCWZRPatchTranslate::Translate(tone, 0x30005, V(2, 0, 5)), kSame);
    EXPECT_EQ(tone.GetLoadedModel(0x50002, nullptr), 0x2000005u);
    EXPECT_EQ(tone.GetModelPtr(0x50003), nullptr);
    EXPECT_EQ(tone.GetLoadedModel(0x50004, nullptr), 0x2000003u);
    EXPECT_EQ(tone.GetModelPtr(0x50005), nullptr);
}

// Version 2 is raised to 3 as well, but its models stay where they are, so the rotation depends on
// the old version being 0.
TEST(TranslateLadder, OtherFileVersionsBecomeThreeWithoutRotation)
{
    const RecordingSteps steps;
    QvDocPatch tone = ToneWithSlots(0x30005, V(2, 0, 5), {0x50002, 0x50005}, true);
    tone.SetFileVersion(2);
    ASSERT_EQ(QvCWZRPatchTranslate::Translate(tone, 0x30005, V(2, 0, 5)), kSame);
    EXPECT_EQ(tone.GetFileVersion(), 3u);
    EXPECT_EQ(tone.GetLoadedModel(0x50002, nullptr), 0x2000002u);
    EXPECT_EQ(tone.GetLoadedModel(0x50005, nullptr), 0x2000005u);
}

}  // namespace
