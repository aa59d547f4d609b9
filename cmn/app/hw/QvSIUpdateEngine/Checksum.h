// The running pair of sums that protects each chunk of image data sent to an
// SI node: for each element x, A = A + x and B = B + A, both modulo 2^32.
// Plain data; one thread at a time.
#pragma once

#include "QvTypes.h"

struct SIChecksum {
    u32 a = 0;
    u32 b = 0;
};

// Adds count host-order elements of elementSize bytes (1, 2 or 4) to state;
// any other size throws QvUUE::UpdateException (kUUEFailure).
void DoChecksum(SIChecksum& state, const void* data, u32 elementSize, u32 count);
// The sums of one block from a zero state.
SIChecksum ChecksumOf(const void* data, u32 elementSize, u32 count);
