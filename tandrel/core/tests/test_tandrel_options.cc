/*
 * Checks how start-up arguments become option values, first one argument against one key, then
 * whole argument lists on fresh options. The Apply helper builds the list from C strings, runs
 * QvTndrCommandLine::Apply on new QvTndrOptions and copies the outcome into a Parsed of plain
 * strings and a number. No options outlive a call, so each expectation depends on its own argument
 * list alone.
 */
#include "QvTndrOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
    std::string tolvexHost, webHost, localXml, user, password, group;
    i32 preferred;
    std::string toneSite;
};

std::string Text(const QvStringEx& s) { return static_cast<const char*>(s); }

Parsed Apply(const std::vector<const char*>& arguments)
{
    QvArray<QvStringEx> list(8, 8);
    for (const char* argument : arguments)
        list.Append(QvStringEx(argument));
    QvTndrOptions options;
    options.user = "before";  // the command line only sets what it names
    QvTndrCommandLine::Apply(list, options);
    return {Text(options.tolvexHost),   Text(options.webHost),
            Text(options.localXmlPath), Text(options.user),
            Text(options.password),     Text(options.group),
            options.preferredProductId, Text(options.toneSharingSiteAddress)};
}

struct ValueCase {
    const char* argument;
    const char* key;
    bool stripUrl;
    bool matches;
    const char* value;
};

TEST(TandrelCommandLineTest, ReadsOneArgumentAgainstOneKey)
{
    const ValueCase cases[] = {
        {"-HTTP=https://host:8443/path", "http", true, true, "host:8443"},
        {"/http=https://host:8443/path", "http", false, true, "https://host:8443/path"},
        {"/tolvex=server.example", "tolvex", true, true, "server.example"},
        {"/tolvex=server.example/x/y", "tolvex", true, true, "server.example"},
        {"/tolvex=/leading", "tolvex", true, true, "/leading"},
        {"/tolvex=tolvexs://a/b://c", "tolvex", true, true, "a"},
        {"/user=", "user", false, true, ""},
        {"-UsEr=Name With Space", "user", false, true, "Name With Space"},
        {"/user", "user", false, false, ""},
        {"user=x", "user", false, false, ""},
        {"/username=x", "user", false, false, ""},
        {"/us", "user", false, false, ""},
        {"", "user", false, false, ""},
    };
    for (const ValueCase& c : cases) {
        // Starts with old text so that the rows that do not match also show that GetValue empties
        // the value.
        QvStringEx value("stale");
        EXPECT_EQ(QvTndrCommandLine::GetValue(QvStringEx(c.argument), c.key, c.stripUrl, value), c.matches)
            << c.argument;
        EXPECT_EQ(Text(value), c.value) << c.argument;
    }
}

TEST(TandrelCommandLineTest, AppliesArgumentsInOrderWithDefaults)
{
    const Parsed none = Apply({});
    EXPECT_EQ(none.tolvexHost, "tolvex.quorvel.invalid");
    EXPECT_EQ(none.webHost, "www.quorvel.invalid");
    EXPECT_EQ(none.localXml, "");
    EXPECT_EQ(none.user, "before");
    EXPECT_EQ(none.preferred, -1);
    EXPECT_EQ(none.toneSite, "https://www.quorvel.invalid/tones/");

    const Parsed all = Apply({"/tolvex=tolvexs://t.example/tolvex/", "-http=h.example", "/preferred=7d0a",
                              "/localxml=/tmp/list.xml", "/user=ann", "/pass=secret", "/group=Beta",
                              "unrelated"});
    EXPECT_EQ(all.tolvexHost, "t.example");
    EXPECT_EQ(all.webHost, "h.example");
    // The id is read as hexadecimal: 7d0a is 32010 in decimal.
    EXPECT_EQ(all.preferred, 0x7D0A);
    EXPECT_EQ(all.localXml, "/tmp/list.xml");
    EXPECT_EQ(all.user, "ann");
    EXPECT_EQ(all.password, "secret");
    EXPECT_EQ(all.group, "Beta");
    EXPECT_EQ(all.toneSite, "https://h.example/tones/") << "follows the web host given";

    // The later argument wins for its key, whatever its prefix and case.
    EXPECT_EQ(Apply({"-user=first", "/USER=second"}).user, "second");
    // An empty value still counts as given and replaces "before", unlike a missing argument.
    EXPECT_EQ(Apply({"/user="}).user, "");
    // Text without a hexadecimal digit gives 0, not the -1 of an option left out.
    EXPECT_EQ(Apply({"/preferred=zz"}).preferred, 0);
}

TEST(TandrelCommandLineTest, OnlyTheFirstMatchingKeyTakesAnArgument)
{
    // "/user=" values never reach "pass", even when they look like one.
    const Parsed parsed = Apply({"/user=/pass=x"});
    EXPECT_EQ(parsed.user, "/pass=x");
    EXPECT_EQ(parsed.password, "");
}

}  // namespace
