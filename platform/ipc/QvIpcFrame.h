// The frames that the maker's programs send one another over the per-user
// registry sockets: a 12-byte header ("QVRL", u32 kind, u32 payload length,
// little-endian) and a payload of at most 65,524 bytes. An event payload is
// u32 id, i32 a1..a3, f32 f1, f2, then three texts, each a u32 byte count and
// that many UTF-8 bytes; an activation payload is empty. Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvipc {

constexpr std::size_t kFrameHeaderSize = 12;
constexpr std::uint32_t kMaxPayloadSize = 65'524;
constexpr std::size_t kMaxFrameSize = kFrameHeaderSize + kMaxPayloadSize;
static_assert(kMaxFrameSize == 64 * 1024, "a frame fits in 64 KiB");

enum class FrameKind : std::uint32_t { kEvent = 1, kActivate = 2 };

// The fields of an event that travel; texts are UTF-8 without NUL bytes.
struct EventMessage {
    std::uint32_t id = 0;
    std::int32_t a1 = 0, a2 = 0, a3 = 0;
    float f1 = 0, f2 = 0;
    std::string s1, s2, s3;
};

struct Frame {
    FrameKind kind = FrameKind::kActivate;
    EventMessage event;  // kEvent only
};

enum class FrameError {
    kNone,
    kCutShort,          // fewer bytes than a header, or than the length promises
    kBadMagic,
    kBadKind,
    kLengthTooLarge,
    kLengthMismatch,    // bytes follow the payload, or an activation carries one
    kTextPastPayload,   // a text's byte count runs past the payload
    kTextNotUtf8,       // not valid UTF-8, or holds a NUL byte
    kTextTooLarge,      // the texts do not fit in one frame (encoding only)
};

// Short English words for a trace line.
const char* DescribeFrameError(FrameError error);

// One whole frame; kTextTooLarge or kTextNotUtf8 (then frame is untouched)
// when the event's texts cannot be sent.
[[nodiscard]] FrameError EncodeEvent(const EventMessage& event, std::vector<std::uint8_t>& frame);
std::vector<std::uint8_t> EncodeActivate();

// Decodes exactly one frame from size bytes; frame is written only on kNone.
[[nodiscard]] FrameError DecodeFrame(const std::uint8_t* bytes, std::size_t size, Frame& frame);

// True for well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF) without NUL bytes.
bool IsPlainUtf8(const std::string& text);

}  // namespace qvipc
