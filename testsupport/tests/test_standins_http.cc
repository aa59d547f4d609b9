// The origin and proxy stand-ins on the wire: request heads logged as
// received, kept connections, chunked bodies, routes, TLS, the proxy's
// credentials, forwarding and CONNECT.
#include "support/QvStandInTestKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Google Test builds a new fixture for each test, so ports and logs start afresh and the tests can
// compare record counts with absolute numbers. The origin runs from SetUp on; a test that needs
// the proxy calls StartProxy itself, with the options it wants to try.
class StandInsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The secret lies beside the served folder, not in it. The /file/..%2fsecret case thus
        // points at a file that exists, and its 404 shows that the path was refused, not that
        // nothing was there.
        ASSERT_TRUE(QvWriteTestFile(folder / "secret", "secret"));
        ASSERT_EQ(::mkdir((folder / "files").c_str(), 0700), 0);
        ASSERT_TRUE(QvWriteTestFile(folder / "files/data.bin", kFileContent));
        // Port 0 lets the system pick free ports, so tests can run side by side. The chosen
        // numbers are read back through origin.Port() and origin.TlsPort().
        ASSERT_TRUE(origin.Start(QvStandInScript("origin.py"),
                                 {"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem", "--key",
                                  kCerts + "/localhost.key", "--files", folder / "files"}));
    }

    bool StartProxy(std::vector<std::string> options = {})
    {
        // The vector was taken by value, so putting the port in front changes this copy and not
        // the caller's list. A failed start comes back as false, which is why the callers wrap
        // StartProxy in ASSERT_TRUE.
        options.insert(options.begin(), {"--port", "0"});
        return proxy.Start(QvStandInScript("proxy.py"), options);
    }

    std::string OriginAuthority() const { return "127.0.0.1:" + std::to_string(origin.Port()); }

    // Sends request on a fresh connection to the given port and returns all
    // that comes back until the stand-in closes.
    static std::string Exchange(u16 port, const std::string& request, const char* address = "127.0.0.1")
    {
        Connection connection(address, port);
        EXPECT_TRUE(connection.IsOpen());
        EXPECT_TRUE(connection.Send(request));
        std::string reply = connection.ReadUntilClosed();
        EXPECT_TRUE(connection.Closed()) << "the stand-in kept the connection open";
        return reply;
    }

    // Declared first and so destroyed last: the origin serves files from this folder and must be
    // gone before it is.
    QvTempFolder folder;
    QvStandInServer origin;
    QvStandInServer proxy;
};

TEST_F(StandInsTest, ReadyLineNamesTheListeningPorts)
{
    EXPECT_NE(origin.Port(), 0);
    EXPECT_NE(origin.TlsPort(), 0);
    EXPECT_NE(origin.Port(), origin.TlsPort());
    ASSERT_TRUE(StartProxy());
    EXPECT_NE(proxy.Port(), 0);
    // The proxy has no TLS listener, which shows as port 0. TLS reaches the origin through it by
    // CONNECT.
    EXPECT_EQ(proxy.TlsPort(), 0);
    // Both loopback addresses must answer on the same port, since later tests use the address to
    // tell which one a client connected to.
    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        EXPECT_TRUE(Connection(address, origin.Port()).IsOpen()) << address;
        EXPECT_TRUE(Connection(address, origin.TlsPort()).IsOpen()) << address;
    }
}

TEST_F(StandInsTest, LogsTheRequestHeadExactlyAsReceived)
{
    // Six bytes, matching Content-Length below: A, 0xE9, NUL, quote, backslash, newline. They are
    // the ones a text log could spoil. The s suffix keeps what follows the NUL, where a plain
    // literal would end the string after two bytes.
    const std::string body = "A\xe9\0\"\\\n"s;
    const std::string reply =
        Exchange(origin.Port(), "POST /echo?x=1 HTTP/1.1\r\nHOST: 127.0.0.1\r\nx-Mixed-CASE:  two  spaces \t\r\n"
                                "Accept: */*\r\nContent-Length: 6\r\nConnection: close\r\n\r\n" + body,
                 "127.0.0.2");
    EXPECT_EQ(reply, StatusReply("200 OK", "echo"));

    // The log does not travel over the connection, so having the reply does not mean that the
    // record can be read yet.
    ASSERT_TRUE(origin.WaitForRecords(1));
    const std::vector<QvStandInRecord> records = origin.Records();
    ASSERT_EQ(records.size(), 1u);
    const QvStandInRecord& record = records[0];
    EXPECT_EQ(record.kind, "request");
    EXPECT_EQ(record.listener, "plain");
    EXPECT_EQ(record.address, "127.0.0.2");
    EXPECT_EQ(record.requestLine, "POST /echo?x=1 HTTP/1.1");
    // Names keep their case and order. Blanks around a value are dropped while those inside stay:
    // ":  two  spaces \t" becomes "two  spaces". Header() below ignores case when it looks up a
    // name.
    EXPECT_EQ(record.headers, (Headers{{"HOST", "127.0.0.1"},
                                       {"x-Mixed-CASE", "two  spaces"},
                                       {"Accept", "*/*"},
                                       {"Content-Length", "6"},
                                       {"Connection", "close"}}));
    EXPECT_EQ(record.Header("host"), "127.0.0.1");
    EXPECT_EQ(record.Header("X-MIXED-case"), "two  spaces");
    EXPECT_EQ(record.Header("Cookie"), std::nullopt);
    EXPECT_EQ(record.bodyLength, 6u);
    EXPECT_EQ(record.body, body);
}

TEST_F(StandInsTest, KeepsTheConnectionAndReadsChunkedBodies)
{
    Connection connection("127.0.0.1", origin.Port());
    const std::string longBody = Pattern(0, 10'000);
    // Two chunks of 5 and 6 bytes give the 11 bytes of "hello world". The chunk extension and the
    // X-Sum trailer must be read and dropped: a trailer left unread would be taken for the start
    // of the next request on this connection.
    ASSERT_TRUE(connection.Send("POST /echo HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "5;name=value\r\nhello\r\n6\r\n world\r\n0\r\nX-Sum: 11\r\n\r\n"));
    EXPECT_EQ(connection.ReadResponse(), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\necho");
    ASSERT_TRUE(connection.Send("PUT /length/3 HTTP/1.1\r\nHost: a\r\nContent-Length: 10000\r\n\r\n" + longBody));
    EXPECT_EQ(connection.ReadResponse(),
              "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\n" + Pattern(0, 3));
    // The origin accepts an absolute target and answers by its path. Port 1 in the target is not
    // contacted, yet the log must show the line as sent.
    ASSERT_TRUE(connection.Send("GET http://127.0.0.1:1/length/10 HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(connection.ReadUntilClosed(), StatusReply("200 OK", Pattern(0, 10)));
    EXPECT_TRUE(connection.Closed());

    ASSERT_TRUE(origin.WaitForRecords(3));
    const std::vector<QvStandInRecord> records = origin.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].bodyLength, 11u);
    EXPECT_EQ(records[0].body, "hello world");
    // bodyLength counts all 10,000 bytes received, while the record keeps just the first 4096 of
    // them.
    EXPECT_EQ(records[1].bodyLength, 10'000u);
    EXPECT_EQ(records[1].body, longBody.substr(0, 4096));
    EXPECT_EQ(records[2].requestLine, "GET http://127.0.0.1:1/length/10 HTTP/1.1");
}

// Every route, once straight to the origin and once through the proxy in
// absolute form: the proxy must hand back the very same bytes.
TEST_F(StandInsTest, RoutesAnswerTheSameDirectlyAndThroughTheProxy)
{
    struct Case {
        std::string request;  // method and target
        std::string reply;
    };
    // Unknown routes, a bad number and every refused file name share this reply, so a client can't
    // tell a forbidden path from a missing one.
    const std::string notFound = StatusReply("404 Not Found", "status 404");
    // Replies are compared whole, head included. HEAD keeps the framing fields but has no body.
    // Without chunk= the chunk size is 1000. /drop/1001 announces 1001 bytes and closes after 500,
    // half rounded down. /close gives no length, so the close marks the end. The to= value is
    // percent-decoded before it goes into Location, and /chain/2 leads to /chain/1, down to "end"
    // at 0.
    const std::vector<Case> cases = {
        {"GET /echo", StatusReply("200 OK", "echo")},
        {"HEAD /echo", HeadClosing("200 OK", {"Content-Length: 4"})},
        {"GET /length/0", StatusReply("200 OK", "")},
        {"GET /length/70000", StatusReply("200 OK", Pattern(0, 70'000))},
        {"HEAD /length/100", HeadClosing("200 OK", {"Content-Length: 100"})},
        {"GET /chunked/2500?chunk=1000", HeadClosing("200 OK", {"Transfer-Encoding: chunked"}) + Chunked(2500, 1000)},
        {"GET /chunked/1500", HeadClosing("200 OK", {"Transfer-Encoding: chunked"}) + Chunked(1500, 1000)},
        {"GET /chunked/0", HeadClosing("200 OK", {"Transfer-Encoding: chunked"}) + Chunked(0, 1000)},
        {"HEAD /chunked/100", HeadClosing("200 OK", {"Transfer-Encoding: chunked"})},
        {"GET /close/2500", HeadClosing("200 OK") + Pattern(0, 2500)},
        {"GET /drop/1001", HeadClosing("200 OK", {"Content-Length: 1001"}) + Pattern(0, 500)},
        {"GET /trickle/20", StatusReply("200 OK", Pattern(0, 20))},
        {"GET /status/404", notFound},
        {"DELETE /status/503", StatusReply("503 Service Unavailable", "status 503")},
        {"GET /status/204", HeadClosing("204 No Content")},
        {"GET /status/304", HeadClosing("304 Not Modified")},
        {"GET /redirect/307?to=http%3A%2F%2F127.0.0.2%3A8%2Fa%3Fb%3Dc%26d%20e",
         HeadClosing("307 Temporary Redirect", {"Location: http://127.0.0.2:8/a?b=c&d e", "Content-Length: 8"}) +
             "redirect"},
        {"GET /redirect/301?to=%2Fx", HeadClosing("301 Moved Permanently", {"Location: /x", "Content-Length: 8"}) +
                                          "redirect"},
        {"GET /chain/2", HeadClosing("302 Found", {"Location: /chain/1", "Content-Length: 5"}) + "chain"},
        {"GET /chain/0", StatusReply("200 OK", "end")},
        {"GET /tolvex-response", HeadClosing("200 OK", {"TolvexResponse: 1", "Content-Length: 6"}) + "tolvex"},
        {"GET /file/data.bin", StatusReply("200 OK", kFileContent)},
        {"GET /file/..", notFound},
        {"GET /file/.", notFound},
        {"GET /file/%2e%2e", notFound},
        {"GET /file/..%2fsecret", notFound},
        {"GET /file/..%5csecret", notFound},
        {"GET /file/data.bin%00", notFound},
        {"GET /file/missing", notFound},
        {"GET /file/", notFound},
        {"GET /nowhere", notFound},
        {"GET /length/x", notFound},
    };
    ASSERT_TRUE(StartProxy());
    for (const Case& test : cases) {
        SCOPED_TRACE(test.request);
        // "HEAD /echo" splits at the first blank into "HEAD" and "/echo", so that the authority
        // can be put between them for the proxy's absolute form.
        const std::string method = test.request.substr(0, test.request.find(' '));
        const std::string target = test.request.substr(method.size() + 1);
        const std::string rest = " HTTP/1.1\r\nHost: " + OriginAuthority() + "\r\nConnection: close\r\n\r\n";
        EXPECT_TRUE(SameBytes(Exchange(origin.Port(), method + " " + target + rest), test.reply));
        EXPECT_TRUE(SameBytes(Exchange(proxy.Port(), method + " http://" + OriginAuthority() + target + rest),
                              test.reply))
            << "through the proxy";
    }
}

TEST_F(StandInsTest, TrickleWritesOneByteAtATime)
{
    Connection connection("127.0.0.1", origin.Port());
    ASSERT_TRUE(connection.Send("GET /trickle/30 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(connection.ReadUntilClosed(), StatusReply("200 OK", Pattern(0, 30)));
    // About 80 bytes a millisecond apart: even a slow reader sees many reads.
    EXPECT_GT(connection.Reads(), 10);
}

TEST_F(StandInsTest, OriginRefusesMalformedRequestsWithoutLoggingThem)
{
    // Each entry has one defect of its own, among them bare line feeds, a blank before the colon,
    // a length together with chunked, and a chunk size that is no hex number. The missing Host
    // field isn't the reason for any 400, as the accepted request after the loop lacks it too.
    // None asks for a close, so Exchange also checks that the origin hangs up after refusing.
    const std::vector<std::string> requests = {
        "GARBAGE\r\n\r\n",
        "GET /echo HTTP/1.1\nHost: a\n\n",
        "GET /echo HTTP/1.1\r\nNo colon here\r\n\r\n",
        "GET /echo HTTP/1.1\r\nName : value\r\n\r\n",
        "GET /echo HTTP/2.0\r\n\r\n",
        "GET /echo HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
        "GET /echo HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
        "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "CONNECT 127.0.0.1:1 HTTP/1.1\r\n\r\n",
        "GET /" + std::string(70'000, 'a') + " HTTP/1.1\r\n\r\n",
    };
    for (const std::string& request : requests) {
        SCOPED_TRACE(request.substr(0, 60));
        EXPECT_EQ(Exchange(origin.Port(), request), StatusReply("400 Bad Request", "status 400"));
    }
    // A good request sent last acts as a marker: its record is the one waited for, and a total of
    // one shows that none of the refused requests was logged.
    EXPECT_EQ(Exchange(origin.Port(), "GET /echo HTTP/1.1\r\nConnection: close\r\n\r\n"), StatusReply("200 OK", "echo"));
    ASSERT_TRUE(origin.WaitForRecords(1));
    EXPECT_EQ(origin.Records().size(), 1u);
}

// curl checks the framing on its own, verifies the test authority's
// certificate for both names, and tunnels TLS through the proxy.
TEST_F(StandInsTest, CurlFetchesFromEveryListenerAndThroughTheProxy)
{
    struct Case {
        std::string url;  // with PORT and TLS_PORT for the origin's ports
        bool viaProxy;
        std::string listener;
        std::string address;
        std::string body;
    };
    // The listener and address columns describe the origin's side. For the proxied cases they show
    // where the proxy connected, not where curl did.
    const std::vector<Case> cases = {
        {"http://127.0.0.1:PORT/length/3000", false, "plain", "127.0.0.1", Pattern(0, 3000)},
        {"http://127.0.0.2:PORT/chunked/3000?chunk=700", false, "plain", "127.0.0.2", Pattern(0, 3000)},
        {"http://127.0.0.1:PORT/close/5000", false, "plain", "127.0.0.1", Pattern(0, 5000)},
        {"https://localhost:TLS_PORT/close/5000", false, "tls", "127.0.0.1", Pattern(0, 5000)},
        {"https://127.0.0.2:TLS_PORT/chunked/5000?chunk=333", false, "tls", "127.0.0.2", Pattern(0, 5000)},
        {"https://127.0.0.1:TLS_PORT/file/data.bin", false, "tls", "127.0.0.1", kFileContent},
        {"http://localhost:PORT/chunked/3000", true, "plain", "127.0.0.1", Pattern(0, 3000)},
        {"https://localhost:TLS_PORT/length/5000", true, "tls", "127.0.0.1", Pattern(0, 5000)},
    };
    ASSERT_TRUE(StartProxy({"--require-auth", kProxyUser}));
    const std::vector<std::string> proxyOptions{"--proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()),
                                                "--proxy-user", kProxyUser};
    size_t logged = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.url);
        std::string url = test.url;
        // TLS_PORT has to be replaced first because it contains PORT. The other way round,
        // "localhost:TLS_PORT" would turn into "localhost:TLS_" followed by the plain port.
        if (const size_t at = url.find("TLS_PORT"); at != std::string::npos)
            url.replace(at, 8, std::to_string(origin.TlsPort()));
        if (const size_t at = url.find("PORT"); at != std::string::npos)
            url.replace(at, 4, std::to_string(origin.Port()));
        // The --noproxy "*" option keeps proxy settings in the environment from diverting the
        // direct fetches.
        const CurlResult result = Curl(folder, url, test.viaProxy ? proxyOptions : std::vector<std::string>{"--noproxy", "*"});
        // For the first case this is "200 3000 0", beginning with the status and the body size.
        EXPECT_EQ(result.summary, "200 " + std::to_string(test.body.size()) + " 0");
        EXPECT_TRUE(SameBytes(result.body, test.body));
        // The origin keeps running through all cases, so the awaited count grows by one each time
        // and the last record belongs to the current case.
        ASSERT_TRUE(origin.WaitForRecords(++logged));
        const QvStandInRecord record = origin.Records().back();
        EXPECT_EQ(record.listener, test.listener);
        EXPECT_EQ(record.address, test.address);
        // Credentials meant for the proxy must end there: it strips them from a forwarded request,
        // and with CONNECT they stay outside the tunnel.
        EXPECT_EQ(record.Header("Proxy-Authorization"), std::nullopt);
    }
}

TEST_F(StandInsTest, StopsCleanlyWhileConnectionsAreOpen)
{
    // Three states a stop can meet: a kept connection between requests, a head that breaks off
    // halfway, and a TLS port connection that has not begun its handshake.
    Connection idle("127.0.0.1", origin.Port());
    Connection midHead("127.0.0.2", origin.Port());
    Connection tls("127.0.0.1", origin.TlsPort());
    ASSERT_TRUE(midHead.Send("GET /echo HTTP/1.1\r\nHost:"));
    ASSERT_TRUE(idle.Send("GET /echo HTTP/1.1\r\n\r\n"));
    // Waiting for this reply makes sure that the one complete request was served before the stop,
    // which the record count at the end relies on.
    ASSERT_FALSE(idle.ReadResponse().empty());

    const auto start = std::chrono::steady_clock::now();
    origin.Stop();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(origin.StoppedCleanly());
    EXPECT_LT(took, std::chrono::milliseconds(QvStandInServer::kStopBoundMs));
    for (Connection* connection : {&idle, &midHead, &tls}) {
        // Whatever is still buffered has to be read before the end of the connection can be seen.
        connection->ReadUntilClosed();
        EXPECT_TRUE(connection->Closed());
    }
    EXPECT_EQ(origin.Records().size(), 1u) << "records stay readable after the stop";
}

// A test that dies without stopping its stand-ins must not leave them
// running: the end of their input pipe stops them.
TEST_F(StandInsTest, StandInsEndWhenTheirInputCloses)
{
    // With a Tolvex endpoint the input carries control lines; its end still stops the origin.
    ASSERT_TRUE(QvWriteTestFile(folder / "tolvex.json", R"({"auth": "no-finish"})"));
    // The scripts run as plain child processes here, not through QvStandInServer, so that the test
    // can close the input pipe itself and look at the raw exit status.
    for (const auto& [script, arguments] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"origin.py", {"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem", "--key",
                            kCerts + "/localhost.key"}},
             {"origin.py", {"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem", "--key",
                            kCerts + "/localhost.key", "--tolvex", folder / "tolvex.json"}},
             {"proxy.py", {"--port", "0"}}}) {
        SCOPED_TRACE(script + " " + arguments.back());
        std::vector<std::string> argv{QvStandInScript(script)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.insert(argv.end(), {"--log", folder / (script + ".log")});
        QvChildProcess standIn;
        ASSERT_TRUE(standIn.Start("python3", argv));
        ASSERT_EQ(standIn.ReadLine(kWaitMs).value_or("").rfind("READY port=", 0), 0u);
        standIn.CloseInput();
        const std::optional<int> status = standIn.Reap(kWaitMs);
        ASSERT_TRUE(status.has_value()) << "still running with its input closed";
        // A normal exit with code 0 is required; death by a signal would not count.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    }
}

TEST_F(StandInsTest, ProxyRefusesRequestsWithoutTheRightCredentials)
{
    // In order: no field, a wrong password, a scheme other than Basic, a Basic value that isn't
    // base64, and the right value in Authorization, which is meant for the origin and must not
    // satisfy the proxy.
    const std::vector<std::string> credentials = {
        "",
        "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n",  // user:pass
        "Proxy-Authorization: Bearer dXNlcjpwYSBzcw==\r\n",
        "Proxy-Authorization: Basic !!!\r\n",
        "Authorization: " + kProxyUserBasic + "\r\n",
    };
    ASSERT_TRUE(StartProxy({"--require-auth", kProxyUser}));
    const std::string refusal = HeadClosing("407 Proxy Authentication Required",
                                            {"Proxy-Authenticate: Basic realm=\"stand-in\"", "Content-Length: 10"}) +
                                "status 407";
    for (const std::string& credential : credentials) {
        SCOPED_TRACE(credential);
        // The head is left without its blank line so that each request can finish it. GET adds
        // "Connection: close"; CONNECT does not, and the proxy must close after refusing it all
        // the same.
        const std::string head = " HTTP/1.1\r\nHost: " + OriginAuthority() + "\r\n" + credential;
        EXPECT_EQ(Exchange(proxy.Port(), "GET http://" + OriginAuthority() + "/echo" + head + "Connection: close\r\n\r\n"),
                  refusal);
        EXPECT_EQ(Exchange(proxy.Port(), "CONNECT " + OriginAuthority() + head + "\r\n"), refusal);
    }
    // Five credentials with two requests each make ten records: the proxy logs what it refuses for
    // lack of credentials, unlike the origin with its malformed requests.
    ASSERT_TRUE(proxy.WaitForRecords(2 * credentials.size()));
    EXPECT_EQ(proxy.Records().size(), 2 * credentials.size());
    EXPECT_TRUE(origin.Records().empty()) << "a refused request reached the origin";
}

TEST_F(StandInsTest, ProxyForwardsInOriginFormWithoutProxyFields)
{
    ASSERT_TRUE(StartProxy({"--require-auth", kProxyUser}));
    Connection connection("127.0.0.1", proxy.Port());
    // The lower-case proxy-connection checks that the proxy finds its own fields whatever their
    // case. X-Custom stands for the fields it must pass on.
    const std::string head = " HTTP/1.1\r\nHost: " + OriginAuthority() + "\r\nProxy-Authorization: " + kProxyUserBasic +
                             "\r\nproxy-connection: keep-alive\r\nX-Custom: kept\r\n";
    ASSERT_TRUE(connection.Send("GET http://" + OriginAuthority() + "/echo?q=1" + head + "\r\n"));
    EXPECT_EQ(connection.ReadResponse(), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: keep-alive\r\n\r\necho");
    ASSERT_TRUE(connection.Send("POST http://" + OriginAuthority() + "/chunked/1200?chunk=500" + head +
                                "Content-Length: 5\r\nConnection: close\r\n\r\nhello"));
    EXPECT_TRUE(SameBytes(connection.ReadUntilClosed(),
                          HeadClosing("200 OK", {"Transfer-Encoding: chunked"}) + Chunked(1200, 500)));

    ASSERT_TRUE(origin.WaitForRecords(2));
    ASSERT_TRUE(proxy.WaitForRecords(2));
    const std::vector<QvStandInRecord> received = origin.Records();
    const std::vector<QvStandInRecord> forwarded = proxy.Records();
    ASSERT_EQ(received.size(), 2u);
    ASSERT_EQ(forwarded.size(), 2u);
    EXPECT_EQ(received[0].requestLine, "GET /echo?q=1 HTTP/1.1");
    // The whole list is compared, so the proxy may neither leave its own fields in nor add one.
    // Its own log, checked below, still has the head as the client sent it.
    EXPECT_EQ(received[0].headers, (Headers{{"Host", OriginAuthority()}, {"X-Custom", "kept"}}));
    EXPECT_EQ(received[1].requestLine, "POST /chunked/1200?chunk=500 HTTP/1.1");
    EXPECT_EQ(received[1].body, "hello");
    EXPECT_EQ(forwarded[0].kind, "forward");
    EXPECT_EQ(forwarded[0].requestLine, "GET http://" + OriginAuthority() + "/echo?q=1 HTTP/1.1");
    EXPECT_EQ(forwarded[0].Header("Proxy-Authorization"), kProxyUserBasic);
    EXPECT_EQ(forwarded[0].Header("Proxy-Connection"), "keep-alive");
    EXPECT_EQ(forwarded[1].bodyLength, 5u);
}

TEST_F(StandInsTest, ProxyConnectRepliesAsConfiguredAndRelays)
{
    struct Case {
        std::vector<std::string> options;
        std::string reply;
        bool tunnels;
        bool sendEarly;  // the tunnelled request goes out with the CONNECT
    };
    const std::string refusal = HeadClosing("407 Proxy Authentication Required",
                                            {"Proxy-Authenticate: Basic realm=\"stand-in\"", "Content-Length: 10"}) +
                                "status 407";
    // The proxy sends this in two steps, with a pause of at least 50 ms before the blank line. A
    // client that takes the status line for the whole head would start its tunnel too early.
    const std::string established = "HTTP/1.1 200 Connection established\r\nProxy-Agent: stand-in\r\n\r\n";
    // CONNECT carries the right credentials in every case, so the 407 cases show that the
    // configured reply wins over a valid login. In the extra-bytes case XYZ follows the head at
    // once and comes from the proxy, not the origin.
    const std::vector<Case> cases = {
        {{}, established, true, false},
        {{"--connect-reply", "normal"}, established, true, true},
        {{"--connect-reply", "extra-bytes"}, "HTTP/1.1 200 Connection established\r\n\r\nXYZ", true, false},
        {{"--connect-reply", "407"}, refusal, false, false},
        {{"--connect-reply", "407", "--require-auth", kProxyUser}, refusal, false, false},
        {{"--connect-reply", "garbage"}, "NONSENSE\r\n\r\n", false, false},
    };
    const std::string tunnelled = "GET /echo HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    const std::string connect = "CONNECT " + OriginAuthority() + " HTTP/1.1\r\nHost: " + OriginAuthority() +
                                "\r\nProxy-Authorization: " + kProxyUserBasic + "\r\n\r\n";
    for (const Case& test : cases) {
        SCOPED_TRACE(test.options.empty() ? "default" : test.options[1]);
        // One proxy per case, as the reply is fixed by its options. Both ways out of the loop body
        // stop it before the next start, and the counts below expect a log that begins empty.
        ASSERT_TRUE(StartProxy(test.options));
        Connection connection("127.0.0.1", proxy.Port());
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(connection.Send(test.sendEarly ? connect + tunnelled : connect));
        // Reading exactly the reply's length is needed because an open tunnel has no end to wait
        // for. It also takes XYZ off the stream, so the answer read later is the origin's alone.
        EXPECT_EQ(connection.ReadExactly(test.reply.size()), test.reply);
        if (test.reply == established) {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50))
                << "the blank line came without the pause";
        }
        if (!test.tunnels) {
            EXPECT_EQ(connection.ReadUntilClosed(), "");
            EXPECT_TRUE(connection.Closed());
            ASSERT_TRUE(proxy.WaitForRecords(1));
            EXPECT_EQ(proxy.Records().size(), 1u);
            proxy.Stop();
            continue;
        }
        // In the early case the request already went out behind the CONNECT head, and the proxy
        // must hand on those bytes instead of losing them with the head it parsed.
        if (!test.sendEarly) {
            ASSERT_TRUE(connection.Send(tunnelled));
        }
        // The tunnelled request asks the origin to close, and that close has to come through the
        // tunnel for this read to end.
        const std::string answer = connection.ReadUntilClosed();
        EXPECT_EQ(answer, StatusReply("200 OK", "echo"));

        ASSERT_TRUE(proxy.WaitForRecords(2));
        const std::vector<QvStandInRecord> records = proxy.Records();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].kind, "connect");
        EXPECT_EQ(records[0].requestLine, "CONNECT " + OriginAuthority() + " HTTP/1.1");
        EXPECT_EQ(records[0].Header("Host"), OriginAuthority());
        EXPECT_EQ(records[1].kind, "relay");
        EXPECT_EQ(records[1].target, OriginAuthority());
        // The relay totals count tunnelled bytes alone: neither the CONNECT head nor the proxy's
        // own reply is in them, even when request and head were sent together.
        EXPECT_EQ(records[1].bytesUp, tunnelled.size());
        EXPECT_EQ(records[1].bytesDown, answer.size());
        proxy.Stop();
    }
}

TEST_F(StandInsTest, ProxyRefusesLongAndMalformedRequestLines)
{
    ASSERT_TRUE(StartProxy());
    const std::string prefix = "GET http://" + OriginAuthority() + "/";
    const std::string version = " HTTP/1.1";
    // Builds a request line of exactly length bytes, not counting CRLF, by padding the path. With
    // a five-digit port the prefix has 27 bytes and the version 9, so 65,536 takes 65,500 fillers.
    // A length below those 36 would wrap around, as size_t has no negative values.
    const auto lineOf = [&](size_t length) {
        return prefix + std::string(length - prefix.size() - version.size(), 'a') + version;
    };
    const std::string badRequest = StatusReply("400 Bad Request", "status 400");
    struct Case {
        std::string request;
        std::string reply;
    };
    // The first two cases mark the limit: 65,537 bytes are refused, while 65,536 get through to
    // the origin, whose 404 proves that the line was forwarded. A bare path, a scheme other than
    // http and a CONNECT without a port are refused as well.
    const std::vector<Case> cases = {
        {lineOf(65'537) + "\r\n\r\n", badRequest},
        {lineOf(65'536) + "\r\nConnection: close\r\n\r\n", StatusReply("404 Not Found", "status 404")},
        {"NOT HTTP AT ALL\r\n\r\n", badRequest},
        {"GET /echo HTTP/1.1\r\nHost: a\r\n\r\n", badRequest},
        {"GET ftp://127.0.0.1/echo HTTP/1.1\r\n\r\n", badRequest},
        {"CONNECT no-port HTTP/1.1\r\n\r\n", badRequest},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.request.substr(0, 60));
        EXPECT_TRUE(SameBytes(Exchange(proxy.Port(), test.request), test.reply));
    }
}

// The Tolvex endpoint of the origin (--tolvex). Its packets are checked
// against the shared codec vectors and against packets this test writes with
// its own small writer, so the stand-in's codec is not checked by itself.

}  // namespace
