// The device layer against peers, one function per half, called from main.
// USB data: 1 MiB goes through the interrupt out pipe (64-byte maximum
// packet) of a simulated secure-element device whose MIDI model is
// "loopback" and comes back through its interrupt in pipe, two reads kept
// outstanding, to a completion that counts the bytes and their CRC. The peer
// moves the same bytes in the same 64-byte pieces from one thread to another
// through a pipe; a plain memcpy of 1 MiB is printed beside them as the
// floor. Time per 1 MiB; target: at most 3.0 against the pipe.
// HID reports: see the second half below; target: at most 1.5.
#include "QvBenchByteCounter.h"
#include "QvBenchRatio.h"
#include "QvIOHID.h"
#include "QvIORegistry.h"
#include "QvIOUSB.h"
#include "QvRunLoopThread.h"
#include "QvSim.h"
#include "QvSimTestWorld.h"
#include "SimUsbBus.h"
#include "hid/QvHIDImpl_Mac.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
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

uLong ExpectedCrc()
{
    return crc32(crc32(0, nullptr, 0), Data().data(), uInt(Data().size()));
}

using Counter = QvBenchByteCounter;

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
                                           static_cast<void>(Arm(buffer));  // ends the cycle when it fails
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
    static_cast<void>(loopThread.RunAndWait([&] {
        armed = reader.Arm(0) == kQvIOReturnSuccess && reader.Arm(1) == kQvIOReturnSuccess;
    }));
    if (!armed) {
        state.SkipWithError("the reads could not be armed");
        return;
    }
    const uLong expected = ExpectedCrc();
    for (auto _ : state) {
        counter.Reset();
        for (size_t at = 0; at < kDataBytes; at += kPacketBytes)
            static_cast<void>(interface->WritePipe(kOutPipe, Data().data() + at, kPacketBytes));
        counter.WaitFor(kDataBytes);
        if (counter.crc != expected)
            state.SkipWithError("the bytes came back changed");
    }
    // The interface goes on its loop's thread, so no completion runs into a freed reader.
    static_cast<void>(loopThread.RunAndWait([&] { interface.reset(); }));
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
            static_cast<void>(!::write(pipeEnds[1], Data().data() + at, kPacketBytes));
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

// --- HID reports ------------------------------------------------------------------
// Bursts of 200 input reports of 64 bytes (fewer than the queue holds) come
// from the simulated HID unit's thread (SimUsbBus::SendInputReport) through
// the device layer; this thread drains them one at a time. Ours: the reports
// reach QvHIDImpl_Mac's callback and byte queue and come out of GetReport.
// The peer: the same reports reach a callback of its own on a loop thread,
// which keeps them in a std::deque<std::vector<u8>> under a std::mutex with a
// std::condition_variable. Time per burst; target: at most 1.5.

constexpr int kHidBurst = 200;
constexpr u32 kHidReportBytes = 64;
constexpr u16 kHidVendor = 0x046D;
constexpr u16 kHidProduct = 0xC52B;
constexpr u32 kHidLocation = 0x14400000;

const char kHidScenario[] = R"(<quorvel-sim><device id="unit">
<usb vendor="0x046D" product="0xC52B" location="0x14400000" name="Receiver"/>
<hid in-size="64" out-size="64" model="echo"/></device></quorvel-sim>)";

const std::vector<u8>& HidReport()
{
    static const std::vector<u8> report = [] {
        std::vector<u8> bytes(kHidReportBytes);
        for (u32 i = 0; i < kHidReportBytes; ++i)
            bytes[i] = u8(i * 7);
        return bytes;
    }();
    return report;
}

// Per iteration: posts one burst to the unit's thread, then takes its
// reports one at a time with take() (false when one did not come).
template <class TakeReport>
void RunHidBursts(benchmark::State& state, SimUsbBus& bus, TakeReport take)
{
    for (auto _ : state) {
        for (int i = 0; i < kHidBurst; ++i) {
            if (!bus.SendInputReport("unit", 1, HidReport())) {
                state.SkipWithError("the unit refused a report");
                return;
            }
        }
        for (int i = 0; i < kHidBurst; ++i) {
            if (!take()) {
                state.SkipWithError("a report did not come");
                return;
            }
        }
    }
    state.SetItemsProcessed(i64(state.iterations()) * kHidBurst);
}

void HidReportsOurs(benchmark::State& state)
{
    QvSimTestWorld sim(kHidScenario);
    QvUSBINFO info;
    info.vendorId = kHidVendor;
    info.productId = kHidProduct;
    info.locationId = kHidLocation;
    auto* hid = new QvHIDImpl_Mac(info);
    const std::shared_ptr<SimUsbBus> bus = SimUsbBus::Current();
    if (!sim.Started() || !bus || hid->Open() != kQvOK) {
        state.SkipWithError("the simulated HID unit did not open");
        hid->Release();
        return;
    }
    u8 buffer[kHidReportBytes];
    RunHidBursts(state, *bus, [&] {
        u8 id = 0;
        u32 length = sizeof buffer;
        return hid->GetReport(id, buffer, length) == kQvOK && length == kHidReportBytes;
    });
    static_cast<void>(hid->Close());
    hid->Release();
}

void HidReportsPeer(benchmark::State& state)
{
    QvSimTestWorld sim(kHidScenario);
    const QvIOMatching unit = QvIOMatching::Class(kQvIOHIDDeviceClass)
                                  .Set(kQvHIDVendorID, u64(kHidVendor))
                                  .Set(kQvHIDProductID, u64(kHidProduct))
                                  .Set(kQvHIDLocationID, u64(kHidLocation));
    const std::shared_ptr<QvIOHIDDevice> device = QvIOHIDDevice::Create(QvIORegistry::Get().GetMatchingService(unit));
    const std::shared_ptr<SimUsbBus> bus = SimUsbBus::Current();
    if (!sim.Started() || !bus || !device || device->Open(kQvIOHIDOptionsSeizeDevice) != kQvIOReturnSuccess) {
        state.SkipWithError("the simulated HID unit did not open");
        return;
    }

    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::vector<u8>> reports;
    std::vector<u8> inputBuffer(kHidReportBytes);
    QvRunLoopThread loopThread;
    device->ScheduleWithRunLoop(loopThread.Loop());
    const auto keep = [&](QvIOReturn, QvIOHIDReportType, std::uint32_t, const std::uint8_t* report,
                          std::size_t length) {
        {
            const std::lock_guard<std::mutex> hold(mutex);
            reports.emplace_back(report, report + length);
        }
        arrived.notify_one();
    };
    device->RegisterInputReportCallback(inputBuffer.data(), inputBuffer.size(), keep);

    u8 buffer[kHidReportBytes];
    RunHidBursts(state, *bus, [&] {
        std::unique_lock<std::mutex> hold(mutex);
        if (!arrived.wait_for(hold, std::chrono::seconds(5), [&] { return !reports.empty(); }))
            return false;
        const std::vector<u8> report = std::move(reports.front());
        reports.pop_front();
        hold.unlock();
        std::memcpy(buffer, report.data(), std::min(report.size(), sizeof buffer));
        return report.size() == kHidReportBytes;
    });
    device->UnscheduleFromRunLoop();
    static_cast<void>(device->Close());
}

void RegisterHidReportBenchmarks()
{
    benchmark::RegisterBenchmark("hid_reports_burst_200:ours", HidReportsOurs)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("hid_reports_burst_200:peer", HidReportsPeer)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv)
{
    QvSim::Register();
    RegisterUsbDataBenchmarks();
    RegisterHidReportBenchmarks();
    return qvbench::QvBenchMain(argc, argv);
}
