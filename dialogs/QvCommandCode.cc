/*
 * Checks a text byte by byte before packing it into a code.
 */
#include "QvCommandCode.h"

namespace QvCommandCode {

std::optional<u32> Parse(const char* text)
{
    if (text == nullptr)
        return std::nullopt;
    // A shorter text fails at its NUL, which is below space, so text[4] is read only after four
    // characters.
    for (int i = 0; i < 4; ++i) {
        if (text[i] < ' ' || text[i] > '~')
            return std::nullopt;
    }
    if (text[4] != '\0')
        return std::nullopt;
    return QvFourCCFromBytes(reinterpret_cast<const u8*>(text));
}

}  // namespace QvCommandCode
