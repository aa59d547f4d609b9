// The two ways QvCRC32 folds bytes into its running register: the byte table
// (every processor) and carry-less multiplication (x86-64 with PCLMULQDQ and
// SSE4.1). They give identical results; QvCRC32 picks one once per process.
// Internal to QvCRC32 and its tests. Pure functions, safe from any thread.
#pragma once

#include "QvTypes.h"

#include <cstddef>

namespace QvCRC32Paths {

// Both take and return the register in its running (uninverted) form.
u32 FoldByTable(u32 crcRegister, const u8* data, size_t length);

bool CarrylessAvailable();
// Only where CarrylessAvailable() answers true.
u32 FoldCarryless(u32 crcRegister, const u8* data, size_t length);

}  // namespace QvCRC32Paths
