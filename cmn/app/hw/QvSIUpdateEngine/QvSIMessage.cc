/*
 * Builds and reads a message body in one growing buffer. Writes go through Append, which moves the
 * length and write position together, while reads advance a position of their own. Both pad to the
 * element's size, counted from the origin. The buffer's size is capacity; length marks the bytes
 * in use.
 */
#include "QvSIMessage.h"

#include <algorithm>
#include <cstring>

namespace QvSIObjs {

namespace {

u32 PadTo(u32 position, u32 elementSize)
{
    // The outer remainder turns a full element of padding into none: for size 4, position 6 gives
    // 2 and position 8 gives 0.
    return elementSize == 0 ? 0 : (elementSize - position % elementSize) % elementSize;
}

}  // namespace

Message::Message(const u8* body, u32 size)
{
    Append(body, size);
}

int Message::Read(void* destination, u32 elementSize, u32 count)
{
    if (count == 0 || elementSize == 0 || readPosition >= length)
        return 0;
    const u32 aligned = readPosition + PadTo(readPosition - origin, elementSize);
    if (aligned >= length) {
        readPosition = length;
        return 0;
    }
    readPosition = aligned;
    const u32 taken = std::min(count, (length - readPosition) / elementSize);
    std::memcpy(destination, buffer.Data() + readPosition, size_t(taken) * elementSize);
    readPosition += taken * elementSize;
    return int(taken);
}

int Message::Write(const void* source, u32 elementSize, u32 count)
{
    if (count == 0)
        return 0;
    Append(nullptr, PadTo(writePosition - origin, elementSize));
    Append(source, elementSize * count);
    return int(count);
}

void Message::PadToWord()
{
    // Counts from the body's start, not the origin, because the frame header counts words over the
    // whole body.
    Append(nullptr, PadTo(length, 4));
}

void Message::Append(const void* source, u32 count)
{
    if (count == 0)
        return;
    const u32 newLength = length + count;
    if (newLength > buffer.Size()) {
        size_t capacity = std::max<size_t>(buffer.Size(), kFirstCapacity);
        while (capacity < newLength)
            capacity *= 2;
        buffer.Resize(capacity);
    }
    if (source != nullptr)
        std::memcpy(buffer.Data() + length, source, count);
    else
        std::memset(buffer.Data() + length, 0, count);
    length = newLength;
    writePosition = newLength;
}

}  // namespace QvSIObjs
