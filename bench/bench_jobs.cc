// The updater's downloads and installer images against what they stand on,
// in an application started in process against the origin stand-in over
// HTTPS (its dispatch page serving the generated 100 MiB file as releases
// 901 and 900). Needs a display: without DISPLAY a private Xvfb is started.
// Median of five runs each:
//   release_download: ours, a release job queued on the main window, from
//     the queue until the job is dispatched, with its progress bar; the peer,
//     a QvFileDownload of the same address alone. Target: at most 1.05.
//   self_update_download: ours, the self-update dialog's download with its
//     progress bar, from the run's start to its final event; the peer as
//     above. Target: at most 1.05.
//   installer_unpack: ours, `qvdiskimage attach` of a 50 MB image of 200
//     files; the peer, `tar -xf` of the same archive into a fresh folder.
//     Target: at most 1.5.
#include "QvBenchOrigin.h"
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvDialogTndr_UpdateTandrel.h"
#include "QvFileDownload.h"
#include "QvFileSystem.h"
#include "QvTestDisplay.h"

#include "support/QvMainWindowResources.h"
#include "support/QvTndrAppTest.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qvbench::Median;
using qvbench::OriginWithFile;
using qvbench::RunClock;
using qvbench::SecondsSince;
constexpr u32 kSelfUpdateRelease = 900;
constexpr u32 kJobRelease = 901;
constexpr int kRuns = OriginWithFile::kRuns;
constexpr int kImageBytes = 50 * 1000 * 1000;
constexpr int kImageFiles = 200;

void RunUntil(const std::function<bool()>& done)
{
    while (!done())
        gtk_main_iteration_do(TRUE);
}

// Removes what the downloads left in the private temporary folder.
void ClearTemporaryFolder()
{
    QvStringEx folder;
    if (QvFailed(QvFileSystem::GetInstance()->GetSpecialDir(QvFileSystem::kTemporaryItems, QvFileSystem::kUserDomain,
                                                            folder)))
        return;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(static_cast<const char*>(folder), error))
        fs::remove_all(entry.path(), error);
}

// The self-update dialog up to its final event: the launch is left out, so
// that only the download with its progress is timed.
class DownloadOnlyDialog : public QvDialogTndr_UpdateTandrel {
public:
    using QvDialogTndr_UpdateTandrel::QvDialogTndr_UpdateTandrel;
    QvResult OnDlgEvent(const QvEVENT& event) override
    {
        if (event.id == kEventDownload && event.a1 != kStatusProgress) {
            finalStatus = event.a1;
            EndDlg(kQvDlgResultCancel);
            return kQvOK;
        }
        return QvDialogTndr_UpdateTandrel::OnDlgEvent(event);
    }
    i32 finalStatus = 1;
};

// The application fixture of the window suites, driven from the benchmarks.
class JobsBench : public QvTndrAppTest {
public:
    void TestBody() override {}
    bool Start(std::string& problem)
    {
        if (!QvStartTestDisplay(&problem))
            return false;
        OriginWithFile& origin = OriginWithFile::Get();
        const std::optional<std::string> answer = origin.origin.Control(
            R"({"cmd": "dispatch", "downloads": {"900": {"file": "download.bin"}, "901": {"file": "download.bin"}}})");
        if (!answer || answer->find("\"ok\": true") == std::string::npos) {
            problem = "the stand-in took no downloads";
            return false;
        }
        QvDialogLayerSettings settings;
        settings.interfaceFolder = QvCopyMainWindowResources(BundlePath());
        if (QvDialogLayer::Start(std::move(settings)) != kQvOK) {
            problem = "the dialog layer did not start";
            return false;
        }
        app.AfterStep(13, [this] { app.GetOptions().networkTimeout = 600; });
        if (StartUp(app, {"-http=localhost:" + std::to_string(origin.origin.TlsPort())}) != kQvOK) {
            problem = "the start-up failed";
            return false;
        }
        window.emplace(app, nullptr);
        if (window->DoModeless(false) != kQvOK) {
            problem = "the window did not open";
            return false;
        }
        app.SetMainWindow(&*window);
        RunUntil([this] { return gtk_widget_get_mapped(GTK_WIDGET(window->GetWndRef())) != 0; });
        return MakeImage(problem);
    }
    void Stop()
    {
        app.SetMainWindow(nullptr);
        if (window)
            window->EndDlg(kQvDlgResultCancel);
        window.reset();
        app.ExitInstance();
    }

    // The big image, written by the tests' image maker.
    bool MakeImage(std::string& problem)
    {
        const fs::path script = fs::path(__FILE__).parent_path().parent_path() / "tools" / "make_installer_image.py";
        const std::string folder = home / "images";
        if (QvRunProgram("python3",
                         {script.string(), folder, "--big", std::to_string(kImageBytes), std::to_string(kImageFiles)},
                         QvChildProcess::Output::kDiscarded, qvbench::kProgramBoundMs) != 0) {
            problem = "the image was not made";
            return false;
        }
        image = folder + "/big-" + std::to_string(kImageBytes) + ".img";
        runtime = home / "runtime";
        fs::create_directories(runtime);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        return true;
    }

    TandrelApp& App() { return app; }
    std::string Scratch() const { return home / "scratch"; }
    std::optional<QvDialogTndr_Main> window;
    std::string image;
    std::string runtime;
};

JobsBench* bench = nullptr;

using Outcome = qvbench::DownloadOutcome;

// kRuns timed runs of run (false: failed); the median is the iteration time.
template <typename Run>
void TimeRuns(benchmark::State& state, const char* failure, Run run)
{
    for (auto _ : state) {
        std::vector<double> runs;
        for (int i = 0; i < kRuns; ++i) {
            ClearTemporaryFolder();
            const auto start = RunClock::now();
            const bool ok = run();
            runs.push_back(SecondsSince(start));
            if (!ok)
                state.SkipWithError(failure);
        }
        state.SetIterationTime(Median(runs));
    }
    ClearTemporaryFolder();
}

// The peer of both downloads: the release's direct address through
// QvFileDownload alone.
void DownloadPeer(benchmark::State& state, u32 release)
{
    TandrelApp& app = bench->App();
    const QvStringEx url = app.GetReleaseDB().MakeTandrelURL("download", release, 1u);
    TimeRuns(state, "the download failed", [&] {
        Outcome outcome;
        QvFileDownload download(app.GetReleaseNetwork(), url, QvStringEx(), true);
        if (QvFailed(download.Start(&Outcome::Callback, &outcome, 0)))
            return false;
        std::unique_lock<std::mutex> lock(outcome.mutex);
        outcome.changed.wait(lock, [&] { return outcome.ended; });
        return outcome.status == 0;
    });
    state.SetBytesProcessed(static_cast<int64_t>(OriginWithFile::kFileBytes) * state.iterations());
}

void ReleaseDownloadOurs(benchmark::State& state)
{
    QvDialogTndr_Main& window = *bench->window;
    TimeRuns(state, "the job did not end", [&] {
        QvTndrReleaseDB::SOFTWARE entry;
        entry.name = "Flash Memory";
        entry.type = 3;
        QvTndrReleaseDB::RELEASE release;
        release.id = kJobRelease;
        window.QueueJob(std::make_unique<JOB>(JOB::kRelease, &entry, &release));
        RunUntil([&] { return window.GetCurrentJob() == nullptr && window.GetJobQueue().empty(); });
        return true;
    });
    state.SetBytesProcessed(static_cast<int64_t>(OriginWithFile::kFileBytes) * state.iterations());
}

void SelfUpdateDownloadOurs(benchmark::State& state)
{
    TimeRuns(state, "the download failed", [&] {
        DownloadOnlyDialog dialog(bench->App(), kSelfUpdateRelease, nullptr);
        (void)dialog.DoModal(true);
        return dialog.finalStatus == 0;
    });
    state.SetBytesProcessed(static_cast<int64_t>(OriginWithFile::kFileBytes) * state.iterations());
}

void UnpackOurs(benchmark::State& state)
{
    const std::string tool = QV_DISKIMAGE_TOOL;
    TimeRuns(state, "the tool failed", [&] {
        return QvRunProgram(tool, {"attach", bench->image}, QvChildProcess::Output::kDiscarded,
                            qvbench::kProgramBoundMs) == 0;
    });
    fs::remove_all(fs::path(bench->runtime) / "quorvel");
}

void UnpackPeer(benchmark::State& state)
{
    int round = 0;
    TimeRuns(state, "tar failed", [&] {
        const std::string folder = bench->Scratch() + "/" + std::to_string(++round);
        fs::create_directories(folder);
        return QvRunProgram("tar", {"-xf", bench->image, "-C", folder}, QvChildProcess::Output::kDiscarded,
                            qvbench::kProgramBoundMs) == 0;
    });
    fs::remove_all(bench->Scratch());
}

}  // namespace

BENCHMARK(ReleaseDownloadOurs)
    ->Name("release_download:ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DownloadPeer, release, kJobRelease)
    ->Name("release_download:peer")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SelfUpdateDownloadOurs)
    ->Name("self_update_download:ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DownloadPeer, self_update, kSelfUpdateRelease)
    ->Name("self_update_download:peer")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(UnpackOurs)->Name("installer_unpack:ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(UnpackPeer)->Name("installer_unpack:peer")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    try {
        (void)OriginWithFile::Get();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_jobs: %s\n", failure.what());
        return 1;
    }
    JobsBench fixture;
    return qvbench::QvBenchMainWith("bench_jobs", fixture, bench, argc, argv);
}
