// The window benchmarks over a simulated MIDI device: the application
// fixture of the window suites with a world from a fixture generator's
// scenario (started before the program, so that its MIDI system is the
// simulated one), the main window open with the system alerts answered with
// their first button, the device made current as the port scan finds it, an
// engine's final report waited for, and timed runs each on a fresh world.
#pragma once

#include "QvBenchRuns.h"
#include "QvClock.h"
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvHWUpdateEngine.h"
#include "QvMIDIDeviceIO.h"
#include "QvMessageBox.h"
#include "QvSimTestWorld.h"
#include "QvTandrelDevice.h"
#include "QvTempFolder.h"
#include "QvTestDisplay.h"
#include "QvTndrHWDeviceSource.h"
#include "QvTndrHWMgr.h"
#include "QvWindowTestDriver.h"

#include "support/QvMainWindowTest.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qvbench {

// An engine's final report, waited for from the benchmark thread.
struct FinalReport {
    static void Callback(QvHWUpdateEngine*, QvResult result, u32, u32, void* context)
    {
        if (result == QvHWUPDATE_PROGRESS)
            return;
        auto& report = *static_cast<FinalReport*>(context);
        std::lock_guard hold(report.mutex);
        report.result = result;
        report.changed.notify_all();
    }
    QvResult Wait()
    {
        std::unique_lock hold(mutex);
        changed.wait(hold, [this] { return result.has_value(); });
        return *result;
    }
    static bool StartYes(u32, void*) { return true; }

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<QvResult> result;
};

class MidiWindowBench : public QvMainWindowTest {
public:
    // program names the messages; the device of the fixture's world, with
    // its port pair as the host names it.
    MidiWindowBench(const char* programIn, u32 deviceIdIn, const char* hostInIn, const char* hostOutIn)
        : program(programIn), deviceId(deviceIdIn), hostIn(hostInIn), hostOut(hostOutIn)
    {
    }
    void TestBody() override {}

    // Runs the generator (its arguments, then --out and the fixture's
    // folder), reads its scenario and opens the window.
    bool StartWith(const std::vector<std::string>& generator, std::string& problem)
    {
        if (!QvStartTestDisplay(&problem))
            return false;
        std::vector<std::string> arguments = generator;
        arguments.insert(arguments.end(), {"--out", fixture.Path()});
        if (QvRunProgram("python3", arguments, QvChildProcess::Output::kInherited, kProgramBoundMs) != 0) {
            problem = generator.front() + " failed";
            return false;
        }
        scenario = QvReadTestFile(fixture / "scenario.xml").value_or("");
        if (!AdjustScenario(problem))
            return false;
        if (!StartWorld()) {
            problem = "the simulated world did not start";
            return false;
        }
        if (const ::testing::AssertionResult started = StartDialogLayer(); !started) {
            problem = started.message();
            return false;
        }
        if (StartUp(app) != kQvOK) {
            problem = "the start-up failed";
            return false;
        }
        if (const ::testing::AssertionResult shown = ShowWindow(&devices); !shown) {
            problem = shown.message();
            return false;
        }
        RunAlerts(&AnswerAlert);
        return true;
    }

    void Stop()
    {
        EndWindow();
        app.GetHWMgr().ConnectDevice(nullptr);
        EndApplication();
    }

    // A fresh world with the device in its state before the run.
    bool StartWorld()
    {
        world.reset();
        const ::testing::AssertionResult started = QvMainWindowTest::StartWorld(scenario);
        if (!started)
            std::fprintf(stderr, "%s: %s\n", program, started.message());
        return started;
    }
    void EndWorld()
    {
        app.GetHWMgr().ConnectDevice(nullptr);
        world.reset();
    }

    // The device on the world's port pair, as the port scan finds it.
    bool ConnectDevice() { return ConnectPortDevice(hostIn, hostOut, deviceId, kIdentityWaitMs); }

    using QvMainWindowTest::Idle;

    // The alerts answered so far, and the last one's text.
    static inline int alertsShown = 0;
    static inline std::string lastAlert;

protected:
    // Changes the generated scenario before the first world starts.
    virtual bool AdjustScenario(std::string&) { return true; }

    static std::optional<int> AnswerAlert(const QvPlatformAlert& alert, GtkWindow*)
    {
        lastAlert = alert.message;
        ++alertsShown;
        return 0;
    }

    static constexpr u32 kIdentityWaitMs = 1000;
    static constexpr double kTimeScale = 0.1;

    const char* program;
    const u32 deviceId;
    const QvStringEx hostIn;
    const QvStringEx hostOut;
    QvScopedTimeScale clockScale{std::getenv("QUORVEL_TIME_SCALE") != nullptr ? QvClock::GetTimeScale() : kTimeScale};
    QvTempFolder fixture;
    std::string scenario;
    QvTndrHWDeviceSource devices{app};
};

// runs timed runs of run, each on a fresh world (the device made current
// first when connect is set); the median is the iteration time.
template <typename Run>
void TimeRunsOnFreshWorlds(benchmark::State& state, MidiWindowBench& bench, int runs, bool connect, const char* failure,
                           Run run)
{
    for (auto _ : state) {
        std::vector<double> times;
        for (int i = 0; i < runs; ++i) {
            if (!bench.StartWorld() || (connect && !bench.ConnectDevice())) {
                state.SkipWithError("the simulated world did not start");
                break;
            }
            const auto start = RunClock::now();
            const bool ok = run();
            times.push_back(SecondsSince(start));
            bench.EndWorld();
            if (!ok) {
                state.SkipWithError(failure);
                break;
            }
        }
        if (!times.empty())
            state.SetIterationTime(Median(times));
    }
}

}  // namespace qvbench
