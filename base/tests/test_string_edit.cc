// Tests of QvStringEx: substrings and edits (truncation, trimming, filters,
// line ends, case, XML escapes, Base64).
#include "QvStringEx.h"

#include "support/QvStringChecks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// --- Substrings and edits -----------------------------------------------------

TEST(StringEdit, Substrings)
{
    struct Case {
        const char* op;
        u32 a;
        u32 b;
        const char* ascii;
        const char* mixed;
    };
    // On "abcdef" and on a text of the same six characters in one to four bytes.
    const char* mixed = "a\u00e9c\u20ace\U0001F600";
    // Right(n) skips the first n characters and returns the rest, so Right(0) is the whole text;
    // FromRight(n) returns the last n. Counts past the end give what there is, which for Right is
    // nothing, and Sub from index 6 or later is empty. b matters for Sub alone.
    const Case cases[] = {
        {"Left", 2, 0, "ab", "a\u00e9"},
        {"Left", 0, 0, "", ""},
        {"Left", 6, 0, "abcdef", mixed},
        {"Left", 99, 0, "abcdef", mixed},
        {"Right", 2, 0, "cdef", "c\u20ace\U0001F600"},
        {"Right", 0, 0, "abcdef", mixed},
        {"Right", 5, 0, "f", "\U0001F600"},
        {"Right", 6, 0, "", ""},
        {"Right", 99, 0, "", ""},
        {"FromRight", 2, 0, "ef", "e\U0001F600"},
        {"FromRight", 0, 0, "", ""},
        {"FromRight", 6, 0, "abcdef", mixed},
        {"FromRight", 99, 0, "abcdef", mixed},
        {"Sub", 2, 3, "cde", "c\u20ace"},
        {"Sub", 0, 1, "a", "a"},
        {"Sub", 4, 100, "ef", "e\U0001F600"},
        {"Sub", 1, 0, "", ""},
        {"Sub", 6, 1, "", ""},
        {"Sub", 99, 1, "", ""},
    };
    for (const Case& c : cases) {
        for (bool useMixed : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.op << "(" << c.a << ", " << c.b << ") on "
                                            << (useMixed ? "mixed" : "ascii"));
            const QvStringEx s(useMixed ? mixed : "abcdef");
            QvStringEx result;
            const std::string op = c.op;
            if (op == "Left")
                result = s.Left(c.a);
            else if (op == "Right")
                result = s.Right(c.a);
            else if (op == "FromRight")
                result = s.FromRight(c.a);
            else
                result = s.Sub(c.a, c.b);
            const char* expected = useMixed ? c.mixed : c.ascii;
            ExpectText(result, expected, QvStringEx(expected).LengthChars());
            EXPECT_EQ(Text(s), useMixed ? mixed : "abcdef");
        }
    }
    // A string without a buffer must give empty results as well, without reading through a null
    // pointer.
    EXPECT_TRUE(QvStringEx().Left(3).IsEmpty());
    EXPECT_TRUE(QvStringEx().Right(0).IsEmpty());
    EXPECT_TRUE(QvStringEx().FromRight(3).IsEmpty());
    EXPECT_TRUE(QvStringEx().Sub(0, 3).IsEmpty());
}

TEST(StringEdit, Trunc)
{
    struct Case {
        const char* text;
        u32 n;
        bool result;
        const char* expected;
        u32 chars;
    };
    // true means that something was cut, so n equal to the length gives false, as does 0 on an
    // empty text. n counts characters: 2 on the mixed text keeps three bytes and does not split a
    // sequence.
    const Case cases[] = {
        {"abcdef", 3, true, "abc", 3},
        {"abcdef", 0, true, "", 0},
        {"abcdef", 6, false, "abcdef", 6},
        {"abcdef", 10, false, "abcdef", 6},
        {"a\u00e9\u20ac\U0001F600", 2, true, "a\u00e9", 2},
        {"a\u00e9\u20ac\U0001F600", 3, true, "a\u00e9\u20ac", 3},
        {"", 0, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " Trunc(" << c.n << ")");
        QvStringEx s(c.text);
        EXPECT_EQ(s.Trunc(c.n), c.result);
        ExpectText(s, c.expected, c.chars);
    }
    QvStringEx none;
    EXPECT_FALSE(none.Trunc(0));
}

TEST(StringEdit, TruncEllipse)
{
    struct Case {
        const char* text;
        u32 n;
        bool result;
        const char* expected;
    };
    // n is the length with the dots, so 6 keeps three characters and adds three. A text of exactly
    // n characters is shortened too (8 gives "abcde..."); a shorter one stays whole. With n of 3
    // or less nothing is changed, since no character would be left before the dots.
    const Case cases[] = {
        {"abcdefgh", 6, true, "abc..."},
        {"abcdefgh", 8, true, "abcde..."},
        {"abcdefgh", 9, false, "abcdefgh"},
        {"abcdefgh", 4, true, "a..."},
        {"abcdefgh", 3, false, "abcdefgh"},
        {"abcdefgh", 0, false, "abcdefgh"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9", 4, true, "\u00e9..."},
        {"\u20ac\u20ac\u20ac\u20ac\u20ac\u20ac", 5, true, "\u20ac\u20ac..."},
        {"abc", 4, false, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " TruncEllipse(" << c.n << ")");
        QvStringEx s(c.text);
        EXPECT_EQ(s.TruncEllipse(c.n), c.result);
        ExpectText(s, c.expected, QvStringEx(c.expected).LengthChars());
    }
}

TEST(StringEdit, TruncAtCharacter)
{
    struct Case {
        bool last;
        const char* text;
        char c;
        bool keep;
        i32 result;
        const char* expected;
    };
    // The result is the number of characters kept, or -1 with the text unchanged if c does not
    // occur. In "a/b/c" the slashes are at 1 and 3, and keeping the slash adds one, giving 2 and
    // 4. For "abc/" with the slash kept nothing is cut, but the result is still 4.
    const Case cases[] = {
        {false, "a/b/c", '/', false, 1, "a"},
        {false, "a/b/c", '/', true, 2, "a/"},
        {true, "a/b/c", '/', false, 3, "a/b"},
        {true, "a/b/c", '/', true, 4, "a/b/"},
        {false, "abc", '/', false, -1, "abc"},
        {true, "abc", '/', true, -1, "abc"},
        {false, "/abc", '/', false, 0, ""},
        {true, "abc/", '/', true, 4, "abc/"},
        {true, "abc/", '/', false, 3, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.last ? "TruncFromLastChar " : "TruncAtFirstChar ") << c.text
                                        << " keep " << c.keep);
        QvStringEx s(c.text);
        EXPECT_EQ(c.last ? s.TruncFromLastChar(c.c, c.keep) : s.TruncAtFirstChar(c.c, c.keep), c.result);
        ExpectText(s, c.expected, static_cast<u32>(std::strlen(c.expected)));
    }
    // Cutting a text with non-ASCII characters before the cut.
    QvStringEx s("\u00e9t\u00e9/\u20ac/x");
    // The last slash is character 5 but byte 9, so a cut that mixed up the two kinds of index
    // would leave a wrong text.
    s.TruncFromLastChar('/', false);
    ExpectText(s, "\u00e9t\u00e9/\u20ac", 5);
    s.TruncAtFirstChar('/', true);
    ExpectText(s, "\u00e9t\u00e9/", 4);
}

TEST(StringEdit, TrimWhitespace)
{
    struct Case {
        const char* text;
        u32 result;
        const char* expected;
    };
    // Trimming covers space, tab, CR and LF. Form feed and vertical tab stay, although IsSpace
    // accepts them, so using IsSpace for the trim would change these results. The number returned
    // is the characters left, and inner spaces are untouched.
    const Case cases[] = {
        {" \ta b\r\n", 3, "a b"},
        {"\fa ", 2, "\fa"},
        {"\va\v", 3, "\va\v"},
        {"   ", 0, ""},
        {"", 0, ""},
        {"abc", 3, "abc"},
        {"\n\u00e9 \u20ac\t", 3, "\u00e9 \u20ac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        QvStringEx s(c.text);
        EXPECT_EQ(s.TrimWhitespace(), c.result);
        ExpectText(s, c.expected, c.result);
        // The trimmed string goes on as any other: appended to, it ends where the trim left it.
        s += "|";
        ExpectText(s, (std::string(c.expected) + "|").c_str(), c.result + 1);
    }
}

TEST(StringEdit, TrimSets)
{
    struct Case {
        const char* text;
        const char* set;
        const char* left;
        const char* right;
    };
    // The set is a list of characters in no special order, so "yx" removes x and y alike. Members
    // of several bytes are matched as whole characters, and the scan stops at the first character
    // outside the set.
    const Case cases[] = {
        {"xxabcxx", "x", "abcxx", "xxabc"},
        {"xyabcyx", "yx", "abcyx", "xyabc"},
        {"abc", "", "abc", "abc"},
        {"xxx", "x", "", ""},
        {"\u00e9\u00e9a\u00e9", "\u00e9", "a\u00e9", "\u00e9\u00e9a"},
        {"\u20ac a \u20ac", "\u20ac ", "a \u20ac", "\u20ac a"},
        {"", "x", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " trim " << c.set);
        QvStringEx left(c.text);
        const u32 leftChars = QvStringEx(c.left).LengthChars();
        EXPECT_EQ(left.TrimLeft(c.set), leftChars);
        ExpectText(left, c.left, leftChars);
        QvStringEx right(c.text);
        const u32 rightChars = QvStringEx(c.right).LengthChars();
        EXPECT_EQ(right.TrimRight(c.set), rightChars);
        ExpectText(right, c.right, rightChars);
    }
}

TEST(StringEdit, Filter)
{
    struct Case {
        const char* text;
        const wchar_t* set;
        wchar_t replacement;
        bool result;
        const char* expected;
    };
    // A replacement of 0 removes the matches. Another may differ in width, as when the one-byte
    // dash becomes the three-byte euro sign, so the edit must allow for a text that grows. The
    // result tells whether a match was found, and a null set matches nothing.
    const Case cases[] = {
        {"a-b_c", L"-_", L' ', true, "a b c"},
        {"a-b_c", L"-_", 0, true, "abc"},
        {"abc", L"-_", L' ', false, "abc"},
        {"a-b", L"-", 0x20AC, true, "a\u20acb"},
        {"\u00e9x\u00e9", L"\u00e9", 0, true, "x"},
        {"\u00e9x\u00e9", L"\u00e9", L'e', true, "exe"},
        {"a\U0001F600b", L"\U0001F600", L'?', true, "a?b"},
        {"abc", nullptr, L'x', false, "abc"},
        {"", L"a", L'x', false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QvStringEx s(c.text);
        EXPECT_EQ(s.Filter(c.set, c.replacement), c.result);
        ExpectText(s, c.expected, QvStringEx(c.expected).LengthChars());
    }
    QvStringEx none;
    EXPECT_FALSE(none.Filter(L"a", L'b'));
}

TEST(StringEdit, FilterEscChars)
{
    struct Case {
        const char* text;
        bool escape;
        const wchar_t* set;
        const char* expected;
    };
    // Unescaping reads up to four hex digits of either case after %, so %41 and %0041 both give A
    // and "%0041F" gives "AF". A % without a hex digit behind it stays, and a value of 0 adds
    // nothing. Escaping writes at least four digits: in "a b" this keeps %0020 apart from the b, a
    // hex digit that would turn %20b into 20B. A % is escaped even if the set lacks it, but with a
    // null set the call unescapes despite true.
    const Case cases[] = {
        // Unescaping.
        {"a%0041b", false, nullptr, "aAb"},
        {"50%", false, nullptr, "50%"},
        {"%zz", false, nullptr, "%zz"},
        {"%41", false, nullptr, "A"},
        {"%4a%4A", false, nullptr, "JJ"},
        {"%e9", false, nullptr, "\u00e9"},
        {"%00E9t%00e9", false, nullptr, "\u00e9t\u00e9"},
        {"%20ACx", false, nullptr, "\u20acx"},
        {"%0041F", false, nullptr, "AF"},
        {"%%41", false, nullptr, "%A"},
        {"a%g1", false, nullptr, "a%g1"},
        {"\u00e9%2f\u20ac", false, nullptr, "\u00e9/\u20ac"},
        {"%0000x", false, nullptr, "x"},
        {"", false, nullptr, ""},
        {"a%0041b", false, L"A", "aAb"},
        {"a%0041b", true, nullptr, "aAb"},
        // Escaping.
        {"a b/c%", true, L"/ ", "a%0020b%002fc%0025"},
        {"%", true, L"", "%0025"},
        {"\u00e9t\u00e9", true, L"\u00e9", "%00e9t%00e9"},
        {"x\u20acy", true, L"\u20ac", "x%20acy"},
        {"\U0001F600", true, L"\U0001F600", "%1f600"},
        {"plain", true, L"#", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << (c.escape ? " escape" : " unescape"));
        QvStringEx s(c.text);
        s.FilterEscChars(c.escape, c.set);
        ExpectText(s, c.expected, QvStringEx(c.expected).LengthChars());
    }
}

TEST(StringEdit, FixCRLF)
{
    struct Case {
        const char* text;
        int mode;
        const char* expected;
    };
    const char* sample = "a\rb\nc\r\nd";
    // Modes 0, 1 and 2 give CR, LF and CRLF; the other values tried, a negative one too, remove
    // the line ends. CR followed by LF is one line end, but LF followed by CR is two. CR CR LF
    // therefore counts as two: a CR and then a CRLF.
    const Case cases[] = {
        {sample, 0, "a\rb\rc\rd"},
        {sample, 1, "a\nb\nc\nd"},
        {sample, 2, "a\r\nb\r\nc\r\nd"},
        {sample, 3, "abcd"},
        {sample, 7, "abcd"},
        {sample, -1, "abcd"},
        {"\n\r", 2, "\r\n\r\n"},
        {"\r\r\n", 1, "\n\n"},
        {"\r\n\r\n", 0, "\r\r"},
        {"end\r", 2, "end\r\n"},
        {"\u00e9\n\u20ac", 2, "\u00e9\r\n\u20ac"},
        {"none", 2, "none"},
        {"", 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.text) << " mode " << c.mode);
        QvStringEx s(c.text);
        s.FixCRLF(c.mode);
        ExpectText(s, c.expected, QvStringEx(c.expected).LengthChars());
    }
}

TEST(StringEdit, ToLower)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // The mapping can change the width: the Kelvin sign U+212A has three bytes and its k one. The
    // micro sign U+00B5 goes to the Greek mu U+03BC. U+0130 and U+10400 stay as they are, though
    // Unicode has lower case for them. The last row ends at the byte that begins no character.
    const Case cases[] = {
        {"", ""},
        {"\u00c0B", "\u00e0b"},
        {"ABC xyz 123", "abc xyz 123"},
        {"\u00b5", "\u03bc"},
        {"\u212a", "k"},
        {"\u0130", "\u0130"},
        {"\u0391\u03a3\u0416", "\u03b1\u03c3\u0436"},
        {"\U0001F600A", "\U0001F600a"},
        {"\U00010400", "\U00010400"},
        {"AB\x80"
         "CD",
         "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const QvStringEx s(c.text);
        const QvStringEx lower = s.ToLower();
        ExpectText(lower, c.expected, QvStringEx(c.expected).LengthChars());
        EXPECT_EQ(Text(s), c.text);
    }
}

TEST(StringEdit, XMLEscape)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // The hyphen, tab, LF and CR become references with two hex digits. The other control
    // characters below 0x20 here are dropped, as XML 1.0 does not allow them even as references,
    // while 0x7F passes. The input must be scanned once: a second pass over "&lt;" would escape
    // its & again.
    const Case cases[] = {
        {"a<b&c-d\t", "a&lt;b&amp;c&#x2D;d&#x09;"},
        {"\"'", "&quot;&apos;"},
        {">", "&gt;"},
        {"\n\r", "&#x0A;&#x0D;"},
        {"a\fb\x01\x1f", "ab"},
        {"\x7f", "\x7f"},
        {"\u00e9\u20ac\U0001F600", "\u00e9\u20ac\U0001F600"},
        {"", ""},
        {"plain text", "plain text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const QvStringEx escaped = QvStringEx(c.text).XMLEscape();
        ExpectText(escaped, c.expected, QvStringEx(c.expected).LengthChars());
    }
}

TEST(StringEdit, ToBase64)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // Three bytes make four digits; one left over gives two digits and "==", two give three and
    // "=". The literal in two parts avoids the trigraph that two question marks and > would form
    // before C++17. Its bytes 3F 3F 3E split into 15, 51, 60 and 62, which are P, z, 8 and +.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\u00e9", "w6k="},
        {"a\u20ac", "YeKCrA=="},
        {"Quorvel", "UXVvcnZlbA=="},
        {"?" "?>", "Pz8+"},
        {"???", "Pz8/"},
        // Every byte of the text counts, whether or not it begins a character.
        {"\xff\xff\xff", "////"},
        {"\x80", "gA=="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        ExpectText(QvStringEx(c.text).ToBase64(), c.expected, static_cast<u32>(std::strlen(c.expected)));
    }
    // No line breaks in long output.
    const QvStringEx encoded = QvStringEx(Bytes(300).c_str()).ToBase64();
    // 300 bytes are 100 groups of three, each four digits long, so there is no padding.
    EXPECT_EQ(encoded.LengthBytes(), 400u);
    EXPECT_EQ(Text(encoded).find_first_of("\r\n"), std::string::npos);
    EXPECT_TRUE(QvStringEx().ToBase64().IsEmpty());
}
