#include "QvNetClientProtocolTolvex.h"

#include "QvLockHold.h"
#include "QvNetwork.h"
#include "QvTolvexCodes.h"
#include "QvTolvexPacket.h"
#include "QvTrace.h"

#include <cstring>

QvNetClientProtocolTolvex::~QvNetClientProtocolTolvex()
{
    static_cast<void>(Close(false));
}

QvResult QvNetClientProtocolTolvex::BeginConnect(const QvStringEx& newUrl)
{
    QvNetwork* network = GetNetwork();
    if (network == nullptr)
        return kQvNetErrNoNetwork;
    const QvStringEx scheme = network->GetUrlField(newUrl, QvNetwork::kFieldScheme);
    const char* mapped = scheme.CompareNoCase("tolvex") == 0    ? "http"
                         : scheme.CompareNoCase("tolvexs") == 0 ? "https"
                                                                : nullptr;
    if (mapped == nullptr)
        return kQvNetErrUnsupportedScheme;
    QvLockHold hold(connectionLock);
    url = newUrl;
    network->SetUrlField(url, mapped, QvNetwork::kFieldScheme);
    answer.Reset();
    answerFailed = false;
    unanswered = 0;
    // Packets held back on the closed connection are stale: the owner
    // re-sends every request it still waits for.
    static_cast<void>(TakePendingWrites());
    return QvNetClientProtocol::BeginConnect(url);
}

QvResult QvNetClientProtocolTolvex::Write(CMD command, const u8* data, u32 length)
{
    if (command == kCmdTolvexHumps)
        return SendTolvexHump(reinterpret_cast<const QvTolvexHump*>(data));
    return QvNetClientProtocol::Write(command, data, length);
}

QvResult QvNetClientProtocolTolvex::SendTolvexHump(const QvTolvexHump* hump)
{
    QvExpandingBuffer packet(256, QvExpandingBuffer::kExpandDouble);
    const QvResult built = QvTolvexPacket::Write(hump, packet);
    if (QvFailed(built))
        return built;
    QvLockHold hold(connectionLock);
    return Post(packet.GetBufferPtr(), static_cast<u32>(packet.GetDataSize()));
}

QvResult QvNetClientProtocolTolvex::Post(const u8* packet, u32 length)
{
    const QvResult written = QvNetClientProtocol::Write(kCmdHttpPost, packet, length);
    if (QvSucceeded(written)) {
        ++unanswered;
        return kQvOK;
    }
    if (written != kQvNetErrMustResend)
        return written;
    _Trace("Got resend request... queuing.\n", 2);
    const QvResult queued = QueuePendingWrite(kCmdHttpPost, packet, length);
    if (QvFailed(queued))
        return queued;
    // The connection takes no new request; a server that keeps it open would
    // hold the packet back until the idle time-out. Half-closing it lets the
    // answer under way arrive and brings the disconnect that re-sends.
    if (const std::shared_ptr<IQvNetClient> child = GetChild())
        static_cast<void>(child->Shutdown());
    return kQvOK;
}

i32 QvNetClientProtocolTolvex::OnChildRead(i32 event, IQvNetClient* child, u8* data, u32 length)
{
    switch (event) {
    case kQvNetEvtHttpLength:
        if (length == sizeof(u32) && data != nullptr) {
            u32 announced = 0;
            std::memcpy(&announced, data, sizeof announced);
            if (announced > kMaxAnswerBytes)
                return Refuse(kQvTolvexErrUnreadable);
        }
        return ClientCallback(event, data, length);
    case kQvNetEvtData:
        return OnBodyBytes(data, length);
    case kQvNetEvtHttpComplete:
        return OnAnswerComplete();
    case kQvNetErrDisconnected:
        if (IsClosing() || ResendPending(child))
            return kQvOK;
        return ClientCallback(event, data, length);
    default:
        if (event < 0)
            answerFailed = true;
        return ClientCallback(event, data, length);
    }
}

i32 QvNetClientProtocolTolvex::OnBodyBytes(const u8* data, u32 length)
{
    if (answerFailed)
        return kQvOK;
    if (length > kMaxAnswerBytes - answer.GetDataSize())
        return Refuse(kQvTolvexErrUnreadable);
    if (!answer.AddData(data, length)) {
        answer.Reset();
        static_cast<void>(Shutdown());
        return kQvErrOutOfMemory;
    }
    return kQvOK;
}

i32 QvNetClientProtocolTolvex::OnAnswerComplete()
{
    if (unanswered > 0)
        --unanswered;
    // An answer whose failure was already raised (an error status, a
    // TolvexResponse header) ended its request there: its body is no packet.
    if (answerFailed) {
        answerFailed = false;
        answer.Reset();
        return kQvOK;
    }
    QvTolvexPacket::ReadResult read;
    const QvResult parsed =
        QvTolvexPacket::Read(answer.GetBufferPtr(), static_cast<u32>(answer.GetDataSize()), read);
    if (QvFailed(parsed)) {
        static_cast<void>(ClientCallback(kQvTolvexErrUnreadable, answer.GetBufferPtr(),
                                         static_cast<u32>(answer.GetDataSize())));
        answer.Reset();
        static_cast<void>(Shutdown());
        return parsed;
    }
    answer.Reset();
    packetResult = read.packetResult;
    for (const auto& hump : read.humps)
        static_cast<void>(ClientCallback(kQvTolvexEvtHump, reinterpret_cast<u8*>(hump.get()), sizeof(QvTolvexHump*)));
    for (auto& hump : read.humps) {
        static_cast<void>(ClientCallback(kQvTolvexEvtHumpProcess, reinterpret_cast<u8*>(hump.get()),
                                         sizeof(QvTolvexHump*)));
        hump.reset();
    }
    return ClientCallback(kQvTolvexEvtPacketEnd, &packetResult, 1);
}

i32 QvNetClientProtocolTolvex::Refuse(QvResult error)
{
    answerFailed = true;
    answer.Reset();
    static_cast<void>(ClientCallback(error, nullptr, 0));
    static_cast<void>(Shutdown());
    return error;
}

bool QvNetClientProtocolTolvex::ResendPending(const IQvNetClient* ended)
{
    QvLockHold hold(connectionLock);
    // A connection already closed or replaced: its end is no news, and what
    // is pending belongs to the connection that replaced it.
    if (!IsCurrentChild(ended))
        return true;
    std::vector<std::unique_ptr<QvNetQueueNode>> packets = TakePendingWrites();
    const u32 open = unanswered.exchange(0);
    answer.Reset();
    answerFailed = false;
    if (packets.empty())
        return false;
    // A request the old connection never answered is lost with it: the owner
    // re-sends all it waits for, the held-back packets included.
    if (open != 0)
        return false;
    const QvResult replaced = ReplaceChild(ended, url);
    if (replaced == kQvNetErrClosed)
        return true;  // the owner closed the client meanwhile
    if (QvFailed(replaced))
        return false;
    for (const std::unique_ptr<QvNetQueueNode>& packet : packets)
        if (QvFailed(Post(packet->data.get(), packet->length)))
            return false;
    return true;
}
