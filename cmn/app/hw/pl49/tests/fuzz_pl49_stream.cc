// Walks arbitrary PL49 code streams with a recording writer. The input's
// first two bytes are the start offset (big-endian); the rest is the
// payload, copied to a buffer of its exact size so that a read past it is
// caught. Checks: a walk that starts past the payload writes nothing; every
// packet written lies inside the payload right behind its length byte; the
// packets written and the one kept back cover the stream in order; only the
// first 2-byte packet is kept back.
#include "QvHWUpdateCodes.h"
#include "QvPL49Protocol.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "PL49 stream property broken: %s\n", what);
        std::abort();
    }
}

class Recorder final : public IQvPL49PacketWriter {
public:
    struct Packet {
        const u8* at;
        u32 length;
        size_t consumed;
    };
    QvResult WritePacket(const u8* packet, u32 length, size_t consumed) override
    {
        packets.push_back({packet, length, consumed});
        return kQvOK;
    }
    std::vector<Packet> packets;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t offset = size_t(data[0]) << 8 | data[1];
    const std::vector<u8> payload(data + 2, data + size);
    const u8* begin = payload.data();
    const u8* end = begin + payload.size();
    Recorder recorder;
    u16 checksum = 0;
    const QvResult result = QvWalkPL49Stream(begin, payload.size(), offset, checksum, recorder);
    if (offset > payload.size()) {
        Check(result == kQvHWErrCorruptFile && recorder.packets.empty(), "an offset past the payload walks");
        return 0;
    }
    Check(result == kQvOK || result == kQvHWErrCorruptFile, "an unexpected result");
    // Replay the stream: each packet is either the kept-back checksum or the next one written.
    size_t at = offset;
    size_t written = 0;
    bool keptBack = false;
    while (at < payload.size() && begin[at] <= payload.size() - at - 1) {
        const u32 length = begin[at];
        if (length == 2 && !keptBack) {
            keptBack = true;
            Check(checksum == u16(begin[at + 1] << 8 | begin[at + 2]), "the checksum is another packet's");
        } else {
            Check(written < recorder.packets.size(), "a packet was not written");
            const Recorder::Packet& packet = recorder.packets[written++];
            Check(packet.at == begin + at + 1 && packet.length == length, "a packet is not where the stream has it");
            Check(packet.at + packet.length <= end && packet.consumed == at + 1 + length,
                  "a packet leaves the payload");
        }
        at += 1 + length;
    }
    Check(written == recorder.packets.size(), "more packets written than the stream holds");
    Check((at == payload.size()) == (result == kQvOK), "a stream that runs past its end was accepted");
    return 0;
}
