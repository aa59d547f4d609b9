// The value texts of a scenario file: numbers in decimal or 0x hexadecimal,
// booleans "true"/"false", versions "X.YZ" with an optional letter ("1.02b")
// and runs of hexadecimal bytes. Pure functions; any thread.
#pragma once

#include "QvTypes.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A device's version as its owner writes it: one major digit, two minor
// digits and an optional lower-case letter (0 for none).
struct SimVersion {
    u8 major = 0;
    u8 minorTens = 0;
    u8 minorUnits = 0;
    char letter = 0;

    // The letter as a number from 1 ('a') to 26, 0 without one.
    u8 LetterNumber() const { return letter != 0 ? u8(letter - 'a' + 1) : 0; }
    friend bool operator==(const SimVersion&, const SimVersion&) = default;
};

// Nothing for an empty text, a sign, spaces, other characters or a value
// beyond 64 bits.
std::optional<u64> SimParseNumber(std::string_view text);
std::optional<bool> SimParseBool(std::string_view text);
std::optional<SimVersion> SimParseVersion(std::string_view text);
// The version as a scenario writes it: "1.02b".
std::string SimFormatVersion(const SimVersion& version);
// Pairs of hexadecimal digits, white space allowed between pairs; an empty
// text is an empty run.
std::optional<std::vector<u8>> SimParseHexBytes(std::string_view text);
