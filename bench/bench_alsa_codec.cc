// The ALSA MIDI event codec wrapper on 1 MiB of mixed MIDI traffic from a
// fixed seed: short messages with and without running status, real-time
// bytes (inside SysEx messages too) and SysEx messages of 16 to 4096 bytes,
// bytes to events to bytes, with SysEx cut into pieces of at most 1024 bytes.
// The peer is a bare loop calling the ALSA encoder and decoder directly on
// the same buffer. Before timing, both outputs are checked equal.
// Target: ours/peer at most 1.2.
#include "QvAlsaBarePeer.h"
#include "QvAlsaMidiCodec.h"
#include "QvBenchRatio.h"

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPieceBytes = 1024;

class Generator {
public:
    Bytes Make(std::size_t targetSize)
    {
        while (bytes.size() < targetSize) {
            if (random() % 8 == 0)
                AddSysEx();
            else
                AddShortMessage();
        }
        return bytes;
    }

private:
    void Put(std::uint8_t byte)
    {
        if (random() % 200 == 0)
            bytes.push_back(random() % 2 == 0 ? 0xF8 : 0xFE);
        bytes.push_back(byte);
    }

    void AddSysEx()
    {
        const std::uint32_t size = 16 + random() % 4081;
        Put(0xF0);
        for (std::uint32_t i = 2; i < size; ++i)
            Put(std::uint8_t(random() % 0x80));
        Put(0xF7);
        runningStatus = 0;
    }

    void AddShortMessage()
    {
        static constexpr std::uint8_t kKinds[] = {0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
        std::uint8_t status = runningStatus;
        if (status == 0 || random() % 2 == 0) {
            status = std::uint8_t(kKinds[random() % std::size(kKinds)] | random() % 16);
            Put(status);
        }
        const std::uint32_t size = (status & 0xE0) == 0xC0 ? 2 : 3;
        for (std::uint32_t i = 1; i < size; ++i)
            Put(std::uint8_t(random() % 0x80));
        runningStatus = status;
    }

    std::mt19937 random{31};
    Bytes bytes;
    std::uint8_t runningStatus = 0;
};

const Bytes& TheTraffic()
{
    static const Bytes traffic = Generator().Make(1u << 20);
    return traffic;
}

struct Decoding {
    QvAlsaMidiCodec* decoder;
    Bytes* out;
};

void DecodeInto(snd_seq_event& event, void* context)
{
    auto* decoding = static_cast<Decoding*>(context);
    decoding->decoder->Decode(event, *decoding->out);
}

void RunOurs(const Bytes& traffic, Bytes& out)
{
    QvAlsaMidiCodec encoder(kPieceBytes);
    QvAlsaMidiCodec decoder(kPieceBytes);
    Decoding decoding{&decoder, &out};
    encoder.Encode(traffic.data(), traffic.size(), &DecodeInto, &decoding);
}

void RunPeer(const Bytes& traffic, Bytes& out)
{
    QvAlsaBarePeer peer(kPieceBytes);
    peer.RoundTrip(traffic.data(), traffic.size(), out);
}

template <void (*Run)(const Bytes&, Bytes&)>
void Measure(benchmark::State& state)
{
    const Bytes& traffic = TheTraffic();
    Bytes ours;
    Bytes peer;
    RunOurs(traffic, ours);
    RunPeer(traffic, peer);
    if (ours != peer || ours.size() < traffic.size() / 2) {
        state.SkipWithError("the wrapper's output differs from the bare loop's");
        return;
    }
    Bytes out;
    out.reserve(traffic.size() * 2);
    for (auto _ : state) {
        out.clear();
        Run(traffic, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(traffic.size()));
}

BENCHMARK(Measure<RunOurs>)->Name("alsa_codec:ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Measure<RunPeer>)->Name("alsa_codec:peer")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return qvbench::QvBenchMain(argc, argv);
}
