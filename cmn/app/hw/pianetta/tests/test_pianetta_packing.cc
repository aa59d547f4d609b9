// The Pianetta messages byte for byte: the packing of image bytes into
// pieces and their check, Begin's size groups and limits, and the file
// filter. Expected bytes are written out by hand from the keyboard's
// message description.
#include "QvHWUpdateEnginePianetta.h"
#include "QvPianettaProtocol.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// The subtraction drops the literal's terminating zero, which would otherwise travel in Begin as
// one more name byte.
constexpr std::span<const char> kName(kQvPianettaImageName, sizeof kQvPianettaImageName - 1);

// Takes only the first `count` positions, because the rest of the piece's storage is not part of
// the message.
Bytes Packed(const QvPianettaPackedPiece& piece)
{
    return Bytes(piece.packed.begin(), piece.packed.begin() + piece.count);
}

// The collecting byte holds the top bits, first image byte in bit 6: 0x80 and 0xFF are the first
// and fifth bytes, giving 0x40 + 0x04 = 0x44. The check is the XOR of the packed bytes:
// 44^00^01^02^03^7F = 3B.
TEST(PianettaPacking, FiveBytesPackWithTheirCollectingByteAndCheck)
{
    const Bytes image = {0x80, 0x01, 0x02, 0x03, 0xFF};
    const QvPianettaPackedPiece piece = QvPackPianettaPiece(image);
    EXPECT_EQ(Packed(piece), (Bytes{0x44, 0x00, 0x01, 0x02, 0x03, 0x7F}));
    EXPECT_EQ(piece.check, 0x3B);
    EXPECT_EQ(piece.consumed, 5u);

    // Id 0x170006 goes out as 17 06 and piece number 9 as 09. Nine bytes stand before the packed
    // ones, and the check and F7 follow, hence count + 11.
    const Bytes message = QvPianettaPieceMessage(0x170006, 9, piece);
    EXPECT_EQ(message, (Bytes{0xF0, 0x00, 0x3F, 0x2A, 0x17, 0x06, 0x02, 0x09, 0x05, 0x44, 0x00, 0x01, 0x02, 0x03, 0x7F,
                              0x3B, 0xF7}));
    EXPECT_EQ(message.size(), piece.count + 11);
}

// Seven bytes are a full group for one collecting byte. Eight equal values cancel out under XOR,
// so the check is 0.
TEST(PianettaPacking, AllTopBitsSetFillEveryCollectingBit)
{
    const Bytes image(7, 0xFF);
    const QvPianettaPackedPiece piece = QvPackPianettaPiece(image);
    EXPECT_EQ(Packed(piece), (Bytes{0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F}));
    EXPECT_EQ(piece.check, 0x00);
}

struct PieceSplitCase {
    u32 imageBytes;
    std::vector<u32> positions;  // of each piece in turn
};

class PianettaPieceSplit : public testing::TestWithParam<PieceSplitCase> {};

// Each group of up to seven bytes costs one extra position. 112 bytes are 16 full groups, 16 * 8 =
// 128 positions; byte 113 needs a second piece with a collecting byte and itself, 2 positions.
// Eight bytes take 8 + 2 = 10.
TEST_P(PianettaPieceSplit, ImageGoesInPiecesOfAtMost128Positions)
{
    Bytes image(GetParam().imageBytes);
    std::iota(image.begin(), image.end(), u8(0));
    std::vector<u32> positions;
    u32 consumed = 0;
    for (std::span<const u8> rest(image); !rest.empty(); rest = rest.subspan(consumed)) {
        const QvPianettaPackedPiece piece = QvPackPianettaPiece(rest);
        positions.push_back(piece.count);
        consumed = piece.consumed;
        // A piece that consumed nothing would leave `rest` unchanged and the loop would not end.
        ASSERT_GT(consumed, 0u);
    }
    EXPECT_EQ(positions, GetParam().positions);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PianettaPieceSplit,
                         testing::Values(PieceSplitCase{112, {128}}, PieceSplitCase{113, {128, 2}},
                                         PieceSplitCase{1, {2}}, PieceSplitCase{8, {10}},
                                         PieceSplitCase{224, {128, 128}}));

TEST(PianettaPacking, FourteenThousandFourHundredBytesMake129Pieces)
{
    // 128 full pieces of 112 bytes and one of 64.
    Bytes image(14400, 0x55);
    u32 pieces = 0;
    for (std::span<const u8> rest(image); !rest.empty(); ++pieces)
        rest = rest.subspan(QvPackPianettaPiece(rest).consumed);
    EXPECT_EQ(pieces, 129u);
}

TEST(PianettaBegin, SizeGoesAsFourSevenBitGroupsBeforeTheName)
{
    // 300 is 2 * 128 + 44, so the groups are 2C 02 00 00, lowest first.
    const Bytes message = QvPianettaBeginMessage(0x170007, 300, kName);
    const std::string name = "PN.UpdateImage.Compressed";
    // The explicit length of 15 keeps the zero bytes, at which a plain C string would end. The
    // literal is split before BIN because the B would otherwise be read as a further hex digit of
    // \x01.
    const std::string text = std::string("\xF0\x00\x3F\x2A\x17\x07\x01"
                                         "BIN "
                                         "\x2C\x02\x00\x00",
                                         15) +
                             name + "\xF7";
    EXPECT_EQ(message, Bytes(text.begin(), text.end()));
    EXPECT_EQ(message.size(), 16 + name.size());

    const Bytes largest = QvPianettaBeginMessage(0x170007, 32767, kName);
    ASSERT_GE(largest.size(), 15u);
    // 32767 = 127 + 127 * 128 + 1 * 16384, which gives 7F 7F 01 00.
    EXPECT_EQ(Bytes(largest.begin() + 11, largest.begin() + 15), (Bytes{0x7F, 0x7F, 0x01, 0x00}));
}

// Refusal shows as an empty message. Both size limits are inclusive, 64 and 32767, and a name may
// have up to 127 characters.
TEST(PianettaBegin, SizesAndNamesOutsideTheLimitsAreRefused)
{
    EXPECT_TRUE(QvPianettaBeginMessage(0x170006, 63, kName).empty());
    EXPECT_TRUE(QvPianettaBeginMessage(0x170006, 32768, kName).empty());
    EXPECT_FALSE(QvPianettaBeginMessage(0x170006, 64, kName).empty());
    EXPECT_FALSE(QvPianettaBeginMessage(0x170006, 32767, kName).empty());
    const std::string longName(128, 'N');
    EXPECT_TRUE(QvPianettaBeginMessage(0x170006, 300, longName).empty());
    EXPECT_FALSE(QvPianettaBeginMessage(0x170006, 300, std::span(longName.data(), 127)).empty());
}

TEST(PianettaFileFilter, DescriptionNamesTheKeyboardOrStaysAsPassed)
{
    struct Case {
        u32 expected;
        const char* description;
    };
    for (const Case& c : {Case{0x170006, "Pianetta 25 Flash Files"}, Case{0x170007, "Pianetta 49 Flash Files"},
                          Case{0x150000, "as passed"}, Case{0xFFFFFFFF, "as passed"}}) {
        // The filter depends on the expected id alone, so the engine needs no device here. An id
        // other than the two keyboards leaves the description untouched, but the extension is
        // still set.
        QvHWUpdateEnginePianetta engine(nullptr, c.expected);
        QvStringEx description = "as passed";
        QvStringEx extension = "before";
        engine.GetFileFilter(description, extension);
        EXPECT_STREQ(description, c.description) << std::hex << c.expected;
        EXPECT_STREQ(extension, "pnf");
    }
}

}  // namespace
