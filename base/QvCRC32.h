// The standard reflected CRC-32 (polynomial 0x04C11DB7, as in zlib and
// Ethernet), computed piecewise: Start, FeedData as often as needed, then
// GetCRC. One object per computation, used by one thread at a time; the table
// is a compile-time constant shared by every object.
#pragma once

#include "QvTypes.h"

#include <array>
#include <cstddef>

class QvCRC32 {
public:
    // The lowest `bits` bits of value in reverse order (bit 0 becomes bit
    // bits - 1); higher bits of the result are 0. bits is held to 0..32.
    static constexpr u32 Reflect(u32 value, int bits)
    {
        if (bits > 32)
            bits = 32;
        u32 reflected = 0;
        for (int bit = 0; bit < bits; ++bit) {
            if (value & (u32(1) << bit))
                reflected |= u32(1) << (bits - 1 - bit);
        }
        return reflected;
    }

    // Entry i: the register after folding the byte i into 0 (defined below).
    static const std::array<u32, 256> LookupTable;
    // The table is built by the compiler, so no thread can see it half-built.
    static constexpr bool bTableInitialized = true;

    // Register 0, not running: GetCRC answers 0.
    QvCRC32() = default;

    void Start();
    // Folds length bytes into the register, first starting a computation when
    // none is running. A null data pointer counts as no bytes.
    void FeedData(const void* data, size_t length);
    // Inverts the register and ends the computation, whether or not one ran.
    void Stop();
    // The CRC: ends a running computation first (as Stop), then answers the
    // register.
    u32 GetCRC();

private:
    u32 crcRegister = 0;
    bool running = false;
};

inline constexpr std::array<u32, 256> QvCRC32::LookupTable = [] {
    std::array<u32, 256> table{};
    for (u32 i = 0; i < 256; ++i) {
        u32 r = Reflect(i, 8) << 24;
        for (int step = 0; step < 8; ++step)
            r = (r << 1) ^ ((r & 0x80000000u) ? 0x04C11DB7u : 0u);
        table[i] = Reflect(r, 32);
    }
    return table;
}();
