// The driver message interface's hand-off against a peer. Device packets of
// 64 bytes and of 4 KiB go from the simulated driver through the driver
// message pipe to a second thread and there to one callback: ours through the
// interface's proxy (its byte queue and its thread), the peer through a
// std::mutex, a std::condition_variable and a std::deque<std::vector<u8>>
// between the pipe's thread and a thread of its own. Each iteration sends a
// batch that fits the proxy's queue and waits until the callback has seen it
// all. Target: at most 1.5. A counting allocator also prints the allocations
// per message beyond those of the pipe and the simulated driver alone (a
// callback on the pipe itself): none on our side.
//
// Also printed, without a target: one reconciliation pass of the USB device
// list over 50 simulated devices that stay plugged in (driver-served units,
// secure-element units and another maker's HID devices in turn).
#include "QvArray.h"
#include "QvBenchRatio.h"
#include "QvDeviceControlBase.h"
#include "QvDeviceDescription.h"
#include "QvDeviceManagerMac.h"
#include "QvDriverMessageService.h"
#include "QvSimTestWorld.h"
#include "SimDriverMessages.h"
#include "SimKernelDriver.h"
#include "itf/QvDriverMsgImpl_DevMgr.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<u64> allocations{0};

}  // namespace

// The replacements pair malloc with free, which g++ cannot see through
// inlined call sites.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size)
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr u32 kAppId = 0x7D010006;
constexpr u32 kQueueRecordOverhead = 12;  // id, count, one size

const char kScenario[] = R"(<quorvel-sim><device id="rack">
  <usb product="0x4144" location="0x14100000" name="Quorvel Rack" served="driver"/>
  <driver unique-id="RACK"/>
</device></quorvel-sim>)";

// The one callback at the end of every path: counts the messages and lets
// the benchmark's thread wait for a total.
class Sink {
public:
    void Deliver(const void* const* params)
    {
        benchmark::DoNotOptimize(params[0]);
        std::lock_guard hold(mutex);
        ++count;
        changed.notify_one();
    }
    bool WaitFor(u64 total)
    {
        std::unique_lock hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return count >= total; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    u64 count = 0;
};

// The peer's second thread: the pipe's callback queues a copy, the thread
// takes it and calls the sink.
class PeerHandOff {
public:
    explicit PeerHandOff(Sink& sink) : sink(sink), thread([this] { Run(); }) {}
    ~PeerHandOff()
    {
        {
            std::lock_guard hold(mutex);
            stop = true;
        }
        changed.notify_one();
        thread.join();
    }

    static void Callback(eQvDrvMsg, void* context, u32 count, const void* const* params, const u32* sizes)
    {
        auto& self = *static_cast<PeerHandOff*>(context);
        if (count == 0)
            return;
        const auto* bytes = static_cast<const u8*>(params[0]);
        {
            std::lock_guard hold(self.mutex);
            self.queue.emplace_back(bytes, bytes + sizes[0]);
        }
        self.changed.notify_one();
    }

private:
    void Run()
    {
        std::unique_lock hold(mutex);
        for (;;) {
            changed.wait(hold, [&] { return stop || !queue.empty(); });
            if (stop)
                return;
            std::vector<u8> message = std::move(queue.front());
            queue.pop_front();
            hold.unlock();
            const void* param = message.data();
            sink.Deliver(&param);
            hold.lock();
        }
    }

    Sink& sink;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<u8>> queue;
    bool stop = false;
    std::thread thread;
};

// The world with its device manager and the rack's description.
struct World {
    World() : sim(kScenario)
    {
        if (sim.Started() && manager.Init(kAppId) == kQvOK)
            description = manager.GetDeviceDesc(0);
    }
    ~World() { manager.Destroy(); }

    SimDriverMessages& Host()
    {
        return dynamic_cast<SimDriverMessages&>(SimKernelDriver::Of("rack")->MessageHandler());
    }

    QvSimTestWorld sim;
    QvDeviceManagerMac manager;
    QvDeviceDescription* description = nullptr;
};

enum class Path { kOurs, kPeer, kPipeOnly };

// Allocations per message beyond the pipe's own, by path and size.
std::map<std::string, double>& AllocationsPerMessage()
{
    static std::map<std::string, double> table;
    return table;
}

void SinkCallback(u32, void* context, u32, const void* const* params, const u32*)
{
    static_cast<Sink*>(context)->Deliver(params);
}

void PipeOnlyCallback(eQvDrvMsg, void* context, u32, const void* const* params, const u32*)
{
    static_cast<Sink*>(context)->Deliver(params);
}

void HandOff(benchmark::State& state, Path path)
{
    const u32 size = u32(state.range(0));
    // A batch the proxy's queue holds whole, so nothing is dropped.
    const u32 batch = std::min<u32>(64, QvDrvMsgProxy::kQueueBytes / (size + kQueueRecordOverhead));
    World world;
    if (!world.description) {
        state.SkipWithError("no simulated device");
        return;
    }
    Sink sink;
    auto record = std::make_shared<QvInterfaceInstance>();
    QvDriverMsgImpl_DevMgr* ours = nullptr;
    std::unique_ptr<PeerHandOff> peer;
    QvDriverMessageService* pipe = nullptr;
    if (path == Path::kOurs) {
        ours = new QvDriverMsgImpl_DevMgr(world.description, record);
        ours->AddRef();
        ours->RegisterCallback(&SinkCallback, &sink);
        if (QvFailed(ours->Open())) {
            ours->Release();
            state.SkipWithError("the interface did not open");
            return;
        }
    } else {
        QvResult status = kQvErrFailure;
        pipe =
            static_cast<QvDriverMessageService*>(world.description->AcquireService(kQvServiceDriverMessages, &status));
        if (path == Path::kPeer)
            peer = std::make_unique<PeerHandOff>(sink);
        if (QvFailed(status) || !pipe || QvFailed(pipe->OpenPipe(nullptr)) ||
            QvFailed(path == Path::kPeer ? pipe->RegisterCallback(&PeerHandOff::Callback, peer.get(), 3)
                                         : pipe->RegisterCallback(&PipeOnlyCallback, &sink, 3))) {
            state.SkipWithError("the pipe did not open");
            return;
        }
    }

    const std::vector<u8> packet(size, 0x5A);
    SimDriverMessages& host = world.Host();
    u64 sent = 0;
    const u64 allocationsBefore = allocations.load();
    for (auto _ : state) {
        for (u32 i = 0; i < batch; ++i)
            sent += host.SendDevicePacket(packet);
        if (!sink.WaitFor(sent)) {
            state.SkipWithError("messages went missing");
            break;
        }
    }
    const double perMessage = sent ? double(allocations.load() - allocationsBefore) / double(sent) : 0;
    state.counters["per_msg"] =
        benchmark::Counter(double(sent), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocs/msg"] = perMessage;
    AllocationsPerMessage()[std::to_string(int(path)) + "/" + std::to_string(size)] = perMessage;

    if (ours) {
        static_cast<void>(ours->Close());
        ours->Release();
    } else {
        static_cast<void>(pipe->UnRegisterCallback(
            path == Path::kPeer ? &PeerHandOff::Callback : &PipeOnlyCallback,
            path == Path::kPeer ? static_cast<void*>(peer.get()) : static_cast<void*>(&sink), 3));
        static_cast<void>(pipe->ClosePipe());
        static_cast<void>(world.description->ReleaseService(kQvServiceDriverMessages));
    }
}

constexpr u32 kListedDevices = 50;

// kListedDevices devices, each at a location of its own, in three kinds by turn.
std::string ListedDevicesScenario()
{
    std::string text = "<quorvel-sim>\n";
    for (u32 i = 0; i < kListedDevices; ++i) {
        char device[512];
        const u32 location = 0x20000000 + ((i + 1) << 16);
        switch (i % 3) {
        case 0:
            std::snprintf(device, sizeof device,
                          "<device id=\"rack-%u\"><usb product=\"0x4144\" location=\"0x%08X\" name=\"Quorvel Rack\" "
                          "served=\"driver\"/><driver unique-id=\"RACK-%u\"/></device>\n",
                          i, location, i);
            break;
        case 1:
            std::snprintf(device, sizeof device,
                          "<device id=\"pedal-%u\"><usb product=\"0x5057\" location=\"0x%08X\" name=\"Quorvel Pedal\"/>"
                          "<secure-element esn=\"0x%08X\" version=\"1.10\" iop-version=\"0.20\" "
                          "iop-checksum=\"0x4C2A\"/></device>\n",
                          i, location, 0x00010000 + i);
            break;
        default:
            std::snprintf(device, sizeof device,
                          "<device id=\"receiver-%u\"><usb vendor=\"0x046D\" product=\"0xC52B\" location=\"0x%08X\" "
                          "name=\"Receiver\"/><hid in-size=\"32\" out-size=\"32\"/></device>\n",
                          i, location);
            break;
        }
        text += device;
    }
    return text + "</quorvel-sim>\n";
}

// The pass runs here rather than on the detector's thread; it takes the
// list lock either way, so a pass of the detector's own waits its turn.
void BM_ReconciliationPass(benchmark::State& state)
{
    QvSimTestWorld world(ListedDevicesScenario());
    if (!world.Started()) {
        state.SkipWithError(world.Error().c_str());
        return;
    }
    QvUSBDeviceManager list;
    static_cast<void>(list.Initialize(PzDevice::kUpdaterAppId));  // always 0
    QvArray<QvUSBDevice*> devices(kListedDevices, 8);
    list.GetDeviceList(devices);
    if (devices.GetCount() != kListedDevices) {
        state.SkipWithError("not every simulated device is listed");
    } else {
        for (auto _ : state)
            list.AddRemoveNotification();
        list.GetDeviceList(devices);
        if (devices.GetCount() != kListedDevices)
            state.SkipWithError("a pass changed the list");
    }
    static_cast<void>(list.Terminate());  // always 0
}

void BM_Ours(benchmark::State& state)
{
    HandOff(state, Path::kOurs);
}
void BM_Peer(benchmark::State& state)
{
    HandOff(state, Path::kPeer);
}
void BM_PipeOnly(benchmark::State& state)
{
    HandOff(state, Path::kPipeOnly);
}

}  // namespace

// Time is per batch; per_msg is the time per message.
BENCHMARK(BM_Ours)->Name("hand_off_64_bytes:ours")->Arg(64)->UseRealTime();
BENCHMARK(BM_Peer)->Name("hand_off_64_bytes:peer")->Arg(64)->UseRealTime();
BENCHMARK(BM_Ours)->Name("hand_off_4_KiB:ours")->Arg(4096)->UseRealTime();
BENCHMARK(BM_Peer)->Name("hand_off_4_KiB:peer")->Arg(4096)->UseRealTime();
BENCHMARK(BM_PipeOnly)->Name("pipe_alone_64_bytes")->Arg(64)->UseRealTime();
BENCHMARK(BM_PipeOnly)->Name("pipe_alone_4_KiB")->Arg(4096)->UseRealTime();
BENCHMARK(BM_ReconciliationPass)->Name("reconciliation_pass_50_devices")->UseRealTime();

int main(int argc, char** argv)
{
    const int result = qvbench::QvBenchMain(argc, argv);
    const auto& table = AllocationsPerMessage();
    for (const int size : {64, 4096}) {
        const auto pipeAlone = table.find(std::to_string(int(Path::kPipeOnly)) + "/" + std::to_string(size));
        if (pipeAlone == table.end())
            continue;
        for (const auto& [path, name] : {std::pair{Path::kOurs, "ours"}, std::pair{Path::kPeer, "peer"}}) {
            const auto found = table.find(std::to_string(int(path)) + "/" + std::to_string(size));
            if (found != table.end())
                std::printf("allocations per %d-byte message beyond the pipe's, %s: %.2f\n", size, name,
                            found->second - pipeAlone->second);
        }
    }
    return result;
}
