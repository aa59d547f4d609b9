#include "QvANSTextLimitFormatter.h"

bool QvANSTextLimitFormatter::IsPartialStringValid(std::string_view text) const
{
    return numLimitChars <= 0 || Utf16Length(text) <= static_cast<u32>(numLimitChars);
}

u32 QvANSTextLimitFormatter::Utf16Length(std::string_view text)
{
    u32 units = 0;
    for (const char c : text) {
        const u8 byte = static_cast<u8>(c);
        if ((byte & 0xC0) == 0x80)
            continue;  // continuation byte
        // A four-byte sequence is a character beyond the basic plane: two units.
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}
