// The proxy the environment names for a target: https targets read
// https_proxy, then HTTPS_PROXY; http targets http_proxy, then HTTP_PROXY.
// Hosts matching no_proxy (or NO_PROXY) go direct. Read afresh on every
// call; any thread, as long as nobody changes the environment meanwhile.
#pragma once

#include "QvProxyTexts.h"

namespace qvproxy {

enum class TargetKind { kHttp, kHttps };

// What one source of proxy settings says about a target.
struct ProxyVerdict {
    enum class Kind {
        kNoSetting,  // the source is silent: ask the next one
        kDirect,     // connect to the target itself
        kProxy,      // connect through address
    };
    Kind kind = Kind::kNoSetting;
    ProxyAddress address;
};

// kDirect for a host matching no_proxy and for a malformed proxy variable,
// kNoSetting when the target's variables are unset or empty.
ProxyVerdict EnvironmentProxyFor(TargetKind target, std::string_view host);

}  // namespace qvproxy
