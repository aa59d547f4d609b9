// The tone document's import of the two older tone formats, and the load
// branches that read them.
#include "QvDocCWPatch.h"
#include "QvDocKELPatch.h"
#include "QvDocPatch.h"
#include "QvDocSoundDiver.h"

namespace {

// Slots of the ZR-family layout the imports fill.
constexpr u32 kSlotNoiseGate = 0x20000;
constexpr u32 kSlotVolumePre = 0x20001;
constexpr u32 kSlotWah = 0x20002;
constexpr u32 kSlotStomp = 0x20003;
constexpr u32 kSlotAmp = 0x30000;
constexpr u32 kSlotCab = 0x30001;
constexpr u32 kSlotAmpModel = 0x30002;
constexpr u32 kSlotVolumePost = 0x50002;
constexpr u32 kSlotMod = 0x50003;
constexpr u32 kSlotDelay = 0x50004;
constexpr u32 kSlotReverb = 0x50005;

constexpr u32 kOldestProduct = 0x300;
constexpr u32 kOldestVersion = 0x02000000;  // 2.00
constexpr u32 kOlderProduct = 0x80000;
constexpr u32 kOlderVersion = 0x01000000;  // 1.00

// Oldest-generation models.
constexpr u32 kModelWah = 0x2060001;
constexpr u32 kModelVolume = 0x2070001;
constexpr u32 kModelNoiseGate = 0x2000001;
constexpr u32 kModelDelay = 0x2020000;
constexpr u32 kModelReverbShort = 0x2040001;
constexpr u32 kModelReverb = 0x2040000;
constexpr u32 kModelCompressor = 0x2000000;
constexpr u32 kModelAutoSwell = 0x2000008;
constexpr u32 kModelCabBase = 0x1000000;

// The oldest tone's 32-bit parameter ids share this upper half.
constexpr u32 Old(u32 low)
{
    // Old(0x0D) gives 0x3F30000D. The low part has to fit in 16 bits, as in Old(0x3E1E), or the OR
    // would change the shared upper half.
    return 0x3F300000 | low;
}

// The older guitar interface's parameter ids.
constexpr u32 Cw(u32 low)
{
    // Cw(0x2A) gives 0x3F00002A.
    return 0x3F000000 | low;
}

// The modulation model and parameter layout each oldest effect type selects.
enum class OldEffect { kNone, kModulation, kRotary, kTremolo, kCompressor, kAutoSwell };
struct OldEffectRow {
    OldEffect kind;
    u32 model;
};

// Several type values share a model, so types 4 and 8 both give 0x2030000. Values 6, 10 and
// anything above 15 give kNone, for which the import loads no effect.
OldEffectRow OldEffectOf(u8 type)
{
    switch (type) {
    case 4:
    case 8: return {OldEffect::kModulation, 0x2030000};
    case 0:
    case 12: return {OldEffect::kModulation, 0x203000F};
    case 1:
    case 13: return {OldEffect::kModulation, 0x2030001};
    case 3:
    case 15: return {OldEffect::kModulation, 0x2030010};
    case 2: return {OldEffect::kRotary, 0x2030002};
    case 5:
    case 9: return {OldEffect::kTremolo, 0x2030003};
    case 7:
    case 11: return {OldEffect::kCompressor, kModelCompressor};
    case 14: return {OldEffect::kAutoSwell, kModelAutoSwell};
    default: return {OldEffect::kNone, 0};
    }
}

}  // namespace

bool QvDocPatch::SetIntParam(u32 slot, u32 param, i32 value)
{
    // The value is kept as its 32-bit pattern under the integer tag, so -4 is stored as
    // 0xFFFFFFFC.
    return SetParam(slot, param, {kValueTypeInteger, u32(value)}, false);
}

bool QvDocPatch::SetFloatParam(u32 slot, u32 param, u32 bits)
{
    // The bits go in unconverted: for 1.0 a caller passes 0x3F800000, not the number 1.
    return SetParam(slot, param, {kValueTypeFloat, bits}, false);
}

// Rebuilds the tone from the flat byte record: clear, stamp product and version, then load a model
// into each slot in use and set its parameters. Many bytes are rescaled on the way, so a field
// needs its factor as well as its id. The results of the single setters are not checked.
QvResult QvDocPatch::ImportKEL20Patch(const QvDocKELPatch* source)
{
    // Checked before Clear, so a null source leaves the current tone as it was.
    if (source == nullptr)
        return kQvErrInvalidParameter;
    Clear();
    productId = kOldestProduct;
    productVersion = QvVersion(kOldestVersion);
    const _KELPATCH& patch = source->GetPatch();
    const u8* p = patch.bytes;
    const auto model = [this](u32 slot, u32 id, bool on) {
        LoadModel(slot, id, 0);
        EnableModel(slot, on);
    };

    size_t nameLength = QvDocKELPatch::kNameBytes;
    // Trims the padding from the end: "LEAD" followed by blanks gives 4. A field of blanks only
    // stops at 0 instead of reading in front of the name.
    while (nameLength != 0 &&
           (p[QvDocKELPatch::kName + nameLength - 1] == ' ' || p[QvDocKELPatch::kName + nameLength - 1] == '\0'))
        --nameLength;
    QvStringEx name;
    name.SetFromChars_Legacy8(reinterpret_cast<const char*>(p + QvDocKELPatch::kName), u32(nameLength));
    SetEmbeddedPatchName(name);

    // An index above 31 is held at 31, so a byte of 40 loads model 31. The amp is switched on
    // whatever the record holds.
    model(kSlotAmp, p[8] > 31 ? 31 : p[8], true);
    // The ids stand in the order of the bytes, not in numeric order: p[9] goes to 0x0D and p[15]
    // to 0x11. A byte of 50 is stored as 100.
    const u32 ampParams[] = {Old(0x0D), Old(0x14), Old(0x0E), Old(0x0F), Old(0x10), Old(0x15), Old(0x11)};
    for (size_t k = 0; k < 7; ++k)
        SetIntParam(kSlotAmp, ampParams[k], 2 * p[9 + k]);
    // Bytes 0, 1, 2 and 7 are scaled by 64, so 1 becomes 64 and 0 stays 0.
    SetIntParam(kSlotAmp, Old(0x19), 64 * p[0]);
    SetIntParam(kSlotAmp, Old(0x1A), 64 * p[1]);
    SetIntParam(kSlotAmp, Old(0x1B), 64 * p[2]);
    SetIntParam(kSlotAmp, Old(0x49), 64 * p[7]);

    const u8 cab = p[QvDocKELPatch::kCabIndex];
    // Holding the index at 15 keeps the id within 0x1000000 to 0x100000F; a byte of 20 loads
    // 0x100000F.
    model(kSlotCab, kModelCabBase + (cab > 15 ? 15 : cab), true);
    SetIntParam(kSlotCab, Old(0x48), 2 * p[45]);

    // Byte 18 does two jobs: zero loads the model switched off, and the same byte is stored as
    // parameter 0x04.
    model(kSlotWah, kModelWah, p[18] != 0);
    SetIntParam(kSlotWah, Old(0x04), p[18]);
    SetIntParam(kSlotWah, Old(0x2C), p[19]);
    SetIntParam(kSlotWah, Old(0x2D), p[20]);

    // Byte 24 decides which of the two volume slots gets the model; the other stays as Clear left
    // it.
    const u32 volume = p[24] == 0 ? kSlotVolumePre : kSlotVolumePost;
    model(volume, kModelVolume, p[22] != 0);
    SetIntParam(volume, Old(0x07), p[22]);
    SetIntParam(volume, Old(0x2E), p[23]);

    model(kSlotNoiseGate, kModelNoiseGate, p[6] != 0);
    // The scale is turned round: 0 gives 127, 48 gives 127 - 63 = 64 and 96 gives 127 - 126 = 1.
    // Multiplying before dividing keeps precision that whole-number division would lose.
    SetIntParam(kSlotNoiseGate, Old(0x17), 127 - (256 * p[16]) / 194);
    SetIntParam(kSlotNoiseGate, Old(0x18), 2 * p[17]);

    model(kSlotDelay, kModelDelay, p[3] != 0);
    // The division drops the remainder, so 3000 and 3005 both give 500.
    SetIntParam(kSlotDelay, Old(0x3E1E), i32(patch.GetU32(QvDocKELPatch::kDelayTime)) / 6);
    SetIntParam(kSlotDelay, Old(0x20), 2 * p[34]);
    SetIntParam(kSlotDelay, Old(0x22), 2 * p[36]);

    // The kind only chooses the model; byte 5 is the switch.
    model(kSlotReverb, p[QvDocKELPatch::kReverbKind] == 0 ? kModelReverbShort : kModelReverb, p[5] != 0);
    const u32 reverbParams[] = {Old(0x26), Old(0x27), Old(0x28), Old(0x29), Old(0x12)};
    for (size_t k = 0; k < 5; ++k)
        SetIntParam(kSlotReverb, reverbParams[k], 2 * p[39 + k]);

    // The kind decides the slot as well as the layout: modulation, rotary and tremolo go to
    // kSlotMod, compressor and auto swell to kSlotStomp. The bytes from 47 on are split up
    // differently for each kind, so they are read only inside the matching case.
    const OldEffectRow effect = OldEffectOf(p[QvDocKELPatch::kEffectType]);
    switch (effect.kind) {
    case OldEffect::kModulation:
        model(kSlotMod, effect.model, p[4] != 0);
        // A field of 1000 gives 500 / 25 = 20. The other two 16-bit fields are scaled by 104/256
        // and 42/256, so 256 becomes 104 and 42.
        SetIntParam(kSlotMod, Old(0x33), (patch.GetU16(48) >> 1) / 25);
        SetIntParam(kSlotMod, Old(0x34), (patch.GetU16(50) * 104) >> 8);
        SetIntParam(kSlotMod, Old(0x35), p[52]);
        SetIntParam(kSlotMod, Old(0x36), (patch.GetU16(53) * 42) >> 8);
        break;
    case OldEffect::kRotary:
        model(kSlotMod, effect.model, p[4] != 0);
        SetIntParam(kSlotMod, Old(0x37), 64 * p[48]);
        // Both 16-bit fields are stored 4 lower, so 10 becomes 6.
        SetIntParam(kSlotMod, Old(0x38), patch.GetU16(49) - 4);
        SetIntParam(kSlotMod, Old(0x39), patch.GetU16(51) - 4);
        SetIntParam(kSlotMod, Old(0x01), p[47]);
        break;
    case OldEffect::kTremolo:
        model(kSlotMod, effect.model, p[4] != 0);
        // Not halved first, unlike the modulation case: 1000 gives 40 here.
        SetIntParam(kSlotMod, Old(0x3A), patch.GetU16(48) / 25);
        SetIntParam(kSlotMod, Old(0x3B), p[50]);
        break;
    case OldEffect::kCompressor:
        // The amount byte is also the switch, and byte 4 is not consulted. An amount of 3 is
        // stored as 66.
        model(kSlotStomp, effect.model, p[48] != 0);
        SetIntParam(kSlotStomp, Old(0x2A), 22 * p[48]);
        break;
    case OldEffect::kAutoSwell:
        model(kSlotStomp, effect.model, true);
        SetIntParam(kSlotStomp, Old(0x31), 2 * p[48]);
        break;
    case OldEffect::kNone: break;
    }
    // Cleared last, so that nothing the import did leaves the tone marked as changed.
    SetModified(false);
    return kQvOK;
}

// Here the values need no rescaling: the chunks already hold model ids, switch words and float
// bits, so the work lies in matching each word to its parameter id and to the right type tag.
QvResult QvDocPatch::ImportCW1xPatch(const QvDocCWPatch& source)
{
    Clear();
    productId = kOlderProduct;
    productVersion = QvVersion(kOlderVersion);
    // Assigned after Clear, so that clearing cannot drop it.
    GetMetaDataObj() = source.GetMetaDataObj();
    const auto model = [this](u32 slot, u32 id, u32 enabled) {
        LoadModel(slot, id, 0);
        EnableModel(slot, enabled != 0);
    };

    const _CWPA_AmpChunk& amp = source.GetAmp();
    model(kSlotAmp, amp.w[0], amp.w[1]);
    SetFloatParam(kSlotAmp, Cw(0x2A), amp.w[4]);
    SetFloatParam(kSlotAmp, Cw(0x2B), amp.w[6]);
    SetFloatParam(kSlotAmp, Cw(0x2C), amp.w[7]);
    SetFloatParam(kSlotAmp, Cw(0x2D), amp.w[8]);
    SetFloatParam(kSlotAmp, Cw(0x2E), amp.w[9]);
    SetFloatParam(kSlotAmp, Cw(0x33), amp.w[10]);
    // Words 2 and 3 are whole numbers between float neighbours, so they must take the integer
    // setter.
    SetIntParam(kSlotAmp, Cw(0x2F), i32(amp.w[2]));
    SetIntParam(kSlotAmp, Cw(0x32), i32(amp.w[3]));

    // Words 11 to 14 of the amp chunk describe a second model with its own switch, which gets a
    // slot of its own.
    model(kSlotAmpModel, amp.w[11], amp.w[12]);
    SetFloatParam(kSlotAmpModel, Cw(0x01), amp.w[13]);
    SetFloatParam(kSlotAmpModel, Cw(0x00), amp.w[14]);

    model(kSlotCab, source.GetCab().model, source.GetCab().enabled);

    const _CWPA_EfxChunk& gate = source.GetNoiseGate();
    model(kSlotNoiseGate, gate.model, gate.enabled);
    SetFloatParam(kSlotNoiseGate, Cw(0x00), gate.v[0]);
    SetFloatParam(kSlotNoiseGate, Cw(0x01), gate.v[1]);

    const _CWPA_EfxChunk& dynamics = source.GetDynamics();
    model(kSlotStomp, dynamics.model, dynamics.enabled);
    SetIntParam(kSlotStomp, Cw(0x00), i32(dynamics.v[0]));

    const _CWPA_EfxChunk& delay = source.GetDelay();
    model(kSlotDelay, delay.model, delay.enabled);
    SetFloatParam(kSlotDelay, Cw(0x00), delay.v[0]);
    SetFloatParam(kSlotDelay, Cw(0x04), delay.v[1]);
    SetFloatParam(kSlotDelay, Cw(0x03), delay.v[2]);

    const _CWPA_EfxChunk& mod = source.GetModulation();
    model(kSlotMod, mod.model, mod.enabled);
    // The place of a value depends on the model: v[0] is parameter 0x00 for the first two models
    // but 0x01 for the last two. The integer is v[3], v[2] or absent. Any other model is loaded
    // without parameters being set.
    switch (mod.model) {
    case QvDocCWPatch::kModelModulation0:
        SetIntParam(kSlotMod, Cw(0x03), i32(mod.v[3]));
        SetFloatParam(kSlotMod, Cw(0x00), mod.v[0]);
        SetFloatParam(kSlotMod, Cw(0x01), mod.v[1]);
        SetFloatParam(kSlotMod, Cw(0x02), mod.v[2]);
        SetFloatParam(kSlotMod, Cw(0x05), mod.v[4]);
        break;
    case QvDocCWPatch::kModelModulation1:
        SetFloatParam(kSlotMod, Cw(0x00), mod.v[0]);
        SetFloatParam(kSlotMod, Cw(0x01), mod.v[1]);
        SetFloatParam(kSlotMod, Cw(0x02), mod.v[2]);
        SetFloatParam(kSlotMod, Cw(0x05), mod.v[3]);
        break;
    case QvDocCWPatch::kModelModulation2:
        SetIntParam(kSlotMod, Cw(0x00), i32(mod.v[3]));
        SetFloatParam(kSlotMod, Cw(0x01), mod.v[0]);
        SetFloatParam(kSlotMod, Cw(0x02), mod.v[1]);
        SetFloatParam(kSlotMod, Cw(0x03), mod.v[2]);
        break;
    case QvDocCWPatch::kModelModulation3:
        SetIntParam(kSlotMod, Cw(0x02), i32(mod.v[2]));
        SetFloatParam(kSlotMod, Cw(0x01), mod.v[0]);
        SetFloatParam(kSlotMod, Cw(0x00), mod.v[1]);
        break;
    default: break;
    }

    const _CWPA_EfxChunk& reverb = source.GetReverb();
    model(kSlotReverb, reverb.model, reverb.enabled);
    if (reverb.model == QvDocCWPatch::kModelReverb0) {
        // The ids follow the order of the chunk's values: v[0] goes to 0x02 and v[4] to 0x01.
        const u32 ids[] = {Cw(0x02), Cw(0x05), Cw(0x04), Cw(0x03), Cw(0x01)};
        for (size_t k = 0; k < 5; ++k)
            SetFloatParam(kSlotReverb, ids[k], reverb.v[k]);
    } else if (reverb.model == QvDocCWPatch::kModelReverb1) {
        SetFloatParam(kSlotReverb, Cw(0x07), reverb.v[0]);
        SetFloatParam(kSlotReverb, Cw(0x01), reverb.v[1]);
    }
    SetModified(false);
    return kQvOK;
}

QvResult QvDocPatch::LoadOlderToneFile(IQvFile* file)
{
    // Read into a separate document first, so a file that fails to parse leaves this tone
    // untouched.
    QvDocCWPatch older;
    if (const QvResult result = older.LoadFromStream(file); QvFailed(result))
        return result;
    if (const QvResult result = ImportCW1xPatch(older); QvFailed(result))
        return result;
    // Set only after the import has succeeded.
    SetFileType(kQvFileTypeCWPatch);
    return kQvOK;
}

QvResult QvDocPatch::LoadLibrarianFile(IQvFile* file)
{
    QvDocSoundDiver librarian;
    if (const QvResult result = librarian.LoadFromStream(file); QvFailed(result))
        return result;
    // A librarian file whose tone entries give no tone holds nothing to load.
    if (librarian.GetNumKELPatches() == 0)
        return kQvDocErrBadFile;
    // Only the first tone is taken, however many the librarian file holds. A null pointer would be
    // turned down by the import itself.
    if (const QvResult result = ImportKEL20Patch(librarian.GetKELPatch(0)); QvFailed(result))
        return result;
    SetFileType(kQvFileTypeKELPatch);
    return kQvOK;
}
