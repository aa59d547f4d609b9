#include "QvMIDIPacketizer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr u8 kSysExStart = 0xF0;
constexpr u8 kSysExEnd = 0xF7;
constexpr u8 kFirstRealTime = 0xF8;

}  // namespace

QvMIDIPacketizer::QvMIDIPacketizer(u32 ringSizeIn)
    : ringSize(ringSizeIn), ring(ringSizeIn != 0 ? new u8[ringSizeIn]() : nullptr)
{
}

void QvMIDIPacketizer::Reset()
{
    writeIndex = 0;
    openStart = kNoMessage;
    keepFrom = kNoMessage;
}

bool QvMIDIPacketizer::Write(u8 byte)
{
    if (writeIndex == keepFrom)
        return false;
    ring[writeIndex] = byte;
    writeIndex = Next(writeIndex);
    return true;
}

bool QvMIDIPacketizer::FeedSysExBytes(const u8* bytes, u32 length, QvArray<u32>& completed)
{
    completed.Clear();
    keepFrom = kNoMessage;
    if (ring == nullptr || bytes == nullptr || length == 0)
        return true;
    for (u32 i = 0; i < length; ++i) {
        const u8 byte = bytes[i];
        if (byte == kSysExStart) {
            if (openStart != kNoMessage)
                writeIndex = openStart;
            openStart = writeIndex;
            if (!Write(byte) || writeIndex == openStart)
                return false;
        } else if (byte == kSysExEnd) {
            if (openStart == kNoMessage)
                continue;
            // A message that fills the ring would leave no room to tell its
            // end from its start.
            if (!Write(byte) || writeIndex == openStart)
                return false;
            completed.Append(openStart);
            if (keepFrom == kNoMessage)
                keepFrom = openStart;
            openStart = kNoMessage;
        } else if (byte >= kFirstRealTime) {
            // Real-time bytes may come anywhere, also inside a message.
            continue;
        } else if (byte & 0x80) {
            if (openStart != kNoMessage) {
                writeIndex = openStart;
                openStart = kNoMessage;
            }
        } else if (openStart != kNoMessage) {
            u32 run = 1;
            while (i + run < length && bytes[i + run] < 0x80)
                ++run;
            if (!WriteData(bytes + i, run))
                return false;
            i += run - 1;
        }
    }
    return true;
}

bool QvMIDIPacketizer::WriteData(const u8* data, u32 count)
{
    // Writing the k-th byte (from 1) lands on the open start after k bytes
    // when k == distance to it; the byte at offset k - 1 lands on keepFrom
    // when k - 1 == distance to that.
    const u32 toOpenStart = openStart > writeIndex ? openStart - writeIndex : openStart + ringSize - writeIndex;
    if (toOpenStart <= count)
        return false;
    if (keepFrom != kNoMessage) {
        const u32 toKept = keepFrom >= writeIndex ? keepFrom - writeIndex : keepFrom + ringSize - writeIndex;
        if (toKept < count)
            return false;
    }
    const u32 first = std::min(count, ringSize - writeIndex);
    std::memcpy(ring.get() + writeIndex, data, first);
    std::memcpy(ring.get(), data + first, count - first);
    writeIndex = writeIndex + count < ringSize ? writeIndex + count : writeIndex + count - ringSize;
    return true;
}

u32 QvMIDIPacketizer::GetSysExPacket(u32 handle, u8* buffer, u32 size) const
{
    if (ring == nullptr || handle >= ringSize)
        return 0;
    // The bytes run from the handle up to the write index or the open start,
    // whichever comes first going round, in at most two stretches of the ring.
    const auto distance = [&](u32 to) { return to >= handle ? to - handle : to + ringSize - handle; };
    u32 available = distance(writeIndex);
    if (openStart != kNoMessage)
        available = std::min(available, distance(openStart));
    u32 count = 0;
    while (count < available) {
        const u32 at = handle + count < ringSize ? handle + count : handle + count - ringSize;
        const u32 stretch = std::min(available - count, ringSize - at);
        const u8* end = static_cast<const u8*>(std::memchr(ring.get() + at, kSysExEnd, stretch));
        const u32 taken = end != nullptr ? u32(end - (ring.get() + at)) + 1 : stretch;
        if (buffer != nullptr && count < size)
            std::memcpy(buffer + count, ring.get() + at, std::min(taken, size - count));
        count += taken;
        if (end != nullptr)
            break;
    }
    return count;
}
