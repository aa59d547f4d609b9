// The network object's proxy settings: an explicit proxy, the system flag
// and the system lookup for a target URL. Each case sets the proxy
// variables itself and restores them after; GNOME's settings are read from
// GSettings' memory backend at their defaults (mode "none").
#include "QvNetworkMac.h"
#include "QvScopedVariables.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Variables = std::vector<std::pair<const char*, const char*>>;

// Both spellings of each name are listed, since a case that sets one could otherwise be answered
// by the other one left over from the shell that runs the tests.
const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "no_proxy",   "NO_PROXY"};

// Clears every proxy variable, then sets the given ones.
void GiveEnvironment(QvScopedVariables& environment, const Variables& variables)
{
    // Clearing has to come first: a case names only the variables it needs, and an inherited one,
    // such as NO_PROXY, would change its answer.
    for (const char* name : kProxyVariables)
        environment.Set(name, nullptr);
    for (const auto& [name, value] : variables)
        environment.Set(name, value);
}

// One row holds the settings, the environment, the target and the expected answers. Rows that
// expect no proxy also expect an empty host, port 0 and an empty URL.
struct SettingsCase {
    // Becomes the suffix of the test's name, so googletest needs it to be unique among the rows
    // and made of letters, digits and underscores.
    const char* name;
    const char* host;  // SetProxy's arguments
    u32 port;
    bool useSystem;
    Variables variables;
    const char* target;  // null: the default target
    // What GetProxy, UseProxy and GetProxyUrl answer for the target.
    bool uses;
    const char* proxyHost;
    u32 proxyPort;
    const char* proxyUrl;
};

class ProxySettingsTest : public testing::TestWithParam<SettingsCase> {};

// Asks the same question through three methods, so that a change to how one of them decides cannot
// leave the others behind.
TEST_P(ProxySettingsTest, GetProxyUseProxyAndGetProxyUrlAgree)
{
    const SettingsCase& c = GetParam();
    // Declared before the network object and so destroyed after it: the variables stay as the case
    // set them for the object's whole life.
    QvScopedVariables environment;
    GiveEnvironment(environment, c.variables);
    QvNetworkMac network;
    network.SetProxy(c.host, c.port, c.useSystem);
    const QvStringEx target = c.target != nullptr ? QvStringEx(c.target) : QvStringEx();

    // The three outputs start with values the row does not expect, the flag being the opposite of
    // the one set. A GetProxy that leaves an output untouched therefore fails, also where it
    // answers false.
    QvStringEx host("stale.example");
    u32 port = 99;
    bool useSystem = !c.useSystem;
    EXPECT_EQ(network.GetProxy(host, port, useSystem, target), c.uses);
    EXPECT_STREQ(host, c.proxyHost);
    EXPECT_EQ(port, c.proxyPort);
    // The flag comes back as SetProxy stored it, even when the lookup finds no proxy.
    EXPECT_EQ(useSystem, c.useSystem);
    EXPECT_EQ(network.UseProxy(target), c.uses);
    EXPECT_STREQ(network.GetProxyUrl(target), c.proxyUrl);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxySettingsTest,
    testing::Values(
        SettingsCase{"Explicit", "proxy.example", 3128, false, {}, nullptr, true, "proxy.example", 3128,
                     "proxy://proxy.example:3128"},
        SettingsCase{"ExplicitServesHttps", "proxy.example", 3128, false, {{"https_proxy", "env.example:1"}},
                     "https://a.example/", true, "proxy.example", 3128, "proxy://proxy.example:3128"},
        SettingsCase{"ExplicitIgnoresNoProxy", "proxy.example", 3128, false, {{"no_proxy", "*"}},
                     "http://a.example/", true, "proxy.example", 3128, "proxy://proxy.example:3128"},
        SettingsCase{"NoneAtAll", "", 0, false, {{"http_proxy", "env.example:1"}}, nullptr, false, "", 0, ""},
        SettingsCase{"PortWithoutHostIsNone", "", 8080, false, {}, nullptr, false, "", 0, ""},
        SettingsCase{"SystemWinsOverExplicit", "proxy.example", 3128, true, {{"http_proxy", "env.example:1"}},
                     nullptr, true, "env.example", 1, "proxy://env.example:1"},
        SettingsCase{"SystemDefaultTargetIsHttp", "", 0, true,
                     {{"http_proxy", "env.example:1"}, {"https_proxy", "tls.example:2"}}, nullptr, true,
                     "env.example", 1, "proxy://env.example:1"},
        SettingsCase{"SystemHttpsTarget", "", 0, true,
                     {{"http_proxy", "env.example:1"}, {"https_proxy", "tls.example:2"}}, "https://a.example/x",
                     true, "tls.example", 2, "proxy://tls.example:2"},
        SettingsCase{"SystemHttpsWithoutItsVariable", "", 0, true, {{"http_proxy", "env.example:1"}},
                     "https://a.example/x", false, "", 0, ""},
        SettingsCase{"SystemNoProxyHost", "", 0, true, {{"http_proxy", "env.example:1"}, {"no_proxy", "localhost"}},
                     "http://localhost:8080/x", false, "", 0, ""},
        SettingsCase{"SystemMalformed", "", 0, true, {{"http_proxy", "http://env.example:http"}}, nullptr, false,
                     "", 0, ""},
        SettingsCase{"SystemNothingSet", "", 0, true, {}, nullptr, false, "", 0, ""}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// SetProxy is deliberately not called, so the answer shows the state the constructor leaves.
TEST(ProxySettingsDefaultsTest, TheSystemFlagIsSetAfterConstruction)
{
    QvScopedVariables environment;
    GiveEnvironment(environment, {{"http_proxy", "env.example:1"}});
    QvNetworkMac network;
    QvStringEx host;
    u32 port = 0;
    // Starts as false, so that the true expected below can only have been written by GetProxy.
    bool useSystem = false;
    EXPECT_TRUE(network.GetProxy(host, port, useSystem));
    EXPECT_TRUE(useSystem);
    EXPECT_STREQ(host, "env.example");
}

// One network object lives through all the changes, so each new answer shows that the variables
// are read again at the lookup.
TEST(ProxySettingsDefaultsTest, NothingIsCached)
{
    QvScopedVariables environment;
    GiveEnvironment(environment, {{"http_proxy", "first.example:1"}});
    QvNetworkMac network;
    network.SetProxy("", 0, true);
    EXPECT_STREQ(network.GetProxyUrl(), "proxy://first.example:1");
    // No SetProxy call follows this change; the next GetProxyUrl must see it unaided.
    environment.Set("http_proxy", "second.example:2");
    EXPECT_STREQ(network.GetProxyUrl(), "proxy://second.example:2");
    environment.Set("no_proxy", "a.example");
    EXPECT_FALSE(network.UseProxy("http://a.example/"));
    EXPECT_TRUE(network.UseProxy("http://b.example/"));
    // Switching to an explicit proxy and back.
    network.SetProxy("explicit.example", 8080, false);
    // The target that no_proxy has just sent direct now gets the explicit proxy, because no_proxy
    // counts only for the system lookup.
    EXPECT_STREQ(network.GetProxyUrl("http://a.example/"), "proxy://explicit.example:8080");
    // Only the flag differs from the call before. The host and port are still given, yet the
    // environment's proxy wins.
    network.SetProxy("explicit.example", 8080, true);
    EXPECT_STREQ(network.GetProxyUrl("http://b.example/"), "proxy://second.example:2");
}

struct TargetCase {
    const char* target;
    const char* proxy;  // "host:port", or "direct"
};

class SystemProxyTargetTest : public testing::TestWithParam<TargetCase> {};

// The variables stay the same for all rows; only the target varies. Its scheme picks http_proxy or
// https_proxy, and its host is then held against no_proxy.
TEST_P(SystemProxyTargetTest, TheTargetChoosesTheVariableAndTheHost)
{
    QvScopedVariables environment;
    GiveEnvironment(environment, {{"http_proxy", "plain.example:1"},
                                  {"https_proxy", "tls.example:2"},
                                  {"no_proxy", "internal.example,127.0.0.1"}});
    QvNetworkMac network;
    // Stale values again: a lookup that finds nothing must reset both outputs, which is checked
    // after the comparison.
    QvStringEx host("stale.example");
    u32 port = 99;
    const bool found = network.ApiGetProxyHostAndPort(GetParam().target, host, port);
    const std::string answer = found ? std::string(host) + ":" + std::to_string(port) : "direct";
    // The target is added to the message because this suite has no name function, so its tests are
    // known only by their index.
    EXPECT_EQ(answer, GetParam().proxy) << GetParam().target;
    if (!found) {
        EXPECT_STREQ(host, "");
        EXPECT_EQ(port, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, SystemProxyTargetTest,
                         testing::Values(TargetCase{"http://a.example/x", "plain.example:1"},
                                         TargetCase{"", "plain.example:1"},
                                         TargetCase{"https://a.example/x", "tls.example:2"},
                                         TargetCase{"HTTPS://a.example:8443/x", "tls.example:2"},
                                         TargetCase{"tolvexs://a.example/tolvex/", "tls.example:2"},
                                         TargetCase{"tolvex://a.example/tolvex/", "plain.example:1"},
                                         TargetCase{"https://www.internal.example:8443/x", "direct"},
                                         TargetCase{"http://user:pw@internal.example/x", "direct"},
                                         TargetCase{"http://127.0.0.1:8080/x", "direct"},
                                         TargetCase{"http://127.0.0.2:8080/x", "plain.example:1"}));

}  // namespace
