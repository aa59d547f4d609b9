// The oldest-generation conversion (class-0 tones with old model ids and old
// parameters into the ZR layout), the default parameters and model swaps the
// translator shares, and the process-wide supported-model list.
//
// Old values come from files and devices and may be anything: a value that is
// not finite counts as 0, and a computed value that is not finite is stored
// as 0, so every conversion ends and writes finite numbers only.
#include "QvCWZRPatchTranslate.h"
#include "QvLock.h"
#include "QvLockHold.h"
#include "QvModelDefaultParams.h"
#include "QvPatchModelTables.h"
#include "QvSystemUtils.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <vector>

namespace {
using PARAMVAL = QvDocPatch::PARAMVAL;
using ParamList = QvArray<PARAMVAL>;

// Rebuilds an old tone slot by slot: each step looks at the loaded model and then leaves it,
// unloads it, or swaps it for a current one. A swap first copies out the old model and parameters,
// then loads the new model with its table defaults, and the step writes converted old values over
// those defaults. The amp has to be done first, because the cab and VOR steps depend on the amp
// then loaded. One effect tweak value is passed through the steps, and the last one to set it
// wins. Slots still empty are filled at the end, before the tweak is stored.
constexpr u32 kNoModel = QvDocPatch::kNoModel;
// Tones of this product keep a supported model's parameters; see KeptAsSupported.
constexpr u32 kOlderInterfaceProduct = 0x80000;

constexpr u32 kSlotSystem = 0x10000;
constexpr u32 kSlotGate = 0x20000;
constexpr u32 kSlotVolumePre = 0x20001;
constexpr u32 kSlotWah = 0x20002;
constexpr u32 kSlotStompPre = 0x20003;
constexpr u32 kSlotModPre = 0x20004;
constexpr u32 kSlotDelayPre = 0x20005;
constexpr u32 kSlotReverbPre = 0x20006;
constexpr u32 kSlotAmp = 0x30000;
constexpr u32 kSlotCab = 0x30001;
constexpr u32 kSlotAmpModulation = 0x30002;  // the older interface's amp tremolo
constexpr u32 kSlotVOR = 0x30003;
constexpr u32 kSlotPostEQ = 0x30004;
constexpr u32 kSlotCompressor = 0x50000;
constexpr u32 kSlotStompPost = 0x50001;
constexpr u32 kSlotVolumePost = 0x50002;
constexpr u32 kSlotModPost = 0x50003;
constexpr u32 kSlotDelayPost = 0x50004;
constexpr u32 kSlotReverbPost = 0x50005;

constexpr u32 kModelSystem = 0x3E700000;
constexpr u32 kModelVOR = 0x20B0002;
constexpr u32 kModelAmpFallback = 0x2002E;
constexpr u32 kModelAmpTremoloOld = 0x2010000;
constexpr u32 kModelTremolo = 0x203000A;

constexpr u32 kParamFxTweak = 0x3F200004;
// A separate unset mark is needed because 0 is a real value, the compressor's. If no step sets the
// tweak, 8 is stored.
constexpr i32 kFxTweakUnset = -1;
constexpr i32 kFxTweakNone = 8;
constexpr i32 kFxTweakCompressor = 0;
constexpr i32 kFxTweakAutoSwell = 1;
constexpr i32 kFxTweakDelay = 13;

u32 CategoryOf(u32 model)
{
    // Bits 16 to 23 of the id: 0x2030004 gives 0x03.
    return (model >> 16) & 0xFF;
}

// --- Numbers -----------------------------------------------------------------------

// A stored value by its type word: float bits for 1, a signed integer for any
// other word. A float that is not finite counts as 0.
double NumberOf(const _QvVALUE32EX& value)
{
    if (value.type == QvDocPatch::kValueTypeFloat) {
        const float number = std::bit_cast<float>(value.value);
        return std::isfinite(number) ? number : 0.0;
    }
    // The cast to a signed type lets the word 0xFFFFFFFF read as -1.
    return static_cast<i32>(value.value);
}

// The float to store for a computed value: 0 for one that is not finite or
// does not fit a float.
float FiniteFloat(double number)
{
    // Checked ahead of the cast, since converting a double beyond the float range is undefined.
    if (!std::isfinite(number) || std::fabs(number) > FLT_MAX)
        return 0.0f;
    return static_cast<float>(number);
}

// The same, where a denormal result also becomes 0.
float NormalOrZero(double number)
{
    const float value = FiniteFloat(number);
    return std::fpclassify(value) == FP_SUBNORMAL ? 0.0f : value;
}

// A 7-bit old value as a 0-1 float.
double Raw(double value)
{
    return value / 127.0;
}

// An old rate (halved until it is at most 15) onto 0-1.
double RateToUnit(double rate)
{
    // An infinite rate would never drop to 15, and the loop below would not end.
    if (!std::isfinite(rate))
        return 0.0;
    while (rate > 15.0)
        rate /= 2.0;
    // Rates below 0.1 count as 0.1, so the result stays within 0 to 1. A rate of 1000 is halved
    // seven times to 7.8125 and gives about 0.518.
    return (std::max(rate, 0.1) - 0.1) / 14.9;
}

// The rate of an old modulation period: 1000 / (period times scale), 1000 for 0.
double RateOfPeriod(double period, double scale)
{
    // A period of 0 would divide by zero. As an example, period 10 with scale 50 gives 1000 / 500
    // = 2.
    return period == 0.0 ? 1000.0 : 1000.0 / (period * scale);
}

double SCurve(double value)
{
    if (value > 0.0 && value <= 0.5)
        return NormalOrZero(0.5 * std::cbrt(2.0 * value));
    if (value > 0.5 && value < 1.0)
        return NormalOrZero(1.0 - 0.5 * std::cbrt(2.0 - 2.0 * value));
    return NormalOrZero(value);
}

// A delay time in milliseconds (halved until it is at most 2000) onto 0-1.
double DelayTimeToUnit(double ms)
{
    // As with the rate, infinity would keep the halving loop running for good.
    if (!std::isfinite(ms))
        return 0.0;
    while (ms > 2000.0)
        ms /= 2.0;
    // Times below 20 count as 20. A time of 5000 is halved to 1250 and gives 1230 / 1980, about
    // 0.62.
    return (std::max(ms, 20.0) - 20.0) / 1980.0;
}

// The number of a set parameter of the list.
bool FindNumber(const ParamList& params, u32 id, double& number)
{
    for (u32 i = 0; i < params.GetCount(); ++i) {
        const PARAMVAL& param = *params.Get(i);
        // Entries whose set flag is 0 count as missing. The first match wins, and number is left
        // alone when nothing matches.
        if (param.set != 0 && param.id == id) {
            number = NumberOf(param.value);
            return true;
        }
    }
    return false;
}

void SetFloat(QvDocPatch& tone, u32 slot, u32 param, double number)
{
    // Goes through FiniteFloat, so a step may pass the result of any calculation without checking
    // it first.
    const _QvVALUE32EX value{QvDocPatch::kValueTypeFloat, std::bit_cast<u32>(FiniteFloat(number))};
    tone.SetParam(slot, param, value, false);
}

void SetInteger(QvDocPatch& tone, u32 slot, u32 param, i32 number)
{
    const _QvVALUE32EX value{QvDocPatch::kValueTypeInteger, static_cast<u32>(number)};
    tone.SetParam(slot, param, value, false);
}

// --- Slots ---------------------------------------------------------------------------

// Loads the model with no parameters but the default rows of defaultsOf for
// this slot; the slot ends disabled.
void LoadWithDefaults(QvDocPatch& tone, u32 slot, u32 model, u32 defaultsOf)
{
    tone.LoadModel(slot, model, 0);
    // Parameters that came with the load are dropped, so the default table alone decides what the
    // slot starts with.
    tone.GetModelPtr(slot)->params.Clear();
    ParamList defaults(8, 8);
    QvCWZRPatchTranslate::GetDefaultParams(defaultsOf, slot, defaults);
    for (u32 i = 0; i < defaults.GetCount(); ++i) {
        const PARAMVAL& param = *defaults.Get(i);
        tone.SetParam(slot, param.id, param.value, false);
    }
}

void SwapModel(QvDocPatch& tone, u32 slot, u32 newModel)
{
    u32 oldModel = kNoModel;
    ParamList oldParams(8, 8);
    QvCWZRPatchTranslate::TranslateSwapModel(tone, slot, newModel, oldModel, oldParams);
}

// A slot whose model a step has just swapped: the old model and parameters,
// and the new slot's values.
class SwappedSlot {
public:
    SwappedSlot(QvDocPatch& tone, u32 slot, u32 newModel) : tone(tone), slot(slot)
    {
        QvCWZRPatchTranslate::TranslateSwapModel(tone, slot, newModel, oldModel, oldParams);
    }

    // Reads the copy made at the swap. An id used by both the old and the new model therefore
    // still gives the old value, even after Set has written the same id.
    bool Old(u32 id, double& number) const { return FindNumber(oldParams, id, number); }
    // Reads the slot as it is now, which may be a default or a value that Set has just written.
    bool Current(u32 id, double& number) const
    {
        _QvVALUE32EX value{};
        if (!tone.GetParam(slot, id, value))
            return false;
        number = NumberOf(value);
        return true;
    }
    void Set(u32 id, double number) { SetFloat(tone, slot, id, number); }

private:
    QvDocPatch& tone;
    u32 slot;
    u32 oldModel = kNoModel;
    ParamList oldParams{8, 8};
};

// A supported model stays. An older-interface tone keeps the slot as it is;
// any other tone keeps the model with its default parameters.
bool KeptAsSupported(QvDocPatch& tone, u32 slot)
{
    const u32 model = tone.GetLoadedModel(slot, nullptr);
    if (model == kNoModel || !QvCWZRPatchTranslate::IsModelSupported(model))
        return false;
    // Swapping a model for itself resets its parameters to the defaults and keeps the enabled
    // flag.
    if (tone.GetProductID() != kOlderInterfaceProduct)
        SwapModel(tone, slot, model);
    return true;
}

// An old id and the id it becomes.
struct IdPair {
    u32 from;
    u32 to;
};

// The id an old one becomes in the table; false when the table lacks it.
template <size_t N>
bool Lookup(const IdPair (&table)[N], u32 from, u32& to)
{
    // Leaves the output untouched when nothing matches, and the first match decides.
    for (const IdPair& pair : table) {
        if (pair.from == from) {
            to = pair.to;
            return true;
        }
    }
    return false;
}

// Old amp indexes 0-31.
constexpr u32 kAmpByOldIndex[] = {
    0x2002E, 0x20001, 0x20026, 0x2001D, 0x20026, 0x20011, 0x20012, 0x20014, 0x20022, 0x2002D, 0x2001A,
    0x2001B, 0x2001D, 0x20008, 0x20029, 0x2000A, 0x20027, 0x20001, 0x20010, 0x2002C, 0x2002C, 0x20013,
    0x20015, 0x20010, 0x20001, 0x20026, 0x20024, 0x20024, 0x20014, 0x2000A, 0x20005, 0x2000C,
};

// Old cabinets 0x1000000 + 0-15.
constexpr u32 kOldCabBase = 0x1000000;
constexpr u32 kCabByOldIndex[] = {
    0x1020002, 0x1020006, 0x1020008, 0x1020007, 0x1020005, 0x102000B, 0x102000E, 0x102000C,
    0x102000A, 0x1020010, 0x102000F, 0x1020015, 0x1020014, 0x1020013, 0x1020011, 0x1020000,
};

constexpr u32 kVORLevelHalfAmps[] = {0x2000A, 0x2000C, 0x20011, 0x20014, 0x2001B, 0x2001D, 0x20026, 0x2002D};

// Three levels by the amp now loaded: 0 for the fallback amp, 0.5 for the listed ones, 0.35 for
// the rest.
double VORLevelFor(u32 amp)
{
    if (amp == kModelAmpFallback)
        return 0.0;
    return std::find(std::begin(kVORLevelHalfAmps), std::end(kVORLevelHalfAmps), amp) != std::end(kVORLevelHalfAmps)
               ? 0.5
               : 0.35;
}

constexpr IdPair kChorusFlangerModels[] = {
    {0x2030000, 0x2030004},
    {0x203000F, 0x2030004},
    {0x2030001, 0x2030006},
    {0x2030010, 0x2030006},
};
constexpr u32 kModelRotaryOld = 0x2030002;
constexpr u32 kModelTremoloOld = 0x2030003;

// A modulation the current devices know; the Mod POST dispatch keeps it.
bool IsCurrentModulation(u32 model)
{
    u32 index = 0;
    return model != 0 && PatchModelTables::IndexOf(PatchModelTables::Mod, model, index);
}

// The delay level curves: nine points each over 0-1.
constexpr u32 kCurvePoints = 9;
constexpr float kDelayTimeFactor[kCurvePoints] = {0, 0.441f, 0.664f, 0.887f, 0.887f, 1, 1, 1, 1};
constexpr float kDelayFeedbackGain[kCurvePoints] = {
    0, 0.0234375f, 0.05184937f, 0.08035278f, 0.125885f, 0.1949768f, 0.305481f, 0.4786377f, 1};
constexpr float kDelayFeedbackDb[kCurvePoints] = {-120, -30.5f, -24, -18.5f, -14, -10.5f, -8, -6.5f, -6};
constexpr float kDelayMixGain[kCurvePoints] = {0,         0.03161621f, 0.06997681f, 0.1083984f, 0.1697998f,
                                               0.263031f, 0.4120789f,  0.6456299f,  1};
// Delay times from this many milliseconds up leave the feedback unchanged, with a factor of 1.
constexpr double kDelayFullFactorMs = 1575.0;

// Works on the values now in the slot, so it has to run after the old values are converted and
// must run once only. Parameters that still hold their defaults go through the curves as well.
void ApplyDelayLevelCurves(SwappedSlot& delay)
{
    double factor = 1.0;
    double time = 0.0;
    if (delay.Current(0x3F100000, time)) {
        // Undoes DelayTimeToUnit to get milliseconds back: 0.5 is 1010 ms.
        const double ms = time * 1980.0 + 20.0;
        if (ms < kDelayFullFactorMs)
            factor = InterpolateTable(FiniteFloat(ms / kDelayFullFactorMs), kDelayTimeFactor, kCurvePoints);
    }
    double feedback = 0.0;
    if (delay.Current(0x3F100001, feedback)) {
        // The feedback is turned into a gain, scaled by the time factor, expressed in dB and
        // looked up in reverse. A feedback of 0.5 is the fifth point, 0.125885; with a factor of 1
        // that is about -18.0 dB, just above the fourth dB point of -18.5.
        const double gain = InterpolateTable(FiniteFloat(feedback), kDelayFeedbackGain, kCurvePoints);
        // Both factors are at most 1, so the level is at most 0 dB (or not a
        // number, which the table reads as its first point).
        const float db = static_cast<float>(20.0 * std::log10(factor * gain));
        delay.Set(0x3F100001, FindTablePosition(kDelayFeedbackDb, kCurvePoints, db));
    }
    double mix = 0.0;
    if (delay.Current(0x3F010001, mix)) {
        const double gain = InterpolateTable(FiniteFloat(mix), kDelayMixGain, kCurvePoints);
        // A full gain of 1 is stored as 0.5, and a gain of 0.125 as 0.25.
        delay.Set(0x3F010001, gain <= 0.0 ? 0.0 : NormalOrZero(0.5 * std::cbrt(gain)));
    }
}

// Rows of the fill step: when both slots are empty, the first gets the model.
struct FillRow {
    u32 slot;
    u32 alternate;
    u32 model;
    bool enabled;
};
constexpr FillRow kFillTable[] = {
    {kSlotSystem, kSlotSystem, kModelSystem, true},
    {kSlotAmp, kSlotAmp, kModelAmpFallback, true},
    {kSlotCab, kSlotCab, 0x1020000, true},
    {kSlotVOR, kSlotVOR, kModelVOR, true},
    {kSlotGate, kSlotGate, 0x20B0000, false},
    {kSlotCompressor, kSlotCompressor, 0x20B0001, false},
    {kSlotPostEQ, kSlotPostEQ, 0x20C0002, false},
    {kSlotWah, kSlotWah, 0x2060000, false},
    {kSlotVolumePre, kSlotVolumePost, 0x2070000, true},
    {kSlotStompPre, kSlotStompPost, 0x2050003, false},
    {kSlotModPost, kSlotModPre, 0x2030004, false},
    {kSlotDelayPost, kSlotDelayPre, 0x2020007, false},
    {kSlotReverbPost, kSlotReverbPre, 0x2040009, false},
};

// Looks only at whether a slot is empty, so models kept or converted by the steps stay. It has to
// run after them, because it also refills the slots they unloaded.
void FillMissingSlots(QvDocPatch& tone)
{
    for (const FillRow& row : kFillTable) {
        if (tone.GetLoadedModel(row.slot, nullptr) != kNoModel ||
            tone.GetLoadedModel(row.alternate, nullptr) != kNoModel)
            continue;
        // Cab and VOR defaults are listed under an amp rather than under their own model; a filled
        // slot takes those of the fallback amp.
        const bool ampDefaults = row.slot == kSlotCab || row.slot == kSlotVOR;
        LoadWithDefaults(tone, row.slot, row.model, ampDefaults ? kModelAmpFallback : row.model);
        // The load leaves the slot disabled, so only the enabled rows need another call.
        if (row.enabled)
            tone.EnableModel(row.slot, true);
    }
}

// Mod POST: the old chorus/flanger, rotary and tremolo models are converted,
// a supported or current modulation stays, any other model is removed.
void TranslateModPost(QvDocPatch& tone, i32& fxTweak)
{
    const u32 model = tone.GetLoadedModel(kSlotModPost, nullptr);
    u32 converted = 0;
    if (Lookup(kChorusFlangerModels, model, converted))
        QvCWZRPatchTranslate::TranslateKEL2ChorusFlanger(tone, fxTweak);
    else if (model == kModelRotaryOld)
        QvCWZRPatchTranslate::TranslateKEL2Rotary(tone, fxTweak);
    else if (model == kModelTremoloOld)
        QvCWZRPatchTranslate::TranslateKEL2Tremolo(tone, fxTweak);
    else if (model != kNoModel && !KeptAsSupported(tone, kSlotModPost) && !IsCurrentModulation(model))
        tone.UnloadModel(kSlotModPost);
}

// The process-wide supported-model list.
struct SupportedModels {
    QvLock lock;
    std::vector<u32> vctSupportedModels;
};

// The language makes the first call's initialisation of a local static thread-safe, so no extra
// lock is needed to create the list.
SupportedModels& Supported()
{
    // Never destroyed: a translation may still run while the process exits.
    static SupportedModels& supported = *new SupportedModels;
    return supported;
}
}  // namespace

// --- The conversion --------------------------------------------------------------------

void QvCWZRPatchTranslate::TranslateOldtoZR(QvDocPatch& tone)
{
    i32 fxTweak = kFxTweakUnset;
    // A System slot with another model goes entirely, so the fill step loads the current one with
    // its defaults. One that already has the current model keeps its parameters.
    if (const QvDocPatch::MODEL* system = tone.GetModelPtr(kSlotSystem);
        system != nullptr && system->id != kModelSystem)
        tone.UnloadModel(kSlotSystem);

    // Must come before the cab step, which picks the cab, the VOR level and the default rows by
    // the new amp.
    TranslateKEL2Amp(tone, fxTweak);
    TranslateKEL2Cab(tone, fxTweak);
    TranslateKEL2Compressor(tone, fxTweak);
    TranslateKEL2NoiseGate(tone, fxTweak);
    TranslateKEL2Delay(tone, fxTweak);
    TranslateKEL2AutoSwell(tone, fxTweak);
    TranslateModPost(tone, fxTweak);
    TranslateKEL2Reverb(tone, fxTweak);
    TranslateKEL2Volume(tone, fxTweak);
    TranslateKEL2Wah(tone, fxTweak);

    FillMissingSlots(tone);
    // Written after the fill step, which makes sure there is a System slot to take it.
    SetInteger(tone, kSlotSystem, kParamFxTweak, fxTweak == kFxTweakUnset ? kFxTweakNone : fxTweak);
}

void QvCWZRPatchTranslate::TranslateKEL2Amp(QvDocPatch& tone, i32& /*fxTweak*/)
{
    const u32 oldAmp = tone.GetLoadedModel(kSlotAmp, nullptr);
    // Ids from 32 up are not old indexes, so such an amp stays as it is, and the amp tremolo is
    // not looked at either. The range test also protects the table access below.
    if (oldAmp >= std::size(kAmpByOldIndex) || KeptAsSupported(tone, kSlotAmp))
        return;
    const u32 newAmp = kAmpByOldIndex[oldAmp];
    // Needed for the swap alone: none of the old amp's parameters are read, so the new amp keeps
    // its defaults.
    SwappedSlot amp(tone, kSlotAmp, newAmp);

    // The older interface's amp tremolo moves to Mod POST when that is free.
    if (CategoryOf(newAmp) != 0x02 || tone.GetLoadedModel(kSlotAmpModulation, nullptr) != kModelAmpTremoloOld)
        return;
    // Mod POST counts as free when it is not enabled; a disabled modulation loaded there is
    // replaced.
    if (tone.IsModelEnabled(kSlotAmpModulation) && !tone.IsModelEnabled(kSlotModPost)) {
        // A copy, taken before the swap below loads another slot and may move the tone's models in
        // memory.
        const ParamList tremolo = tone.GetModelPtr(kSlotAmpModulation)->params;
        SwappedSlot mod(tone, kSlotModPost, kModelTremolo);
        tone.EnableModel(kSlotModPost, true);
        double value = 0.0;
        if (FindNumber(tremolo, 0x3F000001, value))
            mod.Set(0x3F100000, RateToUnit(value));
        if (FindNumber(tremolo, 0x3F000000, value))
            mod.Set(0x3F010001, SCurve(value));
    }
    // The amp tremolo leaves its slot whether or not it was moved; with an enabled Mod POST its
    // settings are given up.
    tone.UnloadModel(kSlotAmpModulation);
}

// Handles the cab and the VOR together, because an old tone's VOR level follows from its amp. For
// a supported cab it returns before touching the VOR.
void QvCWZRPatchTranslate::TranslateKEL2Cab(QvDocPatch& tone, i32& /*fxTweak*/)
{
    const u32 oldCab = tone.GetLoadedModel(kSlotCab, nullptr);
    if (oldCab == kNoModel || KeptAsSupported(tone, kSlotCab))
        return;
    // Loaded even when the old cab is not one of the sixteen below; in that case the cab itself
    // stays.
    SwappedSlot vor(tone, kSlotVOR, kModelVOR);
    const u32 amp = tone.GetLoadedModel(kSlotAmp, nullptr);
    if (oldCab >= kOldCabBase && oldCab - kOldCabBase < std::size(kCabByOldIndex)) {
        // The table gives the usual cab, and some amps override it. Old cab 0x1000009 maps to
        // 0x1020010, but with amp 0x20012 it becomes 0x102000F with value 3 instead of 1. Amp
        // 0x2000A takes 0x1020015 whatever the old cab was.
        u32 cab = kCabByOldIndex[oldCab - kOldCabBase];
        i32 microphone = 1;
        if (amp == 0x2000A) {
            cab = 0x1020015;
        } else if (amp == 0x20012 && cab == 0x1020010) {
            cab = 0x102000F;
            microphone = 3;
        } else if (amp == 0x20027 && cab == 0x102000A) {
            cab = 0x102000D;
        }
        SwapModel(tone, kSlotCab, cab);
        SetInteger(tone, kSlotCab, 0x3F000000, microphone);
    }
    tone.EnableModel(kSlotVOR, true);
    vor.Set(0x3F100000, VORLevelFor(amp));
}

void QvCWZRPatchTranslate::TranslateKEL2Compressor(QvDocPatch& tone, i32& fxTweak)
{
    constexpr u32 kOld = 0x2000000;
    constexpr u32 kAutoSwellOld = 0x2000008;
    const u32 model = tone.GetLoadedModel(kSlotStompPre, nullptr);
    // The auto swell shares this slot and is left for its own step; category 0x05 models stay too.
    // These tests come before KeptAsSupported so that it cannot reset such a model's parameters.
    if (model == kNoModel || CategoryOf(model) == 0x05 || model == kAutoSwellOld ||
        KeptAsSupported(tone, kSlotStompPre))
        return;
    if (model != kOld) {
        tone.UnloadModel(kSlotStompPre);
        return;
    }
    SwappedSlot compressor(tone, kSlotStompPre, 0x2000005);
    constexpr double kThreshold[] = {0, -12, -24, -32, -48, -60};
    constexpr double kGain[] = {0, 4, 8, 11, 16, 20};
    // Stays -1 when neither old parameter is there, and the new model then keeps its defaults.
    double index = -1.0;
    double value = 0.0;
    // Maps 0 to 127 onto the steps 0 to 5: 50 / 22 truncates to 2, and 127 / 22 to 5. The other
    // form counts from 0 without the first step, hence the added 1.
    if (compressor.Old(0x3F30002A, value))
        index = std::trunc(value / 22.0);
    else if (compressor.Old(0x3F000000, value))
        index = std::trunc(value) + 1.0;
    // Checked as a double before the cast, so an odd old value can neither overflow the index nor
    // read past the tables.
    if (index >= 0.0 && index < std::size(kThreshold)) {
        const size_t i = static_cast<size_t>(index);
        // Step 2 gives -24 / 63 + 1, about 0.62, and a gain of 8 / 31, about 0.26.
        compressor.Set(0x3F100001, kThreshold[i] / 63.0 + 1.0);
        compressor.Set(0x3F100002, kGain[i] / 31.0);
    }
    fxTweak = kFxTweakCompressor;
}

// Old tones carry the values in one of two forms, raw 7-bit numbers or numbers already in scale.
// The scaled ones are read last and win when both are present.
void QvCWZRPatchTranslate::TranslateKEL2NoiseGate(QvDocPatch& tone, i32& /*fxTweak*/)
{
    const u32 model = tone.GetLoadedModel(kSlotGate, nullptr);
    if (model == kNoModel || KeptAsSupported(tone, kSlotGate))
        return;
    if (model != 0x2000001) {
        tone.UnloadModel(kSlotGate);
        return;
    }
    SwappedSlot gate(tone, kSlotGate, 0x20B0000);
    double value = 0.0;
    // A raw 64 is 48.4 after scaling and is stored as -48; 127 gives -96.
    if (gate.Old(0x3F300017, value))
        gate.Set(0x3F000000, -std::trunc(value * 96.0 / 127.0));
    if (gate.Old(0x3F300018, value))
        gate.Set(0x3F000003, Raw(value));
    if (gate.Old(0x3F000000, value))
        gate.Set(0x3F000000, value);
    if (gate.Old(0x3F000001, value))
        gate.Set(0x3F000003, value);
}

// Reads both old forms, with the second one winning as in the gate step, and applies the level
// curves once at the end.
void QvCWZRPatchTranslate::TranslateKEL2Delay(QvDocPatch& tone, i32& fxTweak)
{
    const u32 model = tone.GetLoadedModel(kSlotDelayPost, nullptr);
    if (model == kNoModel || KeptAsSupported(tone, kSlotDelayPost))
        return;
    if (model != 0x2020000) {
        tone.UnloadModel(kSlotDelayPost);
        return;
    }
    SwappedSlot delay(tone, kSlotDelayPost, 0x2020007);
    double value = 0.0;
    if (delay.Old(0x3F300022, value))
        delay.Set(0x3F010001, Raw(value));
    if (delay.Old(0x3F300020, value))
        delay.Set(0x3F100001, Raw(value));
    // A raw 5200 is 1000 ms, stored as 980 / 1980, about 0.49. The later form is in seconds and is
    // multiplied by 1000 instead.
    if (delay.Old(0x3F303E1E, value))
        delay.Set(0x3F100000, DelayTimeToUnit(value * 6.0 / 31.2));
    if (delay.Old(0x3F000003, value))
        delay.Set(0x3F010001, value);
    if (delay.Old(0x3F000004, value))
        delay.Set(0x3F100001, value);
    if (delay.Old(0x3F000000, value))
        delay.Set(0x3F100000, DelayTimeToUnit(value * 1000.0));
    // Has to follow all the writes above, since it reads the time, feedback and mix back from the
    // slot.
    ApplyDelayLevelCurves(delay);
    fxTweak = kFxTweakDelay;
}

void QvCWZRPatchTranslate::TranslateKEL2AutoSwell(QvDocPatch& tone, i32& fxTweak)
{
    // The compressor step passes this model over, so it is still there at this point.
    if (tone.GetLoadedModel(kSlotStompPre, nullptr) != 0x2000008 || KeptAsSupported(tone, kSlotStompPre))
        return;
    SwappedSlot swell(tone, kSlotStompPre, 0x2000007);
    double value = 0.0;
    if (swell.Old(0x3F300031, value))
        swell.Set(0x3F100001, Raw(value));
    fxTweak = kFxTweakAutoSwell;
}

void QvCWZRPatchTranslate::TranslateKEL2ChorusFlanger(QvDocPatch& tone, i32& /*fxTweak*/)
{
    u32 newModel = 0;
    // Checks the slot itself although the Mod POST dispatch has done so already, so calling it on
    // any other model changes nothing.
    if (!Lookup(kChorusFlangerModels, tone.GetLoadedModel(kSlotModPost, nullptr), newModel) ||
        KeptAsSupported(tone, kSlotModPost))
        return;
    SwappedSlot mod(tone, kSlotModPost, newModel);
    double value = 0.0;
    // The raw depth is not a 7-bit value: 156 gives 0.5.
    if (mod.Old(0x3F300034, value))
        mod.Set(0x3F100001, value / 312.0);
    // A raw period of 10 gives a rate of 2, stored as 1.9 / 14.9, about 0.13.
    if (mod.Old(0x3F300033, value))
        mod.Set(0x3F100000, RateToUnit(RateOfPeriod(value, 50.0)));
    if (mod.Old(0x3F000001, value))
        mod.Set(0x3F100001, value);
    if (mod.Old(0x3F000000, value))
        mod.Set(0x3F100000, RateToUnit(value));
}

void QvCWZRPatchTranslate::TranslateKEL2Rotary(QvDocPatch& tone, i32& /*fxTweak*/)
{
    if (tone.GetLoadedModel(kSlotModPost, nullptr) != kModelRotaryOld || KeptAsSupported(tone, kSlotModPost))
        return;
    SwappedSlot mod(tone, kSlotModPost, 0x203000C);
    double value = 0.0;
    // The raw value acts as a switch with its threshold at 64: 63 gives 0 and 64 gives 1.
    if (mod.Old(0x3F300037, value))
        mod.Set(0x3F100000, value >= 64.0 ? 1.0 : 0.0);
    if (mod.Old(0x3F000000, value))
        mod.Set(0x3F100000, value);
}

void QvCWZRPatchTranslate::TranslateKEL2Tremolo(QvDocPatch& tone, i32& /*fxTweak*/)
{
    if (tone.GetLoadedModel(kSlotModPost, nullptr) != kModelTremoloOld || KeptAsSupported(tone, kSlotModPost))
        return;
    SwappedSlot mod(tone, kSlotModPost, kModelTremolo);
    double value = 0.0;
    // The scale is half that of the chorus and flanger, so a period of 20 here gives the same rate
    // of 2 as 10 does there.
    if (mod.Old(0x3F30003A, value))
        mod.Set(0x3F100000, RateToUnit(RateOfPeriod(value, 25.0)));
    if (mod.Old(0x3F30003B, value))
        mod.Set(0x3F010001, Raw(value));
    if (mod.Old(0x3F000000, value))
        mod.Set(0x3F010001, value);
    if (mod.Old(0x3F000001, value))
        mod.Set(0x3F100000, RateToUnit(value));
    // Applied once, after both old forms, and to the default too when the old tone had no depth.
    if (mod.Current(0x3F010001, value))
        mod.Set(0x3F010001, SCurve(value));
}

// Some ids mean one thing in the old model and another in the new one. 0x3F000001, for example, is
// written from the raw form and also read as an old parameter; this works because Old reads the
// copy made at the swap.
void QvCWZRPatchTranslate::TranslateKEL2Reverb(QvDocPatch& tone, i32& /*fxTweak*/)
{
    constexpr u32 kHall = 0x2040000;
    constexpr IdPair kReverbs[] = {{0x2040001, 0x2040003}, {kHall, 0x2040009}};
    const u32 model = tone.GetLoadedModel(kSlotReverbPost, nullptr);
    if (model == kNoModel || KeptAsSupported(tone, kSlotReverbPost))
        return;
    u32 newModel = 0;
    if (!Lookup(kReverbs, model, newModel)) {
        tone.UnloadModel(kSlotReverbPost);
        return;
    }
    SwappedSlot reverb(tone, kSlotReverbPost, newModel);
    const bool hall = model == kHall;
    double value = 0.0;
    if (reverb.Old(0x3F300012, value))
        reverb.Set(0x3F000001, Raw(value));
    // The same old parameter has a different id in each of the two new models.
    if (reverb.Old(0x3F300026, value))
        reverb.Set(hall ? 0x3F000002 : 0x3F100000, Raw(value));
    if (hall) {
        constexpr IdPair kHallParams[] = {{0x3F300027, 0x3F000005}, {0x3F300028, 0x3F000004}, {0x3F300029, 0x3F000003}};
        for (const IdPair& param : kHallParams) {
            if (reverb.Old(param.from, value))
                reverb.Set(param.to, Raw(value));
        }
    }
    if (reverb.Old(0x3F000001, value))
        reverb.Set(0x3F010002, std::sqrt(value * 0.35));
    if (reverb.Old(0x3F000002, value))
        reverb.Set(0x3F100000, value);
}

void QvCWZRPatchTranslate::TranslateKEL2Volume(QvDocPatch& tone, i32& /*fxTweak*/)
{
    constexpr u32 kOld = 0x2070001;
    u32 slot = kSlotVolumePre;
    // The PRE slot is preferred; POST is looked at only when PRE does not hold the old model.
    if (tone.GetLoadedModel(slot, nullptr) != kOld)
        slot = kSlotVolumePost;
    if (tone.GetLoadedModel(slot, nullptr) != kOld) {
        // Neither slot holds the old volume, so each keeps its model only if it is supported; the
        // fill step adds a volume when both end up empty.
        for (u32 each : {kSlotVolumePre, kSlotVolumePost}) {
            if (!KeptAsSupported(tone, each))
                tone.UnloadModel(each);
        }
        return;
    }
    if (KeptAsSupported(tone, slot))
        return;
    SwappedSlot volume(tone, slot, 0x2070000);
    // The converted volume is switched on even if the old one was off.
    tone.EnableModel(slot, true);
    double value = 0.0;
    if (volume.Old(0x3F30002E, value))
        volume.Set(0x3F000004, Raw(value));
}

void QvCWZRPatchTranslate::TranslateKEL2Wah(QvDocPatch& tone, i32& /*fxTweak*/)
{
    const u32 model = tone.GetLoadedModel(kSlotWah, nullptr);
    if (model == kNoModel || KeptAsSupported(tone, kSlotWah))
        return;
    if (model != 0x2060001) {
        tone.UnloadModel(kSlotWah);
        return;
    }
    SwappedSlot wah(tone, kSlotWah, 0x2060000);
    // Turns off what the swap carried over: the converted wah ends disabled with a fixed value of
    // 0.5, and no old parameter is read.
    tone.EnableModel(kSlotWah, false);
    wah.Set(0x3F000001, 0.5);
}

// --- Default parameters and model swaps -------------------------------------------------

void QvCWZRPatchTranslate::GetDefaultParams(u32 model, u32 slot, QvArray<QvDocPatch::PARAMVAL>& params)
{
    params.Clear();
    // The table is a run of groups, each a head row followed by its parameter rows. In a head row,
    // type is the number of rows that follow: a head at 10 with type 3 owns rows 11 to 13, and the
    // next head is at 14.
    for (u32 at = 0; at < ModelDefaultParamsRows; at += ModelDefaultParams[at].type + 1) {
        const QvModelDefaultRow& head = ModelDefaultParams[at];
        if (head.id != model)
            continue;
        for (u32 i = at + 1; i <= at + head.type; ++i) {
            const QvModelDefaultRow& row = ModelDefaultParams[i];
            // In parameter rows, type tells float from integer, and slotFilter limits a row to one
            // slot unless it is the any-slot mark.
            if (row.slotFilter != kQvAnySlot && row.slotFilter != slot)
                continue;
            PARAMVAL param;
            param.id = row.id;
            param.set = 1;
            param.value = row.type == QvDocPatch::kValueTypeFloat
                              ? _QvVALUE32EX{QvDocPatch::kValueTypeFloat, std::bit_cast<u32>(row.floatValue)}
                              : _QvVALUE32EX{QvDocPatch::kValueTypeInteger, static_cast<u32>(row.intValue)};
            params.Append(param);
        }
        // Only the first group with this id counts.
        return;
    }
}

void QvCWZRPatchTranslate::TranslateSwapModel(QvDocPatch& tone, u32 slot, u32 newModel, u32& oldModel,
                                              QvArray<QvDocPatch::PARAMVAL>& oldParams)
{
    // Everything needed from the old model is taken out through this pointer before the load
    // below, which replaces the model it points to.
    const QvDocPatch::MODEL* before = tone.GetModelPtr(slot);
    const bool wasEnabled = before != nullptr && before->enabled != 0;
    oldModel = before != nullptr ? before->id : kNoModel;
    if (before != nullptr)
        oldParams = before->params;
    else
        oldParams.Clear();

    const bool ampDefaults = slot == kSlotCab || slot == kSlotVOR;
    // Uses the amp loaded at this moment, so a cab or VOR swapped before the amp would get the old
    // amp's rows.
    LoadWithDefaults(tone, slot, newModel, ampDefaults ? tone.GetLoadedModel(kSlotAmp, nullptr) : newModel);
    if (wasEnabled)
        tone.EnableModel(slot, true);
}

// --- Supported models ---------------------------------------------------------------------

void QvCWZRPatchTranslate::AddSupportedModel(u32 model)
{
    SupportedModels& supported = Supported();
    // Held until the function returns, so a search in another thread cannot meet the vector while
    // it grows.
    QvLockHold hold(supported.lock);
    supported.vctSupportedModels.push_back(model);
}

void QvCWZRPatchTranslate::RemoveAllSupportedModels()
{
    SupportedModels& supported = Supported();
    QvLockHold hold(supported.lock);
    supported.vctSupportedModels.clear();
}

// The lock covers this one search. A model added or removed during a translation can therefore
// change the answer between two of its steps.
bool QvCWZRPatchTranslate::IsModelSupported(u32 model)
{
    SupportedModels& supported = Supported();
    QvLockHold hold(supported.lock);
    const std::vector<u32>& models = supported.vctSupportedModels;
    return std::find(models.begin(), models.end(), model) != models.end();
}
