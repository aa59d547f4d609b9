// What the engine benchmarks share around one update run: the question
// callback that answers yes, the engine's loading and opening, the run from
// its start to its final report, the run's verdict, and the ours rows'
// iterations. Benchmark thread only.
#pragma once

#include "QvHWUpdateEngine.h"
#include "QvTypes.h"

#include <benchmark/benchmark.h>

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

// Loads the image into the engine and opens it, which detects the device;
// the error text when either fails.
inline std::string LoadAndOpen(QvHWUpdateEngine& engine, const std::string& image)
{
    if (image.empty() || QvFailed(engine.LoadFlashFile(image.c_str())))
        return "the image does not load";
    if (QvFailed(engine.Open(QvHWUpdateEngine::kUnknownDevice)))
        return "the engine does not open";
    return {};
}

// What a run does with the engine once its final report has come.
enum class AfterRun { kClose, kKeepOpen };

// Starts the update with the options and the reports' receiver, waits out
// its final report with waitForResult (the result, or none when it did not
// come in time) and, for kClose, closes an engine whose run ended (closing
// only says goodbye to the device, after the times are taken); the error
// text when the update did not start or failed.
template <class WaitForResult>
std::string RunUpdate(QvHWUpdateEngine& engine, u32 options, QvHWUpdateEngine::ProgressCallback callback,
                      void* context, WaitForResult waitForResult, AfterRun after = AfterRun::kClose)
{
    if (engine.StartUpdate(options, StartYes, nullptr, callback, context) != 1)
        return "the update does not start";
    const std::optional<QvResult> result = waitForResult();
    if (result && after == AfterRun::kClose)
        static_cast<void>(engine.Close());
    return RunVerdict(result);
}

// An ours row: one measured run an iteration. runOnce(seconds) runs once,
// sets the iteration's time in seconds and keeps what it measured when it
// succeeds; its error text skips the rest of the row.
template <class RunOnce>
void TimeEachRun(benchmark::State& state, RunOnce runOnce)
{
    for (auto _ : state) {
        double seconds = 0;
        const std::string error = runOnce(seconds);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
}

// The same over a fixture, whose error skips the row before the first run.
template <class Fixture, class RunOnce>
void TimeEachRun(benchmark::State& state, const Fixture& fixture, RunOnce runOnce)
{
    if (!fixture.Ready()) {
        state.SkipWithError(fixture.Error().c_str());
        return;
    }
    TimeEachRun(state, runOnce);
}

}  // namespace qvbench
