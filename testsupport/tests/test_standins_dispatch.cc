// The origin stand-in's dispatch page: its pages and raw queries, TLS, the
// switches that shape an answer and the settings it refuses.
#include "support/QvStandInTestKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The fixture gives each test its own folder and its own running server, because GoogleTest builds
// a new fixture object per test. Settings changed over the control line and records counted in one
// test therefore don't reach the next, and every test can count its records from zero.
class DispatchPageTest : public ::testing::Test {
protected:
    // The lists differ in the element inside the root, so a byte comparison of the reply shows
    // which file was served.
    static constexpr const char* kDefaultList = "<?xml version=\"1.0\"?>\n<tandrel><default/></tandrel>\n";
    static constexpr const char* kBetaList = "<?xml version=\"1.0\"?>\n<tandrel><beta/></tandrel>\n";
    static constexpr const char* kAccentList = "<tandrel><accent/></tandrel>";
    static constexpr const char* kAmpList = "<tandrel><amp/></tandrel>";

    void SetUp() override
    {
        // A failed ASSERT here ends SetUp, and GoogleTest then skips the test body. The folder has
        // to exist before the writes below, and the files before the server starts with them.
        ASSERT_EQ(::mkdir((folder / "lists").c_str(), 0700), 0);
        for (const auto& [name, text] : {std::pair{"default.cfg", kDefaultList}, std::pair{"beta.cfg", kBetaList},
                                         std::pair{"accent.cfg", kAccentList}, std::pair{"amp.cfg", kAmpList}})
            ASSERT_TRUE(QvWriteTestFile(folder / ("lists/"s + name), text));
        ASSERT_TRUE(QvWriteTestFile(folder / "lists/dispatch.json",
                                    R"({"default_list": "default.cfg", "lists": {"Beta Team": "beta.cfg",)"
                                    R"( "\u00e9": "accent.cfg", "a&usid=x": "amp.cfg"}})"));
        // Port 0 lets the system pick a free port, so tests read the real ones from Port() and
        // TlsPort(). The time scale passed here is the one the delay test computes its expected
        // wait from.
        ASSERT_TRUE(origin.Start(QvStandInScript("origin.py"),
                                 {"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem", "--key",
                                  kCerts + "/localhost.key", "--dispatch", folder / "lists/dispatch.json", "--files",
                                  folder / "lists", "--time-scale", std::to_string(kQvTestTimeScale)}));
    }

    // The control line's answer; a test failure when it was not followed.
    std::string Control(const std::string& line)
    {
        // A missing answer becomes text that fails the same check. rfind with position 0 matches
        // at the start alone, so it acts as a prefix test.
        const std::string answer = origin.Control(line).value_or("no answer");
        EXPECT_EQ(answer.rfind(R"({"ok": true)", 0), 0u) << line << " -> " << answer;
        return answer;
    }

    // One GET of the page with this query on a fresh connection, whole reply.
    std::string Get(const std::string& query)
    {
        // The query goes out exactly as given, so callers do their own percent-encoding. An empty
        // query still sends the "?".
        return Exchange("GET /dispatch/tandrel.html?" + query + " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    }

    // The request has to ask for "Connection: close", since the reply is read until the server
    // ends the connection.
    std::string Exchange(const std::string& request)
    {
        Connection connection("127.0.0.1", origin.Port());
        EXPECT_TRUE(connection.Send(request));
        const std::string reply = connection.ReadUntilClosed();
        EXPECT_TRUE(connection.Closed());
        return reply;
    }

    // The length is counted from the body, so "status 404" gives "Content-Length: 10" and edited
    // list texts need no second change.
    static std::string Reply(const std::string& status, const std::string& type, const std::string& body)
    {
        return HeadClosing(status, {"Content-Type: " + type, "Content-Length: " + std::to_string(body.size())}) + body;
    }

    static std::string SmallPage(const std::string& page)
    {
        return Reply("200 OK", "text/html", "<html><body><p>" + page + "</p></body></html>\n");
    }

    static std::string Missing() { return Reply("404 Not Found", "text/plain", "status 404"); }

    // Members are destroyed in reverse order, so the server object goes before the folder it
    // serves from. Keep the folder declared first.
    QvTempFolder folder;
    QvStandInServer origin;
};

TEST_F(DispatchPageTest, AnswersEachPageAndLogsItsRawQuery)
{
    struct Case {
        std::string query;
        std::string reply;
        // No value means the query had no group at all, while an empty string means "group=" was
        // sent. Both get the default list, but the log tells them apart.
        std::optional<std::string> group;  // as logged, decoded
    };
    // The query is split at "&" before its values are decoded, so a%26usid%3Dx stays one group
    // named "a&usid=x". Group names match by exact case: "beta team" falls back to the default
    // list. A query without a page gets the 404.
    const std::vector<Case> cases = {
        {"appid=2097217542&deviceid=4294967295&lang=en_US&page=releases", Reply("200 OK", "text/xml", kDefaultList),
         std::nullopt},
        {"group=Beta%20Team&lang=en_US&page=releases", Reply("200 OK", "text/xml", kBetaList), "Beta Team"},
        {"group=%C3%A9&page=releases", Reply("200 OK", "text/xml", kAccentList), "\xc3\xa9"},
        {"group=a%26usid%3Dx&page=releases", Reply("200 OK", "text/xml", kAmpList), "a&usid=x"},
        // An unescaped "&" splits the value: group "a" has no list of its own.
        {"group=a&usid=x&page=releases", Reply("200 OK", "text/xml", kDefaultList), "a"},
        {"group=beta%20team&page=releases", Reply("200 OK", "text/xml", kDefaultList), "beta team"},
        {"group=&page=releases", Reply("200 OK", "text/xml", kDefaultList), ""},
        {"action=direct&page=download&releaseid=12", SmallPage("download"), std::nullopt},
        {"esn=00001234&page=support&productid=1638401", SmallPage("support"), std::nullopt},
        {"page=account&usid=77", SmallPage("account"), std::nullopt},
        {"page=newaccount", SmallPage("newaccount"), std::nullopt},
        {"page=forgot", SmallPage("forgot"), std::nullopt},
        {"page=defs", Reply("200 OK", "text/xml", kDefaultList), std::nullopt},
        {"group=Beta%20Team&lang=en_US&page=defs", Reply("200 OK", "text/xml", kBetaList), "Beta Team"},
        {"appid=1", Missing(), std::nullopt},
        {"", Missing(), std::nullopt},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].query);
        EXPECT_TRUE(SameBytes(Get(cases[i].query), cases[i].reply));
        // One request is made per row, so row i is the last of i + 1 records. The wait has to pass
        // before back() is read, as the log may lag behind the reply.
        ASSERT_TRUE(origin.WaitForRecords(i + 1));
        const QvStandInRecord record = origin.Records().back();
        EXPECT_EQ(record.kind, "dispatch");
        // The query is logged as sent, with %20 still in it, while the group beside it holds the
        // decoded space.
        EXPECT_EQ(record.query, cases[i].query);
        EXPECT_EQ(record.group, cases[i].group);
        EXPECT_EQ(record.requestLine, "GET /dispatch/tandrel.html?" + cases[i].query + " HTTP/1.1");
    }
}

// curl fetches a list over TLS, and the connection serves further requests.
TEST_F(DispatchPageTest, ServesTheListsOverTlsAndKeepsTheConnection)
{
    const std::string base = "https://localhost:" + std::to_string(origin.TlsPort()) + "/dispatch/tandrel.html";
    // The noproxy option keeps a proxy set in the environment from taking the request.
    const CurlResult result = Curl(folder, base + "?group=Beta%20Team&page=releases", {"--noproxy", "*"});
    // The list is 49 bytes long, so the summary has to read "200 49 0".
    EXPECT_EQ(result.summary, "200 " + std::to_string(std::string(kBetaList).size()) + " 0");
    EXPECT_EQ(result.body, kBetaList);
    ASSERT_TRUE(origin.WaitForRecords(1));
    EXPECT_EQ(origin.Records().back().listener, "tls");

    // Both requests go out in one write on the plain port and neither asks to close. The server
    // has to answer them in order and leave the connection open.
    Connection connection("127.0.0.1", origin.Port());
    ASSERT_TRUE(connection.Send("GET /dispatch/tandrel.html?page=forgot HTTP/1.1\r\nHost: a\r\n\r\n"
                                "GET /dispatch/tandrel.html?page=releases HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_NE(connection.ReadResponse().find("<p>forgot</p>"), std::string::npos);
    EXPECT_TRUE(connection.ReadResponse().ends_with(kDefaultList));
    EXPECT_FALSE(connection.Closed());
}

TEST_F(DispatchPageTest, SwitchesShapeTheAnswer)
{
    const std::string list = kBetaList;
    // This head is built by hand because it announces the full 49 bytes while the cut body carries
    // 24, ending in "<t". Reply() would count the shortened body instead.
    const std::string cutHead =
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(list.size()) +
        "\r\nConnection: close\r\n\r\n";
    struct Case {
        std::string settings;
        std::string query;
        std::string reply;
    };
    // Rows run in order against one server, so a new row follows whatever earlier lines have set.
    // The wrong root changes the XML lists but leaves the HTML support page as it was.
    const std::vector<Case> cases = {
        {R"("fault": "status", "status": 404)", "page=releases", Missing()},
        {R"("fault": "status", "status": 500)", "page=download",
         Reply("500 Internal Server Error", "text/plain", "status 500")},
        {R"("fault": "cut")", "group=Beta%20Team&page=releases", cutHead + list.substr(0, list.size() / 2)},
        {R"("fault": "wrong-root")", "group=Beta%20Team&page=releases",
         Reply("200 OK", "text/xml", "<?xml version=\"1.0\"?>\n<wrongroot><beta/></wrongroot>\n")},
        {R"("fault": "wrong-root")", "page=support", SmallPage("support")},
        {R"("fault": "wrong-root")", "group=Beta%20Team&page=defs",
         Reply("200 OK", "text/xml", "<?xml version=\"1.0\"?>\n<wrongroot><beta/></wrongroot>\n")},
        {R"("fault": "none")", "page=releases", Reply("200 OK", "text/xml", kDefaultList)},
        // A slow body arrives in pieces, the same bytes in the end.
        {R"("slow": 1)", "group=Beta%20Team&page=defs", Reply("200 OK", "text/xml", kBetaList)},
        // A release's file, with its length or ending with the connection.
        {R"("downloads": {"7": {"file": "beta.cfg"}})", "action=direct&page=download&releaseid=7",
         Reply("200 OK", "application/octet-stream", kBetaList)},
        {R"("downloads": {"7": {"file": "beta.cfg", "length": false}})", "action=direct&page=download&releaseid=7",
         HeadClosing("200 OK", {"Content-Type: application/octet-stream"}) + kBetaList},
    };
    size_t logged = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.settings);
        Control(R"({"cmd": "dispatch", )" + test.settings + "}");
        EXPECT_TRUE(SameBytes(Get(test.query), test.reply));
        ASSERT_TRUE(origin.WaitForRecords(++logged));
    }
}

TEST_F(DispatchPageTest, WrongRootKeepsThePrologAndRenamesOnlyTheRoot)
{
    // The root's name also stands in a comment, the DOCTYPE and a nested element. Replacing the
    // first match would hit the comment, and replacing all of them would rename the nested element
    // too. The file has to be written before the control line, which is refused when it names a
    // missing file.
    ASSERT_TRUE(QvWriteTestFile(folder / "lists/prolog.cfg",
                                "<?xml version=\"1.0\"?>\n<!-- <tandrel> -->\n<!DOCTYPE tandrel>\n"
                                "<tandrel a=\"1\"><tandrel/></tandrel>\n"));
    Control(R"({"cmd": "dispatch", "default_list": "prolog.cfg", "fault": "wrong-root"})");
    EXPECT_TRUE(SameBytes(Get("page=releases"),
                          Reply("200 OK", "text/xml",
                                "<?xml version=\"1.0\"?>\n<!-- <tandrel> -->\n<!DOCTYPE tandrel>\n"
                                "<wrongroot a=\"1\"><tandrel/></wrongroot>\n")));
}

TEST_F(DispatchPageTest, TimesCountsTheRequestsAFaultAndDelayHit)
{
    Control(R"({"cmd": "dispatch", "fault": "status", "status": 500, "delay": 1, "times": 2})");
    // The clock starts after the settings are in place, so the control exchange adds nothing to
    // the measured time. Two requests each wait one scaled second, and only a lower bound is
    // checked, so a slow machine can't fail it.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Get("page=forgot"), Reply("500 Internal Server Error", "text/plain", "status 500")) << i;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::duration<double>(2 * kQvTestTimeScale));
    EXPECT_EQ(Get("page=forgot"), SmallPage("forgot"));
    // A dispatch line without settings reads back the current ones. Once both counted requests are
    // used up, the fault is back to "none" and the count to 0.
    const std::string settings = Control(R"({"cmd": "dispatch"})");
    EXPECT_NE(settings.find(R"("fault": "none")"), std::string::npos) << settings;
    EXPECT_NE(settings.find(R"("times": 0)"), std::string::npos) << settings;
    ASSERT_TRUE(origin.WaitForRecords(3));
    const std::vector<QvStandInRecord> records = origin.Records();
    // A delay and a status fault can hit the same request, and the log lists the delay first.
    EXPECT_EQ(records[0].faults, (std::vector<std::string>{"delay", "status"}));
    EXPECT_TRUE(records[2].faults.empty());
}

// A silent page holds its connection and nothing else: other requests are
// answered meanwhile, and the stop ends the held connection in its bound.
TEST_F(DispatchPageTest, SilentPageHoldsTheConnectionUntilTheServerStops)
{
    Control(R"({"cmd": "dispatch", "fault": "silent", "times": 1})");
    Connection plain("127.0.0.1", origin.Port());
    ASSERT_TRUE(plain.Send("GET /dispatch/tandrel.html?page=releases HTTP/1.1\r\nHost: a\r\n\r\n"));
    // Waiting for the record makes sure this connection has used up the single silent answer.
    // Otherwise the later Get could take it and hang.
    ASSERT_TRUE(origin.WaitForRecords(1));
    EXPECT_EQ(origin.Records().back().faults, std::vector<std::string>{"silent"});
    EXPECT_EQ(plain.ReadExactly(1, 300), "");
    EXPECT_FALSE(plain.Closed());

    EXPECT_EQ(Get("page=releases"), Reply("200 OK", "text/xml", kDefaultList));
    EXPECT_EQ(Exchange("GET /echo HTTP/1.1\r\nConnection: close\r\n\r\n"), StatusReply("200 OK", "echo"));

    const auto start = std::chrono::steady_clock::now();
    origin.Stop();
    EXPECT_TRUE(origin.StoppedCleanly());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(QvStandInServer::kStopBoundMs));
    // The held connection ends without a single byte, so stopping the server sends no late answer.
    EXPECT_EQ(plain.ReadUntilClosed(), "");
    EXPECT_TRUE(plain.Closed());
}

TEST_F(DispatchPageTest, RefusedSettingsChangeNothing)
{
    // Some lines pair a valid "cut" fault with a missing file. Such a line has to be refused as a
    // whole, because a fault kept from it would shorten the list fetched at the end.
    const std::vector<std::string> lines = {
        R"({"cmd": "dispatch", "fault": "status", "status": 200})",
        R"({"cmd": "dispatch", "fault": "slow"})",
        R"({"cmd": "dispatch", "delay": -1})",
        R"({"cmd": "dispatch", "times": 1.5})",
        R"({"cmd": "dispatch", "lists": {"x": 3}})",
        R"({"cmd": "dispatch", "fault": "cut", "lists": {"x": "missing.cfg"}})",
        R"({"cmd": "dispatch", "fault": "cut", "default_list": "missing.cfg"})",
        R"({"cmd": "dispatch", "colour": "red"})",
        R"({"cmd": "dispatch", "downloads": {"7": {"file": "beta.cfg", "length": 1}}})",
        R"({"cmd": "fault", "fault": "garbage"})",
    };
    for (const std::string& line : lines) {
        // This goes to the server object directly, since the fixture's Control() expects an
        // accepted line.
        const std::string answer = origin.Control(line).value_or("no answer");
        EXPECT_EQ(answer.rfind(R"({"ok": false, "error": )", 0), 0u) << line << " -> " << answer;
    }
    EXPECT_EQ(Get("group=Beta%20Team&page=releases"), Reply("200 OK", "text/xml", kBetaList));
}

TEST_F(DispatchPageTest, StartRefusesSettingsItCannotUse)
{
    // The dispatch option takes either JSON text or a path, as in SetUp. The first two values are
    // JSON with an unusable setting, and the third is a path to a file that doesn't exist.
    for (const std::string& settings :
         {R"({"default_list": "missing.cfg"})"s, R"({"fault": "slow"})"s, folder / "missing.json"}) {
        SCOPED_TRACE(settings);
        QvStandInServer refused;
        EXPECT_FALSE(refused.Start(QvStandInScript("origin.py"),
                                   {"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem", "--key",
                                    kCerts + "/localhost.key", "--dispatch", settings}));
    }
}

}  // namespace
