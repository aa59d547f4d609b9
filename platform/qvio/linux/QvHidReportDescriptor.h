// The report sizes an HID report descriptor declares, as the registry's
// "MaxInputReportSize" and "MaxOutputReportSize" give them: the longest input
// and output report in bytes, with the report id byte when the device numbers
// its reports. Reads the descriptor's short and long items with the global
// item stack. Pure function; any thread.
#pragma once

#include <cstdint>
#include <span>

struct QvHidReportSizes {
    static constexpr std::uint32_t kDefaultSize = 64;
    // Above this a descriptor is not believed.
    static constexpr std::uint32_t kMaxSize = 64 * 1024;

    std::uint32_t input = kDefaultSize;
    std::uint32_t output = kDefaultSize;
    bool numbered = false;  // reports start with their id byte

    bool operator==(const QvHidReportSizes&) const = default;
};

// A truncated or malformed descriptor, or one that claims a report above
// kMaxSize, gives the defaults; so does a direction without reports.
QvHidReportSizes QvHidParseReportSizes(std::span<const std::uint8_t> descriptor);
