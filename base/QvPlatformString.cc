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
    return IconvHandle(handle == reinterpret_cast<iconv_t>(-1) ? nullptr : handle);
}

u32 Utf8SequenceBytes(u8 lead)
{
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// Converts input with converter; a sequence the target cannot hold (or that is
// not valid input) becomes one '?'. The output is at most 4 bytes per input byte.
std::unique_ptr<char[]> Convert(void* converter, const char* input, u32 length, bool inputIsUtf8, u32* outLength)
{
    const size_t capacity = size_t(length) * 4 + 1;
    std::unique_ptr<char[]> output(new char[capacity]);
    char* in = const_cast<char*>(input);
    size_t inLeft = length;
    char* out = output.get();
    size_t outLeft = capacity - 1;
    iconv_t handle = static_cast<iconv_t>(converter);
    while (inLeft > 0) {
        if (iconv(handle, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno != EILSEQ && errno != EINVAL)
            break;
        size_t skip = inputIsUtf8 ? Utf8SequenceBytes(static_cast<u8>(*in)) : 1;
        if (skip > inLeft)
            skip = inLeft;
        in += skip;
        inLeft -= skip;
        *out++ = '?';
        --outLeft;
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
    text.release();
    return created;
}

QvPlatformString* QvPlatformString::CreateThroughEncoding(const char* utf8, u32 length, QvStringEncoding encoding)
{
    const char* name = IconvName(encoding);
    if (name == nullptr)
        return nullptr;
    IconvHandle toEncoding = OpenConverter(name, "UTF-8");
    IconvHandle toUtf8 = OpenConverter("UTF-8", name);
    if (!toEncoding || !toUtf8)
        return nullptr;
    u32 encodedLength = 0;
    std::unique_ptr<char[]> encoded = Convert(toEncoding.get(), utf8, length, true, &encodedLength);
    u32 decodedLength = 0;
    std::unique_ptr<char[]> decoded = Convert(toUtf8.get(), encoded.get(), encodedLength, false, &decodedLength);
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
    if (references.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}
