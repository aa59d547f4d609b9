// QvNetClientProtocolTolvex: the Tolvex client for "tolvex" and "tolvexs"
// URLs, stacked on an HTTP or HTTPS child. It writes hump chains as the body
// of a POST (command IQvNetClient::kCmdTolvexHumps), collects each answer body and raises
// one event per hump and one per packet (QvTolvexCodes.h), or
// kQvTolvexErrUnreadable with the refused bytes. A packet the ending
// connection refuses waits in the pending writes and goes out, in order, on
// the next connection; the disconnect is then not reported. The session owns
// it; writes come from the session's callers, events arrive on the child's
// read thread.
#pragma once

#include "QvExpandingBuffer.h"
#include "QvLock.h"
#include "QvNetClientProtocol.h"

#include <atomic>

class QvTolvexHump;

class QvNetClientProtocolTolvex : public QvNetClientProtocol {
public:
    // Answer bodies above this size are refused unread.
    static constexpr u32 kMaxAnswerBytes = 16u << 20;

    QvNetClientProtocolTolvex() = default;
    // Closes the child first, so that its thread no longer reaches this.
    ~QvNetClientProtocolTolvex() override;

    // Maps "tolvex" to "http" and "tolvexs" to "https" (letter case ignored)
    // and opens the child; kQvNetErrUnsupportedScheme, nothing opened, for
    // any other scheme.
    [[nodiscard]] QvResult BeginConnect(const QvStringEx& url) override;
    using QvNetClientProtocol::Write;
    [[nodiscard]] QvResult Write(CMD command, const u8* data, u32 length) override;
    [[nodiscard]] i32 OnChildRead(i32 event, IQvNetClient* child, u8* data, u32 length) override;

    // Builds, scrambles and POSTs the packet of the chain; the caller keeps
    // the humps. kQvTolvexErrBadPacket for a null hump.
    [[nodiscard]] QvResult SendTolvexHump(const QvTolvexHump* hump);

private:
    // POSTs one packet, or holds it back when the connection is ending.
    // Under connectionLock.
    [[nodiscard]] QvResult Post(const u8* packet, u32 length);
    // The complete answer: parsed and raised, or refused.
    [[nodiscard]] i32 OnAnswerComplete();
    [[nodiscard]] i32 OnBodyBytes(const u8* data, u32 length);
    [[nodiscard]] i32 Refuse(QvResult error);
    // On the read thread of ended: re-sends the pending packets on a new
    // connection when every request of the old one was answered (true: the
    // disconnect is handled); otherwise drops them and lets the disconnect go
    // up. True, touching nothing, when ended is no longer the current child.
    bool ResendPending(const IQvNetClient* ended);

    QvLock connectionLock;  // serialises writes against the reconnect
    QvStringEx url;         // with the mapped scheme; guarded by connectionLock

    // Read thread only.
    QvExpandingBuffer answer{256, QvExpandingBuffer::kExpandDouble};
    u8 packetResult = 0;
    bool answerFailed = false;  // a failure event came during this answer

    std::atomic<u32> unanswered{0};  // POSTs on the current connection not yet complete
};
