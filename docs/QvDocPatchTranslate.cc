// The tone's translation between device generations, and the merge of amp
// and effects setups into a full tone.
#include "QvDocPatch.h"

#include "QvCWZRPatchTranslate.h"
#include "QvDocFileType.h"
#include "QvPatchTranslateUtil.h"

#include <vector>

using namespace qvtranslate;

namespace {

// Read and written through CopyTweak only, so that an effects setup brings this value along with
// its models.
constexpr u32 kParamTweak = 0x3F200004;
// The halfway product for a setup headed for 0x130001: it is translated to this one first, where
// its models can be switched on by slot, and from here to the target.
constexpr u32 kMergeProduct = 0x80006;

constexpr u32 kAmpSetupSlots[] = {kAmp, kCab, kVOR, kPostEQ};
constexpr u32 kFxSetupSlots[] = {kGate,    kCompressor, kStompPre,  kStompPost, kModPre,
                                 kModPost, kDelayPre,   kDelayPost, kReverbPre, kReverbPost};
// A setup's amp may land in PreAmp once translated, so PreAmp is merged too.
constexpr u32 kKG2AmpSetupSlots[] = {kKG2Amp, kKG2Cab, kKG2VOR, kKG2PreAmp};

// Tells whether the receiving tone takes a setup's slots as they are. Product 0x130001 is outside
// these ranges and has its own branch in ImportAmpFXSetup.
bool IsDumpOrJ4Product(u32 product)
{
    return product == 0x30002 || product == 0x30003 || product == 0x30005 || product == 0x3000A ||
           (product >= 0x80001 && product <= 0x8000E) || (product >= 0xC0000 && product <= 0xC0002);
}

// Asked of the setup, not of the receiving tone. The slots are then copied without translation, so
// a setup of another product, 0x130001 for instance, is refused.
bool IsMergeableSetupProduct(u32 product)
{
    return Family(product) == 8 || product == 0x30002 || product == 0x30005 || product == 0x3000A || product == 0x30003;
}

// An empty source slot leaves the target slot as it was, so callers unload the target slots first
// if an empty slot is to be carried over too.
void CopySlot(QvDocPatch& to, const QvDocPatch& from, u32 slot)
{
    const QvDocPatch::MODEL* source = from.GetModelPtr(slot);
    if (source == nullptr)
        return;
    // The model is loaded first so that the slot holds a MODEL of the right id and variant; the
    // assignment after it brings over the rest of the source's state.
    to.LoadModel(slot, source->id, source->variant);
    QvDocPatch::MODEL* target = to.GetModelPtr(slot);
    *target = *source;
}

// When the source lacks the parameter, the target keeps its own value.
void CopyTweak(QvDocPatch& to, const QvDocPatch& from, u32 fromSystem, u32 toSystem)
{
    _QvVALUE32EX value{};
    if (from.GetParam(fromSystem, kParamTweak, value))
        to.SetParam(toSystem, kParamTweak, value, false);
}

// The gate slot followed by kKG2FxCount consecutive slots from kKG2FxFirst.
std::vector<u32> KG2FxSetupSlots()
{
    std::vector<u32> slots{kKG2Gate};
    for (u32 k = 0; k < kKG2FxCount; ++k)
        slots.push_back(kKG2FxFirst + k);
    return slots;
}

}  // namespace

QvResult QvDocPatch::LoadTranslate(const QvStringEx& path, u32 productId, const QvVersion& version)
{
    const QvResult result = Load(path);
    if (QvFailed(result))
        return result;
    return Translate(productId, version);
}

QvResult QvDocPatch::LoadTranslate(const QvStringEx& path)
{
    u32 product = 0;
    QvVersion version;
    GetTranslateTargetProps(product, version);
    return LoadTranslate(path, product, version);
}

QvResult QvDocPatch::Translate(u32 productId, const QvVersion& version)
{
    return QvCWZRPatchTranslate::Translate(*this, productId, version.GetVersion());
}

QvResult QvDocPatch::Translate()
{
    u32 product = 0;
    QvVersion version;
    GetTranslateTargetProps(product, version);
    return Translate(product, version);
}

// Replaces this tone's amp or effects slots with those of setup. Every check and translation that
// can fail comes before the first UnloadModel, so a false return leaves this tone unchanged.
bool QvDocPatch::ImportAmpFXSetup(const QvDocPatch& setup, u32 kind)
{
    // A kind of 0 means the setup's own file type decides; another value overrides it.
    if (kind == 0)
        kind = setup.GetFileType();
    const bool ampSetup = kind == kQvFileTypeAmpSetupPatch;
    if ((!ampSetup && kind != kQvFileTypeFXSetupPatch) || GetFileType() != kQvFileTypeFullPatch)
        return false;

    if (IsDumpOrJ4Product(productId)) {
        if (!IsMergeableSetupProduct(setup.GetProductID()))
            return false;
        if (ampSetup) {
            // All the slots are emptied before the copy, so a slot the setup leaves empty ends up
            // empty here and keeps no old model.
            for (const u32 slot : kAmpSetupSlots)
                UnloadModel(slot);
            // A post EQ is copied only if this product and version take one; otherwise its slot
            // stays empty after the unload above.
            const bool postEQ = TakesPostEQ(productId, productVersion.GetVersion());
            for (const u32 slot : kAmpSetupSlots) {
                if (slot != kPostEQ || postEQ)
                    CopySlot(*this, setup, slot);
            }
        } else {
            for (const u32 slot : kFxSetupSlots)
                UnloadModel(slot);
            for (const u32 slot : kFxSetupSlots)
                CopySlot(*this, setup, slot);
            CopyTweak(*this, setup, kSystem, kSystem);
        }
    } else if (productId == 0x130001) {
        // Translate works in place and setup is const, so a copy is translated. A setup that is
        // already of product 0x130001 skips both translations.
        QvDocPatch merged(setup);
        if (merged.GetProductID() != 0x130001) {
            if (QvFailed(QvCWZRPatchTranslate::Translate(merged, kMergeProduct, 0)))
                return false;
            if (ampSetup) {
                // The models are enabled between the two translations, while they are still
                // addressed by the kAmp-style slots; afterwards the kKG2 slots are used.
                for (const u32 slot : {kAmp, kCab, kVOR})
                    merged.EnableModel(slot, true);
            } else {
                for (const u32 slot : kFxSetupSlots)
                    merged.EnableModel(slot, true);
            }
            if (QvFailed(QvCWZRPatchTranslate::Translate(merged, productId, productVersion.GetVersion())))
                return false;
        }
        if (ampSetup) {
            for (const u32 slot : kKG2AmpSetupSlots)
                UnloadModel(slot);
            for (const u32 slot : kKG2AmpSetupSlots)
                CopySlot(*this, merged, slot);
        } else {
            // One list serves both loops, so exactly the slots that are emptied are filled again.
            const std::vector<u32> slots = KG2FxSetupSlots();
            for (const u32 slot : slots)
                UnloadModel(slot);
            for (const u32 slot : slots)
                CopySlot(*this, merged, slot);
            CopyTweak(*this, merged, kKG2System, kKG2System);
        }
    } else {
        return false;
    }
    SetModified(true);
    return true;
}
