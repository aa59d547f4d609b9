// The receiving end of a benchmark that moves bytes from one thread to
// another: counts them and their CRC-32 on the one thread that receives, and
// lets the sending thread wait until a total has arrived.
#pragma once

#include "QvTypes.h"

#include <zlib.h>

#include <atomic>
#include <thread>

struct QvBenchByteCounter {
    void Add(const u8* data, size_t length)
    {
        crc = crc32(crc, data, uInt(length));
        bytes.store(bytes.load(std::memory_order_relaxed) + length, std::memory_order_release);
    }
    void WaitFor(size_t total) const
    {
        while (bytes.load(std::memory_order_acquire) < total)
            std::this_thread::yield();
    }
    void Reset()
    {
        bytes = 0;
        crc = crc32(0, nullptr, 0);
    }
    std::atomic<size_t> bytes{0};
    uLong crc = crc32(0, nullptr, 0);
};
