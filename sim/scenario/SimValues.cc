/*
 * Converts text into numbers, booleans, versions and bytes, and a version back into text. The
 * parsers accept the whole text or return nullopt without a reason, so the caller words the
 * message. They keep no state.
 */
#include "SimValues.h"

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Takes decimal digits, or hex after 0x. Signs and spaces are refused, and a leading zero does not
// mean octal: "010" is 10.
std::optional<u64> SimParseNumber(std::string_view text)
{
    u64 base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    u64 value = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0 || u64(digit) >= base)
            return std::nullopt;
        // Tested before multiplying, so value cannot wrap. At 1844674407370955161 a further 5
        // gives UINT64_MAX and passes; a 6 lowers the limit to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - u64(digit)) / base)
            return std::nullopt;
        value = value * base + u64(digit);
    }
    return value;
}

std::optional<bool> SimParseBool(std::string_view text)
{
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    return std::nullopt;
}

// "1.02b" gives 1, 0, 2 and b; without a letter the last field stays 0.
std::optional<SimVersion> SimParseVersion(std::string_view text)
{
    if (text.size() < 4 || text.size() > 5 || !IsDigit(text[0]) || text[1] != '.' || !IsDigit(text[2]) ||
        !IsDigit(text[3]))
        return std::nullopt;
    SimVersion version{u8(text[0] - '0'), u8(text[2] - '0'), u8(text[3] - '0'), 0};
    if (text.size() == 5) {
        if (text[4] < 'a' || text[4] > 'z')
            return std::nullopt;
        version.letter = text[4];
    }
    return version;
}

// White space may stand between pairs but not inside one: "F0 7E" is two bytes, "F 0" is refused.
// Empty text gives an empty list.
std::optional<std::vector<u8>> SimParseHexBytes(std::string_view text)
{
    std::vector<u8> bytes;
    size_t at = 0;
    while (at < text.size()) {
        if (IsSpace(text[at])) {
            ++at;
            continue;
        }
        if (at + 1 >= text.size())
            return std::nullopt;
        const int high = HexDigit(text[at]);
        const int low = HexDigit(text[at + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(u8(high << 4 | low));
        at += 2;
    }
    return bytes;
}

std::string SimFormatVersion(const SimVersion& version)
{
    std::string text =
        std::to_string(version.major) + "." + std::to_string(version.minorTens) + std::to_string(version.minorUnits);
    if (version.letter != 0)
        text += version.letter;
    return text;
}
