/*
 * Copies output bytes, putting a real-time byte before each one whose draw is a multiple of the
 * mean gap; position, generator state and the F8/FE turn carry over between calls.
 */
#include "SimRealtimeInserter.h"

#include <algorithm>

namespace {

constexpr u8 kClock = 0xF8;
constexpr u8 kActiveSensing = 0xFE;

}  // namespace

std::vector<u8> SimRealtimeInserter::Pass(std::vector<u8> bytes, std::optional<u32> meanGap,
                                          std::vector<SimInsertedByte>& inserted)
{
    if (!meanGap) {
        position += bytes.size();
        return bytes;
    }
    // A value of 0 counts as 1, since the modulo below cannot divide by 0. With 1 every draw hits:
    // in a fresh inserter 90 40 leaves as F8 90 FE 40, with inserted positions 0 and 2.
    const u64 gap = std::max<u32>(*meanGap, 1);
    std::vector<u8> out;
    out.reserve(bytes.size() + bytes.size() / gap + 1);
    for (const u8 byte : bytes) {
        if (NextRandom() % gap == 0) {
            const u8 realtime = clockNext ? kClock : kActiveSensing;
            clockNext = !clockNext;
            inserted.push_back({position++, realtime});
            out.push_back(realtime);
        }
        out.push_back(byte);
        ++position;
    }
    return out;
}

// SplitMix64: one step per output byte, cheap and well spread even from a
// small seed.
u64 SimRealtimeInserter::NextRandom()
{
    state += 0x9E3779B97F4A7C15u;
    u64 mixed = state;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
    return mixed ^ (mixed >> 31);
}
