// Feeds arbitrary bytes to the string's decoding, counting, searching and
// number parsing. Whatever the bytes, nothing may read past the NUL, and the
// character count and the characters asked for by index must match the
// decoded text.
#include "QvStringEx.h"

#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    // Split the input at its first NUL: the text before it and a needle after.
    std::unique_ptr<char[]> bytes(new char[size + 1]);
    std::memcpy(bytes.get(), data, size);
    bytes[size] = '\0';
    const char* text = bytes.get();
    const size_t textLength = std::strlen(text);
    const char* needleText = textLength < size ? text + textLength + 1 : "";

    const QvStringEx string(text);
    const QvStringEx needle(needleText);

    const std::unique_ptr<wchar_t[], void (*)(wchar_t*)> wide(string.GetWide(), &QvStringEx::FreeWide);
    const u32 length = string.LengthChars();
    u32 wideLength = 0;
    while (wide[wideLength] != 0)
        ++wideLength;
    if (wideLength != length)
        std::abort();

    // Each GetWChar walks the text from its start, so only the ends and the
    // middle are asked for, not every index. (length - 1 wraps round for an
    // empty text and is passed over.)
    for (const u32 index : {0u, 1u, length / 2, length - 1, length, length + 1}) {
        if (index > length + 1)
            continue;
        if (string.GetWChar(index) != (index < length ? wide[index] : 0))
            std::abort();
    }

    const i32 found = string.Find(needle);
    const i32 foundNoCase = string.FindNoCase(needle);
    if (found >= 0 && (foundNoCase < 0 || foundNoCase > found))
        std::abort();
    static_cast<void>(string.ReverseFind(needle));
    static_cast<void>(string.FindOneOf(needle));
    static_cast<void>(string.Compare(needle));
    static_cast<void>(string.CompareNoCase(needle, 3, 1));
    static_cast<void>(string.Find(static_cast<wchar_t>(0xE9)));

    static_cast<void>(string.GetHexNum());
    static_cast<void>(string.GetDecNum());
    static_cast<void>(static_cast<u32>(string));
    static_cast<void>(string.GetFloat());

    QvStringEx unescaped(string);
    unescaped.FilterEscChars(false, nullptr);
    static_cast<void>(unescaped.LengthChars());

    QvStringEx edited(string);
    edited.FixCRLF(2);
    static_cast<void>(edited.ToLower());
    static_cast<void>(edited.XMLEscape());
    static_cast<void>(edited.TrimWhitespace());
    static_cast<void>(edited.Sub(1, 3));

    QvStringEx formatted;
    static_cast<void>(formatted.FormatSPrintEx(string, needle));
    return 0;
}
