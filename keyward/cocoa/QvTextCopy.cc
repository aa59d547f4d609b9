#include "QvTextCopy.h"

#include "QvCocoaCodes.h"

#include <cstring>

namespace {

// The largest n <= limit at which text may be cut without splitting a character.
size_t WholeCharacterCut(std::string_view text, size_t limit)
{
    if (limit >= text.size())
        return text.size();
    size_t cut = limit;
    // Back over continuation bytes (10xxxxxx) to the lead byte of the cut character.
    while (cut > 0 && (static_cast<u8>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

}  // namespace

QvResult QvCopyTextOut(std::string_view text, char* buffer, u32& length)
{
    const u32 capacity = length;
    length = static_cast<u32>(text.size()) + 1;
    if (buffer == nullptr)
        return kQvOK;
    if (capacity == 0)
        return kQvErrTextCut;
    const size_t copied = WholeCharacterCut(text, capacity - 1);
    std::memcpy(buffer, text.data(), copied);
    buffer[copied] = '\0';
    return copied < text.size() ? kQvErrTextCut : kQvOK;
}
