// The HTTP client over fake children: the exact bytes of request heads and
// what goes to the child first, the routes through a proxy, refused URLs,
// when a connection may carry another request, and how redirects choose
// between the same connection and a new one.
#include "QvCaptureSink.h"
#include "QvNetClientProtocolHttp.h"
#include "QvTempFolder.h"
#include "QvTrace.h"
#include "support/QvFakeChildNetwork.h"
#include "support/QvNetEventLog.h"
#include "support/QvTestNetApp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives QvNetClientProtocolHttp over a fake network that records the URLs it is asked to open and
// the writes to its children. A test connects, writes a request, plays the peer by raising data or
// a disconnect on the last child, and then reads the writes, result codes and logged events. It
// does so without waiting, because a raised event is handled before Raise() returns. Recorded
// writes start with a number: "0:" stands before request bytes, "1:" before the name of the TLS
// peer, and "2:" marks the start of TLS.
const u8* Bytes(const char* text)
{
    return reinterpret_cast<const u8*>(text);
}

// The length matches the two bytes of "ok", so the response is complete in one piece and the
// connection stays open for another request.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok";

// With a length of 0 the response ends with its head, so a single Raise() delivers the whole
// redirect. Passing "close" as the connection makes the same answer end the connection.
std::string Redirect(int status, const std::string& location, const char* connection = "keep-alive")
{
    return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\nConnection: " + connection + "\r\n\r\n";
}

class NetHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QvSetConsoleTrace(false);
        app.SetUserAgentLine("User-Agent: QvFakeApp/2.5 (test)");
        // An empty host means no proxy, so the children are "tcp" or "ssl" until a test sets one.
        network.SetProxy("", 0, false);
        ASSERT_EQ(network.Init(&app), kQvOK);
        // The client is given the network here, so the network has to be set up first.
        ASSERT_EQ(client.Init(network, QvNetEventLog::Callback, &log), kQvOK);
    }
    void TearDown() override { EXPECT_EQ(network.UnInit(), kQvOK); }

    // Children are numbered in the order they were opened. at() throws for a child that was never
    // opened, where plain indexing would be undefined.
    std::vector<std::string>& ChildWrites(std::size_t child = 0) { return network.writes.at(child); }

    QvTempHome home{QvTempHome::Xdg::kSet};
    QvTestNetApp app;
    // Socket and proxy children are fakes.
    QvFakeChildNetwork network{{"tcp", "ssl", "proxy", "proxys"}};
    QvNetEventLog log;
    // Declared last and so destroyed first, while the network and the log it was given still
    // exist.
    QvNetClientProtocolHttp client;
};

struct HeadCase {
    const char* name;
    const char* url;
    IQvNetClient::CMD command;
    const char* body;
    // The whole header line, not just its value; an empty one leaves the header out of the
    // request.
    const char* userAgent;
    // One entry for each write in order, so a body must arrive as a write of its own after the
    // head.
    std::vector<std::string> expected;  // the child's writes
};

// Covers what happens to a URL on its way into the request line. Existing escapes such as %2F stay
// as they are, a blank becomes %20, the two bytes of an accented letter become %C3%A9, and an
// empty path becomes "/". GET and TRACE are handed a body as well, and the expected writes show
// that it is not sent.
TEST_F(NetHttpClientTest, RequestHeadsAreExact)
{
    const HeadCase cases[] = {
        {"GET keeps the escapes and drops the fragment", "http://localhost:8080/a%2Fb%26c?x=%3D&y=%5C#part",
         IQvNetClient::kCmdHttpGet, "ignored", "User-Agent: QvFakeApp/2.5 (test)",
         {"0:GET /a%2Fb%26c?x=%3D&y=%5C HTTP/1.1\r\nHOST: localhost\r\nAccept-Encoding: identity\r\n"
          "Accept-Language: en\r\nUser-Agent: QvFakeApp/2.5 (test)\r\n\r\n"}},
        {"POST sends its length and then its body", "http://localhost/post", IQvNetClient::kCmdHttpPost, "a=1&b=2", "",
         {"0:POST /post HTTP/1.1\r\nHOST: localhost\r\nAccept-Encoding: identity\r\nContent-Length: 7\r\n"
          "Accept-Language: en\r\n\r\n",
          "0:a=1&b=2"}},
        {"an empty path and bytes a request line cannot hold", "http://localhost", IQvNetClient::kCmdHttpHead, "", "",
         {"0:HEAD / HTTP/1.1\r\nHOST: localhost\r\nAccept-Encoding: identity\r\nAccept-Language: en\r\n\r\n"}},
        {"blanks and bytes beyond ASCII are escaped", "http://localhost/a b/\xc3\xa9?q=x y", IQvNetClient::kCmdHttpTrace,
         "ignored", "",
         {"0:TRACE /a%20b/%C3%A9?q=x%20y HTTP/1.1\r\nHOST: localhost\r\nAccept-Encoding: identity\r\n"
          "Accept-Language: en\r\n\r\n"}},
        {"PUT keeps the letter case of the host", "http://LocalHost:81/r", IQvNetClient::kCmdHttpPut, "x", "",
         {"0:PUT /r HTTP/1.1\r\nHOST: LocalHost\r\nAccept-Encoding: identity\r\nContent-Length: 1\r\n"
          "Accept-Language: en\r\n\r\n",
          "0:x"}},
    };
    for (const HeadCase& c : cases) {
        // Set again for each case, because the application object is shared and would keep the
        // line of the case before.
        app.SetUserAgentLine(c.userAgent);
        QvNetClientProtocolHttp http;
        ASSERT_EQ(http.Init(network, QvNetEventLog::Callback, &log), kQvOK);
        ASSERT_EQ(http.BeginConnect(c.url), kQvOK) << c.name;
        ASSERT_EQ(http.Write(c.command, Bytes(c.body), static_cast<u32>(std::strlen(c.body))), kQvOK) << c.name;
        // Every case opens a child of its own, so the last list of writes is that of this case.
        EXPECT_EQ(network.writes.back(), c.expected) << c.name;
    }
}

TEST_F(NetHttpClientTest, HttpsNamesThePeerAndStartsTlsBeforeAnythingElse)
{
    // Written before there is a connection: the client accepts the bytes and keeps them until the
    // child exists.
    ASSERT_EQ(client.Write(Bytes("early"), 5), kQvOK);
    ASSERT_EQ(client.BeginConnect("https://Origin.localhost/x"), kQvOK);
    ASSERT_EQ(client.Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvOK);
    // The URL names no port, so 443 is filled in, and the host keeps its letter case.
    EXPECT_EQ(network.openedUrls, (std::vector<std::string>{"ssl://Origin.localhost:443"}));
    // The order matters: the peer's name and the start of TLS must go ahead of the early bytes, or
    // those would leave unencrypted. The request comes last.
    ASSERT_EQ(ChildWrites().size(), 4u);
    EXPECT_EQ(ChildWrites()[0], "1:Origin.localhost");
    EXPECT_EQ(ChildWrites()[1], "2:");
    EXPECT_EQ(ChildWrites()[2], "0:early");
    EXPECT_EQ(ChildWrites()[3].rfind("0:GET /x HTTP/1.1\r\n", 0), 0u);
}

TEST_F(NetHttpClientTest, ProxyCredentialsGoOnlyToAPlainProxy)
{
    ASSERT_TRUE(network.SetProxyAuth("user", "secret", "Basic"));
    // A complete header line without its line end, which the expected head below adds. It is
    // copied into a string, so the comparison does not depend on the network's own buffer.
    const std::string authorization = static_cast<const char*>(network.GetProxyAuthHeader());

    // Direct: origin-form, no credentials.
    ASSERT_EQ(client.BeginConnect("http://origin:8080/p?q=1"), kQvOK);
    ASSERT_EQ(client.Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvOK);
    // The credentials are already set at this point, so their absence shows that the route decides
    // and not merely whether any exist.
    EXPECT_EQ(ChildWrites(0).back().find("Proxy-Authorization"), std::string::npos);

    // Through a plain proxy: absolute-form and the credentials.
    network.SetProxy("proxyhost", 3128, false);
    // Each route has a client of its own, which makes its child number 1 here and number 2 for the
    // tunnel.
    QvNetClientProtocolHttp plain;
    ASSERT_EQ(plain.Init(network, QvNetEventLog::Callback, &log), kQvOK);
    ASSERT_EQ(plain.BeginConnect("http://user:pw@origin:8080/p?q=1#f"), kQvOK);
    ASSERT_EQ(plain.Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvOK);
    EXPECT_EQ(network.openedUrls.back(), "proxy://origin:8080");
    // The absolute URL keeps the port and the query but loses "user:pw@" and the fragment, so the
    // login in the URL does not reach the proxy.
    EXPECT_EQ(ChildWrites(1).back(), "0:GET http://origin:8080/p?q=1 HTTP/1.1\r\nHOST: origin\r\n"
                                     "Accept-Encoding: identity\r\nAccept-Language: en\r\n" +
                                         authorization + "\r\nUser-Agent: QvFakeApp/2.5 (test)\r\n\r\n");

    // Through a tunnel: the peer is named but TLS is the tunnel's to start;
    // origin-form and no credentials inside.
    QvNetClientProtocolHttp tunnel;
    ASSERT_EQ(tunnel.Init(network, QvNetEventLog::Callback, &log), kQvOK);
    ASSERT_EQ(tunnel.BeginConnect("https://origin/p"), kQvOK);
    ASSERT_EQ(tunnel.Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvOK);
    EXPECT_EQ(network.openedUrls.back(), "proxys://origin:443");
    // Two writes, the name and the request. A direct HTTPS connection has a "2:" write between
    // them.
    ASSERT_EQ(ChildWrites(2).size(), 2u);
    EXPECT_EQ(ChildWrites(2)[0], "1:origin");
    EXPECT_EQ(ChildWrites(2)[1].rfind("0:GET /p HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(ChildWrites(2)[1].find("Proxy-Authorization"), std::string::npos);
}

struct RefusedCase {
    const char* url;
    QvResult result;
    // Null where the case makes no claim about the trace text.
    const char* trace;
};

// Escapes in a host are judged by the bytes they stand for: %0D%0A would be a line break in the
// HOST header, and %09 and %7F are control characters. A raw blank is refused too.
TEST_F(NetHttpClientTest, RefusedUrlsOpenNothingAndSendNothing)
{
    const RefusedCase cases[] = {
        {"ftp://localhost/file", kQvNetErrUnsupportedScheme, "Unsupported protocol sent to QvNetClientProtocolHttp.\n"},
        {"tolvex://localhost/", kQvNetErrUnsupportedScheme, "Unsupported protocol sent to QvNetClientProtocolHttp.\n"},
        {"http://host%0D%0AX-Evil:%201/", kQvErrInvalidParameter, nullptr},
        {"http://local%0Dhost/", kQvErrInvalidParameter, nullptr},
        {"https://a b/", kQvErrInvalidParameter, nullptr},
        {"http://tab%09host/", kQvErrInvalidParameter, nullptr},
        {"http://del%7Fhost/", kQvErrInvalidParameter, nullptr},
    };
    for (const RefusedCase& c : cases) {
        // Created for each case, so the captured text holds the trace of this URL alone.
        QvCaptureSink traces;
        QvNetClientProtocolHttp http;
        ASSERT_EQ(http.Init(network, QvNetEventLog::Callback, &log), kQvOK);
        EXPECT_EQ(http.BeginConnect(c.url), c.result) << c.url;
        // A refused URL leaves the client without a child, and that gives a different result from
        // a connection that has ended, which answers kQvNetErrMustResend.
        EXPECT_EQ(http.Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvNetErrNoClient) << c.url;
        if (c.trace != nullptr) {
            EXPECT_EQ(traces.Text(), c.trace);
        }
    }
    // The network is shared by all the cases, so one check after the loop covers them together.
    EXPECT_TRUE(network.openedUrls.empty());
}

TEST_F(NetHttpClientTest, AConnectionThatIsEndingTakesNoFurtherRequest)
{
    ASSERT_EQ(client.BeginConnect("http://localhost/a"), kQvOK);
    ASSERT_EQ(client.Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvOK);
    network.lastChild->Raise(kQvNetEvtData, kOk);
    EXPECT_EQ(client.Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvOK) << "kept alive";

    // The response itself is complete and is reported as such; only the connection cannot be used
    // again.
    network.lastChild->Raise(kQvNetEvtData, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    EXPECT_EQ(log.Codes().back(), kQvNetEvtHttpComplete);
    const std::size_t written = ChildWrites().size();
    EXPECT_EQ(client.Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvNetErrMustResend);
    // Raw bytes are refused like a request, and the unchanged write count below shows that neither
    // reached the child.
    EXPECT_EQ(client.Write(Bytes("x"), 1), kQvNetErrMustResend);
    EXPECT_EQ(ChildWrites().size(), written);

    // A new connection takes requests again; its end, or the owner's, ends that.
    ASSERT_EQ(client.BeginConnect("http://localhost/b"), kQvOK);
    EXPECT_EQ(client.Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvOK);
    // The peer's end of the connection has the same effect as the "close" header before and the
    // owner's Shutdown() below.
    network.lastChild->Raise(kQvNetErrDisconnected);
    EXPECT_EQ(client.Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvNetErrMustResend);
    ASSERT_EQ(client.BeginConnect("http://localhost/c"), kQvOK);
    ASSERT_EQ(client.Shutdown(), kQvOK);
    EXPECT_EQ(client.Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvNetErrMustResend);
}

TEST_F(NetHttpClientTest, AMalformedResponseShutsTheConnectionDown)
{
    ASSERT_EQ(client.BeginConnect("http://localhost/a"), kQvOK);
    ASSERT_EQ(client.Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvOK);
    // A negative length cannot say where the body ends, so nothing after it on this connection
    // could be told apart. The client shuts the child down once and reports the bad response as
    // its last event.
    network.lastChild->Raise(kQvNetEvtData, "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n");
    EXPECT_EQ(network.lastChild->shutdowns, 1);
    EXPECT_EQ(log.Codes().back(), kQvNetErrBadResponse);
    EXPECT_EQ(client.Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvNetErrMustResend);
}

TEST_F(NetHttpClientTest, AProxyChallengeReachesTheApplication)
{
    ASSERT_EQ(client.BeginConnect("http://localhost/a"), kQvOK);
    // The Digest challenge comes first on purpose: taking just the first header would miss the
    // Basic one, which is the only one the application is handed.
    network.lastChild->Raise(kQvNetEvtData, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                            "Proxy-Authenticate: Digest realm=\"d\"\r\n"
                                            "Proxy-Authenticate: Basic realm=\"stand-in\"\r\n"
                                            "Content-Length: 0\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(app.Challenges(), (std::vector<std::string>{"Basic realm=\"stand-in\""}));
}

TEST_F(NetHttpClientTest, ARedirectToTheSameOriginUsesTheSameConnection)
{
    ASSERT_EQ(client.BeginConnect("http://localhost:8080/dir/a?x=1"), kQvOK);
    ASSERT_EQ(client.Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvOK);
    // The relative target replaces the last path segment and the query: "b%2Fc?y=%26" against
    // "/dir/a?x=1" gives "/dir/b%2Fc?y=%26". The escaped slash must not be decoded, or it would
    // add a path level.
    network.lastChild->Raise(kQvNetEvtData, Redirect(302, "b%2Fc?y=%26"));
    // The second request is written while the redirect is being handled, with no call from the
    // test.
    ASSERT_EQ(ChildWrites().size(), 2u);
    EXPECT_EQ(ChildWrites()[1].rfind("0:GET /dir/b%2Fc?y=%26 HTTP/1.1\r\n", 0), 0u);
    network.lastChild->Raise(kQvNetEvtData, kOk);
    EXPECT_EQ(network.openedUrls.size(), 1u);
    // The first five events belong to the redirect and the last five to the final answer. A length
    // event follows each Content-Length header, and completion is reported once, for the final
    // answer only.
    EXPECT_EQ(log.CodesWithoutData(),
              (std::vector<i32>{kQvNetEvtHttpFound, kQvNetEvtHttpHeader, kQvNetEvtHttpHeader, kQvNetEvtHttpLength,
                                kQvNetEvtHttpHeader, kQvNetEvtHttpOk, kQvNetEvtHttpHeader, kQvNetEvtHttpLength,
                                kQvNetEvtHttpHeader, kQvNetEvtHttpComplete}));
}

// The answer sent on the first connection, with the child URL and the request line it must lead to
// on the second.
struct NewConnectionCase {
    const char* name;
    const char* url;
    std::string answer;
    const char* childUrl;
    const char* requestLine;
};

TEST_F(NetHttpClientTest, ARedirectElsewhereWaitsForTheEndOfTheConnection)
{
    const NewConnectionCase cases[] = {
        {"another port", "http://localhost:8080/a", Redirect(301, "http://localhost:8081/b"), "tcp://localhost:8081",
         "GET /b HTTP/1.1"},
        {"another scheme", "http://localhost:8080/a", Redirect(307, "https://localhost/b"), "ssl://localhost:443",
         "GET /b HTTP/1.1"},
        {"another host", "http://localhost:8080/a", Redirect(302, "//127.0.0.2:8080/b"), "tcp://127.0.0.2:8080",
         "GET /b HTTP/1.1"},
        {"a relative one keeps the port", "http://localhost:8080/a", Redirect(302, "/b", "close"),
         "tcp://localhost:8080", "GET /b HTTP/1.1"},
        {"the same origin on a connection that is closing", "https://localhost:443/a",
         Redirect(302, "https://LOCALHOST/b", "close"), "ssl://LOCALHOST:443", "GET /b HTTP/1.1"},
    };
    for (const NewConnectionCase& c : cases) {
        QvNetEventLog events;
        QvNetClientProtocolHttp http;
        ASSERT_EQ(http.Init(network, QvNetEventLog::Callback, &events), kQvOK);
        ASSERT_EQ(http.BeginConnect(c.url), kQvOK);
        ASSERT_EQ(http.Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvOK);
        // Kept because lastChild moves on to the new child once the redirect is followed.
        QvFakeChild* first = network.lastChild;
        const std::size_t opened = network.openedUrls.size();
        first->Raise(kQvNetEvtData, c.answer);
        EXPECT_EQ(first->shutdowns, 1) << c.name;
        // The redirect has been read and the old child told to shut down, but nothing is opened
        // until its disconnect arrives.
        EXPECT_EQ(network.openedUrls.size(), opened) << c.name;

        EXPECT_EQ(first->Raise(kQvNetErrDisconnected), kQvOK) << c.name;
        ASSERT_EQ(network.openedUrls.size(), opened + 1) << c.name;
        EXPECT_EQ(network.openedUrls.back(), c.childUrl) << c.name;
        ASSERT_FALSE(network.writes.back().empty()) << c.name;
        // The request is the newest write of the newest child. This holds for the TLS child as
        // well, where the peer's name and the start of TLS come before it.
        EXPECT_EQ(network.writes.back().back().rfind(std::string("0:") + c.requestLine + "\r\n", 0), 0u)
            << c.name << ": " << network.writes.back().back();
        // The application sees one continuous request, so a disconnect in its log would look like
        // a failure.
        for (i32 code : events.Codes())
            EXPECT_NE(code, kQvNetErrDisconnected) << c.name << ": the first connection's end is not passed up";
    }
}

struct FailedRedirectCase {
    const char* from;
    const char* location;
    QvResult failure;
};

// The failure is reported first and the disconnect after it. Unlike a redirect that is followed,
// the end of the connection is passed up here, because no second connection takes over.
TEST_F(NetHttpClientTest, ARedirectThatCannotBeFollowedEndsWithItsFailure)
{
    const FailedRedirectCase cases[] = {
        {"http://localhost/a", "ftp://localhost/file", kQvNetErrUnsupportedScheme},
        {"http://localhost/a", "http://local%0Dhost/", kQvErrInvalidParameter},
        {"http://localhost/a", "localhost:8080/b", kQvNetErrUnsupportedScheme},  // "localhost" is the scheme here
        // Leaving TLS, to another origin or to the same host and port.
        {"https://localhost/a", "http://localhost/b", kQvNetErrInsecureRedirect},
        {"https://localhost/a", "HTTP://localhost:443/a", kQvNetErrInsecureRedirect},
        {"https://localhost/a", "http://127.0.0.2/b", kQvNetErrInsecureRedirect},
    };
    for (const FailedRedirectCase& c : cases) {
        QvNetEventLog events;
        QvNetClientProtocolHttp http;
        ASSERT_EQ(http.Init(network, QvNetEventLog::Callback, &events), kQvOK);
        ASSERT_EQ(http.BeginConnect(c.from), kQvOK);
        ASSERT_EQ(http.Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvOK);
        QvFakeChild* first = network.lastChild;
        const std::size_t opened = network.openedUrls.size();
        // Counted before the answer, so that a request sent on the old connection would show as an
        // additional write.
        const std::size_t written = network.writes.back().size();
        first->Raise(kQvNetEvtData, Redirect(302, c.location));
        EXPECT_EQ(network.writes.back().size(), written) << c.location << ": nothing more is sent";
        first->Raise(kQvNetErrDisconnected);
        EXPECT_EQ(network.openedUrls.size(), opened) << c.location;
        const std::vector<QvNetEventLog::Event> raised = events.Events();
        // Guards the index below, since size() is unsigned and subtracting 2 from a smaller one
        // would wrap around.
        ASSERT_GE(raised.size(), 2u);
        EXPECT_EQ(raised[raised.size() - 2].code, c.failure) << c.location;
        // This failure also carries a text for the application, which has to arrive unchanged as
        // the data of the event.
        if (c.failure == kQvNetErrInsecureRedirect) {
            EXPECT_EQ(raised[raised.size() - 2].data, kQvNetInsecureRedirectText);
        }
        EXPECT_EQ(raised.back().code, kQvNetErrDisconnected) << c.location;
    }
}

}  // namespace
