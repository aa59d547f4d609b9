// ASCII helpers for texts that come from outside (URLs, HTTP heads, number
// texts): hexadecimal digit values, and comparison that folds the case of
// the letters A-Z only, whatever the locale. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace qvtext {

// 0 to 15 for a hexadecimal digit of either case; -1 for any other byte or
// wide character (a negative char converts to a value above every digit).
constexpr int HexDigitValue(char32_t c)
{
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

constexpr char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when both texts hold the same bytes but for the case of ASCII letters.
constexpr bool EqualsNoCase(std::string_view left, std::string_view right)
{
    if (left.size() != right.size())
        return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (LowerAscii(left[i]) != LowerAscii(right[i]))
            return false;
    }
    return true;
}

}  // namespace qvtext
