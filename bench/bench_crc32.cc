// QvCRC32 against zlib's crc32 on the same buffers: Start, FeedData of the
// whole buffer and GetCRC, against one crc32 call. Target: at most 1.0 on the
// 1 MiB and 64 MiB buffers; the 64-byte case, where the call costs dominate,
// is reported without a target.
#include "QvBenchRatio.h"
#include "QvCRC32.h"

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace {

const std::vector<u8>& Buffer()
{
    static const std::vector<u8> bytes = [] {
        std::vector<u8> random(64u << 20);
        std::mt19937_64 generator(7);
        for (u8& byte : random)
            byte = u8(generator());
        return random;
    }();
    return bytes;
}

void Ours(benchmark::State& state, size_t size)
{
    const u8* data = Buffer().data();
    for (auto _ : state) {
        QvCRC32 crc;
        crc.Start();
        crc.FeedData(data, size);
        benchmark::DoNotOptimize(crc.GetCRC());
    }
    state.SetBytesProcessed(i64(state.iterations()) * i64(size));
}

void Peer(benchmark::State& state, size_t size)
{
    const u8* data = Buffer().data();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32_z(0, data, size));
    state.SetBytesProcessed(i64(state.iterations()) * i64(size));
}

[[maybe_unused]] const bool registered = [] {
    const std::pair<const char*, size_t> sizes[] = {{"crc32_64B", 64}, {"crc32_1MiB", 1u << 20}, {"crc32_64MiB", 64u << 20}};
    for (const auto& [name, size] : sizes) {
        benchmark::RegisterBenchmark((std::string(name) + ":ours").c_str(), Ours, size);
        benchmark::RegisterBenchmark((std::string(name) + ":peer").c_str(), Peer, size);
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv) { return qvbench::QvBenchMain(argc, argv); }
