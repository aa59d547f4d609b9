// PatchModelTables: the model index bytes of the tone dumps. Each table lists
// the model ids a device knows for one kind of slot (or one bank of amps or
// cabinets) in index order; the dump conversion and the translator's model
// limits search them both ways. Constant data; any thread.
#pragma once

#include "QvTypes.h"

struct QvPatchModelTable {
    const u32* models;
    u32 count;
    // Models read and written at indexes past the list (the stomps' 126 and
    // 127); zero where a table has none.
    u32 extraIndex;
    const u32* extraModels;
    u32 extraCount;
};

namespace PatchModelTables {
extern const QvPatchModelTable AmpA;  // amp bank 0
extern const QvPatchModelTable AmpB;  // amp bank 1
extern const QvPatchModelTable AmpC;  // amp bank 2
extern const QvPatchModelTable Cab1;  // cabinet bank byte other than 1
extern const QvPatchModelTable Cab2;  // cabinet bank byte 1
extern const QvPatchModelTable Stomp;
extern const QvPatchModelTable Mod;
extern const QvPatchModelTable Delay;
extern const QvPatchModelTable Reverb;
extern const QvPatchModelTable Wah;

// The model at index; an index the table does not hold reads its first model.
u32 ModelAt(const QvPatchModelTable& table, u32 index);
// The index of model; false (and index 0) when the table does not hold it.
bool IndexOf(const QvPatchModelTable& table, u32 model, u32& index);
// The amp table of a bank byte (0, 1, 2; others read table A).
const QvPatchModelTable& AmpBank(u32 bank);
}  // namespace PatchModelTables
