/*
 * Feed unpacks 7-bit bytes into 8-bit ones, Decode expands the run-length code they carry, and two
 * sum nibbles settle the chunk. After kChunkGood or kChunkBad the owner must call Keep or RollBack
 * before the next byte, because apart from Begin only these reset the coded count and the sum.
 */
#include "SimLyrantChunkDecoder.h"

void SimLyrantChunkDecoder::Begin(u32 lengthIn)
{
    *this = SimLyrantChunkDecoder();
    length = lengthIn;
}

bool SimLyrantChunkDecoder::Decode(u8 byte)
{
    ++coded;
    if (countPending) {
        countPending = false;
        // A run that would pass the segment's length is refused before any of it is inserted.
        if (byte == 0 || decoded.size() + byte > length)
            return false;
        decoded.insert(decoded.end(), byte, runValue);
        return true;
    }
    if (byte == 0x00 || byte == 0xFF) {
        countPending = true;
        runValue = byte;
        return true;
    }
    if (decoded.size() >= length)
        return false;
    decoded.push_back(byte);
    return true;
}

SimLyrantChunkDecoder::Step SimLyrantChunkDecoder::Feed(u8 byte)
{
    switch (phase) {
    case Phase::kSumLow:
        sumLow = byte & 0x0F;
        phase = Phase::kSumHigh;
        return Step::kMore;
    case Phase::kSumHigh: {
        const u8 sum = u8((byte & 0x0F) << 4 | sumLow);
        phase = Phase::kPacked;
        ++chunks;
        return sum == packedSum ? Step::kChunkGood : Step::kChunkBad;
    }
    case Phase::kPacked: break;
    }
    packedSum = u8(packedSum + byte);
    ++groupBytes;
    bits = (bits << 7 | (byte & 0x7F)) & 0xFFFF;
    bitCount += 7;
    if (bitCount >= 8) {
        bitCount -= 8;
        // Two packed bytes give 14 bits: the top 8 are decoded and 6 stay for the next byte.
        if (!Decode(u8(bits >> bitCount)))
            return Step::kMalformed;
        if (ChunkEnds()) {
            // The rest of the group is padding.
            phase = Phase::kSumLow;
            bits = bitCount = groupBytes = 0;
            return Step::kMore;
        }
    }
    if (groupBytes == 8)
        bits = bitCount = groupBytes = 0;
    return Step::kMore;
}

void SimLyrantChunkDecoder::Keep()
{
    keptSize = decoded.size();
    // A run's value and its count may fall into two chunks, so the pending state is kept with the
    // size.
    keptCountPending = countPending;
    keptRunValue = runValue;
    coded = 0;
    packedSum = 0;
}

void SimLyrantChunkDecoder::RollBack()
{
    decoded.resize(keptSize);
    countPending = keptCountPending;
    runValue = keptRunValue;
    coded = 0;
    packedSum = 0;
    phase = Phase::kPacked;
    bits = bitCount = groupBytes = 0;
}
