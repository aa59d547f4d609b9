#include "QvSystemProxy.h"

#include "QvProxyGnome.h"

namespace qvproxy {

std::optional<ProxyAddress> SystemProxyFor(TargetKind target, std::string_view host)
{
    ProxyVerdict verdict = EnvironmentProxyFor(target, host);
    if (verdict.kind == ProxyVerdict::Kind::kNoSetting)
        verdict = GnomeProxyFor(target, host);
    if (verdict.kind != ProxyVerdict::Kind::kProxy)
        return std::nullopt;
    return verdict.address;
}

}  // namespace qvproxy
