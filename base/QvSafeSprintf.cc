/*
 * Wraps vsnprintf: unusable arguments answer -1 at once, and a formatting error leaves an empty
 * text in buffer.
 */
#include "QvSafeSprintf.h"

#include <cstdarg>
#include <cstdio>

int Qv_SAFE_SPRINTF(char* buffer, u32 size, const char* format, ...)
{
    if (buffer == nullptr || size == 0 || format == nullptr)
        return -1;
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    if (written < 0)
        buffer[0] = '\0';
    return written;
}
