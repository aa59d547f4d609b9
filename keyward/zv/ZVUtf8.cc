/*
 * Steps through text of unknown quality one character at a time. ZVUtf8CharBytes makes the
 * decision, and the other functions loop on it until it answers 0. None of them reads beyond the
 * NUL.
 */
#include "ZVUtf8.h"

#include <cstring>

u32 ZVUtf8CharBytes(const char* text)
{
    const auto lead = static_cast<u8>(*text);
    u32 bytes = 0;
    if (lead == 0)
        return 0;
    if (lead < 0x80)
        bytes = 1;
    else if ((lead & 0xE0) == 0xC0)
        bytes = 2;
    else if ((lead & 0xF0) == 0xE0)
        bytes = 3;
    else if ((lead & 0xF8) == 0xF0)
        bytes = 4;
    else if ((lead & 0xFC) == 0xF8)
        bytes = 5;
    else if ((lead & 0xFE) == 0xFC)
        bytes = 6;
    else
        return 0;
    // Only a NUL is looked for, not the form of the bytes: C3 41 counts as one two-byte character.
    for (u32 i = 1; i < bytes; ++i) {
        if (text[i] == '\0')
            return 0;
    }
    return bytes;
}

u32 ZVUtf8CountChars(const char* text)
{
    if (text == nullptr)
        return 0;
    u32 count = 0;
    for (u32 step = ZVUtf8CharBytes(text); step != 0; step = ZVUtf8CharBytes(text)) {
        text += step;
        ++count;
    }
    return count;
}

size_t ZVUtf8PrefixBytes(const char* text, u32 count)
{
    if (text == nullptr)
        return 0;
    size_t bytes = 0;
    for (u32 i = 0; i < count; ++i) {
        const u32 step = ZVUtf8CharBytes(text + bytes);
        if (step == 0)
            break;
        bytes += step;
    }
    return bytes;
}

const char* qv_strchrs(const char* text, const char* set)
{
    if (text == nullptr)
        return nullptr;
    for (u32 step = ZVUtf8CharBytes(text); step != 0; step = ZVUtf8CharBytes(text)) {
        // The byte is not 0 here, so strchr cannot match the NUL that ends set.
        if (std::strchr(set, *text) != nullptr)
            return text;
        text += step;
    }
    return nullptr;
}
