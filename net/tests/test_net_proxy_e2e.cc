// The HTTP client through the proxy stand-in (sim/server/proxy.py) to the
// origin stand-in (sim/server/origin.py): plain HTTP in absolute form, HTTPS
// through a CONNECT tunnel with TLS to the origin inside it, the refused
// tunnels, and an untrusted origin behind the proxy. The proxy credentials
// must reach the proxy and nothing else: no origin and no trace line may see
// them.
#include "QvClockScale.h"
#include "QvScopedVariables.h"
#include "support/QvStandInNetTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Gives copies, in log order, of what the server has recorded so far, and an empty vector if
// nothing matches. It does not wait, so a caller that expects a record first calls WaitForRecords,
// or the log may lag behind the client.
std::vector<QvStandInRecord> RecordsOfKind(const QvStandInServer& server, const std::string& kind)
{
    std::vector<QvStandInRecord> found;
    for (const QvStandInRecord& record : server.Records())
        if (record.kind == kind)
            found.push_back(record);
    return found;
}

// The origin's log may already hold records when a test starts, so tests count from
// originRecordsBefore instead of from zero. Each test starts its own proxy, whose log can be
// counted absolutely.
class NetProxyEndToEndTest : public QvStandInNetTest {
protected:
    // A proxy stand-in with the extra arguments, set as the explicit proxy.
    std::unique_ptr<QvStandInServer> StartProxy(const std::vector<std::string>& arguments)
    {
        // Port 0 lets the system pick a free port. The real one is known only after Start, which
        // is why SetProxy comes last.
        std::vector<std::string> all = {"--port", "0"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto proxy = std::make_unique<QvStandInServer>();
        // An ASSERT would not compile here, because it returns void from a function that has a
        // value to return. A failed start is therefore reported but does not end the test at this
        // point.
        EXPECT_TRUE(proxy->Start(QvStandInScript("proxy.py"), all));
        network.SetProxy("127.0.0.1", proxy->Port(), false);
        return proxy;
    }

    static std::string Url(const std::string& scheme, const std::string& path, const QvStandInServer& server)
    {
        const u16 port = scheme == "https" ? server.TlsPort() : server.Port();
        return scheme + "://localhost:" + std::to_string(port) + path;
    }

    // The subtraction is unsigned and relies on the origin's log only growing during a test.
    std::size_t NewOriginRecords() const { return origin->Records().size() - originRecordsBefore; }
};

TEST_F(NetProxyEndToEndTest, PlainHttpAsksTheProxyInAbsoluteForm)
{
    auto proxy = StartProxy({"--require-auth", kProxyCredentials});
    // The escaped slash has to survive both hops. If the client or the proxy decoded it, the
    // request line would end in "a=/" and one of the comparisons below would fail.
    const std::string url = Url("http", "/echo?a=%2F", *origin);
    const Events events = Fetch(url);
    ASSERT_TRUE(Has(events, kQvNetEvtHttpComplete));
    EXPECT_EQ(QvNetEventLog::DataOf(events), "echo");
    EXPECT_LT(IndexOf(events, kQvNetEvtProxyReached), IndexOf(events, kQvNetEvtHttpOk));

    ASSERT_TRUE(proxy->WaitForRecords(1));
    const std::vector<QvStandInRecord> forwards = RecordsOfKind(*proxy, "forward");
    ASSERT_EQ(forwards.size(), 1u);
    EXPECT_EQ(forwards[0].requestLine, "GET " + url + " HTTP/1.1");
    EXPECT_EQ(forwards[0].Header("Proxy-Authorization"), "Basic " + Base64(kProxyCredentials));
    ASSERT_TRUE(origin->WaitForRecords(originRecordsBefore + 1));
    // The wait above guarantees at least one new record, so back() is this test's request and not
    // one left from before.
    const QvStandInRecord reached = origin->Records().back();
    EXPECT_EQ(reached.requestLine, "GET /echo?a=%2F HTTP/1.1");
    EXPECT_EQ(reached.listener, "plain");
}

TEST_F(NetProxyEndToEndTest, HttpsTunnelsThroughConnectAndArrivesIntact)
{
    auto proxy = StartProxy({"--require-auth", kProxyCredentials});
    // CONNECT names only host and port, with no scheme or path. With TLS port 4443 this would be
    // "localhost:4443".
    const std::string authority = "localhost:" + std::to_string(origin->TlsPort());
    const Events events = Fetch(Url("https", "/length/100000", *origin));
    ASSERT_TRUE(Has(events, kQvNetEvtHttpComplete));
    EXPECT_EQ(QvNetEventLog::DataOf(events), Pattern(100000));
    EXPECT_LT(IndexOf(events, kQvNetEvtProxyReached), IndexOf(events, kQvNetEvtSecure));
    EXPECT_LT(IndexOf(events, kQvNetEvtSecure), IndexOf(events, kQvNetEvtHttpOk));
    EXPECT_FALSE(Has(events, kQvNetErrProxy));

    const std::vector<QvStandInRecord> connects = RecordsOfKind(*proxy, "connect");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].requestLine, "CONNECT " + authority + " HTTP/1.1");
    // The whole header list is compared, so one additional header, or another order, fails the
    // test. This keeps anything about the inner request from showing up in the CONNECT.
    EXPECT_EQ(connects[0].headers,
              (Headers{{"Host", authority}, {"Proxy-Authorization", "Basic " + Base64(kProxyCredentials)}}));
    EXPECT_TRUE(RecordsOfKind(*proxy, "forward").empty());
    ASSERT_TRUE(origin->WaitForRecords(originRecordsBefore + 1));
    const QvStandInRecord reached = origin->Records().back();
    EXPECT_EQ(reached.requestLine, "GET /length/100000 HTTP/1.1");
    EXPECT_EQ(reached.listener, "tls");
    // The relay is logged once the client has gone.
    ASSERT_TRUE(proxy->WaitForRecords(2));
    const std::vector<QvStandInRecord> relays = RecordsOfKind(*proxy, "relay");
    ASSERT_EQ(relays.size(), 1u);
    EXPECT_EQ(relays[0].target, authority);
    // Strictly more than the body: the 100000 bytes travel with the response head and the TLS
    // framing around them, and the relay counts all of it.
    EXPECT_GT(relays[0].bytesDown, 100000u);
}

TEST_F(NetProxyEndToEndTest, RefusedTunnelsReachNothing)
{
    // Each entry is one option and its value. In the second, the mismatch is on the proxy's side:
    // the client keeps its usual credentials and the proxy expects another password.
    const std::vector<std::vector<std::string>> variants = {{"--connect-reply", "407"},
                                                            {"--require-auth", kProxyUser + ":wrong"},
                                                            {"--connect-reply", "garbage"},
                                                            {"--connect-reply", "extra-bytes"}};
    for (const std::vector<std::string>& arguments : variants) {
        SCOPED_TRACE(arguments[0] + " " + arguments[1]);
        // A new proxy for each variant starts with an empty log, so the count of one CONNECT below
        // belongs to this pass and also shows that the client did not try again.
        auto proxy = StartProxy(arguments);
        const Events events = Fetch(Url("https", "/echo", *origin));
        ASSERT_TRUE(Has(events, kQvNetErrDisconnected));
        EXPECT_LT(IndexOf(events, kQvNetErrProxy), IndexOf(events, kQvNetErrDisconnected));
        // The proxy did receive the CONNECT, yet kQvNetEvtProxyReached must be absent: for a
        // tunnel, a connection to the proxy alone does not raise it.
        for (const i32 code : {kQvNetEvtProxyReached, kQvNetEvtSecure, kQvNetEvtHttpComplete})
            EXPECT_FALSE(Has(events, code)) << code;
        ASSERT_TRUE(proxy->WaitForRecords(1));
        EXPECT_EQ(RecordsOfKind(*proxy, "connect").size(), 1u);
        EXPECT_EQ(NewOriginRecords(), 0u);
    }
}

TEST_F(NetProxyEndToEndTest, UntrustedOriginBehindTheProxyGetsNoPlainRequest)
{
    // The certificate is checked against the origin's name, not the proxy's.
    const std::pair<const char*, i32> cases[] = {{"self-signed", kQvNetErrChainNotVerified},
                                                 {"other", kQvNetErrHostMismatch}};
    for (const auto& [certificate, reason] : cases) {
        SCOPED_TRACE(certificate);
        // A second origin with its own log, so an empty log at the end of the pass means that no
        // request got to it. The shared origin is checked once after the loop.
        auto untrusted = StartOrigin(certificate);
        ASSERT_NE(untrusted, nullptr);
        auto proxy = StartProxy({});
        const Events events = Fetch(Url("https", "/echo", *untrusted));
        ASSERT_TRUE(Has(events, kQvNetErrDisconnected));
        EXPECT_TRUE(Has(events, reason));
        ASSERT_TRUE(Has(events, kQvNetErrHandshake));
        EXPECT_LT(IndexOf(events, kQvNetErrHandshake), IndexOf(events, kQvNetErrDisconnected));
        EXPECT_FALSE(Has(events, kQvNetEvtHttpComplete));
        ASSERT_TRUE(proxy->WaitForRecords(1));
        // The tunnel itself is asked for as usual; the request fails later, in the TLS handshake
        // with the origin.
        EXPECT_EQ(RecordsOfKind(*proxy, "connect").size(), 1u);
        EXPECT_TRUE(RecordsOfKind(*proxy, "forward").empty());
        EXPECT_TRUE(untrusted->Records().empty());
    }
    EXPECT_EQ(NewOriginRecords(), 0u);
}

TEST_F(NetProxyEndToEndTest, PlainHttpChallengeGoesToTheApplication)
{
    auto proxy = StartProxy({"--require-auth", kProxyUser + ":other"});
    const Events events = Fetch(Url("http", "/echo", *origin));
    // For plain HTTP the proxy's 407 is an ordinary response, so the request completes and also
    // raises the auth error. A 407 to CONNECT ends in a disconnect instead.
    ASSERT_TRUE(Has(events, kQvNetEvtHttpComplete));
    EXPECT_TRUE(Has(events, kQvNetErrHttpProxyAuthRequired));
    EXPECT_EQ(app.Challenges(), (std::vector<std::string>{"Basic realm=\"stand-in\""}));
    EXPECT_EQ(NewOriginRecords(), 0u);
}

// The challenge of a proxy's 407 to CONNECT reaches the application; the
// credentials it sets then open the tunnel for the next request.
TEST_F(NetProxyEndToEndTest, TunnelChallengeGoesToTheApplicationAndTheNextRequestGetsThrough)
{
    auto proxy = StartProxy({"--require-auth", kProxyCredentials});
    // Empty credentials replace the fixture's, so the first CONNECT goes out without a
    // Proxy-Authorization header and draws the challenge.
    ASSERT_TRUE(network.SetProxyAuth("", "", "Basic"));
    const Events refused = Fetch(Url("https", "/echo", *origin));
    ASSERT_TRUE(Has(refused, kQvNetErrDisconnected));
    EXPECT_LT(IndexOf(refused, kQvNetErrProxy), IndexOf(refused, kQvNetErrDisconnected));
    EXPECT_EQ(app.Challenges(), (std::vector<std::string>{"Basic realm=\"stand-in\""}));
    EXPECT_EQ(NewOriginRecords(), 0u);

    ASSERT_TRUE(network.SetProxyAuth(kProxyUser.c_str(), kProxyPassword.c_str(), "Basic"));
    const Events answered = Fetch(Url("https", "/echo", *origin));
    ASSERT_TRUE(Has(answered, kQvNetEvtHttpComplete));
    EXPECT_EQ(QvNetEventLog::DataOf(answered), "echo");
    // The list is kept across requests: still one entry means the second request was not
    // challenged.
    EXPECT_EQ(app.Challenges().size(), 1u);

    const std::vector<QvStandInRecord> connects = RecordsOfKind(*proxy, "connect");
    // One CONNECT for each Fetch. A third would mean that the client repeated the refused tunnel
    // by itself.
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_FALSE(connects[0].Header("Proxy-Authorization"));
    EXPECT_EQ(connects[1].Header("Proxy-Authorization"), "Basic " + Base64(kProxyCredentials));
    ASSERT_TRUE(origin->WaitForRecords(originRecordsBefore + 1));
    EXPECT_EQ(origin->Records().back().requestLine, "GET /echo HTTP/1.1");
    EXPECT_EQ(origin->Records().back().listener, "tls");
}

// A proxy that takes CONNECT and never answers ends the request after the
// connect time-out; closing the client before then raises no failure.
TEST_F(NetProxyEndToEndTest, SilentProxyEndsTheRequestAfterTheConnectTimeout)
{
    // Lives to the end of the test, so the time-out and the stopwatch both run under it.
    QvScopedTimeScale scale;
    constexpr u32 kTimeoutMs = 3000;
    network.SetConnectTimeoutMs(kTimeoutMs);
    auto proxy = StartProxy({"--connect-reply", "silent"});
    const QvStopwatch stopwatch;
    const Events events = Fetch(Url("https", "/echo", *origin), IQvNetClient::kCmdHttpGet, "", true);
    ASSERT_TRUE(Has(events, kQvNetErrDisconnected));
    // The lower bound shows that the time-out, not an early failure, ended the request. The upper
    // one, 30000 ms, leaves room for a slow machine but still catches a far longer wait.
    EXPECT_GE(stopwatch.ClockMs(), kTimeoutMs);
    EXPECT_LT(stopwatch.ClockMs(), 10 * kTimeoutMs);
    // The two events must be neighbours, with nothing raised between the proxy error and the
    // disconnect.
    EXPECT_EQ(IndexOf(events, kQvNetErrProxy) + 1, IndexOf(events, kQvNetErrDisconnected));
    for (const i32 code : {kQvNetEvtProxyReached, kQvNetEvtSecure, kQvNetEvtHttpComplete})
        EXPECT_FALSE(Has(events, code)) << code;
    const std::vector<std::string> lines = traces.LinesAtLevel(2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Proxy did not answer the tunnel request in time.\n"), 1);
    EXPECT_EQ(RecordsOfKind(*proxy, "connect").size(), 1u);

    // Declared outside the block so that it outlives the client and can be read after the client
    // has closed.
    QvNetEventLog log;
    {
        ClientPtr client = Open(Url("https", "/echo", *origin), log);
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(client->Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvOK);
        // Two records are the timed-out CONNECT and this one. Waiting for the second makes sure
        // the client is closed while it is waiting for the proxy's answer, not before it has
        // asked.
        ASSERT_TRUE(proxy->WaitForRecords(2));
    }
    EXPECT_FALSE(Has(log.Events(), kQvNetErrProxy));
    EXPECT_EQ(NewOriginRecords(), 0u);
    EXPECT_TRUE(RecordsOfKind(*proxy, "relay").empty());
}

TEST_F(NetProxyEndToEndTest, SystemVariablesRouteEachSchemeOnItsOwn)
{
    auto proxy = StartProxy({"--require-auth", kProxyCredentials});
    QvScopedVariables environment;
    // Both spellings are cleared, since an inherited setting could change the route; a no_proxy
    // that lists localhost, for example, could bypass the proxy.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
        environment.Set(name, nullptr);
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy->Port()) + "/";
    environment.Set("https_proxy", proxyUrl.c_str());
    // Replaces the explicit proxy that StartProxy has set, so it must come after it. The proxy URL
    // carries no credentials, yet the proxy demands them: the ones set on the network still have
    // to be sent.
    network.SetProxy("", 0, true);

    ASSERT_TRUE(Has(Fetch(Url("https", "/echo", *origin)), kQvNetEvtHttpComplete));
    EXPECT_EQ(RecordsOfKind(*proxy, "connect").size(), 1u);
    // No http_proxy: plain HTTP goes to the origin itself.
    ASSERT_TRUE(Has(Fetch(Url("http", "/echo", *origin)), kQvNetEvtHttpComplete));
    EXPECT_TRUE(RecordsOfKind(*proxy, "forward").empty());
    // Both requests arrive, the tunnelled one and the direct one. Their request lines are the
    // same, so it is the missing "forward" record that shows the second went around the proxy.
    ASSERT_TRUE(origin->WaitForRecords(originRecordsBefore + 2));
    EXPECT_EQ(origin->Records().back().requestLine, "GET /echo HTTP/1.1");
}

}  // namespace
