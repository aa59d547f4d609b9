// The updater's downloads and installer images against what they stand on,
// in an application started in process against the origin stand-in over
// HTTPS (its dispatch page serving the generated 100 MiB file as releases
// 901 and 900). Needs a display: without DISPLAY a private Xvfb is started.
// Median of five runs each (eleven for release_download):
//   release_download: ours, a release job queued on the main window, from
//     the queue until the job is dispatched, with its progress bar; the peer,
//     a QvFileDownload of the same address alone; the two take turns, run by
//     run. Target: at most 1.05. The job is a driver release whose action the
//     program does not know, so that its dispatch ends it at once without a
//     window to answer; the job's end then removes its downloaded file. The
//     run is timed until the file's name is gone from its folder, which
//     leaves out what the kernel spends dropping 100 MB of fresh page cache,
//     as the peer's runs leave their file for the next run's untimed clear.
//   self_update_download: ours, the self-update dialog's download with its
//     progress bar, from the run's start to its final event; the peer as
//     above. Target: at most 1.05.
//   installer_unpack: ours, `qvdiskimage attach` of a 50 MB image of 200
//     files; the peer, `tar -xf` of the same archive into a fresh folder.
//     Target: at most 1.5.
// Every run is bounded: one past its bound has failed, with a message; a
// window it left open is closed, and a run that still does not end stops
// the program rather than hang.
#include "QvBenchOrigin.h"
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvDialogTndr_UpdateTandrel.h"
#include "QvFileDownload.h"
#include "QvFileSystem.h"
#include "QvTestDisplay.h"

#include "support/QvMainWindowTest.h"

#include <gtk/gtk.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
// The stand-in's downloads vary by about 15 % run to run; the release row's
// pairs of runs are more, so that its two medians hold still.
constexpr int kReleaseRuns = 11;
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

// The private temporary folder, where downloads are written; empty when
// there is none.
std::string TemporaryFolder()
{
    QvStringEx folder;
    if (QvFailed(QvFileSystem::GetInstance()->GetSpecialDir(QvFileSystem::kTemporaryItems, QvFileSystem::kUserDomain,
                                                            folder)))
        return {};
    return static_cast<const char*>(folder);
}

// Removes what the downloads left in the private temporary folder.
void ClearTemporaryFolder()
{
    const std::string folder = TemporaryFolder();
    if (folder.empty())
        return;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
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

// One run of run (false: failed) on an empty temporary folder; its seconds.
template <typename Run>
std::optional<double> TimedRun(Run run)
{
    ClearTemporaryFolder();
    const auto start = RunClock::now();
    if (!run())
        return std::nullopt;
    return SecondsSince(start);
}

// kRuns timed runs of run; the median is the iteration time.
template <typename Run>
void TimeRuns(benchmark::State& state, const char* failure, Run run)
{
    for (auto _ : state) {
        std::vector<double> runs;
        for (int i = 0; i < kRuns; ++i) {
            const std::optional<double> seconds = TimedRun(run);
            if (!seconds) {
                state.SkipWithError(failure);
                break;
            }
            runs.push_back(*seconds);
        }
        if (!runs.empty())
            state.SetIterationTime(Median(runs));
    }
    ClearTemporaryFolder();
}

// The release's direct address through QvFileDownload alone, until its
// final report; false when it failed.
bool DownloadAlone(u32 release)
{
    TandrelApp& app = bench->App();
    const QvStringEx url = app.GetReleaseDB().MakeTandrelURL("download", release, 1u);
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
}

// Notes, from a thread of its own, when a file's name first leaves a folder.
// The kernel reports the removal of the name before it frees the file's
// pages, so that cost falls after the noted time.
class RemovalWatch {
public:
    explicit RemovalWatch(const std::string& folder) : notices(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (notices >= 0 && inotify_add_watch(notices, folder.c_str(), IN_DELETE) >= 0)
            thread = std::thread([this] { Watch(); });
    }
    ~RemovalWatch()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (notices >= 0)
            close(notices);
    }
    RemovalWatch(const RemovalWatch&) = delete;
    RemovalWatch& operator=(const RemovalWatch&) = delete;

    std::optional<RunClock::time_point> At() const
    {
        std::lock_guard<std::mutex> hold(lock);
        return at;
    }

private:
    static constexpr int kPollMs = 50;

    void Watch()
    {
        pollfd waiting{notices, POLLIN, 0};
        while (!stop) {
            if (poll(&waiting, 1, kPollMs) <= 0)
                continue;
            const auto noticed = RunClock::now();
            alignas(inotify_event) char buffer[4096];
            if (read(notices, buffer, sizeof buffer) <= 0)
                continue;
            std::lock_guard<std::mutex> hold(lock);
            if (!at)
                at = noticed;
        }
    }

    int notices;
    std::atomic<bool> stop{false};
    mutable std::mutex lock;
    std::optional<RunClock::time_point> at;
    std::thread thread;
};

// A release job queued on the main window on an empty temporary folder, run
// until it has ended; its seconds from the queue until its end removed the
// downloaded file's name, or nothing when it did not end within its bound or
// removed no file.
std::optional<double> ReleaseJobUntilDispatch()
{
    ClearTemporaryFolder();
    const RemovalWatch removal(TemporaryFolder());
    QvDialogTndr_Main& window = *bench->window;
    QvTndrReleaseDB::SOFTWARE entry;
    entry.name = "Driver";
    entry.type = kDriverType;
    QvTndrReleaseDB::RELEASE release;
    release.id = kJobRelease;
    release.action = kUnknownAction;
    const RunWatchdog watchdog("the release job");
    const auto start = RunClock::now();
    window.QueueJob(std::make_unique<JOB>(JOB::kRelease, &entry, &release));
    if (!RunUntil([&] { return window.GetCurrentJob() == nullptr && window.GetJobQueue().empty(); }, watchdog))
        return std::nullopt;
    const std::optional<RunClock::time_point> removed = removal.At();
    if (!removed)
        return std::nullopt;
    return std::chrono::duration<double>(*removed - start).count();
}

// The release download's runs take turns, ours then the peer's, so that a
// drift in the machine's speed during the runs (other work's disk writes,
// say) weighs on both sides alike. The ours case makes both sets; the peer
// case reports the set made beside it, or makes its own when run alone.
std::vector<double> releasePeerRuns;

// The peer of both downloads: the release's direct address through
// QvFileDownload alone.
void DownloadPeer(benchmark::State& state, u32 release)
{
    if (release == kJobRelease && releasePeerRuns.size() == kReleaseRuns) {
        for (auto _ : state)
            state.SetIterationTime(Median(releasePeerRuns));
    } else {
        TimeRuns(state, "the download failed", [release] { return DownloadAlone(release); });
    }
    state.SetBytesProcessed(static_cast<int64_t>(OriginWithFile::kFileBytes) * state.iterations());
}

void ReleaseDownloadOurs(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<double> ours;
        releasePeerRuns.clear();
        for (int i = 0; i < kReleaseRuns; ++i) {
            const std::optional<double> job = ReleaseJobUntilDispatch();
            if (!job) {
                state.SkipWithError("the job was not dispatched and ended");
                break;
            }
            const std::optional<double> alone = TimedRun([] { return DownloadAlone(kJobRelease); });
            if (!alone) {
                state.SkipWithError("the download failed");
                break;
            }
            ours.push_back(*job);
            releasePeerRuns.push_back(*alone);
        }
        if (!ours.empty())
            state.SetIterationTime(Median(ours));
    }
    ClearTemporaryFolder();
    state.SetBytesProcessed(static_cast<int64_t>(OriginWithFile::kFileBytes) * state.iterations());
}

void SelfUpdateDownloadOurs(benchmark::State& state)
{
    TimeRuns(state, "the download failed", [&] {
        DownloadOnlyDialog dialog(bench->App(), kSelfUpdateRelease, nullptr);
        const RunWatchdog watchdog("the self-update download", [&] { dialog.EndDlg(kQvDlgResultCancel); });
        static_cast<void>(dialog.DoModal(true));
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
        static_cast<void>(OriginWithFile::Get());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_jobs: %s\n", failure.what());
        return 1;
    }
    JobsBench fixture;
    return qvbench::QvBenchMainWith("bench_jobs", fixture, bench, argc, argv);
}
