// The session cookie: what the application is told when it is set and
// cleared, which requests may carry it, and the refusal of a cookie text that
// could break a request head.
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvNetworkMac.h"
#include "QvTempFolder.h"
#include "support/QvTestSecretStore.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// One call to the application, copied into strings of its own so that it can be compared after the
// call's arguments are gone.
struct CookieCall {
    std::string site;
    std::string name;
    std::string value;
    // Lets a whole vector of calls be compared at once, which checks their number and order as
    // well as their texts.
    bool operator==(const CookieCall&) const = default;
};

std::string Text(const QvStringEx& text)
{
    return static_cast<const char*>(text);
}

// googletest finds this operator through the type's namespace and prints the three fields when a
// comparison fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const CookieCall& call)
{
    return out << "{" << call.site << ", " << call.name << ", " << call.value << "}";
}

// Stands in for the application and only records: tests clear the calls before the step they look
// at and compare the list after it.
class RecordingApp : public IQvNetworkClientApp {
public:
    QvStringEx GetHTTPUserAgentString() override { return "User-Agent: Test/1.0"; }
    void SetHTTPSessionCookie(const QvStringEx& site, const QvStringEx& name, const QvStringEx& value) override
    {
        calls.push_back({Text(site), Text(name), Text(value)});
    }
    void HTTPProxyAuthRequest(const QvStringEx&) override {}

    std::vector<CookieCall> calls;
};

// SetUp hands the network a pointer to app, and TearDown takes the network down again while app
// still exists. The members are destroyed in reverse order, so the network also goes before the
// application and the home folder.
class NetSessionTest : public QvClockScaleTest {
protected:
    void SetUp() override
    {
        QvSetConsoleTrace(false);
        // An empty host with the system flag off means no proxy, whatever the proxy variables of
        // the machine say.
        network->SetProxy("", 0, false);
        ASSERT_EQ(network->Init(&app), kQvOK);
    }
    void TearDown() override { EXPECT_EQ(network->UnInit(), kQvOK); }

    QvTempHome home{QvTempHome::Xdg::kSet};
    RecordingApp app;
    std::unique_ptr<QvNetworkMac> network = std::make_unique<QvNetworkMac>(std::make_shared<QvTestSecretStore>());
    QvCaptureSink traces;
};

TEST_F(NetSessionTest, SettingTellsTheApplicationSiteNameAndValue)
{
    const struct {
        const char* url;
        const char* cookie;
        CookieCall told;
    } cases[] = {
        {"tolvexs://localhost:8443/tolvex/", "SESSION_ID=abc123", {"http://localhost", "SESSION_ID", "abc123"}},
        {"https://user:pw@Tolvex.Example:99/x?y", "a=b=c", {"http://Tolvex.Example", "a", "b=c"}},
        {"http://host/", "=v", {"http://host", "", "v"}},
        {"http://host/", "no-equals-sign", {"http://host", "", ""}},
        {"http://h\u00f6st/", "n\u00e4me=v\u00e4lue", {"http://h\u00f6st", "n\u00e4me", "v\u00e4lue"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Emptied for each case, so the comparison below shows that one setting makes exactly one
        // call, also when it replaces an earlier cookie.
        app.calls.clear();
        network->SetSessionIdString(c.url, c.cookie);
        EXPECT_EQ(app.calls, std::vector<CookieCall>{c.told});
        // The kept text is the whole cookie, even where the application was told an empty name and
        // value.
        EXPECT_EQ(Text(network->GetSessionIdString()), c.cookie);
    }
}

// The clearing call passes only a URL, so the name SESSION_ID that the application is told comes
// from the cookie kept until then.
TEST_F(NetSessionTest, ClearingTellsAnEmptySessionIdAndForgetsTheCookie)
{
    network->SetSessionIdString("tolvexs://localhost:8443/tolvex/", "SESSION_ID=abc123");
    // Drops the call made by the setting, so that only the clearing is compared.
    app.calls.clear();
    network->ClearSessionIdString("tolvexs://localhost:8443/tolvex/");
    EXPECT_EQ(app.calls, (std::vector<CookieCall>{{"http://localhost", "SESSION_ID", ""}}));
    EXPECT_EQ(Text(network->GetSessionIdString()), "");
    EXPECT_EQ(Text(network->GetSessionIdString("https://localhost:8443/")), "");
}

TEST_F(NetSessionTest, WithoutAnApplicationTheCookieIsStillKept)
{
    // This object is never given to Init and so has no application to tell; setting and clearing
    // must work without one.
    QvNetworkMac alone(std::make_shared<QvTestSecretStore>());
    alone.SetSessionIdString("https://localhost/", "SESSION_ID=abc");
    EXPECT_EQ(Text(alone.GetSessionIdString("https://localhost/")), "SESSION_ID=abc");
    alone.ClearSessionIdString("https://localhost/");
    EXPECT_EQ(Text(alone.GetSessionIdString()), "");
}

struct ScopeCase {
    const char* setFor;
    const char* request;
    bool carries;
};

TEST_F(NetSessionTest, ARequestCarriesTheCookieOnlyWithinItsScope)
{
    const ScopeCase cases[] = {
        // Set for a TLS URL: the same host, over TLS only.
        {"tolvexs://localhost:8443/tolvex/", "https://localhost:8443/", true},
        {"tolvexs://localhost:8443/tolvex/", "https://localhost:9999/other", true},
        {"tolvexs://localhost:8443/tolvex/", "HTTPS://LOCALHOST/", true},
        {"tolvexs://localhost:8443/tolvex/", "tolvexs://localhost/tolvex/", true},
        {"tolvexs://localhost:8443/tolvex/", "http://localhost:8443/", false},
        {"tolvexs://localhost:8443/tolvex/", "tolvex://localhost/tolvex/", false},
        {"tolvexs://localhost:8443/tolvex/", "https://127.0.0.1:8443/", false},
        {"tolvexs://localhost:8443/tolvex/", "https://127.0.0.2:8443/", false},
        {"tolvexs://localhost:8443/tolvex/", "https://localhost.example/", false},
        {"tolvexs://localhost:8443/tolvex/", "https://example/localhost", false},
        {"tolvexs://localhost:8443/tolvex/", "https://localhost:x@example/", false},
        {"tolvexs://localhost:8443/tolvex/", "", false},
        // User information names no host: the cookie belongs to the host after it.
        {"tolvexs://user@localhost:8443/tolvex/", "https://localhost:8443/", true},
        {"tolvexs://user@localhost:8443/tolvex/", "http://localhost:8443/", false},
        {"tolvexs://user@localhost:8443/tolvex/", "https://user/", false},
        {"tolvexs://localhost:8443/tolvex/", "https://user@localhost/", true},
        {"https://Tolvex.Example/", "https://tolvex.example/x", true},
        {"https://Tolvex.Example/", "http://tolvex.example/x", false},
        // Set for a plain URL: the same host, either way.
        {"http://localhost/", "http://localhost/x", true},
        {"http://localhost/", "https://localhost/x", true},
        {"http://localhost/", "http://127.0.0.1/x", false},
        {"tolvex://localhost/", "https://localhost/x", true},
    };
    for (const ScopeCase& c : cases) {
        SCOPED_TRACE(std::string(c.setFor) + " -> " + c.request);
        // Each setting replaces the cookie and scope of the case before, so no clearing is needed
        // in between.
        network->SetSessionIdString(c.setFor, "SESSION_ID=abc");
        EXPECT_EQ(Text(network->GetSessionIdString(c.request)), c.carries ? "SESSION_ID=abc" : "");
        EXPECT_EQ(Text(network->GetSessionIdString()), "SESSION_ID=abc") << "the unscoped form tells a session exists";
    }
}

// A line break inside the cookie would end its header line: "abc\r\nX-Evil: 1" would add a header
// of its own to the request. Tab, 0x01 and 0x7F are refused as well.
TEST_F(NetSessionTest, ACookieHoldingAControlCharacterIsRefused)
{
    const char* cookies[] = {"SESSION_ID=abc\r\nX-Evil: 1", "SESSION_ID=abc\n", "SESSION_ID=a\rb",
                             "SESSION_ID=a\tb",            "SESSION_ID=a\x01",  "SESSION_ID=a\x7F"};
    for (const char* cookie : cookies) {
        // Printed in escaped form, so that the control characters stay readable in the test's
        // output.
        SCOPED_TRACE(testing::PrintToString(cookie));
        // A valid cookie is set first to show that a refusal also drops the one kept before,
        // instead of leaving it in use.
        network->SetSessionIdString("https://localhost/", "SESSION_ID=earlier");
        app.calls.clear();
        traces.Clear();
        network->SetSessionIdString("https://localhost/", cookie);
        EXPECT_EQ(Text(network->GetSessionIdString()), "") << "no cookie is kept";
        EXPECT_EQ(Text(network->GetSessionIdString("https://localhost/")), "");
        EXPECT_TRUE(app.calls.empty());
        const std::vector<QvCaptureSink::Line> lines = traces.Lines();
        // Must stop the test on failure, because the first line is read next.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, 2u);
        // The refusal is traced once, and neither the cookie's name nor its value may appear in
        // that line.
        EXPECT_EQ(lines[0].text.find("abc"), std::string::npos) << lines[0].text;
        EXPECT_EQ(lines[0].text.find("SESSION_ID"), std::string::npos) << lines[0].text;
    }
}

TEST_F(NetSessionTest, NoTraceHoldsTheCookie)
{
    network->SetSessionIdString("tolvexs://localhost:8443/tolvex/", "SESSION_ID=s3cr3t-c00kie");
    // The results are thrown away: the calls are made only for what they might trace, one with a
    // matching host and one without.
    static_cast<void>(network->GetSessionIdString("https://localhost:8443/"));
    static_cast<void>(network->GetSessionIdString("http://elsewhere/"));
    network->ClearSessionIdString("tolvexs://localhost:8443/tolvex/");
    // The line break makes this one a refused cookie, which brings the trace of the refusal into
    // the check.
    network->SetSessionIdString("https://localhost/", "SESSION_ID=s3cr3t-c00kie\r\n");
    EXPECT_EQ(traces.Text().find("s3cr3t"), std::string::npos) << traces.Text();
}

}  // namespace
