/*
 * Converts between a control's builder id and its number, accepting only the spelling that Format
 * produces.
 */
#include "QvControlId.h"

#include <cstring>

namespace QvControlId {

std::string Format(u32 signature, u32 number)
{
    u8 code[4];
    QvFourCCToBytes(signature, code);
    return std::string(reinterpret_cast<const char*>(code), 4) + "." + std::to_string(number);
}

std::optional<u32> Parse(const char* id, u32 signature)
{
    // Six is the signature, the dot and at least one digit; testing the length first keeps id[4]
    // within the text.
    if (id == nullptr || std::strlen(id) < 6 || id[4] != '.')
        return std::nullopt;
    if (QvFourCCFromBytes(reinterpret_cast<const u8*>(id)) != signature)
        return std::nullopt;
    const char* digits = id + 5;
    // "7TDR.0" is number 0, but "7TDR.014" is refused.
    if (digits[0] == '0' && digits[1] != '\0')
        return std::nullopt;
    u64 number = 0;
    for (const char* at = digits; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9')
            return std::nullopt;
        number = number * 10 + u64(*at - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        if (number > u64(INT32_MAX))
            return std::nullopt;
    }
    return u32(number);
}

}  // namespace QvControlId
