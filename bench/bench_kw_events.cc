// The second program's event path against bare GLib, side by side.
// core_event: a core event raised on a worker thread (the core's callback)
// until the main window panel's OnQvEvent has it, through the shell's queue
// and the window port's message, round trip by round trip, against a bare
// g_main_context_invoke of the same recording; 10,000 round trips each, then
// each side's median and 99th percentile and their ratios (targets: median
// at most 1.3, 99th percentile at most 2). The program is launched from its
// built bundle with a core that does nothing and a private home. Needs a
// display: without DISPLAY a private Xvfb is started. Both sides run their
// UI thread and worker on the same two processors (PinRoundTripThreads).
#include "QvBenchRatio.h"
#include "QvBenchRoundTrips.h"
#include "QvBundle.h"
#include "QvKxAppDelegate.h"
#include "QvTempFolder.h"
#include "QvTestDisplay.h"
#include "QvUiThread.h"
#include "ZVPanelWidget.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

qvbench::RoundTripSide ours;
qvbench::RoundTripSide peer;

// A core that starts and does nothing else.
class IdleCore final : public IQvKxCore {
public:
    QvResult Init(const char*, u32, u32, const QvTC_OPTIONS&) override { return kQvOK; }
    QvResult Terminate() override { return kQvOK; }
    void Login(const char*, const char*, bool) override {}
    void Logout() override {}
    void ScanDevices(bool) override {}
    u32 GetUserGroupCount() override { return 0; }
    void GetUserGroupName(u32, char* buffer, u32 length) override { QvTC_CopyText("", buffer, length); }
    u32 SetGroup(u32 index) override { return index; }
    QvResult DownloadReleases(const char*, u32) override { return kQvOK; }
    u32 GetDeviceCount() override { return 0; }
    bool GetDeviceInfo(u32, QvTC_DEVICEINFO&) override { return false; }
    void PingServer(u32, const char*) override {}
    void GetTandrelURL(u32, const char*, u32, u32, const char*, char* buffer, u32 length) override
    {
        QvTC_CopyText("", buffer, length);
    }
};

// Windows that never open.
class NoWindows final : public IQvKxShellUi {
public:
    void MessageBox(const QvStringEx&, const QvStringEx&, i32) override {}
    i32 RunLogin(QvKxLoginAnswer&) override { return 0; }
    i32 RunGroups(const std::vector<std::string>&, i32&) override { return 0; }
    void RunAbout(QvKxAppShell&) override {}
    QvResult OpenFolder(const QvStringEx&) override { return kQvOK; }
};

// The main window panel of the run: records each event's arrival.
class RecordingView final : public ZVPanelWidget, public IQvKxMainView {
public:
    RecordingView() : ZVPanelWidget(QvFourCC("MAIN"), ZVRect{0, 0, 715, 520}, ZVColor{255, 255, 255, 255}, nullptr) {}
    ZVWidget* GetWidget() override { return this; }
    void OnQvEvent(const QvEVENT& event) override
    {
        if (event.id == kQvTC_EventPingWait)
            ours.arrival.Record();
    }
    static IQvKxMainView* Make(QvKxAppShell&) { return new RecordingView; }
};

QvKxAppShell* shell = nullptr;

void PostOurs(benchmark::State& state)
{
    const QvTC_EVENT event{kQvTC_EventPingWait, 5, 0, nullptr, nullptr};
    qvbench::MeasureRoundTrips(state, ours, [&event] { QvKxAppShell::TandrelCore_Callback(&event, shell); });
}

void PostPeer(benchmark::State& state)
{
    qvbench::MeasureRoundTrips(state, peer, [] { qvbench::InvokeRecord(peer.arrival); });
}

[[maybe_unused]] const bool registered = [] {
    for (const auto& [name, function] :
         {std::pair{"core_event:ours", &PostOurs}, std::pair{"core_event:peer", &PostPeer}})
        benchmark::RegisterBenchmark(name, function)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace

int main(int argc, char** argv)
{
    std::string problem;
    if (!QvStartTestDisplay(&problem)) {
        std::fprintf(stderr, "bench_kw_events needs a display: %s\n", problem.c_str());
        return 1;
    }
    if (!QvUiThread::Start())
        return 1;
    const QvTempHome home(QvTempHome::Xdg::kSet);
    const std::unique_ptr<QvBundle> bundle = QvBundle::Open(QV_KEYWARD_BUNDLE);
    if (bundle == nullptr) {
        std::fprintf(stderr, "bench_kw_events: no bundle at %s\n", QV_KEYWARD_BUNDLE);
        return 1;
    }
    IdleCore core;
    NoWindows ui;
    int result = 1;
    {
        AppDelegate delegate;
        std::string program = std::string(QV_KEYWARD_BUNDLE) + "/Contents/MacOS/keyward";
        char* arguments[] = {program.data(), nullptr};
        if (!delegate.AwakeFromNib(*bundle, problem) ||
            delegate.ApplicationDidFinishLaunching(1, arguments, *bundle, core, ui, RecordingView::Make) != kQvOK) {
            std::fprintf(stderr, "bench_kw_events: the program did not start %s\n", problem.c_str());
            return 1;
        }
        shell = delegate.Shell();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        qvbench::PinRoundTripThreads();
        result = qvbench::QvBenchMain(argc, argv);
        delegate.ApplicationWillTerminate();
    }
    if (result != 0 || ours.micros.empty() || peer.micros.empty())
        return result;
    qvbench::PrintRoundTripRatios("core_event", ours, peer);
    return 0;
}
