// Tests of QvStringEx: lengths and characters, appending, and conversions to
// and from wide, UTF-16, platform and Pascal texts.
#include "QvStringEx.h"

#include "support/QvStringChecks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// --- Lengths and characters -----------------------------------------------------

TEST(StringChars, MixedWidths)
{
    QvStringEx s(kMixed);
    EXPECT_EQ(s.LengthChars(), 4u);
    EXPECT_EQ(s.LengthBytes(), 10u);
    // The two zeros stand for indexes 4 and 5, past the end, where GetWChar gives 0. The value
    // 0x1F600 compiles here only where wchar_t has more than 16 bits, as narrowing in braces is an
    // error.
    const wchar_t expected[] = {L'a', 0xE9, 0x20AC, 0x1F600, 0, 0};
    for (u32 i = 0; i < 6; ++i)
        EXPECT_EQ(s.GetWChar(i), expected[i]) << "index " << i;
    EXPECT_EQ(s.GetWChar(0xFFFFFFFFu), 0);
    EXPECT_EQ(QvStringEx().GetWChar(0), 0);
}

TEST(StringChars, ByteThatBeginsNoCharacterEndsTheText)
{
    // The literal is split because c and d are hex digits and would be read as part of the escape.
    // 0x80 is a continuation byte, so no character can begin with it.
    QvStringEx s("ab\x80"
                 "cd");
    // LengthBytes runs to the NUL and counts all five bytes, while decoding stops at the bad byte,
    // so the character count and the indexes see just "ab".
    EXPECT_EQ(s.LengthBytes(), 5u);
    EXPECT_EQ(s.LengthChars(), 2u);
    EXPECT_EQ(Wide(s), L"ab");
    EXPECT_EQ(s.GetWChar(1), L'b');
    EXPECT_EQ(s.GetWChar(2), 0);
    EXPECT_EQ(s.GetWChar(3), 0);
    // The bytes of "cd" are in the buffer, yet a search must not find them: it would return an
    // index that GetWChar cannot reach. A plain byte search such as strstr would break this.
    EXPECT_EQ(s.Find("cd"), -1);
    EXPECT_EQ(s.Find('c'), -1);
    EXPECT_EQ(s.Find(L'd'), -1);
    EXPECT_EQ(s.FindNoCase("CD"), -1);
    EXPECT_EQ(s.FindOneOf("dc"), -1);
    EXPECT_EQ(s.ReverseFind('c'), -1);
    EXPECT_EQ(s.ReverseFind("cd"), -1);
    EXPECT_EQ(s.Find("b"), 1);
    EXPECT_EQ(Text(s.ToLower()), "ab");

    // A sequence cut short by the NUL counts the same way.
    QvStringEx cut("a\xE2\x82");
    EXPECT_EQ(cut.LengthBytes(), 3u);
    EXPECT_EQ(cut.LengthChars(), 1u);
    EXPECT_EQ(Wide(cut), L"a");
}

TEST(StringChars, LengthCharsMatchesGetWide)
{
    // The rows mix well-formed UTF-8 with stray continuation bytes, a byte that cannot occur, lead
    // bytes cut off by the NUL and one followed by a plain letter. No results are listed: what
    // counts is that the ways of reading the text agree on where it ends.
    const char* texts[] = {
        "",
        "plain ascii",
        kMixed,
        "\u00c4rger \u00fcber \u00f6de",
        "ab\x80"
        "cd",
        "\xFF",
        "x\xC3",
        "\xF0\x9F\x98",
        "\xFD\xBF\xBF\xBF\xBF\xBF"
        "z",
        "\xC3"
        "A"
        "b",
        "abc\xE2\x82\xAC\xBF",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(testing::PrintToString(text));
        QvStringEx s(text);
        const std::wstring wide = Wide(s);
        EXPECT_EQ(s.LengthChars(), static_cast<u32>(wide.size()));
        EXPECT_EQ(s.LengthBytes(), static_cast<u32>(std::strlen(text)));
        for (u32 i = 0; i < wide.size(); ++i)
            EXPECT_EQ(s.GetWChar(i), wide[i]) << "index " << i;
        EXPECT_EQ(s.GetWChar(static_cast<u32>(wide.size())), 0);
    }
}

TEST(StringChars, IsEmpty)
{
    EXPECT_TRUE(QvStringEx().IsEmpty());
    EXPECT_TRUE(QvStringEx("").IsEmpty());
    EXPECT_FALSE(QvStringEx(" ").IsEmpty());
    QvStringEx s("abc");
    s.GetBuffer(0)[0] = '\0';
    EXPECT_TRUE(s.IsEmpty());
}

TEST(StringChars, SetWChar)
{
    struct Case {
        const char* text;
        u32 index;
        wchar_t c;
        bool result;
        const char* expected;
        u32 chars;
    };
    // The encoded lengths decide the path: U+00E9 and U+00FC both take two bytes and are swapped
    // in place; b to U+00E9 goes from one to two and needs a rebuild. NUL counts as one byte, so
    // it overwrites b and ends the text, but in place of U+00E9 it changes the length, and the
    // rebuild joins a and c. Index 3 of "abc" is refused, so SetWChar cannot append.
    const Case cases[] = {
        // Same encoded length: in place.
        {"abc", 1, L'X', true, "aXc", 3},
        {"a\u00e9c", 1, 0xFC, true, "a\u00fcc", 3},
        {"abc", 2, L'Z', true, "abZ", 3},
        // Different length: rebuilt.
        {"abc", 1, 0xE9, true, "a\u00e9c", 3},
        {"a\u00e9c", 1, L'e', true, "aec", 3},
        {"a\u20acc", 1, 0x1F600, true, "a\U0001F600c", 3},
        {"abc", 2, 0x20AC, true, "ab\u20ac", 3},
        {"\U0001F600", 0, L'x', true, "x", 1},
        // NUL: in place it ends the text; on a rebuild it adds nothing.
        {"abc", 1, 0, true, "a", 1},
        {"a\u00e9c", 1, 0, true, "ac", 2},
        // Out of range.
        {"abc", 3, L'x', false, "abc", 3},
        {"abc", 100, L'x', false, "abc", 3},
        {"", 0, L'x', false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.index));
        QvStringEx s(c.text);
        EXPECT_EQ(s.SetWChar(c.index, c.c), c.result);
        ExpectText(s, c.expected, c.chars);
    }
    QvStringEx none;
    EXPECT_FALSE(none.SetWChar(0, L'x'));
    EXPECT_TRUE(none.IsEmpty());
}

TEST(StringChars, ClassifyingCharacters)
{
    for (wchar_t c = '0'; c <= '9'; ++c)
        EXPECT_TRUE(QvStringEx::IsDigit(c));
    // Slash and colon are the neighbours of 0 and 9 in ASCII and catch a range off by one; U+0660
    // is a digit in Unicode but not here.
    for (wchar_t c : {L'a', L'/', L':', L' ', static_cast<wchar_t>(0x0660)})
        EXPECT_FALSE(QvStringEx::IsDigit(c));
    for (wchar_t c : {L' ', L'\t', L'\n', L'\r', L'\f', L'\v'})
        EXPECT_TRUE(QvStringEx::IsSpace(c)) << static_cast<int>(c);
    for (wchar_t c : {L'a', L'\0', static_cast<wchar_t>(0xA0), static_cast<wchar_t>(0x2028)})
        EXPECT_FALSE(QvStringEx::IsSpace(c)) << static_cast<int>(c);
    // NUL counts as a line end, so a scan for the end of a line also stops at the end of the text.
    for (wchar_t c : {L'\0', L'\n', L'\r'})
        EXPECT_TRUE(QvStringEx::IsEol(c)) << static_cast<int>(c);
    for (wchar_t c : {L' ', L'\f', L'\v', L'a'})
        EXPECT_FALSE(QvStringEx::IsEol(c)) << static_cast<int>(c);
}

// --- Appending ----------------------------------------------------------------

TEST(StringAppend, EachForm)
{
    QvStringEx s;
    s += QvStringEx("a");
    s += "b\u00e9";
    s += static_cast<const char*>(nullptr);
    s += static_cast<wchar_t>(0x20AC);
    s += L'\0';  // appends nothing
    s += L"\U0001F600x";
    s += static_cast<const wchar_t*>(nullptr);
    s += 'y';
    s += '\0';  // appends nothing
    ExpectText(s, "ab\u00e9\u20ac\U0001F600xy", 7);

    QvStringEx t;
    t << QvStringEx("1") << "2" << L'\u00e9' << L"\u20ac" << 'z';
    ExpectText(t, "12\u00e9\u20acz", 5);

    // A char from 0x80 up is appended as the raw byte.
    QvStringEx raw("x");
    raw += static_cast<char>(0xE9);
    EXPECT_EQ(Text(raw), "x\xE9");
    EXPECT_EQ(raw.LengthBytes(), 2u);
}

TEST(StringAppend, CountsFollowManyAppends)
{
    QvStringEx s;
    std::string expected;
    u32 chars = 0;
    for (int i = 0; i < 500; ++i) {
        if (i % 3 == 0) {
            s += L'\u20ac';
            expected += "\u20ac";
        } else if (i % 3 == 1) {
            s += "ab";
            expected += "ab";
            ++chars;
        } else {
            s += 'c';
            expected += "c";
        }
        ++chars;
        // Asking after each append catches a cached count that drifts at once, not just at the
        // end. The 500 rounds give 167 euro signs, 167 times "ab" and 166 times c: 667 characters
        // in 1001 bytes.
        ASSERT_EQ(s.LengthChars(), chars) << "after " << i;
    }
    ExpectText(s, expected, chars);
}

TEST(StringAppend, CountsFollowPiecesThatBeginNoCharacter)
{
    QvStringEx s("ab");
    ASSERT_EQ(s.LengthChars(), 2u);
    s += static_cast<char>(0xC3);  // a sequence cut short by the NUL for now
    EXPECT_EQ(s.LengthChars(), 2u);
    s += static_cast<char>(0xA9);  // completed: U+00E9
    // Neither byte is a character by itself, yet together they add one. A count that just summed
    // the characters of the pieces would stay at 2.
    ExpectText(s, "ab\u00e9", 3);
    s += "\x80";
    EXPECT_EQ(s.LengthChars(), 3u);
    s += "cd";
    s += L'\u20ac';
    // The stray 0x80 ends the decoded text, so the good pieces after it add bytes but no
    // characters: 2 + 2 + 1 + 2 + 3 makes 10 bytes, still 3 characters.
    EXPECT_EQ(s.LengthChars(), 3u);
    EXPECT_EQ(s.LengthBytes(), 10u);
    EXPECT_EQ(Wide(s), L"ab\u00e9");
    EXPECT_EQ(s.Find("cd"), -1);
}

TEST(StringAppend, Numbers)
{
    struct Case {
        const char* name;
        std::function<void(QvStringEx&)> append;
        const char* expected;
    };
    // The casts pick the overload for the wanted width. LLONG_MIN has no positive counterpart in
    // i64, so making its digits by negating it would overflow. Hex output is upper case and padded
    // to the width of the type, so a u16 of 1 gives 0001; AppendHexNibble uses just the low four
    // bits, so 0xAB gives B.
    const Case cases[] = {
        {"i16", [](QvStringEx& s) { s << static_cast<i16>(-32768); }, "-32768"},
        {"u16", [](QvStringEx& s) { s << static_cast<u16>(65535); }, "65535"},
        {"i32", [](QvStringEx& s) { s << static_cast<i32>(INT_MIN); }, "-2147483648"},
        {"i32 zero", [](QvStringEx& s) { s << static_cast<i32>(0); }, "0"},
        {"u32", [](QvStringEx& s) { s << static_cast<u32>(4294967295u); }, "4294967295"},
        {"i64", [](QvStringEx& s) { s << static_cast<i64>(LLONG_MIN); }, "-9223372036854775808"},
        {"u64", [](QvStringEx& s) { s << static_cast<u64>(ULLONG_MAX); }, "18446744073709551615"},
        {"float", [](QvStringEx& s) { s << 1.5f; }, "1.500000"},
        {"float negative", [](QvStringEx& s) { s << -0.25f; }, "-0.250000"},
        {"float large", [](QvStringEx& s) { s << 3.0e38f; }, nullptr},
        {"bool", [](QvStringEx& s) { s << true << false; }, "10"},
        {"hex u8", [](QvStringEx& s) { s.AppendHex(static_cast<u8>(0x0A)).AppendHex(static_cast<u8>(0xE9)); }, "0AE9"},
        {"hex u16", [](QvStringEx& s) { s.AppendHex(static_cast<u16>(0xBEEF)).AppendHex(static_cast<u16>(1)); }, "BEEF0001"},
        {"hex u32", [](QvStringEx& s) { s.AppendHex(0xDEADBEEFu).AppendHex(0x1Fu); }, "DEADBEEF0000001F"},
        {"nibble", [](QvStringEx& s) { s.AppendHexNibble(0xAB).AppendHexNibble(0x03); }, "B3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvStringEx s("=");
        c.append(s);
        if (c.expected != nullptr) {
            EXPECT_EQ(Text(s), std::string("=") + c.expected);
        } else {
            // "%f" of the largest floats: 39 digits and six decimals.
            char expected[64];
            // The "=", 39 digits, the point, six decimals and the NUL come to 48 bytes, within the
            // 64.
            std::snprintf(expected, sizeof expected, "=%f", static_cast<double>(3.0e38f));
            EXPECT_EQ(Text(s), expected);
        }
        EXPECT_EQ(s.LengthChars(), s.LengthBytes());
    }
}

TEST(StringAppend, AppendToItself)
{
    QvStringEx s("ab\u00e9");
    // A copy loop that ran until the NUL would not end here, because the first byte appended
    // overwrites that NUL.
    s += s;
    ExpectText(s, "ab\u00e9ab\u00e9", 6);

    // 20 bytes doubled: the block has to grow while the source is the old one.
    const std::string twenty = Bytes(20);
    QvStringEx t(twenty.c_str());
    t += t;
    ExpectText(t, twenty + twenty, 40);

    QvStringEx u(twenty.c_str());
    // Now the source is a bare pointer into the block that growth replaces, so its bytes must be
    // taken before the old block is freed.
    u += static_cast<const char*>(u);
    ExpectText(u, twenty + twenty, 40);

    // A 31-byte text fills its 32-byte block; any append moves it.
    const std::string thirtyOne = Bytes(31);
    QvStringEx v(thirtyOne.c_str());
    v += static_cast<const char*>(v) + 1;
    ExpectText(v, thirtyOne + thirtyOne.substr(1), 61);

    QvStringEx w(thirtyOne.c_str());
    // The first append returns w itself, already doubled, and the second doubles it again: 31, 62,
    // 124 bytes.
    w << w << w;
    ExpectText(w, thirtyOne + thirtyOne + thirtyOne + thirtyOne, 124);
}

// --- Conversions ----------------------------------------------------------------

TEST(StringConvert, GetWideAndFreeWide)
{
    EXPECT_EQ(Wide(QvStringEx(kMixed)), std::wstring(L"a\u00e9\u20ac\U0001F600"));
    EXPECT_EQ(Wide(QvStringEx()), L"");
    QvStringEx::FreeWide(nullptr);
}

TEST(StringConvert, SetFromChars)
{
    QvStringEx s("old");
    // The limit counts characters and the result counts bytes: three characters of 1, 2 and 3
    // bytes give 6.
    EXPECT_EQ(s.SetFromChars("a\u00e9\u20acb", 3), 6u);
    ExpectText(s, "a\u00e9\u20ac", 3);
    EXPECT_EQ(s.SetFromChars("a\u00e9", 10), 3u);
    ExpectText(s, "a\u00e9", 2);
    EXPECT_EQ(s.SetFromChars("abc", 0), 0u);
    ExpectText(s, "", 0);
    s = "old";
    EXPECT_EQ(s.SetFromChars(static_cast<const char*>(nullptr), 3), 0u);
    ExpectText(s, "", 0);
    s = "old";
    EXPECT_EQ(s.SetFromChars("", 3), 0u);
    ExpectText(s, "", 0);

    EXPECT_EQ(s.SetFromChars(L"a\u00e9\U0001F600b", 3), 7u);
    ExpectText(s, "a\u00e9\U0001F600", 3);
    EXPECT_EQ(s.SetFromChars(L"xy", 10), 2u);
    ExpectText(s, "xy", 2);
    EXPECT_EQ(s.SetFromChars(L"xy", 0), 0u);
    ExpectText(s, "", 0);
    s = "old";
    EXPECT_EQ(s.SetFromChars(static_cast<const wchar_t*>(nullptr), 3), 0u);
    ExpectText(s, "", 0);

    // From a text inside the string's own buffer.
    s = "abcdef";
    EXPECT_EQ(s.SetFromChars(static_cast<const char*>(s) + 2, 3), 3u);
    ExpectText(s, "cde", 3);
}

TEST(StringConvert, SetFromCharsUtf16)
{
    struct Case {
        const char* name;
        std::vector<u16> units;
        u32 count;
        const char* expected;
        u32 chars;
    };
    // A high and a low surrogate make one character: in hex, D83D DE00 is 10000 + (3D << 10) + 200
    // = 1F600. A surrogate without its partner becomes U+FFFD and reading goes on with the next
    // unit, so in D83D D83D DE00 the first is replaced and the other two form a pair. The count is
    // a hard limit: a pair cut by it is not completed from the unit behind, and a 0 unit ends the
    // text sooner.
    const Case cases[] = {
        {"bmp", {0x61, 0xE9, 0x20AC, 0}, 10, "a\u00e9\u20ac", 3},
        {"count", {0x61, 0x62, 0x63, 0}, 2, "ab", 2},
        {"pair", {0x61, 0xD83D, 0xDE00, 0x62, 0}, 4, "a\U0001F600b", 3},
        {"highest pair", {0xDBFF, 0xDFFF, 0}, 2, "\U0010FFFF", 1},
        {"lone high", {0xD83D, 0x61, 0}, 2, "\uFFFDa", 2},
        {"lone high at the end", {0x61, 0xD83D, 0}, 5, "a\uFFFD", 2},
        {"pair cut by the count", {0x61, 0xD83D, 0xDE00, 0}, 2, "a\uFFFD", 2},
        {"lone low", {0xDE00, 0x61, 0}, 2, "\uFFFDa", 2},
        {"low before high", {0xDE00, 0xD83D, 0}, 2, "\uFFFD\uFFFD", 2},
        {"two highs then low", {0xD83D, 0xD83D, 0xDE00, 0}, 3, "\uFFFD\U0001F600", 2},
        {"stops at 0", {0x61, 0, 0x62}, 3, "a", 1},
        {"zero count", {0x61, 0}, 0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvStringEx s("old");
        EXPECT_EQ(s.SetFromChars_UTF16(c.units.data(), c.count), static_cast<u32>(std::strlen(c.expected)));
        ExpectText(s, c.expected, c.chars);
    }
    QvStringEx s("old");
    EXPECT_EQ(s.SetFromChars_UTF16(nullptr, 4), 0u);
    ExpectText(s, "", 0);
}

TEST(StringConvert, Utf16WriterNeverSplitsAPair)
{
    struct Case {
        const char* name;
        const char* text;
        u32 limit;
        std::vector<u16> units;
    };
    // The limit is in 16-bit units. U+1F3B8 less 10000 is F3B8, whose upper ten bits give D83C and
    // lower ten DFB8. With "abc" in four units one is left, so the pair is omitted whole, and the
    // d after it as well, since otherwise the output would have a gap. Values that UTF-16 cannot
    // carry, a surrogate code point or one beyond 10FFFF, become FFFD.
    const Case cases[] = {
        {"bmp", "a\u00e9\u20ac", 8, {0x61, 0xE9, 0x20AC}},
        {"pair", "\U0001F3B8z", 8, {0xD83C, 0xDFB8, 0x7A}},
        {"pair_fits_exactly", "ab\U0001F3B8", 4, {0x61, 0x62, 0xD83C, 0xDFB8}},
        {"pair_left_out_at_the_limit", "abc\U0001F3B8", 4, {0x61, 0x62, 0x63}},
        {"nothing_after_a_pair_left_out", "abc\U0001F3B8d", 4, {0x61, 0x62, 0x63}},
        {"cut_at_the_limit", "abcdef", 4, {0x61, 0x62, 0x63, 0x64}},
        {"surrogate_code_point", "a\xED\xA0\x80z", 8, {0x61, 0xFFFD, 0x7A}},
        {"beyond_10ffff", "a\xF4\x90\x80\x80z", 8, {0x61, 0xFFFD, 0x7A}},
        {"zero_limit", "abc", 0, {}},
        {"empty", "", 8, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One extra unit behind the limit holds a marker value. When the output is full the marker
        // survives, so no terminator is added there and a caller must go by the returned count.
        std::vector<u16> out(c.limit + 1, 0xEEEE);
        const u32 written = QvStringEx(c.text).GetChars_UTF16(out.data(), c.limit);
        EXPECT_EQ(std::vector<u16>(out.begin(), out.begin() + written), c.units);
        EXPECT_EQ(out[c.limit], 0xEEEE) << "nothing past the limit";
    }
}

TEST(StringConvert, Utf16WriterAndReaderRoundTrip)
{
    const char* text = "Lead \U0001F3B8 \u4E2D\U0001D11E";
    std::vector<u16> units(32);
    const u32 written = QvStringEx(text).GetChars_UTF16(units.data(), u32(units.size()));
    QvStringEx back;
    back.SetFromChars_UTF16(units.data(), written);
    EXPECT_EQ(back, text);
}

TEST(StringConvert, LegacyEightBitKeepsUtf8AndReadsTheRestAsMacRoman)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* expected;
    };
    // Strict UTF-8 is what counts: C0 AF would loosely decode to a slash and ED A0 80 to a
    // surrogate, so they are read byte by byte as Mac Roman, giving two and three characters. The
    // explicit length 5 keeps the NUL and "cd" in the row, and reading still stops at the NUL.
    const Case cases[] = {
        {"ascii", "Tone 1", "Tone 1"},
        {"valid_utf8", "Caf\xC3\xA9 \xE2\x82\xAC", "Caf\u00e9 \u20ac"},
        {"mac_roman", "Caf\x8E \xA5", "Caf\u00e9 \u2022"},
        {"overlong_is_not_utf8", "\xC0\xAF", "\u00bf\u00d8"},
        {"encoded_surrogate_is_not_utf8", "\xED\xA0\x80", "\u00cc\u2020\u00c4"},
        {"cut_sequence_is_not_utf8", "ab\xC3", "ab\u221a"},
        {"stops_at_nul", std::string("ab\0cd", 5), "ab"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvStringEx s("old");
        // The result counts the bytes of the stored UTF-8, not those read: the six bytes of the
        // mac_roman row become nine.
        EXPECT_EQ(s.SetFromChars_Legacy8(c.bytes.data(), u32(c.bytes.size())), u32(std::strlen(c.expected)));
        EXPECT_EQ(s, c.expected);
    }
    QvStringEx s("old");
    EXPECT_EQ(s.SetFromChars_Legacy8(nullptr, 4), 0u);
    EXPECT_EQ(s, "");
}

TEST(StringConvert, PlatformStrings)
{
    struct Case {
        QvStringEncoding encoding;
        const char* text;
        const char* expected;
    };
    // A character that the encoding lacks becomes "?". Text() is compared with UTF-8 whatever the
    // encoding, so the encoding decides which characters survive and not the form of the bytes.
    // Unlike LengthChars or Find, this conversion goes on after ill-formed bytes: E2 82 x gives
    // "?x".
    const Case cases[] = {
        {kQvStringEncodingUTF8, "a\u00e9\u20ac\U0001F600", "a\u00e9\u20ac\U0001F600"},
        {kQvStringEncodingISOLatin1, "a\u00e9\u20ac", "a\u00e9?"},
        {kQvStringEncodingASCII, "a\u00e9\u20acb", "a??b"},
        {kQvStringEncodingMacRoman, "a\u00e9\u0101", "a\u00e9?"},
        {kQvStringEncodingASCII, "", ""},
        // Each ill-formed sequence becomes one "?"; the bytes after it are kept.
        {kQvStringEncodingASCII, "Bad\xFFName\xC3", "Bad?Name?"},
        {kQvStringEncodingISOLatin1, "\xE2\x82x\x80y", "?x?y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.encoding) + " " + c.text);
        QvStringEx s(c.text);
        QvPlatformString* platform = s.GetCFString(c.encoding);
        ASSERT_NE(platform, nullptr);
        EXPECT_EQ(std::string(platform->Text(), platform->Length()), c.expected);
        QvStringEx back = QvStringEx::FromCFString(platform);
        ExpectText(back, c.expected, QvStringEx(c.expected).LengthChars());
        // FromCFString does not take the platform string over, so the caller of GetCFString still
        // has to release it.
        QvStringEx::ReleaseCFString(platform);
    }
    EXPECT_EQ(QvStringEx("x").GetCFString(static_cast<QvStringEncoding>(0x1234)), nullptr);
}

TEST(StringConvert, PascalStrings)
{
    struct Case {
        u32 bytes;
        u8 stored;
        bool fits;
    };
    // The length is stored in one byte, so 255 is the longest text. From 256 on the first 255
    // bytes are still stored and false reports the cut.
    const Case cases[] = {{0, 0, true}, {5, 5, true}, {255, 255, true}, {256, 255, false}, {300, 255, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string text = Bytes(c.bytes);
        QvStringEx s(text.c_str());
        QvPASCALSTRING record;
        std::memset(&record, 0x5A, sizeof record);
        EXPECT_EQ(s.GetPascalString(record), c.fits);
        EXPECT_EQ(record.length, c.stored);
        EXPECT_EQ(std::string(record.text, record.length), text.substr(0, c.stored));

        char raw[256];
        std::memset(raw, 0x5A, sizeof raw);
        EXPECT_EQ(s.GetPascalString(raw), c.fits);
        EXPECT_EQ(static_cast<u8>(raw[0]), c.stored);
        EXPECT_EQ(std::string(raw + 1, c.stored), text.substr(0, c.stored));
    }
    QvStringEx none;
    QvPASCALSTRING record;
    record.length = 99;
    EXPECT_TRUE(none.GetPascalString(record));
    EXPECT_EQ(record.length, 0);
}

TEST(StringConvert, CAndPascalTexts)
{
    unsigned char p[256];
    EXPECT_FALSE(QvStringEx::CStrToPStr(nullptr, p));
    ASSERT_TRUE(QvStringEx::CStrToPStr("abc", p));
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(std::memcmp(p + 1, "abc", 3), 0);
    const std::string long300 = Bytes(300);
    QvStringEx::CStrToPStr(long300.c_str(), p);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p) + 1, 255), long300.substr(0, 255));

    char c[256];
    std::memset(c, 'Z', sizeof c);
    // The q lies behind the counted bytes and there is no NUL: the length byte alone says where
    // the text ends, and PStrToCStr must add the terminator.
    const unsigned char xyz[] = {3, 'x', 'y', 'z', 'q'};
    EXPECT_TRUE(QvStringEx::PStrToCStr(xyz, c));
    EXPECT_STREQ(c, "xyz");
    const unsigned char none[] = {0, 'q'};
    EXPECT_TRUE(QvStringEx::PStrToCStr(none, c));
    EXPECT_STREQ(c, "");
    EXPECT_FALSE(QvStringEx::PStrToCStr(nullptr, c));
}

TEST(StringConvert, CopyBuffer)
{
    struct Case {
        const char* src;
        u32 n;
        bool result;
        const char* expected;
    };
    // n leaves out the terminator, so dst needs n + 1 bytes, and even n = 0 writes the NUL. false
    // means that the text was cut. A null source counts as success; the row's null expectation
    // skips the check of dst.
    const Case cases[] = {
        {"abc", 3, true, "abc"},  {"abc", 10, true, "abc"}, {"abcd", 3, false, "abc"},
        {"", 0, true, ""},        {"a", 0, false, ""},      {nullptr, 4, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src != nullptr ? c.src : "(null)");
        char dst[16];
        std::memset(dst, 'Z', sizeof dst);
        EXPECT_EQ(QvStringEx::CopyBuffer(dst, c.src, c.n), c.result);
        if (c.expected != nullptr) {
            EXPECT_STREQ(dst, c.expected);
            // Nothing written behind the n + 1 bytes.
            EXPECT_EQ(dst[c.n + 1], 'Z');
        }
    }
    EXPECT_FALSE(QvStringEx::CopyBuffer(nullptr, "a", 4));
}
