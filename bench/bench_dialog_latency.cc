// A worker thread's event reaching the user-interface thread, round trip by
// round trip. Ours: the worker posts a QvEVENT without texts to a dialog over
// a one-button window and waits until the dialog's OnDlgEvent has recorded
// its arrival. The peer: the worker hands the same recording to a bare
// g_main_context_invoke. 10,000 round trips each on the monotonic clock, the
// UI thread running its main loop meanwhile. Google Benchmark's table shows
// the mean round trip of each (and the ratio line); after it come each side's
// median and 99th percentile and their ratios. Targets: median at most 1.3
// times the peer's, 99th percentile at most 2 times. Needs a display: without
// DISPLAY a private Xvfb is started.
#include "QvBenchRatio.h"
#include "QvDialogLayer.h"
#include "QvOstrapDialog.h"
#include "QvTempFolder.h"
#include "QvTestDisplay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRoundTrips = 10'000;
constexpr u32 kEventId = 0x81000001u;

const char* const kWindowFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<interface>
  <requires lib="gtk+" version="3.24"/>
  <object class="GtkWindow" id="LatencyWindow">
    <child>
      <object class="QvCommandButton" id="XLAT.1">
        <property name="visible">True</property>
        <property name="label">OK</property>
        <property name="command">ok  </property>
      </object>
    </child>
  </object>
</interface>
)";

i64 NowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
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

class LatencyDialog : public QvOstrapDialog {
public:
    explicit LatencyDialog(Arrival& arrival)
        : QvOstrapDialog(nullptr, "LatencyWindow", QvFourCC("XLAT"), nullptr), arrival(arrival)
    {
    }

    QvResult OnDlgEvent(const QvEVENT& /*event*/) override
    {
        arrival.Record();
        return kQvOK;
    }

private:
    Arrival& arrival;
};

struct Side {
    Arrival arrival;
    std::vector<double> micros;  // sorted round trips of the last run
};

Side ours;
Side peer;
std::unique_ptr<LatencyDialog> dialog;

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

double Percentile(const std::vector<double>& sorted, double fraction)
{
    return sorted[std::min(sorted.size() - 1, size_t(fraction * double(sorted.size())))];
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

void Ours(benchmark::State& state)
{
    MeasureRoundTrips(state, ours, [] {
        if (dialog->PostEvent(QvEVENT(kEventId)) != kQvOK)
            std::abort();
    });
}

void Peer(benchmark::State& state)
{
    MeasureRoundTrips(state, peer, [] {
        g_main_context_invoke(
            nullptr,
            [](gpointer arrival) -> gboolean {
                static_cast<Arrival*>(arrival)->Record();
                return G_SOURCE_REMOVE;
            },
            &peer.arrival);
    });
}

// Each case is one run of 10,000 round trips; its time is their mean.
[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("round_trip:ours", Ours)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("round_trip:peer", Peer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace

int main(int argc, char** argv)
{
    std::string problem;
    if (!QvStartTestDisplay(&problem)) {
        std::fprintf(stderr, "bench_dialog_latency needs a display: %s\n", problem.c_str());
        return 1;
    }
    const QvTempFolder folder;
    std::filesystem::create_directories(folder.Path() + "/main");
    std::ofstream(folder.Path() + "/main/LatencyWindow.ui") << kWindowFile;
    if (QvDialogLayer::Start({folder.Path(), {}}) != kQvOK)
        return 1;
    dialog = std::make_unique<LatencyDialog>(ours.arrival);
    if (dialog->GetWndRef() == nullptr)
        return 1;

    const int result = qvbench::QvBenchMain(argc, argv);
    dialog.reset();
    if (result != 0 || ours.micros.empty() || peer.micros.empty())
        return result;

    const double oursMedian = Percentile(ours.micros, 0.5);
    const double peerMedian = Percentile(peer.micros, 0.5);
    const double oursP99 = Percentile(ours.micros, 0.99);
    const double peerP99 = Percentile(peer.micros, 0.99);
    std::printf("latency ours: median %.1f us, p99 %.1f us\n", oursMedian, oursP99);
    std::printf("latency peer: median %.1f us, p99 %.1f us\n", peerMedian, peerP99);
    std::printf("latency ratio ours/peer: median %.2f (target at most 1.3), p99 %.2f (target at most 2.0)\n",
                oursMedian / peerMedian, oursP99 / peerP99);
    return 0;
}
