// The system proxy for a target, as a desktop program on Linux finds it: the
// proxy variables first, then GNOME's proxy settings. Nothing is cached, so a
// changed setting counts from the next call. Any thread.
#pragma once

#include "QvProxyEnvironment.h"

namespace qvproxy {

// Nothing when the target goes direct.
std::optional<ProxyAddress> SystemProxyFor(TargetKind target, std::string_view host);

}  // namespace qvproxy
