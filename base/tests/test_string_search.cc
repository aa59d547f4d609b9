// Tests of QvStringEx: comparison and search, forwards and backwards, with and
// without case.
#include "QvStringEx.h"

#include "support/QvStringChecks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// --- Comparison ----------------------------------------------------------------

namespace {

// One row drives both Compare and CompareNoCase, with a separate expected sign for each.
struct CompareCase {
    const char* own;
    const char* other;
    // Number of characters to compare at most; 0 means no limit.
    u32 count;
    // Character index in own where the comparison begins. The other text is still read from its
    // first character: "xxabc" from 2 equals "abc".
    u32 start;
    i32 exact;
    i32 noCase;
};

// Results are -1, 0 or 1 by code point order. U+FFFF sorts before U+10000, which a comparison of
// UTF-16 units would reverse. Ignoring case can turn the order round: "Z" is below "a" exactly but
// above it without case. Folding pairs single characters, such as U+00B5 with U+03BC and U+212A
// with k, but not U+0130 with i. A start of 99 in "abc" gives -1 against "abc" but 1 against "",
// so the remainder is not simply treated as an empty text.
const CompareCase kCompareCases[] = {
    {"", "", 0, 0, 0, 0},
    {"", "a", 0, 0, -1, -1},
    {"a", "", 0, 0, 1, 1},
    {"abc", "abc", 0, 0, 0, 0},
    {"abc", "abd", 0, 0, -1, -1},
    {"abc", "ab", 0, 0, 1, 1},
    {"ab", "abc", 0, 0, -1, -1},
    {"a", "z", 0, 0, -1, -1},  // -1, not the difference
    {"z", "a", 0, 0, 1, 1},
    {"Z", "a", 0, 0, -1, 1},
    {"ABC", "abc", 0, 0, -1, 0},
    {"abc", "ABD", 0, 0, 1, -1},
    // Count.
    {"abX", "abY", 2, 0, 0, 0},
    {"abX", "abY", 3, 0, -1, -1},
    {"ab", "abc", 2, 0, 0, 0},
    {"abc", "ab", 3, 0, 1, 1},
    {"abc", "ABC", 3, 0, 1, 0},
    // Start.
    {"xxabc", "abc", 0, 2, 0, 0},
    {"xxabc", "abc", 0, 3, 1, 1},
    {"xxabc", "ab", 2, 2, 0, 0},
    {"xxABC", "abc", 0, 2, -1, 0},
    {"abc", "abc", 0, 3, -1, -1},
    {"abc", "abc", 0, 99, -1, -1},
    {"abc", "", 0, 99, 1, 1},
    // Non-ASCII: code points, character counts and positions.
    {"\u00e9", "f", 0, 0, 1, 1},
    {"a\u00e9b", "a\u00e9c", 0, 0, -1, -1},
    {"\u00ff", "\u0100", 0, 0, -1, -1},
    {"\uffff", "\U00010000", 0, 0, -1, -1},
    {"\u00e9\u00e9X", "\u00e9\u00e9Y", 2, 0, 0, 0},
    {"\u00e9\u20acabc", "abc", 0, 2, 0, 0},
    {"\u00e9\u20acabc", "bc", 0, 3, 0, 0},
    {"XX\u00c4bc", "\u00e4B", 2, 2, -1, 0},
    {"\u00c4BC", "\u00e4bc", 0, 0, -1, 0},
    {"\u00b5", "\u03bc", 0, 0, -1, 0},
    {"\u212a", "k", 0, 0, 1, 0},
    {"\u0130", "i", 0, 0, 1, 1},
    {"\u1e9e", "\u00df", 0, 0, 1, 1},
    {"\u0391\u03a3", "\u03b1\u03c3", 0, 0, -1, 0},
    // A byte that begins no character ends the text, whatever follows it.
    {"ab\x80x", "ab", 0, 0, 0, 0},
    {"ab\x80x", "ab\x80y", 0, 0, 0, 0},
    {"ab\x80", "abc", 0, 0, -1, -1},
    {"abc", "ab\x80", 0, 0, 1, 1},
    {"ab\xC3", "ab", 0, 0, 0, 0},
};

}  // namespace

TEST(StringCompare, Table)
{
    for (const CompareCase& c : kCompareCases) {
        // PrintToString quotes the texts and escapes bytes that are not printable, so rows with
        // stray bytes stay readable in a failure message.
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.own) << " vs " << testing::PrintToString(c.other)
                                        << " count " << c.count << " start " << c.start);
        const QvStringEx own(c.own);
        const QvStringEx other(c.other);
        EXPECT_EQ(own.Compare(other, c.count, c.start), c.exact);
        EXPECT_EQ(own.CompareNoCase(other, c.count, c.start), c.noCase);
    }
}

// A string without a text and one set to "" have to be interchangeable on either side of a
// comparison.
TEST(StringCompare, NoBufferEqualsEmpty)
{
    const QvStringEx none;
    const QvStringEx empty("");
    EXPECT_EQ(none.Compare(empty), 0);
    EXPECT_EQ(empty.Compare(none), 0);
    EXPECT_EQ(none.CompareNoCase(empty), 0);
    EXPECT_EQ(empty.CompareNoCase(none), 0);
    EXPECT_EQ(none.Compare(QvStringEx("a")), -1);
    EXPECT_EQ(QvStringEx("a").Compare(none), 1);
    EXPECT_TRUE(QvStringEx() == "");
    EXPECT_TRUE(empty == "");
}

TEST(StringCompare, EqualityOperator)
{
    EXPECT_TRUE(QvStringEx("abc") == "abc");
    EXPECT_FALSE(QvStringEx("abc") == "ABC");
    EXPECT_FALSE(QvStringEx("abc") == "ab");
    EXPECT_FALSE(QvStringEx("ab") == "abc");
    EXPECT_TRUE(QvStringEx(kMixed) == kMixed);
    EXPECT_FALSE(QvStringEx("") == "a");
}

TEST(StringCompare, LongEqualPrefixes)
{
    // Long texts that differ only near the end, in the last character, or in length.
    const std::string base = Bytes(1000);
    const QvStringEx a(base.c_str());
    EXPECT_EQ(a.Compare(QvStringEx(base.c_str())), 0);
    EXPECT_EQ(a.Compare(QvStringEx((base.substr(0, 999) + "~").c_str())), -1);
    // The replaced character takes two bytes, so the other text has 1001 bytes but still 1000
    // characters, and the difference lies in the last one.
    EXPECT_EQ(a.Compare(QvStringEx((base.substr(0, 999) + "\u00e9").c_str())), -1);
    EXPECT_EQ(a.Compare(QvStringEx((base + "x").c_str())), -1);
    EXPECT_EQ(a.Compare(QvStringEx(base.substr(0, 999).c_str())), 1);
    // The byte 0x80 ends the other text after 500 characters, so the longer own text is greater.
    // Comparing raw bytes would give the opposite sign, since 0x80 is above every ASCII value.
    EXPECT_EQ(a.Compare(QvStringEx((base.substr(0, 500) + "\x80" + base.substr(501)).c_str())), 1);
    EXPECT_EQ(QvStringEx((base.substr(0, 500) + "\x80" + "x").c_str()).Compare(QvStringEx(base.substr(0, 500).c_str())), 0);
}

// --- Search ----------------------------------------------------------------------

namespace {

// Also used for FindOneOf, where needle is a set of characters and not a sequence.
struct FindCase {
    const char* hay;
    const char* needle;
    // First character index at which a match may begin; a match exactly there counts.
    u32 start;
    i32 expected;
};

// An empty needle is not found, unlike with strstr, and a start at or past the end gives -1. A
// needle is cut at a stray byte as a haystack is, so "ab\x80" is searched as "ab" and found in
// "abX". The literals are split after \x80 because c and d are hex digits and would otherwise
// become part of the escape.
const FindCase kFindCases[] = {
    {"hello world", "o", 0, 4},
    {"hello world", "o", 4, 4},
    {"hello world", "o", 5, 7},
    {"hello world", "o", 8, -1},
    {"hello world", "world", 0, 6},
    {"hello world", "worlds", 0, -1},
    {"hello world", "", 0, -1},
    {"hello world", "d", 10, 10},
    {"hello world", "d", 11, -1},
    {"hello world", "d", 1000, -1},
    {"hello", "lo", 3, 3},
    {"hello", "lo", 4, -1},
    {"aaab", "aab", 0, 1},
    {"abc", "abc", 0, 0},
    {"abc", "abcd", 0, -1},
    {"", "a", 0, -1},
    {"abc", "\u00e9", 0, -1},
    {"abcabc", "ca", 0, 2},
    // Non-ASCII: the result is a character index.
    {"\u00e9t\u00e9 \u00e9t\u00e9", "t", 0, 1},
    {"\u00e9t\u00e9 \u00e9t\u00e9", "t", 2, 5},
    {"\u00e9t\u00e9 \u00e9t\u00e9", "\u00e9", 1, 2},
    {"\u00e9t\u00e9 \u00e9t\u00e9", "\u00e9t\u00e9", 1, 4},
    {"\u20ac\U0001F600x", "x", 0, 2},
    {"a\u00e9b", "b", 0, 2},
    {"a\u00e9b", "\u00e9b", 0, 1},
    {"\u00e9\u00e9", "\u00e9\u00e9\u00e9", 0, -1},
    {"\u00e9\u00e9\u00e9", "\u00e9\u00e9", 2, -1},
    // Bytes that begin no character.
    {"ab\x80"
     "cd",
     "cd", 0, -1},
    {"ab\x80"
     "cd",
     "b", 0, 1},
    {"abX", "ab\x80", 0, 0},
    {"ab\xC3", "b", 0, 1},
};

// The same search with one three-byte character in front of the haystack:
// every position moves by one.
std::string Prefixed(const char* text)
{
    // The added character takes three bytes but one position, so an answer given as a byte offset
    // would be off by two.
    return std::string("\u20ac") + text;
}

}  // namespace

TEST(StringFind, Table)
{
    for (const FindCase& c : kFindCases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.hay) << " find "
                                        << testing::PrintToString(c.needle) << " from " << c.start);
        const QvStringEx hay(c.hay);
        EXPECT_EQ(hay.Find(c.needle, c.start), c.expected);
        // No row has a match that depends on case, so both searches must give the same answer.
        EXPECT_EQ(hay.FindNoCase(c.needle, c.start), c.expected);

        // The same answers whether or not the text holds non-ASCII characters.
        const QvStringEx prefixed(Prefixed(c.hay).c_str());
        const i32 moved = c.expected < 0 ? -1 : c.expected + 1;
        // Raising the start by one steps over the added character, so the search covers the same
        // part of the text as before.
        EXPECT_EQ(prefixed.Find(c.needle, c.start + 1), moved) << "prefixed";
        EXPECT_EQ(prefixed.FindNoCase(c.needle, c.start + 1), moved) << "prefixed";
        // And with one behind it, where that cannot make a new match: only
        // for texts made wholly of characters.
        const QvStringEx suffixed((std::string(c.hay) + "\u00e9").c_str());
        const bool wholeText = QvStringEx(Wide(QvStringEx(c.hay)).c_str()) == c.hay;
        if (wholeText && std::strstr(c.needle, "\u00e9") == nullptr) {
            EXPECT_EQ(suffixed.Find(c.needle, c.start), c.expected) << "suffixed";
            EXPECT_EQ(suffixed.FindNoCase(c.needle, c.start), c.expected) << "suffixed";
        }
    }
    EXPECT_EQ(QvStringEx().Find("a"), -1);
    EXPECT_EQ(QvStringEx().FindNoCase("a"), -1);
}

TEST(StringFind, NoCase)
{
    const FindCase cases[] = {
        {"Hello World", "WORLD", 0, 6},
        {"Hello World", "world", 7, -1},
        {"\u00c4rger \u00e4RGER", "\u00e4rger", 1, 6},
        {"\u00c4rger \u00e4RGER", "\u00c4RGER", 0, 0},
        {"stra\u00dfe", "STRASSE", 0, -1},
        {"K\u212a", "kk", 0, 0},
        {"x\u212a", "K", 0, 1},
        {"\u00b5s", "\u03bcS", 0, 0},
        {"a\u0130b", "ib", 0, -1},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "xyz", 0, 23},
        {"abcdefghijklmnopqrstuvwxyz", "XYZ", 0, 23},
        {"[\\]^_`", "`", 0, 5},
        {"@", "`", 0, -1},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hay << " find " << c.needle << " from " << c.start);
        EXPECT_EQ(QvStringEx(c.hay).FindNoCase(c.needle, c.start), c.expected);
        EXPECT_EQ(QvStringEx(Prefixed(c.hay).c_str()).FindNoCase(c.needle, c.start + 1),
                  c.expected < 0 ? -1 : c.expected + 1);
    }
}

TEST(StringFind, LongHaystack)
{
    // The needle near the end of a long text, and absent.
    std::string hay = Bytes(100000);
    // Six bytes replace six, so the length stays at 100000 and four characters still follow the
    // needle.
    hay.replace(99990, 6, "needle");
    const QvStringEx s(hay.c_str());
    EXPECT_EQ(s.Find("needle"), 99990);
    // Differs from the hidden word in the last letter alone, so a search that stops comparing
    // early would report a false match.
    EXPECT_EQ(s.Find("needlf"), -1);
    EXPECT_EQ(s.Find("needle", 99990), 99990);
    EXPECT_EQ(s.Find("needle", 99991), -1);
    EXPECT_EQ(s.ReverseFind("needle"), 99990);
    const QvStringEx wide((std::string("\u00e9") + hay).c_str());
    // The two-byte character in front moves the needle to byte 99992 but to character 99991, and
    // the character index is what counts.
    EXPECT_EQ(wide.Find("needle"), 99991);
    EXPECT_EQ(wide.FindNoCase("NEEDLE"), 99991);
    EXPECT_EQ(wide.ReverseFind("needle"), 99991);
}

TEST(StringFind, ReverseFind)
{
    struct Case {
        const char* hay;
        const char* needle;
        // Last character index at which a match may begin; the match itself may run past it, as
        // "abc" from 3 in "abcabc" does. -1 searches the whole text.
        i32 start;
        i32 expected;
    };
    // A start equal to the length is not pulled back to the last character: "bc" from 6 in
    // "abcabc" gives -1 although it stands at 4. After a stray byte nothing is searched, so in the
    // last row the first "ab" is the one found.
    const Case cases[] = {
        {"abcabc", "abc", -1, 3},
        {"abcabc", "abc", 3, 3},
        {"abcabc", "abc", 2, 0},
        {"abcabc", "abc", 0, 0},
        {"abcabc", "bc", 4, 4},
        {"abcabc", "bc", 5, 4},
        {"abcabc", "bc", 6, -1},
        {"abcabc", "bc", 0, -1},
        {"abcabc", "x", -1, -1},
        {"abc", "abc", -1, 0},
        {"x", "xy", -1, -1},
        {"abc", "", -1, -1},
        {"", "a", -1, -1},
        {"\u00e9a\u00e9a", "\u00e9", -1, 2},
        {"\u00e9a\u00e9a", "a", -1, 3},
        {"\u00e9a\u00e9a", "a", 2, 1},
        {"a\u20acb\u20acb", "\u20acb", -1, 3},
        {"a\u20acb\u20acb", "\u20acb", 2, 1},
        {"\U0001F600\U0001F600", "\U0001F600", -1, 1},
        {"ab\x80"
         "ab",
         "ab", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.hay) << " rfind "
                                        << testing::PrintToString(c.needle) << " from " << c.start);
        EXPECT_EQ(QvStringEx(c.hay).ReverseFind(c.needle, c.start), c.expected);
        // Rows with -1 are skipped here because adding one would make the start 0, which allows a
        // match at the first character alone instead of searching the whole text.
        if (c.start >= 0) {
            const i32 moved = c.expected < 0 ? -1 : c.expected + 1;
            EXPECT_EQ(QvStringEx(Prefixed(c.hay).c_str()).ReverseFind(c.needle, c.start + 1), moved) << "prefixed";
        }
    }
    EXPECT_EQ(QvStringEx().ReverseFind("a"), -1);
}

TEST(StringFind, Characters)
{
    const QvStringEx s("a\u00e9b\u00e9a");
    EXPECT_EQ(s.Find(static_cast<wchar_t>(0xE9)), 1);
    EXPECT_EQ(s.Find(static_cast<wchar_t>(0xE9), 2), 3);
    EXPECT_EQ(s.Find(static_cast<wchar_t>(0xE9), 4), -1);
    EXPECT_EQ(s.Find(static_cast<wchar_t>(0xE9), 100), -1);
    EXPECT_EQ(s.Find('b'), 2);
    EXPECT_EQ(s.Find('a', 1), 4);
    EXPECT_EQ(s.Find('z'), -1);
    EXPECT_EQ(s.ReverseFind(static_cast<wchar_t>(0xE9)), 3);
    EXPECT_EQ(s.ReverseFind(static_cast<wchar_t>(0xE9), 2), 1);
    // Going backwards from 0 looks at the first character alone, which is an a.
    EXPECT_EQ(s.ReverseFind(static_cast<wchar_t>(0xE9), 0), -1);
    EXPECT_EQ(s.ReverseFind('a'), 4);
    EXPECT_EQ(s.ReverseFind('a', 3), 0);
    EXPECT_EQ(s.ReverseFind('z'), -1);
    // A char from 0x80 up matches nothing, not even the same raw byte.
    EXPECT_EQ(s.Find(static_cast<char>(0xE9)), -1);
    EXPECT_EQ(s.Find(static_cast<char>(0xC3)), -1);
    EXPECT_EQ(s.ReverseFind(static_cast<char>(0xA9)), -1);

    const QvStringEx ascii("path/to/file");
    EXPECT_EQ(ascii.Find('/'), 4);
    EXPECT_EQ(ascii.Find('/', 5), 7);
    EXPECT_EQ(ascii.ReverseFind('/'), 7);
    EXPECT_EQ(ascii.ReverseFind('/', 6), 4);
    EXPECT_EQ(ascii.Find(L'/'), 4);
    // A text of ASCII characters alone still has to accept a search for a wider character and
    // report it as absent.
    EXPECT_EQ(ascii.Find(static_cast<wchar_t>(0x20AC)), -1);

    const QvStringEx emoji("\U0001F600x\U0001F600");
    // Each emoji takes four bytes but one position, so the second stands at index 2. The value
    // 0x1F600 needs a wchar_t of more than 16 bits.
    EXPECT_EQ(emoji.Find(static_cast<wchar_t>(0x1F600), 1), 2);
    EXPECT_EQ(emoji.ReverseFind(static_cast<wchar_t>(0x1F600), 1), 0);
    EXPECT_EQ(QvStringEx().Find('a'), -1);
    EXPECT_EQ(QvStringEx().ReverseFind('a'), -1);
}

TEST(StringFind, FindOneOf)
{
    const FindCase cases[] = {
        {"hello, world", ",;", 0, 5},
        {"hello, world", ",;", 6, -1},
        {"hello, world", "dw", 0, 7},
        {"hello, world", "", 0, -1},
        {"hello", "o", 5, -1},
        {"ab\u00e9c\u20ac", "\u20ac\u00e9", 0, 2},
        {"ab\u00e9c\u20ac", "\u20ac\u00e9", 3, 4},
        {"ab\u00e9c\u20ac", "c", 0, 3},
        {"ab\x80"
         "c",
         "c", 0, -1},
        {"", "a", 0, -1},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.hay) << " one of "
                                        << testing::PrintToString(c.needle) << " from " << c.start);
        EXPECT_EQ(QvStringEx(c.hay).FindOneOf(c.needle, c.start), c.expected);
        // The added character is itself in the set of two rows, so the raised start is needed
        // here: from 0 those searches would stop at the prefix.
        EXPECT_EQ(QvStringEx(Prefixed(c.hay).c_str()).FindOneOf(c.needle, c.start + 1),
                  c.expected < 0 ? -1 : c.expected + 1);
    }
}
