// The translator's steps into and out of the Kelgrove 2 layout (H) and from
// the oldest generation into the Nebra layout (N).
#include "QvCWZRPatchTranslate.h"

#include "QvPatchTranslateUtil.h"
#include "QvVQNToneBuffer.h"

#include <algorithm>
#include <map>
#include <vector>

using namespace qvtranslate;

namespace {

// Converts tones between slot layouts by moving each loaded model to its new slot and rewriting
// the few parameters whose meaning changes with it. The two directions of the KG2 conversion run
// through OnCopy, so a refusal halfway leaves the caller's tone as it was. Going up, the chain
// order of the effects becomes a position parameter on numbered FX slots; going down, that
// position picks the PRE or POST slot again. The Nebra conversion writes straight into the tone,
// since it has no way to refuse, and it must place the models before it converts the values in
// their new slots.
constexpr u32 kAmpCategoryPreAmp = 0x04;
constexpr u32 kParamPosition = 0x3F20002B;
constexpr u32 kTypePosition = 0x10;
constexpr u32 kPositionPreFirst = 25;
constexpr u32 kPositionPostFirst = 32;
// Marks a position as PRE. Positions 16 to 25 carry this bit and 32 to 41 do not, so ten PRE
// effects counted down from 25 and ten POST effects counted up from 32 stay on their own side.
constexpr u32 kPositionPreBit = 0x10;
constexpr u32 kParamSync = 0x3F200000;
constexpr u32 kParamSyncOn = 0x3F20002F;
constexpr i32 kSyncDefault = 6;
constexpr u32 kParamVolumeLevel = 0x3F000003;
constexpr u32 kMaxEffects = 10;

// An amp parameter and the System parameter that holds the same value in the KG2 layout; both
// directions walk this one table.
struct ParamMove {
    u32 ampParam;
    u32 systemParam;
};
constexpr ParamMove kAmpSystemParams[] = {{0x3F200019, 0x3F20002C}, {0x3F20001A, 0x3F20002D}};

bool IsPreEffectSlot(u32 slot)
{
    return slot == kGate || (slot >= kVolumePre && slot <= 0x20009) || slot == kSwitchPre;
}
bool IsPostEffectSlot(u32 slot)
{
    return slot == kPostEQ || (slot >= kCompressor && slot <= kSwitchPost);
}

// The position's bits: an integer's word as it stands, a float's whole
// number (0 when it has none that fits).
u32 PositionWord(const _QvVALUE32EX& position)
{
    if (position.type != QvDocPatch::kValueTypeFloat)
        return position.value;
    const double number = NumberOf(position);
    // The range is tested before the cast because converting a double that does not fit is
    // undefined; a NaN fails both comparisons and gives 0 too.
    return number >= 0.0 && number < 4294967296.0 ? static_cast<u32>(number) : 0;
}

bool HasSlot(const QvDocPatch& tone, u32 slot)
{
    // Slot 0 counts as absent, so an entry of a block's slot pair can be 0.
    return slot != 0 && tone.GetModelPtr(slot) != nullptr;
}

// The note-sync value of an effect in the Kelgrove 2 form and back.
void SyncUp(QvDocPatch& tone, u32 slot)
{
    _QvVALUE32EX value{};
    if (!tone.GetParam(slot, kParamSync, value))
        return;
    const double number = NumberOf(value);
    // One number becomes a switch and a value: 4 gives on with 4 kept, while 0 gives off with the
    // value set to 6, so that switching it on later finds a usable value.
    tone.SetParam(slot, kParamSyncOn, Integer(number > 0.0 ? 1 : 0), false);
    if (number == 0.0)
        tone.SetParam(slot, kParamSync, Integer(kSyncDefault), false);
}

void SyncDown(QvDocPatch& tone, u32 slot)
{
    _QvVALUE32EX on{};
    if (!tone.GetParam(slot, kParamSyncOn, on))
        return;
    // Reverses the split: off is stored as 0 again, and on with a value of 0 becomes 6, because 0
    // alone would mean off in this layout.
    if (NumberOf(on) == 0.0)
        tone.SetParam(slot, kParamSync, Integer(0), false);
    else if (ParamNumber(tone, slot, kParamSync, 0.0) == 0.0)
        tone.SetParam(slot, kParamSync, Integer(kSyncDefault), false);
    tone.RemoveParam(slot, kParamSyncOn);
}

void MoveParam(QvDocPatch& tone, u32 fromSlot, u32 fromParam, u32 toSlot, u32 toParam)
{
    _QvVALUE32EX value{};
    if (!tone.GetParam(fromSlot, fromParam, value))
        return;
    // The source is removed only once the target has taken the value, so a failed write does not
    // lose it.
    if (tone.SetParam(toSlot, toParam, value, false))
        tone.RemoveParam(fromSlot, fromParam);
}

// Sorts the loaded slots into lists first and changes the tone only after the walk, so the walk
// never runs over slots that are being moved. The refusal for too many effects also comes before
// the first change.
bool KG1ToKG2(QvDocPatch& tone)
{
    const bool ampVisible = tone.IsSlotVisible(kAmp);
    const bool preAmp = Category(tone.GetLoadedModel(kAmp, nullptr)) == kAmpCategoryPreAmp;
    std::vector<u32> removed;
    std::vector<std::pair<u32, u32>> moves;
    std::vector<u32> pre;
    std::vector<u32> post;
    u32 model = 0;
    u32 slot = 0;
    for (bool more = tone.GetFirstModel(model, slot, nullptr); more; more = tone.GetNextModel(model, slot, nullptr)) {
        // A hidden cab or VOR belongs to a visible amp and goes along with it; any other hidden
        // slot is dropped, and so is the cab of a preamp.
        const bool keptHidden = (slot == kCab || slot == kVOR) && ampVisible;
        if ((!tone.IsSlotVisible(slot) && !keptHidden) || (slot == kCab && preAmp)) {
            removed.push_back(slot);
            continue;
        }
        switch (slot) {
        case kSystem: moves.push_back({slot, kKG2System}); break;
        case kAmp: moves.push_back({slot, preAmp ? kKG2PreAmp : kKG2Amp}); break;
        case kCab: moves.push_back({slot, kKG2Cab}); break;
        case kVOR: moves.push_back({slot, kKG2VOR}); break;
        default:
            if (IsPreEffectSlot(slot))
                pre.push_back(slot);
            else if (IsPostEffectSlot(slot))
                post.push_back(slot);
            else
                removed.push_back(slot);
        }
    }
    if (pre.size() > kMaxEffects || post.size() > kMaxEffects || pre.size() + post.size() > kMaxEffects)
        return false;

    for (const u32 gone : removed)
        tone.UnloadModel(gone);
    for (const auto& [from, to] : moves) {
        // A cab or VOR kept although hidden has to be visible in the new layout, so the flag is
        // set before the move.
        tone.SetSlotVisible(from, true);
        tone.MoveModel(from, to);
    }
    u32 fx = kKG2FxFirst;
    auto placeEffect = [&tone, &fx](u32 from, u32 position) {
        tone.MoveModel(from, fx);
        // Written after the move, since the parameter belongs to the model in its new FX slot.
        tone.SetParam(fx, kParamPosition, {kTypePosition, position}, false);
        if (tone.GetLoadedModel(fx, nullptr) == kModelVolume)
            QvDocPatch::SetParamIfUnset(tone, fx, kParamVolumeLevel, Float(1.0));
        SyncUp(tone, fx);
        ++fx;
    };
    // PRE effects are placed from the last to the first, so the one nearest the amp gets 25. Three
    // of them in chain order a, b, c end at 23, 24 and 25, with c in the first FX slot. POST
    // effects then count up from 32 in chain order.
    u32 position = kPositionPreFirst;
    for (auto it = pre.rbegin(); it != pre.rend(); ++it)
        placeEffect(*it, position--);
    position = kPositionPostFirst;
    for (const u32 from : post)
        placeEffect(from, position++);

    const u32 amp = preAmp ? kKG2PreAmp : kKG2Amp;
    // Read before the loop below, which takes the parameter away from the amp.
    const bool boosted = ParamNumber(tone, amp, kAmpSystemParams[0].ampParam, 0.0) > 0.0;
    for (const ParamMove& move : kAmpSystemParams)
        MoveParam(tone, amp, move.ampParam, kKG2System, move.systemParam);
    if (boosted)
        tone.SetParam(kKG2System, 0x3F20002E, Integer(1), false);

    static_cast<void>(QvDocPatch::FillKG2Patch(tone));  // always succeeds
    RenameModel(tone, kKG2System, 0x3E700003);
    return true;
}

// The slot of the ZR layout an effect of the Kelgrove 2 layout goes to; 0
// for a model that has none.
u32 TargetOf(u32 model, bool pre)
{
    // Tested ahead of the categories: this model is in category 0x0B as well and would otherwise
    // land in the compressor slot.
    if (model == 0x20B0000)
        return kGate;
    switch (Category(model)) {
    case 0x00:
    case 0x05:
    case 0x0A: return pre ? kStompPre : kStompPost;
    case 0x02: return pre ? kDelayPre : kDelayPost;
    case 0x01:
    case 0x03: return pre ? kModPre : kModPost;
    case 0x04: return pre ? kReverbPre : kReverbPost;
    case 0x06: return kWah;
    // Volume, like wah, compressor and Post EQ, has one target whatever its position, so a second
    // one of the same kind finds the target taken and the translation is refused.
    case 0x07: return kVolumePre;
    case 0x0B: return kCompressor;
    case 0x0C: return kPostEQ;
    default: return 0;
    }
}

// Blocks that may sit before or after the amp but not in both places at once. A delay at position
// 25 and another at 32 would need both delay slots, which ends the translation.
constexpr std::pair<u32, u32> kPrePostPairs[] = {
    {kStompPre, kStompPost},   {kModPre, kModPost},       {kDelayPre, kDelayPost},
    {kReverbPre, kReverbPost}, {kVolumePre, kVolumePost}, {kSwitchPre, kSwitchPost},
};

// Adds, hidden and disabled, the default tone's model of each block the tone
// lacks.
void AddMissingDefaults(QvDocPatch& tone)
{
    QvDocPatch defaults(0x80006, QvVersion(1), QvDocPatch::kFileVersion, tone.GetInstanceKind());
    static_cast<void>(defaults.SetPatchWithDefaults());  // always succeeds
    for (const QvVQNBlockSlots& pair : kQvVQNBlockSlots) {
        if (HasSlot(tone, pair.first) || HasSlot(tone, pair.second))
            continue;
        const u32 from = HasSlot(defaults, pair.first) ? pair.first : pair.second;
        if (!HasSlot(defaults, from))
            continue;
        const QvDocPatch::MODEL* source = defaults.GetModelPtr(from);
        u32 model = source->id;
        if (from == kAmp)
            model = 0x20000;
        else if (from == kCab)
            model = 0x1020000;
        tone.LoadModel(from, model, 0);
        tone.SetSlotVisible(from, false);
        tone.GetModelPtr(from)->params = source->params;
    }
}

// Whether a slot past FX10 in the effects range holds a model: the older
// layout has room for ten effects at most.
bool HoldsEffectPastFX10(QvDocPatch& tone)
{
    const u32 first = kKG2FxFirst + kKG2FxCount;
    u32 model = 0;
    u32 slot = 0;
    for (bool more = tone.GetFirstModel(model, slot, nullptr); more; more = tone.GetNextModel(model, slot, nullptr)) {
        if (slot >= first && slot < kKG2System && model != QvDocPatch::kNoModel)
            return true;
    }
    return false;
}

// Plans the whole move in a map before moving anything, so that two effects claiming one slot are
// noticed. Parameters are already rewritten by then, so it must work on a copy.
bool KG2ToKG1(QvDocPatch& tone)
{
    static_cast<void>(QvDocPatch::RemoveEmptyKG2Slots(tone));  // always succeeds
    if (HoldsEffectPastFX10(tone))
        return false;
    tone.UnloadModel(kKG2Gate);
    u32 ampSource = kKG2Amp;
    if (tone.GetModelPtr(kKG2PreAmp) != nullptr) {
        // A disabled preamp gives way to the amp. An enabled one takes the amp slot alone, without
        // a cab; together with a loaded amp it is refused, because the target layout has one amp
        // slot for the two.
        if (!tone.IsModelEnabled(kKG2PreAmp)) {
            tone.UnloadModel(kKG2PreAmp);
        } else {
            if (tone.GetModelPtr(kKG2Amp) != nullptr)
                return false;
            ampSource = kKG2PreAmp;
            tone.UnloadModel(kKG2Cab);
        }
    }

    // The four fixed targets are entered first, so the effects found below are checked against
    // them as well.
    std::map<u32, u32> targets;  // target slot to source slot
    targets[kSystem] = kKG2System;
    targets[kAmp] = ampSource;
    targets[kCab] = kKG2Cab;
    targets[kVOR] = kKG2VOR;
    for (u32 k = 0; k < kKG2FxCount; ++k) {
        const u32 fx = kKG2FxFirst + k;
        const u32 model = tone.GetLoadedModel(fx, nullptr);
        if (model == QvDocPatch::kNoModel) {
            tone.UnloadModel(fx);
            continue;
        }
        if ((model >> 24) != 0x02)
            return false;
        _QvVALUE32EX position{};
        const bool placed = tone.GetParam(fx, kParamPosition, position);
        // The target slot expresses the position from here on, and the sync switch has no place in
        // that layout. Both are dealt with now, while the effect is still in its FX slot.
        tone.RemoveParam(fx, kParamPosition);
        SyncDown(tone, fx);
        if (!placed)
            continue;
        // For example, 25 is 0x19 and has the bit, so a delay goes to the PRE slot; 32 is 0x20 and
        // lacks it, so the delay goes to the POST slot.
        const bool pre = (PositionWord(position) & kPositionPreBit) != 0;
        const u32 target = TargetOf(model, pre);
        if (target == 0 || targets.count(target) != 0)
            return false;
        targets[target] = fx;
    }
    for (const auto& [first, second] : kPrePostPairs) {
        if (targets.count(first) != 0 && targets.count(second) != 0)
            return false;
    }

    for (const auto& [target, source] : targets) {
        // The fixed targets were entered without checking that their source exists, so absent ones
        // are passed over here and left to the defaults.
        if (tone.GetModelPtr(source) == nullptr)
            continue;
        if (!tone.MoveModel(source, target))
            return false;
        if (tone.GetLoadedModel(target, nullptr) == kModelVolume)
            tone.RemoveParam(target, kParamVolumeLevel);
    }
    AddMissingDefaults(tone);
    // After the defaults, so a tone without an amp hands its values to the
    // default amp instead of losing them.
    for (const ParamMove& move : kAmpSystemParams)
        MoveParam(tone, kSystem, move.systemParam, kAmp, move.ampParam);
    RenameModel(tone, kSystem, 0x3E700000);
    return true;
}

// Runs a step on a copy and keeps the result only on success.
bool OnCopy(QvDocPatch& tone, bool (*step)(QvDocPatch&))
{
    QvDocPatch work(tone.GetProductID(), tone.GetProductVersion(), tone.GetFileVersion(), tone.GetInstanceKind());
    work = tone;
    if (!step(work))
        return false;
    tone = work;
    return true;
}

constexpr u32 kModelEmpty = 0x7FFFFF02;
// The source product whose gate and delay time need other formulas than those of the remaining
// sources.
constexpr u32 kOldestProductLast = 0x600;

// Moves a slot keeping its flags; false when it is absent.
bool Place(QvDocPatch& tone, u32 from, u32 to)
{
    return tone.MoveModel(from, to);
}

void PlaceEmpty(QvDocPatch& tone, u32 slot)
{
    tone.LoadModel(slot, kModelEmpty, 0);
}

// A placed volume takes the current volume model, keeping its enabled flag.
void RenewVolume(QvDocPatch& tone, u32 slot)
{
    if (!HasSlot(tone, slot))
        return;
    // Read before the load, which would lose the flag.
    const bool enabled = tone.IsModelEnabled(slot);
    tone.LoadModel(slot, kModelVolume, 0);
    tone.EnableModel(slot, enabled);
    tone.SetParam(slot, kParamVolumeLevel, Float(0.0), true);
    tone.SetParam(slot, 0x3F000004, Float(0.0), true);
}

// The POST chain; answers the slot the POST volume went to (0 for none) and
// whether the delay went to PostFX2.
void PlacePostChain(QvDocPatch& tone, u32& volumeAt, bool& delayPlaced)
{
    const u32 fx1 = kNebraPostFx, fx2 = kNebraPostFx + 1, fx3 = kNebraPostFx + 2, fx4 = kNebraPostFx + 3;
    const bool volume = HoldsModel(tone, kVolumePost);
    const bool mod = HoldsModel(tone, kModPost);
    const bool delay = HoldsModel(tone, kDelayPost);
    delayPlaced = false;
    volumeAt = 0;
    // Volume comes first unless modulation and an enabled delay are both there. With both, the
    // order is modulation, delay, reverb, volume. A disabled delay next to a modulation gives up
    // its place, and delayPlaced stays false.
    if (volume && (!mod || !delay || !tone.IsModelEnabled(kDelayPost))) {
        Place(tone, kVolumePost, fx1);
        volumeAt = fx1;
        if (mod) {
            Place(tone, kModPost, fx2);
        } else if (delay) {
            Place(tone, kDelayPost, fx2);
            delayPlaced = true;
        } else {
            PlaceEmpty(tone, fx2);
        }
        Place(tone, kReverbPost, fx3);
        PlaceEmpty(tone, fx4);
        return;
    }
    Place(tone, kModPost, fx1);
    delayPlaced = Place(tone, kDelayPost, fx2);
    Place(tone, kReverbPost, fx3);
    if (volume) {
        Place(tone, kVolumePost, fx4);
        volumeAt = fx4;
    } else {
        PlaceEmpty(tone, fx4);
    }
}

void ConvertAmpLevel(QvDocPatch& tone)
{
    constexpr u32 kParamLevel = 0x3F100005;
    _QvVALUE32EX value{};
    if (!tone.GetParam(kNebraAmp, kParamLevel, value)) {
        tone.SetParam(kNebraAmp, kParamLevel, Float(0.7), false);
        return;
    }
    // A level of 0.7 gives -4.8, which is stored as -4.8 / 48 + 1 = 0.9. When the other parameter
    // is not above 0, 4 more is taken off: -8.8, stored as about 0.817. The cap at 0 keeps the
    // result from passing 1.0.
    double level = (1.0 - NumberOf(value)) * -16.0;
    if (ParamNumber(tone, kNebraAmp, 0x3F000008, 0.0) <= 0.0)
        level -= 4.0;
    level = std::min(level, 0.0);
    tone.SetParam(kNebraAmp, kParamLevel, Float(level / 48.0 + 1.0), false);
}

}  // namespace

bool QvCWZRPatchTranslate::TranslateKG1ToKG2(QvDocPatch& tone, bool up)
{
    return up ? T8KG1ToKG2(tone) : T8KG2ToKG1(tone);
}

bool QvCWZRPatchTranslate::T8KG1ToKG2(QvDocPatch& tone)
{
    return OnCopy(tone, KG1ToKG2);
}

bool QvCWZRPatchTranslate::T8KG2ToKG1(QvDocPatch& tone)
{
    return OnCopy(tone, KG2ToKG1);
}

// Clears all eight FX slots before placing anything, so nothing left in them mixes with the new
// chain. The PRE order is fixed: gate, volume, wah, stomp.
bool QvCWZRPatchTranslate::TranslateKELToNebrakel(QvDocPatch& tone, i32, u32 sourceProduct, u32)
{
    for (u32 k = 0; k < 4; ++k) {
        tone.UnloadModel(kNebraPreFx + k);
        tone.UnloadModel(kNebraPostFx + k);
    }
    Place(tone, kSystem, kNebraSystem);
    Place(tone, kAmp, kNebraAmp);
    Place(tone, kCab, kNebraCab);

    const u32 gate = kNebraPreFx;
    // The product test stands last so that the gate moves for every source; only the threshold
    // change depends on the product. There, -30 becomes -96 + 30 = -66.
    if (HoldsModel(tone, kGate) && Place(tone, kGate, gate) && sourceProduct == kOldestProductLast) {
        _QvVALUE32EX value{};
        if (tone.GetParam(gate, 0x3F000000, value))
            tone.SetParam(gate, 0x3F000000, Float(-96.0 - NumberOf(value)), false);
    }
    const u32 volumePre = kNebraPreFx + 1;
    const bool volumePrePlaced = Place(tone, kVolumePre, volumePre);
    const u32 wah = kNebraPreFx + 2;
    if (Place(tone, kWah, wah)) {
        // Only the slot carries over from the old wah: its model is replaced and these three
        // parameters start at 0.
        tone.LoadModel(wah, 0x2060000, 0);
        for (u32 param = 0x3F000001; param <= 0x3F000003; ++param)
            tone.SetParam(wah, param, Float(0.0), true);
    }
    Place(tone, kStompPre, kNebraPreFx + 3);

    u32 volumeAt = 0;
    bool delayPlaced = false;
    PlacePostChain(tone, volumeAt, delayPlaced);

    // The VOR itself gets no slot here. Its level is handed to the reverb, so this has to follow
    // the POST chain, which brings the reverb to this slot.
    const u32 reverb = kNebraPostFx + 2;
    if (tone.IsModelEnabled(kVOR)) {
        const double level = ParamNumber(tone, kVOR, 0x3F100000, 0.0);
        tone.SetParam(reverb, 0x3F200032, Float(level), false);
    }
    if (volumePrePlaced)
        RenewVolume(tone, volumePre);
    if (volumeAt != 0)
        RenewVolume(tone, volumeAt);
    ConvertAmpLevel(tone);

    const u32 delay = kNebraPostFx + 1;
    _QvVALUE32EX time{};
    if (delayPlaced && tone.GetParam(delay, 0x3F100000, time)) {
        const double number = NumberOf(time);
        // A time of 500 from that one product becomes 0.5; from any other source, 0.5 becomes
        // 1.575.
        const double scaled = sourceProduct == kOldestProductLast ? number / 1000.0 : number * 3.15;
        tone.SetParam(delay, 0x3F100000, Float(scaled), false);
    }
    tone.SetProductID(0x130011);
    tone.SetProductVersion(QvVersion(0x01000000));
    return true;
}
