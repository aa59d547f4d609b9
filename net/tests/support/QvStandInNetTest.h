// The fixture the end-to-end suites of the HTTP client share. Once per suite
// it starts the origin stand-in (sim/server/origin.py) with the test
// certificates of QV_TEST_CERTS_DIR, trusted through SSL_CERT_FILE. Each test
// gets a temporary home, the test application, a network object with its
// proxy password in memory, no proxy and the proxy credentials set, and a
// capture of the trace lines; afterwards no origin request may have carried
// the credentials and no trace line may hold a secret. The test's main
// thread owns it; the stand-ins' records may be read from any thread.
#pragma once

#include "QvCaptureSink.h"
#include "QvNetworkMac.h"
#include "QvSecretsMemory.h"
#include "QvStandInServer.h"
#include "QvTempFolder.h"
#include "QvTrace.h"
#include "support/QvNetEventLog.h"
#include "support/QvTestNetApp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

class QvStandInNetTest : public testing::Test {
public:
    static void SetUpTestSuite()
    {
        QvSetConsoleTrace(false);
        origin = StartOrigin("localhost").release();
    }
    static void TearDownTestSuite()
    {
        delete origin;
        origin = nullptr;
    }

protected:
    using Events = std::vector<QvNetEventLog::Event>;

    struct ClientFreer {
        QvNetwork* network;
        void operator()(IQvNetClient* client) const { network->FreeNetworkClient(client); }
    };
    using ClientPtr = std::unique_ptr<IQvNetClient, ClientFreer>;

    static inline const std::string kCerts = QV_TEST_CERTS_DIR;
    static inline const std::string kProxyUser = "proxyuser";
    static inline const std::string kProxyPassword = "pr0xy-Secret!";
    static inline const std::string kProxyCredentials = kProxyUser + ":" + kProxyPassword;

    static std::string Base64(const std::string& text)
    {
        const QvStringEx encoded = QvStringEx(text.c_str()).ToBase64();
        return std::string(static_cast<const char*>(encoded), encoded.LengthBytes());
    }

    // Byte i of the origin's pattern bodies is i % 251.
    static std::string Pattern(std::size_t size)
    {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i)
            bytes += static_cast<char>(i % 251);
        return bytes;
    }

    static auto HasCode(i32 code)
    {
        return [code](const QvNetEventLog::Event& event) { return event.code == code; };
    }

    static bool Has(const Events& events, i32 code) { return IndexOf(events, code) < events.size(); }

    // The position of the first event with the code; events.size() when none.
    static std::size_t IndexOf(const Events& events, i32 code)
    {
        const auto found = std::find_if(events.begin(), events.end(), HasCode(code));
        return static_cast<std::size_t>(found - events.begin());
    }

    static std::size_t Count(const Events& events, i32 code)
    {
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), HasCode(code)));
    }

    // An origin stand-in serving with the certificate "<certificate>.pem",
    // given the extra arguments too; null, with a failure, when it did not
    // start.
    static std::unique_ptr<QvStandInServer> StartOrigin(const std::string& certificate,
                                                        const std::vector<std::string>& extra = {})
    {
        auto server = std::make_unique<QvStandInServer>();
        std::vector<std::string> arguments = {"--port", "0", "--tls-port", "0", "--cert",
                                              kCerts + "/" + certificate + ".pem", "--key",
                                              kCerts + "/" + certificate + ".key"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        if (!server->Start(QvStandInScript("origin.py"), arguments)) {
            ADD_FAILURE() << "the origin stand-in with " << certificate << ".pem did not start";
            return nullptr;
        }
        return server;
    }

    void SetUp() override
    {
        ASSERT_NE(origin, nullptr);
        network.SetProxy("", 0, false);
        ASSERT_EQ(network.Init(&app), kQvOK);
        ASSERT_TRUE(network.SetProxyAuth(kProxyUser.c_str(), kProxyPassword.c_str(), "Basic"));
        originRecordsBefore = origin->Records().size();
    }

    void TearDown() override
    {
        if (origin != nullptr) {
            for (const QvStandInRecord& record : origin->Records())
                EXPECT_FALSE(record.Header("Proxy-Authorization")) << "the origin saw " << record.requestLine;
        }
        const std::string traced = traces.Text();
        for (const std::string& secret : traceSecrets)
            EXPECT_EQ(traced.find(secret), std::string::npos) << "a trace line holds " << secret;
        EXPECT_EQ(network.UnInit(), kQvOK);
    }

    ClientPtr Open(const std::string& url, QvNetEventLog& log)
    {
        return ClientPtr(network.OpenNetworkClient(url.c_str(), QvNetEventLog::Callback, &log, true),
                         ClientFreer{&network});
    }

    // One request on a new client; the events up to the response's end (or
    // the connection's end when untilDisconnect is set or it fails).
    Events Fetch(const std::string& url, IQvNetClient::CMD command = IQvNetClient::kCmdHttpGet,
                 const std::string& body = "", bool untilDisconnect = false)
    {
        QvNetEventLog log;
        ClientPtr client = Open(url, log);
        EXPECT_NE(client, nullptr) << url;
        if (client == nullptr)
            return {};
        EXPECT_EQ(client->Write(command, reinterpret_cast<const u8*>(body.data()), static_cast<u32>(body.size())),
                  kQvOK);
        EXPECT_TRUE(log.WaitUntil([&](const Events& events) {
            return Has(events, kQvNetErrDisconnected) || (!untilDisconnect && Has(events, kQvNetEvtHttpComplete));
        })) << url;
        return log.Events();
    }

    static inline QvStandInServer* origin = nullptr;

    QvTempHome home{QvTempHome::Xdg::kSet};
    QvCaptureSink traces;
    // What no trace line may hold; a suite adds its own secrets.
    std::vector<std::string> traceSecrets{kProxyPassword, Base64(kProxyCredentials)};
    QvTestNetApp app;
    QvNetworkMac network{std::make_shared<qvsecrets::MemoryStore>()};
    std::size_t originRecordsBefore = 0;
};
