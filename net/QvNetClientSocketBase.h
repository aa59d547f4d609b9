// QvNetClientSocketBase: one IPv4 TCP connection, plain ("tcp") or carrying
// TLS ("ssl"), with a read thread that resolves, connects, drains the write
// queue and raises every event of the connection. The owner calls it from any
// thread; every event arrives on the read thread. The read thread works on
// reference-counted connection state and touches nothing of this object, so
// the owner may Close(true) from a callback and delete the client from
// inside its final event kQvNetErrDisconnected.
#pragma once

#include "QvNetClientBase.h"
#include "QvThread.h"

#include <memory>

class QvNetClientSocketBase : public QvNetClientBase {
public:
    // One receive buffer per connection; a receive event carries up to this many
    // bytes, and no owner depends on how many.
    static constexpr u32 kBufferSize = 64 * 1024;
    static constexpr u32 kIdleMs = 1000;
    static constexpr u32 kCloseWaitMs = 10000;
    static constexpr u32 kGateWaitMs = 5000;
    static constexpr u32 kShutdownGateWaitMs = 1000;

    explicit QvNetClientSocketBase(bool tls);
    // Shutdown and Close(false) when a read thread exists.
    ~QvNetClientSocketBase() override;

    // kQvErrOutOfMemory when the connect gate cannot be made.
    [[nodiscard]] QvResult Init(QvNetwork& network, QvNetClientCallback callback, void* context) override;
    // kQvNetErrOffline while the network object is offline,
    // kQvErrInvalidParameter for a port beyond 65535; else starts the read
    // thread, which connects.
    [[nodiscard]] QvResult BeginConnect(const QvStringEx& url) override;
    // Ends the sending direction of a connected socket.
    [[nodiscard]] QvResult Shutdown() override;
    // Stops the read thread; without deferThread waits for it (up to
    // QvClock::GiveUpMs(kCloseWaitMs), then gives it up), with it hands it to
    // the network object's disposer. kQvNetErrClosed without a connection.
    [[nodiscard]] QvResult Close(bool deferThread) override;
    using QvNetClientBase::Write;
    // Command 1 (the expected peer name) takes effect at once and answers 0;
    // others are queued for the read thread (kQvNetErrClosed before connect).
    [[nodiscard]] QvResult Write(CMD command, const u8* data, u32 length) override;
    STATE GetState() override;
    void SetState(STATE state) override;
    [[nodiscard]] QvResult QueueDataForWrite(CMD command, const u8* data, u32 length) override;

    // The process-wide TLS context (made by the network object's Init).
    [[nodiscard]] static QvResult SSLInit(QvNetwork* network);
    [[nodiscard]] static QvResult SSLUninit();

private:
    struct Connection;
    friend class QvNetSocketReader;
    [[nodiscard]] static i32 ReadThreadEntry(void* context);
    [[nodiscard]] QvResult StartConnect();

    const bool tls;
    std::shared_ptr<Connection> connection;
    std::unique_ptr<QvThread> readThread;
};
