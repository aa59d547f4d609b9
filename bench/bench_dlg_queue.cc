// The dialog core's event path against a peer. Ours: producers call
// QvDialog::PostDlgEvent on a dialog whose headless platform side delivers
// each "CKEV" through a GLib main context run by one consumer thread, which
// stands for the UI thread and hands the events to OnDlgEvent. Peer: a
// 1024-slot ring of the same records under one std::mutex, one
// condition-variable wake per post, drained by its own consumer thread.
// Producers (1 and 4) post 100,000 events in all, retrying a refused post
// after a yield, timed until the consumer has seen the last. Target: at most
// 1.3 for each producer count.
#include "QvBenchRatio.h"
#include "QvDialog.h"
#include "QvDlgImplTest.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr u64 kEvents = 100'000;

// Runs producers threads that share kEvents posts; post answers false to be retried.
template <class Post>
void Produce(int producers, Post post)
{
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        threads.emplace_back([&, p] {
            const u64 share = kEvents / u64(producers) + (u64(p) < kEvents % u64(producers) ? 1 : 0);
            for (u64 i = 0; i < share; ++i) {
                while (!post(i32(i)))
                    std::this_thread::yield();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
}

void WaitFor(const std::atomic<u64>& seen)
{
    while (seen.load(std::memory_order_acquire) < kEvents)
        std::this_thread::yield();
}

class CountingDialog : public QvDialog {
public:
    explicit CountingDialog(QvDlgTestWindow& window) : QvDialog(QvDlgImplTest::Make, &window, "Bench", nullptr) {}

    void OnDlgEvent(u32, i32, i32, i32, void*, void*) override
    {
        seen.store(seen.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    std::atomic<u64> seen{0};
};

// The thread that runs a main context of its own until told to stop.
class ContextThread {
public:
    ContextThread() : context(g_main_context_new()), thread([this] { Run(); }) {}
    ~ContextThread()
    {
        stop.store(true);
        g_main_context_wakeup(context);
        thread.join();
        g_main_context_unref(context);
    }

    GMainContext* Context() const { return context; }

private:
    void Run()
    {
        g_main_context_push_thread_default(context);
        while (!stop.load())
            g_main_context_iteration(context, TRUE);
        g_main_context_pop_thread_default(context);
    }

    GMainContext* context;
    std::atomic<bool> stop{false};
    std::thread thread;
};

void Ours(benchmark::State& state)
{
    const int producers = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto consumer = std::make_unique<ContextThread>();
        QvDlgTestWindow window;
        window.context = consumer->Context();
        auto dialog = std::make_unique<CountingDialog>(window);
        state.ResumeTiming();

        Produce(producers, [&](i32 i) { return dialog->PostDlgEvent(1, i, 0, 0, nullptr, nullptr) != 0; });
        WaitFor(dialog->seen);

        state.PauseTiming();
        consumer.reset();
        dialog.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(i64(state.iterations() * kEvents));
}

struct PeerEvent {
    u32 code;
    i32 arg1, arg2, arg3;
    void* ptr1;
    void* ptr2;
};

class PeerRing {
public:
    PeerRing() : consumer([this] { Drain(); }) {}
    ~PeerRing()
    {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            stop = true;
        }
        wake.notify_one();
        consumer.join();
    }

    bool Post(const PeerEvent& event)
    {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            if ((tail + 1) % kSlots == head)
                return false;
            slots[tail] = event;
            tail = (tail + 1) % kSlots;
        }
        wake.notify_one();
        return true;
    }

    std::atomic<u64> seen{0};

private:
    static constexpr u32 kSlots = 1024;

    void Drain()
    {
        std::unique_lock<std::mutex> hold(mutex);
        for (;;) {
            wake.wait(hold, [this] { return stop || head != tail; });
            if (head == tail)
                return;
            PeerEvent event = slots[head];
            head = (head + 1) % kSlots;
            hold.unlock();
            benchmark::DoNotOptimize(event);
            seen.store(seen.load(std::memory_order_relaxed) + 1, std::memory_order_release);
            hold.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    PeerEvent slots[kSlots] = {};
    u32 head = 0;
    u32 tail = 0;
    bool stop = false;
    std::thread consumer;
};

void Peer(benchmark::State& state)
{
    const int producers = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto ring = std::make_unique<PeerRing>();
        state.ResumeTiming();

        Produce(producers, [&](i32 i) { return ring->Post(PeerEvent{1, i, 0, 0, nullptr, nullptr}); });
        WaitFor(ring->seen);

        state.PauseTiming();
        ring.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(i64(state.iterations() * kEvents));
}

BENCHMARK(Ours)->Name("dlg_queue:ours")->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Peer)->Name("dlg_queue:peer")->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return qvbench::QvBenchMain(argc, argv);
}
