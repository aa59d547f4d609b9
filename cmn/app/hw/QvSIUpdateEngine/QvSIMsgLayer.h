// The SI message layer: sessions (one per device node: host address, node
// address, port, sequence counter), request messages and transactions, each
// reached by a handle. A transaction takes the session's next sequence
// number, registers with the service as a reply filter and keeps the first
// reply that carries its host address, port, node address and sequence
// number. A null handle throws QvUUE::MsgLayerException. The layer holds the
// service (not owned); one update thread uses it, replies arrive on the
// service's thread.
#pragma once

#include "QvSIMessage.h"
#include "QvSIService.h"

#include <memory>
#include <mutex>

namespace QvUUE {

struct SISession {
    u8 host = 0;
    u8 node = 0;
    u8 port = kSIPort;
    u32 sequence = 0;
};

}  // namespace QvUUE

namespace QvSIObjs {

// The transaction header: written into a request, matched against a reply.
class HeaderLayer {
public:
    explicit HeaderLayer(const QvUUE::SISession& session);
    // 4; writes host address, sequence, 0, 0 when message is given.
    u32 WriteHeader(Message* message) const;
    // As IMsgFilter::Match.
    int MatchHeader(const u8* header, const u8*& payload, u32& size) const;

    const u8 host;
    const u8 node;
    const u8 port;
    const u8 sequence;
};

class Transaction : public HeaderLayer, public QvUUE::IMsgFilter {
public:
    Transaction(QvUUE::SISession& session, QvUUE::IQvSIService& service);
    // Unregisters first, so no reply lands in a dying transaction.
    ~Transaction() override;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Register();
    int Match(const u8* header, const u8*& payload, u32& size) override;
    void Deliver(const u8* header, const u8* payload, u32 size) override;
    // 0, kUUETimeout (nothing in ms) or kUUENoReply; the reply moves to the caller.
    [[nodiscard]] i32 WaitReply(u32 ms, std::unique_ptr<Message>& reply);

private:
    QvUUE::IQvSIService& service;
    u32 registration = 0;
    std::mutex replyLock;
    std::unique_ptr<Message> reply;
};

}  // namespace QvSIObjs

namespace QvUUE {

class IMsgLayer {
public:
    virtual ~IMsgLayer() = default;
    [[nodiscard]] virtual UUEResult CreateTransaction(SISession* session, QvSIObjs::Transaction*& transaction) = 0;
    [[nodiscard]] virtual UUEResult CreateMessage(SISession* session, QvSIObjs::Message*& message) = 0;
    // Writes the transaction header into the message and registers the
    // transaction as a reply filter.
    [[nodiscard]] virtual UUEResult BindMessage(SISession* session, QvSIObjs::Message* message,
                                                QvSIObjs::Transaction* transaction) = 0;
    virtual int WriteMessage(SISession* session, QvSIObjs::Message* message, const void* data, u32 size, u32 count) = 0;
    virtual int ReadMessage(SISession* session, QvSIObjs::Message* message, void* data, u32 size, u32 count) = 0;
    [[nodiscard]] virtual UUEResult SendMessage(SISession* session, QvSIObjs::Message* message) = 0;
    // The reply becomes the caller's, to destroy with DestroyMessage.
    [[nodiscard]] virtual UUEResult WaitReply(SISession* session, QvSIObjs::Transaction* transaction,
                                              QvSIObjs::Message*& reply, u32 ms) = 0;
    virtual void DestroyMessage(SISession* session, QvSIObjs::Message* message) = 0;
    virtual void DestroyTransaction(SISession* session, QvSIObjs::Transaction* transaction) = 0;
    [[nodiscard]] virtual UUEResult CreateSession(SISession*& session, u8 host, u8 node, u8 port) = 0;
    virtual void DestroySession(SISession* session) = 0;
};

class QvSIMsgLayer final : public IMsgLayer {
public:
    explicit QvSIMsgLayer(IQvSIService& service) : service(service) {}

    [[nodiscard]] UUEResult CreateTransaction(SISession* session, QvSIObjs::Transaction*& transaction) override;
    [[nodiscard]] UUEResult CreateMessage(SISession* session, QvSIObjs::Message*& message) override;
    [[nodiscard]] UUEResult BindMessage(SISession* session, QvSIObjs::Message* message,
                                        QvSIObjs::Transaction* transaction) override;
    int WriteMessage(SISession* session, QvSIObjs::Message* message, const void* data, u32 size, u32 count) override;
    int ReadMessage(SISession* session, QvSIObjs::Message* message, void* data, u32 size, u32 count) override;
    [[nodiscard]] UUEResult SendMessage(SISession* session, QvSIObjs::Message* message) override;
    [[nodiscard]] UUEResult WaitReply(SISession* session, QvSIObjs::Transaction* transaction, QvSIObjs::Message*& reply,
                                      u32 ms) override;
    void DestroyMessage(SISession* session, QvSIObjs::Message* message) override;
    void DestroyTransaction(SISession* session, QvSIObjs::Transaction* transaction) override;
    [[nodiscard]] UUEResult CreateSession(SISession*& session, u8 host, u8 node, u8 port) override;
    void DestroySession(SISession* session) override;

private:
    IQvSIService& service;
};

}  // namespace QvUUE
