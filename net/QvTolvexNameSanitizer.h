// The cleaning of locker names and paths before they travel to the server:
// each control character (0x00 to 0x1F), DEL and each of \ ? : * < > " ^ |
// becomes "_"; the slash, letters and other UTF-8 text stay. One expression
// serves the whole program, compiled on first use; any thread may call.
#pragma once

#include "QvStringEx.h"

// A cleaned copy; empty when the text cannot be examined (text that is not
// UTF-8), so that nothing unchecked is sent.
QvStringEx VerifyFixTolvexString(const QvStringEx& text);
// Cleans in place; kQvErrInvalidParameter when the result is empty.
[[nodiscard]] QvResult VerifyFixTolvexPath(QvStringEx& path);
