// TLS sockets against the loopback TLS server, with the test authority made
// by the test_certs fixture (trusted through SSL_CERT_FILE, once through
// SetSecurityCAFile).
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvLoopbackServer.h"
#include "QvNetworkMac.h"
#include "QvTempFolder.h"
#include "QvTrace.h"
#include "support/QvNetEventLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr i32 kDisconnected = kQvNetErrDisconnected;
const std::string kCerts = QV_TEST_CERTS_DIR;
// An array, not a pointer, so sizeof counts the closing null as well; the tests use sizeof kSecret
// - 1, which is 14 bytes, for what is written and what is awaited back.
const char kSecret[] = "SECRET-REQUEST";

std::string CertPath(const std::string& name)
{
    return kCerts + "/" + name;
}

std::string ClientPassPhrase()
{
    // getline drops the line end, which is not part of the pass phrase. If the file can't be
    // opened the result is an empty string, which ClientKeyWithPassPhrase rejects before using it.
    std::ifstream in(CertPath("client.pass"));
    std::string text;
    std::getline(in, text);
    return text;
}

// The codes after "connected", without data and idle events.
std::vector<i32> AfterConnect(const QvNetEventLog& log)
{
    std::vector<i32> codes;
    bool connected = false;
    for (i32 code : log.Codes()) {
        // The flag is tested before it is updated, so the connected event itself stays out, as
        // does whatever came before it. The codes connected, secure, data, disconnected thus give
        // secure, disconnected. Data and idle events are left out because their number depends on
        // timing.
        if (connected && code != kQvNetEvtData && code != kQvNetEvtIdle)
            codes.push_back(code);
        connected = connected || code == kQvNetEvtConnected;
    }
    return codes;
}

class NetTlsTest : public ::testing::Test {
protected:
    void SetUp() override { QvSetConsoleTrace(false); }

    std::unique_ptr<QvLoopbackServer> StartServer(const std::string& certificate,
                                                  QvLoopbackServer::Behaviour behaviour =
                                                      QvLoopbackServer::Behaviour::kEcho,
                                                  const std::string& clientCA = "", std::size_t bytes = 0)
    {
        // The certificate argument is a base name: "expired" picks expired.pem and expired.key
        // from the certificate folder. The clientCA argument, in contrast, is a full path.
        QvLoopbackServer::Options options;
        options.sendBytes = bytes;
        options.tls = true;
        options.behaviour = behaviour;
        options.certificateFile = CertPath(certificate + ".pem");
        options.keyFile = CertPath(certificate + ".key");
        options.clientCAFile = clientCA;
        auto server = std::make_unique<QvLoopbackServer>(options);
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value. After a failed start the server object is therefore still returned and the test
        // runs on.
        EXPECT_TRUE(server->Start());
        return server;
    }

    // Connects, names the expected peer (unless null), starts TLS and queues
    // the secret request.
    IQvNetClient* Open(QvNetwork& network, QvNetEventLog& log, const std::string& host, u16 port,
                       const char* peerName)
    {
        const std::string url = "ssl://" + host + ":" + std::to_string(port);
        IQvNetClient* client = network.OpenNetworkClient(url.c_str(), QvNetEventLog::Callback, &log, true);
        if (client == nullptr)
            return nullptr;
        if (peerName != nullptr) {
            const QvStringEx name(peerName);
            // The payload is a pointer, not text: Write gets the address of a variable holding the
            // QvStringEx address, and the length is the size of that pointer. Passing the
            // characters themselves would be read as an address.
            const QvStringEx* pointer = &name;
            EXPECT_EQ(client->Write(IQvNetClient::kCmdPeerName, reinterpret_cast<const u8*>(&pointer),
                                    sizeof pointer),
                      kQvOK);
        }
        // The order matters. The peer name goes in before TLS starts, since the certificate is
        // compared with it, and the request is written at once, without waiting for the handshake.
        // That lets the failure tests prove that a request already handed over stays off the wire.
        EXPECT_EQ(client->Write(IQvNetClient::kCmdStartTls, nullptr, 0), kQvOK);
        EXPECT_EQ(client->Write(reinterpret_cast<const u8*>(kSecret), sizeof kSecret - 1), kQvOK);
        return client;
    }

    QvScopedTimeScale timeScale;
    // Each Init reads the proxy credentials from this home, not the user's.
    QvTempHome home{QvTempHome::Xdg::kSet};
};

TEST_F(NetTlsTest, VerifiedSessionEchoesAndSendsTheName)
{
    QvNetworkMac network;
    ASSERT_EQ(network.Init(nullptr), kQvOK);
    auto server = StartServer("localhost");
    QvNetEventLog log;
    IQvNetClient* client = Open(network, log, "localhost", server->Port(), "localhost");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(log.WaitForData(sizeof kSecret - 1));
    EXPECT_EQ(log.Data(), kSecret);
    network.FreeNetworkClient(client);
    // The log is read after the client is freed, because the expected list ends with the
    // disconnect. Reading it straight after the echo could miss that last code.
    EXPECT_EQ(AfterConnect(log), (std::vector<i32>{kQvNetEvtSecure, kDisconnected}));
    EXPECT_EQ(server->ServerName(), "localhost");
    EXPECT_EQ(server->Received(), kSecret);
}

struct CertificateCase {
    const char* certificate;
    const char* host;
    const char* peerName;  // null: no command 1
    // The first entry also steers the test: kQvNetEvtSecure means an echo is awaited, anything
    // else means the connection must end by itself.
    std::vector<i32> events;
    const char* mismatchText;  // the text of kQvNetErrHostMismatch, when raised
};

TEST_F(NetTlsTest, ServerCertificatesGiveTheirEventsWhateverTheOwnerAnswers)
{
    const i32 ok = kQvNetEvtSecure;
    const i32 chain = kQvNetErrChainNotVerified;
    const i32 host = kQvNetErrHostMismatch;
    const i32 failed = kQvNetErrHandshake;
    // An accepted certificate gives two codes, a refused one three: the reason, the handshake
    // failure, the disconnect. "LocalHost" is accepted for the localhost certificate, so case
    // doesn't count. Without a peer name the check is not skipped: the certificate is compared
    // with an empty name and refused.
    const CertificateCase cases[] = {
        {"other", "localhost", "localhost", {host, failed, kDisconnected}, "'other.example' doesn't match 'localhost'\n"},
        {"localhost", "localhost", "LocalHost", {ok, kDisconnected}, nullptr},
        {"cn-only", "localhost", "localhost", {ok, kDisconnected}, nullptr},
        {"localhost", "127.0.0.1", "127.0.0.1", {ok, kDisconnected}, nullptr},
        {"other", "127.0.0.1", "127.0.0.1", {host, failed, kDisconnected}, "'other.example' doesn't match '127.0.0.1'\n"},
        {"self-signed", "localhost", "localhost", {chain, failed, kDisconnected}, nullptr},
        {"expired", "localhost", "localhost", {chain, failed, kDisconnected}, nullptr},
        {"localhost", "localhost", nullptr, {host, failed, kDisconnected}, "'localhost' doesn't match ''\n"},
    };
    // Three answers times eight rows give 24 sessions. The expected events don't depend on the
    // answer, so an owner returning kQvOK for a bad certificate can't get it accepted.
    for (const i32 answer : {kQvOK, kQvErrCancelled, 1}) {
        for (const CertificateCase& c : cases) {
            SCOPED_TRACE(std::string(c.certificate) + " for " + (c.peerName ? c.peerName : "(none)") + ", answer " +
                         std::to_string(answer));
            QvNetworkMac network;
            ASSERT_EQ(network.Init(nullptr), kQvOK);
            auto server = StartServer(c.certificate);
            QvNetEventLog log;
            log.onEvent = [answer](i32 event, IQvNetClient*, u8*, u32) {
                // Only the two verification events get the answer under test; the others get 0, so
                // that a difference can come from nothing else.
                return event == kQvNetErrChainNotVerified || event == kQvNetErrHostMismatch ? answer : 0;
            };
            IQvNetClient* client = Open(network, log, c.host, server->Port(), c.peerName);
            ASSERT_NE(client, nullptr);
            // An accepted session stays open, so the echo must be awaited before the client is
            // freed. A refused one never echoes, and waiting for data there would fail.
            if (c.events.front() == ok) {
                ASSERT_TRUE(log.WaitForData(sizeof kSecret - 1));
            } else {
                ASSERT_TRUE(log.WaitFor(kDisconnected));
            }
            network.FreeNetworkClient(client);
            EXPECT_EQ(AfterConnect(log), c.events);
            if (c.mismatchText != nullptr) {
                for (const QvNetEventLog::Event& event : log.Events()) {
                    if (event.code == host) {
                        // The event data includes the closing null, hence the + 1. "'localhost'
                        // doesn't match ''" with its line feed is 29 characters, so 30 bytes are
                        // compared; a plain comparison with the C string would fail on the length.
                        EXPECT_EQ(event.data, std::string(c.mismatchText, std::strlen(c.mismatchText) + 1));
                    }
                }
            }
            // After a failed handshake not one byte of the request went out.
            ASSERT_TRUE(server->WaitForServed(1));
            if (c.events.front() == ok) {
                EXPECT_EQ(server->Received(), kSecret);
            } else {
                // Searching for the first word also catches a request that was cut off after six
                // bytes, which a comparison with the full text would let pass.
                EXPECT_EQ(server->Received().find("SECRET"), std::string::npos);
            }
        }
    }
}

TEST_F(NetTlsTest, SilentServerTimesOutTheHandshake)
{
    QvNetworkMac network;
    ASSERT_EQ(network.Init(nullptr), kQvOK);
    auto server = StartServer("localhost", QvLoopbackServer::Behaviour::kNeverHandshake);
    QvNetEventLog log;
    // Started before the connection is opened, so the time measured covers the whole handshake
    // wait. Only a lower bound is checked, since a busy machine can add to it.
    QvStopwatch stopwatch;
    IQvNetClient* client = Open(network, log, "localhost", server->Port(), "localhost");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(log.WaitFor(kDisconnected));
    EXPECT_GE(stopwatch.ClockMs(), QvNetwork::kDefaultHandshakeTimeoutMs);
    network.FreeNetworkClient(client);
    EXPECT_EQ(AfterConnect(log), (std::vector<i32>{kQvNetErrHandshake, kDisconnected}));
    ASSERT_TRUE(server->WaitForServed(1));
    EXPECT_EQ(server->Received().find("SECRET"), std::string::npos);
}

TEST_F(NetTlsTest, AuthorityGivenAsCAFile)
{
    const char* previous = std::getenv("SSL_CERT_FILE");
    // Copied into a string because the pointer from getenv may no longer be valid after setenv
    // changes the same variable.
    const std::string saved = previous != nullptr ? previous : "";
    // The default trust locations now hold only an unrelated certificate.
    ::setenv("SSL_CERT_FILE", CertPath("self-signed.pem").c_str(), 1);
    {
        QvNetworkMac network;
        // The authority file is named before Init, like the key settings in
        // ClientKeyWithPassPhrase. The block ends the network and the server before the variable
        // is put back.
        ASSERT_EQ(network.SetSecurityCAFile(CertPath("ca.pem").c_str()), kQvOK);
        ASSERT_EQ(network.Init(nullptr), kQvOK);
        auto server = StartServer("localhost");
        QvNetEventLog log;
        IQvNetClient* client = Open(network, log, "localhost", server->Port(), "localhost");
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(log.WaitForData(sizeof kSecret - 1));
        network.FreeNetworkClient(client);
        EXPECT_EQ(AfterConnect(log), (std::vector<i32>{kQvNetEvtSecure, kDisconnected}));
    }
    ::setenv("SSL_CERT_FILE", saved.c_str(), 1);
}

TEST_F(NetTlsTest, ClientKeyWithPassPhrase)
{
    const std::string passPhrase = ClientPassPhrase();
    ASSERT_FALSE(passPhrase.empty());
    // Created before both networks so that it captures the traces of the failing Init as well as
    // those of the working session.
    QvCaptureSink sink;
    {
        QvNetworkMac wrong;
        // The results of the setters are dropped on purpose: the outcome that counts is that of
        // Init, where a wrong pass phrase shows as kQvNetErrSslSetup before there is any
        // connection.
        static_cast<void>(wrong.SetSecurityKeyFile(CertPath("client.key").c_str()));
        static_cast<void>(wrong.SetSecurityCertificateFile(CertPath("client.pem").c_str()));
        static_cast<void>(wrong.SetSecurityPassword("not the pass phrase"));
        EXPECT_EQ(wrong.Init(nullptr), kQvNetErrSslSetup);
    }
    QvNetworkMac network;
    static_cast<void>(network.SetSecurityKeyFile(CertPath("client.key").c_str()));
    static_cast<void>(network.SetSecurityCertificateFile(CertPath("client.pem").c_str()));
    static_cast<void>(network.SetSecurityPassword(passPhrase.c_str()));
    ASSERT_EQ(network.Init(nullptr), kQvOK);
    auto server = StartServer("localhost", QvLoopbackServer::Behaviour::kEcho, CertPath("ca.pem"));
    QvNetEventLog log;
    IQvNetClient* client = Open(network, log, "localhost", server->Port(), "localhost");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(log.WaitForData(sizeof kSecret - 1));
    network.FreeNetworkClient(client);
    EXPECT_EQ(server->HandshakesDone(), 1);
    EXPECT_EQ(server->Received(), kSecret);
    // An empty pass phrase would be found at position 0 and fail this check for no reason, which
    // the ASSERT_FALSE at the top rules out.
    EXPECT_EQ(sink.Text().find(passPhrase), std::string::npos);
    EXPECT_EQ(sink.Text().find("not the pass phrase"), std::string::npos);
}

TEST_F(NetTlsTest, CloseInDataCallbackThenDeleteInFinalEvent)
{
    QvNetworkMac network;
    ASSERT_EQ(network.Init(nullptr), kQvOK);
    auto server = StartServer("localhost", QvLoopbackServer::Behaviour::kSendThenIdle, "", 20000);
    QvNetEventLog log;
    log.onEvent = [](i32 event, IQvNetClient* self, u8*, u32) {
        if (event == kQvNetEvtData) {
            // Runs for each data event, so should the 20000 bytes arrive in several pieces, a
            // repeated Close must return kQvOK too.
            EXPECT_EQ(self->Close(true), kQvOK);
        } else if (event == kDisconnected) {
            // The callback deletes the client, so the test has no FreeNetworkClient call and must
            // not touch the pointer after the wait below. Freeing it there would delete it twice.
            delete self;
        }
        return 0;
    };
    IQvNetClient* client = Open(network, log, "localhost", server->Port(), "localhost");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(log.WaitFor(kDisconnected));
    const std::vector<i32> codes = log.Codes();
    // Close must lead to exactly one final event: a second one would run the delete above on an
    // object that is already gone.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kDisconnected), 1);
}

}  // namespace
