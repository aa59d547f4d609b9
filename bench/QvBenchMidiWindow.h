// The window benchmarks over a simulated MIDI device: the application
// fixture of the window suites with a world from a fixture generator's
// scenario (started before the program, so that its MIDI system is the
// simulated one), the main window open with the system alerts answered with
// their first button, the device made current as the port scan finds it, an
// engine's final report waited for, and timed runs each on a fresh world.
// A run's time leaves out its time at the user's hands: from a window it
// must answer being shown until the answer reaches the program, as a
// person's would be.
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

#include <chrono>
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

    // Clicks widget; when the press reached it, or nothing when the click
    // failed (the driver waits for the window's next frame before it
    // presses).
    std::optional<RunClock::time_point> ClickNotingPress(GtkWidget* widget)
    {
        if (widget == nullptr)
            return std::nullopt;
        std::optional<RunClock::time_point> pressed;
        const gulong handler = g_signal_connect(widget, "event", G_CALLBACK(&NotePress), &pressed);
        const bool clicked = driver->Click(widget);
        g_signal_handler_disconnect(widget, handler);
        return clicked ? pressed : std::nullopt;
    }

    // Clicks widget of a shown window as the user; the time until the press
    // reaches it is the user's.
    bool ClickAsUser(GtkWidget* widget)
    {
        const auto shown = RunClock::now();
        const std::optional<RunClock::time_point> pressed = ClickNotingPress(widget);
        userSeconds += std::chrono::duration<double>(pressed.value_or(RunClock::now()) - shown).count();
        return pressed.has_value();
    }

    // The current run's time at the user's hands so far.
    double userSeconds = 0;

    // The alerts answered so far, the last one's text and when it came.
    static inline int alertsShown = 0;
    static inline std::string lastAlert;
    static inline RunClock::time_point lastAlertAt;

protected:
    // Changes the generated scenario before the first world starts.
    virtual bool AdjustScenario(std::string&) { return true; }

    static std::optional<int> AnswerAlert(const QvPlatformAlert& alert, GtkWindow*)
    {
        lastAlertAt = RunClock::now();
        lastAlert = alert.message;
        ++alertsShown;
        return 0;
    }

    static gboolean NotePress(GtkWidget*, GdkEvent* event, gpointer at)
    {
        if (event->type == GDK_BUTTON_PRESS)
            *static_cast<std::optional<RunClock::time_point>*>(at) = RunClock::now();
        return FALSE;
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
// first when connect is set), less their time at the user's hands; the
// median is the iteration time, and the user's median a counter.
template <typename Run>
void TimeRunsOnFreshWorlds(benchmark::State& state, MidiWindowBench& bench, int runs, bool connect, const char* failure,
                           Run run)
{
    for (auto _ : state) {
        std::vector<double> times;
        std::vector<double> userTimes;
        for (int i = 0; i < runs; ++i) {
            if (!bench.StartWorld() || (connect && !bench.ConnectDevice())) {
                state.SkipWithError("the simulated world did not start");
                break;
            }
            bench.userSeconds = 0;
            const auto start = RunClock::now();
            const bool ok = run();
            times.push_back(SecondsSince(start) - bench.userSeconds);
            userTimes.push_back(bench.userSeconds);
            bench.EndWorld();
            if (!ok) {
                state.SkipWithError(failure);
                break;
            }
        }
        if (!times.empty()) {
            state.SetIterationTime(Median(times));
            state.counters["user_ms"] = Median(userTimes) * 1000;
        }
    }
}

}  // namespace qvbench
