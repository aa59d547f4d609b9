// The plain rules under the adapters: the slider's detent, the length
// limit's count, and where an indexed image's frame lies.
#include "QvANSTextLimitFormatter.h"
#include "QvIndexedImageView.h"
#include "QvNSSliderCell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// --- Detent -----------------------------------------------------------------------------------------------

struct DragStep {
    // The pointer's x, in pixels; only its distance matters to the threshold.
    double x;
    // The value the drag would give if there were no detent.
    double proposed;
    double expected;
};

struct DetentCase {
    // Becomes the suffix of the test's name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    i32 detent;
    // A distance the pointer travels, not a difference in value; 0 turns the detent off.
    i32 threshold;
    i32 startValue;
    std::vector<DragStep> steps;  // a horizontal drag from x = 100
};

class SliderDetent : public testing::TestWithParam<DetentCase> {};

TEST_P(SliderDetent, HoldsTheValueUntilTheDragPassesTheThreshold)
{
    const DetentCase& c = GetParam();
    QvNSSliderCell cell;
    cell.SetDetent(c.detent, c.threshold);
    cell.StartTracking(c.startValue, QvSliderPoint{100, 50});
    // The steps share one cell and must run in order, because whether the value is held depends on
    // the steps before.
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const DragStep& step = c.steps[i];
        // y stays at 50, and the last argument, false, makes the cell measure along x.
        EXPECT_EQ(cell.ContinueTracking(QvSliderPoint{step.x, 50}, step.proposed, false), step.expected)
            << "step " << i << " at x " << step.x;
    }
}

// In notAtDetentMovesFreely the drag meets the detent at x 80, where 0.4 becomes 0. The distance
// then counts from 80, not from the start at 100: 83 is 3 pixels away and holds, 86 is 6 away and
// lets go. In detentAwayFromZero, 102 is 2 pixels from the start, under the threshold of 4, so 52
// is held at 50.
INSTANTIATE_TEST_SUITE_P(
    Drags, SliderDetent,
    testing::Values(
        // Detent 0, threshold 6: 5.9 pixels away still holds, 6 lets go.
        DetentCase{"holdsBelowThreshold", 0, 6, 0, {{103, 3, 0}, {105.9, 5, 0}, {94.1, -5, 0}, {106, 6, 6}}},
        DetentCase{"letsGoLeftward", 0, 6, 0, {{96, -4, 0}, {94, -6, -6}, {90, -10, -10}}},
        // A drag that did not start at the detent moves freely until it meets it.
        DetentCase{"notAtDetentMovesFreely", 0, 6, 20, {{98, 18, 18}, {80, 0.4, 0}, {83, 3, 0}, {86, 6, 6}}},
        DetentCase{"noThresholdNoDetent", 0, 0, 0, {{101, 1, 1}, {102, 2, 2}}},
        DetentCase{"detentAwayFromZero", 50, 4, 50, {{102, 52, 50}, {104, 54, 54}}}),
    [](const testing::TestParamInfo<DetentCase>& info) { return std::string(info.param.name); });

TEST(SliderDetentAxis, AVerticalSliderMeasuresAlongY)
{
    QvNSSliderCell cell;
    cell.SetDetent(0, 6);
    cell.StartTracking(0, QvSliderPoint{10, 10});
    // The pointer is 30 pixels off in x but only 15 - 10 = 5 in y, under the threshold of 6. The
    // next step is 6 off in y and none in x, and lets go.
    EXPECT_EQ(cell.ContinueTracking(QvSliderPoint{40, 15}, 9, true), 0) << "x must not count on a vertical slider";
    EXPECT_EQ(cell.ContinueTracking(QvSliderPoint{10, 16}, 6, true), 6);
}

// --- Length limit -----------------------------------------------------------------------------------------

struct LimitCase {
    const char* name;
    // Counted in UTF-16 units; zero or less means no limit.
    i32 limit;
    std::string text;
    bool valid;
};

class LengthLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(LengthLimit, CountsUtf16Units)
{
    const LimitCase& c = GetParam();
    EXPECT_EQ(QvANSTextLimitFormatter(c.limit).IsPartialStringValid(c.text), c.valid);
}

// In the emoji cases a and b count one each and the emoji two, 4 units in all: over a limit of 3,
// but just within 4. A count of characters would give 3 and accept both.
INSTANTIATE_TEST_SUITE_P(
    Texts, LengthLimit,
    testing::Values(LimitCase{"atLimit", 8, "12345678", true}, LimitCase{"oneOver", 8, "123456789", false},
                    // Two-byte characters count once each.
                    LimitCase{"accentedAtLimit", 4, "éééé", true},
                    // A character beyond the basic plane counts twice.
                    LimitCase{"emojiCountsTwice", 3, "ab😀", false}, LimitCase{"emojiFits", 4, "ab😀", true},
                    LimitCase{"noLimit", 0, std::string(500, 'x'), true},
                    LimitCase{"negativeIsNoLimit", -3, "abcdef", true}),
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

// --- Indexed frames ---------------------------------------------------------------------------------------

struct FrameCase {
    const char* name;
    u32 rows;
    u32 columns;
    // Counts from 0, along a row first and then down.
    i32 index;
    QvFrameRect expected;
};

class IndexedFrame : public testing::TestWithParam<FrameCase> {};

// A 120 x 80 image.
TEST_P(IndexedFrame, NumbersFramesRowByRowFromTheTopLeft)
{
    const FrameCase& c = GetParam();
    EXPECT_EQ(QvIndexedFrameRect(120, 80, c.rows, c.columns, c.index), c.expected);
}

// With 2 rows and 3 columns a frame is 120 / 3 = 40 wide and 80 / 2 = 40 high. Index 3 is row 3 /
// 3 = 1, column 3 % 3 = 0, so it starts at 0, 40. In the strip a frame is 120 / 4 = 30 wide, and
// index 3 starts at 90. Zero rows and columns give the whole image instead of a division by zero.
INSTANTIATE_TEST_SUITE_P(Frames, IndexedFrame,
                         testing::Values(FrameCase{"single", 1, 1, 0, {0, 0, 120, 80}},
                                         FrameCase{"firstOfGrid", 2, 3, 0, {0, 0, 40, 40}},
                                         FrameCase{"endOfFirstRow", 2, 3, 2, {80, 0, 40, 40}},
                                         FrameCase{"startOfSecondRow", 2, 3, 3, {0, 40, 40, 40}},
                                         FrameCase{"zeroCountsAsOne", 0, 0, 0, {0, 0, 120, 80}},
                                         FrameCase{"strip", 1, 4, 3, {90, 0, 30, 80}}),
                         [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

}  // namespace
