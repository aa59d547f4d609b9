// The updater's downloads and installer images against what they stand on,
// in an application started in process against the origin stand-in over
// HTTPS (its dispatch page serving the generated 100 MiB file as releases
// 901 and 900). Needs a display: without DISPLAY a private Xvfb is started.
// Median of five runs each:
//   release_download: ours, a release job queued on the main window, from
//     the queue until the job is dispatched, with its progress bar; the peer,
//     a QvFileDownload of the same address alone. Target: at most 1.05. The
//     job is a driver release whose action the program does not know, so
//     that its dispatch ends it without a window to answer.
// Every run is bounded: one past its bound has failed, with a message; a
// window it left open is closed, and a run that still does not end stops
// the program rather than hang.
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

#include "support/QvMainWindowTest.h"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
constexpr u32 kDriverType = 1;
constexpr u32 kUnknownAction = 0;
constexpr int kRuns = OriginWithFile::kRuns;
constexpr int kImageBytes = 50 * 1000 * 1000;
constexpr int kImageFiles = 200;

// A run of a download or the image tool past this much real time has failed.
constexpr int kRunBoundMs = qvbench::kProgramBoundMs;
// After that, how often what the run left open is ended, and for how long,
// before the program stops.
constexpr guint kEndIntervalMs = 200;
constexpr int kEndTries = 50;

// Bounds one run on GTK's thread. Past kRunBoundMs it reports the run as
// failed, closes every modal window (boxes the run did not expect, whose
// nested loops would hold it) repeatedly, and calls end once; a run still going
// kEndTries times later stops the program with the message. The timer fires
// inside nested loops too, since they run the same main context.
class RunWatchdog {
public:
    RunWatchdog(const char* what, std::function<void()> end = {}) : what(what), end(std::move(end))
    {
        source = g_timeout_add(kRunBoundMs, &OnOverdue, this);
    }
    ~RunWatchdog() { g_source_remove(source); }
    RunWatchdog(const RunWatchdog&) = delete;
    RunWatchdog& operator=(const RunWatchdog&) = delete;

    bool Overdue() const { return overdue; }

private:
    static gboolean OnOverdue(gpointer context)
    {
        auto* self = static_cast<RunWatchdog*>(context);
        if (!self->overdue) {
            self->overdue = true;
            std::fprintf(stderr, "bench_jobs: %s still running after %d s: the run fails\n", self->what,
                         kRunBoundMs / 1000);
            self->source = g_timeout_add(kEndIntervalMs, &OnOverdue, self);
            return G_SOURCE_REMOVE;
        }
        if (++self->tries > kEndTries) {
            std::fprintf(stderr, "bench_jobs: %s did not end after its bound; stopping\n", self->what);
            std::_Exit(1);
        }
        GList* windows = gtk_window_list_toplevels();
        for (GList* at = windows; at != nullptr; at = at->next) {
            GtkWindow* window = GTK_WINDOW(at->data);
            if (gtk_window_get_modal(window) && gtk_widget_get_visible(GTK_WIDGET(window))) {
                std::fprintf(stderr, "bench_jobs: closing the window \"%s\"\n",
                             gtk_window_get_title(window) != nullptr ? gtk_window_get_title(window) : "");
                gtk_window_close(window);
            }
        }
        g_list_free(windows);
        if (self->end && self->tries == 1)
            self->end();
        return G_SOURCE_CONTINUE;
    }

    const char* what;
    std::function<void()> end;
    guint source = 0;
    bool overdue = false;
    int tries = 0;
};

// Runs GTK's loop until done() holds; false when the run went past its bound.
bool RunUntil(const std::function<bool()>& done, const RunWatchdog& watchdog)
{
    while (!done()) {
        if (watchdog.Overdue())
            return false;
        gtk_main_iteration_do(TRUE);
    }
    return !watchdog.Overdue();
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
class JobsBench : public QvMainWindowTest {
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
        if (const ::testing::AssertionResult started = StartDialogLayer(); !started) {
            problem = started.message();
            return false;
        }
        // The runs' own watchdogs bound them: no driver answers their windows.
        driver.reset();
        app.AfterStep(13, [this] { app.GetOptions().networkTimeout = 600; });
        if (StartUp(app, {"-http=localhost:" + std::to_string(origin.origin.TlsPort())}) != kQvOK) {
            problem = "the start-up failed";
            return false;
        }
        if (const ::testing::AssertionResult opened = OpenWindow(nullptr); !opened) {
            problem = opened.message();
            return false;
        }
        const RunWatchdog watchdog("the main window's start");
        if (!RunUntil([this] { return gtk_widget_get_mapped(GTK_WIDGET(window->GetWndRef())) != 0; }, watchdog)) {
            problem = "the main window was never shown";
            return false;
        }
        return MakeImage(problem);
    }
    void Stop()
    {
        EndWindow();
        EndApplication();
    }

    // The big image, written by the tests' image maker.
    bool MakeImage(std::string& problem)
    {
        const fs::path script = fs::path(QV_SOURCE_DIR) / "tools" / "make_installer_image.py";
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
    using QvMainWindowTest::window;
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
            if (!ok) {
                state.SkipWithError(failure);
                break;
            }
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
        if (!outcome.changed.wait_for(lock, std::chrono::milliseconds(kRunBoundMs), [&] { return outcome.ended; })) {
            std::fprintf(stderr, "bench_jobs: the bare download still running after %d s: the run fails\n",
                         kRunBoundMs / 1000);
            lock.unlock();
            download.CancelDownload();
            return false;
        }
        return outcome.status == 0;
    });
    state.SetBytesProcessed(static_cast<int64_t>(OriginWithFile::kFileBytes) * state.iterations());
}

void ReleaseDownloadOurs(benchmark::State& state)
{
    QvDialogTndr_Main& window = *bench->window;
    TimeRuns(state, "the job did not end", [&] {
        // A driver release downloads first; an action the program does not
        // know then ends the job at its dispatch, with nothing to answer.
        QvTndrReleaseDB::SOFTWARE entry;
        entry.name = "Driver";
        entry.type = kDriverType;
        QvTndrReleaseDB::RELEASE release;
        release.id = kJobRelease;
        release.action = kUnknownAction;
        const RunWatchdog watchdog("the release job");
        window.QueueJob(std::make_unique<JOB>(JOB::kRelease, &entry, &release));
        return RunUntil([&] { return window.GetCurrentJob() == nullptr && window.GetJobQueue().empty(); }, watchdog);
    });
    state.SetBytesProcessed(static_cast<int64_t>(OriginWithFile::kFileBytes) * state.iterations());
}

void SelfUpdateDownloadOurs(benchmark::State& state)
{
    TimeRuns(state, "the download failed", [&] {
        DownloadOnlyDialog dialog(bench->App(), kSelfUpdateRelease, nullptr);
        const RunWatchdog watchdog("the self-update download", [&] { dialog.EndDlg(kQvDlgResultCancel); });
        (void)dialog.DoModal(true);
        return dialog.finalStatus == 0 && !watchdog.Overdue();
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
