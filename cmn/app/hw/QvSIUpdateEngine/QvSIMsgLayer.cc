/*
 * Carries a request from handle to wire and its reply back. A transaction copies its addresses and
 * sequence number from the session, and BindMessage puts them into the message and registers the
 * transaction before SendMessage passes the frame to the service. The service then calls Match and
 * Deliver on its own thread, and WaitReply collects the stored body on the caller's. The reply
 * pointer is shared between the two threads under replyLock.
 */
#include "QvSIMsgLayer.h"

#include <new>

namespace QvSIObjs {

HeaderLayer::HeaderLayer(const QvUUE::SISession& session)
    : host(session.host), node(session.node), port(session.port), sequence(u8(session.sequence))
{
}

u32 HeaderLayer::WriteHeader(Message* message) const
{
    // Without a message only the size is reported.
    if (message != nullptr) {
        const u8 header[QvUUE::kSITransactionHeaderSize] = {host, sequence, 0, 0};
        static_cast<void>(message->Write(header, 1, sizeof header));  // a message always takes bytes
    }
    return QvUUE::kSITransactionHeaderSize;
}

int HeaderLayer::MatchHeader(const u8* header, const u8*& payload, u32& size) const
{
    if (size < QvUUE::kSITransactionHeaderSize)
        return QvUUE::IMsgFilter::kTooShort;
    // A reply has the addresses swapped: its frame is addressed to our host, and its payload
    // starts with the node as source, then the echoed sequence. payload and size stay untouched
    // unless all four values agree.
    if (header[2] != port || header[3] != host || payload[0] != node || payload[1] != sequence)
        return QvUUE::IMsgFilter::kNotMine;
    payload += QvUUE::kSITransactionHeaderSize;
    size -= QvUUE::kSITransactionHeaderSize;
    return QvUUE::IMsgFilter::kMine;
}

Transaction::Transaction(QvUUE::SISession& session, QvUUE::IQvSIService& serviceIn)
    : HeaderLayer(session), service(serviceIn)
{
    // HeaderLayer has already copied the old value, so the first transaction of a new session uses
    // 0 and the next one 1.
    ++session.sequence;
}

Transaction::~Transaction()
{
    if (registration != 0)
        service.Unregister(registration);
}

void Transaction::Register()
{
    // Binding again keeps the existing registration, as a second one would leave the first never
    // unregistered.
    if (registration == 0)
        registration = service.RegisterFilter(*this);
}

int Transaction::Match(const u8* header, const u8*& payload, u32& size)
{
    return MatchHeader(header, payload, size);
}

void Transaction::Deliver(const u8*, const u8* payload, u32 size)
{
    std::lock_guard guard(replyLock);
    if (reply == nullptr)
        reply = std::make_unique<Message>(payload, size);
}

i32 Transaction::WaitReply(u32 ms, std::unique_ptr<Message>& out)
{
    // An unregistered transaction reports a timeout at once, without waiting.
    if (registration == 0 || QvFailed(service.Wait(registration, ms)))
        return QvUUE::kUUETimeout;
    std::lock_guard guard(replyLock);
    // The wait can succeed with nothing stored, for instance when Deliver ran out of memory or an
    // earlier call already took the reply.
    if (reply == nullptr)
        return QvUUE::kUUENoReply;
    out = std::move(reply);
    return QvUUE::kUUEOK;
}

}  // namespace QvSIObjs

namespace QvUUE {

namespace {

void CheckSession(const SISession* session)
{
    if (session == nullptr)
        throw MsgLayerException("invalid Session handle");
}

void CheckMessage(const QvSIObjs::Message* message)
{
    if (message == nullptr)
        throw MsgLayerException("invalid Message handle");
}

void CheckTransaction(const QvSIObjs::Transaction* transaction)
{
    if (transaction == nullptr)
        throw MsgLayerException("invalid Transaction handle");
}

}  // namespace

UUEResult QvSIMsgLayer::CreateTransaction(SISession* session, QvSIObjs::Transaction*& transaction)
{
    CheckSession(session);
    transaction = new (std::nothrow) QvSIObjs::Transaction(*session, service);
    return {transaction != nullptr ? kUUEOK : kUUEOutOfMemory, 0};
}

UUEResult QvSIMsgLayer::CreateMessage(SISession* session, QvSIObjs::Message*& message)
{
    CheckSession(session);
    message = new (std::nothrow) QvSIObjs::Message;
    return {message != nullptr ? kUUEOK : kUUEOutOfMemory, 0};
}

UUEResult QvSIMsgLayer::BindMessage(SISession* session, QvSIObjs::Message* message, QvSIObjs::Transaction* transaction)
{
    CheckSession(session);
    CheckMessage(message);
    CheckTransaction(transaction);
    // The header must come before SetOrigin, so that the fields after it align from its end: in a
    // new message the origin becomes 4.
    transaction->WriteHeader(message);
    message->SetOrigin();
    // Registering here, ahead of SendMessage, means that even a very quick reply finds its filter.
    transaction->Register();
    return {kUUEOK, 0};
}

int QvSIMsgLayer::WriteMessage(SISession* session, QvSIObjs::Message* message, const void* data, u32 size, u32 count)
{
    CheckSession(session);
    CheckMessage(message);
    return message->Write(data, size, count);
}

int QvSIMsgLayer::ReadMessage(SISession* session, QvSIObjs::Message* message, void* data, u32 size, u32 count)
{
    CheckSession(session);
    CheckMessage(message);
    return message->Read(data, size, count);
}

UUEResult QvSIMsgLayer::SendMessage(SISession* session, QvSIObjs::Message* message)
{
    CheckSession(session);
    CheckMessage(message);
    // Padding comes first so the word count is exact: a length of 10 grows to 12 and gives 3
    // words.
    message->PadToWord();
    const u32 words = message->Length() / 4;
    // The word count goes low byte first: 1000 words is 0x03E8, sent as E8 03.
    const u8 header[kSIFrameHeaderSize] = {u8(words), u8(words >> 8), session->port, session->node};
    return service.Send(header, message->Data(), message->Length());
}

UUEResult QvSIMsgLayer::WaitReply(SISession* session, QvSIObjs::Transaction* transaction, QvSIObjs::Message*& reply,
                                  u32 ms)
{
    CheckSession(session);
    CheckTransaction(transaction);
    std::unique_ptr<QvSIObjs::Message> received;
    const i32 code = transaction->WaitReply(ms, received);
    // On failure the caller's reply pointer keeps its former value.
    if (code == kUUEOK)
        reply = received.release();
    return {code, 0};
}

void QvSIMsgLayer::DestroyMessage(SISession* session, QvSIObjs::Message* message)
{
    CheckSession(session);
    delete message;
}

void QvSIMsgLayer::DestroyTransaction(SISession* session, QvSIObjs::Transaction* transaction)
{
    CheckSession(session);
    // The destructor unregisters through the service, so transactions have to be destroyed while
    // the service still exists.
    delete transaction;
}

UUEResult QvSIMsgLayer::CreateSession(SISession*& session, u8 host, u8 node, u8 port)
{
    session = new (std::nothrow) SISession{host, node, port, 0};
    return {session != nullptr ? kUUEOK : kUUEOutOfMemory, 0};
}

void QvSIMsgLayer::DestroySession(SISession* session)
{
    CheckSession(session);
    delete session;
}

}  // namespace QvUUE
