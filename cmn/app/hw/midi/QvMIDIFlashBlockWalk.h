// The walk over one block of a flash image: it splits the block into the
// system-exclusive messages stored back to back in it and hands each to a
// sender. A message starts at the next F0 and ends at the following F7
// inclusive; bytes before an F0 are skipped (and counted); the walk ends
// when no complete message remains, so an unterminated tail sends nothing.
// The block comes from a downloaded file: the walk never reads outside it.
// Pure; any thread.
#pragma once

#include "QvTypes.h"

#include <functional>
#include <span>

// One complete message of a block, as the walk hands it over.
struct QvFlashBlockMessage {
    std::span<const u8> bytes;  // F0 ... F7, inside the block
    u32 skipped;                // bytes skipped before its F0
    u32 consumed;               // bytes of the block consumed up to its F7 inclusive
};

// Called for each message in block order; a failure ends the walk.
using QvFlashMessageSender = std::function<QvResult(const QvFlashBlockMessage& message)>;

// Walks block, calling send for every complete message: 0 when the walk
// reached the end, else the first failure send answered.
[[nodiscard]] QvResult QvWalkFlashBlock(std::span<const u8> block, const QvFlashMessageSender& send);

// The percent of a block done after consumed of length bytes, in 64 bits so
// that blocks beyond 42,949,672 bytes do not wrap; 100 for an empty block.
// A count past the length (a pass that sends more than it planned, a final
// report counted twice) shows 100, never a bar beyond its end.
constexpr u32 QvFlashPercentDone(u64 consumed, u64 length)
{
    if (length == 0 || consumed >= length)
        return 100;
    return u32(consumed * 100 / length);
}
