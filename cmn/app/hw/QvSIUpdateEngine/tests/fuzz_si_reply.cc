// Each command's reply reader on arbitrary reply bodies, at the widths the
// input's first bytes choose, through a scripted service that answers every
// request with the input's body at once. Readers may throw the library's
// exceptions, but never read outside the body, crash or abort.
#include "UpdateSpsiDevice.h"

#include <cstddef>
#include <exception>
#include <vector>

namespace {

// Answers each request with the scripted body, from the request's node.
class ScriptedService : public QvUUE::IQvSIService {
public:
    std::vector<u8> body;

    QvUUE::UUEResult Send(const u8* header, const u8* payload, u32 size) override
    {
        if (filter == nullptr || size < QvUUE::kSITransactionHeaderSize)
            return {QvUUE::kUUESendRefused, 0};
        std::vector<u8> reply = {header[3], payload[1], 0, 0};
        reply.insert(reply.end(), body.begin(), body.end());
        while (reply.size() % 4 != 0)
            reply.push_back(0);
        const u8 replyHeader[QvUUE::kSIFrameHeaderSize] = {u8(reply.size() / 4), u8(reply.size() / 1024),
                                                           QvUUE::kSIPort, payload[0]};
        const u8* replyPayload = reply.data();
        u32 replySize = u32(reply.size());
        if (filter->Match(replyHeader, replyPayload, replySize) == QvUUE::IMsgFilter::kMine) {
            filter->Deliver(replyHeader, replyPayload, replySize);
            delivered = true;
        }
        return {QvUUE::kUUEOK, 0};
    }
    u32 RegisterFilter(QvUUE::IMsgFilter& registered) override
    {
        filter = &registered;
        delivered = false;
        return 1;
    }
    i32 Wait(u32, u32) override { return delivered ? QvUUE::kUUEOK : QvUUE::kUUETimeout; }
    void Unregister(u32) override { filter = nullptr; }

private:
    QvUUE::IMsgFilter* filter = nullptr;
    bool delivered = false;
};

template <class Call>
void Try(Call call)
{
    try {
        static_cast<void>(call());
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size < 3)
        return 0;
    ScriptedService service;
    QvUUE::QvSIMsgLayer layer(service);
    QvUUE::SISession session{2, 0x10, QvUUE::kSIPort, 0};
    QvUUE::UpdateSpsiDevice device(layer, &session);
    // Widths 1 to 4 from the first three bytes; the rest is every reply's body.
    service.body = {1, u8(data[0] % 4 + 1), u8(data[1] % 4 + 1), u8(data[2] % 4 + 1)};
    QvUUE::SIQueryReply widths;
    Try([&] { return device.Query(widths); });
    service.body.assign(data + 3, data + size);

    i32 result = 0;
    u32 count = 0;
    u8 byte = 0;
    u32 word = 0;
    QvUUE::SIByteMap bytes;
    QvUUE::SIPropertyMap properties;
    QvUUE::DeviceImageInfo info;
    QvUUE::SIChunkRecord record;
    const u32 elements[4] = {1, 2, 3, 4};
    Try([&] { return device.Query(widths); });
    Try([&] { return device.BeginSession(result); });
    Try([&] { return device.GetImageTable(count, bytes, properties); });
    Try([&] { return device.GetImageInfo(0, info); });
    Try([&] { return device.NegotiateTransfer({0, 0, 4, 0, 0}, count, properties); });
    Try([&] { return device.StartTransfer(result); });
    Try([&] { return device.SendChunk({0, {10, 20}, elements, 4, 4}, result, count); });
    Try([&] { return device.Command8(result); });
    Try([&] { return device.FinishTransfer(result); });
    Try([&] { return device.EndSession(result, byte, word); });
    Try([&] { return device.Command11(1, result); });
    Try([&] { return device.Command12(1, 2, record); });
    return 0;
}
