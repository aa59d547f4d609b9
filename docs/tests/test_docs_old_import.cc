// The tone document's import of the older tone formats: the oldest tone slot
// by slot and by effect type, the older guitar-interface tone step by step,
// and loading both kinds of file through the tone document.
#include "QvDocCWPatch.h"
#include "QvDocKELPatch.h"
#include "QvDocPatch.h"
#include "QvTempFolder.h"
#include "support/QvFreshToneSettings.h"
#include "support/QvOldToneBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Gives the 32-bit word of a float, which is the form in which parameter values are stored and
// compared here.
constexpr auto F = QvFloatWord;

// A parameter's type and value bits.
using Value = std::pair<u32, u32>;

// A slot as the import left it: model, enabled, and its set parameters.
struct SlotState {
    // The defaults describe an empty slot, so a plain SlotState{} can stand for "nothing loaded
    // here" in a comparison.
    u32 model = QvDocPatch::kNoModel;
    bool enabled = false;
    // Keyed by parameter id, so the order in which the document hands out its parameters does not
    // matter.
    std::map<u32, Value> params;
};

bool operator==(const SlotState& a, const SlotState& b)
{
    return a.model == b.model && a.enabled == b.enabled && a.params == b.params;
}

// Lets the test framework print both slots when they differ. Ids and values come out in hex,
// matching the way the expected tables are written.
std::ostream& operator<<(std::ostream& out, const SlotState& slot)
{
    out << std::hex << "model " << slot.model << (slot.enabled ? " on" : " off");
    for (const auto& [id, value] : slot.params)
        out << " " << id << "=" << value.first << ":" << value.second;
    return out;
}

// Reads a slot back through the public calls alone. GetFirstParam starts the walk and GetNextParam
// continues from the id it is given, so id must not be changed in between. An empty slot gives no
// parameters.
SlotState StateOf(QvDocPatch& tone, u32 slot)
{
    SlotState state;
    state.model = tone.GetLoadedModel(slot, nullptr);
    state.enabled = tone.IsModelEnabled(slot);
    u32 id = 0;
    _QvVALUE32EX value{};
    for (bool more = tone.GetFirstParam(slot, id, value); more; more = tone.GetNextParam(id, value))
        state.params[id] = {value.type, value.value};
    return state;
}

// Lists the used slots in the order of the document's own walk. The tests compare the result with
// ascending lists, so they check that order as well as the set of slots.
std::vector<u32> SlotsOf(QvDocPatch& tone)
{
    std::vector<u32> slots;
    u32 model = 0;
    u32 slot = 0;
    for (bool more = tone.GetFirstModel(model, slot, nullptr); more; more = tone.GetNextModel(model, slot, nullptr))
        slots.push_back(slot);
    return slots;
}

// Negative numbers are kept as their two's complement word, so Int(-1) expects 0xFFFFFFFF.
Value Int(i32 value)
{
    return {QvDocPatch::kValueTypeInteger, u32(value)};
}

// Takes the bits and not a number: Float(0x104) expects the word 0x104 marked as a float, with no
// conversion.
Value Float(u32 bits)
{
    return {QvDocPatch::kValueTypeFloat, bits};
}

// A tone that already holds a slot, a text and a name, which an import must drop.
void Dirty(QvDocPatch& tone)
{
    // The song text is one that OlderTone does not set, so finding it empty after an import shows
    // that the old texts were dropped and not merged with the new ones.
    tone.LoadModel(0x99, 1, 0);
    tone.SetMetaData(kQvMetaTagSong, "old");
    tone.SetEmbeddedPatchName("old");
}

using OldImport = QvFreshToneTest;

// --- The oldest tone ---------------------------------------------------------------------

// Bytes of a tone record in host order; the 32-bit delay time set apart.
QvDocKELPatch OldestTone(const std::vector<std::pair<size_t, u8>>& bytes, u32 delayTime = 0)
{
    // Bytes that the caller does not list are 0, so a test names only what it cares about. The
    // delay time is written last and covers bytes 26 to 29, whatever the list holds for them.
    QvDocKELPatch tone;
    _KELPATCH& p = tone.GetPatch();
    std::memset(p.bytes, 0, sizeof p.bytes);
    for (const auto& [offset, value] : bytes)
        p.bytes[offset] = value;
    p.SetU32(26, delayTime);
    return tone;
}

// Mostly different values, so that a field read from the wrong offset shows up. Byte 8 is 40,
// above the highest amp index, and must come out as model 31. The name has a space, a zero and a
// space after "My Tone", all of which the import must trim while it keeps the space inside.
const std::vector<std::pair<size_t, u8>> kBaseBytes = {
    {0, 1},    {1, 2},    {2, 3},    {3, 1},    {6, 1},     {7, 4},    {8, 40},   {9, 10},   {10, 11},
    {11, 12},  {12, 13},  {13, 14},  {14, 15},  {15, 16},   {16, 97},  {17, 5},   {18, 3},   {19, 4},
    {20, 5},   {22, 6},   {23, 7},   {34, 8},   {36, 9},    {38, 0},   {39, 1},   {40, 2},   {41, 3},
    {42, 4},   {43, 5},   {44, 20},  {45, 11},  {46, 6},    {55, 'M'}, {56, 'y'}, {57, ' '}, {58, 'T'},
    {59, 'o'}, {60, 'n'}, {61, 'e'}, {62, ' '}, {63, '\0'}, {64, ' '},
};

TEST_F(OldImport, OldestToneSlotBySlot)
{
    // The delay time is signed but stored in an unsigned field; -12 passes through as its bit
    // pattern and is expected back as -2 in slot 0x50004.
    const QvDocKELPatch source = OldestTone(kBaseBytes, u32(-12));
    QvDocPatch tone;
    // Filled beforehand, so the checks on the slots, texts and name also prove that the import
    // starts from an empty tone.
    Dirty(tone);
    ASSERT_EQ(tone.ImportKEL20Patch(&source), kQvOK);
    EXPECT_FALSE(tone.IsModified());
    EXPECT_EQ(tone.GetProductID(), 0x300u);
    EXPECT_EQ(tone.GetProductVersion().GetVersion(), 0x02000000u);
    EXPECT_EQ(tone.GetEmbeddedPatchName(), "My Tone");
    EXPECT_EQ(tone.GetMetaDataObj().GetNumberOfItems(), 0u);
    EXPECT_EQ(SlotsOf(tone), std::vector<u32>({0x20000, 0x20001, 0x20002, 0x30000, 0x30001, 0x50004, 0x50005}));

    // Puts the common upper part on a parameter id, so old(0x0D) is 0x3F30000D. The low part may
    // use more than eight bits, as 0x3E1E does.
    const auto old = [](u32 low) { return 0x3F300000 | low; };
    // Whole slots are compared, so an extra parameter fails just as a missing one does. The amp
    // values at ids 0x0D to 0x15 are twice the record's bytes 9 to 15: 10 gives 20 and 16 gives
    // 32.
    const std::pair<u32, SlotState> expected[] = {
        {0x30000,
         {31,
          true,
          {{old(0x0D), Int(20)},
           {old(0x14), Int(22)},
           {old(0x0E), Int(24)},
           {old(0x0F), Int(26)},
           {old(0x10), Int(28)},
           {old(0x15), Int(30)},
           {old(0x11), Int(32)},
           {old(0x19), Int(64)},
           {old(0x1A), Int(128)},
           {old(0x1B), Int(192)},
           {old(0x49), Int(256)}}}},
        {0x30001, {0x100000F, true, {{old(0x48), Int(22)}}}},
        {0x20002, {0x2060001, true, {{old(0x04), Int(3)}, {old(0x2C), Int(4)}, {old(0x2D), Int(5)}}}},
        {0x20001, {0x2070001, true, {{old(0x07), Int(6)}, {old(0x2E), Int(7)}}}},
        // 127 - (256 * 97) / 194 in integers.
        {0x20000, {0x2000001, true, {{old(0x17), Int(-1)}, {old(0x18), Int(10)}}}},
        {0x50004, {0x2020000, true, {{old(0x3E1E), Int(-2)}, {old(0x20), Int(16)}, {old(0x22), Int(18)}}}},
        {0x50005,
         {0x2040001,
          false,
          {{old(0x26), Int(2)}, {old(0x27), Int(4)}, {old(0x28), Int(6)}, {old(0x29), Int(8)}, {old(0x12), Int(10)}}}},
    };
    for (const auto& [slot, state] : expected)
        EXPECT_EQ(StateOf(tone, slot), state) << std::hex << slot;
}

TEST_F(OldImport, OldestToneVolumeSlotReverbKindAndGate)
{
    // Byte 24 picks the volume slot, 1 for 0x50002 and 0 for 0x20001. Byte 38 picks the reverb
    // model, where any value but 0 gives 0x2040000. Byte 16 sets the gate by 127 - 256 * b / 194
    // in integers: 255 gives 65280 / 194 = 336 and so -209, and 193 gives 49408 / 194 = 254 and so
    // -127.
    const struct {
        std::vector<std::pair<size_t, u8>> bytes;
        u32 slot;
        u32 model;
        Value value;
    } cases[] = {
        {{{24, 1}, {22, 0}}, 0x50002, 0x2070001, Int(0)},  {{{24, 0}, {22, 0}}, 0x20001, 0x2070001, Int(0)},
        {{{38, 1}}, 0x50005, 0x2040000, Int(0)},           {{{38, 255}}, 0x50005, 0x2040000, Int(0)},
        {{{16, 0}}, 0x20000, 0x2000001, Int(127)},         {{{16, 255}}, 0x20000, 0x2000001, Int(127 - 336)},
        {{{16, 193}}, 0x20000, 0x2000001, Int(127 - 254)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.slot << " " << c.model);
        // Bytes not named in the case are 0, the on switches among them, which is why each slot
        // below is expected to hold its model but be disabled.
        const QvDocKELPatch source = OldestTone(c.bytes);
        QvDocPatch tone;
        ASSERT_EQ(tone.ImportKEL20Patch(&source), kQvOK);
        EXPECT_EQ(tone.GetLoadedModel(c.slot, nullptr), c.model);
        EXPECT_FALSE(tone.IsModelEnabled(c.slot));
        _QvVALUE32EX first{};
        u32 id = 0;
        // Only the first parameter in the document's walk is looked at; the test above covers the
        // complete slots.
        ASSERT_TRUE(tone.GetFirstParam(c.slot, id, first));
        EXPECT_EQ(Value(first.type, first.value), c.value);
    }
    // With byte 24 set, the volume must have moved and not been doubled, so its other slot has to
    // be empty.
    const QvDocKELPatch posted = OldestTone({{24, 1}});
    QvDocPatch tone;
    ASSERT_EQ(tone.ImportKEL20Patch(&posted), kQvOK);
    EXPECT_EQ(tone.GetLoadedModel(0x20001, nullptr), QvDocPatch::kNoModel);
}

TEST_F(OldImport, OldestToneEffectByType)
{
    const auto old = [](u32 low) { return 0x3F300000 | low; };
    // Host-order effect values for each layout.
    const auto modulation = [](_KELPATCH& p) {
        p.SetU16(48, 1000);
        p.SetU16(50, 64);
        p.bytes[52] = 7;
        p.SetU16(53, 256);
    };
    // Here bytes 47 and 48 stand alone, and the 16-bit numbers follow at 49 and 51, both odd
    // offsets.
    const auto rotary = [](_KELPATCH& p) {
        p.bytes[47] = 9;
        p.bytes[48] = 2;
        p.SetU16(49, 500);
        p.SetU16(51, 2);
    };
    const auto tremolo = [](_KELPATCH& p) {
        p.SetU16(48, 500);
        p.bytes[50] = 11;
    };
    // Builds a setter for one value. The inner lambda captures it by copy, because it is called
    // long after the parameter has gone.
    const auto pedal = [](u8 value) { return [value](_KELPATCH& p) { p.bytes[48] = value; }; };
    // Shared by eight of the types: they read the same layout into the same four parameters and
    // differ only in the model.
    const std::map<u32, Value> modParams{
        {old(0x33), Int(20)}, {old(0x34), Int(26)}, {old(0x35), Int(7)}, {old(0x36), Int(42)}};
    struct Case {
        u8 type;
        std::function<void(_KELPATCH&)> values;
        u32 slot;  // 0: no effect slot
        SlotState state;
    };
    // Types that give the same result stand next to each other, such as 4 and 8 or 0 and 12. Type
    // 11 with pedal value 0 comes out disabled although byte 4 is set, whereas type 14 stays
    // enabled at 0. Types 6, 10, 16 and 255 must load no effect at all.
    const Case cases[] = {
        {4, modulation, 0x50003, {0x2030000, true, modParams}},
        {8, modulation, 0x50003, {0x2030000, true, modParams}},
        {0, modulation, 0x50003, {0x203000F, true, modParams}},
        {12, modulation, 0x50003, {0x203000F, true, modParams}},
        {1, modulation, 0x50003, {0x2030001, true, modParams}},
        {13, modulation, 0x50003, {0x2030001, true, modParams}},
        {3, modulation, 0x50003, {0x2030010, true, modParams}},
        {15, modulation, 0x50003, {0x2030010, true, modParams}},
        {2,
         rotary,
         0x50003,
         {0x2030002, true, {{old(0x37), Int(128)}, {old(0x38), Int(496)}, {old(0x39), Int(-2)}, {old(0x01), Int(9)}}}},
        {5, tremolo, 0x50003, {0x2030003, true, {{old(0x3A), Int(20)}, {old(0x3B), Int(11)}}}},
        {9, tremolo, 0x50003, {0x2030003, true, {{old(0x3A), Int(20)}, {old(0x3B), Int(11)}}}},
        {7, pedal(3), 0x20003, {0x2000000, true, {{old(0x2A), Int(66)}}}},
        {11, pedal(0), 0x20003, {0x2000000, false, {{old(0x2A), Int(0)}}}},
        {14, pedal(5), 0x20003, {0x2000008, true, {{old(0x31), Int(10)}}}},
        {14, pedal(0), 0x20003, {0x2000008, true, {{old(0x31), Int(0)}}}},
        {6, pedal(5), 0, {}},
        {10, pedal(5), 0, {}},
        {16, pedal(5), 0, {}},
        {255, pedal(5), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        // Byte 46 holds the effect type and byte 4 is 1 in each case. The setter then writes the
        // effect's own bytes into the zeroed record.
        QvDocKELPatch source = OldestTone({{4, 1}, {46, c.type}});
        c.values(source.GetPatch());
        QvDocPatch tone;
        ASSERT_EQ(tone.ImportKEL20Patch(&source), kQvOK);
        // Both possible slots are read each time, so an effect that landed in the wrong one, or in
        // both, is caught. For a case with slot 0 both must be empty.
        for (u32 slot : {0x50003u, 0x20003u})
            EXPECT_EQ(StateOf(tone, slot), slot == c.slot ? c.state : SlotState{}) << std::hex << slot;
    }
}

TEST_F(OldImport, OldestToneWithoutSourceIsRefused)
{
    QvDocPatch tone;
    Dirty(tone);
    // A null source is turned down before anything is cleared, so the tone keeps its old name.
    EXPECT_EQ(tone.ImportKEL20Patch(nullptr), kQvErrInvalidParameter);
    EXPECT_EQ(tone.GetEmbeddedPatchName(), "old");
}

// --- The older guitar-interface tone -----------------------------------------------------------

QvDocCWPatch OlderTone(u32 modModel, u32 reverbModel)
{
    QvDocCWPatch doc;
    // Each word carries its own index, so the expected tables show where a value came from: 0x104
    // is amp word 4.
    for (u32 k = 0; k < 15; ++k)
        doc.GetAmp().w[k] = 0x100 + k;
    // Word 12 is the enabled flag of slot 0x30002, whose model is word 11 (0x10B) and whose
    // parameters are words 13 and 14. Zero here must leave that slot loaded but disabled.
    doc.GetAmp().w[12] = 0;
    doc.GetCab() = {0x1000007, 0};
    // Numbers the five values upwards from a base that differs for each record, so 0x503 can only
    // be value 3 of the modulation.
    const auto fill = [](_CWPA_EfxChunk& record, u32 model, u32 enabled, u32 base) {
        record.model = model;
        record.enabled = enabled;
        for (u32 k = 0; k < 5; ++k)
            record.v[k] = base + k;
    };
    fill(doc.GetNoiseGate(), 0x2000001, 1, 0x200);
    fill(doc.GetDynamics(), 0x2000000, 0, 0x300);
    fill(doc.GetDelay(), 0x2020000, 1, 0x400);
    fill(doc.GetModulation(), modModel, 1, 0x500);
    fill(doc.GetReverb(), reverbModel, 0, 0x600);
    doc.SetMetaData(kQvMetaTagComment, "a comment");
    doc.SetMetaData(kQvMetaTagGuitar, "Guitar");
    return doc;
}

TEST_F(OldImport, OlderToneStepByStep)
{
    const QvDocCWPatch source = OlderTone(0x2030000, 0x2040000);
    QvDocPatch tone;
    Dirty(tone);
    ASSERT_EQ(tone.ImportCW1xPatch(source), kQvOK);
    EXPECT_FALSE(tone.IsModified());
    EXPECT_EQ(tone.GetProductID(), 0x80000u);
    EXPECT_EQ(tone.GetProductVersion().GetVersion(), 0x01000000u);
    // The name set by Dirty must go, and nothing takes its place, as the import leaves this tone
    // without an embedded name.
    EXPECT_EQ(tone.GetEmbeddedPatchName(), "");
    EXPECT_EQ(tone.QueryMetaData(kQvMetaTagComment), "a comment");
    EXPECT_EQ(tone.QueryMetaData(kQvMetaTagGuitar), "Guitar");
    EXPECT_EQ(tone.QueryMetaData(kQvMetaTagSong), "");
    EXPECT_EQ(SlotsOf(tone),
              std::vector<u32>({0x20000, 0x20003, 0x30000, 0x30001, 0x30002, 0x50003, 0x50004, 0x50005}));

    // Same scheme as for the oldest tone but with another upper part: cw(0x2A) is 0x3F00002A.
    const auto cw = [](u32 low) { return 0x3F000000 | low; };
    // Values cross over bit for bit; the import chooses only the parameter id and whether the word
    // counts as a float or an integer. A model need not use all five values of its record: the
    // noise gate takes two and the dynamics one.
    const std::pair<u32, SlotState> expected[] = {
        {0x30000,
         {0x100,
          true,
          {{cw(0x2A), Float(0x104)},
           {cw(0x2B), Float(0x106)},
           {cw(0x2C), Float(0x107)},
           {cw(0x2D), Float(0x108)},
           {cw(0x2E), Float(0x109)},
           {cw(0x33), Float(0x10A)},
           {cw(0x2F), Int(0x102)},
           {cw(0x32), Int(0x103)}}}},
        {0x30002, {0x10B, false, {{cw(0x01), Float(0x10D)}, {cw(0x00), Float(0x10E)}}}},
        {0x30001, {0x1000007, false, {}}},
        {0x20000, {0x2000001, true, {{cw(0x00), Float(0x200)}, {cw(0x01), Float(0x201)}}}},
        {0x20003, {0x2000000, false, {{cw(0x00), Int(0x300)}}}},
        {0x50004, {0x2020000, true, {{cw(0x00), Float(0x400)}, {cw(0x04), Float(0x401)}, {cw(0x03), Float(0x402)}}}},
        {0x50003,
         {0x2030000,
          true,
          {{cw(0x03), Int(0x503)},
           {cw(0x00), Float(0x500)},
           {cw(0x01), Float(0x501)},
           {cw(0x02), Float(0x502)},
           {cw(0x05), Float(0x504)}}}},
        {0x50005,
         {0x2040000,
          false,
          {{cw(0x02), Float(0x600)},
           {cw(0x05), Float(0x601)},
           {cw(0x04), Float(0x602)},
           {cw(0x03), Float(0x603)},
           {cw(0x01), Float(0x604)}}}},
    };
    for (const auto& [slot, state] : expected)
        EXPECT_EQ(StateOf(tone, slot), state) << std::hex << slot;
}

TEST_F(OldImport, OlderToneModulationAndReverbByModel)
{
    const auto cw = [](u32 low) { return 0x3F000000 | low; };
    // The model decides what a record's words mean. Value 3 of the modulation, 0x503, is the float
    // 0x05 under 0x2030001, the integer 0x00 under 0x2030002, and unused under 0x2030003. A model
    // without a mapping, such as 0x2030004 or 0x7, still fills its slot and keeps its enabled
    // state but gets no parameters.
    const struct {
        u32 mod;
        std::map<u32, Value> modParams;
        u32 reverb;
        std::map<u32, Value> reverbParams;
    } cases[] = {
        {0x2030001,
         {{cw(0x00), Float(0x500)}, {cw(0x01), Float(0x501)}, {cw(0x02), Float(0x502)}, {cw(0x05), Float(0x503)}},
         0x2040001,
         {{cw(0x07), Float(0x600)}, {cw(0x01), Float(0x601)}}},
        {0x2030002,
         {{cw(0x00), Int(0x503)}, {cw(0x01), Float(0x500)}, {cw(0x02), Float(0x501)}, {cw(0x03), Float(0x502)}},
         0x2040002,
         {}},
        {0x2030003, {{cw(0x02), Int(0x502)}, {cw(0x01), Float(0x500)}, {cw(0x00), Float(0x501)}}, 0x7, {}},
        {0x2030004, {}, 0x2040000 + 0x10000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mod);
        QvDocPatch tone;
        ASSERT_EQ(tone.ImportCW1xPatch(OlderTone(c.mod, c.reverb)), kQvOK);
        // OlderTone enables the modulation and disables the reverb, hence the fixed flags. The
        // extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(StateOf(tone, 0x50003), (SlotState{c.mod, true, c.modParams}));
        EXPECT_EQ(StateOf(tone, 0x50005), (SlotState{c.reverb, false, c.reverbParams}));
    }
}

// --- Loading through the tone document -----------------------------------------------------------

std::string WriteFile(const QvTempFolder& folder, const char* name, const std::vector<u8>& bytes)
{
    const std::string path = folder / name;
    // The stream is a temporary and closes at the end of this statement, so the bytes are on disk
    // before the path is returned and loaded. Opening it also empties an earlier file of the same
    // name.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

QvOldToneFile OlderFile()
{
    // A complete file whose values differ from the defaults where the tests look: amp index 7, one
    // reverb and one comment. Callers may take parts away, as the refusal test does with the amp.
    QvOldToneFile file;
    std::vector<u32> amp = QvOldDefaultAmp();
    amp[0] = 7;
    file.amp = amp;
    file.cab = QvOldDefaultCab();
    file.postEffects = std::vector<std::vector<u32>>{{0x2040001, 1, F(0.5f), F(0.25f)}};
    file.texts = {{"ICMT", "kept"}};
    return file;
}

TEST_F(OldImport, LoadingAnOlderToneFileKeepsItsPath)
{
    QvTempFolder folder;
    const std::string path = WriteFile(folder, "older.cwt", QvOldToneBytes(OlderFile()));
    QvDocPatch tone;
    ASSERT_EQ(tone.Load(path.c_str()), kQvOK);
    EXPECT_EQ(tone.GetProductID(), 0x80000u);
    EXPECT_EQ(tone.GetProductVersion().GetVersion(), 0x01000000u);
    EXPECT_EQ(tone.GetFileType(), u32(kQvFileTypeCWPatch));
    EXPECT_EQ(tone.GetPathName(), path.c_str());
    // The patch name is the file's name without its extension, since this kind of tone has no name
    // of its own.
    EXPECT_EQ(tone.GetPatchName(), "older");
    EXPECT_FALSE(tone.IsModified());
    EXPECT_EQ(tone.GetLoadedModel(0x30000, nullptr), 7u);
    // The two words of the effect go to ids 0x07 and 0x01, the mapping that model 0x2040001 also
    // has when imported directly.
    EXPECT_EQ(StateOf(tone, 0x50005),
              (SlotState{0x2040001, true, {{0x3F000007, Float(F(0.5f))}, {0x3F000001, Float(F(0.25f))}}}));
    EXPECT_EQ(tone.QueryMetaData(kQvMetaTagComment), "kept");
}

TEST_F(OldImport, LoadingALibrarianFileTakesItsFirstToneWithoutAPath)
{
    QvTempFolder folder;
    // The two tones differ in byte 8, the amp index, so model 9 at the end proves that the first
    // one was taken and not the second.
    const std::string first = QvKELBytes({{8, 9}});
    const std::string second = QvKELBytes({{8, 3}});
    const std::string path =
        WriteFile(folder, "library.lib",
                  QvLibrarianFile({QvLibrarianEntry(42, 1, 0, {{1, "No tone", {}}}), QvKELPatchEntry(first, "First"),
                                   QvKELPatchEntry(second, "Second")}));
    QvDocPatch tone;
    ASSERT_EQ(tone.Load(path.c_str()), kQvOK);
    EXPECT_EQ(tone.GetProductID(), 0x300u);
    EXPECT_EQ(tone.GetProductVersion().GetVersion(), 0x02000000u);
    EXPECT_EQ(tone.GetFileType(), u32(kQvFileTypeKELPatch));
    EXPECT_EQ(tone.GetPathName(), "");
    // With no path to take a name from, the patch name is the one stored with the tone.
    EXPECT_EQ(tone.GetPatchName(), "First");
    EXPECT_EQ(tone.GetLoadedModel(0x30000, nullptr), 9u);
}

TEST_F(OldImport, FilesThatYieldNoToneAreRefused)
{
    QvOldToneFile noAmp = OlderFile();
    noAmp.amp.reset();
    // The first case has tone entries of models 0 and 2 but only fields 1 and 2. The second has a
    // full field 3 under model 7, which is no tone. So an entry needs both a fitting model and
    // field 3 to yield one.
    const struct {
        const char* what;
        std::vector<u8> bytes;
        QvResult expected;
    } cases[] = {
        {"tone entries without their tone field",
         QvLibrarianFile({QvLibrarianEntry(42, 0, 0, {{1, "A", {}}}), QvLibrarianEntry(42, 2, 0, {{2, "B", {}}})}),
         kQvDocErrBadFile},
        {"entries of model 7 only", QvLibrarianFile({QvLibrarianEntry(42, 7, 0, {{3, QvKELBytes({}), {}}})}),
         kQvDocErrBadFile},
        {"an empty librarian file", QvLibrarianFile({}), kQvDocErrBadFile},
        {"an older tone file without its amp", QvOldToneBytes(noAmp), kQvDocErrEndOfContainer},
    };
    QvTempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The name has no extension, so nothing but the bytes tells the load which kind of file it
        // has.
        const std::string path = WriteFile(folder, "file", c.bytes);
        QvDocPatch tone;
        // Unlike the refused null import, a failed load does not keep the earlier tone: the slot
        // set here must be gone afterwards.
        Dirty(tone);
        EXPECT_EQ(tone.Load(path.c_str()), c.expected);
        EXPECT_EQ(tone.GetModelCount(), 0u);
        EXPECT_EQ(tone.GetPathName(), "");
    }
}

}  // namespace
