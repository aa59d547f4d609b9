// A fixture for the core suites that talk to the origin stand-in: the server
// (TLS listener under the test certificates, Tolvex accounts, dispatch page)
// runs for the whole suite; every test gets a private home, the test time
// scale, a trace capture and a fresh core through the flat interface.
#pragma once

#include "KwEventLog.h"
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvStandInServer.h"
#include "QvTempFolder.h"
#include "QvTndrCoreApi.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

// Shared by both accounts. StartServer pastes it unescaped between JSON quotes, so a quote or
// backslash in it would break the account text.
inline constexpr const char* kKwPassword = "s3cret-Pass!";
inline constexpr const char* kKwAnnId = "48151623";
inline constexpr const char* kKwPatId = "42424242";

class KwServerTest : public QvClockScaleTest {
public:
    // Takes the dispatch page's settings from the suite, before its first test. A failed start is
    // not reported here: server stays null and SetUp then fails the test with a message.
    static void StartServer(const std::string& dispatchSettings)
    {
        const std::string accounts = std::string(R"({"ping": "wait", "ping_wait": 45, "accounts": [)") +
                                     R"({"name": "ann", "password": ")" + kKwPassword + R"(", "id": ")" + kKwAnnId +
                                     R"(", "mgck": "0123456789ABCDEF", "groups": ["Beta", "Dealers"]},)" +
                                     R"({"name": "pat", "password": ")" + kKwPassword + R"(", "id": ")" + kKwPatId +
                                     R"(", "mgck": "0123456789ABCDEF", "groups": []}]})";
        const std::string certs = QV_TEST_CERTS_DIR;
        server = new QvStandInServer;
        if (!server->Start(QvStandInScript("origin.py"),
                           {"--port", "0", "--tls-port", "0", "--cert", certs + "/localhost.pem", "--key",
                            certs + "/localhost.key", "--tolvex", accounts, "--dispatch", dispatchSettings,
                            "--time-scale", std::to_string(kQvTestTimeScale)})) {
            delete server;
            server = nullptr;
        }
    }
    // Runs after the suite's last test and clears the pointer, so a later suite sharing this
    // static cannot reach the ended server.
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

protected:
    void SetUp() override
    {
        // Comes first because StartCore reads the port through server.
        ASSERT_NE(server, nullptr) << "the origin stand-in did not start";
        ASSERT_EQ(StartCore(), kQvOK);
    }
    // Ends the core while log, the context of its event callback, still exists.
    void TearDown() override { static_cast<void>(QvTC_Terminate()); }

    [[nodiscard]] QvResult StartCore()
    {
        // Kept in a member because the options point into it; RestartCore ends the old core before
        // this line replaces the text.
        host = "localhost:" + std::to_string(server->TlsPort());
        QvTC_OPTIONS options;
        options.callback = &KwEventLog::Record;
        options.context = &log;
        options.secure = true;
        options.httpHost = host.c_str();
        options.tolvexHost = host.c_str();
        options.defaultListPath = "";
        return QvTC_Init("Keyward", 0x01000000, 0x7D010007, options);
    }
    void RestartCore()
    {
        static_cast<void>(QvTC_Terminate());
        // Cleared after the old core has ended, so that its last events are dropped too.
        log.Clear();
        ASSERT_EQ(StartCore(), kQvOK);
    }
    static std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Every trace line and every file below the home, as one text.
    std::string TracesAndFiles() const
    {
        std::string all;
        for (const QvCaptureSink::Line& line : traces.Lines())
            all += line.text;
        for (const char* file : {"/xdg-config/Quorvel/com.quorvel.tandrelcore.conf"})
            all += ReadAll(home.Home() + file);
        return all;
    }

    static inline QvStandInServer* server = nullptr;
    QvTempHome home{QvTempHome::Xdg::kSet};
    QvCaptureSink traces;
    KwEventLog log;
    std::string host;
};
