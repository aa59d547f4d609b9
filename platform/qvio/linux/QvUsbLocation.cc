/*
 * Reads a kernel USB device name into a bus and port chain, and packs such a chain into a 32-bit
 * location id. Parsing rejects a malformed name outright, while packing clamps numbers that do not
 * fit their bits.
 */
#include "QvUsbLocation.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr std::size_t kLevels = 6;
constexpr std::uint32_t kLastPort = 15;
constexpr std::uint32_t kLastBus = 255;

// A decimal number without sign or leading zero, from 1 up.
std::optional<std::uint32_t> PositiveNumber(std::string_view text)
{
    if (text.empty() || text.front() == '0')
        return std::nullopt;
    std::uint32_t value = 0;
    // Parsing stops at the first character that is no digit, so the end check turns away the "2:1"
    // of "1-2:1.0". A value beyond 32 bits comes back as an error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

std::uint32_t QvUsbLocationId(const QvUsbPortChain& chain)
{
    std::uint32_t location = std::min(chain.bus, kLastBus) << 24;
    const std::size_t levels = std::min(chain.ports.size(), kLevels);
    // Bus 1 with ports 2, 3, 4 gives 0x01234000; the sixth level lands in the lowest 4 bits.
    for (std::size_t level = 0; level < levels; ++level)
        location |= std::min(chain.ports[level], kLastPort) << (20 - 4 * level);
    return location;
}

std::optional<QvUsbPortChain> QvUsbParseDeviceName(std::string_view name)
{
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    QvUsbPortChain chain;
    const std::optional<std::uint32_t> bus = PositiveNumber(name.substr(0, dash));
    if (!bus)
        return std::nullopt;
    chain.bus = *bus;
    std::string_view rest = name.substr(dash + 1);
    while (true) {
        const std::size_t dot = rest.find('.');
        // Without a dot this takes all the rest. An empty part, as in "1-2.", is no number and
        // fails the name.
        const std::optional<std::uint32_t> port = PositiveNumber(rest.substr(0, dot));
        if (!port)
            return std::nullopt;
        chain.ports.push_back(*port);
        if (dot == std::string_view::npos)
            return chain;
        rest = rest.substr(dot + 1);
    }
}
