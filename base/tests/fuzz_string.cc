// Feeds arbitrary bytes to the string's decoding, counting, searching and
// number parsing. Whatever the bytes, nothing may read past the NUL and the
// character count must match the decoded text.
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

    wchar_t* wide = string.GetWide();
    u32 wideLength = 0;
    while (wide[wideLength] != 0)
        ++wideLength;
    QvStringEx::FreeWide(wide);
    if (wideLength != string.LengthChars())
        std::abort();

    for (u32 index = 0; index <= string.LengthChars() + 1; ++index)
        (void)string.GetWChar(index);

    const i32 found = string.Find(needle);
    const i32 foundNoCase = string.FindNoCase(needle);
    if (found >= 0 && (foundNoCase < 0 || foundNoCase > found))
        std::abort();
    (void)string.ReverseFind(needle);
    (void)string.FindOneOf(needle);
    (void)string.Compare(needle);
    (void)string.CompareNoCase(needle, 3, 1);
    (void)string.Find(static_cast<wchar_t>(0xE9));

    (void)string.GetHexNum();
    (void)string.GetDecNum();
    (void)static_cast<u32>(string);
    (void)string.GetFloat();

    QvStringEx unescaped(string);
    unescaped.FilterEscChars(false, nullptr);
    (void)unescaped.LengthChars();

    QvStringEx edited(string);
    edited.FixCRLF(2);
    (void)edited.ToLower();
    (void)edited.XMLEscape();
    (void)edited.TrimWhitespace();
    (void)edited.Sub(1, 3);

    QvStringEx formatted;
    (void)formatted.FormatSPrintEx(string, needle);
    return 0;
}
