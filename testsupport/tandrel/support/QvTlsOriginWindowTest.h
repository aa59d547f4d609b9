// The main window suites that reach the web origin stand-in over TLS: one
// origin for the suite, which its SetUpTestSuite starts with the suite's own
// arguments (listeners, certificates and the test time scale added here; a
// suite whose tests each need a fresh origin starts it before this SetUp),
// the program pointed at it with network bounds for a loaded machine, and the
// origin's records counted from a point of each test. UI thread.
#pragma once

#include "QvClockScale.h"
#include "QvStandInServer.h"
#include "QvTestDisplay.h"
#include "QvTlsOrigin.h"

#include "support/QvMainWindowTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class QvTlsOriginWindowTest : public QvMainWindowTest {
public:
    static void TearDownTestSuite() { origin.reset(); }

protected:
    // From SetUpTestSuite (or a test's SetUp), on tlsPort (0: any, else a
    // restart on the port a stopped origin had); a test fails when the
    // origin does not start.
    static void StartOrigin(std::vector<std::string> arguments, int tlsPort = 0)
    {
        arguments.insert(arguments.end(), {"--time-scale", std::to_string(kQvTestTimeScale)});
        origin.reset(QvStartTlsOrigin(QV_TEST_CERTS_DIR, arguments, tlsPort));
    }

    // The display (else the test is skipped) and the suite's origin.
    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        ASSERT_NE(origin, nullptr);
    }

    // The program's arguments that send its web traffic (and, asked, its
    // Tolvex traffic) to the origin.
    static std::vector<std::string> OriginArguments(bool tolvex = false)
    {
        const std::string host = "localhost:" + std::to_string(origin->TlsPort());
        std::vector<std::string> arguments{"-http=" + host};
        if (tolvex)
            arguments.push_back("-tolvex=" + host);
        return arguments;
    }

    // Network time-outs far above a loaded machine's TLS handshake with the
    // stand-in, from the start-up step that sets them.
    void BoundNetworkForALoadedMachine()
    {
        app.AfterStep(13, [this] { app.GetOptions().networkTimeout = 600; });
    }

    // The origin's records from here on are the test's.
    void CountRecordsFromHere() { recordsBefore = origin->Records().size(); }

    static inline std::unique_ptr<QvStandInServer> origin;
    size_t recordsBefore = 0;
};
