// Tests of the free UTF-8 functions: encoding, decoding, walking backwards,
// finding the n-th character and the wide-text conversions.
#include "QvStringEx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <string>

namespace {

// The cast to u8 matters where char is signed: 0xC3 would otherwise widen to FFFFFFC3 and not fit
// the piece, which holds a space, two digits and the NUL.
std::string Hex(const char* bytes, size_t n)
{
    std::string out;
    char piece[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(piece, sizeof piece, i == 0 ? "%02X" : " %02X", static_cast<u8>(bytes[i]));
        out += piece;
    }
    return out;
}

}  // namespace

TEST(Utf8Encode, OneToSixBytes)
{
    struct Case {
        i64 c;
        const char* bytes;
    };
    // The values sit on both sides of each length limit: 0x7F takes one byte and 0x80 two, 0xFFFF
    // three and 0x10000 four. Surrogates such as 0xD800 and values above 0x10FFFF are encoded like
    // others. 0x20AC splits into the bit groups 0010, 000010 and 101100, which gives E2 82 AC.
    const Case cases[] = {
        {0x00, "00"},
        {0x41, "41"},
        {0x7F, "7F"},
        {0x80, "C2 80"},
        {0xE9, "C3 A9"},
        {0x7FF, "DF BF"},
        {0x800, "E0 A0 80"},
        {0x20AC, "E2 82 AC"},
        {0xD800, "ED A0 80"},
        {0xFFFF, "EF BF BF"},
        {0x10000, "F0 90 80 80"},
        {0x1F600, "F0 9F 98 80"},
        {0x1FFFFF, "F7 BF BF BF"},
        {0x200000, "F8 88 80 80 80"},
        {0x3FFFFFF, "FB BF BF BF BF"},
        {0x4000000, "FC 84 80 80 80 80"},
        {0x7FFFFFFF, "FD BF BF BF BF BF"},
        // Negative values are bytes widened with their sign: the low byte is written.
        {-23, "E9"},
        {-1, "FF"},
        {-128, "80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << c.c);
        char out[8];
        // The fill value makes a byte that was never written recognizable, and 8 bytes leave room
        // to look behind the longest form of 6.
        std::memset(out, 0x55, sizeof out);
        char* end = QvWCharToUtf8(static_cast<wchar_t>(c.c), out);
        ASSERT_NE(end, nullptr);
        ASSERT_GE(end, out);
        ASSERT_LE(end, out + 6);
        EXPECT_EQ(Hex(out, static_cast<size_t>(end - out)), c.bytes);
        EXPECT_EQ(static_cast<u8>(*end), 0x55) << "no NUL is written";
    }
    EXPECT_EQ(QvWCharToUtf8(L'a', nullptr), nullptr);
}

TEST(Utf8Decode, Forms)
{
    struct Case {
        const char* bytes;
        i64 c;
        // Bytes taken from the text; 0 together with character 0 means that no character could be
        // read.
        u32 length;
    };
    // The overlong C1 81 gives 1 * 64 + 1 = 0x41. For C3 followed by 'A' the expected 0x101 is 3 *
    // 64 + 0x41, so the 0x40 bit of 'A' counts in the sum.
    const Case cases[] = {
        {"A", 0x41, 1},
        {"\x7F", 0x7F, 1},
        {"\xC2\x80", 0x80, 2},
        {"\xC3\xA9", 0xE9, 2},
        {"\xE2\x82\xAC", 0x20AC, 3},
        {"\xED\xA0\x80", 0xD800, 3},
        {"\xF0\x9F\x98\x80", 0x1F600, 4},
        {"\xF8\x88\x80\x80\x80", 0x200000, 5},
        {"\xFC\x84\x80\x80\x80\x80", 0x4000000, 6},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 0x7FFFFFFF, 6},
        // Overlong forms are accepted.
        {"\xC1\x81", 0x41, 2},
        {"\xE0\x81\x81", 0x41, 3},
        // Following bytes are not checked for being continuation bytes.
        {"\xC3"
         "A",
         0x101, 2},
        // Bytes that begin no character.
        {"\x80", 0, 0},
        {"\xBF", 0, 0},
        {"\xFE", 0, 0},
        {"\xFF", 0, 0},
        // Sequences cut short by the NUL.
        {"\xC3", 0, 0},
        {"\xE2\x82", 0, 0},
        {"\xF0\x9F\x98", 0, 0},
        {"\xFC\x84\x80\x80\x80", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.bytes, std::strlen(c.bytes)));
        // Copied so that the NUL is the last byte a reader may touch.
        const size_t n = std::strlen(c.bytes);
        // Allocated at exactly the text's size, so a memory checker reports a decoder that trusts
        // the lead byte and reads behind the NUL, for instance after FC with only four bytes
        // following.
        std::unique_ptr<char[]> text(new char[n + 1]);
        std::memcpy(text.get(), c.bytes, n + 1);
        // No character is 99 bytes long, so the decoder must store a length on failure too.
        u32 length = 99;
        EXPECT_EQ(QvUtf8ToWChar(text.get(), &length), static_cast<wchar_t>(c.c));
        EXPECT_EQ(length, c.length);
        // The length is optional, and leaving it out must not change the character.
        EXPECT_EQ(QvUtf8ToWChar(text.get(), nullptr), static_cast<wchar_t>(c.c));
    }
    EXPECT_EQ(QvUtf8ToWChar(nullptr, nullptr), 0);
}

TEST(Utf8Decode, RoundTripsTheEncoder)
{
    // The samples start at 1, since an encoded 0 would be the same byte as the NUL that ends the
    // text.
    const i64 samples[] = {0x1, 0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0x10000, 0x10FFFF, 0x1FFFFF,
                           0x200000, 0x3FFFFFF, 0x4000000, 0x7FFFFFFF};
    for (i64 c : samples) {
        SCOPED_TRACE(c);
        // Zeroed because the encoder writes no NUL, and the decoder needs one behind the
        // character.
        char out[8] = {};
        char* end = QvWCharToUtf8(static_cast<wchar_t>(c), out);
        u32 length = 0;
        EXPECT_EQ(QvUtf8ToWChar(out, &length), static_cast<wchar_t>(c));
        EXPECT_EQ(length, static_cast<u32>(end - out));
    }
}

TEST(Utf8Decode, Lowercase)
{
    struct Case {
        const char* bytes;
        i64 c;
        u32 length;
    };
    // '@' and '[' are the neighbours of 'A' and 'Z' and must stay. The micro sign becomes the
    // Greek mu and the Kelvin sign a plain 'k', while U+0130 and U+10400 come back unchanged. The
    // length is that of the source bytes: 3 for the Kelvin sign although 'k' needs one.
    const Case cases[] = {
        {"A", 'a', 1},
        {"Z", 'z', 1},
        {"a", 'a', 1},
        {"@", '@', 1},
        {"[", '[', 1},
        {"\u00c4", 0xE4, 2},
        {"\u00b5", 0x3BC, 2},
        {"\u212a", 'k', 3},
        {"\u0130", 0x130, 2},
        {"\uff21", 0xFF41, 3},
        {"\U00010400", 0x10400, 4},
        {"\x80", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex(c.bytes, std::strlen(c.bytes)));
        u32 length = 99;
        EXPECT_EQ(QvUtf8ToLowercaseWChar(c.bytes, &length), static_cast<wchar_t>(c.c));
        EXPECT_EQ(length, c.length);
    }
    EXPECT_EQ(QvUtf8ToLowercaseWChar(nullptr, nullptr), 0);
}

TEST(Utf8Walk, PrevChar)
{
    const char* text = "a\u00e9\u20ac\U0001F600";  // bytes 0, 1-2, 3-5, 6-9
    // The bytes just before the position must form one complete character: here F0 announces four
    // bytes and four lie between it and the position.
    EXPECT_EQ(QvPrevUTF8Char(text + 10, text), text + 6);
    EXPECT_EQ(QvPrevUTF8Char(text + 6, text), text + 3);
    EXPECT_EQ(QvPrevUTF8Char(text + 3, text), text + 1);
    EXPECT_EQ(QvPrevUTF8Char(text + 1, text), text);
    EXPECT_EQ(QvPrevUTF8Char(text, text), nullptr);
    // A position before the start is answered like the start itself.
    EXPECT_EQ(QvPrevUTF8Char(text, text + 1), nullptr);
    // Positions inside a character: the bytes before do not end a character.
    EXPECT_EQ(QvPrevUTF8Char(text + 5, text), nullptr);
    // The byte before this position is C3, a lead byte whose continuation lies behind the
    // position.
    EXPECT_EQ(QvPrevUTF8Char(text + 2, text), nullptr);
    // The lead byte lies before start.
    EXPECT_EQ(QvPrevUTF8Char(text + 3, text + 2), nullptr);

    struct Case {
        const char* bytes;
        const char* why;
    };
    // Walking back is stricter than decoding: the lead must announce exactly the continuation
    // bytes found. In C3 A9 A9 two follow a lead that announces one, so there is no previous
    // character.
    const Case incomplete[] = {
        {"a\xC3", "lead without its continuation"},
        {"a\xA9", "continuation without lead"},
        {"\xA9", "continuation at the start"},
        {"\xE2\xA9", "lead of three with one continuation"},
        {"\xC3\xA9\xA9", "one continuation too many"},
    };
    for (const Case& c : incomplete) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(QvPrevUTF8Char(c.bytes + std::strlen(c.bytes), c.bytes), nullptr);
    }
}

TEST(Utf8Walk, FindNthChar)
{
    const char* text = "a\u00e9\u20acb";  // bytes 0, 1-2, 3-5, 6
    EXPECT_EQ(QvUtf8FindNthChar(text, 0), text);
    EXPECT_EQ(QvUtf8FindNthChar(text, 1), text + 1);
    EXPECT_EQ(QvUtf8FindNthChar(text, 2), text + 3);
    EXPECT_EQ(QvUtf8FindNthChar(text, 3), text + 6);
    // The index counts from 0, so an index equal to the number of characters gives the terminating
    // NUL, and one more gives null.
    EXPECT_EQ(QvUtf8FindNthChar(text, 4), text + 7);
    EXPECT_EQ(QvUtf8FindNthChar(text, 5), nullptr);
    EXPECT_EQ(QvUtf8FindNthChar(text, 0xFFFFFFFFu), nullptr);
    const char* empty = "";
    EXPECT_EQ(QvUtf8FindNthChar(empty, 0), empty);
    EXPECT_EQ(QvUtf8FindNthChar(empty, 1), nullptr);
    EXPECT_EQ(QvUtf8FindNthChar(nullptr, 0), nullptr);
    EXPECT_EQ(QvUtf8FindNthChar(nullptr, 3), nullptr);
    // A byte that begins no character ends the text.
    const char* broken = "ab\x80"
                         "cd";
    EXPECT_EQ(QvUtf8FindNthChar(broken, 1), broken + 1);
    // Counting cannot pass the byte 80, so "cd" behind it is out of reach.
    EXPECT_EQ(QvUtf8FindNthChar(broken, 3), nullptr);
    EXPECT_EQ(QvUtf8FindNthChar(broken, 4), nullptr);
    // The sequence cut short by the NUL is no character either, so the text has one character and
    // index 2 lies past its end.
    EXPECT_EQ(QvUtf8FindNthChar("a\xE2\x82", 2), nullptr);
}

TEST(Utf8Convert, ToWide)
{
    struct Case {
        const char* text;
        u32 count;
        const wchar_t* expected;
    };
    // The count is the room in wchar_t including the closing 0: 5 holds four characters, 3 holds
    // two, and 1 only the 0. Input that begins no character or is cut short ends the result at
    // what was converted before it.
    const Case cases[] = {
        {"a\u00e9\u20ac\U0001F600", 10, L"a\u00e9\u20ac\U0001F600"},
        {"a\u00e9\u20ac\U0001F600", 5, L"a\u00e9\u20ac\U0001F600"},
        {"a\u00e9\u20ac\U0001F600", 3, L"a\u00e9"},
        {"a\u00e9\u20ac\U0001F600", 1, L""},
        {"ab\x80"
         "cd",
         10, L"ab"},
        {"a\xE2\x82", 10, L"a"},
        {"\xC3"
         "A",
         10, L"\u0101"},
        {"", 10, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << Hex(c.text, std::strlen(c.text)) << " count " << c.count);
        wchar_t out[12];
        std::fill(std::begin(out), std::end(out), static_cast<wchar_t>(0x5555));
        const u32 written = QvUtf8ToWide(c.text, out, c.count);
        const size_t n = std::wcslen(c.expected);
        EXPECT_EQ(written, static_cast<u32>(n));
        // One element more than the text is compared, so the closing 0 is checked as well; the
        // minimum keeps the read inside the array.
        EXPECT_EQ(std::wstring(out, std::min<size_t>(n + 1, 12)), std::wstring(c.expected, n + 1));
        EXPECT_EQ(out[n + 1], 0x5555) << "nothing behind the 0";
    }
    // Count 0: no room even for the 0.
    wchar_t out[2] = {0x5555, 0x5555};
    QvUtf8ToWide("abc", out, 0);
    EXPECT_EQ(out[0], 0x5555);
    EXPECT_EQ(out[1], 0x5555);
}

TEST(Utf8Convert, FromWide)
{
    struct Case {
        const wchar_t* text;
        u32 size;
        const char* expected;
    };
    // Here the size leaves out the NUL, unlike the count in the other direction, so the buffer
    // needs size + 1 bytes. The text takes 1 + 2 + 3 = 6 bytes: size 6 holds it all, while 5 drops
    // the whole euro sign, as a character is never split. Size 0 still writes the NUL.
    const Case cases[] = {
        {L"a\u00e9\u20ac", 100, "a\u00e9\u20ac"},
        {L"a\u00e9\u20ac", 6, "a\u00e9\u20ac"},
        {L"a\u00e9\u20ac", 5, "a\u00e9"},
        {L"a\u00e9\u20ac", 3, "a\u00e9"},
        {L"a\u00e9\u20ac", 2, "a"},
        {L"\u00e9\u00e9", 3, "\u00e9"},
        {L"\U0001F600x", 3, ""},
        {L"\U0001F600x", 4, "\U0001F600"},
        {L"", 10, ""},
        {L"abc", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.expected << " size " << c.size);
        char out[16];
        std::memset(out, 0x55, sizeof out);
        const u32 written = QvWideToUtf8(c.text, out, c.size);
        const size_t n = std::strlen(c.expected);
        EXPECT_EQ(written, static_cast<u32>(n));
        EXPECT_EQ(std::string(out, n + 1), std::string(c.expected, n + 1));
        EXPECT_EQ(static_cast<u8>(out[n + 1]), 0x55) << "nothing behind the NUL";
    }
    char out[4];
    std::memset(out, 0x55, sizeof out);
    // A null text is written as an empty one, so only the first byte changes.
    QvWideToUtf8(nullptr, out, 3);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(static_cast<u8>(out[1]), 0x55);
}
