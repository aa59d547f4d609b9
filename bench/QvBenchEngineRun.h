// What the engine benchmarks share around one update run: the question
// callback that answers yes, and the run's verdict from its final report.
// Benchmark thread only.
#pragma once

#include "QvTypes.h"

#include <cstdio>
#include <optional>
#include <string>

namespace qvbench {

// The engine's question callback: every question answered yes.
inline bool StartYes(u32, void*)
{
    return true;
}

// Empty when the run succeeded, else what went wrong; result is none when
// the final report did not arrive in time (the engine's destructor still
// waits for the run).
inline std::string RunVerdict(const std::optional<QvResult>& result)
{
    if (!result)
        return "the update did not end in time";
    if (*result != kQvOK) {
        char text[64];
        std::snprintf(text, sizeof text, "the update failed: 0x%08X", u32(*result));
        return text;
    }
    return {};
}

}  // namespace qvbench
