// The simulated MIDI world against a peer. Ours: 1 MiB of MIDI traffic (SysEx
// of 64 bytes to 4 KiB through the SysEx send, one in flight as the client
// keeps it, and short messages through the packet send) goes through
// QvMidiPlatform to a "loopback" device and comes back in 256-byte packets
// to a read procedure that counts the bytes and their CRC. The peer, a bare
// loopback, moves the same bytes in the same packet cuts from one thread to
// another over a socketpair to the same counting. Time per 1 MiB; target: at
// most 2.0.
#include "QvBenchByteCounter.h"
#include "QvBenchRatio.h"
#include "QvSim.h"
#include "QvSimTestWorld.h"
#include "SimMidiWorld.h"

#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

constexpr size_t kTrafficBytes = 1 << 20;
// Sets both the peer's cut and its receive buffer. It must match the packet size in which the
// loopback device hands data back, or the two rows no longer do the same number of deliveries.
constexpr size_t kPacketBytes = 256;
constexpr int kShortPerSysEx = 16;

// The one platform port gives one source and one destination, which is why Ours can take index 0
// of each.
const char kScenario[] = R"(<quorvel-sim><device id="cable"><midi model="loopback">
<platform-port device="Cable" source="Cable Out" destination="Cable In"/></midi></device></quorvel-sim>)";

// The traffic: SysEx messages of 64 bytes to 4 KiB, each followed by short messages.
std::vector<Bytes> MakeTraffic()
{
    // SysEx sizes double from 64 to 4096 and start over, so a cycle is 8128 bytes plus 7 * 48 of
    // short messages, 8464 in all. Messages are not cut to fit the target: 123 cycles make
    // 1,041,072 bytes, and the next one passes 1,048,576 at its 4096-byte SysEx, for a total of
    // 1,049,488.
    std::vector<Bytes> messages;
    size_t total = 0;
    size_t sysexBytes = 64;
    u8 value = 0;
    while (total < kTrafficBytes) {
        Bytes sysex(sysexBytes);
        sysex.front() = 0xF0;
        sysex.back() = 0xF7;
        // The mask keeps data bytes below 0x80, so none reads as a status byte, and the bounds
        // spare the 0xF0 and 0xF7 at the ends.
        for (size_t i = 1; i + 1 < sysex.size(); ++i)
            sysex[i] = u8(value++ & 0x7F);
        // The size has to be read before the move below empties the vector.
        total += sysex.size();
        messages.push_back(std::move(sysex));
        sysexBytes = sysexBytes >= 4096 ? 64 : sysexBytes * 2;
        for (int i = 0; i < kShortPerSysEx && total < kTrafficBytes; ++i) {
            messages.push_back({0x90, u8(i), u8(value++ & 0x7F)});
            total += 3;
        }
    }
    return messages;
}

const std::vector<Bytes>& Traffic()
{
    // Static storage matters here, because a SysEx request points straight into these messages
    // while it is in flight.
    static const std::vector<Bytes> traffic = MakeTraffic();
    return traffic;
}

struct Totals {
    size_t bytes = 0;
    uLong crc = 0;
};

Totals Expected()
{
    // Chaining the CRC over the messages gives the CRC of the whole stream, so it does not depend
    // on where packets are cut, only on the bytes and their order.
    Totals totals{0, crc32(0, nullptr, 0)};
    for (const Bytes& message : Traffic()) {
        totals.bytes += message.size();
        totals.crc = crc32(totals.crc, message.data(), uInt(message.size()));
    }
    return totals;
}

using Counter = QvBenchByteCounter;

void Read(const QvMidiPlatformPacket* packets, std::uint32_t count, void* context, void*)
{
    for (std::uint32_t i = 0; i < count; ++i)
        static_cast<Counter*>(context)->Add(packets[i].data, packets[i].length);
}

void SysExDone(QvMidiSysExRequest* request)
{
    // The release pairs with the acquire loads in Ours: once the sender sees true, it may reuse
    // the request.
    static_cast<std::atomic<bool>*>(request->completionContext)->store(true, std::memory_order_release);
}

void Ours(benchmark::State& state)
{
    QvSimTestWorld sim(kScenario);
    SimMidiWorld midi;
    QvMidiRef client = 0;
    QvMidiRef out = 0;
    QvMidiRef in = 0;
    Counter counter;
    if (!sim.Started() || midi.ClientCreate("bench", client) != kQvMidiOK ||
        midi.OutputPortCreate(client, "out", out) != kQvMidiOK ||
        midi.InputPortCreate(client, "in", Read, &counter, in) != kQvMidiOK ||
        midi.PortConnectSource(in, midi.GetSource(0), nullptr) != kQvMidiOK) {
        state.SkipWithError("the simulated world did not start");
        return;
    }
    const QvMidiRef destination = midi.GetDestination(0);
    // Also builds the traffic on first use, which keeps that work out of the timed loop.
    const Totals expected = Expected();
    // Starts true so that the first SysEx finds nothing to wait for.
    std::atomic<bool> sent{true};
    QvMidiSysExRequest request;
    QvMidiPlatformPacket packet;
    for (auto _ : state) {
        counter.Reset();
        for (const Bytes& message : Traffic()) {
            if (message.front() == 0xF0) {
                while (!sent.load(std::memory_order_acquire))
                    std::this_thread::yield();
                // Cleared before the send, since the completion may run before SendSysEx returns,
                // and a later clear would wipe out its true and hang the next wait.
                sent = false;
                request = {destination, message.data(), u32(message.size()), false, SysExDone, &sent};
                static_cast<void>(midi.SendSysEx(&request));
            } else {
                packet.length = u16(message.size());
                std::copy(message.begin(), message.end(), packet.data);
                static_cast<void>(midi.Send(out, destination, &packet, 1));
            }
        }
        // The CRC covers the full stream only after the last byte has been counted.
        counter.WaitFor(expected.bytes);
        if (counter.crc != expected.crc)
            state.SkipWithError("the bytes came back changed");
    }
    // The traffic ends with a SysEx, whose bytes can be back before its completion has run. The
    // request and the flag are locals, so leaving earlier would let the callback write to a dead
    // stack frame.
    while (!sent.load(std::memory_order_acquire))
        std::this_thread::yield();
    state.SetBytesProcessed(i64(state.iterations()) * i64(expected.bytes));
}

void Peer(benchmark::State& state)
{
    int pair[2];
    // SEQPACKET keeps message boundaries, so each recv returns the bytes of one send, as a packet
    // would arrive.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("no socketpair");
        return;
    }
    Counter counter;
    std::thread receiver([&] {
        u8 buffer[kPacketBytes];
        for (;;) {
            const ssize_t got = ::recv(pair[1], buffer, sizeof buffer, 0);
            // No message is empty, so 0 can only mean the shutdown below.
            if (got <= 0)
                return;
            counter.Add(buffer, size_t(got));
        }
    });
    const Totals expected = Expected();
    for (auto _ : state) {
        counter.Reset();
        for (const Bytes& message : Traffic()) {
            // A 4096-byte SysEx goes out as 16 packets, while a 3-byte message is a single short
            // one.
            for (size_t at = 0; at < message.size(); at += kPacketBytes)
                static_cast<void>(::send(pair[0], message.data() + at, std::min(kPacketBytes, message.size() - at),
                                         MSG_NOSIGNAL));
        }
        counter.WaitFor(expected.bytes);
        if (counter.crc != expected.crc)
            state.SkipWithError("the bytes came back changed");
    }
    ::shutdown(pair[0], SHUT_RDWR);
    // The shutdown wakes the blocked recv and so lets the thread end. The descriptors are closed
    // only after the join, when the thread can no longer use them.
    receiver.join();
    ::close(pair[0]);
    ::close(pair[1]);
    state.SetBytesProcessed(i64(state.iterations()) * i64(expected.bytes));
}

// Real time is used because much of the work runs on other threads, which the calling thread's CPU
// time would miss.
BENCHMARK(Ours)->Name("loopback_1MiB:ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Peer)->Name("loopback_1MiB:peer")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    QvSim::Register();
    return qvbench::QvBenchMain(argc, argv);
}
