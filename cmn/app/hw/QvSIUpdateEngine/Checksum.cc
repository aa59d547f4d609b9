/*
 * Folds a block of elements into a running pair of sums, with the element size choosing the width
 * at which the bytes are read; passing the same state through several calls gives the result of
 * one call over the joined blocks.
 */
#include "Checksum.h"

#include "QvUUEExceptions.h"

#include <cstring>

namespace {

template <class Element>
void Sum(SIChecksum& state, const void* data, u32 count)
{
    const u8* bytes = static_cast<const u8*>(data);
    u32 a = state.a;
    u32 b = state.b;
    for (u32 i = 0; i < count; ++i) {
        Element x;
        std::memcpy(&x, bytes + size_t(i) * sizeof x, sizeof x);
        // b adds the a just updated, which makes the pair depend on order: from zero, elements 1,
        // 2 give a = 3, b = 4, while 2, 1 give a = 3, b = 5.
        a += x;
        b += a;
    }
    state = {a, b};
}

}  // namespace

void DoChecksum(SIChecksum& state, const void* data, u32 elementSize, u32 count)
{
    switch (elementSize) {
    case 1: Sum<u8>(state, data, count); return;
    case 2: Sum<u16>(state, data, count); return;
    case 4: Sum<u32>(state, data, count); return;
    default: throw QvUUE::UpdateException(QvUUE::kUUEFailure, "Unsupported checksum element size");
    }
}

SIChecksum ChecksumOf(const void* data, u32 elementSize, u32 count)
{
    SIChecksum state;
    DoChecksum(state, data, elementSize, count);
    return state;
}
