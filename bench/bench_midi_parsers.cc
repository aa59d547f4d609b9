// The MIDI stream parsers on about 1 MiB of device input from a fixed seed:
// four fifths SysEx messages of 16-600 bytes (some over 256), the rest short
// messages with and without running status, and a 0xF8 clock byte about every
// 200 bytes, inside SysEx messages too. QvDirectMidiParserMac is fed through
// FeedBytes with counting callbacks; QvMidiRouteAndParse byte by byte, its
// caller taking and emptying each completed event. The peer is a bare loop
// that only finds the F0...F7 boundaries and counts them. Before timing, each
// parser's message and byte counts are checked against the generator's.
// Target: ours/peer at most 10 for both parsers.
#include "QvBenchRatio.h"
#include "QvDirectMidiParserMac.h"
#include "QvMidiRouteAndParse.h"

#include <random>
#include <string>
#include <vector>

namespace {

struct Counts {
    u64 messages = 0;  // completed messages
    u64 bytes = 0;     // their bytes, status included
    bool operator==(const Counts&) const = default;
};

struct Stream {
    std::vector<u8> bytes;
    Counts all;    // every message
    Counts sysEx;  // the SysEx messages alone
};

class Generator {
public:
    Stream Make(size_t targetSize)
    {
        while (stream.bytes.size() < targetSize) {
            if (sysExBytes < 4 * shortBytes)
                AddSysEx();
            else
                AddShortMessage();
        }
        return stream;
    }

private:
    void Put(u8 byte)
    {
        if (--untilClock == 0) {
            stream.bytes.push_back(0xF8);
            untilClock = NextClockGap();
        }
        stream.bytes.push_back(byte);
    }

    u32 NextClockGap() { return 150 + random() % 101; }

    void AddSysEx()
    {
        const u32 size = 16 + random() % 585;
        Put(0xF0);
        for (u32 i = 2; i < size; ++i)
            Put(u8(random() % 0x80));
        Put(0xF7);
        Count(stream.sysEx, size);
        Count(stream.all, size);
        sysExBytes += size;
        runningStatus = 0;
    }

    void AddShortMessage()
    {
        static constexpr u8 kKinds[] = {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xE0};
        u8 status = runningStatus;
        const bool reuse = status != 0 && random() % 2 == 0;
        if (!reuse) {
            status = u8(kKinds[random() % std::size(kKinds)] | random() % 16);
            Put(status);
        }
        const u32 size = (status & 0xF0) == 0xC0 ? 2 : 3;
        for (u32 i = 1; i < size; ++i)
            Put(u8(random() % 0x80));
        Count(stream.all, size);
        shortBytes += size;
        runningStatus = status;
    }

    static void Count(Counts& counts, u32 size)
    {
        ++counts.messages;
        counts.bytes += size;
    }

    std::mt19937 random{20110};
    Stream stream;
    u64 sysExBytes = 0;
    u64 shortBytes = 0;
    u8 runningStatus = 0;
    u32 untilClock = NextClockGap();
};

const Stream& TheStream()
{
    static const Stream stream = Generator().Make(1u << 20);
    return stream;
}

// --- Ours ---------------------------------------------------------------------------------

void OnShortMessage(u32 message, void* context)
{
    auto& counts = *static_cast<Counts*>(context);
    ++counts.messages;
    counts.bytes += (message >> 28) == 0xC ? 2 : 3;
}

void OnSysEx(const u8* bytes, u32 length, void* context)
{
    auto& counts = *static_cast<Counts*>(context);
    counts.bytes += length;
    if (bytes[length - 1] == 0xF7)
        ++counts.messages;
}

Counts RunDirectParser(const Stream& stream)
{
    Counts counts;
    QvDirectMidiParserMac parser(&OnShortMessage, &OnSysEx, &counts, false);
    parser.FeedBytes(0, stream.bytes.data(), u32(stream.bytes.size()));
    return counts;
}

Counts RunRouteParser(const Stream& stream)
{
    Counts counts;
    QvMidiRPEvent event;
    QvMidiRouteAndParse parser;
    parser.Init(&event);
    for (const u8 byte : stream.bytes) {
        if (parser.Process(byte)) {
            counts.bytes += event.Size();
            if (!event.IsSysEx() || event.Data()[event.Size() - 1] == 0xF7)
                ++counts.messages;
            event.Reset();
        }
    }
    return counts;
}

// --- Peer ---------------------------------------------------------------------------------

Counts RunBoundaryScan(const Stream& stream)
{
    Counts counts;
    const u8* bytes = stream.bytes.data();
    const size_t size = stream.bytes.size();
    bool inSysEx = false;
    size_t start = 0;
    size_t clocksInside = 0;
    for (size_t i = 0; i < size; ++i) {
        const u8 byte = bytes[i];
        if (byte == 0xF0) {
            inSysEx = true;
            start = i;
            clocksInside = 0;
        } else if (byte == 0xF8) {
            clocksInside += inSysEx;
        } else if (byte == 0xF7 && inSysEx) {
            inSysEx = false;
            ++counts.messages;
            counts.bytes += i + 1 - start - clocksInside;
        }
    }
    return counts;
}

// --- Cases --------------------------------------------------------------------------------

template <Counts (*Run)(const Stream&)>
void Measure(benchmark::State& state, const Counts& expected)
{
    const Stream& stream = TheStream();
    if (!(Run(stream) == expected)) {
        state.SkipWithError("message or byte counts differ from the generator's");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(Run(stream));
    const double bytes = double(state.iterations()) * double(stream.bytes.size());
    state.SetBytesProcessed(i64(bytes));
    state.counters["MB"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

void DirectOurs(benchmark::State& state)
{
    Measure<RunDirectParser>(state, TheStream().all);
}

void RouteOurs(benchmark::State& state)
{
    Measure<RunRouteParser>(state, TheStream().all);
}

void Peer(benchmark::State& state)
{
    Measure<RunBoundaryScan>(state, TheStream().sysEx);
}

[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("direct_parser:ours", DirectOurs);
    benchmark::RegisterBenchmark("direct_parser:peer", Peer);
    benchmark::RegisterBenchmark("route_parser:ours", RouteOurs);
    benchmark::RegisterBenchmark("route_parser:peer", Peer);
    return true;
}();

}  // namespace

int main(int argc, char** argv) { return qvbench::QvBenchMain(argc, argv); }
