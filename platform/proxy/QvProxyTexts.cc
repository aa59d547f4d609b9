/*
 * Parses proxy addresses and decides whether a host is exempt from the proxy. ParseProxyVariable
 * strips a value down to host and port and passes the host through IsProxyHostName before
 * returning it. SplitHostList cuts a list into raw entries; HostListMatches normalises the entries
 * and the target, then compares them as networks, addresses or names. Those three kinds stay
 * apart: an entry recognised as one is not retried as another.
 */
#include "QvProxyTexts.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace qvproxy {

namespace {

constexpr std::uint16_t kDefaultPort = 80;
constexpr std::size_t kMaxHostBytes = 253;

std::string_view TrimBlanks(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative char values.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// 1 to 65535, digits only.
std::optional<std::uint16_t> ParsePort(std::string_view text)
{
    // Five digits at most keep the sum at 99999 or below, so it cannot overflow; 65536 passes here
    // and is refused by the range check.
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// A dotted IPv4 address in host byte order.
std::optional<std::uint32_t> ParseIPv4(const std::string& text)
{
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1)
        return std::nullopt;
    // Host order puts the first octet in the top bits, which the prefix mask in NetworkMatches
    // relies on.
    return ntohl(address.s_addr);
}

bool NetworkMatches(const std::string& entry, std::size_t slash, std::optional<std::uint32_t> target)
{
    const auto network = ParseIPv4(entry.substr(0, slash));
    const std::string_view bitsText = std::string_view(entry).substr(slash + 1);
    if (!target || !network || bitsText.empty() || bitsText.size() > 2 ||
        !std::all_of(bitsText.begin(), bitsText.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // The text is one or two digits by now, so stoi cannot throw.
    const int bits = std::stoi(std::string(bitsText));
    if (bits > 32)
        return false;
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (*target & mask) == (*network & mask);
}

}  // namespace

bool IsProxyHostName(std::string_view host)
{
    if (host.empty() || host.size() > kMaxHostBytes)
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_' || c == '.';
    });
}

std::optional<ProxyAddress> ParseProxyVariable(std::string_view value)
{
    value = TrimBlanks(value);
    if (const auto schemeEnd = value.find("://"); schemeEnd != std::string_view::npos) {
        if (Lower(value.substr(0, schemeEnd)) != "http")
            return std::nullopt;
        value.remove_prefix(schemeEnd + 3);
    }
    // The path is cut off before the search for '@', so an '@' in the path is not taken for the
    // end of the user part. The last '@' counts, which lets a password contain one.
    std::string_view authority = value.substr(0, value.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    ProxyAddress address{std::string(authority), kDefaultPort};
    // A colon must be followed by a valid port: "host:" is refused. A bracketed IPv6 host fails
    // the name check below.
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        const auto port = ParsePort(authority.substr(colon + 1));
        if (!port)
            return std::nullopt;
        address.host = std::string(authority.substr(0, colon));
        address.port = *port;
    }
    if (!IsProxyHostName(address.host))
        return std::nullopt;
    return address;
}

std::vector<std::string> SplitHostList(std::string_view text)
{
    std::vector<std::string> entries;
    while (!text.empty()) {
        const auto end = text.find_first_of(", \t");
        // Position 0 means two separators in a row: "a, b" yields "a", skips the gap and yields
        // "b".
        if (end != 0)
            entries.emplace_back(text.substr(0, end));
        // Must stop here: npos + 1 wraps to 0, so nothing would be removed and the loop would not
        // end.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return entries;
}

bool HostListMatches(std::string_view host, const std::vector<std::string>& entries)
{
    std::string target = Lower(host);
    if (!target.empty() && target.back() == '.')
        target.pop_back();
    // Addresses match only address entries, so that "0.0.1" cannot match
    // 127.0.0.1 as the tail of a name.
    const auto targetAddress = ParseIPv4(target);
    for (const std::string& raw : entries) {
        std::string entry = Lower(TrimBlanks(raw));
        if (entry == "*")
            return true;
        if (const auto slash = entry.find('/'); slash != std::string::npos) {
            if (NetworkMatches(entry, slash, targetAddress))
                return true;
            continue;
        }
        // Leaves ".example.com", whose dot the next step removes, so all three spellings compare
        // as "example.com".
        if (entry.rfind("*.", 0) == 0)
            entry.erase(0, 1);
        if (!entry.empty() && entry.front() == '.')
            entry.erase(0, 1);
        if (entry.empty() || target.empty())
            continue;
        if (const auto address = ParseIPv4(entry)) {
            if (targetAddress == address)
                return true;
            continue;
        }
        const bool below = target.size() > entry.size() &&
                           target.compare(target.size() - entry.size(), entry.size(), entry) == 0 &&
                           target[target.size() - entry.size() - 1] == '.';
        if (!targetAddress && (target == entry || below))
            return true;
    }
    return false;
}

}  // namespace qvproxy
