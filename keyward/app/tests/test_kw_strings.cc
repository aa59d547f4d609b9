// The string manager: language files, the id forms, versions, the language
// choice, "Encoded" texts, placeholders and result texts.
#include "QvStringManager.h"
#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Packs four characters into one number, the first in the highest byte: "MSGB" gives 0x4D534742.
// The array parameter takes exactly four characters plus the terminator, and the casts to u8 keep
// a negative char from spreading its sign bits over the higher bytes.
constexpr u32 Code(const char (&c)[5])
{
    return (static_cast<u32>(static_cast<u8>(c[0])) << 24) | (static_cast<u32>(static_cast<u8>(c[1])) << 16) |
           (static_cast<u32>(static_cast<u8>(c[2])) << 8) | static_cast<u8>(c[3]);
}

std::string Data(const char* name)
{
    return std::string(QV_KW_TEST_DATA_DIR) + "/" + name;
}

// Copies the characters into a std::string, so EXPECT_EQ compares contents instead of pointers and
// the result outlives a temporary argument.
std::string Text(const QvStringEx& text)
{
    return static_cast<const char*>(text);
}

// Scrambles text the way the program's language files store it: the key is
// appended as the last byte, every odd byte is first combined with the byte
// before it (top bit set), then every byte with the key. Written as the
// inverse of the unscrambling the file format describes.
std::string EncodeHex(const std::string& plain, u8 key)
{
    std::string bytes = plain;
    // The even bytes are still plain here, since this pass writes only odd ones. With "even" and
    // key 0x80, 'v' 0x76 becomes 0x76 ^ 0xE5 = 0x93 and 'n' 0x6E becomes 0x8B; after the key pass
    // and the appended key the result is e513e50b80.
    for (size_t i = 1; i < bytes.size(); i += 2)
        bytes[i] = static_cast<char>(bytes[i] ^ (bytes[i - 1] | 0x80));
    for (char& b : bytes)
        b = static_cast<char>(b ^ key);
    bytes.push_back(static_cast<char>(key));
    std::string hex;
    char pair[3];
    for (char b : bytes) {
        // Without the cast a signed char holding 0xE5 would widen to ffffffe5, and the three-byte
        // buffer would keep just "ff".
        std::snprintf(pair, sizeof pair, "%02x", static_cast<u8>(b));
        hex += pair;
    }
    return hex;
}

std::string PlainHex(const std::string& plain)
{
    std::string hex;
    char pair[3];
    for (char b : plain) {
        std::snprintf(pair, sizeof pair, "%02X", static_cast<u8>(b));
        hex += pair;
    }
    return hex;
}

TEST(KwStringIds, EachFormReadsAsWritten)
{
    // The last rows fix the fallbacks: a leading digit starts a decimal number that ends at the
    // first other character ("7abcde" is 7), and "hello", neither a number nor four characters
    // long, gives 0.
    const struct {
        const char* text;
        u32 id;
    } cases[] = {
        {"0X1F", Code("0X1F")},  // four one-byte characters, not all digits: a code
        {"0x1F", 0x1F},          // lower-case x and hex digits: hexadecimal
        {"1234", 1234},          // four digits: decimal
        {"0X123", 0x123},        // five characters with upper-case X: hexadecimal
        {"MSGB", Code("MSGB")}, {"0x", 0}, {"12", 12}, {"7abcde", 7}, {"word", Code("word")}, {"hello", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QvParseStringId(c.text), c.id) << c.text;
}

TEST(KwStrings, HigherVersionWinsInEitherOrder)
{
    // Loads the same two files in both orders; if the file added last simply won, the second pass
    // would show the old login text.
    for (bool newFirst : {false, true}) {
        QvStringManager strings("eng");
        ASSERT_EQ(strings.AddLanguageFile(Data(newFirst ? "strings_v2.lang" : "strings_v1.lang").c_str()), kQvOK);
        ASSERT_EQ(strings.AddLanguageFile(Data(newFirst ? "strings_v1.lang" : "strings_v2.lang").c_str()), kQvOK);
        ASSERT_EQ(strings.Parse(), kQvOK);
        EXPECT_EQ(Text(strings.GetString(Code("MSGB"), Code("LOGN"))), "New login") << newFirst;
        EXPECT_EQ(Text(strings.GetString(Code("MSGB"), Code("KEEP"))), "Kept from the old file");
        // Only "fra": skipped, so the default shows.
        EXPECT_EQ(Text(strings.GetString(Code("MSGB"), Code("FRAO"), "none")), "none");
        // An empty English text keeps the earlier one.
        EXPECT_EQ(Text(strings.GetString(Code("MSGB"), Code("EMPT"))), "Earlier text");
        EXPECT_EQ(Text(strings.GetString(0x1F, Code("0X1F"))), "upper X");
        EXPECT_EQ(Text(strings.GetString(0x1F, 1234)), "decimal");
        EXPECT_EQ(Text(strings.GetString(0x1F, 0x123)), "long hex");
    }
}

TEST(KwStrings, PathAddedTwiceWithOtherCaseCountsOnce)
{
    QvTempFolder folder;
    const std::string lower = folder / "texts.lang";
    // The temporary stream closes at the end of this statement, so the text is written out before
    // Parse opens the file.
    std::ofstream(lower) << "<QvStringBox><QvStringGroup ID=\"G\"><QvStringEntry ID=\"E\" eng=\"x\"/>"
                            "</QvStringGroup></QvStringBox>";
    QvStringManager strings("eng");
    ASSERT_EQ(strings.AddLanguageFile(lower.c_str()), kQvOK);
    std::string upper = lower;
    // "texts.lang" has 10 characters, so the replacement starts at the file name and changes its
    // first five letters; the folder part keeps its case.
    upper.replace(upper.size() - 10, 5, "TEXTS");
    ASSERT_EQ(strings.AddLanguageFile(upper.c_str()), kQvOK);
    std::vector<QvSTRENTRY> all;
    ASSERT_EQ(strings.Parse(), kQvOK);  // the other-case path would not open anyway
    EXPECT_EQ(strings.GetAllStrings(all), 1u);
}

TEST(KwStrings, BrokenFileFailsAloneAndOthersLoad)
{
    // The broken file sits between a good and a missing one: its failure must reach the result of
    // Parse without losing the strings read from the good file.
    for (const char* broken : {"strings_bad_element.lang", "strings_group_no_id.lang"}) {
        QvStringManager strings("eng");
        ASSERT_EQ(strings.AddLanguageFile(Data("strings_v1.lang").c_str()), kQvOK);
        ASSERT_EQ(strings.AddLanguageFile(Data(broken).c_str()), kQvOK);
        ASSERT_EQ(strings.AddLanguageFile(Data("no_such_file.lang").c_str()), kQvOK);
        EXPECT_TRUE(QvFailed(strings.Parse())) << broken;
        EXPECT_EQ(Text(strings.GetString(Code("MSGB"), Code("LOGN"))), "Old login") << broken;
    }
}

TEST(KwStrings, NotWellFormedFileAndMissingFile)
{
    QvTempFolder folder;
    const std::string path = folder / "broken.lang";
    std::ofstream(path) << "<QvStringBox><QvStringGroup ID=\"G\">";
    QvStringManager strings("eng");
    ASSERT_EQ(strings.AddLanguageFile((folder / "missing.lang").c_str()), kQvOK);
    // Parsed once with just the missing file, so the failure below can come from the malformed one
    // alone.
    EXPECT_EQ(strings.Parse(), kQvOK);  // a file that cannot be opened is skipped
    ASSERT_EQ(strings.AddLanguageFile(path.c_str()), kQvOK);
    EXPECT_TRUE(QvFailed(strings.Parse()));
}

TEST(KwStrings, PreferredLanguageAndEnglishFallback)
{
    QvTempFolder folder;
    const std::string path = folder / "fr.lang";
    std::ofstream(path) << "<QvStringBox><QvStringGroup ID=\"GRUP\">"
                           "<QvStringEntry ID=\"AAAA\" eng=\"Yes\" fra=\"Oui\"/>"
                           "<QvStringEntry ID=\"BBBB\" eng=\"Only English\"/>"
                           "<QvStringEntry ID=\"CCCC\" eng=\"Hidden\" fra=\"\"/>"
                           "<QvStringEntry ID=\"DDDD\" eng=\"x\" engl=\"long key\" en=\"short key\"/>"
                           "</QvStringGroup></QvStringBox>";
    QvStringManager strings("fra");
    ASSERT_EQ(strings.AddLanguageFile(path.c_str()), kQvOK);
    ASSERT_EQ(strings.Parse(), kQvOK);
    const u32 g = Code("GRUP");
    // With French preferred, a French text wins and a lacking one falls back to English. An empty
    // one counts as present, so CCCC gives the caller's default instead of "Hidden". The keys engl
    // and en are not taken for eng.
    EXPECT_EQ(Text(strings.GetString(g, Code("AAAA"))), "Oui");
    EXPECT_EQ(Text(strings.GetString(g, Code("BBBB"))), "Only English");
    EXPECT_EQ(Text(strings.GetString(g, Code("CCCC"), "default")), "default");
    EXPECT_EQ(Text(strings.GetString(g, Code("DDDD"))), "x");

    QvStringManager badCode("english");  // not three characters: English
    ASSERT_EQ(badCode.AddLanguageFile(path.c_str()), kQvOK);
    ASSERT_EQ(badCode.Parse(), kQvOK);
    EXPECT_EQ(Text(badCode.GetString(g, Code("AAAA"))), "Yes");
}

TEST(KwStrings, EncodedTexts)
{
    const std::string secret = "Scrambled text, odd length";
    QvTempFolder folder;
    const std::string path = folder / "encoded.lang";
    std::ofstream(path) << "<QvStringBox><QvStringGroup ID=\"ENCD\">"
                           "<QvStringEntry ID=\"ODD1\" Encoded=\"True\" eng=\""
                        << EncodeHex(secret, 0xA7) << "\"/><QvStringEntry ID=\"EVN2\" Encoded=\"1\" eng=\""
                        << EncodeHex("even", 0x80) << "\"/><QvStringEntry ID=\"PLAN\" Encoded=\"Yes\" eng=\""
                        << PlainHex("Plain bytes")
                        << "\"/><QvStringEntry ID=\"NOTE\" Encoded=\"no\" eng=\"414243\"/>"
                           "</QvStringGroup></QvStringBox>";
    QvStringManager strings("eng");
    ASSERT_EQ(strings.AddLanguageFile(path.c_str()), kQvOK);
    ASSERT_EQ(strings.Parse(), kQvOK);
    // True, 1 and Yes all switch decoding on. PLAN holds unscrambled hex without a key and still
    // reads back as its bytes; NOTE would read ABC if its "no" were taken as yes.
    EXPECT_EQ(Text(strings.GetString(Code("ENCD"), Code("ODD1"))), secret);
    EXPECT_EQ(Text(strings.GetString(Code("ENCD"), Code("EVN2"))), "even");
    EXPECT_EQ(Text(strings.GetString(Code("ENCD"), Code("PLAN"))), "Plain bytes");
    EXPECT_EQ(Text(strings.GetString(Code("ENCD"), Code("NOTE"))), "414243");  // not encoded
}

TEST(KwStringFormat, Placeholders)
{
    // Placeholders count from 1, so [2] is "5", while [0] and [9] name no argument and vanish. The
    // third argument looks like a placeholder itself: if the output were scanned again, "x[3]y"
    // would end as "x3y".
    const std::vector<QvStringEx> args = {"3", "5", "[1]"};
    // A doubled bracket stands for one literal bracket, so "[[1]]" comes out as [1]; a lone
    // closing bracket is dropped.
    const struct {
        const char* text;
        const char* formatted;
    } cases[] = {
        {"Step [1] of [2]", "Step 3 of 5"},
        {"[[1]]", "[1]"},
        {"]]", "]"},
        {"a]b", "ab"},
        {"end]", "end"},
        {"[0]", ""},
        {"[9]", ""},
        {"[]", ""},
        {"x[3]y", "x[1]y"},  // an argument's brackets are never replaced
        {"abc[", "abc"},
        {"[0x2]", "5"},
        {"[two]", ""},
        {"open [1 and more", "open [1 and more"},  // unterminated: the rest stays
        {"no brackets", "no brackets"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(QvStringManager::Format(c.text, args)), c.formatted) << c.text;
}

TEST(KwStrings, ResultTexts)
{
    QvStringManager strings("eng");
    EXPECT_EQ(Text(strings.GetQvResultString(QvFailureCode(0x80003029u))), "");  // neither text
    ASSERT_EQ(strings.AddLanguageFile(Data("strings_results.lang").c_str()), kQvOK);
    ASSERT_EQ(strings.Parse(), kQvOK);
    EXPECT_EQ(Text(strings.GetQvResultString(QvFailureCode(0x80003029u))), "Wrong password");
    // Codes without a text of their own fall back to a general one, worded differently for
    // failures and other statuses, with the code put in as eight upper-case hex digits.
    EXPECT_EQ(Text(strings.GetQvResultString(QvFailureCode(0x8000ABCDu))), "Unknown error 8000ABCD");
    EXPECT_EQ(Text(strings.GetQvResultString(0x1F)), "Unknown status 0000001F");

    QvStringManager formatted("eng");
    ASSERT_TRUE(formatted.Insert("Step [1] of [2]", 1, 2, kQvLanguageEnglish));
    EXPECT_EQ(Text(formatted.GetStringAndFormat(1, 2, {"1", "4"})), "Step 1 of 4");
    // An English manager refuses a French text and reports false, while a second English text for
    // the same group and id replaces the first.
    EXPECT_FALSE(formatted.Insert("other", 1, 2, QvPackLanguage('f', 'r', 'a')));
    EXPECT_TRUE(formatted.Insert("replaced", 1, 2, kQvLanguageEnglish));
    EXPECT_EQ(Text(formatted.GetString(1, 2)), "replaced");
}

}  // namespace
