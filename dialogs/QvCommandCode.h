// The command that a button or menu item of an interface file carries: four
// printable ASCII characters ("ok  ", "7DNO"), first character in the top
// byte of the code. A plain function of text, for any thread.
#pragma once

#include "QvTypes.h"

#include <optional>

namespace QvCommandCode {

// The code of text; none for a null text, a text of another length or one
// with a character outside space to tilde.
std::optional<u32> Parse(const char* text);

}  // namespace QvCommandCode
