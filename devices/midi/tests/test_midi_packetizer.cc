/*
 * Feeds byte chunks to a ring-buffer SysEx assembler and checks which complete messages come out.
 * A feed hands back handles, and each handle is read twice, first for the length and then for the
 * bytes. One case table runs both with its chunks as written and cut into single bytes, because
 * the way a link splits its data must not change the result. Further tests cover short buffers,
 * handles that name no finished message, a reset in mid-message and feeds with nothing to store.
 */
#include "QvMIDIPacketizer.h"

#include "support/QvMIDILinkBytes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = QvBytes;
using Lines = std::vector<std::string>;

// Feeds each chunk as one call, as a link does, and writes what came out:
// each completed message's bytes, or "overflow" (after which the ring is reset,
// as the link resets it).
Lines FeedAll(QvMIDIPacketizer& packetizer, const std::vector<Bytes>& chunks)
{
    Lines lines;
    // FeedSysExBytes empties this list before filling it, so it is reused without being cleared
    // here.
    QvArray<u32> completed(8, 8);
    for (const Bytes& chunk : chunks) {
        if (!packetizer.FeedSysExBytes(chunk.data(), u32(chunk.size()), completed)) {
            lines.push_back("overflow");
            packetizer.Reset();
            continue;
        }
        for (u32 i = 0; i < completed.GetCount(); ++i) {
            const u32 handle = *completed.Get(i);
            // A null buffer of size 0 only asks for the length. The handles are read before the
            // next chunk goes in because later bytes may reuse their room: RingWrapsAround puts 5
            // + 4 + 3 = 12 bytes through a ring of 8.
            Bytes message(packetizer.GetSysExPacket(handle, nullptr, 0));
            EXPECT_EQ(packetizer.GetSysExPacket(handle, message.data(), u32(message.size())), message.size());
            lines.push_back(HexBytes(message));
        }
    }
    return lines;
}

struct PacketizerCase {
    const char* name;
    u32 ringSize;
    std::vector<Bytes> chunks;
    Lines expected;
    // Fed one byte a call, no feed holds two messages, so a feed cannot
    // overwrite one it completed.
    bool wholeFeedsOnly = false;
};

std::ostream& operator<<(std::ostream& out, const PacketizerCase& c) { return out << c.name; }

// A ring of 8 holds at most 7 bytes: F0, five data bytes and F7 fit, and a sixth data byte
// overflows. Two messages finished in one feed share that room, so 4 + 5 = 9 bytes overflow
// together. A dropped message counts for nothing, so the 5 bytes before 0x90 leave room for the
// 7-byte message after it.
const PacketizerCase kCases[] = {
    {"WholeMessage", 64, {{0xF0, 0x01, 0x02, 0xF7}}, {"F0 01 02 F7"}},
    {"SplitOverFeeds", 64, {{0xF0}, {0x01}, {0x02, 0xF7}}, {"F0 01 02 F7"}},
    {"TwoInOneFeed", 64, {{0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7}}, {"F0 01 F7", "F0 02 F7"}},
    {"SecondStartKeepsOnlySecond", 64, {{0xF0, 0x01, 0x02}, {0xF0, 0x03, 0xF7}}, {"F0 03 F7"}},
    {"ChannelStatusDrops", 64, {{0xF0, 0x01, 0x90, 0x02, 0xF7}, {0xF0, 0x05, 0xF7}}, {"F0 05 F7"}},
    {"SystemCommonDrops", 64, {{0xF0, 0x01, 0xF2, 0x02, 0x03, 0xF7}}, {}},
    {"TuneRequestDrops", 64, {{0xF0, 0x01, 0xF6, 0xF7}}, {}},
    {"ClockInsideIsSkipped", 64, {{0xF0, 0x01, 0xF8, 0x02, 0xF7}}, {"F0 01 02 F7"}},
    {"EveryRealTimeByteIsSkipped", 64,
     {{0xF0, 0xF8, 0x01, 0xF9, 0xFA, 0x02, 0xFB, 0xFC, 0xFD, 0xFE, 0x03, 0xFF, 0xF7}}, {"F0 01 02 03 F7"}},
    {"RealTimeAtFeedEdges", 64, {{0xF0, 0x01, 0xFE}, {0xF8, 0x02}, {0xFE, 0xF7}}, {"F0 01 02 F7"}},
    {"RealTimeOutsideIsIgnored", 64, {{0xF8, 0xF0, 0x01, 0xF7, 0xFE}}, {"F0 01 F7"}},
    {"DataOutsideIsIgnored", 64, {{0x01, 0x02, 0xF0, 0x03, 0xF7, 0x04}}, {"F0 03 F7"}},
    {"EndWithoutStartIsIgnored", 64, {{0xF7, 0xF0, 0x03, 0xF7}}, {"F0 03 F7"}},
    {"MessageOneShortOfTheRing", 8, {{0xF0, 1, 2, 3, 4, 5, 0xF7}}, {"F0 01 02 03 04 05 F7"}},
    {"MessageFillingTheRingOverflows", 8, {{0xF0, 1, 2, 3, 4, 5, 6, 0xF7}}, {"overflow"}},
    {"MessageLongerThanTheRingOverflows", 8, {{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {"overflow"}},
    {"OverflowLeavesTheRingEmpty", 8, {{0xF0, 1, 2, 3, 4, 5, 6, 7}, {8, 0xF7, 0xF0, 9, 0xF7}}, {"overflow", "F0 09 F7"}},
    {"RingWrapsAround", 8, {{0xF0, 1, 2, 3, 0xF7}, {0xF0, 4, 5, 0xF7}, {0xF0, 6, 0xF7}}, {"F0 01 02 03 F7", "F0 04 05 F7", "F0 06 F7"}},
    {"FeedMayNotOverwriteWhatItCompleted", 8, {{0xF0, 1, 2, 0xF7, 0xF0, 3, 4, 5, 0xF7}}, {"overflow"}, true},
    {"DroppedMessageGivesItsRoomBack", 8, {{0xF0, 1, 2, 3, 4, 0x90, 0xF0, 5, 6, 7, 8, 9, 0xF7}}, {"F0 05 06 07 08 09 F7"}},
};

class PacketizerTable : public ::testing::TestWithParam<PacketizerCase> {};

TEST_P(PacketizerTable, DeliversWhatTheBytesComplete)
{
    QvMIDIPacketizer packetizer(GetParam().ringSize);
    EXPECT_EQ(FeedAll(packetizer, GetParam().chunks), GetParam().expected);
}

// A single message that is too long still overflows once in this form: of F0 01 to 09 the eighth
// byte fails, the ring is reset, and the last two bytes are then data outside a message.
TEST_P(PacketizerTable, SameAnswerFedByteByByteWhereNothingOverflows)
{
    const PacketizerCase& c = GetParam();
    std::vector<Bytes> single;
    for (const Bytes& chunk : c.chunks)
        for (const u8 byte : chunk)
            single.push_back({byte});
    if (c.wholeFeedsOnly)
        GTEST_SKIP() << "only a feed of two messages can overwrite its own";
    QvMIDIPacketizer packetizer(c.ringSize);
    EXPECT_EQ(FeedAll(packetizer, single), c.expected);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PacketizerTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PacketizerTest, GetSysExPacketCountsPastItsSize)
{
    QvMIDIPacketizer packetizer(64);
    QvArray<u32> completed(8, 8);
    const Bytes message = {0xF0, 1, 2, 3, 4, 5, 0xF7};
    ASSERT_TRUE(packetizer.FeedSysExBytes(message.data(), u32(message.size()), completed));
    ASSERT_EQ(completed.GetCount(), 1u);
    // The four AA bytes must all be replaced by the start of the message. The return value is the
    // full length, 7, not the 4 bytes copied, which is how a caller learns that its buffer was too
    // short.
    Bytes buffer(4, 0xAA);
    buffer.push_back(0x55);  // a guard byte past the size handed in
    EXPECT_EQ(packetizer.GetSysExPacket(*completed.Get(0), buffer.data(), 4), 7u);
    EXPECT_EQ(HexBytes(buffer), "F0 01 02 03 55");
}

TEST(PacketizerTest, HandlesThatNameNoMessage)
{
    QvMIDIPacketizer packetizer(16);
    QvArray<u32> completed(8, 8);
    // From an empty ring these bytes take indices 0 to 4, so the finished message has handle 0,
    // the open one starts at 3 and the next write goes to 5. Reading from index 1 gives 01 F7,
    // hence 2.
    const Bytes bytes = {0xF0, 1, 0xF7, 0xF0, 2};
    ASSERT_TRUE(packetizer.FeedSysExBytes(bytes.data(), u32(bytes.size()), completed));
    u8 buffer[16] = {};
    EXPECT_EQ(packetizer.GetSysExPacket(16, buffer, 16), 0u) << "a handle beyond the ring";
    EXPECT_EQ(packetizer.GetSysExPacket(0xFFFFFFFF, buffer, 16), 0u);
    EXPECT_EQ(packetizer.GetSysExPacket(3, buffer, 16), 0u) << "the open message's start";
    EXPECT_EQ(packetizer.GetSysExPacket(5, buffer, 16), 0u) << "the write index";
    EXPECT_EQ(packetizer.GetSysExPacket(1, buffer, 16), 2u) << "inside a message: up to its end";
}

TEST(PacketizerTest, ResetForgetsTheOpenMessage)
{
    QvMIDIPacketizer packetizer(16);
    QvArray<u32> completed(8, 8);
    const Bytes start = {0xF0, 1, 2};
    const Bytes rest = {3, 0xF7};
    ASSERT_TRUE(packetizer.FeedSysExBytes(start.data(), u32(start.size()), completed));
    // Without this the second feed would finish F0 01 02 03 F7; after it, 03 and F7 lie outside a
    // message and are ignored.
    packetizer.Reset();
    ASSERT_TRUE(packetizer.FeedSysExBytes(rest.data(), u32(rest.size()), completed));
    EXPECT_EQ(completed.GetCount(), 0u);
}

TEST(PacketizerTest, NothingToFeed)
{
    // With no ring at all a feed succeeds and completes nothing instead of reporting an overflow.
    QvMIDIPacketizer empty(0);
    QvArray<u32> completed(8, 8);
    const Bytes message = {0xF0, 1, 0xF7};
    EXPECT_TRUE(empty.FeedSysExBytes(message.data(), u32(message.size()), completed));
    EXPECT_EQ(completed.GetCount(), 0u);
    EXPECT_EQ(empty.GetSysExPacket(0, nullptr, 0), 0u);

    QvMIDIPacketizer packetizer(16);
    completed.Append(7);
    EXPECT_TRUE(packetizer.FeedSysExBytes(nullptr, 3, completed));
    EXPECT_EQ(completed.GetCount(), 0u) << "the list is emptied even when nothing is fed";
}

}  // namespace
