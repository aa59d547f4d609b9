// The driver message pipe against peers.
// Marshalling: marshal and unmarshal a message with two parameters (4 and 16
// bytes) and one with a 4 KiB parameter, with the allocations a send and a
// notification make (the marshal buffer, the two arrays of the unmarshalled
// form). The peer copies the same marshalled bytes with memcpy into a
// preallocated buffer and reads them back into another. Target for 4 KiB: at most 1.5;
// the small message's ratio, which the allocations dominate, has none.
#include "QvBenchRatio.h"
#include "QvDriverMessageService.h"

#include <cstring>
#include <memory>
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

}  // namespace

BENCHMARK(BM_MarshalSmallOurs)->Name("marshal_4_and_16_bytes:ours");
BENCHMARK(BM_MarshalSmallPeer)->Name("marshal_4_and_16_bytes:peer");
BENCHMARK(BM_Marshal4KOurs)->Name("marshal_4_KiB:ours");
BENCHMARK(BM_Marshal4KPeer)->Name("marshal_4_KiB:peer");

int main(int argc, char** argv)
{
    return qvbench::QvBenchMain(argc, argv);
}
