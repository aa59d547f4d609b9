/*
 * Measures elapsed time from one start point shared by the whole process, so a new start replaces
 * the previous one, while repeated ends all measure from the same start.
 */
#include "ZVWindowPort.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>

namespace {

std::chrono::steady_clock::time_point gProfileStart;

}  // namespace

void ZVProfileStart()
{
    gProfileStart = std::chrono::steady_clock::now();
}

i64 ZVProfileEnd(const char* label)
{
    const auto elapsed = std::chrono::steady_clock::now() - gProfileStart;
    const i64 microseconds = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
    if (label != nullptr)
        std::fprintf(stderr, "%s: %" PRId64 " us\n", label, microseconds);
    return microseconds;
}
