// GNOME's proxy settings (schema "org.gnome.system.proxy") read through
// GSettings afresh on every call. Used only after checking that the schema
// and the keys read are installed, so a machine without GNOME's schemas gets
// kNoSetting instead of an abort. Any thread.
#pragma once

#include "QvProxyEnvironment.h"

namespace qvproxy {

// In mode "manual": kDirect for a host matching "ignore-hosts", else the
// host and port of the target's child schema (".https" for https targets,
// falling back to ".http" when it names no proxy, as the schema describes).
// kNoSetting in any other mode, without a usable host and port, or without
// the schema.
ProxyVerdict GnomeProxyFor(TargetKind target, std::string_view host);

}  // namespace qvproxy
