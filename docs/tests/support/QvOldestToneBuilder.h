// Class-0 tones for the oldest-generation conversion suites: a tone of an
// oldest or older-interface product built slot by slot, and readers for the
// values the conversion leaves. Used on the test's thread.
#pragma once

#include "QvDocPatch.h"
#include "support/QvToneValues.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <utility>
#include <vector>

constexpr u32 kQvOldestProduct = 0x300;
constexpr u32 kQvOlderInterfaceProduct = 0x80000;

// A slot's parameter as the importers store it.
struct QvOldParam {
    u32 id;
    _QvVALUE32EX value;
};

inline QvOldParam QvOldInt(u32 id, i32 number)
{
    return {id, QvIntValue(static_cast<u32>(number))};
}

inline QvOldParam QvOldFloat(u32 id, float number)
{
    return {id, QvFloatValue(number)};
}

inline QvDocPatch QvClassZeroTone(u32 product = kQvOldestProduct)
{
    return QvDocPatch(product, QvVersion(0x02000000), QvDocPatch::kFileVersion, kPatchInst0);
}

// Loads model into slot, enabled or not, with the parameters.
inline void QvPutSlot(QvDocPatch& tone, u32 slot, u32 model, bool enabled, const std::vector<QvOldParam>& params = {})
{
    tone.LoadModel(slot, model, 0);
    tone.EnableModel(slot, enabled);
    for (const QvOldParam& param : params)
        tone.SetParam(slot, param.id, param.value, false);
}

// The float the slot holds; NaN (and a failure) when absent or not a float.
inline float QvFloatParam(const QvDocPatch& tone, u32 slot, u32 param)
{
    _QvVALUE32EX value{};
    if (!tone.GetParam(slot, param, value) || value.type != QvDocPatch::kValueTypeFloat) {
        ADD_FAILURE() << std::hex << "no float " << param << " in slot " << slot;
        return std::numeric_limits<float>::quiet_NaN();
    }
    return std::bit_cast<float>(value.value);
}

// The integer the slot holds; -12345 (and a failure) when absent or not an integer.
inline i32 QvIntParam(const QvDocPatch& tone, u32 slot, u32 param)
{
    _QvVALUE32EX value{};
    if (!tone.GetParam(slot, param, value) || value.type != QvDocPatch::kValueTypeInteger) {
        ADD_FAILURE() << std::hex << "no integer " << param << " in slot " << slot;
        return -12345;
    }
    return static_cast<i32>(value.value);
}

// The set parameters of a slot, in stored order.
inline std::vector<std::pair<u32, _QvVALUE32EX>> QvSlotParams(const QvDocPatch& tone, u32 slot)
{
    std::vector<std::pair<u32, _QvVALUE32EX>> params;
    if (const QvDocPatch::MODEL* model = tone.GetModelPtr(slot)) {
        for (u32 i = 0; i < model->params.GetCount(); ++i) {
            const QvDocPatch::PARAMVAL& param = *model->params.Get(i);
            if (param.set != 0)
                params.emplace_back(param.id, param.value);
        }
    }
    return params;
}
