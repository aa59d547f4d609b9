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
//     report has been handled and the queue is empty, less the time the two
//     windows wait for the user's press (the counter user_ms); the peer, the same
//     engine class on the same device, Open + LoadFlashFile + StartUpdate
//     with the options word the flow gives a GS70, until its final report.
//     Target: at most 1.05.
// Besides its two windows (the agreement and the start alert), ours reads the
// device's versions again after the success, as the completion must before
// the job ends: a fixed 2 s settle wait and a 1 s identity window that
// collects every reply, 0.3 s at clock scale 0.1, which the engine alone
// does not do; the counter reread_ms shows what one such read costs.
#include "QvBenchMidiWindow.h"
#include "QvBenchRatio.h"
#include "QvHWEngineFactory.h"
#include "QvHWUpdateEngine.h"
#include "QvHWUpdateOptions.h"
#include "QvMIDIDeviceIO.h"

#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int kRuns = 5;
constexpr u32 kGS70Id = 0x150001;
// The options word the flow gives a GS70: no second detection, and the
// device's patches kept.
constexpr u32 kGS70Options = QvHWUPDATEOPTION_NODETECT | QvHWUPDATEOPTION_KEEPPATCHES;

// The window benchmarks' fixture with a GS70 fixture.
class FlashJobBench : public qvbench::MidiWindowBench {
public:
    FlashJobBench() : MidiWindowBench("bench_flash_job", kGS70Id, "Flash:Flash Out", "Flash:Flash In") {}

    bool Start(std::string& problem)
    {
        return StartWith({QV_FIXTURE_GENERATOR, "--engine", "gs70", "--block", "0:8192", "--block", "2:4096"}, problem);
    }

    // One flash job from its queueing until the queue is empty again.
    bool RunJob()
    {
        driver->ExpectModal("EULABox", [this](GtkWindow* agreement) {
            static_cast<void>(ClickAsUser(driver->FindControl(agreement, "EULABox.accept")));
            static_cast<void>(ClickAsUser(driver->FindControl(agreement, "XEUL.3")));
        });
        driver->ExpectModal("AlertHWUpdate", [this](GtkWindow* alert) {
            static_cast<void>(ClickAsUser(driver->FindControl(alert, "XHWU.2")));
        });
        QvTndrReleaseDB::SOFTWARE entry;
        entry.name = "Flash Memory";
        entry.type = 3;
        QvTndrReleaseDB::RELEASE release;
        release.id = 901;
        release.version = 0x01100000;
        auto job = std::make_unique<JOB>(JOB::kRelease, &entry, &release);
        job->LocalPath = ImagePath().c_str();
        window->QueueJob(std::move(job));
        const bool ended = driver->WaitUntil([this] { return Idle(); }, qvbench::kProgramBoundMs);
        return ended && window->GetEngineResult() == kQvOK;
    }

    // The engine alone on the same device: Open, LoadFlashFile, StartUpdate.
    QvResult RunEngine(const std::string& image) const
    {
        QvMIDIDeviceIO link(kQvMIDISysExRingSize);
        if (link.AttachSysIOPorts(&hostOut, &hostIn) != kQvOK)
            return kQvErrFailure;
        QvHWEngineTransports transports;
        transports.midiLink = &link;
        std::unique_ptr<QvHWUpdateEngine> engine = MakeFlashEngine(kGS70Id, transports);
        if (!engine || QvFailed(engine->Open(QvHWUpdateEngine::kUnknownDevice)) ||
            QvFailed(engine->LoadFlashFile(image.c_str())))
            return kQvErrFailure;
        qvbench::FinalReport report;
        if (QvFailed(engine->StartUpdate(kGS70Options, qvbench::FinalReport::StartYes, nullptr,
                                         &qvbench::FinalReport::Callback, &report)))
            return kQvErrFailure;
        const QvResult result = report.Wait();
        static_cast<void>(engine->Close());
        return result;
    }

    std::string ImagePath() const { return fixture / "image.flash"; }

    // One read of the versions of the device, as the completion makes it;
    // its seconds, or nothing when the world did not start.
    std::optional<double> RereadSeconds()
    {
        if (!StartWorld() || !ConnectDevice())
            return std::nullopt;
        const auto start = qvbench::RunClock::now();
        app.GetHWMgr().GetCurrentDevice()->QueryVersions();
        const double seconds = qvbench::SecondsSince(start);
        EndWorld();
        return seconds;
    }
};

FlashJobBench* bench = nullptr;

void FlashJobOurs(benchmark::State& state)
{
    qvbench::TimeRunsOnFreshWorlds(state, *bench, kRuns, true, "the job did not end in success",
                                   [] { return bench->RunJob(); });
    if (const std::optional<double> reread = bench->RereadSeconds())
        state.counters["reread_ms"] = *reread * 1000;
}

void FlashJobPeer(benchmark::State& state)
{
    const std::string image = bench->ImagePath();
    qvbench::TimeRunsOnFreshWorlds(state, *bench, kRuns, false, "the update failed",
                                   [&] { return bench->RunEngine(image) == kQvOK; });
}

}  // namespace

BENCHMARK(FlashJobOurs)->Name("flash_job:ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FlashJobPeer)->Name("flash_job:peer")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    FlashJobBench fixture;
    return qvbench::QvBenchMainWith("bench_flash_job", fixture, bench, argc, argv);
}
