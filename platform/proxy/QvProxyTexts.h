// The texts of the system's proxy settings: the value of a proxy variable
// ("http://proxy.example:3128/") and the lists of hosts that go direct
// (no_proxy, GNOME's ignore-hosts). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvproxy {

struct ProxyAddress {
    std::string host;
    std::uint16_t port = 0;

    bool operator==(const ProxyAddress&) const = default;
};

// A host name or IPv4 address a proxy can be reached at: letters, digits,
// '-', '_' and '.' only, so it can go into a URL or a request head as it is.
bool IsProxyHostName(std::string_view host);

// "host", "host:port" or "http://host[:port][/...]", blanks around it
// ignored; a user and password before "@" are dropped, the port defaults to
// 80. Nothing for an empty or malformed value or for another scheme (no
// HTTPS or SOCKS proxy is spoken).
std::optional<ProxyAddress> ParseProxyVariable(std::string_view value);

// The entries of a host list separated by commas or blanks, empty ones left
// out.
std::vector<std::string> SplitHostList(std::string_view text);

// Whether the target host matches one entry, without regard to case: "*"
// matches every host; a name matches itself and every name below it, also
// when written ".example.com" or "*.example.com"; an IPv4 address matches
// itself; "a.b.c.d/n" matches the IPv4 addresses of that network. Entries
// of other forms (ports, IPv6) match nothing.
bool HostListMatches(std::string_view host, const std::vector<std::string>& entries);

}  // namespace qvproxy
