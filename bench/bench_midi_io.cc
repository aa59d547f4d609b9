// The MIDI link's receive path on 1 MiB of the maker's SysEx messages of 64
// bytes and of 4 KiB from a fixed seed, with a 0xF8 clock byte about every
// 200 bytes (inside messages too), cut into 256-byte platform packets. Ours
// runs each packet through the in-port parser into the link: its ring,
// recognition and one matching SysEx callback, which reads the message with
// SyxBuf_GetPacket into a reused buffer. The peer is a hand-written loop over
// the same packets that skips real-time bytes, finds the F0...F7 boundaries
// and copies each message into one reused 128 KiB buffer. Both hand every
// message to the same counting function and must count the same; a counting
// allocator checks that ours allocates nothing per message. Target: ours/peer
// at most 3.0.
#include "QvBenchRatio.h"
#include "QvMIDIDeviceIO.h"
#include "QvMIDIInPacketParser.h"
#include "QvMidiManufacturerId.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

namespace {

std::atomic<u64> gAllocations{0};

}  // namespace

// The replacements pair malloc with free, which g++ cannot see through
// inlined call sites.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    std::free(block);
}
void operator delete(void* block, size_t) noexcept
{
    std::free(block);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

constexpr u32 kBufferSize = 128 * 1024;
constexpr u32 kLinkKey = 0x30005;
constexpr u32 kLinkId = 0x21;

struct Counts {
    u64 messages = 0;
    u64 bytes = 0;
    bool operator==(const Counts&) const = default;
};

// What both sides do with each whole message.
void CountMessage(Counts& counts, const u8* message, u32 length)
{
    ++counts.messages;
    counts.bytes += length;
    benchmark::DoNotOptimize(message[length / 2]);
}

struct Stream {
    std::vector<QvMidiPlatformPacket> packets;
    Counts expected;
};

Stream MakeStream(size_t targetSize)
{
    std::mt19937 random(20121);
    std::vector<u8> bytes;
    Stream stream;
    u32 untilClock = 150 + random() % 101;
    const auto put = [&](u8 byte) {
        if (--untilClock == 0) {
            bytes.push_back(0xF8);
            untilClock = 150 + random() % 101;
        }
        bytes.push_back(byte);
    };
    while (bytes.size() < targetSize) {
        const u32 size = random() % 4 == 0 ? 4096 : 64;
        put(0xF0);
        for (const u8 byte : QvMIDI_MANUFACTURER_ID)
            put(byte);
        put(u8(kLinkKey >> 16));
        put(u8(kLinkId));
        put(u8(kLinkKey & 0x7F));
        for (u32 i = 8; i < size; ++i)
            put(u8(random() % 0x80));
        put(0xF7);
        ++stream.expected.messages;
        stream.expected.bytes += size;
    }
    for (size_t at = 0; at < bytes.size(); at += QvMidiPlatformPacket::kMaxBytes) {
        QvMidiPlatformPacket packet;
        packet.length = u16(std::min<size_t>(QvMidiPlatformPacket::kMaxBytes, bytes.size() - at));
        std::copy_n(bytes.begin() + long(at), packet.length, packet.data);
        stream.packets.push_back(packet);
    }
    return stream;
}

const Stream& TheStream()
{
    static const Stream stream = MakeStream(1u << 20);
    return stream;
}

// Ports that only let the link open.
class IdleOutPort : public IQvMIDIOutPort {
public:
    QvStringEx GetName() override { return "bench"; }
    bool IsOpen() override { return true; }
    QvResult Open() override { return kQvOK; }
    QvResult Close() override { return kQvOK; }
    QvResult SendSysEx(const u8*, u32) override { return kQvOK; }
    QvResult SendEvent(const _QvMIDIEvent&) override { return kQvOK; }
    u32 GetDescriptorFlags() override { return kQvMIDIPortFlagPresent; }
    u32 GetQvUSBDriverID() override { return 0; }
};

class IdleInPort : public IQvMIDIInPort {
public:
    QvStringEx GetName() override { return "bench"; }
    bool IsOpen() override { return true; }
    QvResult Open(IQvMIDIInputCallback*) override { return kQvOK; }
    QvResult Close() override { return kQvOK; }
    QvResult BeginInputCapture() override { return kQvOK; }
    QvResult StopInputCapture() override { return kQvOK; }
    u32 GetDescriptorFlags() override { return kQvMIDIPortFlagPresent; }
    u32 GetQvUSBDriverID() override { return 0; }
};

// --- Ours ----------------------------------------------------------------------------

class OurSide {
public:
    OurSide()
    {
        if (QvFailed(link.AttachIOPorts(&out, &in)))
            std::abort();  // a link without its ports measures nothing
        static_cast<void>(link.OpenIOPorts());
        link.RegisterSysExCallback(kLinkKey, kLinkId, OnSysEx, this);
    }
    ~OurSide() { link.UnRegisterSysExCallback(OnSysEx, kQvMIDIAnyKey, 0); }

    Counts Run(const Stream& stream)
    {
        counts = {};
        for (const QvMidiPlatformPacket& packet : stream.packets)
            parser.Parse(packet, &link, &in);
        return counts;
    }

private:
    static bool OnSysEx(QvMIDIDeviceIO* io, void* context, u32, u32, u32 packet, u32 length)
    {
        auto* self = static_cast<OurSide*>(context);
        const u32 copied = std::min(io->SyxBuf_GetPacket(packet, self->buffer.data(), kBufferSize), kBufferSize);
        CountMessage(self->counts, self->buffer.data(), std::min(copied, length));
        return true;
    }

    IdleOutPort out;
    IdleInPort in;
    QvMIDIDeviceIO link{kQvMIDISysExRingSize};
    QvMIDIInPacketParser parser;
    std::vector<u8> buffer = std::vector<u8>(kBufferSize);
    Counts counts;
};

// --- Peer ----------------------------------------------------------------------------

class PeerSide {
public:
    Counts Run(const Stream& stream)
    {
        Counts counts;
        u32 length = 0;
        bool inside = false;
        for (const QvMidiPlatformPacket& packet : stream.packets) {
            for (u32 i = 0; i < packet.length; ++i) {
                const u8 byte = packet.data[i];
                if (byte >= 0xF8)
                    continue;
                if (byte == 0xF0) {
                    inside = true;
                    length = 0;
                } else if (!inside) {
                    continue;
                } else if (byte & 0x80 && byte != 0xF7) {
                    inside = false;
                    continue;
                }
                if (length == kBufferSize) {
                    inside = false;
                    continue;
                }
                buffer[length++] = byte;
                if (byte == 0xF7) {
                    inside = false;
                    CountMessage(counts, buffer.data(), length);
                }
            }
        }
        return counts;
    }

private:
    std::vector<u8> buffer = std::vector<u8>(kBufferSize);
};

// --- Cases ---------------------------------------------------------------------------

template <class Side>
void Measure(benchmark::State& state)
{
    const Stream& stream = TheStream();
    Side side;
    if (!(side.Run(stream) == stream.expected)) {
        state.SkipWithError("message or byte counts differ from the generator's");
        return;
    }
    const u64 before = gAllocations.load();
    benchmark::DoNotOptimize(side.Run(stream));
    const u64 allocations = gAllocations.load() - before;
    state.counters["allocs/msg"] = double(allocations) / double(stream.expected.messages);
    for (auto _ : state)
        benchmark::DoNotOptimize(side.Run(stream));
    const double bytes = double(state.iterations()) * double(stream.expected.bytes);
    state.SetBytesProcessed(i64(bytes));
}

[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("midi_io_receive:ours", Measure<OurSide>);
    benchmark::RegisterBenchmark("midi_io_receive:peer", Measure<PeerSide>);
    return true;
}();

}  // namespace

int main(int argc, char** argv)
{
    return qvbench::QvBenchMain(argc, argv);
}
