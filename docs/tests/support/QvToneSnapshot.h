// A tone as one line of text per slot (model, flags and every parameter,
// inactive ones included) after a head line (product, version, file version,
// file type), so that a test compares two tones whole and sees the difference
// in the failure message; and the check that a tone kept another's slots.
// Used on the test's thread.
#pragma once

#include "QvDocPatch.h"
#include "QvToneValues.h"

#include <cstdio>
#include <string>

inline std::string QvToneSnapshot(QvDocPatch& tone)
{
    char line[160];
    std::snprintf(line, sizeof line, "product %08X version %08X file %u type %08X\n", tone.GetProductID(),
                  tone.GetProductVersion().GetVersion(), tone.GetFileVersion(), tone.GetFileType());
    std::string text = line;
    u32 model = 0;
    u32 slot = 0;
    for (bool more = tone.GetFirstModel(model, slot, nullptr); more; more = tone.GetNextModel(model, slot, nullptr)) {
        const QvDocPatch::MODEL* record = tone.GetModelPtr(slot);
        std::snprintf(line, sizeof line, "%08X: %08X v%u e%u s%u l%u", slot, record->id, record->variant,
                      record->enabled, record->visible, record->link);
        text += line;
        for (u32 k = 0; k < record->params.GetCount(); ++k) {
            const QvDocPatch::PARAMVAL& param = *record->params.Get(k);
            std::snprintf(line, sizeof line, " %08X=%u:%08X%s", param.id, param.value.type, param.value.value,
                          param.set != 0 ? "" : "(off)");
            text += line;
        }
        text += "\n";
    }
    return text;
}

// Every slot of original is in tone with the same model, enabled flag and set
// parameters (tone may hold more); the one parameter skipParam of skipSlot is
// not compared.
inline void QvExpectSlotsKept(QvDocPatch& tone, QvDocPatch& original, u32 skipSlot = 0, u32 skipParam = 0)
{
    u32 model = 0;
    u32 slot = 0;
    for (bool more = original.GetFirstModel(model, slot, nullptr); more;
         more = original.GetNextModel(model, slot, nullptr)) {
        SCOPED_TRACE(testing::Message() << std::hex << "slot " << slot);
        EXPECT_EQ(tone.GetLoadedModel(slot, nullptr), model);
        EXPECT_EQ(tone.IsModelEnabled(slot), original.IsModelEnabled(slot));
        u32 param = 0;
        _QvVALUE32EX value{};
        for (bool p = original.GetFirstParam(slot, param, value); p; p = original.GetNextParam(param, value)) {
            if (slot != skipSlot || param != skipParam)
                ExpectToneParam(tone, slot, param, value);
        }
    }
}
