/*
 * Builds and parses framed messages. The encoders append little-endian fields to a byte vector;
 * DecodeFrame checks the header first and then hands an event's payload to DecodeEvent, which
 * walks it with a PayloadReader. Texts pass through IsPlainUtf8 in both directions. EncodeEvent
 * and DecodeFrame work on a local value that is moved to the caller's only on success, so a
 * failure leaves the caller's object as it was.
 */
#include "QvIpcFrame.h"

#include <bit>
#include <cstring>

namespace qvipc {

namespace {

constexpr std::uint8_t kMagic[4] = {'Q', 'V', 'R', 'L'};
constexpr std::size_t kEventFixedSize = 4 * 4 + 2 * 4;  // id, a1..a3, f1, f2

// Lowest byte first, whatever the machine's own order: 65,524 (0xFFF4) goes out as F4 FF 00 00.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(std::uint8_t(value >> shift));
}

std::uint32_t GetU32(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) | (std::uint32_t(bytes[2]) << 16) |
           (std::uint32_t(bytes[3]) << 24);
}

// Reads little-endian fields from a payload and never past its end.
class PayloadReader {
public:
    PayloadReader(const std::uint8_t* bytes, std::size_t size) : bytes(bytes), size(size) {}

    // Checks nothing: the caller makes sure that four bytes remain. DecodeEvent does so once for
    // its six fixed fields, Text before each count.
    std::uint32_t U32()
    {
        const std::uint32_t value = GetU32(bytes + offset);
        offset += 4;
        return value;
    }

    FrameError Text(std::string& text)
    {
        // offset never passes size, so this difference cannot wrap.
        if (size - offset < 4)
            return FrameError::kTextPastPayload;
        const std::uint32_t count = U32();
        // The count is compared with what is left rather than added to offset, so no count can
        // overflow a sum.
        if (count > size - offset)
            return FrameError::kTextPastPayload;
        text.assign(reinterpret_cast<const char*>(bytes + offset), count);
        offset += count;
        return IsPlainUtf8(text) ? FrameError::kNone : FrameError::kTextNotUtf8;
    }

    bool AtEnd() const { return offset == size; }

private:
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t offset = 0;
};

FrameError DecodeEvent(const std::uint8_t* payload, std::size_t size, EventMessage& event)
{
    if (size < kEventFixedSize)
        return FrameError::kLengthMismatch;
    PayloadReader reader(payload, size);
    // The order of these reads is the wire order and must match the writes in EncodeEvent.
    event.id = reader.U32();
    event.a1 = std::int32_t(reader.U32());
    event.a2 = std::int32_t(reader.U32());
    event.a3 = std::int32_t(reader.U32());
    event.f1 = std::bit_cast<float>(reader.U32());
    event.f2 = std::bit_cast<float>(reader.U32());
    for (std::string* text : {&event.s1, &event.s2, &event.s3}) {
        if (const FrameError error = reader.Text(*text); error != FrameError::kNone)
            return error;
    }
    // Bytes left over after the third text make the payload wrong too.
    return reader.AtEnd() ? FrameError::kNone : FrameError::kLengthMismatch;
}

}  // namespace

const char* DescribeFrameError(FrameError error)
{
    switch (error) {
    case FrameError::kNone: return "no error";
    case FrameError::kCutShort: return "frame cut short";
    case FrameError::kBadMagic: return "bad magic";
    case FrameError::kBadKind: return "unknown kind";
    case FrameError::kLengthTooLarge: return "payload length over the limit";
    case FrameError::kLengthMismatch: return "payload length does not match the bytes";
    case FrameError::kTextPastPayload: return "text runs past the payload";
    case FrameError::kTextNotUtf8: return "text is not valid UTF-8";
    case FrameError::kTextTooLarge: return "texts too large for one frame";
    }
    // Only for a value outside the enumerators. With no default label above, compilers can warn
    // when a new enumerator lacks a case.
    return "unknown error";
}

bool IsPlainUtf8(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t lead = bytes[i];
        if (lead == 0)
            return false;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t trail;
        std::uint32_t code;
        std::uint32_t minimum;
        // The lead byte gives the number of trail bytes, the top bits of the code and the least
        // value that needs this length. E2 82 AC starts with 2, becomes 0x82, then 0x20AC, which
        // is above 0x800 and passes.
        if ((lead & 0xE0) == 0xC0) {
            trail = 1, code = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            trail = 2, code = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            trail = 3, code = lead & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // The whole sequence needs trail + 1 bytes: E2 with one byte after it has 2 left and is
        // refused.
        if (size - i <= trail)
            return false;
        for (std::size_t k = 1; k <= trail; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (bytes[i + k] & 0x3F);
        }
        // The minimum refuses overlong forms: C1 BF decodes to 0x7F, which one byte can hold.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += trail + 1;
    }
    return true;
}

FrameError EncodeEvent(const EventMessage& event, std::vector<std::uint8_t>& frame)
{
    std::size_t payloadSize = kEventFixedSize;
    for (const std::string* text : {&event.s1, &event.s2, &event.s3}) {
        if (!IsPlainUtf8(*text))
            return FrameError::kTextNotUtf8;
        payloadSize += 4 + text->size();
    }
    // Tested on the full sum before it is narrowed to u32. Three empty texts already take 24 + 12
    // = 36 bytes, so the texts share at most 65,488.
    if (payloadSize > kMaxPayloadSize)
        return FrameError::kTextTooLarge;

    std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
    out.reserve(kFrameHeaderSize + payloadSize);
    PutU32(out, std::uint32_t(FrameKind::kEvent));
    PutU32(out, std::uint32_t(payloadSize));
    PutU32(out, event.id);
    PutU32(out, std::uint32_t(event.a1));
    PutU32(out, std::uint32_t(event.a2));
    PutU32(out, std::uint32_t(event.a3));
    PutU32(out, std::bit_cast<std::uint32_t>(event.f1));
    PutU32(out, std::bit_cast<std::uint32_t>(event.f2));
    for (const std::string* text : {&event.s1, &event.s2, &event.s3}) {
        PutU32(out, std::uint32_t(text->size()));
        out.insert(out.end(), text->begin(), text->end());
    }
    frame = std::move(out);
    return FrameError::kNone;
}

std::vector<std::uint8_t> EncodeActivate()
{
    std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
    PutU32(out, std::uint32_t(FrameKind::kActivate));
    PutU32(out, 0);
    return out;
}

FrameError DecodeFrame(const std::uint8_t* bytes, std::size_t size, Frame& frame)
{
    if (size < kFrameHeaderSize)
        return FrameError::kCutShort;
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
        return FrameError::kBadMagic;
    const std::uint32_t kind = GetU32(bytes + 4);
    if (kind != std::uint32_t(FrameKind::kEvent) && kind != std::uint32_t(FrameKind::kActivate))
        return FrameError::kBadKind;
    const std::uint32_t length = GetU32(bytes + 8);
    if (length > kMaxPayloadSize)
        return FrameError::kLengthTooLarge;
    // size is at least 12 here, so the subtraction cannot wrap.
    if (size - kFrameHeaderSize < length)
        return FrameError::kCutShort;
    if (size - kFrameHeaderSize > length)
        return FrameError::kLengthMismatch;

    // DecodeEvent fills its event field by field and may stop halfway, hence the local frame.
    Frame decoded;
    decoded.kind = FrameKind(kind);
    if (decoded.kind == FrameKind::kActivate) {
        if (length != 0)
            return FrameError::kLengthMismatch;
    } else if (const FrameError error = DecodeEvent(bytes + kFrameHeaderSize, length, decoded.event);
               error != FrameError::kNone) {
        return error;
    }
    frame = std::move(decoded);
    return FrameError::kNone;
}

}  // namespace qvipc
