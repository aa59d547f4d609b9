// The toolkit's list and messages in a window, side by side with GTK's own.
// post_msg: a worker posts a message to a view's window port and waits until
// the message callback on the user-interface thread has recorded its
// arrival; the peer hands the same recording to a bare
// g_main_context_invoke. 10,000 round trips each on the monotonic clock, the
// UI thread running its main loop meanwhile; the table shows the mean round
// trip, and after it come each side's median and their ratio (target: at
// most 1.3). Needs a display: without DISPLAY a private Xvfb is started.
#include "QvBenchRatio.h"
#include "QvTestDisplay.h"
#include "QvUiThread.h"
#include "ZVPlatformView.h"
#include "ZVRootWidget.h"
#include "ZVToolkit.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kRoundTrips = 10'000;

i64 NowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the UI thread records for each arrival, read by the worker.
struct Arrival {
    std::atomic<u64> count{0};
    std::atomic<i64> atNanos{0};

    void Record()
    {
        atNanos.store(NowNanos(), std::memory_order_relaxed);
        count.fetch_add(1, std::memory_order_release);
    }
};

struct Side {
    Arrival arrival;
    std::vector<double> micros;  // sorted round trips of the last run
};

Side oursPost;
Side peerPost;
ZVWindowPort* port = nullptr;

// Runs the UI thread's main loop while a worker makes the round trips.
template <class Post>
void RoundTrips(Side& side, Post post)
{
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    side.micros.clear();
    side.micros.reserve(kRoundTrips);
    const u64 before = side.arrival.count.load();
    std::thread worker([&] {
        for (int i = 1; i <= kRoundTrips; ++i) {
            const i64 posted = NowNanos();
            post();
            while (side.arrival.count.load(std::memory_order_acquire) < before + u64(i))
                std::this_thread::yield();
            side.micros.push_back(double(side.arrival.atNanos.load(std::memory_order_relaxed) - posted) / 1000.0);
        }
        g_main_loop_quit(loop);
    });
    g_main_loop_run(loop);
    worker.join();
    g_main_loop_unref(loop);
    std::sort(side.micros.begin(), side.micros.end());
}

double Median(const std::vector<double>& sorted)
{
    return sorted[sorted.size() / 2];
}

double Mean(const std::vector<double>& values)
{
    double sum = 0;
    for (const double value : values)
        sum += value;
    return sum / double(values.size());
}

template <class Post>
void MeasureRoundTrips(benchmark::State& state, Side& side, Post post)
{
    for (auto _ : state) {
        RoundTrips(side, post);
        state.SetIterationTime(Mean(side.micros) / 1e6);
    }
}

void PostMsgOurs(benchmark::State& state)
{
    MeasureRoundTrips(state, oursPost, [] {
        if (!port->PostMsg(1, nullptr))
            std::abort();
    });
}

void PostMsgPeer(benchmark::State& state)
{
    MeasureRoundTrips(state, peerPost, [] {
        g_main_context_invoke(
            nullptr,
            [](gpointer arrival) -> gboolean {
                static_cast<Arrival*>(arrival)->Record();
                return G_SOURCE_REMOVE;
            },
            &peerPost.arrival);
    });
}

// Each post_msg case is one run of 10,000 round trips; its time is their mean.
[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("post_msg:ours", PostMsgOurs)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("post_msg:peer", PostMsgPeer)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace

int main(int argc, char** argv)
{
    std::string problem;
    if (!QvStartTestDisplay(&problem)) {
        std::fprintf(stderr, "bench_zv_list needs a display: %s\n", problem.c_str());
        return 1;
    }
    if (!QvUiThread::Start() || !ZVInit(nullptr, 1))
        return 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 400);
    ZVRootWidget* root = ZVInitPlatformWindow(GTK_WINDOW(window));
    if (root == nullptr)
        return 1;
    root->Show(true, false);
    gtk_widget_show(window);
    port = root->GetWindowPort();
    port->SetMsgHandler([](u32, void*, void*) { oursPost.arrival.Record(); }, nullptr);

    const int result = qvbench::QvBenchMain(argc, argv);
    gtk_widget_destroy(window);
    ZVTerminate();
    if (result != 0)
        return result;
    if (!oursPost.micros.empty() && !peerPost.micros.empty()) {
        const double ours = Median(oursPost.micros);
        const double peer = Median(peerPost.micros);
        std::printf("post_msg median: ours %.1f us, peer %.1f us, ratio %.2f (target at most 1.3)\n", ours, peer,
                    ours / peer);
    }
    return 0;
}
