// The translator's steps between the ZR generations, the J4 layout and the
// Kelgrove 1 generation (B to G), with the model-replacement limits.
#include "QvCWZRPatchTranslate.h"

#include "QvPatchModelTables.h"
#include "QvPatchTranslateUtil.h"

#include <algorithm>

using namespace qvtranslate;

namespace {

// Sentinel for the limit columns; ReplaceModels tests for it before any lookup, so a row carrying
// it is skipped whole.
constexpr u32 kNoLimit = 0xFFFFFFFF;

// One row of the model-replacement limits: a model of the slot whose device
// index is above the limit gets the replacement.
struct ReplacementRow {
    u32 slot;
    const QvPatchModelTable* table;
    // Used when the ZR300 step is removed; limitB is used when the ZR200 step is removed.
    u32 limitD;
    u32 limitB;  // kNoLimit: the row is not used by step B
    u32 replacement;
};
// Limits are inclusive. An amp at index 0x21 is above 0x20 and is replaced by step B, while step D
// keeps it because 0x21 is not above 0x48. The pre and post rows of one effect carry the same
// table, limits and replacement, so change them in pairs.
const ReplacementRow kReplacements[] = {
    {kAmp, &PatchModelTables::AmpA, 0x48, 0x20, 0x20000},
    {kCab, &PatchModelTables::Cab1, 0x18, 0x16, 0x1020000},
    {kStompPre, &PatchModelTables::Stomp, 0x1A, 0x09, 0x2050000},
    {kStompPost, &PatchModelTables::Stomp, 0x1A, 0x09, 0x2050000},
    {kModPre, &PatchModelTables::Mod, 0x18, 0x0A, 0x2030004},
    {kModPost, &PatchModelTables::Mod, 0x18, 0x0A, 0x2030004},
    {kDelayPre, &PatchModelTables::Delay, 0x0D, 0x08, 0x2020002},
    {kDelayPost, &PatchModelTables::Delay, 0x0D, 0x08, 0x2020002},
    {kReverbPre, &PatchModelTables::Reverb, 0x0E, 0x0E, 0x2040005},
    {kReverbPost, &PatchModelTables::Reverb, 0x0E, 0x0E, 0x2040005},
    {kWah, &PatchModelTables::Wah, 0x00, kNoLimit, 0x2060000},
};

enum class Limits { B, D };

// The ZR layout numbers the bank-1 amps and cabinets after the first bank's.
constexpr u32 kBank1AmpShift = 0x48;
constexpr u32 kBank1CabShift = 0x18;
constexpr u32 kBank1Category = 3;

// The model's device index within the row's slot; false for a model the
// device does not number.
bool DeviceIndex(const ReplacementRow& row, u32 model, u32& index)
{
    // Bank-1 amps and cabinets are looked up in their own tables and then shifted past the first
    // bank. Entry 0x10 of AmpB becomes 0x10 + 0x48 = 0x58, which is above both amp limits.
    const bool bank1 = Category(model) == kBank1Category;
    if (row.slot == kAmp && bank1 && PatchModelTables::IndexOf(PatchModelTables::AmpB, model, index)) {
        index += kBank1AmpShift;
        return true;
    }
    if (row.slot == kCab && bank1 && PatchModelTables::IndexOf(PatchModelTables::Cab2, model, index)) {
        index += kBank1CabShift;
        return true;
    }
    // A bank-1 amp or cabinet that its own table does not hold also ends up here, and is then
    // looked up unshifted in the row's table.
    return PatchModelTables::IndexOf(*row.table, model, index);
}

// Walks the rows and swaps out models above the chosen limit. A model that DeviceIndex cannot
// number stays loaded, since there is no index to compare.
void ReplaceModels(QvDocPatch& tone, Limits limits)
{
    for (const ReplacementRow& row : kReplacements) {
        const u32 limit = limits == Limits::B ? row.limitB : row.limitD;
        if (limit == kNoLimit)
            continue;
        u32 index = 0;
        if (!DeviceIndex(row, tone.GetLoadedModel(row.slot, nullptr), index) || index <= limit)
            continue;
        // Read before LoadModel, so that an amp or cabinet that was switched off stays off after
        // the swap. The other slots keep whatever state LoadModel leaves them in.
        const bool enabled = tone.IsModelEnabled(row.slot);
        tone.LoadModel(row.slot, row.replacement, 0);
        if (row.slot == kAmp || row.slot == kCab)
            tone.EnableModel(row.slot, enabled);
    }
}

// Restores the modified flag of a step that keeps it.
class KeepModified {
public:
    explicit KeepModified(QvDocPatch& tone) : tone(tone), modified(tone.IsModified()) {}
    // Runs on every way out of the scope, including the early return in AddRemoveZR200Stuff. The
    // guard holds a reference, so the patch must outlive it.
    ~KeepModified() { tone.SetModified(modified); }
    KeepModified(const KeepModified&) = delete;
    KeepModified& operator=(const KeepModified&) = delete;

private:
    QvDocPatch& tone;
    bool modified;
};

constexpr u32 kModelPostEQ = 0x20C0002;
constexpr u32 kParamCompThreshold = 0x3F100000;
constexpr u32 kParamCompLevel = 0x3F100001;
constexpr u32 kParamAmpSelect = 0x3F200006;
constexpr u32 kParamSwitch = 0x3F200007;
constexpr u32 kParamTweak = 0x3F200004;
constexpr u32 kParamInvertedSwitch = 0x3F200018;
constexpr u32 kParamVQNLevel = 0x3F20001F;
constexpr u32 kParamKelgroveLevel = 0x3F200029;

// The clamp makes the scaling lossy at the top. With 31/16, a level of 0.4 becomes 0.775 and 16/31
// brings it back, but 0.8 would become 1.55, is stored as 1.0 and comes back as about 0.516.
void ScaleCompressor(QvDocPatch& tone, double factor)
{
    const double level = ParamNumber(tone, kCompressor, kParamCompLevel, 0.0) * factor;
    tone.SetParam(kCompressor, kParamCompLevel, Float(std::clamp(level, 0.0, 1.0)), false);
}

// The J4 devices keep some System values in three slots of their own.
struct SystemCopySlot {
    u32 slot;
    u32 model;
    u32 firstParam;
    u32 lastParam;
};
// The inclusive ranges hold two, three and four parameters and join without a gap from 0x3F200009
// to 0x3F200011. A parameter has the same id in its copy slot as in System, so copying needs no
// mapping.
constexpr SystemCopySlot kSystemCopySlots[] = {
    {0x2000D, 0x20B000C, 0x3F200009, 0x3F20000A},
    {0x2000E, 0x20B000D, 0x3F20000B, 0x3F20000D},
    {0x2000F, 0x20B000E, 0x3F20000E, 0x3F200011},
};
constexpr u32 kKeptSystemParams[] = {0x3F200001, kParamAmpSelect, 0x3F200017, kParamInvertedSwitch};

// The post slot is the fallback and is not checked itself, so callers get a slot to load into even
// if neither holds a model.
u32 VolumeSlot(const QvDocPatch& tone)
{
    return HoldsModel(tone, kVolumePre) ? kVolumePre : kVolumePost;
}

// Works in a fixed order: whatever is needed from the old System model is read or copied out
// first, then System is reloaded and filled, and the switch and volume slots come last.
void AddVQN(QvDocPatch& tone, u32 target)
{
    _QvVALUE32EX value{};
    bool switchOn = false;
    // The tweak parameter counts only if the switch parameter cannot be read. A switch stored as 0
    // therefore gives off, even beside a nonzero tweak.
    if (tone.GetParam(kSystem, kParamSwitch, value) || tone.GetParam(kSystem, kParamTweak, value))
        switchOn = NumberOf(value) != 0.0;

    // Must stay ahead of the System load below, so that the copies take the values held under the
    // old model. A parameter System lacks is not written to its copy slot.
    for (const SystemCopySlot& copy : kSystemCopySlots) {
        tone.LoadModel(copy.slot, copy.model, 0);
        tone.EnableModel(copy.slot, true);
        for (u32 param = copy.firstParam; param <= copy.lastParam; ++param) {
            if (tone.GetParam(kSystem, param, value))
                tone.SetParam(copy.slot, param, value, false);
        }
    }

    tone.LoadModel(kSystem, 0x3E700002, 0);
    tone.EnableModel(kSystem, true);
    for (const u32 param : kKeptSystemParams)
        tone.SetParam(kSystem, param, Integer(0), true);
    // Flips the value read at this point: 0 is stored as 1 and 1 as 0, and any other number is
    // left as it is.
    if (tone.GetParam(kSystem, kParamInvertedSwitch, value)) {
        const double number = NumberOf(value);
        if (number == 0.0 || number == 1.0)
            tone.SetParam(kSystem, kParamInvertedSwitch, Integer(number == 0.0 ? 1 : 0), false);
    }
    // The target matters in this step just for parameter 0x3F200021, which becomes 6 for these two
    // targets and 1 for the rest.
    const bool dualOutput = target == 0xC0001 || target == 0xC0002;
    const struct {
        u32 param;
        _QvVALUE32EX value;
    } kValues[] = {
        {0x3F200022, Integer(4)},     {0x3F200023, Integer(0x3F010001)}, {0x3F20001E, Integer(1)},
        {kParamVQNLevel, Float(0.0)}, {0x3F200020, Integer(0)},          {0x3F200021, Integer(dualOutput ? 6 : 1)},
        {0x3F200024, Integer(2)},     {0x3F200025, Float(0.0)},          {0x3F200026, Float(0.0)},
        {0x3F200027, Integer(0)},
    };
    for (const auto& row : kValues)
        tone.SetParam(kSystem, row.param, row.value, false);

    tone.LoadModel(kSwitchPost, 0x20B000A, 0);
    // Carries the System switch over as the enabled state of this slot; RemoveVQN turns that state
    // back into kParamSwitch.
    tone.EnableModel(kSwitchPost, switchOn);
    tone.SetParam(kSwitchPost, 0x3F000001, Float(0.0), false);
    tone.SetParam(kSwitchPost, 0x3F000002, Float(0.0), false);
    tone.SetParam(kSwitchPost, 0x3F010001, Float(0.5), false);

    const u32 volume = VolumeSlot(tone);
    tone.LoadModel(volume, 0x2070003, 0);
    tone.EnableModel(volume, true);
    tone.SetParam(volume, 0x3F000004, Float(0.0), true);
    tone.SetParam(volume, 0x3F000005, Float(1.0), false);
}

void RemoveVQN(QvDocPatch& tone)
{
    // Here System is loaded first, the reverse of AddVQN, because the values from the copy slots
    // are written into the new model.
    tone.LoadModel(kSystem, 0x3E700000, 0);
    tone.EnableModel(kSystem, true);
    for (const u32 param : kKeptSystemParams)
        Reactivate(tone, kSystem, param);

    for (const SystemCopySlot& copy : kSystemCopySlots) {
        u32 param = 0;
        _QvVALUE32EX value{};
        // Takes whatever parameters the slot holds, not just the range in the table. The slot may
        // be unloaded only after this walk has read it.
        for (bool more = tone.GetFirstParam(copy.slot, param, value); more; more = tone.GetNextParam(param, value))
            tone.SetParam(kSystem, param, value, false);
        tone.UnloadModel(copy.slot);
    }

    for (u32 param = 0x3F200012; param <= 0x3F200015; ++param)
        tone.SetParam(kSystem, param, Integer(0), false);
    _QvVALUE32EX value{};
    // A stored 0 becomes 1; everything else, a missing parameter included, becomes 0.
    const bool wasOff = tone.GetParam(kSystem, kParamInvertedSwitch, value) && NumberOf(value) == 0.0;
    tone.SetParam(kSystem, kParamInvertedSwitch, Integer(wasOff ? 1 : 0), false);
    tone.SetParam(kSystem, kParamTweak, Integer(0), false);
    tone.SetParam(kSystem, 0x3F20001C, Float(0.0), false);
    tone.SetParam(kSystem, 0x3F20001D, Float(0.0), false);
    // Must be read before the two slots are unloaded. Either one being enabled turns the switch
    // on.
    const bool switchOn = tone.IsModelEnabled(kSwitchPre) || tone.IsModelEnabled(kSwitchPost);
    tone.SetParam(kSystem, kParamSwitch, Integer(switchOn ? 1 : 0), false);
    tone.UnloadModel(kSwitchPre);
    tone.UnloadModel(kSwitchPost);

    const u32 volume = VolumeSlot(tone);
    tone.LoadModel(volume, kModelVolume, 0);
    tone.EnableModel(volume, true);
    Reactivate(tone, volume, 0x3F000004);
}

}  // namespace

// Adding scales the compressor by 31/16 and removing by 16/31. Both directions leave the modified
// flag as they found it.
void QvCWZRPatchTranslate::AddRemoveZR200Stuff(QvDocPatch& tone, bool add)
{
    const KeepModified keep(tone);
    if (!add) {
        tone.UnloadModel(kPostEQ);
        ScaleCompressor(tone, 16.0 / 31.0);
        // Going down, any positive selection becomes 1; going up, it becomes 2. A selection of 0
        // stays 0 both ways.
        if (ParamNumber(tone, kSystem, kParamAmpSelect, 0.0) > 0.0)
            tone.SetParam(kSystem, kParamAmpSelect, Integer(1), false);
        ReplaceModels(tone, Limits::B);
        return;
    }
    // The 0.5 defaults go into a freshly loaded equalizer only, so one that already holds this
    // model keeps its settings.
    if (tone.GetLoadedModel(kPostEQ, nullptr) != kModelPostEQ) {
        tone.LoadModel(kPostEQ, kModelPostEQ, 0);
        for (const u32 param :
             {0x3F100001u, 0x3F100003u, 0x3F100005u, 0x3F100007u, 0x3F100000u, 0x3F100002u, 0x3F100004u, 0x3F100006u})
            tone.SetParam(kPostEQ, param, Float(0.5), true);
    }
    for (const u32 slot : {kVolumePre, kVolumePost})
        tone.SetParam(slot, 0x3F000004, Float(0.0), false);
    // A threshold of 0.5 sets the level to 0.0, whereas a threshold of 1.0 with a level of 0.4
    // gives 0.775. The 0.999 bound lets values a hair under 1.0 count as full.
    if (ParamNumber(tone, kCompressor, kParamCompThreshold, 1.0) <= 0.999)
        tone.SetParam(kCompressor, kParamCompLevel, Float(0.0), false);
    else
        ScaleCompressor(tone, 31.0 / 16.0);
    // Fills gaps only; values already set in this range survive.
    for (u32 param = 0x3F200009; param <= 0x3F200016; ++param) {
        if (!IsParamSet(tone, kSystem, param))
            tone.SetParam(kSystem, param, Integer(0), true);
    }
    if (ParamNumber(tone, kSystem, kParamAmpSelect, 0.0) > 0.0)
        tone.SetParam(kSystem, kParamAmpSelect, Integer(2), false);
}

// Has no work on removal. Unlike the ZR200 and VQN steps it does not restore the modified flag.
void QvCWZRPatchTranslate::AddRemoveZR210Stuff(QvDocPatch& tone, bool add)
{
    if (!add)
        return;
    tone.EnableModel(kAmp, true);
    QvDocPatch::SetParamIfUnset(tone, kSystem, 0x3F200017, FloatBits(0x3F49930C));
    tone.SetParam(kSystem, kParamInvertedSwitch, Integer(0), true);
}

// Acts on removal only: an amp at index 0x49 is replaced, one at 0x48 stays.
void QvCWZRPatchTranslate::AddRemoveZR300Stuff(QvDocPatch& tone, bool add)
{
    if (!add)
        ReplaceModels(tone, Limits::D);
}

void QvCWZRPatchTranslate::AddRemoveKelgroveStuff(QvDocPatch& tone, bool add)
{
    if (!add)
        return;
    for (const u32 param : {0x3F200028u, kParamKelgroveLevel}) {
        if (!IsParamSet(tone, kSystem, param))
            tone.SetParam(kSystem, param, Float(0.0), true);
    }
}

void QvCWZRPatchTranslate::AddRemoveVQNStuff(QvDocPatch& tone, bool add, u32 target)
{
    const KeepModified keep(tone);
    if (add)
        AddVQN(tone, target);
    else
        RemoveVQN(tone);
}

void QvCWZRPatchTranslate::TranslateVQNToKelgroveStuff(QvDocPatch& tone, bool up, u32 target)
{
    if (up) {
        // Read before the VQN step is undone, because that reloads the System model. The Kelgrove
        // step may fill the level with 0.0, so the saved value is written last.
        const double level = ParamNumber(tone, kSystem, kParamVQNLevel, 0.0);
        AddRemoveVQNStuff(tone, false, target);
        AddRemoveKelgroveStuff(tone, true);
        tone.SetParam(kSystem, kParamKelgroveLevel, Float(level), false);
    } else {
        const double level = ParamNumber(tone, kSystem, kParamKelgroveLevel, 0.0);
        // AddVQN sets kParamVQNLevel to 0.0, so the level must be written after this call.
        AddRemoveVQNStuff(tone, true, target);
        tone.SetParam(kSystem, kParamVQNLevel, Float(level), false);
    }
}
