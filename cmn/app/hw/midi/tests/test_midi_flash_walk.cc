// The block walk on its own: which messages a block holds, what is skipped
// and dropped, where the walk stops; and the percents of a block in 64 bits.
#include "QvMIDIFlashBlockWalk.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

struct Sent {
    Bytes bytes;
    u32 skipped;
    u32 consumed;
    bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sent& sent)
{
    out << "{";
    for (const u8 byte : sent.bytes)
        out << std::hex << unsigned(byte) << " ";
    return out << std::dec << "skipped " << sent.skipped << " consumed " << sent.consumed << "}";
}

struct WalkCase {
    const char* name;
    Bytes block;
    std::vector<Sent> sent;
};

std::ostream& operator<<(std::ostream& out, const WalkCase& c)
{
    return out << c.name;
}

// Each message handed over lies inside the block.
std::vector<Sent> Walk(const Bytes& block, size_t failAt = SIZE_MAX, QvResult* result = nullptr)
{
    std::vector<Sent> sent;
    const QvResult walked = QvWalkFlashBlock(block, [&](const QvFlashBlockMessage& message) {
        EXPECT_GE(message.bytes.data(), block.data());
        EXPECT_LE(message.bytes.data() + message.bytes.size(), block.data() + block.size());
        sent.push_back({Bytes(message.bytes.begin(), message.bytes.end()), message.skipped, message.consumed});
        return sent.size() == failAt ? QvResult(kQvErrFailure) : kQvOK;
    });
    if (result != nullptr)
        *result = walked;
    else
        EXPECT_EQ(walked, kQvOK);
    return sent;
}

class BlockWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(BlockWalk, HandsOverEachCompleteMessage)
{
    EXPECT_EQ(Walk(GetParam().block), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockWalk,
    ::testing::Values(
        WalkCase{"Empty", {}, {}}, WalkCase{"OneMessage", {0xF0, 0x01, 0xF7}, {{{0xF0, 0x01, 0xF7}, 0, 3}}},
        WalkCase{"BackToBack",
                 {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0x03, 0xF7},
                 {{{0xF0, 0x01, 0xF7}, 0, 3}, {{0xF0, 0x02, 0x03, 0xF7}, 0, 7}}},
        WalkCase{"JunkBeforeAndBetweenIsSkipped",
                 {0x00, 0x55, 0xF0, 0x01, 0xF7, 0xF7, 0x7F, 0x12, 0xF0, 0xF7},
                 {{{0xF0, 0x01, 0xF7}, 2, 5}, {{0xF0, 0xF7}, 3, 10}}},
        WalkCase{"UnterminatedTailIsDropped", {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0x03}, {{{0xF0, 0x01, 0xF7}, 0, 3}}},
        WalkCase{"TrailingJunkSendsNothing", {0xF0, 0x01, 0xF7, 0x11, 0x22}, {{{0xF0, 0x01, 0xF7}, 0, 3}}},
        WalkCase{"OnlyJunk", {0x11, 0xF7, 0x22}, {}}, WalkCase{"LoneStartAtTheEnd", {0xF0}, {}},
        // A message runs from its F0 to the next F7, whatever lies between.
        WalkCase{
            "SecondStartInsideAMessage", {0xF0, 0x01, 0xF0, 0x02, 0xF7}, {{{0xF0, 0x01, 0xF0, 0x02, 0xF7}, 0, 5}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockWalkStops, AtTheSendersFirstFailure)
{
    const Bytes block = {0xF0, 0x01, 0xF7, 0xF0, 0x02, 0xF7, 0xF0, 0x03, 0xF7};
    QvResult result = kQvOK;
    const std::vector<Sent> sent = Walk(block, 2, &result);
    EXPECT_EQ(result, kQvErrFailure);
    EXPECT_EQ(sent.size(), 2u);
}

TEST(BlockPercent, ComputedInSixtyFourBitsAndComplete)
{
    // Beyond 42,949,672 bytes done × 100 no longer fits 32 bits.
    EXPECT_EQ(QvFlashPercentDone(50'000'000, 100'000'000), 50u);
    EXPECT_EQ(QvFlashPercentDone(0xFFFFFFFFull, 0xFFFFFFFFull), 100u);
    EXPECT_EQ(QvFlashPercentDone(1, 3), 33u);
    EXPECT_EQ(QvFlashPercentDone(0, 0), 100u);
    // Counted past the end: the bar stops full instead of overflowing it.
    EXPECT_EQ(QvFlashPercentDone(4, 3), 100u);
    EXPECT_EQ(QvFlashPercentDone(0xFFFFFFFFFFull, 100), 100u);
}

}  // namespace
