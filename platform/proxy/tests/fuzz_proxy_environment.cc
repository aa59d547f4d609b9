// Sets the proxy variables from arbitrary bytes and asks for the proxy of a
// host. The input's first byte chooses the target kind (bit 0); the rest,
// split at NUL bytes, gives the host, the proxy variable and no_proxy.
// Checks: a proxy found has a host name and a port and reads back from
// "http://host:port"; the verdict is the same whether the variables are
// written in lower or upper case, when a lower-case one hides an upper-case
// one of another value, and whatever the case of the host.
#include "QvProxyEnvironment.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qvproxy::ProxyVerdict;
using qvproxy::TargetKind;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "proxy variable property broken: %s\n", what);
        std::abort();
    }
}

// One environment variable whose text lives in a buffer of its own: put into
// the environment once and then rewritten in place. (setenv keeps every value
// it was ever given, and unsetting and putting again reallocates the whole
// environment, both on every run.) An empty value stands for an unset one,
// which the lookup treats alike.
class Variable {
public:
    explicit Variable(const char* name) : name(name), valueAt(std::strlen(name) + 1) { Make(kFirstRoom); }
    ~Variable() { ::unsetenv(name); }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

    void Set(std::string_view value)
    {
        if (valueAt + value.size() >= entry.size())
            Make(value.size());
        std::memcpy(entry.data() + valueAt, value.data(), value.size());
        entry[valueAt + value.size()] = '\0';
    }

private:
    static constexpr std::size_t kFirstRoom = 4096;

    // A fresh "name=" entry with room for a value of that many bytes.
    void Make(std::size_t room)
    {
        ::unsetenv(name);
        entry.assign(valueAt + room + 1, '\0');
        std::memcpy(entry.data(), name, valueAt - 1);
        entry[valueAt - 1] = '=';
        ::putenv(entry.data());
    }

    const char* name;
    std::size_t valueAt;  // where the value begins in entry
    std::vector<char> entry;
};

// The lower- and upper-case spellings of one setting.
struct Setting {
    Variable lower;
    Variable upper;
};

struct Environment {
    Setting noProxy{Variable("no_proxy"), Variable("NO_PROXY")};
    Setting http{Variable("http_proxy"), Variable("HTTP_PROXY")};
    Setting https{Variable("https_proxy"), Variable("HTTPS_PROXY")};
};

Environment& TheEnvironment()
{
    static Environment environment;
    return environment;
}

// Bytes up to the next NUL (or the end), consumed.
std::string_view TakeField(std::string_view& bytes)
{
    const std::size_t end = bytes.find('\0');
    const std::string_view field = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    return field;
}

bool Same(const ProxyVerdict& a, const ProxyVerdict& b)
{
    return a.kind == b.kind && a.address == b.address;
}

enum class Spelling { kLower, kUpper, kLowerHidingUpper };

// Sets both settings' variables as spelt. Hiding, each upper-case variable
// whose lower-case one is set holds a decoy, which must not count.
void SetAll(Spelling spelling, std::string_view proxy, std::string_view noProxy)
{
    static constexpr std::string_view kHiddenProxy = "http://hidden.invalid:1";
    static constexpr std::string_view kHiddenNoProxy = "hidden.invalid";
    Environment& environment = TheEnvironment();
    const auto set = [spelling](Setting& setting, std::string_view value, std::string_view hidden) {
        const bool lower = spelling != Spelling::kUpper;
        setting.lower.Set(lower ? value : "");
        if (spelling == Spelling::kLowerHidingUpper)
            setting.upper.Set(value.empty() ? "" : hidden);
        else
            setting.upper.Set(lower ? "" : value);
    };
    set(environment.noProxy, noProxy, kHiddenNoProxy);
    set(environment.http, proxy, kHiddenProxy);
    set(environment.https, proxy, kHiddenProxy);
}

std::string Upper(std::string_view text)
{
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const TargetKind target = (data[0] & 1) != 0 ? TargetKind::kHttps : TargetKind::kHttp;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string_view host = TakeField(bytes);
    const std::string_view proxy = TakeField(bytes);
    const std::string_view noProxy = TakeField(bytes);

    SetAll(Spelling::kLower, proxy, noProxy);
    const ProxyVerdict verdict = qvproxy::EnvironmentProxyFor(target, host);
    if (verdict.kind == ProxyVerdict::Kind::kProxy) {
        const qvproxy::ProxyAddress& address = verdict.address;
        Check(qvproxy::IsProxyHostName(address.host) && address.port != 0, "a proxy has a host name and a port");
        const auto again = qvproxy::ParseProxyVariable("http://" + address.host + ":" + std::to_string(address.port));
        Check(again == address, "a proxy found reads back from http://host:port");
    }
    Check(Same(qvproxy::EnvironmentProxyFor(target, Upper(host)), verdict), "the host's case does not matter");

    SetAll(Spelling::kUpper, proxy, noProxy);
    Check(Same(qvproxy::EnvironmentProxyFor(target, host), verdict), "upper-case variables count as lower-case ones");
    SetAll(Spelling::kLowerHidingUpper, proxy, noProxy);
    Check(Same(qvproxy::EnvironmentProxyFor(target, host), verdict), "a lower-case variable hides an upper-case one");
    return 0;
}
