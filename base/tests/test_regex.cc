/*
 * Checks a UTF-8 regular expression class at two levels: QvRegExImp, which reports result codes
 * and entry counts, and QvRegEx, whose finds and replacements answer true or false. Both keep the
 * subject and the place reached, so a first find is followed by calls that name no subject, until
 * one fails and clears the results. Tables drive the iteration, group and replacement cases;
 * separate tests cover callbacks, failures, copies and the unit's own start and end. Positions and
 * lengths are counted in bytes.
 */
#include "QvRegEx.h"

#include "QvCaptureSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Found {
    u32 position;
    std::string text;
    bool operator==(const Found&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages instead of a
// byte dump.
void PrintTo(const Found& found, std::ostream* out)
{
    *out << "{" << found.position << ", \"" << found.text << "\"}";
}

// Every whole match of the subject through FindFirst and FindNext.
std::vector<Found> AllMatches(QvRegEx& regex, const char* subject)
{
    std::vector<Found> found;
    u32 position = 0;
    // Starts non-empty, so that a subject without a match also shows the failing find clearing it.
    QvStringEx match("stale");
    for (bool ok = regex.FindFirst(subject, position, match); ok; ok = regex.FindNext(position, match))
        found.push_back({position, static_cast<const char*>(match)});
    EXPECT_STREQ(match, "") << "a failed find empties the match";
    return found;
}

// --- Iteration ------------------------------------------------------------------------

struct IterationCase {
    const char* name;
    const char* pattern;
    bool multiLine;
    bool caseSensitive;
    const char* subject;
    std::vector<Found> expected;
};

void PrintTo(const IterationCase& c, std::ostream* out)
{
    *out << c.name;
}

class RegExIterationTest : public ::testing::TestWithParam<IterationCase> {};

TEST_P(RegExIterationTest, FindsEveryMatchAtByteOffsets)
{
    const IterationCase& c = GetParam();
    QvRegEx regex(c.pattern, c.multiLine, c.caseSensitive);
    EXPECT_EQ(AllMatches(regex, c.subject), c.expected);
}

// On "baaa", a* matches empty at 0, then "aaa" at 1, then empty at the end, 4. Across two two-byte
// characters, x* matches at 0, 2 and 4 and not inside either one. "\r\n" gives 0 and 2 with
// (*CRLF), but 0, 1 and 2 without it. Literals such as "\xC3\xA9" "a" are split because a hex
// escape swallows the hex digits that follow it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegExIterationTest,
    ::testing::Values(
        // After an empty match the search moves on instead of ending.
        IterationCase{"EmptyThenLonger", "a*", false, true, "baaa", {{0, ""}, {1, "aaa"}, {4, ""}}},
        IterationCase{"EmptyBetween", "x*", false, true, "axbx", {{0, ""}, {1, "x"}, {2, ""}, {3, "x"}, {4, ""}}},
        IterationCase{"EmptySubject", "a*", false, true, "", {{0, ""}}},
        IterationCase{"Plain", "o", false, true, "foo boo", {{1, "o"}, {2, "o"}, {5, "o"}, {6, "o"}}},
        IterationCase{"NoMatch", "z", false, true, "foo", {}},
        // Offsets are bytes: each of these characters takes two.
        IterationCase{"TwoByteCharacterFirst", "a", false, true, "\xC3\xA9" "a", {{2, "a"}}},
        IterationCase{"EmptyMatchesStepByCharacter", "x*", false, true, "\xC3\xA9\xC3\xBC",
                      {{0, ""}, {2, ""}, {4, ""}}},
        IterationCase{"NonAsciiMatch", "\xC3\xBC+", false, true, "a\xC3\xBC\xC3\xBC" "b", {{1, "\xC3\xBC\xC3\xBC"}}},
        IterationCase{"Caseless", "abc", false, false, "xABCabc", {{1, "ABC"}, {4, "abc"}}},
        IterationCase{"CaselessNonAscii", "\xC3\xA4", false, false, "\xC3\x84", {{0, "\xC3\x84"}}},
        IterationCase{"CaseSensitive", "abc", false, true, "xABCabc", {{4, "abc"}}},
        IterationCase{"MultiLineAnchors", "^b$", true, true, "a\nb\nb", {{2, "b"}, {4, "b"}}},
        IterationCase{"SingleLineAnchors", "^b$", false, true, "a\nb\nb", {}},
        // A CR LF newline is stepped over as one unit after an empty match.
        IterationCase{"CrLfNewline", "(*CRLF)x*", false, true, "\r\n", {{0, ""}, {2, ""}}},
        IterationCase{"LfNewline", "x*", false, true, "\r\n", {{0, ""}, {1, ""}, {2, ""}}}));

TEST(RegExIteration, EndsWithNoMatchThenNoFurtherMatch)
{
    QvRegExImp imp("b", /*multiLine=*/false, /*caseSensitive=*/true);
    i32 count = -1;
    i32 named = -1;
    ASSERT_EQ(imp.MatchFirst("abc", count, named), kQvOK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(named, 0);
    // The search runs out here and drops its results; a further call gets a different code,
    // because no match is left to continue from.
    EXPECT_EQ(imp.MatchNext(count, named), kQvErrRegExNoMatch);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(imp.MatchNext(count, named), kQvErrRegExNoFurtherMatch);
    QvStringEx text;
    EXPECT_EQ(imp.GetMatchEntry(0, text), kQvErrRegExNoSuchEntry) << "a failed match leaves no results";
}

// The letter stands at 1, 2, 5 and 6, so the last match is at 6. A failed call overwrites both
// outputs, with 0 and an empty text.
TEST(RegExIteration, FindLastGivesTheLastMatch)
{
    QvRegEx regex("o", /*multiLine=*/false, /*caseSensitive=*/true);
    u32 position = 99;
    QvStringEx match("x");
    EXPECT_TRUE(regex.FindLast("foo boo", position, match));
    EXPECT_EQ(position, 6u);
    EXPECT_STREQ(match, "o");
    EXPECT_FALSE(regex.FindLast("xyz", position, match));
    EXPECT_EQ(position, 0u);
    EXPECT_STREQ(match, "");
}

// --- Groups -----------------------------------------------------------------------------

struct Entry {
    std::string text;
    i32 start;
    i32 length;
    bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& entry, std::ostream* out)
{
    *out << "{\"" << entry.text << "\", " << entry.start << ", " << entry.length << "}";
}

struct GroupCase {
    const char* name;
    const char* pattern;
    bool multiLine;
    bool caseSensitive;
    const char* subject;
    std::vector<Entry> entries;  // entry 0 is the whole match
};

void PrintTo(const GroupCase& c, std::ostream* out)
{
    *out << c.name;
}

class RegExGroupTest : public ::testing::TestWithParam<GroupCase> {};

TEST_P(RegExGroupTest, GivesEveryEntryWithItsPosition)
{
    const GroupCase& c = GetParam();
    QvRegExImp imp(c.pattern, c.multiLine, c.caseSensitive);
    i32 count = 0;
    i32 named = 0;
    ASSERT_EQ(imp.MatchFirst(c.subject, count, named), kQvOK);
    ASSERT_EQ(count, i32(c.entries.size()));
    for (i32 i = 0; i < count; ++i) {
        QvStringEx text;
        Entry entry{};
        ASSERT_EQ(imp.GetMatchEntry(i, text), kQvOK);
        ASSERT_EQ(imp.GetMatchEntry(i, entry.start, entry.length), kQvOK);
        entry.text = static_cast<const char*>(text);
        EXPECT_EQ(entry, c.entries[i]) << "entry " << i;
    }
    // An index equal to the count fails and sets both outputs to -1; an unset group inside the
    // count succeeds with -1 and 0.
    i32 start = 0;
    i32 length = 0;
    EXPECT_EQ(imp.GetMatchEntry(count, start, length), kQvErrRegExNoSuchEntry);
    EXPECT_EQ(start, -1);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(imp.GetMatchEntry(-1, start, length), kQvErrRegExNoSuchEntry);
}

// The expressions of the HTTP client and the URL tools, as those build them.
constexpr const char* kStatusLine = "^(HTTP/[0-9]\\.[0-9])[[:space:]]+([0-9]+)[[:space:]]+([^\\n]*)";
// The value stops only at LF, so it keeps its leading blank and the CR: "Content-Length: 42\r\n"
// gives " 42\r".
constexpr const char* kHeaderLine = "^([^:]*):([^\\n]*)";
// Each optional part has an outer group with its delimiter and an inner one without: 1 and 2 for
// the scheme, 3 and 4 for the authority, 6 and 7 for the query, 8 and 9 for the fragment. The path
// is group 5. An added group would shift the numbers after it.
constexpr const char* kUrl = "^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?";
// The doubled parentheses make groups 2 and 3 both the user name. The host is therefore entry 6
// and the port entry 8, also when no user is given.
constexpr const char* kAuthority = "^((([^:@/?#]+))(:([^:@/?#]+)?)@)?([^:@/?#]+)(:([0-9]+))?";
constexpr const char* kEscapeSequence = "(%[a-zA-Z0-9]{2})";
// The percent sign is in the set, so escaping text twice changes it again: %20 would become %2520.
// Bytes above 0x7F are not, so other UTF-8 characters pass through.
constexpr const char* kEscapeSet = "([\\x00-\\x20\\x7F\";?:@+$,<>#%|])";

// Offsets count bytes: "/\xC3\xA9" is 3 long, so the query after it starts at 11. In multi-line
// mode ^ also matches after LF, which finds the status line at 5 behind "junk\n". With a host
// alone, groups 1 to 5 are listed as unset because group 6 took part, while 7 and 8 are dropped:
// seven entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegExGroupTest,
    ::testing::Values(
        GroupCase{"StatusLine", kStatusLine, true, false, "HTTP/1.1 200 OK\r\n",
                  {{"HTTP/1.1 200 OK\r", 0, 16}, {"HTTP/1.1", 0, 8}, {"200", 9, 3}, {"OK\r", 13, 3}}},
        GroupCase{"StatusLineWithoutRegardToCase", kStatusLine, true, false, "http/1.0  404\tNot Found",
                  {{"http/1.0  404\tNot Found", 0, 23}, {"http/1.0", 0, 8}, {"404", 10, 3}, {"Not Found", 14, 9}}},
        GroupCase{"StatusLineOnALaterLine", kStatusLine, true, false, "junk\nHTTP/1.0 301 Moved\nmore",
                  {{"HTTP/1.0 301 Moved", 5, 18}, {"HTTP/1.0", 5, 8}, {"301", 14, 3}, {"Moved", 18, 5}}},
        GroupCase{"HeaderLine", kHeaderLine, true, false, "Content-Length: 42\r\nServer: x\r\n",
                  {{"Content-Length: 42\r", 0, 19}, {"Content-Length", 0, 14}, {" 42\r", 15, 4}}},
        GroupCase{"Url", kUrl, true, false, "https://user@host.example:8443/a/b?q=1#frag",
                  {{"https://user@host.example:8443/a/b?q=1#frag", 0, 43},
                   {"https:", 0, 6},
                   {"https", 0, 5},
                   {"//user@host.example:8443", 6, 24},
                   {"user@host.example:8443", 8, 22},
                   {"/a/b", 30, 4},
                   {"?q=1", 34, 4},
                   {"q=1", 35, 3},
                   {"#frag", 38, 5},
                   {"frag", 39, 4}}},
        // Groups that take no part: "" at {-1, 0}; the count ends at the
        // last group that took part.
        GroupCase{"UrlWithoutQuery", kUrl, true, false, "http://h/p",
                  {{"http://h/p", 0, 10}, {"http:", 0, 5}, {"http", 0, 4}, {"//h", 5, 3}, {"h", 7, 1}, {"/p", 8, 2}}},
        GroupCase{"UrlAfterNonAscii", kUrl, true, false, "http://h/\xC3\xA9?x",
                  {{"http://h/\xC3\xA9?x", 0, 13},
                   {"http:", 0, 5},
                   {"http", 0, 4},
                   {"//h", 5, 3},
                   {"h", 7, 1},
                   {"/\xC3\xA9", 8, 3},
                   {"?x", 11, 2},
                   {"x", 12, 1}}},
        GroupCase{"Authority", kAuthority, true, false, "user:pw@host:8080",
                  {{"user:pw@host:8080", 0, 17},
                   {"user:pw@", 0, 8},
                   {"user", 0, 4},
                   {"user", 0, 4},
                   {":pw", 4, 3},
                   {"pw", 5, 2},
                   {"host", 8, 4},
                   {":8080", 12, 5},
                   {"8080", 13, 4}}},
        GroupCase{"AuthorityHostOnly", kAuthority, true, false, "host",
                  {{"host", 0, 4}, {"", -1, 0}, {"", -1, 0}, {"", -1, 0}, {"", -1, 0}, {"", -1, 0}, {"host", 0, 4}}},
        GroupCase{"UnsetMiddleGroup", "(a)|(b)", false, true, "b", {{"b", 0, 1}, {"", -1, 0}, {"b", 0, 1}}},
        GroupCase{"EscapeSequence", kEscapeSequence, true, false, "a%2fb", {{"%2f", 1, 3}, {"%2f", 1, 3}}}));

TEST(RegExGroups, ArgResultsStopAtTheEntryCount)
{
    QvRegEx regex("(a)|(b)", /*multiLine=*/false, /*caseSensitive=*/true);
    ASSERT_TRUE(regex.Parse("a"));
    QvStringEx text;
    EXPECT_TRUE(regex.GetArgResult(1, text));
    EXPECT_STREQ(text, "a");
    EXPECT_FALSE(regex.GetArgResult(2, text)) << "group 2 took no part and ends the entries";
}

// A match ends before its LF and ^ next holds after that LF, so each MatchNext here starts on a
// new line. Entry 1 is the name. After the last LF no colon is left and the loop ends.
TEST(RegExGroups, HeaderBlockIteratesLineByLine)
{
    QvRegExImp imp(kHeaderLine, /*multiLine=*/true, /*caseSensitive=*/false);
    const char* block = "Content-Type: text/html\r\nSet-Cookie: a=b\r\nX-Cache: HIT\r\n";
    std::vector<std::string> names;
    i32 count = 0;
    i32 named = 0;
    for (QvResult result = imp.MatchFirst(block, count, named); result == kQvOK; result = imp.MatchNext(count, named)) {
        QvStringEx name;
        ASSERT_EQ(imp.GetMatchEntry(1, name), kQvOK);
        names.push_back(static_cast<const char*>(name));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Set-Cookie", "X-Cache"}));
}

TEST(RegExGroups, NamedGroupsMapToTheirText)
{
    QvRegExImp imp("(?<key>[a-z]+)=(?<value>[0-9]+)?", /*multiLine=*/false, /*caseSensitive=*/true);
    i32 count = 0;
    i32 named = 0;
    QvStringEx text;
    EXPECT_EQ(imp.GetNamedMatch("key", text), kQvErrRegExNoSuchName) << "before any match";
    ASSERT_EQ(imp.MatchFirst("a=1 b=", count, named), kQvOK);
    EXPECT_EQ(named, 2);
    ASSERT_EQ(imp.GetNamedMatch("key", text), kQvOK);
    EXPECT_STREQ(text, "a");
    ASSERT_EQ(imp.GetNamedMatch("value", text), kQvOK);
    EXPECT_STREQ(text, "1");
    EXPECT_EQ(imp.GetNamedMatch("nope", text), kQvErrRegExNoSuchName);

    // "b=" matches without the optional value group. By number that group would lie past the last
    // entry; by name it is still found, with an empty text.
    ASSERT_EQ(imp.MatchNext(count, named), kQvOK);
    ASSERT_EQ(imp.GetNamedMatch("key", text), kQvOK);
    EXPECT_STREQ(text, "b");
    ASSERT_EQ(imp.GetNamedMatch("value", text), kQvOK);
    EXPECT_STREQ(text, "") << "a named group that took no part";

    EXPECT_EQ(imp.MatchNext(count, named), kQvErrRegExNoMatch);
    EXPECT_EQ(imp.GetNamedMatch("key", text), kQvErrRegExNoSuchName) << "no current match";
}

// (?J) allows one name for two groups. For "a" group 1 holds the text, for "b" group 2, so a
// lookup fixed to the first or the last group of that name would miss the text in one of the
// cases.
TEST(RegExGroups, ADuplicateNameKeepsTheGroupThatTookPart)
{
    QvRegExImp imp("(?J)(?<n>a)|(?<n>b)", /*multiLine=*/false, /*caseSensitive=*/true);
    i32 count = 0;
    i32 named = 0;
    QvStringEx text;
    ASSERT_EQ(imp.MatchFirst("a", count, named), kQvOK);
    ASSERT_EQ(imp.GetNamedMatch("n", text), kQvOK);
    EXPECT_STREQ(text, "a");
    ASSERT_EQ(imp.MatchFirst("b", count, named), kQvOK);
    ASSERT_EQ(imp.GetNamedMatch("n", text), kQvOK);
    EXPECT_STREQ(text, "b");
}

// --- Replacement ----------------------------------------------------------------------

struct ReplaceCase {
    const char* name;
    const char* pattern;
    const char* subject;
    const char* replacement;
    QvResult result;
    const char* expected;  // the text afterwards
    i32 count;
};

void PrintTo(const ReplaceCase& c, std::ostream* out)
{
    *out << c.name;
}

class RegExReplaceTest : public ::testing::TestWithParam<ReplaceCase> {};

// Runs each row through both classes, on separate copies because the first call changes its text.
// A failing row expects the old text and a count of 0, so nothing is left partly replaced.
TEST_P(RegExReplaceTest, ReplacesEveryMatchOrNothing)
{
    const ReplaceCase& c = GetParam();
    QvRegExImp imp(c.pattern, /*multiLine=*/false, /*caseSensitive=*/true);
    QvStringEx text(c.subject);
    i32 count = -1;
    EXPECT_EQ(imp.ReplaceAll(text, c.replacement, count), c.result);
    EXPECT_STREQ(text, c.expected);
    EXPECT_EQ(count, c.count);

    QvRegEx regex(c.pattern, /*multiLine=*/false, /*caseSensitive=*/true);
    QvStringEx again(c.subject);
    EXPECT_EQ(regex.Substitute(again, c.replacement), QvSucceeded(c.result));
    EXPECT_STREQ(again, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegExReplaceTest,
    ::testing::Values(
        ReplaceCase{"GroupReference", "([0-9])", "x=1, y=2", "[$1]", kQvOK, "x=[1], y=[2]", 2},
        ReplaceCase{"BackslashReference", "([0-9])", "x=1", "<\\1\\0>", kQvOK, "x=<11>", 1},
        ReplaceCase{"Escapes", "b", "abc", "$$\\$\\\\", kQvOK, "a$$\\c", 1},
        ReplaceCase{"EmptyMatchesEverywhere", "x*", "axbx", "-", kQvOK, "-a--b--", 5},
        ReplaceCase{"AfterNonAscii", "([0-9])", "\xC3\xA9" "1\xC3\xBC" "2", "<$1>", kQvOK,
                    "\xC3\xA9<1>\xC3\xBC<2>", 2},
        ReplaceCase{"UnsetGroupIsEmpty", "(a)|(b)", "ab", "[$1$2]", kQvOK, "[a][b]", 2},
        ReplaceCase{"NoMatchKeepsText", "z", "abc", "$9", kQvOK, "abc", 0},
        ReplaceCase{"DollarAtEnd", "b", "abc", "x$", kQvErrRegExBadReference, "abc", 0},
        ReplaceCase{"BackslashAtEnd", "b", "abc", "x\\", kQvErrRegExBadReference, "abc", 0},
        ReplaceCase{"GroupBeyondPattern", "(b)", "abc", "$2", kQvErrRegExBadReference, "abc", 0},
        ReplaceCase{"OtherCharacterAfterDollar", "b", "abc", "$x", kQvErrRegExBadReference, "abc", 0},
        ReplaceCase{"InvalidUtf8Subject", "a", "a\xC3(", "b", kQvErrRegExMatchFailed, "a\xC3(", 0},
        ReplaceCase{"BadPattern", "(", "abc", "x", kQvErrRegExPattern, "abc", 0}));

// The context must point to an int, which counts the calls. Only the first byte of the match is
// used, enough for a set that matches one ASCII character at a time. The cast to u8 keeps bytes
// from 0x80 up from turning negative where char is signed.
QvStringEx PercentEscape(const QvStringEx& match, void* context)
{
    ++*static_cast<int*>(context);
    QvStringEx escaped("%");
    escaped.AppendHex(static_cast<u8>(static_cast<const char*>(match)[0]));
    return escaped;
}

TEST(RegExSearchReplace, ReplacesEachMatchByTheCallbackText)
{
    QvRegEx escapeSet(kEscapeSet, /*multiLine=*/true, /*caseSensitive=*/false);
    QvStringEx text("a b?c|\x7F\xC3\xA9");
    int calls = 0;
    // The four matches are the blank, ?, | and 0x7F, giving %20, %3F, %7C and %7F; the two bytes
    // of the last character stay as they are.
    EXPECT_TRUE(escapeSet.SearchReplace(text, PercentEscape, &calls));
    EXPECT_STREQ(text, "a%20b%3Fc%7C%7F\xC3\xA9");
    EXPECT_EQ(calls, 4);

    QvStringEx untouched("abc");
    EXPECT_TRUE(escapeSet.SearchReplace(untouched, PercentEscape, &calls));
    EXPECT_STREQ(untouched, "abc");
}

TEST(RegExSearchReplace, FailsAndKeepsTextWhenNoMatchCanBeRead)
{
    int calls = 0;
    // Without regard to case "$product" would match, yet the stray 0xFF further on fails the call
    // before any callback, so calls stays 0.
    QvRegEx product("\\$PRODUCT", /*multiLine=*/false, /*caseSensitive=*/false);
    QvStringEx invalid("$product \xFF");
    EXPECT_FALSE(product.SearchReplace(invalid, PercentEscape, &calls));
    EXPECT_STREQ(invalid, "$product \xFF");

    QvRegEx broken("[", /*multiLine=*/false, /*caseSensitive=*/true);
    QvStringEx text("[a]");
    EXPECT_FALSE(broken.SearchReplace(text, PercentEscape, &calls));
    EXPECT_STREQ(text, "[a]");
    EXPECT_EQ(calls, 0);
}

// --- Failures ---------------------------------------------------------------------------

TEST(RegExFailures, CompileErrorIsTracedWithoutSubject)
{
    QvSetConsoleTrace(false);
    QvCaptureSink sink;
    QvRegEx regex("a(b", /*multiLine=*/false, /*caseSensitive=*/true);
    u32 position = 0;
    QvStringEx match;
    EXPECT_FALSE(regex.FindFirst("secret subject", position, match));
    const auto lines = sink.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The line names the pattern and the offset and nothing of the subject. Offset 3 is the end of
    // a(b, where the parenthesis is still open.
    EXPECT_EQ(lines[0].text, "QvRegEx: missing closing parenthesis at offset 3 in a(b\n");
    EXPECT_EQ(lines[0].level, 2u);
    EXPECT_EQ(regex.CompilePattern(), kQvErrRegExPattern);
    QvSetConsoleTrace(true);
}

TEST(RegExFailures, EmptyAndUncompiledPatterns)
{
    i32 count = 0;
    i32 named = 0;
    QvRegExImp empty("", /*multiLine=*/false, /*caseSensitive=*/true);
    // An empty pattern counts as a bad one and not as one that matches everywhere.
    EXPECT_EQ(empty.CompilePattern(), kQvErrRegExPattern);
    EXPECT_EQ(empty.MatchFirst("abc", count, named), kQvErrRegExPattern);
    EXPECT_EQ(empty.MatchNext(count, named), kQvErrRegExPattern);

    QvRegExImp uncompiled("a", /*multiLine=*/false, /*caseSensitive=*/true);
    // MatchNext does not compile by itself; MatchFirst does, as the next call shows without a
    // CompilePattern.
    EXPECT_EQ(uncompiled.MatchNext(count, named), kQvErrRegExNotCompiled);
    ASSERT_EQ(uncompiled.MatchFirst("ba", count, named), kQvOK);
    uncompiled.SetPattern("b", /*multiLine=*/false, /*caseSensitive=*/true);
    EXPECT_EQ(uncompiled.MatchNext(count, named), kQvErrRegExNotCompiled) << "SetPattern frees the compiled form";
    QvStringEx text;
    EXPECT_EQ(uncompiled.GetMatchEntry(0, text), kQvErrRegExNoSuchEntry) << "SetPattern forgets the results";
}

TEST(RegExFailures, InvalidUtf8SubjectFailsTheMatch)
{
    QvRegExImp imp("b", /*multiLine=*/false, /*caseSensitive=*/true);
    i32 count = 0;
    i32 named = 0;
    ASSERT_EQ(imp.MatchFirst("ab", count, named), kQvOK);
    // 0xE2 0x82 begins a three-byte character that is cut short. The match fails although b stands
    // before it, since the whole subject has to be valid.
    EXPECT_EQ(imp.MatchFirst("ab\xE2\x82", count, named), kQvErrRegExMatchFailed);
    EXPECT_EQ(imp.MatchNext(count, named), kQvErrRegExNoFurtherMatch);
    // A new pattern on the same unchecked target still checks it.
    imp.SetPattern("a", /*multiLine=*/false, /*caseSensitive=*/true);
    // Compiling directly leaves the broken subject in place, so MatchNext runs the new pattern on
    // it and has to check it again rather than rely on an earlier result. MatchFirst with a valid
    // subject then works as usual.
    ASSERT_EQ(imp.CompilePattern(), kQvOK);
    EXPECT_EQ(imp.MatchNext(count, named), kQvErrRegExMatchFailed);
    EXPECT_EQ(imp.MatchFirst("ab\xC3\xA9", count, named), kQvOK);
}

TEST(RegExFailures, RunawayMatchStopsAtTheLimit)
{
    QvRegEx regex("(a+)+$", /*multiLine=*/false, /*caseSensitive=*/true);
    // Forty letters can be split among the nested repeats in 2^39 ways, and the ! at the end makes
    // each of them fail. A limit stops the attempt; Parse then only answers false, while
    // QvRegExImp reports a code that differs from no match.
    EXPECT_FALSE(regex.Parse(QvStringEx('a', 40) += "!"));
    i32 count = 0;
    i32 named = 0;
    QvRegExImp imp("(a+)+$", /*multiLine=*/false, /*caseSensitive=*/true);
    EXPECT_EQ(imp.MatchFirst(QvStringEx('a', 40) += "!", count, named), kQvErrRegExMatchFailed);
}

// --- Copies and the unit -----------------------------------------------------------------

TEST(RegExCopies, CopiesKeepBothFlagsAndPatternAssignmentTakesDefaults)
{
    QvRegEx caseless("^B", /*multiLine=*/true, /*caseSensitive=*/false);
    QvRegEx copied(caseless);
    QvRegEx assigned("x", /*multiLine=*/false, /*caseSensitive=*/true);
    assigned = caseless;
    for (QvRegEx* regex : {&caseless, &copied, &assigned}) {
        EXPECT_STREQ(*regex, "^B");
        // Needs both flags: ^ has to hold after the LF and B has to match b. A copy that lost
        // either one would fail here.
        EXPECT_TRUE(regex->Parse("a\nb"));
    }
    QvRegEx fromText("x", /*multiLine=*/true, /*caseSensitive=*/false);
    // Assigning a text replaces the flags too: this object was built with the opposite ones.
    fromText = QvStringEx("^B");
    EXPECT_FALSE(fromText.Parse("a\nb")) << "multi-line false, case-sensitive true";
    EXPECT_TRUE(fromText.Parse("B"));
    const QvRegEx& same = fromText;
    // Self-assignment through a reference: the pattern must survive being copied onto itself.
    fromText = same;
    EXPECT_STREQ(fromText, "^B");
    EXPECT_TRUE(fromText.Parse("B"));
}

TEST(RegExUnit, CountsUsersAndHasItsVersion)
{
    EXPECT_EQ(PzRegEx::Init(), kQvOK);
    // Terminate is called once more than Init here, and both calls still answer kQvOK.
    EXPECT_EQ(PzRegEx::Terminate(), kQvOK);
    EXPECT_EQ(PzRegEx::Terminate(), kQvOK);
    EXPECT_EQ(PzRegEx::GetVersion().GetVersion(), 0x03900000u);
}

}  // namespace
