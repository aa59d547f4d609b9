// The kqvdrvmsg sub-service of the simulated kernel driver: each connection's
// message channel and the messages that come on it, all handed to the
// device's message handler. Call 8 (asynchronous; the buffer address, the
// application id, the unique id and 0) opens the channel and call 5 closes
// it; call 2 takes a 4096-byte block, call 3 takes one and answers one, call
// 6 takes a message by address and length. A block is {u32 unique id, u32
// application id, u32 message length, message}; a length above 4084 is
// refused. After the unplugging call 8 answers kQvIOReturnNoDevice. Calls on
// the callers' threads; the handler is never called with a lock of this
// class held (SimDriverMessageHandler.h says which locks are).
#pragma once

#include "SimDriverMessageHandler.h"
#include "SimDriverSubService.h"

#include <mutex>
#include <vector>

class SimDriverMessageService : public SimDriverSubService {
public:
    static constexpr size_t kBlockSize = 4096;
    static constexpr size_t kHeaderSize = 12;
    static constexpr size_t kMostLarge = 0x20000;  // a message passed by address

    explicit SimDriverMessageService(SimDriverHost& host);

    std::optional<SimDriverCallShape> Shape(u32 selector) const override;
    std::unique_ptr<SimDriverSession> NewSession() override;
    QvIOReturn Call(SimDriverSession& session, u32 selector, QvIOMethodArgs& args, const QvIOAsyncWake* wake) override;
    void Closed(SimDriverSession& session) override;
    void Unplugged() override;

    std::vector<std::shared_ptr<SimDriverMessageChannel>> OpenChannels() const;

private:
    class Channel;
    class Session;

    QvIOReturn Open(Session& session, std::span<const u64> scalars, const QvIOAsyncWake& wake);
    void Close(const std::shared_ptr<Channel>& channel);
    // Calls 2 and 3; replyBlock is empty for call 2.
    QvIOReturn Block(Session& session, u32 call, std::span<const u8> block, std::span<u8> replyBlock);

    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Channel>> open;  // in order of opening
    bool gone = false;                           // the device was unplugged
};
