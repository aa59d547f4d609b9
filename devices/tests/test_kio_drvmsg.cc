// The driver-message client against the simulated kernel driver: the blocks
// the host receives (header and message), the message passed by reference,
// the reply copied from its block within the block's bounds, and the
// channel's notifications on the registered loop.
#include "kio/QvKIODrvMsg.h"

#include "SimDriverMessageHandler.h"
#include "support/QvKIONotificationLog.h"
#include "support/QvKIOTestWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// The two ids differ, so a header with them swapped would not compare equal.
constexpr u32 kUniqueId = 0x1234;
constexpr u32 kAppId = 0x7D010006;

// Gives 1, 8, 15, 22 for the first four bytes and wraps at index 37 (260, stored as 4). None of
// those four is the 0xA5 that tests use to mark untouched bytes.
u8 ReplyByte(size_t i)
{
    return u8(i * 7 + 1);
}

// Records like the default handler, fills every reply with ReplyByte and
// keeps the channels that opened.
class ReplyingHandler : public SimDriverMessageRecorder {
public:
    void ChannelOpened(const std::shared_ptr<SimDriverMessageChannel>& channel) override
    {
        const std::lock_guard<std::mutex> hold(mutex);
        channels.push_back(channel);
    }
    // The recorder runs first and supplies the result. The fill comes afterwards and covers the
    // whole reply span, whatever the recorder left there.
    i32 Message(const std::shared_ptr<SimDriverMessageChannel>& channel, const SimDriverMessageHeader& header,
                std::span<const u8> message, std::span<u8> reply) override
    {
        const i32 result = SimDriverMessageRecorder::Message(channel, header, message, reply);
        for (size_t i = 0; i < reply.size(); ++i)
            reply[i] = ReplyByte(i);
        return result;
    }
    // Returns a copy made under the lock. Its shared pointers keep a channel alive, so a test can
    // still query it after the client has closed it.
    std::vector<std::shared_ptr<SimDriverMessageChannel>> Channels() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return channels;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<SimDriverMessageChannel>> channels;
};

// Sets the handler factory for the drivers the test's world makes.
class ReplyingHandlerScope {
public:
    ReplyingHandlerScope()
    {
        // The factory is shared by all drivers and consulted when one is made, so setting it later
        // would not change the handler of an existing driver.
        SimKernelDriver::SetMessageHandlerFactory([](SimDriverMessageContext&) {
            return std::make_unique<ReplyingHandler>();
        });
    }
    ~ReplyingHandlerScope() { SimKernelDriver::SetMessageHandlerFactory(nullptr); }
    // A copy's destructor would reset the shared factory while the original scope was still in
    // use.
    ReplyingHandlerScope(const ReplyingHandlerScope&) = delete;
    ReplyingHandlerScope& operator=(const ReplyingHandlerScope&) = delete;
};

// Uses a different step and start from ReplyByte, so a message echoed back as the reply would not
// pass for the handler's bytes.
Bytes Pattern(size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = u8(i * 13 + 5);
    return bytes;
}

// The handler scope comes first, so the world's driver gets the handler.
class KIODrvMsgTest : public ReplyingHandlerScope, public QvKIOTest {
protected:
    void SetUp() override
    {
        // The base has to be set up before Open can use the world. The log is cleared last, so
        // tests count only their own calls.
        QvKIOTest::SetUp();
        Open(client, kSimDriverMessages);
        client.SetUniqueId(kUniqueId);
        client.SetAppId(kAppId);
        world.ClearCalls();
    }

    // Casting to a reference throws if the driver holds another kind of handler, rather than
    // giving a null pointer.
    ReplyingHandler& Handler() { return dynamic_cast<ReplyingHandler&>(world.Driver()->MessageHandler()); }
    size_t CallCount(u32 selector) const { return world.CallsOf(kSimDriverMessages, selector).size(); }

    // Members are destroyed in reverse order: the client first, then the loop thread, then the
    // log. The log so outlives both parties that could still deliver a notification into it.
    QvKIONotificationLog log;
    QvDMRunLoopThread loopThread;
    QvKIODrvMsg client;
};

TEST_F(KIODrvMsgTest, BlocksCarryTheHeaderAndTheMessage)
{
    // The smallest length, a short one and the largest that fits in a block.
    for (const size_t length : {size_t(1), size_t(8), QvKIODrvMsg::kMaxBlockMessage}) {
        SCOPED_TRACE(length);
        const Bytes message = Pattern(length);
        Bytes reply(4);
        ASSERT_TRUE(client.SendDrvMsg(message.data(), message.size()));
        ASSERT_TRUE(client.SendGetDrvMsg(message.data(), message.size(), reply.data(), reply.size()));
        const std::vector<SimDriverMessageRecorder::Received> received = Handler().Messages();
        ASSERT_GE(received.size(), 2u);
        // The handler's list grows over the rounds, so only its last two entries belong to this
        // one. In the second round there are four, and indexes 2 and 3 are checked: first the
        // plain send, then the send with a reply.
        for (size_t i = received.size() - 2; i < received.size(); ++i) {
            const SimDriverMessageHeader header{
                i + 2 == received.size() ? QvKIODrvMsg::kSendDrvMsg : QvKIODrvMsg::kSendGetDrvMsg, kUniqueId, kAppId,
                u32(length)};
            EXPECT_EQ(received[i].header, header);
            EXPECT_EQ(received[i].message, message);
        }
    }
    EXPECT_EQ(CallCount(QvKIODrvMsg::kSendDrvMsg), 3u);
    EXPECT_EQ(CallCount(QvKIODrvMsg::kSendGetDrvMsg), 3u);
}

TEST_F(KIODrvMsgTest, RefusedBlocksMakeNoCall)
{
    // One byte over the limit, so the full size tests the bound while shorter lengths from the
    // same data test the other arguments.
    const Bytes message = Pattern(QvKIODrvMsg::kMaxBlockMessage + 1);
    Bytes reply(8, 0xA5);
    EXPECT_FALSE(client.SendDrvMsg(nullptr, 4));
    EXPECT_FALSE(client.SendDrvMsg(message.data(), 0));
    EXPECT_FALSE(client.SendDrvMsg(message.data(), message.size()));
    EXPECT_FALSE(client.SendGetDrvMsg(nullptr, 4, reply.data(), reply.size()));
    EXPECT_FALSE(client.SendGetDrvMsg(message.data(), 0, reply.data(), reply.size()));
    EXPECT_FALSE(client.SendGetDrvMsg(message.data(), 4, nullptr, reply.size()));
    EXPECT_FALSE(client.SendGetDrvMsg(message.data(), 4, reply.data(), 0));
    EXPECT_FALSE(client.SendGetDrvMsg(message.data(), message.size(), reply.data(), reply.size()));
    EXPECT_FALSE(client.SendLargeDrvMsg(nullptr, 4));
    EXPECT_FALSE(client.SendLargeDrvMsg(message.data(), 0));
    // This call refuses a message just over the block limit too, unlike SendLargeDrvMsg, which
    // takes far longer ones.
    EXPECT_FALSE(client.SendGetLargeDrvMsg(message.data(), message.size(), reply.data(), reply.size()));
    EXPECT_TRUE(world.Calls(kSimDriverMessages).empty());
    EXPECT_EQ(reply, Bytes(8, 0xA5));
}

// The reply is copied from offset 12 of the returned block: all 4084 bytes
// the block carries, and not one byte more.
TEST_F(KIODrvMsgTest, ReplyStaysInsideItsBlock)
{
    const Bytes message = Pattern(16);
    // The extra byte at the end is outside the length passed below, so it shows whether the copy
    // stops in time.
    Bytes reply(QvKIODrvMsg::kMaxBlockMessage + 1, 0xA5);
    ASSERT_TRUE(client.SendGetDrvMsg(message.data(), message.size(), reply.data(), QvKIODrvMsg::kMaxBlockMessage));
    for (size_t i = 0; i < QvKIODrvMsg::kMaxBlockMessage; ++i)
        ASSERT_EQ(reply[i], ReplyByte(i)) << i;
    EXPECT_EQ(reply.back(), 0xA5);

    world.ClearCalls();
    std::fill(reply.begin(), reply.end(), 0xA5);
    // Now the extra byte is part of the request. The call is refused as a whole, not shortened to
    // what the block can carry, and the reply stays as it was.
    EXPECT_FALSE(client.SendGetDrvMsg(message.data(), message.size(), reply.data(), reply.size()));
    EXPECT_TRUE(world.Calls(kSimDriverMessages).empty());
    EXPECT_EQ(reply, Bytes(reply.size(), 0xA5));
}

TEST_F(KIODrvMsgTest, FailedCallStillCopiesTheReply)
{
    ASSERT_TRUE(world.SetFault(kSimFaultCallFails,
                               SimDriverCallFault(kSimDriverMessages, QvKIODrvMsg::kSendGetDrvMsg)));
    const Bytes message = Pattern(4);
    Bytes reply(4, 0xA5);
    EXPECT_FALSE(client.SendGetDrvMsg(message.data(), message.size(), reply.data(), reply.size()));
    EXPECT_EQ(CallCount(QvKIODrvMsg::kSendGetDrvMsg), 1u);
    // The reply is overwritten even though the call failed. Callers must therefore go by the
    // returned result; changed reply bytes do not mean success.
    EXPECT_NE(reply, Bytes(4, 0xA5));
}

TEST_F(KIODrvMsgTest, LargeMessagesAreReadWhereTheyLie)
{
    // 0x20000 is 131072 bytes, far more than the 4084 a block carries.
    const Bytes message = Pattern(0x20000);
    ASSERT_TRUE(client.SendLargeDrvMsg(message.data(), message.size()));
    const std::vector<SimDriverMessageRecorder::Received> received = Handler().Messages();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].header.call, QvKIODrvMsg::kSendLargeDrvMsg);
    EXPECT_EQ(received[0].header.uniqueId, kUniqueId);
    EXPECT_EQ(received[0].header.length, message.size());
    EXPECT_EQ(received[0].message, message);
    const std::vector<SimDriverCall> calls = world.CallsOf(kSimDriverMessages, QvKIODrvMsg::kSendLargeDrvMsg);
    ASSERT_EQ(calls.size(), 1u);
    // Three scalars and no structure: the message itself is not packed into the call, so its
    // memory must stay valid while the call runs.
    EXPECT_EQ(calls[0].scalarsIn, 3u);
    EXPECT_EQ(calls[0].structIn, 0u);
}

TEST_F(KIODrvMsgTest, ChannelNotificationsRunOnTheRegisteredLoop)
{
    const std::thread::id loopId = Register(client, loopThread);
    // The app id comes before the unique id here. The log is passed as the callback's context, and
    // the null is the buffer, which is why the channel reports address 0.
    ASSERT_TRUE(client.OpenDrvMsgIn(QvKIONotificationLog::Callback, nullptr, kAppId, kUniqueId, &log));
    const std::vector<std::shared_ptr<SimDriverMessageChannel>> channels = Handler().Channels();
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0]->AppId(), kAppId);
    EXPECT_EQ(channels[0]->UniqueId(), kUniqueId);
    EXPECT_EQ(channels[0]->BufferAddress(), 0u);

    const Bytes block = Pattern(40);
    // Two arguments, the second being the payload's size of 40; the callback must see the same
    // count and the same bytes.
    const u64 args[] = {0, block.size()};
    ASSERT_TRUE(channels[0]->Notify(args, block));
    // The callback runs on the loop's thread, so the test has to wait for it before reading the
    // log.
    ASSERT_TRUE(log.WaitFor(1));
    const QvKIONotificationLog::Notification note = log.Notifications()[0];
    EXPECT_EQ(note.thread, loopId);
    EXPECT_EQ(note.count, 2u);
    EXPECT_EQ(note.payload, block);

    // The channel is closed by its unique id. After that the driver's side reports it closed and
    // refuses to send the same notification again.
    EXPECT_TRUE(client.CloseDrvMsgIn(kUniqueId));
    EXPECT_FALSE(channels[0]->IsOpen());
    EXPECT_FALSE(channels[0]->Notify(args, block));
}

}  // namespace
