// CRC-32 by folding with carry-less multiplication (the method of Intel's
// "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ"): four
// 128-bit lanes fold 64 bytes per step, then fold into one lane, then a
// Barrett reduction gives the 32-bit register. The byte table finishes what is
// left after the last whole 16 bytes. The functions that use the instructions
// carry a target attribute, so the rest of the build needs no extra flags.
#include "QvCRC32Paths.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

// Constants of the reflected polynomial, each a power of x modulo P.
alignas(16) constexpr u64 kFoldBy4[2] = {0x0154442bd4, 0x01c6e41596};  // x^(512+32), x^(512-32)
alignas(16) constexpr u64 kFoldBy1[2] = {0x01751997d0, 0x00ccaa009e};  // x^(128+32), x^(128-32)
alignas(16) constexpr u64 kFold64[2] = {0x0163cd6124, 0};               // x^64
alignas(16) constexpr u64 kBarrett[2] = {0x01db710641, 0x01f7011641};   // P, floor(x^64 / P)

constexpr size_t kMinimumLength = 64;

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i lane, __m128i constants, __m128i next)
{
    const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const u8* data)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
}

// length: a multiple of 16, at least 64.
__attribute__((target("pclmul,sse4.1"))) u32 FoldBlocks(u32 crcRegister, const u8* data, size_t length)
{
    __m128i lane0 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(int(crcRegister)));
    __m128i lane1 = Load(data + 16);
    __m128i lane2 = Load(data + 32);
    __m128i lane3 = Load(data + 48);
    data += 64;
    length -= 64;

    const __m128i by4 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFoldBy4));
    while (length >= 64) {
        lane0 = Fold(lane0, by4, Load(data));
        lane1 = Fold(lane1, by4, Load(data + 16));
        lane2 = Fold(lane2, by4, Load(data + 32));
        lane3 = Fold(lane3, by4, Load(data + 48));
        data += 64;
        length -= 64;
    }

    const __m128i by1 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFoldBy1));
    __m128i folded = Fold(lane0, by1, lane1);
    folded = Fold(folded, by1, lane2);
    folded = Fold(folded, by1, lane3);
    while (length >= 16) {
        folded = Fold(folded, by1, Load(data));
        data += 16;
        length -= 16;
    }

    // 128 bits to 64.
    const __m128i low32Mask = _mm_setr_epi32(-1, 0, -1, 0);
    __m128i product = _mm_clmulepi64_si128(folded, by1, 0x10);
    folded = _mm_xor_si128(_mm_srli_si128(folded, 8), product);
    const __m128i by64 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold64));
    product = _mm_srli_si128(folded, 4);
    folded = _mm_clmulepi64_si128(_mm_and_si128(folded, low32Mask), by64, 0x00);
    folded = _mm_xor_si128(folded, product);

    // Barrett reduction to 32 bits.
    const __m128i barrett = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
    product = _mm_clmulepi64_si128(_mm_and_si128(folded, low32Mask), barrett, 0x10);
    product = _mm_clmulepi64_si128(_mm_and_si128(product, low32Mask), barrett, 0x00);
    folded = _mm_xor_si128(folded, product);
    return u32(_mm_extract_epi32(folded, 1));
}

}  // namespace

bool QvCRC32Paths::CarrylessAvailable()
{
    __builtin_cpu_init();  // may run before the runtime's own start-up code
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

u32 QvCRC32Paths::FoldCarryless(u32 crcRegister, const u8* data, size_t length)
{
    if (length >= kMinimumLength) {
        const size_t blocks = length & ~size_t(15);
        crcRegister = FoldBlocks(crcRegister, data, blocks);
        data += blocks;
        length -= blocks;
    }
    return FoldByTable(crcRegister, data, length);
}

#else

bool QvCRC32Paths::CarrylessAvailable()
{
    return false;
}

u32 QvCRC32Paths::FoldCarryless(u32 crcRegister, const u8* data, size_t length)
{
    return FoldByTable(crcRegister, data, length);
}

#endif
