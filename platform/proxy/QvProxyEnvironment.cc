/*
 * Turns the proxy variables into a verdict, checking the exclusion list first so that it wins over
 * a configured proxy. FirstSet picks the variable's text, and the parsing and matching are left to
 * the text functions.
 */
#include "QvProxyEnvironment.h"

#include <cstdlib>

namespace qvproxy {

namespace {

// The first of the two variables that is set and not empty.
std::string_view FirstSet(const char* lowerName, const char* upperName)
{
    for (const char* name : {lowerName, upperName}) {
        const char* value = std::getenv(name);
        // An empty lower-case variable counts as unset, so the upper-case one still gets its turn.
        if (value != nullptr && *value != '\0')
            return value;
    }
    return {};
}

}  // namespace

ProxyVerdict EnvironmentProxyFor(TargetKind target, std::string_view host)
{
    if (HostListMatches(host, SplitHostList(FirstSet("no_proxy", "NO_PROXY"))))
        return {ProxyVerdict::Kind::kDirect, {}};
    const std::string_view value = target == TargetKind::kHttps ? FirstSet("https_proxy", "HTTPS_PROXY")
                                                                 : FirstSet("http_proxy", "HTTP_PROXY");
    if (value.empty())
        return {};
    const auto address = ParseProxyVariable(value);
    if (!address)
        return {ProxyVerdict::Kind::kDirect, {}};
    return {ProxyVerdict::Kind::kProxy, *address};
}

}  // namespace qvproxy
