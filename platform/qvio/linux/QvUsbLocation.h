// USB location ids for the registry of the Linux backend: the bus number in
// the top 8 bits, then 4 bits per port level from the root, so that a
// physical port keeps its id across plugs. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Where a device sits: its bus and the port at each hub level from the root.
struct QvUsbPortChain {
    std::uint32_t bus = 0;
    std::vector<std::uint32_t> ports;
};

// Each port number is held at 15 and at most 6 levels are kept; a bus above
// 255 is held at 255.
std::uint32_t QvUsbLocationId(const QvUsbPortChain& chain);

// The chain of a kernel USB device name such as "1-2.3.4" (bus 1, ports 2,
// 3, 4). Null for root hubs ("usb1"), interfaces ("1-2:1.0") and anything
// else that is not such a name.
std::optional<QvUsbPortChain> QvUsbParseDeviceName(std::string_view name);
