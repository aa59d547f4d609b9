// The one rule for the texts a device control keeps (device names and unique
// ids): UTF-8 of at most kQvDeviceTextBytes bytes, cut at a character
// boundary, and handed out into a caller's buffer of a given size by the same
// rule. Plain functions; any thread.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"

#include <string_view>

// The longest text a control or description keeps, without its NUL.
inline constexpr u32 kQvDeviceTextBytes = 255;

// text as valid UTF-8 (invalid sequences become U+FFFD), cut to at most
// maxBytes bytes at a character boundary.
QvStringEx QvDeviceText(std::string_view text, u32 maxBytes = kQvDeviceTextBytes);

// before, variable and after joined, with variable cut at a character
// boundary so that the whole fits in maxBytes: the fixed parts (a suffix, a
// serial number) always stay, so that texts made from long names still differ.
QvStringEx QvDeviceTextJoin(std::string_view before, std::string_view variable, std::string_view after,
                            u32 maxBytes = kQvDeviceTextBytes);

// Copies text into buffer, cut to size - 1 bytes at a character boundary,
// with its NUL. kQvErrInvalidParameter for a null buffer or a size of 0
// (the buffer then stays as it was).
[[nodiscard]] QvResult QvCopyDeviceText(const QvStringEx& text, char* buffer, u32 size);
