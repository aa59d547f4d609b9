#include "QvMIDIPacketizer.h"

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
            if (!Write(byte) || writeIndex == openStart)
                return false;
        }
    }
    return true;
}

u32 QvMIDIPacketizer::GetSysExPacket(u32 handle, u8* buffer, u32 size) const
{
    if (ring == nullptr || handle >= ringSize)
        return 0;
    u32 count = 0;
    for (u32 at = handle; count < ringSize; at = Next(at)) {
        if (at == writeIndex || at == openStart)
            break;
        const u8 byte = ring[at];
        if (buffer != nullptr && count < size)
            buffer[count] = byte;
        ++count;
        if (byte == kSysExEnd)
            break;
    }
    return count;
}
