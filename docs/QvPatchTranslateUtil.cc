/*
 * Moves numbers between a tone's typed 32-bit parameter words and plain doubles, and makes small
 * edits to its model records. Reads go from GetParam through NumberOf; Float, Integer and
 * FloatBits build values for the caller to store. Only Reactivate and RenameModel change the tone.
 */
#include "QvPatchTranslateUtil.h"

#include <bit>
#include <cmath>
#include <limits>

namespace qvtranslate {

double NumberOf(const _QvVALUE32EX& value)
{
    // The word is signed here: 0xFFFFFFFF reads as -1.
    if (value.type != QvDocPatch::kValueTypeFloat)
        return static_cast<i32>(value.value);
    const double number = std::bit_cast<float>(value.value);
    return std::isfinite(number) ? number : 0.0;
}

double ParamNumber(const QvDocPatch& tone, u32 slot, u32 param, double fallback)
{
    _QvVALUE32EX value{};
    return tone.GetParam(slot, param, value) ? NumberOf(value) : fallback;
}

bool IsParamSet(const QvDocPatch& tone, u32 slot, u32 param)
{
    _QvVALUE32EX value{};
    return tone.GetParam(slot, param, value);
}

_QvVALUE32EX Float(double number)
{
    constexpr double kLargest = std::numeric_limits<float>::max();
    // Tested while still a double, because narrowing a number outside float's range is undefined.
    const bool fits = std::isfinite(number) && number >= -kLargest && number <= kLargest;
    return {QvDocPatch::kValueTypeFloat, std::bit_cast<u32>(fits ? static_cast<float>(number) : 0.0f)};
}

_QvVALUE32EX Integer(i32 number)
{
    return {QvDocPatch::kValueTypeInteger, static_cast<u32>(number)};
}

// Unlike Float, this keeps the bits as given, even those of a NaN or infinity.
_QvVALUE32EX FloatBits(u32 bits)
{
    return {QvDocPatch::kValueTypeFloat, bits};
}

void Reactivate(QvDocPatch& tone, u32 slot, u32 param)
{
    const QvDocPatch::MODEL* model = tone.GetModelPtr(slot);
    if (model == nullptr)
        return;
    for (u32 k = 0; k < model->params.GetCount(); ++k) {
        const QvDocPatch::PARAMVAL& entry = *model->params.Get(k);
        if (entry.id == param) {
            if (entry.set == 0)
                tone.SetParam(slot, param, _QvVALUE32EX(entry.value), true);
            return;
        }
    }
}

// Writes the id straight into the record; an absent slot is left absent.
void RenameModel(QvDocPatch& tone, u32 slot, u32 model)
{
    if (QvDocPatch::MODEL* record = tone.GetModelPtr(slot))
        record->id = model;
}

bool HoldsModel(const QvDocPatch& tone, u32 slot)
{
    return tone.GetLoadedModel(slot, nullptr) != QvDocPatch::kNoModel;
}

}  // namespace qvtranslate
