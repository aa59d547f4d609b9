// URL tools, resolver and byte order of the network object.
#include "QvCaptureSink.h"
#include "QvNetwork.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct NetworkDeleter {
    void operator()(QvNetwork* network) const { QvNetwork::Release(network); }
};
using NetworkPtr = std::unique_ptr<QvNetwork, NetworkDeleter>;

class NetUrlTest : public ::testing::Test {
protected:
    void SetUp() override { QvSetConsoleTrace(false); }
    NetworkPtr network{QvNetwork::Create()};
};

struct SplitCase {
    const char* url;
    const char* user;
    const char* password;
    const char* host;
    const char* scheme;
    const char* port;
    const char* path;
    const char* query;
    const char* fragment;
};

TEST_F(NetUrlTest, SplitUrlGivesEveryPartUnescaped)
{
    const SplitCase cases[] = {
        {"http://joe:secret@example.test:8080/a%20b?x=1#f", "joe", "secret", "example.test", "http", "8080", "/a b",
         "x=1", "f"},
        {"tcp://127.0.0.1:5000", "", "", "127.0.0.1", "tcp", "5000", "", "", ""},
        {"file:///tmp/a.xml", "", "", "", "file", "", "/tmp/a.xml", "", ""},
        {"ssl://user:@host", "user", "", "host", "ssl", "", "", "", ""},
        // User information without a colon, or with an empty password before
        // a port.
        {"https://user@host/", "user", "", "host", "https", "", "/", "", ""},
        {"https://user:@host:8443/p", "user", "", "host", "https", "8443", "/p", "", ""},
        {"ssl://us%20er@host:1", "us er", "", "host", "ssl", "1", "", "", ""},
        // An empty host before the colon: the authority expression does not
        // match, so the whole authority is the host.
        {"http://:8080/p", "", "", ":8080", "http", "", "/p", "", ""},
        {"relative/path?q", "", "", "", "", "", "relative/path", "q", ""},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.url);
        QvStringEx parts[8];
        ASSERT_TRUE(network->SplitUrl(c.url, parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6],
                                      parts[7]));
        const char* expected[8] = {c.user, c.password, c.host, c.scheme, c.port, c.path, c.query, c.fragment};
        for (int i = 0; i < 8; ++i) {
            EXPECT_STREQ(parts[i], expected[i]) << "field " << i;
            EXPECT_STREQ(network->GetUrlField(c.url, static_cast<QvNetwork::QvURLFIELD>(i)), expected[i]);
        }
    }
}

TEST_F(NetUrlTest, BuildUrlJoinsOnlyThePartsGiven)
{
    EXPECT_STREQ(network->BuildUrl("", "", "host", "http", "", "", "", ""), "http://host");
    EXPECT_STREQ(network->BuildUrl("", "", "host", "", "", "/p", "", ""), "host/p");
    EXPECT_STREQ(network->BuildUrl("u", "p w", "h", "https", "443", "/a b", "x=1", "f"),
                 "https://u:p%20w@h:443/a%20b?x=1#f");
    EXPECT_STREQ(network->BuildUrl("", "pw", "h", "s", "", "", "", ""), "s://:pw@h");
}

TEST_F(NetUrlTest, SetUrlFieldReplacesOnePart)
{
    QvStringEx url("http://host:80/a");
    network->SetUrlField(url, "8080", QvNetwork::kFieldPort);
    EXPECT_STREQ(url, "http://host:8080/a");
    network->SetUrlField(url, "other", QvNetwork::kFieldHost);
    EXPECT_STREQ(url, "http://other:8080/a");
}

TEST_F(NetUrlTest, UnknownFieldWarnsAndGivesEmptyText)
{
    QvCaptureSink sink;
    EXPECT_STREQ(network->GetUrlField("http://host/", static_cast<QvNetwork::QvURLFIELD>(8)), "");
    EXPECT_EQ(sink.Text(), "Warning: Unknown URL field type!");
    ASSERT_EQ(sink.Lines().size(), 1u);
    EXPECT_EQ(sink.Lines()[0].level, 2u);

    QvStringEx url("http://host/");
    network->SetUrlField(url, "x", static_cast<QvNetwork::QvURLFIELD>(8));
    EXPECT_STREQ(url, "http://host/");
}

TEST_F(NetUrlTest, EscapeAndFullEscapeDifferInTheirSets)
{
    struct Case {
        const char* in;
        const char* escaped;
        const char* fullEscaped;
    };
    const Case cases[] = {
        {"/a b", "/a%20b", "%2Fa%20b"},
        {"100%", "100%25", "100%25"},
        {"k=v&w", "k=v&w", "k%3Dv%26w"},
        {"a\\b", "a\\b", "a%5Cb"},
        {"\"q\";?:@+$,<>#|", "%22q%22%3B%3F%3A%40%2B%24%2C%3C%3E%23%7C", "%22q%22%3B%3F%3A%40%2B%24%2C%3C%3E%23%7C"},
        {"\x01\x7F", "%01%7F", "%01%7F"},
        {"plain-Text_1.~", "plain-Text_1.~", "plain-Text_1.~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        QvStringEx out;
        network->EscapeNetString(c.in, out);
        EXPECT_STREQ(out, c.escaped);
        network->FullEscape(c.in, out);
        EXPECT_STREQ(out, c.fullEscaped);
    }
}

TEST_F(NetUrlTest, UnescapeTurnsHexSequencesBackAndLeavesOthers)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/a%20b", "/a b"}, {"%2f%2F", "//"}, {"%zz%4", "%zz%4"}, {"%g1x", "%g1x"}, {"100%", "100%"},
    };
    for (const auto& [in, expected] : cases) {
        QvStringEx out;
        network->UnescapeNetString(in, out);
        EXPECT_STREQ(out, expected) << in;
    }
}

// Junk splits by the same two expressions: the URL expression cuts any text
// into scheme, authority, path, query and fragment, and an authority the
// second expression cannot read whole gives the part it can. Text that is not
// UTF-8 matches neither: SplitUrl fails and every field is empty.
TEST_F(NetUrlTest, JunkUrlsSplitIntoTheFieldsTheExpressionsDefine)
{
    struct JunkCase {
        SplitCase split;
        bool splits;
    };
    const JunkCase cases[] = {
        {{"", "", "", "", "", "", "", "", ""}, true},
        {{"://", "", "", "", "", "", "://", "", ""}, true},
        {{"http://", "", "", "", "http", "", "", "", ""}, true},
        // The port expression wants digits after the first colon.
        {{"http://[::1", "", "", "[", "http", "", "", "", ""}, true},
        {{"a:b:c:d@@@", "", "", "", "a", "", "b:c:d@@@", "", ""}, true},
        {{"http://h:99999999999/", "", "", "h", "http", "99999999999", "/", "", ""}, true},
        // No host after the credentials: the name alone is read, as the host.
        {{"http://u:p@/?#", "", "", "u", "http", "", "/", "", ""}, true},
        {{"\xff\xfe://x", "", "", "", "", "", "", "", ""}, false},
    };
    for (const JunkCase& c : cases) {
        SCOPED_TRACE(c.split.url);
        const SplitCase& s = c.split;
        const char* expected[8] = {s.user, s.password, s.host, s.scheme, s.port, s.path, s.query, s.fragment};
        QvStringEx parts[8];
        EXPECT_EQ(network->SplitUrl(s.url, parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6],
                                    parts[7]),
                  c.splits);
        for (int i = 0; i < 8; ++i) {
            EXPECT_STREQ(parts[i], expected[i]) << "field " << i;
            EXPECT_STREQ(network->GetUrlField(s.url, static_cast<QvNetwork::QvURLFIELD>(i)), expected[i]);
        }
    }
}

// A host that holds, once unescaped, a character no host holds is no host: the
// URL is refused whole, and no client is opened for it, as a URL rebuilt from
// it would reach another host ("http://a%2Fb/" would go to "a").
TEST_F(NetUrlTest, AHostHoldingACharacterNoHostHoldsIsRefused)
{
    const char* urls[] = {
        "http://a%2Fb/",       "https://a%2fb:443/p", "http://a%5Cb/",   "http://a%3Fb/x", "http://a%23b/",
        "http://u@a%40b/",     "http://a%20b/",       "http://a b/",     "http://a%00b/",  "http://a%0D%0Ab/",
        "http://a%7Fb/",       "http://@host/",       "tcp://a%2Fb:80",  "tolvexs://h%2F/tolvex/",
    };
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        QvStringEx parts[8];
        for (QvStringEx& part : parts)
            part = "untouched";
        EXPECT_FALSE(network->SplitUrl(url, parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6],
                                       parts[7]));
        for (const QvStringEx& part : parts)
            EXPECT_STREQ(part, "untouched");
        EXPECT_STREQ(network->GetUrlField(url, QvNetwork::kFieldHost), "");
        EXPECT_EQ(network->OpenNetworkClient(url, nullptr, nullptr, false), nullptr);
    }
}

TEST_F(NetUrlTest, BuildUrlRefusesAHostNoUrlCanCarry)
{
    const char* hosts[] = {"a/b", "a\\b", "a?b", "a#b", "u@b", "a b", "a\tb", "a\x7F", "/"};
    for (const char* host : hosts) {
        EXPECT_STREQ(network->BuildUrl("", "", host, "tcp", "80", "", "", ""), "") << host;
        EXPECT_STREQ(network->BuildUrl("u", "p", host, "http", "", "/p", "q", "f"), "") << host;
    }
    // Escaped characters a host may hold are written escaped and read back.
    const char* kept[] = {"a:b", "a%b", "h\xC3\xA9t\xC3\xA9.test", "a+b,c"};
    for (const char* host : kept) {
        QvStringEx parts[8];
        ASSERT_TRUE(network->SplitUrl(network->BuildUrl("", "", host, "tcp", "80", "", "", ""), parts[0], parts[1],
                                      parts[2], parts[3], parts[4], parts[5], parts[6], parts[7]))
            << host;
        EXPECT_STREQ(parts[QvNetwork::kFieldHost], host);
        EXPECT_STREQ(parts[QvNetwork::kFieldPort], "80");
    }
}

TEST_F(NetUrlTest, LocalhostResolvesToLoopbackInHostOrder)
{
    u32 address = 0;
    ASSERT_TRUE(network->GetAddressFromHostName("localhost", address));
    EXPECT_EQ(address, 0x7F000001u);
    QvStringEx text;
    ASSERT_TRUE(network->InetAddrToString(address, text));
    EXPECT_STREQ(text, "127.0.0.1");
    u32 parsed = 0;
    ASSERT_TRUE(network->InetStringToAddr("127.0.0.2", parsed));
    EXPECT_EQ(parsed, 0x7F000002u);
    EXPECT_FALSE(network->InetStringToAddr("not.an.address", parsed));
}

TEST_F(NetUrlTest, ReservedAndMalformedNamesFailWithoutLookUp)
{
    const char* names[] = {"host.invalid", "HOST.INVALID.", "invalid", "", "bad\x01name", "two words"};
    for (const char* name : names) {
        u32 address = 0xDEADBEEF;
        EXPECT_FALSE(network->GetAddressFromHostName(name, address)) << name;
        EXPECT_EQ(address, 0xDEADBEEFu);
    }
}

TEST_F(NetUrlTest, ByteOrderSwapsOnThisProcessor)
{
    EXPECT_EQ(network->HostToNetwork(u32{0x7F000001}), 0x0100007Fu);
    EXPECT_EQ(network->NetworkToHost(u32{0x0100007F}), 0x7F000001u);
    EXPECT_EQ(network->HostToNetwork(u16{0x1F90}), u16{0x901F});
    EXPECT_EQ(network->NetworkToHost(u16{0x901F}), u16{0x1F90});
}

}  // namespace
