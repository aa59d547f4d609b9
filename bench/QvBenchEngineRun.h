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

// What an ours row's run measured when the time is all it keeps.
struct OursSeconds {
    double oursSeconds = 0;
};

// A row whose runs need no fixture.
struct NoFixture {
    bool Ready() const { return true; }
    std::string Error() const { return {}; }
};

// Keeps nothing of a run.
struct KeepNothing {
    template <class Measurement>
    void operator()(const Measurement&) const
    {
    }
};

// An ours row: one measured run an iteration. A fixture that is not ready
// skips the row; measure(measurement) runs once and answers the error text
// that skips the rest; a run that succeeded takes measurement.oursSeconds
// as the iteration's time and keep(measurement) keeps what it measured.
template <class Measurement, class Fixture, class Measure, class Keep = KeepNothing>
void TimeEachRun(benchmark::State& state, const Fixture& fixture, Measure measure, Keep keep = {})
{
    if (!fixture.Ready()) {
        state.SkipWithError(fixture.Error().c_str());
        return;
    }
    for (auto _ : state) {
        Measurement measurement;
        const std::string error = measure(measurement);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(measurement.oursSeconds);
        keep(measurement);
    }
}

}  // namespace qvbench
