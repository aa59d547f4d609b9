// Feeds arbitrary bytes to the frame decoder, and builds an event from the
// same bytes for the encoder. Checks: a decoded frame encodes to the very
// same bytes; every strict prefix of it is cut short and one more byte is a
// length mismatch; a refused frame leaves the output untouched; an event the
// encoder takes decodes to the same fields, and it refuses only texts that
// are not plain UTF-8 or do not fit.
#include "ipc/QvIpcFrame.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qvipc::EventMessage;
using qvipc::Frame;
using qvipc::FrameError;
using qvipc::FrameKind;
using Bytes = std::vector<std::uint8_t>;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "IPC frame property broken: %s\n", what);
        std::abort();
    }
}

// Floats compare by their bits, so that a NaN equals itself.
bool SameEvent(const EventMessage& a, const EventMessage& b)
{
    return a.id == b.id && a.a1 == b.a1 && a.a2 == b.a2 && a.a3 == b.a3 &&
           std::bit_cast<std::uint32_t>(a.f1) == std::bit_cast<std::uint32_t>(b.f1) &&
           std::bit_cast<std::uint32_t>(a.f2) == std::bit_cast<std::uint32_t>(b.f2) && a.s1 == b.s1 &&
           a.s2 == b.s2 && a.s3 == b.s3;
}

// An event frame that no decoder writes, to see whether a refusal wrote it.
Frame Untouched()
{
    Frame frame;
    frame.kind = FrameKind::kEvent;
    frame.event.id = 0xDEADBEEF;
    frame.event.s1 = "untouched";
    return frame;
}

void DecodeAsFrame(const Bytes& bytes)
{
    Frame frame = Untouched();
    if (qvipc::DecodeFrame(bytes.data(), bytes.size(), frame) != FrameError::kNone) {
        Check(frame.kind == FrameKind::kEvent && SameEvent(frame.event, Untouched().event),
              "a refused frame leaves the output untouched");
        return;
    }

    Bytes again;
    if (frame.kind == FrameKind::kActivate)
        again = qvipc::EncodeActivate();
    else
        Check(qvipc::EncodeEvent(frame.event, again) == FrameError::kNone, "a decoded event encodes");
    Check(again == bytes, "a decoded frame encodes to the same bytes");

    Frame ignored;
    for (std::size_t size = 0; size < bytes.size(); ++size)
        Check(qvipc::DecodeFrame(bytes.data(), size, ignored) == FrameError::kCutShort,
              "every strict prefix of a frame is cut short");
    again.push_back(0);
    Check(qvipc::DecodeFrame(again.data(), again.size(), ignored) == FrameError::kLengthMismatch,
          "a byte after the payload is a length mismatch");
}

std::uint32_t U32At(const Bytes& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// The first 24 bytes give the numbers; the rest, split at its first two NUL
// bytes, the three texts.
void EncodeAsEvent(const Bytes& bytes)
{
    constexpr std::size_t kNumbers = 24;
    constexpr std::size_t kTextCounts = 3 * sizeof(std::uint32_t);
    if (bytes.size() < kNumbers)
        return;
    EventMessage event;
    event.id = U32At(bytes, 0);
    event.a1 = std::int32_t(U32At(bytes, 4));
    event.a2 = std::int32_t(U32At(bytes, 8));
    event.a3 = std::int32_t(U32At(bytes, 12));
    event.f1 = std::bit_cast<float>(U32At(bytes, 16));
    event.f2 = std::bit_cast<float>(U32At(bytes, 20));
    auto at = bytes.begin() + kNumbers;
    for (std::string* text : {&event.s1, &event.s2, &event.s3}) {
        const auto end = std::find(at, bytes.end(), 0);
        text->assign(at, end);
        at = end == bytes.end() ? end : end + 1;
    }

    const Bytes before = {1, 2, 3};
    Bytes frame = before;
    const FrameError error = qvipc::EncodeEvent(event, frame);
    const bool plain = qvipc::IsPlainUtf8(event.s1) && qvipc::IsPlainUtf8(event.s2) && qvipc::IsPlainUtf8(event.s3);
    if (!plain) {
        Check(error == FrameError::kTextNotUtf8 && frame == before, "texts that are not plain UTF-8 are refused");
        return;
    }
    const std::size_t payload = kNumbers + kTextCounts + event.s1.size() + event.s2.size() + event.s3.size();
    if (error == FrameError::kTextTooLarge) {
        Check(frame == before && payload > qvipc::kMaxPayloadSize, "only texts past the payload limit are too large");
        return;
    }
    Check(error == FrameError::kNone && frame.size() <= qvipc::kMaxFrameSize, "an event that fits is encoded");
    Frame decoded;
    Check(qvipc::DecodeFrame(frame.data(), frame.size(), decoded) == FrameError::kNone &&
              decoded.kind == FrameKind::kEvent && SameEvent(decoded.event, event),
          "an encoded event decodes to the same fields");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Bytes bytes(data, data + size);
    DecodeAsFrame(bytes);
    EncodeAsEvent(bytes);
    return 0;
}
