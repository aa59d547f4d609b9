// Fixed-width integer names, result codes and four-character codes shared by
// the whole tree. Every value that is 32 bits wide on the wire, in a file or in
// a result uses these names, so nothing depends on the width of `long`.
#pragma once

#include <cstddef>
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

static_assert(sizeof(wchar_t) == 4, "wide text is 32-bit code points");

// A result code: zero or positive is success (or a status), negative is failure.
using QvResult = i32;

// Builds a failure code from its 32-bit pattern (0x8000xxxx) without an
// implementation-defined narrowing at every call site.
[[nodiscard]] constexpr QvResult QvFailureCode(u32 pattern) { return static_cast<QvResult>(pattern); }

constexpr QvResult kQvOK = 0;
constexpr QvResult kQvErrFailure = QvFailureCode(0x80000000u);
constexpr QvResult kQvErrOutOfMemory = QvFailureCode(0x80000001u);
constexpr QvResult kQvErrInvalidParameter = QvFailureCode(0x80000002u);
constexpr QvResult kQvErrThread = QvFailureCode(0x80000003u);  // thread or time-out failure
constexpr QvResult kQvErrCancelled = QvFailureCode(0x80000004u);
constexpr QvResult kQvErrNotImplemented = QvFailureCode(0x80000005u);
constexpr QvResult kQvErrWaitTimeout = QvFailureCode(0x8000000Au);  // what was waited for did not come

constexpr bool QvSucceeded(QvResult result) { return result >= 0; }
constexpr bool QvFailed(QvResult result) { return result < 0; }

// Four-character codes: the first character lands in the top byte, so
// QvFourCC("HEAD") == 0x48454144. Never use multi-character literals.
constexpr u32 QvFourCC(const char (&code)[5])
{
    return (u32(u8(code[0])) << 24) | (u32(u8(code[1])) << 16) | (u32(u8(code[2])) << 8) | u32(u8(code[3]));
}

// Four-character codes stored in files and packets keep their written byte
// order: the first character is the first byte. These convert at that boundary.
constexpr u32 QvFourCCFromBytes(const u8* bytes)
{
    return (u32(bytes[0]) << 24) | (u32(bytes[1]) << 16) | (u32(bytes[2]) << 8) | u32(bytes[3]);
}

constexpr void QvFourCCToBytes(u32 code, u8* bytes)
{
    bytes[0] = u8(code >> 24);
    bytes[1] = u8(code >> 16);
    bytes[2] = u8(code >> 8);
    bytes[3] = u8(code);
}
