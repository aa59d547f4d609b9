// Round trips from a worker thread to the user-interface thread's main loop,
// for the benchmarks of posting across threads: the worker posts, waits until
// the UI thread has recorded the arrival (Arrival::Record), and notes the
// time between. 10,000 round trips a run on the monotonic clock, the UI
// thread running its GLib main loop meanwhile; the benchmark's iteration
// time is the mean round trip, and the sorted round trips of the last run
// stay in the side for medians and percentiles. PinRoundTripThreads puts
// the UI thread and every worker on two fixed processors for all sides.
#pragma once

#include <benchmark/benchmark.h>
#include <glib.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace qvbench {

constexpr int kRoundTrips = 10'000;

inline std::int64_t NowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the UI thread records for each arrival, read by the worker.
struct Arrival {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::int64_t> atNanos{0};

    void Record()
    {
        atNanos.store(NowNanos(), std::memory_order_relaxed);
        count.fetch_add(1, std::memory_order_release);
    }
};

// The processors of the UI thread and the worker; -1 leaves the scheduler
// free to place them.
struct RoundTripCpus {
    int ui = -1;
    int worker = -1;
};
inline RoundTripCpus roundTripCpus;

inline void PinThisThread(int cpu)
{
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    static_cast<void>(pthread_setaffinity_np(pthread_self(), sizeof(set), &set));
}

// Where the scheduler puts the worker against the sleeping UI thread (on its
// processor or another, the other idle or not) changes a round trip's time
// more than either side's code, and it differs between the sides of one run,
// each with a worker of its own. Pinned, every side crosses between the same
// two processors: the processor the calling (UI) thread runs on and the next
// one this process may use (the same one when it may use only one). Call it
// on the UI thread before the first side runs.
inline void PinRoundTripThreads()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int ui = sched_getcpu();
    if (ui < 0 || sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return;
    int worker = ui;
    for (int step = 1; step < CPU_SETSIZE; ++step)
        if (const int cpu = (ui + step) % CPU_SETSIZE; CPU_ISSET(cpu, &allowed)) {
            worker = cpu;
            break;
        }
    roundTripCpus = {ui, worker};
    PinThisThread(ui);
}

// One side of a comparison: its arrivals and the last run's round trips.
struct RoundTripSide {
    Arrival arrival;
    std::vector<double> micros;  // sorted round trips of the last run
};

// Runs the UI thread's main loop while a worker makes the round trips.
template <class Post>
void RoundTrips(RoundTripSide& side, Post post)
{
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    side.micros.clear();
    side.micros.reserve(kRoundTrips);
    const std::uint64_t before = side.arrival.count.load();
    std::thread worker([&] {
        PinThisThread(roundTripCpus.worker);
        for (int i = 1; i <= kRoundTrips; ++i) {
            const std::int64_t posted = NowNanos();
            post();
            while (side.arrival.count.load(std::memory_order_acquire) < before + std::uint64_t(i))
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

inline double Percentile(const std::vector<double>& sorted, double fraction)
{
    return sorted[std::min(sorted.size() - 1, std::size_t(fraction * double(sorted.size())))];
}

inline double Mean(const std::vector<double>& values)
{
    double sum = 0;
    for (const double value : values)
        sum += value;
    return sum / double(values.size());
}

// The peer's post: the same recording handed to a bare g_main_context_invoke.
inline void InvokeRecord(Arrival& arrival)
{
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            static_cast<Arrival*>(data)->Record();
            return G_SOURCE_REMOVE;
        },
        &arrival);
}

// Prints each side's median and 99th percentile and their ratios against
// the targets of the posting benchmarks (median at most 1.3, 99th percentile
// at most 2).
inline void PrintRoundTripRatios(const char* name, const RoundTripSide& ours, const RoundTripSide& peer)
{
    const double oursMedian = Percentile(ours.micros, 0.5);
    const double peerMedian = Percentile(peer.micros, 0.5);
    const double oursP99 = Percentile(ours.micros, 0.99);
    const double peerP99 = Percentile(peer.micros, 0.99);
    std::printf("%s ours: median %.1f us, p99 %.1f us\n", name, oursMedian, oursP99);
    std::printf("%s peer: median %.1f us, p99 %.1f us\n", name, peerMedian, peerP99);
    std::printf("%s ratio ours/peer: median %.2f (target at most 1.3), p99 %.2f (target at most 2.0)\n", name,
                oursMedian / peerMedian, oursP99 / peerP99);
}

template <class Post>
void MeasureRoundTrips(benchmark::State& state, RoundTripSide& side, Post post)
{
    for (auto _ : state) {
        RoundTrips(side, post);
        state.SetIterationTime(Mean(side.micros) / 1e6);
    }
}

}  // namespace qvbench
