// The plain rules behind the control wrappers: the dimmed look of a
// disabled image pane and the edit fields' key filters.
#include "QvEditKeyFilter.h"
#include "QvImageDimming.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Packs alpha into the top byte, then red, green and blue: Argb(1, 217, 90, 217) is 0x01D95AD9.
// Each argument must stay within 0 to 255, or it spills into the channel above.
u32 Argb(u32 a, u32 r, u32 g, u32 b)
{
    return a << 24 | r << 16 | g << 8 | b;
}

// Both pixels are in Argb order, and alpha is the same before and after dimming.
struct DimCase {
    u32 premultiplied;
    u32 dimmed;
};

class DimPixelTest : public ::testing::TestWithParam<DimCase> {};

TEST_P(DimPixelTest, UnpremultipliesOnlyPartlyClearPixelsThenHalvesAndLifts)
{
    EXPECT_EQ(QvDimPixel(GetParam().premultiplied), GetParam().dimmed);
}

// Divisions round down: opaque 3 gives 3 / 2 + 90 = 91. In the last row blue 11 at alpha 10 comes
// to 11 * 255 / 10 = 280, which must be held to 255 before halving to give 217; unheld it would
// give 230.
INSTANTIATE_TEST_SUITE_P(Alphas, DimPixelTest,
                         ::testing::Values(
                             // Clear: nothing to unpremultiply, the colours still lift by 90.
                             DimCase{Argb(0, 0, 0, 0), Argb(0, 90, 90, 90)},
                             // Alpha 1: a colour of 1 is full intensity.
                             DimCase{Argb(1, 1, 0, 1), Argb(1, 217, 90, 217)},
                             // Alpha 128: 64 * 255 / 128 = 127, 127 / 2 + 90 = 153.
                             DimCase{Argb(128, 64, 128, 0), Argb(128, 153, 217, 90)},
                             // Alpha 254: 254 * 255 / 254 = 255; 100 * 255 / 254 = 100.
                             DimCase{Argb(254, 254, 100, 1), Argb(254, 217, 140, 90)},
                             // Opaque: taken as it is.
                             DimCase{Argb(255, 255, 128, 0), Argb(255, 217, 154, 90)},
                             DimCase{Argb(255, 1, 2, 3), Argb(255, 90, 91, 91)},
                             // A colour above its alpha (not valid premultiplied data) stays within a byte.
                             DimCase{Argb(10, 200, 255, 11), Argb(10, 217, 217, 217)}));

TEST(DimImageTest, RewritesEveryPixelOfEveryRowAndLeavesTheRowPadding)
{
    constexpr int kWidth = 3;
    constexpr int kHeight = 2;
    constexpr int kStride = 16;  // one spare pixel a row
    u8 data[kStride * kHeight];
    // The fill marks the padding, so a write past the third pixel of a row shows up as a changed
    // byte.
    std::memset(data, 0xEE, sizeof data);
    const u32 opaqueWhite = Argb(255, 255, 255, 255);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            std::memcpy(data + y * kStride + x * 4, &opaqueWhite, 4);

    QvDimImage(data, kWidth, kHeight, kStride);

    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            u32 pixel;
            // Copied out with memcpy because a byte array promises no alignment for a u32.
            std::memcpy(&pixel, data + y * kStride + x * 4, 4);
            EXPECT_EQ(pixel, Argb(255, 217, 217, 217)) << x << "," << y;
        }
        // Bytes 12 to 15 of each row lie beyond the three pixels and must still hold the fill.
        for (int i = kWidth * 4; i < kStride; ++i)
            EXPECT_EQ(data[y * kStride + i], 0xEE);
    }
}

struct DigitsCase {
    const char* inserted;
    bool taken;
};

class DigitsOnlyTest : public ::testing::TestWithParam<DigitsCase> {};

TEST_P(DigitsOnlyTest, TakesDigitsMinusAndLineKeysOnly)
{
    EXPECT_EQ(QvDigitsOnlyTakes(GetParam().inserted), GetParam().taken) << GetParam().inserted;
}

// An insertion is taken or refused as a whole: "12a" fails for its one letter, and the empty text
// passes because nothing in it offends. The Arabic-Indic digit is refused, so only ASCII digits
// count.
INSTANTIATE_TEST_SUITE_P(Texts, DigitsOnlyTest,
                         ::testing::Values(DigitsCase{"0123456789", true}, DigitsCase{"-12", true},
                                           DigitsCase{"\t\r\n\b", true}, DigitsCase{"\x1c\x1f", true},
                                           DigitsCase{"", true}, DigitsCase{"12a", false}, DigitsCase{"+1", false},
                                           DigitsCase{" ", false}, DigitsCase{"1.5", false},
                                           DigitsCase{"\xd9\xa3", false}));  // an Arabic-Indic three

// The current length and the limit are both in bytes.
struct LengthCase {
    size_t current;
    const char* inserted;
    u32 limit;
    bool taken;
};

class MaxLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(MaxLengthTest, CountsEveryInsertedByte)
{
    const LengthCase& row = GetParam();
    EXPECT_EQ(QvMaxLengthTakes(row.current, row.inserted, row.limit), row.taken);
}

// The length after inserting may reach the limit but not pass it: 3 + 1 = 4 is taken at limit 4, 4
// + 1 = 5 is not. An insertion that is too long is refused outright, not cut to fit. The empty
// insertion at length 9 shows that comparing the sum alone is not enough, as 9 + 0 is above 4 and
// still passes.
INSTANTIATE_TEST_SUITE_P(Sizes, MaxLengthTest,
                         ::testing::Values(LengthCase{3, "a", 4, true}, LengthCase{4, "a", 4, false},
                                           LengthCase{0, "123456", 4, false}, LengthCase{0, "1234", 4, true},
                                           // A two-byte character counts two.
                                           LengthCase{3, "\xc3\xa9", 4, false}, LengthCase{2, "\xc3\xa9", 4, true},
                                           // Inserting nothing passes, even past the limit.
                                           LengthCase{9, "", 4, true}, LengthCase{0, "a", 0, false}));

}  // namespace
