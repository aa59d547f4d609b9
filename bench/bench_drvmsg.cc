// The driver message pipe against peers.
// Marshalling: marshal and unmarshal a message with two parameters (4 and 16
// bytes) and one with a 4 KiB parameter, with the allocations a send and a
// notification make (the marshal buffer, the two arrays of the unmarshalled
// form). The peer copies the same marshalled bytes with memcpy into a
// preallocated buffer and reads them back into another. Target for 4 KiB: at most 1.5;
// the small message's ratio, which the allocations dominate, has none.
// Round trip: SendGetMessage(0x10007) through the pipe, its user client and
// the simulated driver, against the driver's kqvdrvmsg call 3 made directly
// on a connection with a prepared block. Target: at most 3.0.
// Notifications: device packets from the simulated driver to a callback
// registered on the pipe, acknowledgements included; printed per second,
// without a target.
#include "QvBenchRatio.h"
#include "QvDriverMessageService.h"
#include "QvDrvMsgServiceMac.h"
#include "QvIOUserClient.h"
#include "QvSimTestWorld.h"
#include "SimDriverMessages.h"
#include "SimKernelDriver.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

struct Message {
    std::vector<Bytes> params;
    std::vector<const void*> pointers;
    std::vector<u32> sizes;

    explicit Message(std::vector<Bytes> made) : params(std::move(made))
    {
        for (const Bytes& param : params) {
            pointers.push_back(param.data());
            sizes.push_back(u32(param.size()));
        }
    }
};

const Message& SmallMessage()
{
    static const Message message({Bytes(4, 0x11), Bytes(16, 0x22)});
    return message;
}

const Message& LargeMessage()
{
    static const Message message({Bytes(4096, 0x33)});
    return message;
}

void MarshalOurs(benchmark::State& state, const Message& message)
{
    const u32 count = u32(message.params.size());
    for (auto _ : state) {
        const u64 length = QvDriverMessageService::GetMarshalLength(count, message.sizes.data());
        const std::unique_ptr<u8[]> buffer(new u8[length]);
        const QvResult written = QvDriverMessageService::Marshal(buffer.get(), length, kQvDrvMsgDevicePacketOut, count,
                                                                 message.pointers.data(), message.sizes.data());
        QvDrvMsgParts parts;
        const QvResult taken = QvDriverMessageService::UnMarshal(buffer.get(), size_t(written), parts);
        if (taken != written) {
            state.SkipWithError("round trip failed");
            break;
        }
        benchmark::DoNotOptimize(parts.params[0]);
        benchmark::ClobberMemory();
    }
}

void MarshalPeer(benchmark::State& state, const Message& message)
{
    const u32 count = u32(message.params.size());
    Bytes image(QvDriverMessageService::GetMarshalLength(count, message.sizes.data()));
    if (QvDriverMessageService::Marshal(image.data(), image.size(), kQvDrvMsgDevicePacketOut, count,
                                        message.pointers.data(), message.sizes.data()) != QvResult(image.size())) {
        state.SkipWithError("marshal failed");
        return;
    }
    Bytes buffer(image.size());
    Bytes back(image.size());
    for (auto _ : state) {
        std::memcpy(buffer.data(), image.data(), image.size());
        benchmark::ClobberMemory();
        std::memcpy(back.data(), buffer.data(), buffer.size());
        benchmark::DoNotOptimize(back.data());
        benchmark::ClobberMemory();
    }
}

void BM_MarshalSmallOurs(benchmark::State& state)
{
    MarshalOurs(state, SmallMessage());
}
void BM_MarshalSmallPeer(benchmark::State& state)
{
    MarshalPeer(state, SmallMessage());
}
void BM_Marshal4KOurs(benchmark::State& state)
{
    MarshalOurs(state, LargeMessage());
}
void BM_Marshal4KPeer(benchmark::State& state)
{
    MarshalPeer(state, LargeMessage());
}

const char kScenario[] = R"(<quorvel-sim><device id="studio">
  <usb product="0x414B" location="0x14100000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="QV-STUDIO-0417" dsp-version="0x01020304"/>
</device></quorvel-sim>)";

constexpr u32 kDspVersion = 0x01020304;

std::shared_ptr<QvIORegistryEntry> MessageEntry()
{
    const std::shared_ptr<SimKernelDriver> driver = SimKernelDriver::Of("studio");
    return driver ? driver->SubServiceEntry(kSimDriverMessages) : nullptr;
}

void BM_RoundTripOurs(benchmark::State& state)
{
    QvSimTestWorld sim(kScenario);
    QvDrvMsgServiceMac pipe(sim.Started() ? MessageEntry() : nullptr, 0x7D010006);
    if (QvFailed(pipe.OpenPipe(nullptr))) {
        state.SkipWithError("the pipe did not open");
        return;
    }
    for (auto _ : state) {
        u32 version = 0;
        if (pipe.SendGetMessage(kQvDrvMsgDspVersion, 0, nullptr, nullptr, &version, sizeof version) != kQvOK ||
            version != kDspVersion) {
            state.SkipWithError("no version");
            break;
        }
    }
    static_cast<void>(pipe.ClosePipe());
}

void BM_RoundTripPeer(benchmark::State& state)
{
    QvSimTestWorld sim(kScenario);
    std::shared_ptr<QvIOConnect> connect;
    const std::shared_ptr<QvIORegistryEntry> entry = sim.Started() ? MessageEntry() : nullptr;
    if (entry == nullptr || QvIOConnect::Open(entry, 0, connect) != kQvIOReturnSuccess ||
        connect->CallScalarMethod(0, nullptr, 0, nullptr, nullptr) != kQvIOReturnSuccess) {
        state.SkipWithError("the sub-service did not open");
        return;
    }
    // The block: {unique id, app id, length 8}, then message 0x10007 without parameters.
    std::vector<u8> block(4096);
    const u32 header[] = {0, 0x7D010006, 8, kQvDrvMsgDspVersion, 0};
    std::memcpy(block.data(), header, sizeof header);
    std::vector<u8> reply(4096);
    for (auto _ : state) {
        size_t replySize = reply.size();
        u32 version = 0;
        if (connect->CallStructMethod(3, block.data(), block.size(), reply.data(), &replySize) != kQvIOReturnSuccess) {
            state.SkipWithError("the call failed");
            break;
        }
        std::memcpy(&version, reply.data() + 12, sizeof version);
        if (version != kDspVersion) {
            state.SkipWithError("no version");
            break;
        }
    }
}

// Counts what the callback received, so the sender can wait for a batch.
class Received {
public:
    static void Callback(eQvDrvMsg, void* context, u32, const void* const*, const u32*)
    {
        auto& self = *static_cast<Received*>(context);
        std::lock_guard guard(self.mutex);
        ++self.count;
        self.changed.notify_one();
    }

    bool WaitFor(u64 total)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return count >= total; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    u64 count = 0;
};

void BM_Notifications(benchmark::State& state)
{
    constexpr u32 kBatch = 1000;
    QvSimTestWorld sim(kScenario);
    Received received;
    QvDrvMsgServiceMac pipe(sim.Started() ? MessageEntry() : nullptr, 0x7D010006);
    if (QvFailed(pipe.OpenPipe(nullptr)) || QvFailed(pipe.RegisterCallback(&Received::Callback, &received, 0))) {
        state.SkipWithError("the pipe did not open");
        return;
    }
    auto& host = dynamic_cast<SimDriverMessages&>(SimKernelDriver::Of("studio")->MessageHandler());
    const std::vector<u8> packet = {0x03, 0x00, 0x0A, 0x02, 0x01, 0x02, 0x40, 0x07, 1, 2, 3, 4, 5, 6, 7, 8};
    u64 sent = 0;
    for (auto _ : state) {
        for (u32 i = 0; i < kBatch; ++i)
            sent += host.SendDevicePacket(packet);
        if (!received.WaitFor(sent)) {
            state.SkipWithError("notifications went missing");
            break;
        }
    }
    state.SetItemsProcessed(i64(sent));
    static_cast<void>(pipe.UnRegisterCallback(&Received::Callback, &received, 0));
    static_cast<void>(pipe.ClosePipe());
}

}  // namespace

BENCHMARK(BM_RoundTripOurs)->Name("round_trip_dsp_version:ours");
BENCHMARK(BM_RoundTripPeer)->Name("round_trip_dsp_version:peer");
BENCHMARK(BM_Notifications)->Name("notifications_to_a_callback")->UseRealTime();
BENCHMARK(BM_MarshalSmallOurs)->Name("marshal_4_and_16_bytes:ours");
BENCHMARK(BM_MarshalSmallPeer)->Name("marshal_4_and_16_bytes:peer");
BENCHMARK(BM_Marshal4KOurs)->Name("marshal_4_KiB:ours");
BENCHMARK(BM_Marshal4KPeer)->Name("marshal_4_KiB:peer");

int main(int argc, char** argv)
{
    return qvbench::QvBenchMain(argc, argv);
}
