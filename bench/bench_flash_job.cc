// A flash job through the updater's window against its engine alone, on a
// GS70 of the simulated world at clock scale 0.1 (unless QUORVEL_TIME_SCALE
// says otherwise). The firmware (an 8 KiB code block and a 4 KiB data block)
// comes from tools/gen_midi_fixture.py; every run starts a fresh world from
// its scenario, so each one writes the whole image. Needs a display: without
// DISPLAY a private Xvfb is started. Median of five runs each:
//   flash_job: ours, a flash job with the image as its local file queued on
//     the main window, every question answered as it maps (the preset
//     warning and the success by the alert runner, the agreement and the
//     start alert by the window test driver), from the queue until the final
//     report has been handled and the queue is empty; the peer, the same
//     engine class on the same device, Open + LoadFlashFile + StartUpdate
//     with the options word the flow gives a GS70, until its final report.
//     Target: at most 1.05.
#include "QvBenchRatio.h"
#include "QvBenchRuns.h"
#include "QvClock.h"
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvHWEngineFactory.h"
#include "QvHWUpdateEngine.h"
#include "QvHWUpdateOptions.h"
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

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using qvbench::Median;
using qvbench::RunClock;
using qvbench::SecondsSince;
constexpr double kTimeScale = 0.1;
constexpr int kRuns = 5;
constexpr u32 kGS70Id = 0x150001;
constexpr u32 kIdentityWaitMs = 1000;
// The options word the flow gives a GS70: no second detection, and the
// device's patches kept.
constexpr u32 kGS70Options = QvHWUPDATEOPTION_NODETECT | QvHWUPDATEOPTION_KEEPPATCHES;
const QvStringEx kHostIn("Flash:Flash Out");
const QvStringEx kHostOut("Flash:Flash In");

// The system alerts (the preset warning, the success), answered with their
// first button.
std::optional<int> AnswerAlert(const QvPlatformAlert&, GtkWindow*)
{
    return 0;
}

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
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<QvResult> result;
};

bool StartYes(u32, void*)
{
    return true;
}

// The application fixture of the window suites with a GS70 fixture, driven
// from the benchmarks.
class FlashJobBench : public QvMainWindowTest {
public:
    void TestBody() override {}

    bool Start(std::string& problem)
    {
        if (!QvStartTestDisplay(&problem))
            return false;
        if (QvRunProgram("python3",
                         {std::string(QV_FIXTURE_GENERATOR), "--engine", "gs70", "--block", "0:8192", "--block",
                          "2:4096", "--out", fixture.Path()},
                         QvChildProcess::Output::kInherited, qvbench::kProgramBoundMs) != 0) {
            problem = "gen_midi_fixture.py failed";
            return false;
        }
        scenario = QvReadTestFile(fixture / "scenario.xml").value_or("");
        // A world runs while the program starts, so that its MIDI system is
        // the simulated one.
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

    // A fresh world with the device in its state before the update.
    bool StartWorld()
    {
        world.reset();
        const ::testing::AssertionResult started = QvMainWindowTest::StartWorld(scenario);
        if (!started)
            std::fprintf(stderr, "bench_flash_job: %s\n", started.message());
        return started;
    }
    void EndWorld()
    {
        app.GetHWMgr().ConnectDevice(nullptr);
        world.reset();
    }

    // The device on the world's port pair, as the port scan finds it.
    bool ConnectDevice() { return ConnectPortDevice(kHostIn, kHostOut, kGS70Id, kIdentityWaitMs); }

    // One flash job from its queueing until the queue is empty again.
    bool RunJob()
    {
        driver->ExpectModal("EULABox", [this](GtkWindow* agreement) {
            (void)driver->Click(driver->FindControl(agreement, "EULABox.accept"));
            (void)driver->Click(driver->FindControl(agreement, "XEUL.3"));
        });
        driver->ExpectModal("AlertHWUpdate",
                            [this](GtkWindow* alert) { (void)driver->Click(driver->FindControl(alert, "XHWU.2")); });
        QvTndrReleaseDB::SOFTWARE entry;
        entry.name = "Flash Memory";
        entry.type = 3;
        QvTndrReleaseDB::RELEASE release;
        release.id = 901;
        release.version = 0x01100000;
        auto job = std::make_unique<JOB>(JOB::kRelease, &entry, &release);
        job->LocalPath = ImagePath().c_str();
        window->QueueJob(std::move(job));
        const bool ended =
            driver->WaitUntil([this] { return window->GetCurrentJob() == nullptr && window->GetJobQueue().empty(); },
                              qvbench::kProgramBoundMs);
        return ended && window->GetEngineResult() == kQvOK;
    }

    // The engine alone on the same device: Open, LoadFlashFile, StartUpdate.
    static QvResult RunEngine(const std::string& image)
    {
        QvMIDIDeviceIO link(kQvMIDISysExRingSize);
        if (link.AttachSysIOPorts(&kHostOut, &kHostIn) != kQvOK)
            return kQvErrFailure;
        QvHWEngineTransports transports;
        transports.midiLink = &link;
        std::unique_ptr<QvHWUpdateEngine> engine = MakeFlashEngine(kGS70Id, transports);
        if (!engine || QvFailed(engine->Open(QvHWUpdateEngine::kUnknownDevice)) ||
            QvFailed(engine->LoadFlashFile(image.c_str())))
            return kQvErrFailure;
        FinalReport report;
        if (QvFailed(engine->StartUpdate(kGS70Options, StartYes, nullptr, &FinalReport::Callback, &report)))
            return kQvErrFailure;
        const QvResult result = report.Wait();
        static_cast<void>(engine->Close());
        return result;
    }

    std::string ImagePath() const { return fixture / "image.flash"; }

private:
    QvScopedTimeScale clockScale{std::getenv("QUORVEL_TIME_SCALE") != nullptr ? QvClock::GetTimeScale() : kTimeScale};
    QvTempFolder fixture;
    std::string scenario;
    QvTndrHWDeviceSource devices{app};
};

FlashJobBench* bench = nullptr;

// kRuns timed runs, each on a fresh world; the median is the iteration time.
template <typename Run>
void TimeRuns(benchmark::State& state, bool connect, const char* failure, Run run)
{
    for (auto _ : state) {
        std::vector<double> runs;
        for (int i = 0; i < kRuns; ++i) {
            if (!bench->StartWorld() || (connect && !bench->ConnectDevice())) {
                state.SkipWithError("the simulated world did not start");
                break;
            }
            const auto start = RunClock::now();
            const bool ok = run();
            runs.push_back(SecondsSince(start));
            bench->EndWorld();
            if (!ok) {
                state.SkipWithError(failure);
                break;
            }
        }
        if (!runs.empty())
            state.SetIterationTime(Median(runs));
    }
}

void FlashJobOurs(benchmark::State& state)
{
    TimeRuns(state, true, "the job did not end in success", [] { return bench->RunJob(); });
}

void FlashJobPeer(benchmark::State& state)
{
    const std::string image = bench->ImagePath();
    TimeRuns(state, false, "the update failed", [&] { return FlashJobBench::RunEngine(image) == kQvOK; });
}

}  // namespace

BENCHMARK(FlashJobOurs)->Name("flash_job:ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FlashJobPeer)->Name("flash_job:peer")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    FlashJobBench fixture;
    return qvbench::QvBenchMainWith("bench_flash_job", fixture, bench, argc, argv);
}
