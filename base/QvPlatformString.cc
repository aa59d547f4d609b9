/*
 * Builds reference-counted UTF-8 holders, either by copying text or by running it through iconv.
 * CreateThroughEncoding converts to the encoding and then hands the bytes to CreateFromEncoding,
 * so losses in the first pass show in the final UTF-8 text. Convert does the work for both
 * directions and replaces what it cannot convert. The text buffer passes to the holder, whose
 * destructor frees it.
 */
#include "QvPlatformString.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace {

const char* IconvName(QvStringEncoding encoding)
{
    switch (encoding) {
    case kQvStringEncodingMacRoman: return "MACINTOSH";
    case kQvStringEncodingISOLatin1: return "ISO-8859-1";
    case kQvStringEncodingASCII: return "ASCII";
    case kQvStringEncodingUTF8: return "UTF-8";
    }
    return nullptr;
}

struct IconvCloser {
    void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle OpenConverter(const char* to, const char* from)
{
    iconv_t handle = iconv_open(to, from);
    // iconv_open reports failure as -1, not null; mapping it to null lets callers test the handle
    // and keeps IconvCloser from closing -1.
    return IconvHandle(handle == reinterpret_cast<iconv_t>(-1) ? nullptr : handle);
}

// Bytes of the ill-formed UTF-8 sequence at input: a byte that leads no
// sequence alone, else its lead with the continuation bytes that follow, up to
// the length the lead announces, so the bytes after it are converted again.
u32 IllFormedUtf8Bytes(const char* input, size_t left)
{
    const u8 lead = static_cast<u8>(input[0]);
    u32 length = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    u32 bytes = 1;
    // For the bytes E2 82 41 the lead announces 3, but only 82 continues it, so 2 bytes are
    // skipped and 41 is converted as a letter.
    while (bytes < length && bytes < left && (static_cast<u8>(input[bytes]) & 0xC0) == 0x80)
        ++bytes;
    return bytes;
}

// Converts input with converter; a sequence the target cannot hold (or that is
// not valid input) becomes one '?'. The output is at most 4 bytes per input byte.
std::unique_ptr<char[]> Convert(void* converter, const char* input, u32 length, bool inputIsUtf8, u32* outLength)
{
    const size_t capacity = size_t(length) * 4 + 1;
    // One byte of the capacity is held back from outLeft so that the terminator fits.
    std::unique_ptr<char[]> output(new char[capacity]);
    char* in = const_cast<char*>(input);
    size_t inLeft = length;
    char* out = output.get();
    size_t outLeft = capacity - 1;
    iconv_t handle = static_cast<iconv_t>(converter);
    while (inLeft > 0) {
        if (iconv(handle, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1))
            break;
        // iconv leaves in and out at the failing sequence, so the '?' lands in its place. Any
        // other error ends the loop and keeps what was converted so far.
        if (errno != EILSEQ && errno != EINVAL)
            break;
        const size_t skip = inputIsUtf8 ? IllFormedUtf8Bytes(in, inLeft) : 1;
        in += skip;
        inLeft -= skip;
        *out++ = '?';
        --outLeft;
        // Puts the converter back in its initial state before it resumes after the skipped bytes.
        iconv(handle, nullptr, nullptr, nullptr, nullptr);
    }
    *out = '\0';
    *outLength = static_cast<u32>(out - output.get());
    return output;
}

}  // namespace

QvPlatformString* QvPlatformString::Create(const char* utf8, u32 length)
{
    std::unique_ptr<char[]> text(new char[size_t(length) + 1]);
    if (length != 0)
        std::memcpy(text.get(), utf8, length);
    text[length] = '\0';
    QvPlatformString* created = new QvPlatformString(text.get(), length);
    // Ownership passes only once the holder exists; if its allocation throws, text still frees the
    // buffer.
    text.release();
    return created;
}

QvPlatformString* QvPlatformString::CreateThroughEncoding(const char* utf8, u32 length, QvStringEncoding encoding)
{
    const char* name = IconvName(encoding);
    if (name == nullptr)
        return nullptr;
    IconvHandle toEncoding = OpenConverter(name, "UTF-8");
    if (!toEncoding)
        return nullptr;
    u32 encodedLength = 0;
    // Through ASCII, an e with acute accent becomes '?'; through ISO Latin-1 it becomes E9 here
    // and C3 A9 again on the way back.
    std::unique_ptr<char[]> encoded = Convert(toEncoding.get(), utf8, length, true, &encodedLength);
    return CreateFromEncoding(encoded.get(), encodedLength, encoding);
}

QvPlatformString* QvPlatformString::CreateFromEncoding(const char* bytes, u32 length, QvStringEncoding encoding)
{
    const char* name = IconvName(encoding);
    if (name == nullptr)
        return nullptr;
    IconvHandle toUtf8 = OpenConverter("UTF-8", name);
    if (!toUtf8)
        return nullptr;
    u32 decodedLength = 0;
    std::unique_ptr<char[]> decoded = Convert(toUtf8.get(), bytes, length, false, &decodedLength);
    QvPlatformString* created = new QvPlatformString(decoded.get(), decodedLength);
    decoded.release();
    return created;
}

QvPlatformString::~QvPlatformString()
{
    delete[] text;
}

void QvPlatformString::Retain()
{
    references.fetch_add(1, std::memory_order_relaxed);
}

void QvPlatformString::Release()
{
    // Acquire-release ordering makes other threads' earlier use of the holder happen before the
    // delete. Retain can be relaxed because its caller already holds a reference.
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}
