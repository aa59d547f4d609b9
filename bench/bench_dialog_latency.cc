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
#include "QvBenchRoundTrips.h"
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

class LatencyDialog : public QvOstrapDialog {
public:
    explicit LatencyDialog(qvbench::Arrival& arrival)
        : QvOstrapDialog(nullptr, "LatencyWindow", QvFourCC("XLAT"), nullptr), arrival(arrival)
    {
    }

    QvResult OnDlgEvent(const QvEVENT& /*event*/) override
    {
        arrival.Record();
        return kQvOK;
    }

private:
    qvbench::Arrival& arrival;
};

qvbench::RoundTripSide ours;
qvbench::RoundTripSide peer;
std::unique_ptr<LatencyDialog> dialog;

void Ours(benchmark::State& state)
{
    qvbench::MeasureRoundTrips(state, ours, [] {
        if (dialog->PostEvent(QvEVENT(kEventId)) != kQvOK)
            std::abort();
    });
}

void Peer(benchmark::State& state)
{
    qvbench::MeasureRoundTrips(state, peer, [] { qvbench::InvokeRecord(peer.arrival); });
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

    qvbench::PrintRoundTripRatios("latency", ours, peer);
    return 0;
}
