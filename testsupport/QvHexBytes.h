// Bytes as text for test comparisons: "F0 7E 00 F7", upper-case digits, one
// space between bytes. Standard library only; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::string HexBytes(const std::uint8_t* bytes, std::size_t count)
{
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

inline std::string HexBytes(const std::vector<std::uint8_t>& bytes)
{
    return HexBytes(bytes.data(), bytes.size());
}
