// A tone as one line of text per slot (model, flags and every parameter,
// inactive ones included) after a head line (product, version, file version,
// file type), so that a test compares two tones whole and sees the difference
// in the failure message. Used on the test's thread.
#pragma once

#include "QvDocPatch.h"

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
