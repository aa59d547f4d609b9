// The device layer against peers, one function per half, called from main.
// USB data: 1 MiB goes through the interrupt out pipe (64-byte maximum
// packet) of a simulated secure-element device whose MIDI model is
// "loopback" and comes back through its interrupt in pipe, two reads kept
// outstanding, to a completion that counts the bytes and their CRC. The peer
// moves the same bytes in the same 64-byte pieces from one thread to another
// through a pipe; a plain memcpy of 1 MiB is printed beside them as the
// floor. Time per 1 MiB; target: at most 3.0 against the pipe.
#include "QvBenchRatio.h"
#include "QvIOUSB.h"
#include "QvRunLoopThread.h"
#include "QvSim.h"
#include "QvSimTestWorld.h"
#include "SimUsbBus.h"

#include <zlib.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

constexpr size_t kDataBytes = 1 << 20;
constexpr u32 kPacketBytes = 64;
constexpr u8 kInPipe = 1;
constexpr u8 kOutPipe = 2;
constexpr u8 kSecureElementSetting = 5;

const char kScenario[] = R"(<quorvel-sim><device id="pedal">
  <usb product="0x5057" location="0x14200000" name="Quorvel Pedal" max-packet="64"/>
  <secure-element esn="2" version="1.10" iop-version="0.20" iop-checksum="0x4C2A"/>
  <midi model="loopback"/>
</device></quorvel-sim>)";

const Bytes& Data()
{
    static const Bytes data = [] {
        Bytes made(kDataBytes);
        for (size_t i = 0; i < made.size(); ++i)
            made[i] = u8(i * 7 + (i >> 9));
        return made;
    }();
    return data;
}

uLong ExpectedCrc() { return crc32(crc32(0, nullptr, 0), Data().data(), uInt(Data().size())); }

// What the receiving side has counted; written by its one thread.
struct Counter {
    void Add(const u8* data, size_t length)
    {
        crc = crc32(crc, data, uInt(length));
        bytes.store(bytes.load(std::memory_order_relaxed) + length, std::memory_order_release);
    }
    void WaitFor(size_t total) const
    {
        while (bytes.load(std::memory_order_acquire) < total)
            std::this_thread::yield();
    }
    void Reset()
    {
        bytes = 0;
        crc = crc32(0, nullptr, 0);
    }
    std::atomic<size_t> bytes{0};
    uLong crc = crc32(0, nullptr, 0);
};

// Two reads kept outstanding on the in pipe; each completion counts its bytes
// and re-arms its buffer, on the interface's loop.
class Reader {
public:
    Reader(QvIOUSBInterface& interfaceIn, Counter& counterIn) : interface(interfaceIn), counter(counterIn) {}
    QvIOReturn Arm(size_t buffer)
    {
        return interface.ReadPipeAsync(kInPipe, buffers[buffer].data(), kPacketBytes,
                                       [this, buffer](QvIOReturn result, u32 count) {
                                           if (result != kQvIOReturnSuccess)
                                               return;
                                           counter.Add(buffers[buffer].data(), count);
                                           (void)Arm(buffer);  // ends the cycle when it fails
                                       });
    }

private:
    QvIOUSBInterface& interface;
    Counter& counter;
    std::array<std::array<u8, kPacketBytes>, 2> buffers{};
};

void UsbDataOurs(benchmark::State& state)
{
    QvSimTestWorld sim(kScenario);
    const std::shared_ptr<SimUsbBus> bus = sim.Started() ? SimUsbBus::Current() : nullptr;
    const std::shared_ptr<QvIORegistryEntry> device = bus ? bus->DeviceEntry("pedal") : nullptr;
    QvRunLoopThread loopThread;
    std::shared_ptr<QvIOUSBInterface> interface;
    if (!device || QvIOUSBInterface::Create(device->Children().at(0), interface) != kQvIOReturnSuccess ||
        interface->Open() != kQvIOReturnSuccess ||
        interface->SetAlternateInterface(kSecureElementSetting) != kQvIOReturnSuccess ||
        interface->AddToRunLoop(loopThread.Loop()) != kQvIOReturnSuccess) {
        state.SkipWithError("the simulated device did not open");
        return;
    }
    Counter counter;
    Reader reader(*interface, counter);
    bool armed = false;
    (void)loopThread.RunAndWait([&] { armed = reader.Arm(0) == kQvIOReturnSuccess && reader.Arm(1) == kQvIOReturnSuccess; });
    if (!armed) {
        state.SkipWithError("the reads could not be armed");
        return;
    }
    const uLong expected = ExpectedCrc();
    for (auto _ : state) {
        counter.Reset();
        for (size_t at = 0; at < kDataBytes; at += kPacketBytes)
            (void)interface->WritePipe(kOutPipe, Data().data() + at, kPacketBytes);
        counter.WaitFor(kDataBytes);
        if (counter.crc != expected)
            state.SkipWithError("the bytes came back changed");
    }
    // The interface goes on its loop's thread, so no completion runs into a freed reader.
    (void)loopThread.RunAndWait([&] { interface.reset(); });
    state.SetBytesProcessed(i64(state.iterations()) * i64(kDataBytes));
}

void UsbDataPeer(benchmark::State& state)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    Counter counter;
    std::thread receiver([&] {
        u8 buffer[kPacketBytes];
        for (;;) {
            const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
            if (got <= 0)
                return;
            counter.Add(buffer, size_t(got));
        }
    });
    const uLong expected = ExpectedCrc();
    for (auto _ : state) {
        counter.Reset();
        for (size_t at = 0; at < kDataBytes; at += kPacketBytes)
            (void)!::write(pipeEnds[1], Data().data() + at, kPacketBytes);
        counter.WaitFor(kDataBytes);
        if (counter.crc != expected)
            state.SkipWithError("the bytes came back changed");
    }
    ::close(pipeEnds[1]);
    receiver.join();
    ::close(pipeEnds[0]);
    state.SetBytesProcessed(i64(state.iterations()) * i64(kDataBytes));
}

void MemcpyFloor(benchmark::State& state)
{
    Bytes target(kDataBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), Data().data(), kDataBytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(kDataBytes));
}

void RegisterUsbDataBenchmarks()
{
    benchmark::RegisterBenchmark("usb_data_1MiB:ours", UsbDataOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("usb_data_1MiB:peer", UsbDataPeer)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("usb_data_1MiB_memcpy_floor", MemcpyFloor)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv)
{
    QvSim::Register();
    RegisterUsbDataBenchmarks();
    // The HID reports half registers its pair here.
    return qvbench::QvBenchMain(argc, argv);
}
