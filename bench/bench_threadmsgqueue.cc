// QvThreadMsgQueue against a peer: a 1024-slot ring of the same records under
// one std::mutex and one std::condition_variable (notify_one after each push,
// refusing at 1023 waiting), drained one message at a time by its own thread
// into the same callback.
// Throughput: producers post 1,000,000 messages in all, retrying a refused
// post after a yield, timed until the callback has seen the last; the time is
// per message. Target: at most 1.5 with one producer; the four-producer row
// has no target.
// Latency, printed after the table: 10,000 single posts to an idle queue (the
// producer waits for the callback, then pauses 200 us so the consumer
// sleeps); median and 99th percentile from post to callback, without target.
#include "QvBenchRatio.h"
#include "QvThreadMsgQueue.h"
#include "QvTrace.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr u64 kMessages = 1'000'000;
constexpr int kLatencyPosts = 10'000;
constexpr u32 kMessageId = 2;

i64 NowNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// What the consumer of either queue reports to its producers.
struct Seen {
    std::atomic<u64> count{0};
    std::atomic<i64> atNanos{0};

    // The one consumer thread writes, so a load and a store suffice.
    static void Count(void* context, u32, void*, void*)
    {
        auto& seen = *static_cast<Seen*>(context);
        seen.count.store(seen.count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    static void CountAndTime(void* context, u32, void*, void*)
    {
        auto& seen = *static_cast<Seen*>(context);
        seen.atNanos.store(NowNanos(), std::memory_order_relaxed);
        seen.count.store(seen.count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    void WaitFor(u64 total) const
    {
        while (count.load(std::memory_order_acquire) < total)
            std::this_thread::yield();
    }
};

class PeerQueue {
public:
    PeerQueue(QvTMSQCallback onMessage, void* onMessageContext)
        : callback(onMessage), context(onMessageContext), consumer([this] { Drain(); })
    {
    }

    ~PeerQueue()
    {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            stop = true;
        }
        wake.notify_one();
        consumer.join();
    }

    bool PostMsg(u32 message, void* param1, void* param2)
    {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            if (waiting == kSlots - 1)
                return false;
            ring[(head + waiting) % kSlots] = Record{message, param1, param2};
            ++waiting;
        }
        wake.notify_one();
        return true;
    }

private:
    static constexpr size_t kSlots = 1024;
    struct Record {
        u32 message;
        void* param1;
        void* param2;
    };

    void Drain()
    {
        for (;;) {
            Record record;
            {
                std::unique_lock<std::mutex> hold(mutex);
                wake.wait(hold, [this] { return waiting > 0 || stop; });
                if (waiting == 0)
                    return;
                record = ring[head];
                head = (head + 1) % kSlots;
                --waiting;
            }
            callback(context, record.message, record.param1, record.param2);
        }
    }

    QvTMSQCallback callback;
    void* context;
    std::mutex mutex;
    std::condition_variable wake;
    std::array<Record, kSlots> ring{};
    size_t head = 0;
    size_t waiting = 0;
    bool stop = false;
    std::thread consumer;
};

// Ours, attached and started, with the same posting shape as the peer.
class OurQueue {
public:
    OurQueue(QvTMSQCallback onMessage, void* context)
    {
        static_cast<void>(queue.AttachMessageMap(onMessage, context));
        if (!queue.Start())
            std::abort();
    }
    ~OurQueue() { static_cast<void>(queue.Stop(QvClock::kForever)); }

    bool PostMsg(u32 message, void* param1, void* param2) { return queue.PostMsg(message, param1, param2); }

private:
    QvThreadMsgQueue queue;
};

template <class Queue>
void PostAll(Queue& queue, u64 count)
{
    for (u64 i = 0; i < count; ++i) {
        while (!queue.PostMsg(kMessageId, reinterpret_cast<void*>(i), nullptr))
            std::this_thread::yield();
    }
}

template <class Queue>
void Throughput(benchmark::State& state, int producers)
{
    for (auto _ : state) {
        Seen seen;
        Queue queue(Seen::Count, &seen);
        const auto start = Clock::now();
        std::vector<std::thread> others;
        for (int i = 1; i < producers; ++i)
            others.emplace_back([&] { PostAll(queue, kMessages / u64(producers)); });
        PostAll(queue, kMessages / u64(producers));
        for (std::thread& other : others)
            other.join();
        seen.WaitFor(kMessages);
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        state.SetIterationTime(elapsed.count() / double(kMessages));
    }
}

template <class Queue>
std::vector<double> Latencies()
{
    Seen seen;
    Queue queue(Seen::CountAndTime, &seen);
    std::vector<double> micros;
    micros.reserve(kLatencyPosts);
    for (int i = 0; i < kLatencyPosts; ++i) {
        const i64 posted = NowNanos();
        if (!queue.PostMsg(kMessageId, nullptr, nullptr))
            std::abort();
        seen.WaitFor(u64(i) + 1);
        micros.push_back(double(seen.atNanos.load(std::memory_order_relaxed) - posted) / 1000.0);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::sort(micros.begin(), micros.end());
    return micros;
}

double Percentile(const std::vector<double>& sorted, double fraction)
{
    return sorted[std::min(sorted.size() - 1, size_t(fraction * double(sorted.size())))];
}

[[maybe_unused]] const bool registered = [] {
    for (const int producers : {1, 4}) {
        const std::string name = "throughput_" + std::to_string(producers) + "producer";
        benchmark::RegisterBenchmark((name + ":ours").c_str(), Throughput<OurQueue>, producers)
            ->UseManualTime()
            ->Iterations(10);
        benchmark::RegisterBenchmark((name + ":peer").c_str(), Throughput<PeerQueue>, producers)
            ->UseManualTime()
            ->Iterations(10);
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv)
{
    // Refused posts trace a line each; the console would swamp the table.
    QvSetConsoleTrace(false);
    const int result = qvbench::QvBenchMain(argc, argv);
    if (result != 0)
        return result;

    const std::vector<double> ours = Latencies<OurQueue>();
    const std::vector<double> peer = Latencies<PeerQueue>();
    const double oursMedian = Percentile(ours, 0.5);
    const double peerMedian = Percentile(peer, 0.5);
    const double oursP99 = Percentile(ours, 0.99);
    const double peerP99 = Percentile(peer, 0.99);
    std::printf("latency ours: median %.1f us, p99 %.1f us\n", oursMedian, oursP99);
    std::printf("latency peer: median %.1f us, p99 %.1f us\n", peerMedian, peerP99);
    std::printf("latency ratio ours/peer: median %.2f, p99 %.2f\n", oursMedian / peerMedian, oursP99 / peerP99);
    return 0;
}
