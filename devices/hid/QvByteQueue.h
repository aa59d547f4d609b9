// QvByteQueue: a byte ring of fixed capacity. Bytes go in at the write
// position and come out at the read position in the same order; a write or
// read that runs past the end of the buffer continues at its start. The queue
// never grows. Owned by whoever created it; not locked, so its owner guards it.
#pragma once

#include "QvTypes.h"

#include <memory>

class QvByteQueue {
public:
    // Allocates a zeroed buffer of capacity bytes.
    explicit QvByteQueue(u32 capacity);
    QvByteQueue(const QvByteQueue&) = delete;
    QvByteQueue& operator=(const QvByteQueue&) = delete;

    // Appends n bytes. False, with nothing written, for null data or when n
    // bytes do not fit beside those held.
    [[nodiscard]] bool Enqueue(const void* data, u32 n);
    // Takes the n oldest bytes into out. False, with nothing taken, for a null
    // out or when fewer than n bytes are held.
    [[nodiscard]] bool Dequeue(void* out, u32 n);

    u32 GetCapacity() const { return capacity; }
    u32 GetCount() const { return count; }
    u32 GetFreeSpace() const { return capacity - count; }

private:
    std::unique_ptr<u8[]> buffer;
    u32 capacity = 0;
    u32 readPosition = 0;
    u32 writePosition = 0;
    u32 count = 0;
};
