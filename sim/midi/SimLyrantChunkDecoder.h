// The guitar side of the Lyrant compressed segment form, byte by byte as the
// bytes arrive: 8 packed bytes give 7 bytes of run-length code (a 0x00 or
// 0xFF followed by its run's length, 1 to 254), a chunk ends after 0x4000
// coded bytes or when the segment's length is decoded, and two sum nibbles
// (low, high: the 8-bit sum of the chunk's packed bytes) close it. A chunk
// is kept or rolled back as a whole. The sim's own code, written from the
// protocol apart from the client's coder. One owner thread.
#pragma once

#include "QvTypes.h"

#include <vector>

class SimLyrantChunkDecoder {
public:
    enum class Step {
        kMore,       // the byte was taken; the chunk goes on
        kChunkGood,  // the chunk ended and its sum matched
        kChunkBad,   // the chunk ended and its sum did not match
        kMalformed,  // the coding broke (a zero count, or more than the segment)
    };

    static constexpr u32 kChunkCoded = 0x4000;

    // A new segment of length decoded bytes.
    void Begin(u32 length);
    Step Feed(u8 byte);
    // Keeps or drops the chunk just ended.
    void Keep();
    void RollBack();
    // Every decoded byte is kept and no chunk is open.
    bool Done() const { return decoded.size() == length && !countPending && phase == Phase::kPacked && coded == 0; }
    const std::vector<u8>& Decoded() const { return decoded; }
    u32 Chunks() const { return chunks; }

private:
    enum class Phase { kPacked, kSumLow, kSumHigh };

    // One decoded run-length byte; false when the coding broke.
    bool Decode(u8 byte);
    bool ChunkEnds() const { return coded == kChunkCoded || (decoded.size() == length && !countPending); }

    u32 length = 0;
    std::vector<u8> decoded;
    Phase phase = Phase::kPacked;
    u32 bits = 0;
    u32 bitCount = 0;
    u32 groupBytes = 0;
    u32 coded = 0;  // coded bytes of the open chunk
    u8 packedSum = 0;
    u8 sumLow = 0;
    bool countPending = false;
    u8 runValue = 0;
    u32 chunks = 0;
    // The state at the open chunk's start, for a roll-back.
    size_t keptSize = 0;
    bool keptCountPending = false;
    u8 keptRunValue = 0;
};
