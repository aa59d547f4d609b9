// The web origin stand-in on loopback with a TLS listener under the test
// certificates, as the suites that fetch from it start it, on tlsPort (0: any).
// Returns null (and the test fails) when it does not start; the caller owns the
// server.
#pragma once

#include "QvStandInServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

inline QvStandInServer* QvStartTlsOrigin(const std::string& certsDir,
                                         const std::vector<std::string>& extraArguments = {}, int tlsPort = 0)
{
    std::vector<std::string> arguments{"--port",     "0",
                                       "--tls-port", std::to_string(tlsPort),
                                       "--cert",     certsDir + "/localhost.pem",
                                       "--key",      certsDir + "/localhost.key"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    auto server = std::make_unique<QvStandInServer>();
    if (!server->Start(QvStandInScript("origin.py"), arguments)) {
        ADD_FAILURE() << "the origin stand-in did not start";
        return nullptr;
    }
    return server.release();
}
