// Tests of QvStringEx: numbers and truth values read from texts, and
// formatting.
#include "QvStringEx.h"

#include "support/QvStringChecks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

// --- Numbers and truth values -----------------------------------------------------

TEST(StringNumber, GetHexNum)
{
    struct Case {
        const char* text;
        u32 expected;
    };
    // At most eight hex digits are read, with an optional 0x, 0X or # in front or an h or H
    // behind, and the whole text has to fit that form. Leading zeros count towards the eight:
    // "0x0000001A" gives 26, while "00000000F" has nine digits and gives 0. A refused text and a
    // real "0" give the same result, so callers cannot tell them apart by the value.
    const Case cases[] = {
        {"0x1A", 26},
        {"0X1a", 26},
        {"#1A", 26},
        {"1Ah", 26},
        {"1ah", 26},
        {"1AH", 26},
        {"ff", 255},
        {"A", 10},
        {"0", 0},
        {"FFFFFFFF", 0xFFFFFFFFu},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"12345678h", 0x12345678u},
        {"0x0000001A", 26},
        {"123456789", 0},
        {"0x123456789", 0},
        {"00000000F", 0},
        {"1Ag", 0},
        {"1h2", 0},
        {"1hh", 0},
        {"xA", 0},
        {"", 0},
        {"0x", 0},
        {"1A ", 0},
        {" 1A", 0},
        {"-1", 0},
        {"#", 0},
        {"#g", 0},
        {"g", 0},
        {"h", 0},
        {"\u00e9", 0},
        {"1A\u00e9", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(QvStringEx(c.text).GetHexNum(), c.expected);
    }
    // A string that was never given a text has to read as 0, just as "" does.
    EXPECT_EQ(QvStringEx().GetHexNum(), 0u);
}

TEST(StringNumber, IntegerConversions)
{
    struct Case {
        const char* text;
        // Values out of range clamp to INT_MIN or INT_MAX, so "0x80000000" gives INT_MAX and not a
        // negative number.
        i32 asSigned;
        // A minus sign works modulo 2^32 as long as the magnitude fits 32 bits: "-5" gives
        // 4294967296 - 5 = 4294967291. A larger magnitude gives 4294967295 with either sign.
        u32 asUnsigned;
    };
    // Hex applies when 0x or 0X opens the text. After a blank or a sign the reading is decimal and
    // stops at the x, so " 0x10" and "-0x10" give 0. A leading zero does not mean octal: "010" is
    // ten.
    const Case cases[] = {
        {"0x10", 16, 16},
        {"0X1f", 31, 31},
        {"010", 10, 10},
        {"-5", -5, 4294967291u},
        {"-1", -1, 4294967295u},
        {"+7", 7, 7},
        {"  42abc", 42, 42},
        {"\t-12", -12, 4294967284u},
        {"1e3", 1, 1},
        {"", 0, 0},
        {"abc", 0, 0},
        {"0x", 0, 0},
        {"-0x10", 0, 0},
        {" 0x10", 0, 0},
        {"0xFFFFFFFF", INT_MAX, 0xFFFFFFFFu},
        {"0x7FFFFFFF", INT_MAX, 0x7FFFFFFFu},
        {"0x80000000", INT_MAX, 0x80000000u},
        {"0x1FFFFFFFF", INT_MAX, 0xFFFFFFFFu},
        {"2147483647", INT_MAX, 2147483647u},
        {"2147483648", INT_MAX, 2147483648u},
        {"-2147483648", INT_MIN, 2147483648u},
        {"-2147483649", INT_MIN, 2147483647u},
        {"4294967295", INT_MAX, 4294967295u},
        {"4294967296", INT_MAX, 4294967295u},
        {"99999999999999999999999", INT_MAX, 4294967295u},
        {"-99999999999", INT_MIN, 4294967295u},
        // Far beyond 64 bits too: no wrap-around back into range.
        {"18446744073709551616", INT_MAX, 4294967295u},
        {"-18446744073709551617", INT_MIN, 4294967295u},
        {"0x10000000000000001", INT_MAX, 4294967295u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const QvStringEx s(c.text);
        EXPECT_EQ(static_cast<i32>(s), c.asSigned);
        // GetDecNum has to agree with the signed cast on every row, the hex prefix and the
        // clamping included.
        EXPECT_EQ(s.GetDecNum(), c.asSigned);
        EXPECT_EQ(static_cast<u32>(s), c.asUnsigned);
    }
    EXPECT_EQ(QvStringEx().GetDecNum(), 0);
    EXPECT_EQ(static_cast<u32>(QvStringEx()), 0u);
}

TEST(StringNumber, Float)
{
    struct Case {
        const char* text;
        float expected;
    };
    const Case cases[] = {
        {"1.5", 1.5f},
        {"-2.25e2", -225.0f},
        {"  3.25xyz", 3.25f},
        {"", 0.0f},
        {"abc", 0.0f},
        {"0.1", 0.1f},
        // Just above the midpoint between 1 and the next float: as a double it
        // is the midpoint itself, which then narrows to the even neighbour, 1.
        {"1.0000000596046447753906250001", 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QvStringEx s(c.text);
        // The comparison is exact on purpose: read straight into a float, the last row would give
        // about 1.00000012, which EXPECT_FLOAT_EQ would accept as equal to 1.
        EXPECT_EQ(s.GetFloat(), c.expected);
        EXPECT_EQ(static_cast<float>(s), c.expected);
    }
    EXPECT_FLOAT_EQ(QvStringEx().GetFloat(), 0.0f);
}

TEST(StringNumber, TruthValue)
{
    struct Case {
        const char* text;
        bool expected;
    };
    // Five exact spellings are true: True, Yes, Y, T and 1. Case and blanks matter, and neither a
    // non-empty text nor a non-zero number is enough: "true" and "11" are both false.
    const Case cases[] = {
        {"True", true},   {"Yes", true},   {"Y", true},     {"T", true},    {"1", true},
        {"true", false},  {"yes", false},  {"1 ", false},   {" 1", false},  {"", false},
        {"TRUE", false},  {"Y ", false},   {"0", false},    {"Tr", false},  {"Yess", false},
        {"No", false},    {"y", false},    {"t", false},    {"11", false},  {"Truex", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(static_cast<bool>(QvStringEx(c.text)), c.expected);
    }
    EXPECT_FALSE(static_cast<bool>(QvStringEx()));
}

// --- Formatting ---------------------------------------------------------------------

TEST(StringFormat, FormatSPrint)
{
    QvStringEx s("previous text");
    EXPECT_EQ(s.FormatSPrint("%d-%s-%04x", 5, "x\u00e9", 0xBEEFu), 10);
    ExpectText(s, "5-x\u00e9-beef", 9);
    EXPECT_EQ(s.FormatSPrint("%s", ""), 0);
    ExpectText(s, "", 0);

    QvStringEx none;
    EXPECT_EQ(none.FormatSPrint("%u", 42u), 2);
    ExpectText(none, "42", 2);
}

TEST(StringFormat, OutputIsBoundedByTheFormatLength)
{
    struct Case {
        const char* fmt;
        u32 kept;
    };
    // The text kept is the length of the format plus 1023 bytes: 2 + 1023 = 1025 for "%s", 5 +
    // 1023 = 1028 for "abc%s" and 7 + 1023 = 1030 for "%.4000s".
    const Case cases[] = {{"%s", 1025}, {"abc%s", 1028}, {"%.4000s", 1030}};
    const std::string arg(5000, 'q');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fmt);
        QvStringEx s;
        const int result = s.FormatSPrint(c.fmt, arg.c_str());
        EXPECT_EQ(s.LengthBytes(), c.kept);
        EXPECT_EQ(s.LengthChars(), c.kept);
        char expected[6000];
        // The buffer of 6000 holds the longest output, 5003 characters, so this is the untruncated
        // reference. FormatSPrint has to return this full length even though it stores less, which
        // lets a caller detect the cut.
        const int full = std::snprintf(expected, sizeof expected, c.fmt, arg.c_str());
        EXPECT_EQ(result, full);
        EXPECT_EQ(Text(s), std::string(expected, c.kept));
    }
}

TEST(StringFormat, ArgumentInsideOwnText)
{
    QvStringEx path("/usr/lib");
    // The argument points into the string's own buffer, so the old text has to stay readable until
    // the output is complete.
    path.FormatSPrint("%s/%s", static_cast<const char*>(path), "x");
    ExpectText(path, "/usr/lib/x", 10);

    // Formatting in place would overwrite the argument while it is read: the
    // block is made large enough that nothing has to grow.
    const std::string long900 = Bytes(900);
    QvStringEx big;
    std::strcpy(big.GetBuffer(4000), long900.c_str());
    // 900 characters plus the two brackets stay below the limit of 4 + 1023 bytes, so nothing is
    // cut here.
    EXPECT_EQ(big.FormatSPrint("<%s>", static_cast<const char*>(big)), 902);
    ExpectText(big, "<" + long900 + ">", 902);

    QvStringEx tail("0123456789");
    // Both arguments lie in the old text and overlap. Output written over it from the front would
    // already have changed the leading digits when the second argument is read.
    tail.FormatSPrint("%s|%s", static_cast<const char*>(tail) + 5, static_cast<const char*>(tail));
    ExpectText(tail, "56789|0123456789", 16);
}

TEST(StringFormat, FormatSPrintExAcceptsOneTextConversion)
{
    struct Case {
        const char* fmt;
        const char* arg;
        const char* expected;
    };
    // One %s is accepted, with flags, width and precision, beside any %% pairs. Pairs are taken
    // from the left, so in "%%d %s %%n" the d and n are plain text and do not form conversions.
    const Case cases[] = {
        {"x%sy%%", "ab", "xaby%"},
        {"%-10.3s", "abcdef", "abc       "},
        {"%5s", "ab", "   ab"},
        {"%.0s", "ab", ""},
        {"%%%s%%", "ab", "%ab%"},
        {"%s", "", ""},
        {"%s", "\u00e9\u20ac", "\u00e9\u20ac"},
        {"Name: %s.", "Quorvel", "Name: Quorvel."},
        {"%%d %s %%n", "x", "%d x %n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fmt);
        QvStringEx s("keep");
        EXPECT_EQ(s.FormatSPrintEx(c.fmt, c.arg), static_cast<int>(std::strlen(c.expected)));
        ExpectText(s, c.expected, QvStringEx(c.expected).LengthChars());
    }

    // The bound applies as for FormatSPrint.
    QvStringEx s;
    const std::string arg(5000, 'r');
    EXPECT_EQ(s.FormatSPrintEx("%s", arg.c_str()), 5000);
    EXPECT_EQ(s.LengthBytes(), 1025u);

    // The argument may be the string itself.
    QvStringEx self("me");
    self.FormatSPrintEx("<%s>", self);
    ExpectText(self, "<me>", 4);
}

TEST(StringFormat, FormatSPrintExRefusesOtherPatterns)
{
    // Refused are formats with no conversion, with more than one, or with one that is not a plain
    // %s. A * would need a further argument, and a very large width or precision is turned down
    // although its form is right. In "100% %s" the single % starts a conversion of its own, unlike
    // a %% pair.
    const char* refused[] = {
        "%d", "%n", "%s%s", "%*s", "%", "abc", "", "%.*s", "%ls", "%x%s", "%s%", "%S", "%hs", "%s %d", "%p%s",
        "%s%n", "100% %s", "%2000000000s", "%.99999s",
    };
    for (const char* fmt : refused) {
        SCOPED_TRACE(fmt);
        QvStringEx s("keep");
        // A refusal returns -1, which differs from the 0 of an empty result, and leaves the
        // previous text as it was.
        EXPECT_EQ(s.FormatSPrintEx(fmt, "arg"), -1);
        ExpectText(s, "keep", 4);
    }
    QvStringEx none;
    EXPECT_EQ(none.FormatSPrintEx("%d", "1"), -1);
    EXPECT_TRUE(none.IsEmpty());
}
