// The device command channel against a recording driver interface: the
// request bytes, which replies complete a request and which leave it to its
// time-out, the write statuses of both generations, the packet limits, the
// open and close rules and the sequence numbers.
#include "QvRDCIComm.h"
#include "support/QvFakeDriverMessages.h"

#include "QvClockScale.h"
#include "midi/QvMIDICodes.h"

#include <gtest/gtest.h>

#include <set>

namespace {

constexpr u8 kOwn = kQvRDCIHostAddress;
constexpr u8 kDevice = kQvRDCIDeviceAddress;

// The sequence number is the low byte of the little-endian command word, so it sits at offset 4,
// just after the four header bytes. at() throws for a packet too short to hold it.
u8 SequenceOf(const QvPacket& request)
{
    return request.at(4);
}

// Word 0 is the seed itself, and as the multiplier is odd no two words of a block are equal, so a
// shifted or repeated part shows up in a comparison.
std::vector<u32> BlockWords(u32 count, u32 seed)
{
    std::vector<u32> words;
    for (u32 i = 0; i < count; ++i)
        words.push_back(i * 2654435761u ^ seed);
    return words;
}

// device holds a reference to messages, so messages must be declared first: it is then built
// before device and destroyed after it.
class RDCIChannelTest : public QvClockScaleTest {
protected:
    QvFakeDriverMessages messages;
    QvFakeDriverDevice device{messages};
};

// The fake delivers replies inside SendMsg, so a read can succeed here only if the channel notes
// the command and sequence it waits for before it sends. All cases share one open channel, so a
// failed read must not spoil the next one.
TEST_F(RDCIChannelTest, ARequestIsCompletedOnlyByItsOwnReply)
{
    using Make = std::function<std::vector<QvPacket>(u8 sequence)>;
    const std::vector<u32> block = BlockWords(kQvRDCIBlockWords, 7);
    struct Case {
        const char* name;
        Make replies;
        QvResult result;
    };
    // A reply that does not match in destination, source, command or sequence is passed over, and
    // the read runs into its time-out. One that matches but carries 1023 words ends the read with
    // the length error instead.
    const Case cases[] = {
        {"the block", [&](u8 s) { return QvReplies{QvRDCIReplyPacket(kOwn, 1, kDevice, s, block)}; }, kQvOK},
        {"a block one word short",
         [&](u8 s) { return QvReplies{QvRDCIReplyPacket(kOwn, 1, kDevice, s, BlockWords(1023, 7))}; },
         kQvErrInvalidParameter},
        {"an unasked block (sequence 0)", [&](u8) { return QvReplies{QvRDCIReplyPacket(kOwn, 1, kDevice, 0, block)}; },
         kQvMIDIErrTimeout},
        {"a block from another source", [&](u8 s) { return QvReplies{QvRDCIReplyPacket(kOwn, 1, 0x41, s, block)}; },
         kQvMIDIErrTimeout},
        {"a block to another own address", [&](u8 s) { return QvReplies{QvRDCIReplyPacket(3, 1, kDevice, s, block)}; },
         kQvMIDIErrTimeout},
        {"the reply to an earlier request",
         [&](u8 s) { return QvReplies{QvRDCIReplyPacket(kOwn, 1, kDevice, u8(s - 1), block)}; }, kQvMIDIErrTimeout},
        {"a notification, then the block",
         [&](u8 s) {
             // Command 5 carries the request's own sequence number, so the command alone tells it
             // from the reply; the read has to go on waiting for the block behind it.
             return QvReplies{QvRDCIReplyPacket(kOwn, 5, kDevice, s, {1}),
                              QvRDCIReplyPacket(kOwn, 1, kDevice, s, block)};
         },
         kQvOK},
        {"a status instead of a block", [&](u8 s) { return QvReplies{QvRDCIReplyPacket(kOwn, 3, kDevice, s, {0})}; },
         kQvMIDIErrTimeout},
    };
    QvRDCIComm channel;
    ASSERT_EQ(channel.Open(&device, kOwn, 0), kQvOK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.responder = [&](const QvPacket& request) { return c.replies(SequenceOf(request)); };
        std::vector<u8> out(kQvRDCIBlockBytes, 0xEE);
        EXPECT_EQ(channel.ReadBlock(5, out.data()), c.result);
        const u8 sequence = SequenceOf(messages.sent.back());
        // The header word 0x400A0002 is sent as 02 00 0A 40: destination 0x40, port 0x0A, two
        // words after it. The command word holds the sequence, source 2, a zero byte and command
        // 0; the last word is block 5.
        EXPECT_EQ(messages.sent.back(), (QvPacket{2, 0, 0x0A, 0x40, sequence, 2, 0, 0, 5, 0, 0, 0}));
        if (c.result == kQvOK) {
            for (u32 i = 0; i < kQvRDCIBlockWords; ++i)
                ASSERT_EQ(QvRDCIGetWord(out.data() + 4 * i), block[i]) << i;
        } else {
            EXPECT_EQ(out, std::vector<u8>(kQvRDCIBlockBytes, 0xEE)) << "a failed read leaves the buffer";
        }
    }
    EXPECT_EQ(channel.Close(), kQvOK);
}

TEST_F(RDCIChannelTest, WriteStatusesOfBothGenerations)
{
    struct Case {
        const char* name;
        bool j5;
        std::vector<u32> payload;
        QvResult result;
    };
    // The same status 0xFFFFFFFE gives a different result per generation. The payload must be
    // exactly one word: {0, 0} is refused although its first word means done.
    const Case cases[] = {
        {"J4 done", false, {0}, kQvOK},
        {"J4 refused", false, {0xFFFFFFFE}, kQvErrFailure},
        {"J4 other status", false, {1}, kQvErrFailure},
        {"J4 two words", false, {0, 0}, kQvErrInvalidParameter},
        {"J5 done", true, {0}, kQvOK},
        {"J5 refused", true, {0xFFFFFFFE}, kQvRDCIErrBlockRefused},
        {"J5 other status", true, {1}, kQvErrFailure},
        {"J5 no word", true, {}, kQvErrInvalidParameter},
    };
    const std::vector<u8> block(kQvRDCIBlockBytes, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.responder = [&](const QvPacket& request) {
            return QvReplies{QvRDCIReplyPacket(kOwn, 3, kDevice, SequenceOf(request), c.payload)};
        };
        QvRDCIComm j4;
        QvRDCICommJ5 j5;
        QvRDCIChannel& channel = c.j5 ? static_cast<QvRDCIChannel&>(j5) : j4;
        ASSERT_EQ(c.j5 ? j5.Open(&device, kOwn, kDevice) : j4.Open(&device, kOwn, 0), kQvOK);
        EXPECT_EQ(channel.WriteBlock(0x30007, block.data()), c.result);
        const QvPacket& sent = messages.sent.back();
        ASSERT_EQ(sent.size(), 4108u);
        // 0x402 is 1026 words after the header: the command word, the block number and 1024 words
        // of data. With the header word that makes 1027 words, or 4108 bytes.
        EXPECT_EQ(QvRDCIGetWord(sent.data()), 0x400A0402u);
        EXPECT_EQ(QvRDCIGetWord(sent.data() + 8), 0x30007u);
        EXPECT_EQ(QvPacket(sent.begin() + 12, sent.end()), block);
        EXPECT_EQ(channel.Close(), kQvOK);
    }
}

TEST_F(RDCIChannelTest, TheJ5ChannelAddressesTheGivenDeviceOnly)
{
    const std::vector<u32> block = BlockWords(kQvRDCIBlockWords, 3);
    QvRDCICommJ5 channel;
    ASSERT_EQ(channel.Open(&device, kOwn, 0x44), kQvOK);
    // The reply has the right command, sequence and length; its source 0x40 alone differs from the
    // 0x44 given to Open, so the read must time out.
    messages.responder = [&](const QvPacket& request) {
        return QvReplies{QvRDCIReplyPacket(kOwn, 1, kDevice, SequenceOf(request), block)};
    };
    std::vector<u8> out(kQvRDCIBlockBytes);
    EXPECT_EQ(channel.ReadBlock(0x70003, out.data()), kQvMIDIErrTimeout) << "0x40 is not this device";
    EXPECT_EQ(messages.sent.back().at(3), 0x44);
    messages.responder = [&](const QvPacket& request) {
        return QvReplies{QvRDCIReplyPacket(kOwn, 1, 0x44, SequenceOf(request), block)};
    };
    EXPECT_EQ(channel.ReadBlock(0x70003, out.data()), kQvOK);
    EXPECT_EQ(QvRDCIGetWord(out.data() + 4), block[1]);
    EXPECT_EQ(channel.Close(), kQvOK);
}

TEST_F(RDCIChannelTest, PacketLimits)
{
    QvRDCIComm channel;
    ASSERT_EQ(channel.Open(&device, kOwn, 0), kQvOK);
    const std::vector<u8> block(kQvRDCIBlockBytes, 1);
    const u32 two[] = {1, 2};
    // Two argument words make 8 + 8 + 4096 = 4112 bytes, four more than kQvRDCIMaxPacketBytes. The
    // sequence number 9 is the test's own choice, as SendCommand takes it as an argument.
    EXPECT_EQ(channel.SendCommand(kQvRDCIWriteBlock, 9, two, 2, block.data()), kQvErrOutOfMemory);
    EXPECT_TRUE(messages.sent.empty()) << "4112 bytes are refused before sending";
    EXPECT_EQ(channel.SendCommand(kQvRDCIWriteBlock, 9, two, 1, nullptr), kQvErrInvalidParameter);
    EXPECT_TRUE(messages.sent.empty());
    EXPECT_EQ(channel.SendCommand(kQvRDCIWriteBlock, 9, two, 1, block.data()), kQvOK);
    ASSERT_EQ(messages.sent.size(), 1u);
    EXPECT_EQ(messages.sent[0].size(), 4108u);
    EXPECT_EQ(channel.Close(), kQvOK);
}

TEST_F(RDCIChannelTest, OpenAndCloseAreIdempotentAndAClosedChannelRefuses)
{
    QvRDCIComm channel;
    std::vector<u8> block(kQvRDCIBlockBytes);
    u32 version = 0;
    EXPECT_EQ(channel.ReadBlock(0, block.data()), kQvRDCIErrClosed);
    EXPECT_EQ(channel.WriteBlock(0, block.data()), kQvRDCIErrClosed);
    EXPECT_EQ(channel.GetDSPVersion(version), kQvRDCIErrClosed);
    EXPECT_EQ(channel.Close(), kQvOK);
    ASSERT_EQ(channel.Open(&device, kOwn, 0), kQvOK);
    // The second Open must add nothing: a second callback would get each reply twice, and a second
    // reference would be left over after Close.
    ASSERT_EQ(channel.Open(&device, kOwn, 0), kQvOK);
    EXPECT_EQ(messages.callbacks.size(), 1u);
    EXPECT_EQ(messages.opens, 1u);
    messages.dspVersion = 0x02000000;
    EXPECT_EQ(channel.GetDSPVersion(version), kQvOK);
    EXPECT_EQ(version, 0x02000000u);
    EXPECT_EQ(channel.Close(), kQvOK);
    EXPECT_EQ(channel.Close(), kQvOK);
    EXPECT_TRUE(messages.callbacks.empty());
    EXPECT_EQ(messages.closes, 1u);
    EXPECT_EQ(messages.references, 0u);
    EXPECT_TRUE(messages.sent.empty());

    // A device without driver messages, and an interface that fails to open.
    QvRDCIComm other;
    EXPECT_EQ(other.Open(nullptr, kOwn, 0), kQvRDCIErrClosed);
    // Here the interface is handed out and then fails to open, so Open must release the reference
    // it already took and leave the channel closed.
    messages.openResult = kQvDevErrNoDevice;
    EXPECT_EQ(other.Open(&device, kOwn, 0), kQvDevErrNoDevice);
    EXPECT_EQ(messages.references, 0u);
    EXPECT_EQ(other.ReadBlock(0, block.data()), kQvRDCIErrClosed);
}

TEST_F(RDCIChannelTest, EveryRequestTakesTheNextSequenceSkippingZero)
{
    messages.responder = [](const QvPacket& request) {
        return QvReplies{QvRDCIReplyPacket(kOwn, 3, kDevice, SequenceOf(request), {0})};
    };
    const std::vector<u8> block(kQvRDCIBlockBytes);
    QvRDCIComm first;
    QvRDCIComm second;
    ASSERT_EQ(first.Open(&device, kOwn, 0), kQvOK);
    ASSERT_EQ(second.Open(&device, kOwn, 0), kQvOK);
    // Both channels belong to one class and share its counter, so alternating between them must
    // still give consecutive numbers. The fake hands each reply to both callbacks, and the idle
    // channel has to ignore it. 300 requests pass the wrap wherever earlier tests left the
    // counter.
    for (u32 i = 0; i < 300; ++i)
        ASSERT_EQ((i % 2 == 0 ? first : second).WriteBlock(i % 128, block.data()), kQvOK) << i;
    std::set<u8> seen;
    for (size_t i = 0; i < messages.sent.size(); ++i) {
        const u8 sequence = SequenceOf(messages.sent[i]);
        EXPECT_NE(sequence, 0) << i;
        if (i > 0) {
            const u8 previous = SequenceOf(messages.sent[i - 1]);
            // The start value depends on the tests run before, so each number is compared with its
            // predecessor: 254 is followed by 255, and 255 by 1.
            EXPECT_EQ(sequence, previous == 255 ? 1 : previous + 1) << i;
        }
        seen.insert(sequence);
    }
    EXPECT_EQ(seen.size(), 255u) << "the counter wrapped";
    EXPECT_EQ(first.Close(), kQvOK);
    EXPECT_EQ(second.Close(), kQvOK);
}

}  // namespace
