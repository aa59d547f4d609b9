// The PL49 code stream's walk: which packets are written, which one is kept
// back as the checksum, where the walk refuses a downloaded stream, and a
// writer's failure ending it.
#include "QvHWUpdateCodes.h"
#include "QvPL49Protocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One packet as the writer saw it: its bytes without the length byte, and the payload position
// just behind it.
struct Written {
    std::vector<u8> bytes;
    size_t consumed;
    bool operator==(const Written&) const = default;
};

class Recorder final : public IQvPL49PacketWriter {
public:
    QvResult WritePacket(const u8* packet, u32 length, size_t consumed) override
    {
        // The bytes are copied, and a packet is recorded before the result is chosen, so a refused
        // packet is in the list too.
        packets.push_back({std::vector<u8>(packet, packet + length), consumed});
        return packets.size() == failAt ? kQvErrFailure : kQvOK;
    }
    std::vector<Written> packets;
    // Counts packets from 1. The list is never empty when compared, so 0 means no failure.
    size_t failAt = 0;
};

TEST(PL49Stream, Walks)
{
    struct Row {
        const char* name;
        std::vector<u8> payload;
        size_t offset;
        QvResult expected;
        u16 checksum;
        std::vector<Written> written;
    };
    // In the first row the checksum ends at 3, the next packet at 6 and the last at 8. Consumed
    // counts from the payload's start, so the row with offset 2 reports 4. Packets ahead of a bad
    // length are still written, and without a 2-byte packet the checksum stays 0.
    const Row rows[] = {
        {"checksum then a second 2-byte packet",
         {2, 0x12, 0x34, 2, 0x56, 0x78, 1, 9},
         0,
         kQvOK,
         0x1234,
         {{{0x56, 0x78}, 6}, {{9}, 8}}},
        {"a checksum of 0 is still the one kept back", {2, 0, 0, 2, 1, 2}, 0, kQvOK, 0, {{{1, 2}, 6}}},
        {"from the record's offset", {0xEE, 0xEE, 1, 7}, 2, kQvOK, 0, {{{7}, 4}}},
        {"an empty packet", {0}, 0, kQvOK, 0, {{{}, 1}}},
        {"an offset at the end", {1, 1}, 2, kQvOK, 0, {}},
        {"an offset past the end", {1, 1}, 3, kQvHWErrCorruptFile, 0, {}},
        {"a length past the payload", {1, 5, 3, 1, 2}, 0, kQvHWErrCorruptFile, 0, {{{5}, 2}}},
        {"a length byte alone", {1, 5, 1}, 0, kQvHWErrCorruptFile, 0, {{{5}, 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder recorder;
        u16 checksum = 0;
        EXPECT_EQ(QvWalkPL49Stream(row.payload.data(), row.payload.size(), row.offset, checksum, recorder),
                  row.expected);
        EXPECT_EQ(checksum, row.checksum);
        EXPECT_EQ(recorder.packets, row.written);
    }
}

TEST(PL49Stream, AWriteFailureEndsTheWalk)
{
    // Three packets of one byte each; the second is refused, so the third must never reach the
    // writer.
    const std::vector<u8> payload{1, 1, 1, 2, 1, 3};
    Recorder recorder;
    recorder.failAt = 2;
    u16 checksum = 0;
    EXPECT_EQ(QvWalkPL49Stream(payload.data(), payload.size(), 0, checksum, recorder), kQvErrFailure);
    EXPECT_EQ(recorder.packets.size(), 2u);
}

}  // namespace
