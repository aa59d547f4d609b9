// Test support: one message channel of a simulated driver's kqvdrvmsg
// sub-service, driven through raw user-client calls as the kernel user
// client makes them, with the notifications it received; and the marshalling
// helpers its messages need.
#pragma once

#include "QvIOUserClient.h"

#include "QvWaitUntil.h"
#include "SimDriverMessages.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace simdrvmsg {

using Bytes = std::vector<u8>;

constexpr u32 kAppId = 0x7D010006;
constexpr u32 kBlockSize = 4096;
constexpr u32 kBlockHeader = 12;

inline Bytes Word(u32 value)
{
    return {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
}

inline u32 ReadWord(const u8* at)
{
    return u32(at[0]) | u32(at[1]) << 8 | u32(at[2]) << 16 | u32(at[3]) << 24;
}

// A registration message: callback and context handles, then the flag.
inline Bytes Registration(u32 id, u32 callback, u32 context, u8 flag)
{
    return SimMarshalDriverMessage(id, {Word(callback), Word(context), {flag}});
}

// One notification as the channel's callback saw it: its arguments and, for
// the block form, a copy of the block.
struct Notice {
    std::vector<u64> args;
    Bytes block;

    u32 Token() const { return block.empty() ? u32(args[0]) : ReadWord(block.data()); }
};

// A connection of type 0 to a sub-service, opened (call 0), with a
// notification port on loop and one asynchronous call whose notifications
// run callback(context, ...) there.
struct AsyncConnection {
    std::shared_ptr<QvIOConnect> connect;
    std::shared_ptr<QvIONotificationPort> port;
    bool opened = false;

    AsyncConnection(const std::shared_ptr<QvIORegistryEntry>& entry, const std::shared_ptr<QvRunLoop>& loop,
                    u32 selector, std::vector<u64> in, QvIOAsyncCallback callback, void* context)
    {
        opened = QvIOConnect::Open(entry, 0, connect) == kQvIOReturnSuccess &&
                 connect->CallScalarMethod(0, nullptr, 0, nullptr, nullptr) == kQvIOReturnSuccess;
        port = QvIONotificationPort::Create(loop);
        if (!opened || port == nullptr || connect->SetNotificationPort(0, port, 0) != kQvIOReturnSuccess) {
            opened = false;
            return;
        }
        u64 reference[kQvIOAsyncReferenceCount] = {};
        reference[kQvIOAsyncCalloutFuncIndex] = u64(reinterpret_cast<uintptr_t>(callback));
        reference[kQvIOAsyncCalloutRefconIndex] = u64(reinterpret_cast<uintptr_t>(context));
        opened = connect->CallAsyncScalarMethod(selector, port, reference, kQvIOAsyncReferenceCount, in.data(),
                                                u32(in.size()), nullptr, nullptr) == kQvIOReturnSuccess;
    }
    ~AsyncConnection()
    {
        if (port != nullptr)
            port->RemoveFromRunLoop();
    }
};

// One message channel of the sub-service, opened through raw calls: open
// (0), notification port, channel (8); sends by block (2), with a reply (3)
// and by reference (6); close (5).
class Channel {
public:
    Channel(const std::shared_ptr<QvIORegistryEntry>& entry, const std::shared_ptr<QvRunLoop>& loop)
        : connection(entry, loop, 8, {0, kAppId, 0, 0}, &Channel::Notified, this), connect(connection.connect)
    {
    }

    bool Opened() const { return connection.opened; }

    QvIOReturn Send(const Bytes& message)
    {
        const Bytes block = Block(message);
        const u64 in[] = {0};
        return connect->CallMethod(2, in, 1, block.data(), block.size(), nullptr, nullptr, nullptr, nullptr);
    }
    QvIOReturn Ask(const Bytes& message, u32& answer)
    {
        const Bytes block = Block(message);
        Bytes reply(kBlockSize);
        size_t replySize = reply.size();
        const QvIOReturn result = connect->CallStructMethod(3, block.data(), block.size(), reply.data(), &replySize);
        answer = ReadWord(reply.data() + kBlockHeader);
        return result;
    }
    QvIOReturn SendByReference(const Bytes& message)
    {
        const u64 in[] = {0, u64(reinterpret_cast<uintptr_t>(message.data())), message.size()};
        return connect->CallScalarMethod(6, in, 3, nullptr, nullptr);
    }
    QvIOReturn Close()
    {
        const u64 in[] = {0};
        return connect->CallScalarMethod(5, in, 1, nullptr, nullptr);
    }
    QvIOReturn Acknowledge(u32 token) { return Send(SimMarshalDriverMessage(kSimDrvMsgAcknowledge, {Word(token)})); }

    std::vector<Notice> Notices() const
    {
        std::lock_guard guard(mutex);
        return notices;
    }
    bool WaitFor(size_t count) const
    {
        return QvWaitUntil([&] { return Notices().size() >= count; });
    }

private:
    // A message longer than a block goes by reference (SendByReference), as
    // the driver's long packets do.
    static Bytes Block(const Bytes& message)
    {
        if (message.size() > kBlockSize - kBlockHeader)
            throw std::length_error("message longer than a driver message block");
        Bytes block(kBlockSize);
        const Bytes length = Word(u32(message.size()));
        std::copy(length.begin(), length.end(), block.begin() + 8);
        std::copy(message.begin(), message.end(), block.begin() + kBlockHeader);
        return block;
    }

    static void Notified(void* context, QvIOReturn, void** args, u32 count)
    {
        auto& self = *static_cast<Channel*>(context);
        Notice notice;
        for (u32 i = 0; i < count; ++i)
            notice.args.push_back(u64(reinterpret_cast<uintptr_t>(args[i])));
        if (count < 5 && count >= 2 && args[0] != nullptr) {
            const u8* block = static_cast<const u8*>(args[0]);
            notice.block.assign(block, block + notice.args[1]);
        }
        std::lock_guard guard(self.mutex);
        self.notices.push_back(std::move(notice));
    }

    AsyncConnection connection;
    const std::shared_ptr<QvIOConnect> connect;
    mutable std::mutex mutex;
    std::vector<Notice> notices;
};

}  // namespace simdrvmsg
