// Copies a UTF-8 text out to a caller's buffer the way every adapter's
// GetText does: at most length - 1 bytes, cut at the last whole character
// that fits so the caller never gets a broken character, always terminated.
#pragma once

#include "QvTypes.h"

#include <string_view>

// length: in, the buffer's size; out, the text's size plus 1. A null buffer
// or a length of 0 copies nothing. kQvErrTextCut when the text did not fit
// whole (with a null buffer: kQvOK), else kQvOK.
[[nodiscard]] QvResult QvCopyTextOut(std::string_view text, char* buffer, u32& length);
