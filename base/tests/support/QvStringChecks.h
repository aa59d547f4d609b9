// Checks shared by the QvStringEx tests: a string's text and wide text as
// standard strings, a check of the text with both cached counts, a text of
// mixed character widths and texts of any length. Texts are UTF-8; "\x80" and friends are bytes that
// begin no character.
#pragma once

#include "QvStringEx.h"

#include <gtest/gtest.h>

#include <string>

inline std::string Text(const QvStringEx& s)
{
    return static_cast<const char*>(s);
}

inline std::wstring Wide(const QvStringEx& s)
{
    wchar_t* wide = s.GetWide();
    std::wstring result(wide);
    QvStringEx::FreeWide(wide);
    return result;
}

// The text and both cached counts.
inline void ExpectText(const QvStringEx& s, const std::string& bytes, u32 chars)
{
    EXPECT_EQ(Text(s), bytes);
    EXPECT_EQ(s.LengthBytes(), static_cast<u32>(bytes.size()));
    EXPECT_EQ(s.LengthChars(), chars);
}

// Four characters of one to four bytes: 10 bytes in all.
inline constexpr char kMixed[] = "a\u00e9\u20ac\U0001F600";

// n bytes of the letters a to z, over and over.
inline std::string Bytes(u32 n)
{
    std::string s;
    for (u32 i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    return s;
}
