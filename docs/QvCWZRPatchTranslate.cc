// The translator's classes, its ladder and the three forms of Translate.
#include "QvCWZRPatchTranslate.h"

#include "IQvFile.h"
#include "QvMemoryFile.h"
#include "QvPatchTranslateUtil.h"
#include "QvTrace.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

using namespace qvtranslate;

namespace {

constexpr i32 kClassCount = 9;
constexpr u32 kFileVersionRotated = 0;
// Holds one model for the length of RotatePostSlots and is empty again afterwards.
constexpr u32 kParkingSlot = 0x500FF;
constexpr u32 kParamVolumeLevel = 0x3F000003;

// Packs a version so that plain integer comparison orders it: 2.5.4 becomes 0x02540000. Tens and
// units have four bits each, so a value above 15 would spill into its neighbour.
constexpr u32 Packed(u32 major, u32 tens, u32 units)
{
    return (major << 24) | (tens << 20) | (units << 16);
}

// Rows: source class; columns: target class.
constexpr std::string_view kLadder[kClassCount][kClassCount] = {
    {"same-product", "A", "A B+", "A B+ C+", "A B+ C+ D+", "A B+ C+ D+ F+", "A B+ C+ D+ E+", "A B+ C+ D+ E+ H+", "N"},
    {"fail", "same", "B+", "B+ C+", "B+ C+ D+", "B+ C+ D+ F+", "B+ C+ D+ E+", "B+ C+ D+ E+ H+", "fail"},
    {"fail", "B-", "same", "C+", "C+ D+", "C+ D+ F+", "C+ D+ E+", "C+ D+ E+ H+", "fail"},
    {"fail", "C- B-", "same", "same", "D+", "D+ F+", "D+ E+", "D+ E+ H+", "fail"},
    {"fail", "D- C- B-", "D- C-", "D-", "same", "F+", "E+", "E+ H+", "fail"},
    {"fail", "F- D- C- B-", "F- D- C-", "F- D-", "F-", "same", "G+", "G+ H+", "fail"},
    {"fail", "E- D- C- B-", "E- D- C-", "E- D-", "E-", "G-", "same", "H+", "fail"},
    {"fail", "H- E- D- C- B-", "H- E- D- C-", "H- E- D-", "H- E-", "H- G-", "H-", "same", "fail"},
    {"fail", "fail", "fail", "fail", "fail", "fail", "fail", "fail", ""},
};

// These adapters give the steps one signature for the table. Steps without a result of their own
// report success; only the last two pass on a failure.
bool RunOldToZR(QvDocPatch& tone, const QvCWZRPatchTranslate::StepCall&)
{
    QvCWZRPatchTranslate::TranslateOldtoZR(tone);
    return true;
}
bool RunZR200(QvDocPatch& tone, const QvCWZRPatchTranslate::StepCall& call)
{
    QvCWZRPatchTranslate::AddRemoveZR200Stuff(tone, call.add);
    return true;
}
bool RunZR210(QvDocPatch& tone, const QvCWZRPatchTranslate::StepCall& call)
{
    QvCWZRPatchTranslate::AddRemoveZR210Stuff(tone, call.add);
    return true;
}
bool RunZR300(QvDocPatch& tone, const QvCWZRPatchTranslate::StepCall& call)
{
    QvCWZRPatchTranslate::AddRemoveZR300Stuff(tone, call.add);
    return true;
}
bool RunKelgrove(QvDocPatch& tone, const QvCWZRPatchTranslate::StepCall& call)
{
    QvCWZRPatchTranslate::AddRemoveKelgroveStuff(tone, call.add);
    return true;
}
bool RunVQN(QvDocPatch& tone, const QvCWZRPatchTranslate::StepCall& call)
{
    QvCWZRPatchTranslate::AddRemoveVQNStuff(tone, call.add, call.target);
    return true;
}
bool RunVQNToKelgrove(QvDocPatch& tone, const QvCWZRPatchTranslate::StepCall& call)
{
    QvCWZRPatchTranslate::TranslateVQNToKelgroveStuff(tone, call.add, call.target);
    return true;
}
bool RunKG1ToKG2(QvDocPatch& tone, const QvCWZRPatchTranslate::StepCall& call)
{
    return QvCWZRPatchTranslate::TranslateKG1ToKG2(tone, call.add);
}
bool RunKELToNebrakel(QvDocPatch& tone, const QvCWZRPatchTranslate::StepCall& call)
{
    return QvCWZRPatchTranslate::TranslateKELToNebrakel(tone, 8, call.sourceProduct, call.sourceVersion);
}

// The order must match kStepLetters, since RunSteps uses a letter's position there as the index
// here.
constexpr QvCWZRPatchTranslate::StepTable kSteps = {
    {RunOldToZR, RunZR200, RunZR210, RunZR300, RunKelgrove, RunVQN, RunVQNToKelgrove, RunKG1ToKG2, RunKELToNebrakel}};
std::atomic<const QvCWZRPatchTranslate::StepTable*> gSteps{&kSteps};

bool IsZRProduct(u32 product)
{
    return product == 0x30002 || product == 0x30005 || product == 0x3000A;
}

// The POST slots of a file-version-0 tone were one place off.
void RotatePostSlots(QvDocPatch& tone)
{
    // Each move after the first fills the slot that the move before it emptied, so the order
    // cannot change. The parked reverb model ends in the volume slot.
    tone.MoveModel(kReverbPost, kParkingSlot);
    tone.MoveModel(kDelayPost, kReverbPost);
    tone.MoveModel(kModPost, kDelayPost);
    tone.MoveModel(kVolumePost, kModPost);
    tone.MoveModel(kParkingSlot, kVolumePost);
}

void ApplyFixUps(QvDocPatch& tone, u32 sourceProduct, u32 targetProduct, u32 targetVersion)
{
    // Runs after the steps, and also when none were needed, so these on and off states have the
    // last word.
    const bool fromOldest = sourceProduct == 0x300;
    if (fromOldest && Family(targetProduct) == 8) {
        for (const u32 slot : {kVolumePre, kVolumePost, kWah})
            tone.EnableModel(slot, false);
    }
    if ((fromOldest || Family(sourceProduct) == 8) && (IsZRProduct(targetProduct) || targetProduct == 0x30003)) {
        for (const u32 slot : {kVolumePre, kVolumePost})
            tone.EnableModel(slot, true);
    }
    if (Family(targetProduct) == 8 && targetVersion < Packed(2, 5, 4)) {
        for (const u32 slot : {kAmp, kCab, kVOR})
            tone.EnableModel(slot, true);
    }
}

// Runs one cell's step tokens; false names the step that failed.
bool RunSteps(QvDocPatch& tone, std::string_view cell, QvCWZRPatchTranslate::StepCall base, char& failed)
{
    // Loaded once, so a swap on another thread cannot change the table halfway through a cell.
    const QvCWZRPatchTranslate::StepTable* table = gSteps.load();
    size_t at = 0;
    while (at < cell.size()) {
        // After the last token find answers npos, which min cuts to the cell's length; at then
        // passes the end and the loop stops. In "A B+" the tokens are 0 to 1 and 2 to 4. An empty
        // cell runs no step and succeeds.
        const size_t end = std::min(cell.find(' ', at), cell.size());
        const std::string_view token = cell.substr(at, end - at);
        at = end + 1;
        QvCWZRPatchTranslate::StepCall call = base;
        call.letter = token[0];
        // A bare letter such as "A" counts as adding; only a minus sign removes.
        call.add = token.size() < 2 || token[1] == '+';
        // Only F in both directions and G when adding are told the target product; the other steps
        // get 0.
        if (call.letter != 'F' && !(call.letter == 'G' && call.add))
            call.target = 0;
        // The index is used unchecked, so a letter added to the ladder must also be in
        // kStepLetters.
        const size_t index = QvCWZRPatchTranslate::kStepLetters.find(call.letter);
        if (!table->steps[index](tone, call)) {
            failed = call.letter;
            return false;
        }
    }
    return true;
}

}  // namespace

i32 QvCWZRPatchTranslate::GetPatchClass(u32 productId, u32 version)
{
    // Answers the row or column in the ladder, or -1 for an unknown product. The version counts
    // only for some products, and its limits are tested in rising order: product 0x30002 at 2.0.0
    // is past 1.0.6 but below 2.1.0, so class 2.
    switch (productId) {
    case 0x300:
    case 0x400:
    case 0x500:
    case 0x600:
    case 0x80000: return 0;
    case 0x30002:
    case 0x30005:
    case 0x3000A:
        if (version < Packed(1, 0, 6))
            return 1;
        if (version < Packed(2, 1, 0))
            return 2;
        return version < Packed(2, 9, 0) ? 3 : 4;
    case 0x130001: return 7;
    case 0x130011: return 8;
    default: break;
    }
    if (productId >= 0xC0000 && productId <= 0xC0002)
        return 5;
    const bool hushbox = (productId >= 0x80002 && productId <= 0x8000E) || productId == 0xFFFFFFF0;
    if (productId != 0x80001 && !hushbox)
        return -1;
    // Only product 0x80001 has the extra limit at 2.4.9. For the rest, class 4 covers just the
    // versions from 2.5.3 up to, but not including, 2.5.4.
    if (productId == 0x80001 && version < Packed(2, 4, 9))
        return 1;
    if (version < Packed(2, 5, 3))
        return 2;
    return version < Packed(2, 5, 4) ? 4 : 6;
}

std::string_view QvCWZRPatchTranslate::LadderCell(i32 sourceClass, i32 targetClass)
{
    // An unknown product's -1 ends here as "fail" instead of indexing outside the ladder.
    if (sourceClass < 0 || sourceClass >= kClassCount || targetClass < 0 || targetClass >= kClassCount)
        return "fail";
    return kLadder[sourceClass][targetClass];
}

const QvCWZRPatchTranslate::StepTable* QvCWZRPatchTranslate::SwapStepTable(const StepTable* table)
{
    // Returns the table used until now, so the caller can put it back; null restores the built-in
    // one. Only the pointer is kept, so the table must outlive its use.
    return gSteps.exchange(table != nullptr ? table : &kSteps);
}

QvResult QvCWZRPatchTranslate::Translate(QvDocPatch& tone, u32 productId, u32 version)
{
    // The work is done on a copy (keeping the instance kind, which the
    // defaults of step H use), so a failure leaves the tone as it was.
    QvDocPatch work(tone.GetProductID(), tone.GetProductVersion(), tone.GetFileVersion(), tone.GetInstanceKind());
    work = tone;
    if (work.GetFileVersion() != QvDocPatch::kFileVersion) {
        // Only file version 0 has its slots rotated; any other old version just gets the current
        // number.
        if (work.GetFileVersion() == kFileVersionRotated)
            RotatePostSlots(work);
        work.SetFileVersion(QvDocPatch::kFileVersion);
    }
    // Kept now because the fix-ups need the source product after the steps have run.
    const u32 sourceProduct = work.GetProductID();
    const u32 sourceVersion = work.GetProductVersion().GetVersion();
    const i32 sourceClass = GetPatchClass(sourceProduct, sourceVersion);
    const i32 targetClass = GetPatchClass(productId, version);
    if (sourceClass < 7) {
        for (const u32 slot : {kVolumePre, kVolumePost})
            work.SetParam(slot, kParamVolumeLevel, Float(1.0), false);
    }

    std::string_view cell = LadderCell(sourceClass, targetClass);
    // Stands only where both classes are 0: 0x300 to 0x300 is "same", but 0x300 to 0x400 fails. It
    // must be settled before the test for "fail".
    if (cell == "same-product")
        cell = sourceProduct == productId ? "same" : "fail";
    if (cell == "fail")
        return kQvTranslateErrNoPath;
    QvResult result = kQvOK;
    if (cell == "same") {
        // Answers 4 instead of kQvOK when the ladder asks for no step; the fix-ups and the new
        // product and version still apply.
        result = 4;
    } else {
        StepCall base;
        base.target = productId;
        base.sourceProduct = sourceProduct;
        base.sourceVersion = sourceVersion;
        char failed = 0;
        if (!RunSteps(work, cell, base, failed)) {
            char line[96];
            std::snprintf(line, sizeof line, "Translate step %c failed: class %d to %d\n", failed, sourceClass,
                          targetClass);
            _Trace(line, 2);
            return kQvTranslateErrNoPath;
        }
    }
    ApplyFixUps(work, sourceProduct, productId, version);
    work.SetProductID(productId);
    work.SetProductVersion(QvVersion(version));
    // The caller's tone changes only here, after everything that can fail.
    tone = work;
    return result;
}

QvResult QvCWZRPatchTranslate::Translate(const void* input, u32 inputLength, void* output, u32& outputLength,
                                         u32 productId, u32 version)
{
    // outputLength is the capacity of output on entry and the number of bytes written on success.
    if (input == nullptr || output == nullptr)
        return kQvErrInvalidParameter;
    QvMemoryFileStatic source(input, inputLength);
    QvResult result = source.Open(true, 0, false, false);
    if (QvFailed(result))
        return result;
    QvDocPatch tone;
    result = tone.LoadFromStream(&source);
    if (QvFailed(result))
        return result;
    // Kept apart from result so that an answer of 4 still reaches the caller after the saving has
    // succeeded.
    const QvResult translated = Translate(tone, productId, version);
    if (QvFailed(translated))
        return translated;
    QvMemoryFile written;
    result = written.Open(false, 0, true, true);
    if (QvFailed(result))
        return result;
    result = tone.SaveToStream(&written);
    if (QvFailed(result))
        return result;
    const void* bytes = nullptr;
    u64 size = 0;
    result = written.GetData(bytes, size);
    if (QvFailed(result))
        return result;
    const u32 needed = static_cast<u32>(size);
    if (needed > outputLength) {
        // Nothing is copied when the buffer is too small; the caller learns the size needed and
        // can call again.
        outputLength = needed;
        return kQvFileErrOverflow;
    }
    std::memcpy(output, bytes, needed);
    outputLength = needed;
    return translated;
}

QvResult QvCWZRPatchTranslate::Translate(const QvStringEx& sourcePath, const QvStringEx& targetPath, u32 productId,
                                         u32 version)
{
    QvDocPatch tone;
    QvResult result = tone.Load(sourcePath);
    if (QvFailed(result))
        return result;
    // Comes before the save, so a tone that cannot be translated writes no target file.
    const QvResult translated = Translate(tone, productId, version);
    if (QvFailed(translated))
        return translated;
    result = tone.SaveAs(targetPath, true);
    return QvFailed(result) ? result : translated;
}
