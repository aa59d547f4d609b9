// Control ids of the interface files: a control's builder id is its window's
// four-character signature, a dot and its decimal number ("7TDR.14"). Plain
// functions of text, for any thread.
#pragma once

#include "QvTypes.h"

#include <optional>
#include <string>

namespace QvControlId {

// "<signature>.<number>".
std::string Format(u32 signature, u32 number);

// The control number when id names a control of the window with that
// signature: the signature's four characters, a dot, then decimal digits
// without a leading zero, up to 2147483647 (events carry it as i32). Anything
// else, a null id included, names no control.
std::optional<u32> Parse(const char* id, u32 signature);

}  // namespace QvControlId
