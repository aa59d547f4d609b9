/*
 * Tests the unpacking of update blocks, logic blocks and stored mode blocks against blocks built
 * here from known plain bytes. The builders scramble a payload, append the CRC of the scrambled
 * bytes and leave the result to the unpack functions, so a test can damage one byte or one length
 * and expect a certain error. The scrambling itself is checked against a separate bitwise
 * generator, since the builders use the code under test for it.
 */
#include "QvDocFileType.h"
#include "QvHWUpdateCodes.h"
#include "QvWirelessImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// The register written out bit by bit, apart from the code under test.
Bytes ReferenceStream(size_t size)
{
    Bytes stream;
    // The register shifts right, and the mask is applied when the bit shifted out was 1. The first
    // step turns 0xA5C3E1F7 into 0x52E1F0FB, then with the mask into 0xE65D23A7, so the stream
    // starts with 0xA7.
    u32 reg = 0xA5C3E1F7;
    for (size_t i = 0; i < size; ++i) {
        const u32 out = reg & 1;
        reg >>= 1;
        if (out)
            reg ^= 0xB4BCD35C;
        stream.push_back(u8(reg & 0xFF));
    }
    return stream;
}

void PutLittle(Bytes& bytes, u32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(u8(value >> (8 * i)));
}
void PutBig(Bytes& bytes, u32 value)
{
    for (int i = 3; i >= 0; --i)
        bytes.push_back(u8(value >> (8 * i)));
}

// XOR with the same stream is its own inverse, so Descramble also scrambles.
Bytes Scrambled(Bytes plain)
{
    qvwl::Descramble(plain.data(), plain.size());
    return plain;
}

// An update block of the plain payload: header, scrambled payload, CRC.
Bytes UpdateBlock(const Bytes& plain)
{
    // 32 header bytes and the 4 of the CRC make the 36 that a block is longer than its payload.
    // The CRC is stored low byte first here, but high byte first in a logic block.
    Bytes block(32, 0x11);
    const Bytes stored = Scrambled(plain);
    block.insert(block.end(), stored.begin(), stored.end());
    PutLittle(block, qvwl::Crc32Bzip2(stored.data(), stored.size()));
    return block;
}

TEST(WirelessImageTest, CrcOfTheCheckString)
{
    const char* check = "123456789";
    EXPECT_EQ(qvwl::Crc32Bzip2(reinterpret_cast<const u8*>(check), std::strlen(check)), 0xFC891918u);
    EXPECT_EQ(qvwl::Crc32Bzip2(nullptr, 0), 0u);
}

TEST(WirelessImageTest, DescramblingXorsTheRegisterStream)
{
    // XOR leaves the stream itself in a buffer of zeros, which allows the direct comparison.
    Bytes data(300, 0);
    qvwl::Descramble(data.data(), data.size());
    EXPECT_EQ(data, ReferenceStream(300));
    qvwl::Descramble(data.data(), data.size());
    EXPECT_EQ(data, Bytes(300, 0)) << "the same stream restores the plaintext";
}

struct UpdateBlockCase {
    const char* name;
    Bytes block;
    QvResult expected;
};

TEST(WirelessImageTest, UpdateBlockChecks)
{
    Bytes plain(1500);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = u8(i * 7 + 3);
    Bytes flipped = UpdateBlock(plain);
    // Byte 100 lies in the payload, 68 bytes past the header, while the last byte belongs to the
    // stored CRC.
    flipped[100] ^= 0x01;
    Bytes badCrc = UpdateBlock(plain);
    badCrc.back() ^= 0x80;
    // The sizes meet at the limit: an empty payload gives a block of 36 bytes, which is accepted,
    // and 35 bytes are refused as too short before any CRC can be compared.
    const UpdateBlockCase cases[] = {
        {"whole block", UpdateBlock(plain), kQvOK},          {"empty payload", UpdateBlock({}), kQvOK},
        {"35 bytes", Bytes(35, 0), kQvHWErrCorruptFile},     {"nothing", Bytes(), kQvHWErrCorruptFile},
        {"payload byte flipped", flipped, kQvDocErrBadFile}, {"stored CRC changed", badCrc, kQvDocErrBadFile},
    };
    for (const UpdateBlockCase& row : cases) {
        SCOPED_TRACE(row.name);
        Bytes payload{0xEE};
        EXPECT_EQ(qvwl::UnpackUpdateBlock(row.block, payload), row.expected);
        if (row.expected == kQvOK)
            EXPECT_EQ(payload.size(), row.block.size() - 36);
        else
            EXPECT_EQ(payload, Bytes{0xEE}) << "a failure leaves the output alone";
    }
    Bytes payload;
    ASSERT_EQ(qvwl::UnpackUpdateBlock(UpdateBlock(plain), payload), kQvOK);
    EXPECT_EQ(payload, plain);
}

// A logic block with the lengths as stored, which need not match the parts.
Bytes LogicBlock(const Bytes& part1, const Bytes& part2, u32 n1, u32 n2)
{
    // The header takes 32 bytes: 16 zeros and four big-endian words, with n1 at byte 24 and n2 at
    // byte 28. A CRC follows each part, so the block is 40 bytes longer than its parts.
    Bytes block(16, 0);
    PutBig(block, 0);
    PutBig(block, 0x00ABCDEF);
    PutBig(block, n1);
    PutBig(block, n2);
    for (const Bytes* part : {&part1, &part2}) {
        const Bytes stored = Scrambled(*part);
        block.insert(block.end(), stored.begin(), stored.end());
        PutBig(block, qvwl::Crc32Bzip2(stored.data(), stored.size()));
    }
    return block;
}

TEST(WirelessImageTest, LogicBlockChecks)
{
    const Bytes part1(40, 0x5A);
    const Bytes part2(17, 0xC3);
    Bytes corrupt = LogicBlock(part1, part2, 40, 17);
    corrupt[40] ^= 0x04;
    // The whole block has 97 bytes, so an n2 of 18 is one too many. The wrapping rows would pass a
    // 32-bit sum: 0x80000000 + 0x7FFFFFF8 + 40 comes to 32 once the carry is lost, which seems to
    // fit.
    const UpdateBlockCase cases[] = {
        {"whole block", LogicBlock(part1, part2, 40, 17), kQvOK},
        {"empty parts", LogicBlock({}, {}, 0, 0), kQvOK},
        {"header only, cut short", Bytes(31, 0), kQvHWErrCorruptFile},
        {"n1 past the block", LogicBlock(part1, part2, 400, 17), kQvHWErrCorruptFile},
        {"n2 past the block", LogicBlock(part1, part2, 40, 18), kQvHWErrCorruptFile},
        {"n1 that wraps 32 bits", LogicBlock(part1, part2, 0xFFFFFFF0u, 17), kQvHWErrCorruptFile},
        {"n1 + n2 that wrap together", LogicBlock(part1, part2, 0x80000000u, 0x7FFFFFF8u), kQvHWErrCorruptFile},
        {"part 1 byte flipped", corrupt, kQvDocErrBadFile},
    };
    for (const UpdateBlockCase& row : cases) {
        SCOPED_TRACE(row.name);
        qvwl::LogicImage image;
        EXPECT_EQ(qvwl::UnpackLogicBlock(row.block, image), row.expected);
    }
    qvwl::LogicImage image;
    ASSERT_EQ(qvwl::UnpackLogicBlock(LogicBlock(part1, part2, 40, 17), image), kQvOK);
    EXPECT_EQ(image.part1, part1);
    EXPECT_EQ(image.part2, part2);
    EXPECT_EQ(image.address2, 0x00ABCDEFu);
}

TEST(WirelessImageTest, StoredModeBlocksUnscrambleToTheirReports)
{
    // The stored form is one byte longer than the plain one. The plain form is the text filled up
    // with 0xFF, so the first row has 12 text bytes and 52 of filler.
    struct Row {
        const u8* stored;
        size_t size;
        std::string text;
        size_t plainSize;
    };
    const Row rows[] = {
        {qvwl::StoredModeBlockFirst(0).data(), 65, std::string("K\x01QVWL-UPD-1"), 64},
        {qvwl::StoredModeBlockFirst(1).data(), 65, std::string("K\x02QVWL-UPD-2"), 64},
        {qvwl::StoredModeBlockSecond(0).data(), 63, "QVR19-UNLOCK-A", 62},
        {qvwl::StoredModeBlockSecond(1).data(), 63, "QVR19-UNLOCK-B", 62},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const Bytes plain = qvwl::UnscrambleStored(row.stored, row.size);
        ASSERT_EQ(plain.size(), row.plainSize);
        EXPECT_EQ(std::string(plain.begin(), plain.begin() + row.text.size()), row.text);
        EXPECT_EQ(Bytes(plain.begin() + row.text.size(), plain.end()), Bytes(row.plainSize - row.text.size(), 0xFF));
        EXPECT_NE(Bytes(row.stored, row.stored + row.text.size()), Bytes(row.text.begin(), row.text.end()))
            << "the block is not stored in the clear";
    }
}

}  // namespace
