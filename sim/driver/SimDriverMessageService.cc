/*
 * Carries driver calls from a connection to the device's message handler and tracks which channels
 * are open. Call picks the path by selector: Open and Close change the channel's state and then
 * tell the handler, while Block and the large send build a header and pass the message on. Each
 * session owns one channel for its whole life, and the service lists the open ones. The service
 * mutex guards that list and the unplugged mark; each channel has its own mutex, which may be
 * taken inside the service's but not the other way round.
 */
#include "SimDriverMessageService.h"

#include "SimDriverHost.h"
#include "SimKernelDriver.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr u32 kSend = 2;
constexpr u32 kSendGet = 3;
constexpr u32 kCloseChannel = 5;
constexpr u32 kSendLarge = 6;
constexpr u32 kOpenChannel = 8;

constexpr size_t kBlock = SimDriverMessageService::kBlockSize;

// These shapes have to agree with what Call reads: it uses scalarsIn[2] for call 6 and
// dereferences wake for call 8 without checking either itself.
constexpr SimDriverCallShape kCalls[] = {
    {kSend, 1, 0, kBlock, 0},
    {kSendGet, 0, 0, kBlock, kBlock},
    {kCloseChannel, 1},
    {kSendLarge, 3},
    {kOpenChannel, 4, 0, 0, 0, true},
};

// Copies in the machine's own byte order and does not check bounds, so at + 4 must lie within the
// block.
void PutWord(std::span<u8> block, size_t at, u32 value)
{
    std::memcpy(block.data() + at, &value, sizeof value);
}

}  // namespace

// A channel is open exactly while wake holds a value. The address and ids keep their last values
// after closing, and a later Open on the same object overwrites them.
class SimDriverMessageService::Channel : public SimDriverMessageChannel {
public:
    explicit Channel(SimDriverHost& hostIn) : host(hostIn) {}

    u64 BufferAddress() const override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return buffer;
    }
    u32 AppId() const override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return appId;
    }
    u32 UniqueId() const override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return uniqueId;
    }
    bool IsOpen() const override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return wake.has_value();
    }
    bool Notify(std::span<const u64> args, std::vector<u8> payload) override
    {
        // The lock stays held through the post, so a Close on another thread waits for it, and
        // once Close has returned nothing more goes out on the old wake.
        std::lock_guard<std::mutex> lock(mutex);
        return wake && host.Notify(*wake, args, std::move(payload));
    }

    // True when the channel was closed before.
    bool Open(const QvIOAsyncWake& wakeIn, u64 bufferIn, u32 appIdIn, u32 uniqueIdIn)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const bool wasClosed = !wake;
        wake = wakeIn;
        buffer = bufferIn;
        appId = appIdIn;
        uniqueId = uniqueIdIn;
        return wasClosed;
    }
    // True when the channel was open.
    bool Close()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // When several threads close at once, only one sees true; the service relies on this to
        // report a closing once.
        const bool wasOpen = wake.has_value();
        wake.reset();
        return wasOpen;
    }

private:
    SimDriverHost& host;
    mutable std::mutex mutex;
    std::optional<QvIOAsyncWake> wake;  // set while open
    u64 buffer = 0;
    u32 appId = 0;
    u32 uniqueId = 0;
};

// The channel is created closed together with the connection. It is shared because the open list
// and the handler may hold it beyond the session's end.
class SimDriverMessageService::Session : public SimDriverSession {
public:
    explicit Session(SimDriverHost& host) : channel(std::make_shared<Channel>(host)) {}

    const std::shared_ptr<Channel> channel;
};

SimDriverMessageService::SimDriverMessageService(SimDriverHost& hostIn)
    : SimDriverSubService(hostIn, kSimDriverMessages)
{
}

std::optional<SimDriverCallShape> SimDriverMessageService::Shape(u32 selector) const
{
    return Find(kCalls, selector);
}

std::unique_ptr<SimDriverSession> SimDriverMessageService::NewSession()
{
    return std::make_unique<Session>(host);
}

QvIOReturn SimDriverMessageService::Call(SimDriverSession& base, u32 selector, QvIOMethodArgs& args,
                                         const QvIOAsyncWake* wake)
{
    // The cast is valid only because NewSession makes every session of this service a Session.
    auto& session = static_cast<Session&>(base);
    switch (selector) {
    case kOpenChannel:
        return Open(session, args.scalarsIn, *wake);
    case kCloseChannel:
        Close(session.channel);
        return kQvIOReturnSuccess;
    case kSend:
    case kSendGet:
        return Block(session, selector, args.structIn, args.structOut);
    case kSendLarge: {
        const u64 address = args.scalarsIn[1];
        const u64 length = args.scalarsIn[2];
        // The length is checked as 64 bits before it is narrowed below, so a huge value cannot
        // wrap into a small one. 0x20000 bytes still pass, 0x20001 do not.
        if (address == 0 || length == 0 || length > kMostLarge)
            return kQvIOReturnBadArgument;
        // The caller's memory, read in place: it is in this process.
        const std::span<const u8> message(reinterpret_cast<const u8*>(static_cast<std::uintptr_t>(address)),
                                          size_t(length));
        const SimDriverMessageHeader header{kSendLarge, u32(args.scalarsIn[0]), session.channel->AppId(), u32(length)};
        return host.Handler().Message(session.channel, header, message, {});
    }
    default:
        return kQvIOReturnBadArgument;
    }
}

QvIOReturn SimDriverMessageService::Open(Session& session, std::span<const u64> scalars, const QvIOAsyncWake& wake)
{
    {
        // Under the lock, so that an unplug either closes the channel or
        // comes first and refuses it.
        std::lock_guard<std::mutex> lock(mutex);
        // Unplugged sets gone under this same mutex, so no channel can join the list after
        // Unplugged has copied it.
        if (gone)
            return kQvIOReturnNoDevice;
        // A second call 8 on an open channel must not reach the push_back, or the list would hold
        // the channel twice and the handler would hear of it again.
        if (!session.channel->Open(wake, scalars[0], u32(scalars[1]), u32(scalars[2])))
            return kQvIOReturnSuccess;  // already open: the new wake port and ids replace the old
        open.push_back(session.channel);
    }
    // The mutex is released by now, so the handler can call back into OpenChannels without
    // deadlock.
    host.Handler().ChannelOpened(session.channel);
    return kQvIOReturnSuccess;
}

// Call 5, the end of the connection and the unplugging all come here and may overlap. Whichever
// finds the channel open removes it from the list and tells the handler; the others return at
// once. The handler is told last, when the list no longer holds the channel.
void SimDriverMessageService::Close(const std::shared_ptr<Channel>& channel)
{
    if (!channel->Close())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::erase(open, channel);
    }
    host.Handler().ChannelClosed(channel);
}

QvIOReturn SimDriverMessageService::Block(Session& session, u32 call, std::span<const u8> block,
                                          std::span<u8> replyBlock)
{
    const SimDriverMessageHeader header{call, SimDriverWord(block, 0), SimDriverWord(block, 4), SimDriverWord(block, 8)};
    // The limit is 4096 - 12 = 4084 bytes, so a length of 4084 fills the block and 4085 is
    // refused. The check also keeps the subspan below inside a full block.
    if (header.length > kBlock - kHeaderSize)
        return kQvIOReturnBadArgument;
    std::span<u8> reply;
    if (!replyBlock.empty()) {
        // Clearing comes before the header words are written, and it means a handler that leaves
        // the reply alone still answers zeros. The ids in the reply are those the channel was
        // opened with, not those in the caller's block.
        std::fill(replyBlock.begin(), replyBlock.end(), u8{0});
        PutWord(replyBlock, 0, session.channel->UniqueId());
        PutWord(replyBlock, 4, session.channel->AppId());
        PutWord(replyBlock, 8, u32(SimDriverMessageHandler::kReplySize));
        reply = replyBlock.subspan(kHeaderSize);
    }
    return host.Handler().Message(session.channel, header, block.subspan(kHeaderSize, header.length), reply);
}

void SimDriverMessageService::Closed(SimDriverSession& session)
{
    Close(static_cast<Session&>(session).channel);
}

void SimDriverMessageService::Unplugged()
{
    // Close takes the mutex and erases from open, so the loop has to run over a copy with the
    // mutex released.
    std::vector<std::shared_ptr<Channel>> closing;
    {
        std::lock_guard<std::mutex> lock(mutex);
        gone = true;
        closing = open;
    }
    for (const std::shared_ptr<Channel>& channel : closing)
        Close(channel);
}

std::vector<std::shared_ptr<SimDriverMessageChannel>> SimDriverMessageService::OpenChannels() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Returns a snapshot whose shared pointers keep the channels alive, though any of them may
    // close right after.
    return {open.begin(), open.end()};
}
