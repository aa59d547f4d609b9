/*
 * Judges an insertion as a whole, by the bytes it holds or by the length it would lead to.
 */
#include "QvEditKeyFilter.h"

bool QvDigitsOnlyTakes(std::string_view inserted)
{
    // Bytes of multi-byte UTF-8 characters match no range, so one such character refuses the whole
    // text.
    for (const char c : inserted) {
        const bool taken = (c >= '0' && c <= '9') || c == '-' || c == '\t' || c == '\n' || c == '\r' || c == '\b' ||
                           (c >= 28 && c <= 31);
        if (!taken)
            return false;
    }
    return true;
}

bool QvMaxLengthTakes(size_t currentBytes, std::string_view inserted, u32 limit)
{
    // With 4 bytes held and limit 5, a two-byte character is refused.
    return inserted.empty() || currentBytes + inserted.size() <= limit;
}
