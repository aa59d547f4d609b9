// Bounded printf-style formatting used by the string and version classes to
// format numbers. Safe from any thread.
#pragma once

#include "QvTypes.h"

// Formats into buffer, writing at most size bytes including the terminating
// NUL (a longer result is cut and still terminated). Returns the C library's
// count of the characters the whole result needs.
int Qv_SAFE_SPRINTF(char* buffer, u32 size, const char* format, ...) __attribute__((format(printf, 3, 4)));
