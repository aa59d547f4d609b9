// The application as the network tests play it: it gives the User-Agent line
// the test set (none at first) and keeps the proxy challenges it is told of,
// in order. Any thread: a redirect asks for the line, and a challenge
// arrives, on a connection's read thread.
#pragma once

#include "QvNetwork.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

class QvTestNetApp : public IQvNetworkClientApp {
public:
    QvStringEx GetHTTPUserAgentString() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return userAgentLine.c_str();
    }
    void SetHTTPSessionCookie(const QvStringEx&, const QvStringEx&, const QvStringEx&) override {}
    void HTTPProxyAuthRequest(const QvStringEx& challenge) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        challenges.emplace_back(static_cast<const char*>(challenge));
    }

    // The whole line, "User-Agent: ..."; empty for none.
    void SetUserAgentLine(std::string line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        userAgentLine = std::move(line);
    }

    std::vector<std::string> Challenges() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return challenges;
    }

private:
    mutable std::mutex mutex;
    std::string userAgentLine;
    std::vector<std::string> challenges;
};
