// ModelDefaultParams: the factory default parameter values of the current
// models, as one constant table of 20-byte rows in groups. A group is a head
// row (model id, 0, row count n, 0, 0) followed by n parameter rows. The
// translator reads it through QvCWZRPatchTranslate::GetDefaultParams.
// Constant data; any thread.
#pragma once

#include "QvTypes.h"

// One row. Parameter rows: id is the parameter id, slotFilter the slot it
// applies to (kQvAnySlot for every slot), type 0 integer (intValue) or 1
// float (floatValue). Head rows: id is the model id, type the row count.
struct QvModelDefaultRow {
    u32 id;
    u32 slotFilter;
    u32 type;
    i32 intValue;
    float floatValue;
};
static_assert(sizeof(QvModelDefaultRow) == 20);

constexpr u32 kQvAnySlot = 0xFFFFFFFF;

extern const QvModelDefaultRow ModelDefaultParams[];
extern const u32 ModelDefaultParamsRows;
