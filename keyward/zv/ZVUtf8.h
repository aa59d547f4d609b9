// UTF-8 stepping for the toolkit's texts, which may hold any bytes: the length
// of a character comes from its lead byte alone (one to six bytes), and an
// invalid lead byte, or a sequence cut short by the terminating NUL, ends the
// text. No step ever passes the NUL. Pure functions, any thread.
#pragma once

#include "QvTypes.h"

#include <cstddef>

// Bytes of the character at text, or 0 when the text ends there: at the NUL,
// at an invalid lead byte (a continuation byte, 0xFE, 0xFF) or at a sequence
// the NUL cuts short.
u32 ZVUtf8CharBytes(const char* text);

// Whole characters before the text ends; 0 for null.
u32 ZVUtf8CountChars(const char* text);

// Byte length of the first count whole characters (fewer when the text ends
// first); 0 for null.
size_t ZVUtf8PrefixBytes(const char* text, u32 count);

// The first character whose first byte occurs in set, stepping over whole
// characters; null for a null text and when the text ends first.
const char* qv_strchrs(const char* text, const char* set);
