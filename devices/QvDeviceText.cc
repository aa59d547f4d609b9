/*
 * Builds the length-limited device texts on top of QvIOCutText, so that storing, joining and
 * copying out cut by the same rule.
 */
#include "QvDeviceText.h"

#include "QvIORegistry.h"

#include <cstring>
#include <string>

QvStringEx QvDeviceText(std::string_view text, u32 maxBytes)
{
    const std::string cut = QvIOCutText(text, maxBytes);
    return QvStringEx(cut.c_str());
}

QvStringEx QvDeviceTextJoin(std::string_view before, std::string_view variable, std::string_view after, u32 maxBytes)
{
    const std::string fixedBefore = QvIOCutText(before, maxBytes);
    // The fixed parts take their room first and the variable part gets the rest: with 255 bytes,
    // an empty before and a 10-byte after leave 245.
    const std::string fixedAfter = QvIOCutText(after, maxBytes - fixedBefore.size());
    const std::string joined =
        fixedBefore + QvIOCutText(variable, maxBytes - fixedBefore.size() - fixedAfter.size()) + fixedAfter;
    return QvStringEx(joined.c_str());
}

QvResult QvCopyDeviceText(const QvStringEx& text, char* buffer, u32 size)
{
    if (buffer == nullptr || size == 0)
        return kQvErrInvalidParameter;
    // One byte is kept for the NUL: a size of 4 gives at most 3 bytes of text.
    const QvStringEx cut = QvDeviceText(static_cast<const char*>(text), size - 1);
    std::memcpy(buffer, static_cast<const char*>(cut), cut.LengthBytes() + 1);
    return kQvOK;
}
