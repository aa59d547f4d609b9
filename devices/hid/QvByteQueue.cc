/*
 * Copies bytes through the ring in at most two pieces per call; count tells a full ring from an
 * empty one when both positions are equal.
 */
#include "QvByteQueue.h"

#include <cstring>

QvByteQueue::QvByteQueue(u32 capacity) : buffer(std::make_unique<u8[]>(capacity)), capacity(capacity) {}

bool QvByteQueue::Enqueue(const void* data, u32 n)
{
    if (data == nullptr || n > GetFreeSpace())
        return false;
    const u8* bytes = static_cast<const u8*>(data);
    // With capacity 8, position 6 and n 4, two bytes go to 6 and 7, two to 0 and 1, and the
    // position becomes 2.
    const u32 untilEnd = capacity - writePosition;
    if (n < untilEnd) {
        std::memcpy(buffer.get() + writePosition, bytes, n);
        writePosition += n;
    } else {
        std::memcpy(buffer.get() + writePosition, bytes, untilEnd);
        std::memcpy(buffer.get(), bytes + untilEnd, n - untilEnd);
        writePosition = n - untilEnd;
    }
    count += n;
    return true;
}

bool QvByteQueue::Dequeue(void* out, u32 n)
{
    if (out == nullptr || n > count)
        return false;
    u8* bytes = static_cast<u8*>(out);
    const u32 untilEnd = capacity - readPosition;
    if (n < untilEnd) {
        std::memcpy(bytes, buffer.get() + readPosition, n);
        readPosition += n;
    } else {
        // When n equals untilEnd, the second copy is empty and the position returns to 0.
        std::memcpy(bytes, buffer.get() + readPosition, untilEnd);
        std::memcpy(bytes + untilEnd, buffer.get(), n - untilEnd);
        readPosition = n - untilEnd;
    }
    count -= n;
    return true;
}
