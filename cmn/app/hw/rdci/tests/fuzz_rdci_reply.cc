// Feeds arbitrary driver message 3 parameters to the command channel as the
// reply to a block read and to a block write, through a recording driver
// interface, copied to a buffer of their exact size so that a read past it is
// caught. Checks: a read succeeds only for a packet of exactly 4104 bytes
// addressed to the channel, from the device, of command 1 with the request's
// sequence number, and then hands back the payload; a failed read leaves the
// caller's buffer alone; a write succeeds only for a one-word status reply
// of 0.
#include "QvRDCIComm.h"
#include "support/QvFakeDriverMessages.h"

#include "QvClock.h"

#include <cstdlib>
#include <cstring>

namespace {

bool Addressed(const QvPacket& reply, const QvPacket& request, u8 command)
{
    return QvRDCIGetWord(reply.data()) >> 16 == (u32(kQvRDCIHostAddress) << 8 | kQvRDCIPort) && reply[7] == command &&
           reply[5] == kQvRDCIDeviceAddress && reply[4] == request[4];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    static const bool scaled = (QvClock::SetTimeScale(1e-6), true);  // a time-out costs no time
    static_cast<void>(scaled);
    QvFakeDriverMessages messages;
    QvFakeDriverDevice device(messages);
    QvRDCIComm channel;
    if (QvFailed(channel.Open(&device, kQvRDCIHostAddress, 0)))
        std::abort();
    // The input answers every request with its sequence byte set to the
    // request's when its first byte is odd.
    const QvPacket input(data, data + size);
    messages.responder = [&](const QvPacket& request) {
        QvPacket reply = input;
        if (reply.size() > 4 && (reply[0] & 1) != 0)
            reply[4] = request[4];
        return QvReplies{reply};
    };
    u8 block[kQvRDCIBlockBytes];
    std::memset(block, 0xA5, sizeof block);
    const QvResult read = channel.ReadBlock(9, block);
    QvPacket reply = input;
    if (reply.size() > 4 && (reply[0] & 1) != 0)
        reply[4] = messages.sent.back()[4];
    const bool validRead = reply.size() == 8 + kQvRDCIBlockBytes && QvRDCIGetWord(reply.data()) == 0x020A0401u &&
                           Addressed(reply, messages.sent.back(), kQvRDCIBlockReply);
    if (QvSucceeded(read) != validRead)
        std::abort();
    if (validRead && std::memcmp(block, reply.data() + 8, sizeof block) != 0)
        std::abort();
    if (!validRead) {
        for (const u8 byte : block) {
            if (byte != 0xA5)
                std::abort();
        }
    }
    const QvResult written = channel.WriteBlock(9, block);
    reply = input;
    if (reply.size() > 4 && (reply[0] & 1) != 0)
        reply[4] = messages.sent.back()[4];
    const bool done = reply.size() == 12 && QvRDCIGetWord(reply.data()) == 0x020A0002u &&
                      Addressed(reply, messages.sent.back(), kQvRDCIStatusReply) &&
                      QvRDCIGetWord(reply.data() + 8) == 0;
    if (QvSucceeded(written) != done)
        std::abort();
    if (QvFailed(channel.Close()))
        std::abort();
    return 0;
}
