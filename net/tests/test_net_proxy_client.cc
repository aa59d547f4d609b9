// The proxy client against a loopback server in the proxy's place: the
// CONNECT head, the reply read through its blank line whatever pieces it
// arrives in, TLS with the origin inside the tunnel, the refusals, after
// which nothing written reaches the proxy, and how long a silent proxy is
// waited on. The test authority is trusted through SSL_CERT_FILE.
#include "QvBoundedThread.h"
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvLoopbackServer.h"
#include "QvNetClientProtocolHttp.h"
#include "QvNetClientProtocolProxy.h"
#include "QvNetworkMac.h"
#include "QvScopedVariables.h"
#include "QvSecretsMemory.h"
#include "QvTempFolder.h"
#include "QvTolvexSystem.h"
#include "QvTrace.h"
#include "QvWaitUntil.h"
#include "support/QvNetEventLog.h"
#include "support/QvTestNetApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kCerts = QV_TEST_CERTS_DIR;
constexpr u32 kWaitMs = 20'000;
const char kTunnelUrl[] = "proxys://localhost:8443";
const std::string kConnectHead = "CONNECT localhost:8443 HTTP/1.1\r\nHost: localhost:8443\r\n\r\n";
// Written before the proxy answers: it must reach the origin inside TLS.
const std::string kRequest = "GET /secret HTTP/1.1\r\nHOST: localhost\r\n\r\n";
const std::string kOpened = "HTTP/1.1 200 Connection established\r\nProxy-Agent: stand-in\r\n\r\n";

const u8* Bytes(const std::string& text)
{
    return reinterpret_cast<const u8*>(text.data());
}

// The codes from "connected" on, without data and idle events.
std::vector<i32> MilestonesOf(const std::vector<QvNetEventLog::Event>& events)
{
    std::vector<i32> codes;
    for (const QvNetEventLog::Event& event : events)
        if (event.code != kQvNetEvtData && event.code != kQvNetEvtIdle && event.code != kQvNetEvtResolving &&
            event.code != kQvNetEvtConnecting)
            codes.push_back(event.code);
    return codes;
}

std::vector<i32> Milestones(const QvNetEventLog& log)
{
    return MilestonesOf(log.Events());
}

// The text whole, then cut in two at every step-th position below limit.
std::vector<std::vector<std::string>> Splits(const std::string& text, std::size_t limit, std::size_t step = 1)
{
    std::vector<std::vector<std::string>> splits{{text}};
    for (std::size_t at = 1; at < limit; at += step)
        splits.push_back({text.substr(0, at), text.substr(at)});
    return splits;
}

// The application, which also notes the milestones the client had raised
// when each challenge arrived.
class ChallengeTimingApp : public QvTestNetApp {
public:
    void Watch(const QvNetEventLog* newLog)
    {
        std::lock_guard<std::mutex> hold(lock);
        log = newLog;
        seenAtChallenge.clear();
    }
    void HTTPProxyAuthRequest(const QvStringEx& challenge) override
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            seenAtChallenge.push_back(log != nullptr ? MilestonesOf(log->Events()) : std::vector<i32>{});
        }
        QvTestNetApp::HTTPProxyAuthRequest(challenge);
    }
    std::vector<std::vector<i32>> SeenAtChallenge() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return seenAtChallenge;
    }

private:
    mutable std::mutex lock;
    const QvNetEventLog* log = nullptr;
    std::vector<std::vector<i32>> seenAtChallenge;
};

// Frees a client through its network object, also when a failed assertion
// leaves the test early: a client left open keeps its read thread running.
struct ClientFreer {
    QvNetwork* network;
    void operator()(IQvNetClient* client) const { network->FreeNetworkClient(client); }
};
using ClientPtr = std::unique_ptr<IQvNetClient, ClientFreer>;

class ProxyClientTest : public testing::Test {
protected:
    // When the proxy answers CONNECT: at once, or once the test lets it.
    enum class Answer { kAtOnce, kWhenReleased };

    void SetUp() override
    {
        QvSetConsoleTrace(false);
        network.SetProxy("", 0, false);
        ASSERT_EQ(network.Init(&app), kQvOK);
    }

    // A proxy that answers CONNECT with the pieces. With TLS it then speaks
    // as the origin (certificate "<name>.pem") and echoes; without, it only
    // records what follows.
    std::unique_ptr<QvLoopbackServer> StartProxy(std::vector<std::string> reply, const char* certificate,
                                                 Answer answer = Answer::kAtOnce, bool closeAfterReply = false)
    {
        QvLoopbackServer::Options options;
        options.replyPieces = std::move(reply);
        options.replyWhenReleased = answer == Answer::kWhenReleased;
        options.tls = certificate != nullptr;
        if (options.tls) {
            options.certificateFile = kCerts + "/" + certificate + ".pem";
            options.keyFile = kCerts + "/" + certificate + ".key";
        }
        options.behaviour = closeAfterReply ? QvLoopbackServer::Behaviour::kCloseAtOnce
                            : options.tls   ? QvLoopbackServer::Behaviour::kEcho
                                            : QvLoopbackServer::Behaviour::kSendThenIdle;
        auto server = std::make_unique<QvLoopbackServer>(options);
        EXPECT_TRUE(server->Start());
        network.SetProxy("127.0.0.1", server->Port(), false);
        return server;
    }

    // Opens a client of the URL that connects at once; null when none opens.
    ClientPtr Connect(QvNetEventLog& log, const char* url)
    {
        return ClientPtr(network.OpenNetworkClient(url, QvNetEventLog::Callback, &log, true), ClientFreer{&network});
    }

    // Opens the client, names the origin for TLS and writes the request at
    // once, mostly before the proxy can have answered.
    ClientPtr Open(QvNetEventLog& log, const char* url = kTunnelUrl)
    {
        ClientPtr client = Connect(log, url);
        if (client != nullptr) {
            NameTheOrigin(*client);
            EXPECT_EQ(client->Write(Bytes(kRequest), static_cast<u32>(kRequest.size())), kQvOK);
        }
        return client;
    }

    // Opens the client and names the origin; once the proxy (answering when
    // released) has the CONNECT head, the tunnel is pending, so the request
    // written then must be held back. Then lets the proxy answer.
    ClientPtr OpenWithHeldRequest(QvNetEventLog& log, QvLoopbackServer& proxy, const char* url = kTunnelUrl)
    {
        ClientPtr client = Connect(log, url);
        if (client != nullptr) {
            NameTheOrigin(*client);
            EXPECT_TRUE(QvWaitUntil([&] { return !proxy.Received().empty(); }, kWaitMs));
            EXPECT_EQ(client->Write(Bytes(kRequest), static_cast<u32>(kRequest.size())), kQvOK) << "not held";
        }
        proxy.ReleaseReply();
        return client;
    }

    static void NameTheOrigin(IQvNetClient& client)
    {
        const QvStringEx name("localhost");
        const QvStringEx* pointer = &name;
        EXPECT_EQ(client.Write(IQvNetClient::kCmdPeerName, reinterpret_cast<const u8*>(&pointer), sizeof pointer),
                  kQvOK);
    }

    // The proxy credentials stay in this test's home and memory.
    QvTempHome home{QvTempHome::Xdg::kSet};
    ChallengeTimingApp app;
    QvNetworkMac network{std::make_shared<qvsecrets::MemoryStore>()};
};

TEST_F(ProxyClientTest, TunnelOpensWhateverPiecesTheReplyComesIn)
{
    const std::string replies[] = {kOpened, "HTTP/1.0 200\r\n\r\n", "HTTP/1.1 200 OK\n\n"};
    for (const std::string& reply : replies) {
        for (const std::vector<std::string>& pieces : Splits(reply, reply.size())) {
            SCOPED_TRACE("first piece: " + pieces.front());
            auto proxy = StartProxy(pieces, "localhost");
            QvNetEventLog log;
            ClientPtr client = Open(log);
            ASSERT_NE(client, nullptr);
            ASSERT_TRUE(log.WaitForData(kRequest.size()));
            // The reply is dropped: only the origin's echo comes up.
            EXPECT_EQ(log.Data(), kRequest);
            EXPECT_EQ(Milestones(log), (std::vector<i32>{kQvNetEvtConnected, kQvNetEvtProxyReached, kQvNetEvtSecure}));
            client.reset();
            ASSERT_TRUE(proxy->WaitForServed(1));
            EXPECT_EQ(proxy->Received(), kConnectHead + kRequest);
            EXPECT_EQ(proxy->ServerName(), "localhost");
            EXPECT_EQ(Milestones(log).back(), kQvNetErrDisconnected);
        }
    }
}

struct RefusalCase {
    const char* name;
    std::string reply;
    std::size_t cutBelow;  // cut positions tried: 1 to cutBelow - 1
    bool closeAfterReply;
};

TEST_F(ProxyClientTest, RefusedRepliesEndTheConnectionAndNothingHeldIsSent)
{
    const std::string extra = "HTTP/1.1 200 Connection established\r\n\r\nXYZ";
    const std::string overlong = "HTTP/1.1 200 " + std::string(QvProxyConnectReply::kMaxLineBytes, 'a') + "\r\n\r\n";
    const RefusalCase cases[] = {
        {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n", 70,
         false},
        {"garbage", "NONSENSE\r\n\r\n", 12, false},
        {"502", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", 20, false},
        {"status 2000", "HTTP/1.1 2000 OK\r\n\r\n", 20, false},
        {"no blank after the code", "HTTP/1.1 200OK\r\n\r\n", 18, false},
        // Cut after the blank line, the extra bytes would come later, into
        // the handshake instead.
        {"extra bytes", extra, extra.size() - 3, false},
        {"overlong line", overlong, 0, false},
        {"closed after the status line", "HTTP/1.1 200 Connection established\r\n", 0, true},
        {"closed without a reply", "", 0, true},
    };
    for (const RefusalCase& c : cases) {
        for (const std::vector<std::string>& pieces : Splits(c.reply, c.cutBelow)) {
            SCOPED_TRACE(std::string(c.name) + ", first piece of " + std::to_string(pieces.front().size()));
            auto proxy = StartProxy(pieces, nullptr, Answer::kWhenReleased, c.closeAfterReply);
            QvNetEventLog log;
            ClientPtr client = OpenWithHeldRequest(log, *proxy);
            ASSERT_NE(client, nullptr);
            ASSERT_TRUE(log.WaitFor(kQvNetErrDisconnected));
            EXPECT_EQ(Milestones(log), (std::vector<i32>{kQvNetEvtConnected, kQvNetErrProxy, kQvNetErrDisconnected}));
            EXPECT_EQ(log.Data(), "");
            EXPECT_EQ(client->Write(Bytes(kRequest), static_cast<u32>(kRequest.size())), kQvNetErrProxy);
            client.reset();
            ASSERT_TRUE(proxy->WaitForServed(1));
            EXPECT_EQ(proxy->Received(), kConnectHead);
        }
    }
}

struct ChallengeCase {
    const char* name;
    std::string reply;
    const char* challenge;  // handed to the application; null: none
    bool closeAfterReply;
};

const std::string kAuthRequired = "HTTP/1.1 407 Proxy Authentication Required\r\n";
const std::string kBasic = "Proxy-Authenticate: Basic realm=\"stand-in\"\r\n";
const std::string kDigest = "Proxy-Authenticate: Digest realm=\"stand-in\", nonce=\"abc\"\r\n";

const ChallengeCase kChallengeCases[] = {
    {"one Basic challenge", kAuthRequired + kBasic + "\r\n", "Basic realm=\"stand-in\"", false},
    {"Digest then Basic", kAuthRequired + kDigest + kBasic + "\r\n", "Basic realm=\"stand-in\"", false},
    {"Basic then Digest", kAuthRequired + kBasic + kDigest + "\r\n", "Basic realm=\"stand-in\"", false},
    {"no challenge", kAuthRequired + "Content-Length: 0\r\n\r\n", nullptr, false},
    {"a body of stated length", kAuthRequired + kBasic + "Content-Length: 10\r\n\r\nstatus 407", "Basic realm=\"stand-in\"",
     false},
    {"bare line ends", "HTTP/1.0 407 Auth\nproxy-authenticate:   Basic realm=x  \n\n", "Basic realm=x", false},
    {"cut before its blank line", kAuthRequired + kBasic, nullptr, true},
    {"403", "HTTP/1.1 403 Forbidden\r\n" + kBasic + "\r\n", nullptr, false},
    {"502", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", nullptr, false},
};

// The reader on its own, the reply whole and cut in two at every position:
// the challenge is there only once the head has ended, and only once.
TEST(ProxyConnectReplyTest, ChallengeIsReadyOnlyOnceTheHeadHasEnded)
{
    for (const ChallengeCase& c : kChallengeCases) {
        const std::string& reply = c.reply;
        const std::size_t headEnd = c.closeAfterReply ? std::string::npos : reply.find("\n\r\n") != std::string::npos
                                                                             ? reply.find("\n\r\n") + 3
                                                                             : reply.find("\n\n") + 2;
        for (const std::vector<std::string>& pieces : Splits(reply, reply.size())) {
            SCOPED_TRACE(std::string(c.name) + ", first piece of " + std::to_string(pieces.front().size()));
            QvProxyConnectReply reader;
            reader.Reset();
            QvStringEx challenge;
            QvProxyConnectReply::Outcome outcome = QvProxyConnectReply::Outcome::kIncomplete;
            std::size_t fed = 0;
            for (const std::string& piece : pieces) {
                // Exactly the piece, so that a read past it is caught.
                const std::vector<u8> bytes(piece.begin(), piece.end());
                outcome = reader.Read(bytes.data(), static_cast<u32>(bytes.size()));
                fed += piece.size();
                if (fed < headEnd) {
                    EXPECT_EQ(outcome, QvProxyConnectReply::Outcome::kIncomplete);
                    EXPECT_FALSE(reader.TakeChallenge(challenge));
                }
            }
            EXPECT_EQ(outcome, c.closeAfterReply ? QvProxyConnectReply::Outcome::kIncomplete
                                                 : QvProxyConnectReply::Outcome::kRefused);
            const bool handed = reader.TakeChallenge(challenge);
            EXPECT_EQ(handed, c.challenge != nullptr);
            if (handed) {
                EXPECT_STREQ(challenge, c.challenge);
            }
            EXPECT_FALSE(reader.TakeChallenge(challenge)) << "handed twice";
        }
    }
}

// Through the client, cut at fewer positions: the reader's own test above
// tries them all.
TEST_F(ProxyClientTest, ChallengeOfARefusalGoesToTheApplicationBeforeTheFailure)
{
    for (const ChallengeCase& c : kChallengeCases) {
        for (const std::vector<std::string>& pieces : Splits(c.reply, c.reply.size(), 7)) {
            SCOPED_TRACE(std::string(c.name) + ", first piece of " + std::to_string(pieces.front().size()));
            auto proxy = StartProxy(pieces, nullptr, Answer::kWhenReleased, c.closeAfterReply);
            QvNetEventLog log;
            app.Watch(&log);
            const std::size_t challengesBefore = app.Challenges().size();
            ClientPtr client = OpenWithHeldRequest(log, *proxy);
            ASSERT_NE(client, nullptr);
            ASSERT_TRUE(log.WaitFor(kQvNetErrDisconnected));
            EXPECT_EQ(Milestones(log), (std::vector<i32>{kQvNetEvtConnected, kQvNetErrProxy, kQvNetErrDisconnected}));
            client.reset();
            ASSERT_TRUE(proxy->WaitForServed(1));
            EXPECT_EQ(proxy->Received(), kConnectHead) << "a held write was sent";

            const std::vector<std::string> all = app.Challenges();
            const std::vector<std::string> handed(all.begin() + static_cast<long>(challengesBefore), all.end());
            if (c.challenge == nullptr) {
                EXPECT_TRUE(handed.empty());
                continue;
            }
            EXPECT_EQ(handed, (std::vector<std::string>{c.challenge}));
            const std::vector<std::vector<i32>> seen = app.SeenAtChallenge();
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0], (std::vector<i32>{kQvNetEvtConnected})) << "handed after the failure";
        }
    }
}

// A proxy that takes CONNECT and never answers, or answers half a head and
// stalls, is given up on after the connect time-out; the request held for
// the tunnel never leaves.
TEST_F(ProxyClientTest, UnansweredTunnelEndsAfterTheConnectTimeout)
{
    QvScopedTimeScale scale;
    constexpr u32 kTimeoutMs = 3000;
    network.SetConnectTimeoutMs(kTimeoutMs);
    const std::vector<std::string> replies[] = {{}, {"HTTP/1.1 200 Connection established\r\n"}};
    for (const std::vector<std::string>& reply : replies) {
        SCOPED_TRACE(reply.empty() ? "silent" : "stalled");
        auto proxy = StartProxy(reply, nullptr);
        QvCaptureSink sink;
        QvNetEventLog log;
        const QvStopwatch stopwatch;
        ClientPtr client = Open(log);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(log.WaitFor(kQvNetErrDisconnected));
        EXPECT_GE(stopwatch.ClockMs(), kTimeoutMs);
        EXPECT_LT(stopwatch.ClockMs(), 10 * kTimeoutMs);
        EXPECT_EQ(Milestones(log), (std::vector<i32>{kQvNetEvtConnected, kQvNetErrProxy, kQvNetErrDisconnected}));
        EXPECT_EQ(sink.LinesAtLevel(2),
                  (std::vector<std::string>{"Proxy did not answer the tunnel request in time.\n"}));
        client.reset();
        ASSERT_TRUE(proxy->WaitForServed(1));
        EXPECT_EQ(proxy->Received(), kConnectHead);
    }
}

// A proxy that takes the connection and the request and never answers is
// waited on for the user's time-out at most, whatever rides on it: a GET over
// both routes, and a request of the Tolvex session, whose own idle time-out
// must not lead to a second attempt through the same silent proxy.
TEST_F(ProxyClientTest, SilentProxyIsWaitedOnForTheTimeOutOnce)
{
    QvScopedTimeScale scale(0.5);
    constexpr u32 kTimeoutMs = 1000;
    network.SetConnectTimeoutMs(kTimeoutMs);
    const struct {
        const char* url;
        const char* trace;
    } cases[] = {
        {"http://origin.example:8080/x", "Proxy did not answer the request in time.\n"},
        {"https://localhost:8443/x", "Proxy did not answer the tunnel request in time.\n"},
        {"tolvex://origin.example:8080/tolvex/", "Proxy did not answer the request in time.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto proxy = StartProxy({}, nullptr, Answer::kWhenReleased);
        QvCaptureSink sink;
        const QvStopwatch stopwatch;
        i32 result = 0;
        if (std::string(c.url).starts_with("tolvex")) {
            QvTolvexSystem session(&network, "TNDR", 0x03900000, 3, kTimeoutMs / 1000);
            ASSERT_EQ(session.Initialize(c.url), kQvOK);
            std::promise<i32> ended;
            const auto callback = [](i32 code, QvTolvexSystem::TOLVEXREQUEST*, void* context) {
                static_cast<std::promise<i32>*>(context)->set_value(code);
            };
            ASSERT_EQ(session.TNDRPing(1, callback, &ended), kQvOK);
            auto answer = ended.get_future();
            ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            result = answer.get();
            static_cast<void>(session.UnInitialize());
        } else {
            QvNetEventLog log;
            ClientPtr client = Connect(log, c.url);
            ASSERT_NE(client, nullptr);
            ASSERT_EQ(client->Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvOK);
            ASSERT_TRUE(log.WaitFor(kQvNetErrDisconnected));
            const std::vector<i32> codes = Milestones(log);
            EXPECT_EQ(std::count(codes.begin(), codes.end(), kQvNetErrProxy), 1);
            result = codes.size() >= 2 ? codes[codes.size() - 2] : 0;
        }
        EXPECT_GE(stopwatch.ClockMs(), kTimeoutMs);
        EXPECT_LT(stopwatch.ClockMs(), kTimeoutMs * 3 / 2);
        EXPECT_EQ(result, kQvNetErrProxy);
        const std::vector<std::string> lines = sink.LinesAtLevel(2);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.trace), 1);
        proxy->ReleaseReply();
        ASSERT_TRUE(proxy->WaitForServed(1));
    }
}

// The HTTP client names the origin only after its child opened; here it
// does so 500 ms of clock time late, long after the proxy answered.
class LateNamingHttpClient : public QvNetClientProtocolHttp {
public:
    // Closes while this override still exists: the child's thread calls it.
    ~LateNamingHttpClient() override { static_cast<void>(Close(false)); }

protected:
    QvResult OnChildOpened() override
    {
        QvClock::SleepMs(500);
        return QvNetClientProtocolHttp::OnChildOpened();
    }
};

TEST_F(ProxyClientTest, OwnerNamingTheOriginLateStillGetsAVerifiedTunnel)
{
    QvScopedTimeScale scale;
    auto proxy = StartProxy({kOpened}, "localhost");
    QvNetEventLog log;
    {
        LateNamingHttpClient client;
        ASSERT_EQ(client.Init(network, QvNetEventLog::Callback, &log), kQvOK);
        ASSERT_EQ(client.BeginConnect("https://localhost:8443/secret"), kQvOK);
        ASSERT_EQ(client.Write(IQvNetClient::kCmdHttpGet, nullptr, 0), kQvOK);
        ASSERT_TRUE(log.WaitFor(kQvNetEvtSecure)) << testing::PrintToString(Milestones(log));
        const std::vector<i32> milestones = Milestones(log);
        EXPECT_EQ(std::vector<i32>(milestones.begin(), milestones.begin() + 3),
                  (std::vector<i32>{kQvNetEvtConnected, kQvNetEvtProxyReached, kQvNetEvtSecure}));
        ASSERT_TRUE(QvWaitUntil(
            [&] { return proxy->Received().find("\r\n\r\n", kConnectHead.size()) != std::string::npos; }, kWaitMs));
        EXPECT_EQ(proxy->ServerName(), "localhost");
        const std::string start = kConnectHead + "GET /secret HTTP/1.1\r\nHOST: localhost\r\n";
        EXPECT_EQ(proxy->Received().substr(0, start.size()), start);
    }
}

TEST_F(ProxyClientTest, FailedHandshakeInsideTheTunnelSendsNothing)
{
    struct {
        const char* certificate;
        i32 reason;
    } const cases[] = {{"self-signed", kQvNetErrChainNotVerified}, {"other", kQvNetErrHostMismatch}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.certificate);
        auto proxy = StartProxy({kOpened}, c.certificate, Answer::kWhenReleased);
        QvNetEventLog log;
        ClientPtr client = OpenWithHeldRequest(log, *proxy);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(log.WaitFor(kQvNetErrDisconnected));
        EXPECT_EQ(Milestones(log), (std::vector<i32>{kQvNetEvtConnected, kQvNetEvtProxyReached, c.reason,
                                                     kQvNetErrHandshake, kQvNetErrDisconnected}));
        client.reset();
        ASSERT_TRUE(proxy->WaitForServed(1));
        EXPECT_EQ(proxy->Received(), kConnectHead);
    }
}

// A proxy may answer before the owner names the origin: the tunnel names
// it itself, so the handshake checks the host it was opened for.
TEST_F(ProxyClientTest, TunnelChecksItsOriginWithoutBeingToldIt)
{
    struct {
        const char* certificate;
        std::vector<i32> milestones;
    } const cases[] = {
        {"localhost", {kQvNetEvtConnected, kQvNetEvtProxyReached, kQvNetEvtSecure}},
        {"other",
         {kQvNetEvtConnected, kQvNetEvtProxyReached, kQvNetErrHostMismatch, kQvNetErrHandshake,
          kQvNetErrDisconnected}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.certificate);
        auto proxy = StartProxy({kOpened}, c.certificate);
        QvNetEventLog log;
        ClientPtr client = Connect(log, kTunnelUrl);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(log.WaitUntil([&](const std::vector<QvNetEventLog::Event>& events) {
            return MilestonesOf(events).size() >= c.milestones.size();
        }));
        EXPECT_EQ(Milestones(log), c.milestones);
    }
}

TEST_F(ProxyClientTest, WritesFromAnotherThreadKeepTheirOrderAcrossTheOpening)
{
    auto proxy = StartProxy({kOpened.substr(0, 20), kOpened.substr(20)}, "localhost");
    QvNetEventLog log;
    ClientPtr client = Open(log);
    ASSERT_NE(client, nullptr);
    std::string expected = kRequest;
    for (int i = 0; i < 200; ++i)
        expected += "line " + std::to_string(i) + "\n";
    {
        QvBoundedThread writer([client = client.get()] {
            for (int i = 0; i < 200; ++i) {
                const std::string line = "line " + std::to_string(i) + "\n";
                EXPECT_EQ(client->Write(Bytes(line), static_cast<u32>(line.size())), kQvOK);
                if (i % 20 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ASSERT_TRUE(log.WaitForData(expected.size()));
    EXPECT_EQ(log.Data(), expected);
}

struct HeadCase {
    const char* name;
    const char* url;
    const char* user;  // null: no credentials
    std::string head;
};

TEST_F(ProxyClientTest, ConnectHeadNamesTheOriginAndCarriesTheCredentials)
{
    const HeadCase cases[] = {
        {"no credentials", kTunnelUrl, nullptr, kConnectHead},
        {"credentials", kTunnelUrl, "user",
         "CONNECT localhost:8443 HTTP/1.1\r\nHost: localhost:8443\r\n"
         "Proxy-Authorization: Basic dXNlcjpzM2NyM3QtcGFzcw==\r\n\r\n"},
        {"default port", "proxys://origin.example", nullptr,
         "CONNECT origin.example:443 HTTP/1.1\r\nHost: origin.example:443\r\n\r\n"},
    };
    QvCaptureSink sink;
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(network.SetProxyAuth(c.user != nullptr ? c.user : "", c.user != nullptr ? "s3cr3t-pass" : "",
                                         "Basic"));
        auto proxy = StartProxy({"HTTP/1.1 403 Forbidden\r\n\r\n"}, nullptr, Answer::kWhenReleased);
        QvNetEventLog log;
        ClientPtr client = OpenWithHeldRequest(log, *proxy, c.url);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(log.WaitFor(kQvNetErrDisconnected));
        client.reset();
        ASSERT_TRUE(proxy->WaitForServed(1));
        EXPECT_EQ(proxy->Received(), c.head);
    }
    EXPECT_EQ(sink.Text().find("s3cr3t"), std::string::npos);
    EXPECT_EQ(sink.Text().find("dXNlcjpzM2NyM3QtcGFzcw"), std::string::npos);
}

TEST_F(ProxyClientTest, PlainProxyIsOnlyConnectedTo)
{
    QvLoopbackServer proxy(QvLoopbackServer::Options{});
    ASSERT_TRUE(proxy.Start());
    network.SetProxy("127.0.0.1", proxy.Port(), false);
    QvNetEventLog log;
    ClientPtr client = Connect(log, "proxy://origin.example:8080");
    ASSERT_NE(client, nullptr);
    const std::string request = "GET http://origin.example:8080/x HTTP/1.1\r\nHOST: origin.example\r\n\r\n";
    ASSERT_EQ(client->Write(Bytes(request), static_cast<u32>(request.size())), kQvOK);
    ASSERT_TRUE(log.WaitForData(request.size()));
    EXPECT_EQ(log.Data(), request);
    EXPECT_EQ(Milestones(log), (std::vector<i32>{kQvNetEvtConnected, kQvNetEvtProxyReached}));
    client.reset();
    ASSERT_TRUE(proxy.WaitForServed(1));
    EXPECT_EQ(proxy.Received(), request);
}

TEST_F(ProxyClientTest, UnreachableProxyRaisesTheProxyFailure)
{
    const u16 closedPort = QvLoopbackServer::ClosedPort();
    ASSERT_NE(closedPort, 0u);
    network.SetProxy("127.0.0.1", closedPort, false);
    for (const char* url : {"proxy://origin.example:80", kTunnelUrl}) {
        SCOPED_TRACE(url);
        QvNetEventLog log;
        // No writes: whether one lands before or after the refusal is a race.
        ClientPtr client = Connect(log, url);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(log.WaitFor(kQvNetErrDisconnected));
        const std::vector<i32> codes = Milestones(log);
        ASSERT_GE(codes.size(), 3u);
        EXPECT_LT(codes.front(), 0) << "the connect failure comes first";
        EXPECT_EQ(std::vector<i32>(codes.end() - 2, codes.end()),
                  (std::vector<i32>{kQvNetErrProxy, kQvNetErrDisconnected}));
        EXPECT_EQ(std::count(codes.begin(), codes.end(), kQvNetEvtProxyReached), 0);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), kQvNetErrProxy), 1);
    }
}

TEST_F(ProxyClientTest, ClosingWhileTheTunnelIsPendingRaisesNoFailure)
{
    auto proxy = StartProxy({}, nullptr);
    // The proxy never answers: it only records.
    QvNetEventLog log;
    ClientPtr client = Open(log);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(QvWaitUntil([&] { return proxy->Received() == kConnectHead; }, kWaitMs));
    client.reset();
    EXPECT_EQ(Milestones(log), (std::vector<i32>{kQvNetEvtConnected, kQvNetErrDisconnected}));
    ASSERT_TRUE(proxy->WaitForServed(1));
    EXPECT_EQ(proxy->Received(), kConnectHead);
}

struct BeginCase {
    const char* url;
    bool proxySet;
    QvResult result;
    std::vector<i32> events;
};

TEST_F(ProxyClientTest, BeginConnectRefusesWithoutOpeningASocket)
{
    const BeginCase cases[] = {
        {"tcp://origin.example:80", true, kQvNetErrUnsupportedScheme, {}},
        {"proxys://bad%0D%0Ahost.example:443", true, kQvErrInvalidParameter, {}},
        {"proxy://bad%20host.example:80", true, kQvErrInvalidParameter, {}},
        {"proxys://:443", true, kQvErrInvalidParameter, {}},
        {"proxys://origin.example:443", false, kQvNetErrProxy, {kQvNetErrProxy}},
    };
    for (const BeginCase& c : cases) {
        SCOPED_TRACE(c.url);
        network.SetProxy(c.proxySet ? "127.0.0.1" : "", 9, false);
        QvCaptureSink sink;
        QvNetEventLog log;
        QvNetClientProtocolProxy client;
        ASSERT_EQ(client.Init(network, QvNetEventLog::Callback, &log), kQvOK);
        EXPECT_EQ(client.BeginConnect(c.url), c.result);
        EXPECT_EQ(client.GetState(), IQvNetClient::kStateNoChild);
        EXPECT_EQ(log.Codes(), c.events);
        const bool traced = sink.Text() == "Unsupported protocol sent to QvNetClientProtocolProxy.\n";
        EXPECT_EQ(traced, c.result == kQvNetErrUnsupportedScheme);
    }
}

// A proxy host that no URL can name is still the proxy the user set: every
// request fails through it, none goes around it to the origin.
TEST_F(ProxyClientTest, AProxyHostNoUrlCanNameFailsEveryRequest)
{
    for (const char* proxyHost : {"a/b", "proxy.example?x", "pro xy"}) {
        SCOPED_TRACE(proxyHost);
        QvCaptureSink sink;
        network.SetProxy(proxyHost, 3128, false);
        EXPECT_EQ(sink.Text(), "The proxy's host names no host: requests through the proxy fail.\n");
        EXPECT_TRUE(network.UseProxy("http://origin.example/"));
        for (const char* url : {"proxy://origin.example:80", kTunnelUrl}) {
            QvNetEventLog log;
            QvNetClientProtocolProxy client;
            ASSERT_EQ(client.Init(network, QvNetEventLog::Callback, &log), kQvOK);
            EXPECT_EQ(client.BeginConnect(url), kQvNetErrProxy) << url;
            EXPECT_EQ(client.GetState(), IQvNetClient::kStateNoChild) << url;
            EXPECT_EQ(log.Codes(), std::vector<i32>{kQvNetErrProxy}) << url;
        }
    }
}

TEST_F(ProxyClientTest, SystemProxyOfTheOriginsSchemeIsUsed)
{
    auto proxy = StartProxy({kOpened}, "localhost");
    QvScopedVariables environment;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
        environment.Set(name, nullptr);
    const std::string tunnelProxy = "http://127.0.0.1:" + std::to_string(proxy->Port());
    const u16 closedPort = QvLoopbackServer::ClosedPort();
    ASSERT_NE(closedPort, 0u);
    const std::string plainProxy = "http://127.0.0.1:" + std::to_string(closedPort);
    environment.Set("https_proxy", tunnelProxy.c_str());
    environment.Set("http_proxy", plainProxy.c_str());
    network.SetProxy("", 0, true);

    QvNetEventLog tunnelLog;
    ClientPtr tunnel = Open(tunnelLog);
    ASSERT_NE(tunnel, nullptr);
    ASSERT_TRUE(tunnelLog.WaitForData(kRequest.size()))
        << "events " << testing::PrintToString(tunnelLog.Codes()) << ", proxy got " << proxy->Received().size()
        << " bytes";
    tunnel.reset();

    // No writes: the refusal of the unreachable proxy may come before them.
    QvNetEventLog plainLog;
    ClientPtr plain = Connect(plainLog, "proxy://localhost:8080");
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(plainLog.WaitFor(kQvNetErrDisconnected));
    EXPECT_TRUE(plainLog.WaitFor(kQvNetErrProxy, 0));
}

}  // namespace
