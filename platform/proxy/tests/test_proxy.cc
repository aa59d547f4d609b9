// The system proxy lookup: the texts of proxy settings, the proxy variables
// (set by each case and restored after it) and GNOME's settings in GSettings'
// memory backend (GSETTINGS_BACKEND=memory), so the machine's own settings
// never matter and are never changed.
#include "QvProxyGnome.h"
#include "QvScopedVariables.h"
#include "QvSystemProxy.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using qvproxy::ProxyAddress;
using qvproxy::TargetKind;

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "no_proxy",   "NO_PROXY"};

std::string Describe(const std::optional<ProxyAddress>& address)
{
    return address ? address->host + ":" + std::to_string(address->port) : "direct";
}

// --- Texts -------------------------------------------------------------------

struct VariableCase {
    const char* value;
    const char* expected;  // "host:port", or "direct" for no proxy
};

class ParseProxyVariableTest : public testing::TestWithParam<VariableCase> {};

TEST_P(ParseProxyVariableTest, GivesHostAndPortOrNothing)
{
    EXPECT_EQ(Describe(qvproxy::ParseProxyVariable(GetParam().value)), GetParam().expected)
        << "value: " << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ParseProxyVariableTest,
    testing::Values(VariableCase{"http://proxy.example:3128/", "proxy.example:3128"},
                    VariableCase{"proxy.example:3128", "proxy.example:3128"},
                    VariableCase{"HTTP://Proxy.Example:8080", "Proxy.Example:8080"},
                    VariableCase{"http://proxy.example", "proxy.example:80"},
                    VariableCase{"  http://proxy.example:3128/path?x#y  ", "proxy.example:3128"},
                    VariableCase{"10.0.0.1:8080", "10.0.0.1:8080"},
                    // Credentials inside the value are never used.
                    VariableCase{"http://user:secret@proxy.example:3128", "proxy.example:3128"},
                    VariableCase{"http://us@er:p@ss@proxy.example:1", "proxy.example:1"},
                    VariableCase{"", "direct"}, VariableCase{"   ", "direct"}, VariableCase{"http://", "direct"},
                    VariableCase{"http://:3128", "direct"}, VariableCase{"proxy.example:", "direct"},
                    VariableCase{"proxy.example:0", "direct"}, VariableCase{"proxy.example:65536", "direct"},
                    VariableCase{"proxy.example:80a", "direct"}, VariableCase{"http://proxy:3128:1", "direct"},
                    VariableCase{"socks5://proxy.example:1080", "direct"},
                    VariableCase{"https://proxy.example:443", "direct"}, VariableCase{"prox y:80", "direct"},
                    VariableCase{"proxy\r\nX-Injected: 1:80", "direct"}, VariableCase{"[::1]:3128", "direct"}));

TEST(SplitHostListTest, SplitsAtCommasAndBlanks)
{
    EXPECT_EQ(qvproxy::SplitHostList("a.example, b.example,,c\t d"),
              (std::vector<std::string>{"a.example", "b.example", "c", "d"}));
    EXPECT_TRUE(qvproxy::SplitHostList("").empty());
    EXPECT_TRUE(qvproxy::SplitHostList(" , ").empty());
}

struct HostListCase {
    const char* host;
    const char* entry;
    bool matches;
};

class HostListMatchesTest : public testing::TestWithParam<HostListCase> {};

TEST_P(HostListMatchesTest, MatchesNamesSuffixesAndAddresses)
{
    const HostListCase& c = GetParam();
    EXPECT_EQ(qvproxy::HostListMatches(c.host, {"unrelated.example", c.entry}), c.matches)
        << c.host << " against " << c.entry;
}

INSTANTIATE_TEST_SUITE_P(
    Entries, HostListMatchesTest,
    testing::Values(HostListCase{"example.com", "example.com", true},
                    HostListCase{"www.example.com", "example.com", true},
                    HostListCase{"www.example.com", ".example.com", true},
                    HostListCase{"example.com", ".example.com", true},
                    HostListCase{"a.b.example.com", "*.example.com", true},
                    HostListCase{"EXAMPLE.com", " Example.COM ", true},
                    HostListCase{"example.com.", "example.com", true},
                    HostListCase{"badexample.com", "example.com", false},
                    HostListCase{"example.com.evil", "example.com", false},
                    HostListCase{"example.com", "www.example.com", false},
                    HostListCase{"anything.example", "*", true},
                    HostListCase{"127.0.0.1", "127.0.0.1", true},
                    HostListCase{"127.0.0.1", "0.0.1", false},
                    HostListCase{"127.0.0.2", "127.0.0.0/8", true},
                    HostListCase{"128.0.0.1", "127.0.0.0/8", false},
                    HostListCase{"10.1.200.3", "10.1.0.0/16", true},
                    HostListCase{"10.2.0.3", "10.1.0.0/16", false},
                    HostListCase{"1.2.3.4", "0.0.0.0/0", true},
                    HostListCase{"1.2.3.4", "1.2.3.0/33", false},
                    HostListCase{"localhost", "127.0.0.0/8", false},
                    HostListCase{"localhost", "localhost:8080", false},
                    HostListCase{"localhost", "::1", false},
                    HostListCase{"", "example.com", false}));

// --- The proxy variables ----------------------------------------------------------

struct EnvironmentCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> variables;
    TargetKind target;
    const char* host;
    const char* expected;
};

class EnvironmentProxyTest : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(EnvironmentProxyTest, ChoosesTheTargetsVariable)
{
    const EnvironmentCase& c = GetParam();
    QvScopedVariables environment;
    for (const char* name : kProxyVariables)
        environment.Set(name, nullptr);
    for (const auto& [name, value] : c.variables)
        environment.Set(name, value);
    // GNOME's settings are at their defaults (mode "none"): only the
    // variables decide.
    EXPECT_EQ(Describe(qvproxy::SystemProxyFor(c.target, c.host)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentProxyTest,
    testing::Values(
        EnvironmentCase{"HttpUsesHttpProxy", {{"http_proxy", "http://p1.example:1111"}}, TargetKind::kHttp,
                        "a.example", "p1.example:1111"},
        EnvironmentCase{"HttpsIgnoresHttpProxy", {{"http_proxy", "http://p1.example:1111"}}, TargetKind::kHttps,
                        "a.example", "direct"},
        EnvironmentCase{"HttpsUsesHttpsProxy",
                        {{"http_proxy", "p1.example:1111"}, {"https_proxy", "p2.example:2222"}},
                        TargetKind::kHttps, "a.example", "p2.example:2222"},
        EnvironmentCase{"HttpIgnoresHttpsProxy", {{"https_proxy", "p2.example:2222"}}, TargetKind::kHttp,
                        "a.example", "direct"},
        EnvironmentCase{"LowerCaseFirst", {{"http_proxy", "p1.example:1"}, {"HTTP_PROXY", "p2.example:2"}},
                        TargetKind::kHttp, "a.example", "p1.example:1"},
        EnvironmentCase{"EmptyLowerCaseCountsAsUnset", {{"https_proxy", ""}, {"HTTPS_PROXY", "p2.example:2"}},
                        TargetKind::kHttps, "a.example", "p2.example:2"},
        EnvironmentCase{"UpperCaseAlone", {{"HTTP_PROXY", "p2.example:2"}}, TargetKind::kHttp, "a.example",
                        "p2.example:2"},
        EnvironmentCase{"CredentialsIgnored", {{"http_proxy", "http://user:pw@p1.example:3128"}},
                        TargetKind::kHttp, "a.example", "p1.example:3128"},
        EnvironmentCase{"MalformedMeansNoProxy",
                        {{"http_proxy", "socks5://p1.example:1080"}, {"HTTP_PROXY", "p2.example:2"}},
                        TargetKind::kHttp, "a.example", "direct"},
        EnvironmentCase{"NoProxySuffix", {{"http_proxy", "p1.example:1"}, {"no_proxy", "localhost,example.com"}},
                        TargetKind::kHttp, "www.example.com", "direct"},
        EnvironmentCase{"NoProxyOtherHost", {{"http_proxy", "p1.example:1"}, {"no_proxy", "example.com"}},
                        TargetKind::kHttp, "example.org", "p1.example:1"},
        EnvironmentCase{"NoProxyUpperCase", {{"https_proxy", "p1.example:1"}, {"NO_PROXY", ".example.com"}},
                        TargetKind::kHttps, "www.example.com", "direct"},
        EnvironmentCase{"NoProxyLowerCaseFirst",
                        {{"https_proxy", "p1.example:1"}, {"no_proxy", "other.example"}, {"NO_PROXY", "*"}},
                        TargetKind::kHttps, "www.example.com", "p1.example:1"},
        EnvironmentCase{"NoProxyStar", {{"http_proxy", "p1.example:1"}, {"no_proxy", "*"}}, TargetKind::kHttp,
                        "a.example", "direct"},
        EnvironmentCase{"NoProxyAddress", {{"http_proxy", "p1.example:1"}, {"no_proxy", "127.0.0.1"}},
                        TargetKind::kHttp, "127.0.0.1", "direct"},
        EnvironmentCase{"NothingSet", {}, TargetKind::kHttps, "a.example", "direct"}),
    [](const testing::TestParamInfo<EnvironmentCase>& info) { return std::string(info.param.name); });

// --- GNOME's settings --------------------------------------------------------------

struct ObjectUnref {
    void operator()(GSettings* settings) const { g_object_unref(settings); }
};
using SettingsHandle = std::unique_ptr<GSettings, ObjectUnref>;

bool SchemaInstalled(const char* id)
{
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source != nullptr ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
    if (schema == nullptr)
        return false;
    g_settings_schema_unref(schema);
    return true;
}

bool MemoryBackendInUse()
{
    GSettingsBackend* backend = g_settings_backend_get_default();
    const bool memory = std::strcmp(G_OBJECT_TYPE_NAME(backend), "GMemorySettingsBackend") == 0;
    g_object_unref(backend);
    return memory;
}

// Writes GNOME's proxy settings into the memory backend and resets them
// afterwards; skips where the schema is missing or the backend would keep
// the values.
class GnomeProxyTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!SchemaInstalled("org.gnome.system.proxy"))
            GTEST_SKIP() << "the schema org.gnome.system.proxy is not installed";
        if (!MemoryBackendInUse())
            GTEST_SKIP() << "GSettings does not use the memory backend; set GSETTINGS_BACKEND=memory";
        for (const char* name : kProxyVariables)
            environment.Set(name, nullptr);
        proxy.reset(g_settings_new("org.gnome.system.proxy"));
        http.reset(g_settings_get_child(proxy.get(), "http"));
        https.reset(g_settings_get_child(proxy.get(), "https"));
        g_settings_set_string(proxy.get(), "mode", "manual");
        const char* ignored[] = {"localhost", "*.internal.example", "10.0.0.0/8", nullptr};
        g_settings_set_strv(proxy.get(), "ignore-hosts", ignored);
        g_settings_set_string(http.get(), "host", "gnome-http.example");
        g_settings_set_int(http.get(), "port", 8080);
        g_settings_set_string(https.get(), "host", "gnome-https.example");
        g_settings_set_int(https.get(), "port", 8443);
    }

    void TearDown() override
    {
        for (const auto& [settings, keys] :
             {std::pair{proxy.get(), std::vector<const char*>{"mode", "ignore-hosts"}},
              std::pair{http.get(), std::vector<const char*>{"host", "port"}},
              std::pair{https.get(), std::vector<const char*>{"host", "port"}}}) {
            for (const char* key : keys)
                if (settings != nullptr)
                    g_settings_reset(settings, key);
        }
    }

    QvScopedVariables environment;
    SettingsHandle proxy;
    SettingsHandle http;
    SettingsHandle https;
};

TEST_F(GnomeProxyTest, ManualModeGivesTheTargetsProxy)
{
    EXPECT_EQ(Describe(qvproxy::SystemProxyFor(TargetKind::kHttp, "a.example")), "gnome-http.example:8080");
    EXPECT_EQ(Describe(qvproxy::SystemProxyFor(TargetKind::kHttps, "a.example")), "gnome-https.example:8443");
    // Without an https proxy the http one serves https too.
    g_settings_set_string(https.get(), "host", "");
    EXPECT_EQ(Describe(qvproxy::SystemProxyFor(TargetKind::kHttps, "a.example")), "gnome-http.example:8080");
}

TEST_F(GnomeProxyTest, IgnoredHostsGoDirect)
{
    for (const char* host : {"localhost", "db.internal.example", "10.20.30.40"})
        EXPECT_EQ(Describe(qvproxy::SystemProxyFor(TargetKind::kHttps, host)), "direct") << host;
    EXPECT_EQ(Describe(qvproxy::SystemProxyFor(TargetKind::kHttps, "11.0.0.1")), "gnome-https.example:8443");
}

TEST_F(GnomeProxyTest, OtherModesAndUnusableSettingsGoDirect)
{
    for (const char* mode : {"none", "auto"}) {
        g_settings_set_string(proxy.get(), "mode", mode);
        EXPECT_EQ(Describe(qvproxy::SystemProxyFor(TargetKind::kHttp, "a.example")), "direct") << mode;
    }
    g_settings_set_string(proxy.get(), "mode", "manual");
    g_settings_set_int(http.get(), "port", 0);
    EXPECT_EQ(Describe(qvproxy::SystemProxyFor(TargetKind::kHttp, "a.example")), "direct");
    g_settings_set_int(http.get(), "port", 8080);
    g_settings_set_string(http.get(), "host", "http://gnome-http.example");
    EXPECT_EQ(Describe(qvproxy::SystemProxyFor(TargetKind::kHttp, "a.example")), "direct");
}

TEST_F(GnomeProxyTest, TheVariablesComeFirst)
{
    {
        QvScopedVariables variables;
        variables.Set("http_proxy", "env.example:1");
        EXPECT_EQ(Describe(qvproxy::SystemProxyFor(TargetKind::kHttp, "a.example")), "env.example:1");
        // The https target has no variable: GNOME answers for it.
        EXPECT_EQ(Describe(qvproxy::SystemProxyFor(TargetKind::kHttps, "a.example")), "gnome-https.example:8443");
    }
    {
        QvScopedVariables variables;
        variables.Set("http_proxy", "socks5://env.example:1");
        EXPECT_EQ(Describe(qvproxy::SystemProxyFor(TargetKind::kHttp, "a.example")), "direct");
    }
    {
        QvScopedVariables variables;
        variables.Set("no_proxy", "a.example");
        EXPECT_EQ(Describe(qvproxy::SystemProxyFor(TargetKind::kHttp, "a.example")), "direct");
    }
}

// These run in a fresh process of their own (death-test style
// "threadsafe"), so GIO reads only the schema folders each one names.
class GnomeSchemaAbsentTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // Exits 0 when the lookup answers "no setting" for both targets.
    static void LookUpWithSchemasFrom(const char* schemaFolder)
    {
        ::setenv("XDG_DATA_DIRS", "/nonexistent", 1);
        ::setenv("XDG_DATA_HOME", "/nonexistent", 1);
        if (schemaFolder != nullptr)
            ::setenv("GSETTINGS_SCHEMA_DIR", schemaFolder, 1);
        else
            ::unsetenv("GSETTINGS_SCHEMA_DIR");
        // A critical warning aborts as an error would.
        ::setenv("G_DEBUG", "fatal-criticals", 1);
        const bool silent =
            qvproxy::GnomeProxyFor(TargetKind::kHttp, "a.example").kind == qvproxy::ProxyVerdict::Kind::kNoSetting &&
            qvproxy::GnomeProxyFor(TargetKind::kHttps, "a.example").kind == qvproxy::ProxyVerdict::Kind::kNoSetting;
        std::exit(silent ? 0 : 1);
    }
};

TEST_F(GnomeSchemaAbsentTest, NoSchemaMeansNoSetting)
{
    EXPECT_EXIT(LookUpWithSchemasFrom(nullptr), testing::ExitedWithCode(0), "");
}

TEST_F(GnomeSchemaAbsentTest, MissingOrMistypedKeysMeanNoSetting)
{
    EXPECT_EXIT(LookUpWithSchemasFrom(QV_ODD_SCHEMA_DIR), testing::ExitedWithCode(0), "");
}

}  // namespace
