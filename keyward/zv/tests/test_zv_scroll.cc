// The scroll bar on the headless port with synthetic tick times: thumb
// geometry and value mapping, dragging, held-track paging, held arrows, the
// wheel, the arrow-less option and the arrow routine's pixels.
#include "ZVArrowTick.h"
#include "ZVRootWidget.h"
#include "ZVScrollButton.h"
#include "ZVScrollThumb.h"
#include "ZVScrollWidget.h"
#include "ZVWindowPortTest.h"

#include "support/ZVNotifyLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace {

using Root = ZVRootWidget;
using zvtest::NotifyLog;

constexpr ZVColor kInk{20, 30, 40, 255};
constexpr ZVColor kTrack{230, 230, 230, 255};

// ---- thumb geometry ----

struct GeometryCase {
    const char* name;
    ZVRect rect;
    i32 visible;
    i32 total;
    i32 thumbLength;
    i32 maxPos;
    i32 maxValue;
    i32 value;  // set after the range
    i32 pos;    // where that value puts the thumb
};

class ZVScrollThumbGeometryTest : public testing::TestWithParam<GeometryCase> {};

// A standalone thumb, attached to no window, takes the range from SetScrollRange, whose two
// leading arguments are the visible and total amounts, followed by the line step and the page
// step. The value restarts at 0 after that call, so the position is checked only once a value has
// been set.
TEST_P(ZVScrollThumbGeometryTest, ThumbLengthRangeAndPosition)
{
    const GeometryCase& c = GetParam();
    ZVScrollThumb thumb(3, c.rect, kInk, kTrack);
    thumb.SetScrollRange(c.visible, c.total, 1, 10);
    EXPECT_EQ(thumb.GetThumbLength(), c.thumbLength);
    EXPECT_EQ(thumb.GetMaxThumbPos(), c.maxPos);
    EXPECT_EQ(thumb.GetMinVal(), 0);
    EXPECT_EQ(thumb.GetMaxVal(), c.maxValue);
    EXPECT_EQ(thumb.GetVal(), 0);
    // Values past the end are clamped: the AllVisibleFillsTheTrack row sets 5 where the largest
    // value is 0, and both value and position stay at 0. That is why the check that maps the
    // position back compares with the smaller of c.value and c.maxValue.
    thumb.SetVal(c.value, false, false);
    EXPECT_EQ(thumb.GetThumbPos(), c.pos);
    EXPECT_EQ(thumb.ThumbPosToVal(), std::min(c.value, c.maxValue)) << "the position maps back";
}

// The largest total a range can hold. Multiplying it by a track length of 200 in 32 bits would
// overflow, so the rows using it need wider or otherwise careful arithmetic to pass.
constexpr i32 kMax = std::numeric_limits<i32>::max();

// Worked row TenOfHundred: the track is 200 long, so the thumb is 200 * 10 / 100 = 20 and can
// travel 180; values run to 100 - 10 = 90, and 45 lands at 180 * 45 / 90 = 90. One of a hundred
// would give a thumb of 2, which is raised to the bar's thickness of 16, leaving 184. An inverted
// rectangle counts as length 0, and a zero or negative visible amount or total fills the track.
// The longer side of the rectangle picks the axis, so the Across row gives the same numbers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZVScrollThumbGeometryTest,
    testing::Values(
        GeometryCase{"TenOfHundred", {0, 0, 16, 200}, 10, 100, 20, 180, 90, 45, 90},
        GeometryCase{"TenOfHundredAcross", {0, 0, 200, 16}, 10, 100, 20, 180, 90, 90, 180},
        GeometryCase{"OneOfHundredKeepsTheBarsThickness", {0, 0, 16, 200}, 1, 100, 16, 184, 99, 99, 184},
        GeometryCase{"AllVisibleFillsTheTrack", {0, 0, 16, 200}, 100, 100, 200, 0, 0, 5, 0},
        GeometryCase{"MoreThanAllVisible", {0, 0, 16, 200}, 150, 100, 200, 0, 0, 0, 0},
        GeometryCase{"NothingToShow", {0, 0, 16, 200}, 0, 0, 200, 0, 0, 0, 0},
        GeometryCase{"HugeTotalDoesNotOverflow", {0, 0, 16, 200}, 1000, kMax, 16, 184, kMax - 1000, kMax - 1000, 184},
        GeometryCase{"HugeTotalHalfWay", {0, 0, 16, 200}, 1, kMax, 16, 184, kMax - 1, (kMax - 1) / 2, 92},
        GeometryCase{"EmptyRectHasAnEmptyThumb", {0, 0, 0, 0}, 10, 100, 0, 0, 90, 0, 0},
        GeometryCase{"InvertedTrackHasAnEmptyThumb", {0, 0, -5, -10}, 10, 100, 0, 0, 90, 0, 0},
        GeometryCase{"InvertedTrackAllVisible", {0, 0, -5, -10}, 100, 100, 0, 0, 0, 0, 0},
        GeometryCase{"NegativeSizesShowAll", {0, 0, 16, 200}, -5, -1, 200, 0, 0, 0, 0},
        GeometryCase{"NegativeVisibleShowsAll", {0, 0, 16, 200}, -5, 100, 200, 0, 0, 0, 0}),
    [](const testing::TestParamInfo<GeometryCase>& info) { return info.param.name; });

TEST(ZVScrollThumbTest, ALongerTrackKeepsTheValueAndRefitsTheThumb)
{
    ZVScrollThumb thumb(3, {0, 0, 16, 200}, kInk, kTrack);
    thumb.SetScrollRange(10, 100, 1, 10);
    thumb.SetVal(45, false, false);
    // Resizing must recompute the thumb from the kept range. With 400 pixels the thumb is 400 * 10
    // / 100 = 40, the travel 360, and the value 45 of 90 moves from 90 to 180.
    thumb.SetRect({0, 0, 16, 400}, false);
    EXPECT_EQ(thumb.GetThumbLength(), 40);
    EXPECT_EQ(thumb.GetMaxThumbPos(), 360);
    EXPECT_EQ(thumb.GetVal(), 45);
    EXPECT_EQ(thumb.GetThumbPos(), 180);
}

// ---- the scroll bar in a window ----

class ZVScrollTest : public testing::Test {
protected:
    // A vertical bar at (100, 20), 16 wide and 200 long.
    ZVScrollWidget* MakeBar(ZVScrollWidget::OPTION_FLAGS options)
    {
        // The bar goes to the root as a raw pointer and the tests never delete it. Its rectangle
        // is in the root's coordinates, while the bar's own children are placed relative to its
        // top left corner.
        auto* bar = new ZVScrollWidget(QvFourCC("scrl"), {kLeft, kTop, kLeft + 16, kTop + 200}, kInk, kTrack, options);
        root->AddChild(bar, false);
        return bar;
    }
    // The y passed to these three helpers counts from the top of the bar, and x is fixed at the
    // middle of its 16 pixel thickness. Events go through the root, so hit testing and the routing
    // of a held mouse to the pressed widget are exercised too.
    void Press(i32 y) { root->HandleMouseEvent(Root::kMouseDown, 0, {kLeft + 8, kTop + y}, 0); }
    void MoveTo(i32 y) { root->HandleMouseEvent(Root::kMouseMove, 0, {kLeft + 8, kTop + y}, 0); }
    void Release(i32 y) { root->HandleMouseEvent(Root::kMouseUp, 0, {kLeft + 8, kTop + y}, 0); }

    static constexpr i32 kLeft = 100;
    static constexpr i32 kTop = 20;
    ZVWindowPortTest port{320, 240};
    Root* root = port.GetRootWidget();
};

// The press at 10 grabs the 20 pixel thumb 10 pixels below its top, and that distance is kept for
// the whole drag: the mouse at 17 puts the thumb at 7. Its value is 7 * 90 / 180 = 3.5, cut to 3.
TEST_F(ZVScrollTest, DraggingMovesTheThumbWithTheMouseAndTheValueWithIt)
{
    ZVScrollWidget* bar = MakeBar(ZVScrollWidget::kOptionNoArrows);
    bar->SetScrollRange(10, 100, 1, 10, 0, false);
    ZVScrollThumb* thumb = bar->GetThumb();
    Press(10);
    ASSERT_TRUE(thumb->IsDragging());
    struct Step {
        i32 y;
        i32 pos;
        i32 value;
    };
    // The thumb keeps the dragged position even where the value maps back elsewhere.
    for (const Step& step : {Step{17, 7, 3}, Step{100, 90, 45}, Step{400, 180, 90}, Step{-300, 0, 0}}) {
        MoveTo(step.y);
        EXPECT_EQ(thumb->GetThumbPos(), step.pos) << "y " << step.y;
        EXPECT_EQ(thumb->GetVal(), step.value) << "y " << step.y;
        EXPECT_EQ(bar->GetVal(), step.value) << "the bar carries the thumb's value";
    }
    Release(0);
    EXPECT_FALSE(thumb->IsDragging());
}

// With 100 of 100 visible the thumb covers the whole track and its travel is 0, so the press at
// 100 hits the thumb and the move has nowhere to take it. Mapping a position to a value must also
// cope with that zero travel.
TEST_F(ZVScrollTest, AFullThumbCannotBeDragged)
{
    ZVScrollWidget* bar = MakeBar(ZVScrollWidget::kOptionNoArrows);
    bar->SetScrollRange(100, 100, 1, 10, 0, false);
    Press(100);
    MoveTo(150);
    EXPECT_EQ(bar->GetThumb()->GetThumbPos(), 0);
    EXPECT_EQ(bar->GetVal(), 0);
}

// Holding the track below the thumb of a 16 x 200 track (visible 10 of 100,
// page 10): one page at once, one after 500 ms, then 2 and 3 pages every
// 100 ms, until the thumb reaches the mouse and dragging takes over. The
// tick times lie just before the 32-bit wrap, far from ZVGetCurrentTime:
// the bar counts in the ticks' clock alone.
TEST_F(ZVScrollTest, HeldTrackPagesFasterUntilTheThumbReachesTheMouse)
{
    ZVScrollWidget* bar = MakeBar(ZVScrollWidget::kOptionNoArrows);
    bar->SetScrollRange(10, 100, 1, 10, 0, false);
    NotifyLog log(*bar);
    // The first tick is 256 ms before the wrap, so the tick at +500 arrives as 244. Elapsed time
    // therefore has to come from unsigned subtraction; comparing the raw times would go wrong
    // here.
    constexpr u32 kStart = 0xFFFFFF00u;
    Press(190);
    EXPECT_EQ(bar->GetVal(), 10) << "one page at once";
    struct Tick {
        u32 after;  // ms after the first tick following the press
        i32 value;
        bool dragging;
    };
    // Both waits must be exceeded, not just reached: +500 does nothing and +501 steps. The next
    // wait counts from the tick that stepped, so +601 is exactly 100 ms later and does nothing,
    // while +602 adds two pages. At +804 three pages from 70 would give 100, clamped to 90; the
    // thumb then spans 180 to 200, covers the mouse at 190 and starts dragging.
    const Tick ticks[] = {
        {0, 10, false},   {500, 10, false}, {501, 20, false}, {601, 20, false},
        {602, 40, false}, {703, 70, false}, {804, 90, true},  {1000, 90, true},
    };
    u32 timedSteps = 0;
    for (const Tick& tick : ticks) {
        // Clearing before each tick drops the notification of the press itself, leaving only those
        // sent during timed steps. The four counted are at +501, +602, +703 and +804.
        log.codes.clear();
        root->HandleTimer(kStart + tick.after);
        EXPECT_EQ(bar->GetVal(), tick.value) << "at +" << tick.after;
        EXPECT_EQ(bar->GetThumb()->IsDragging(), tick.dragging) << "at +" << tick.after;
        timedSteps += static_cast<u32>(std::count(log.codes.begin(), log.codes.end(), ZVWidget::kNotifyValueByUser));
    }
    EXPECT_EQ(timedSteps, 4u) << "notification 3 after each timed step";
    // Dragging began with the mouse at 190 on a thumb at 180, so the grab distance is 10: the
    // mouse at 150 gives position 140 and value 140 * 90 / 180 = 70.
    MoveTo(150);
    EXPECT_EQ(bar->GetThumb()->GetThumbPos(), 140) << "the thumb now follows the mouse";
    EXPECT_EQ(bar->GetVal(), 70);
}

// The value 90 puts the thumb at 180, so a press at 5 pages backwards, at once to 80. The tick at
// 1000 only starts the delay, and the one at 1501 makes the step to 70. After the release, 1700
// would be late enough for another step, so an unchanged 70 shows that the hold has ended.
TEST_F(ZVScrollTest, HeldTrackAboveTheThumbPagesBackAndReleaseStopsIt)
{
    ZVScrollWidget* bar = MakeBar(ZVScrollWidget::kOptionNoArrows);
    bar->SetScrollRange(10, 100, 1, 10, 90, false);
    Press(5);
    EXPECT_EQ(bar->GetVal(), 80);
    root->HandleTimer(1000);
    root->HandleTimer(1501);
    EXPECT_EQ(bar->GetVal(), 70);
    Release(5);
    root->HandleTimer(1700);
    root->HandleTimer(2500);
    EXPECT_EQ(bar->GetVal(), 70);
}

// The press still pages once from 0 to 10; the option stops only the timed repeats. The tick at
// 600 is past the 500 ms delay counted from tick 0, and those after it are spaced to catch a late
// repeat.
TEST_F(ZVScrollTest, NoPagingOptionPagesOnceOnly)
{
    ZVScrollWidget* bar = MakeBar(static_cast<ZVScrollWidget::OPTION_FLAGS>(ZVScrollWidget::kOptionNoArrows |
                                                                            ZVScrollWidget::kOptionNoPaging));
    bar->SetScrollRange(10, 100, 1, 10, 0, false);
    Press(190);
    for (u32 at : {0u, 600u, 700u, 800u, 900u})
        root->HandleTimer(at);
    EXPECT_EQ(bar->GetVal(), 10);
}

// Holding the increment arrow: one line per 100 ms after 500 ms (7), and one
// more on release (6).
TEST_F(ZVScrollTest, HeldArrowRepeatsAfterTheDelayAndStepsOnceMoreOnRelease)
{
    ZVScrollWidget* bar = MakeBar(ZVScrollWidget::kOptionNone);
    bar->SetScrollRange(10, 100, 1, 10, 0, false);
    NotifyLog log(*bar);
    Press(195);
    EXPECT_TRUE(bar->GetIncrementButton()->IsPressed());
    EXPECT_EQ(bar->GetVal(), 0) << "a press alone does not step";
    struct Tick {
        u32 at;
        i32 value;
    };
    for (const Tick& tick :
         {Tick{7000, 0}, Tick{7500, 0}, Tick{7501, 1}, Tick{7601, 1}, Tick{7602, 2}, Tick{7700, 2}, Tick{7703, 3}}) {
        root->HandleTimer(tick.at);
        EXPECT_EQ(bar->GetVal(), tick.value) << "at " << tick.at;
    }
    // The release ends the repeats and counts as a click, which adds the last line, 3 to 4. The
    // log must therefore hold three repeat notifications and one click.
    Release(195);
    EXPECT_EQ(bar->GetVal(), 4);
    EXPECT_FALSE(bar->GetIncrementButton()->IsPressed());
    EXPECT_EQ(std::count(log.codes.begin(), log.codes.end(), ZVWidget::kNotifyAutoRepeat), 3);
    EXPECT_EQ(std::count(log.codes.begin(), log.codes.end(), ZVWidget::kNotifyClick), 1);
    root->HandleTimer(9000);
    EXPECT_EQ(bar->GetVal(), 4) << "no repeats after the release";
}

// With a line step of 3 the value changes on the release: 30 stays during the press and becomes 33
// after it. Two clicks at 4, inside the decrement button, then take it back by 6 to 27.
TEST_F(ZVScrollTest, ShortClicksOnEitherArrowStepOneLineOnRelease)
{
    ZVScrollWidget* bar = MakeBar(ZVScrollWidget::kOptionNone);
    bar->SetScrollRange(10, 100, 3, 10, 30, false);
    Press(195);
    EXPECT_EQ(bar->GetVal(), 30);
    Release(195);
    EXPECT_EQ(bar->GetVal(), 33);
    Press(4);
    Release(4);
    Press(4);
    Release(4);
    EXPECT_EQ(bar->GetVal(), 27);
}

TEST_F(ZVScrollTest, WheelStepsLinesBackForPositiveDeltas)
{
    ZVScrollWidget* bar = MakeBar(ZVScrollWidget::kOptionNone);
    bar->SetScrollRange(10, 100, 2, 10, 50, false);
    struct Wheel {
        i32 delta;
        i32 value;
    };
    // Each delta is multiplied by the line step of 2 and subtracted: 50 - 1 * 2 = 48, then 48 + 3
    // * 2 = 54. The deltas of -100 and 100 would overshoot and are clamped to 90 and 0.
    for (const Wheel& wheel : {Wheel{1, 48}, Wheel{-3, 54}, Wheel{0, 54}, Wheel{-100, 90}, Wheel{100, 0}}) {
        root->HandleMouseEvent(Root::kMouseWheel, wheel.delta, {kLeft + 8, kTop + 100}, 0);
        EXPECT_EQ(bar->GetVal(), wheel.value) << "delta " << wheel.delta;
    }
}

// The steps build on each other, so each expected value is the one before it plus or minus a line
// of 2 or a page of 10. Down, Minus and Left go forward while Up, Equals and Right go back, and a
// key without a meaning, such as A, leaves the value alone.
TEST_F(ZVScrollTest, KeysStepTheThumbByLinesAndPages)
{
    ZVScrollThumb thumb(3, {0, 0, 16, 200}, kInk, kTrack);
    thumb.SetScrollRange(10, 100, 2, 10);
    thumb.SetVal(50, false, false);
    struct Key {
        eZVKey key;
        i32 value;
    };
    for (const Key& key :
         {Key{kZVKeyDown, 52}, Key{kZVKeyMinus, 54}, Key{kZVKeyLeft, 56}, Key{kZVKeyUp, 54}, Key{kZVKeyEquals, 52},
          Key{kZVKeyRight, 50}, Key{kZVKeyPageDown, 60}, Key{kZVKeyPageUp, 50}, Key{kZVKeyA, 50}}) {
        thumb.OnKeyDown(key.key, 0, false);
        EXPECT_EQ(thumb.GetVal(), key.value) << "key " << key.key;
    }
}

TEST_F(ZVScrollTest, NoArrowsOptionHidesTheButtonsAndGivesTheThumbTheBar)
{
    ZVScrollWidget* bar = MakeBar(ZVScrollWidget::kOptionNoArrows);
    EXPECT_FALSE(bar->GetDecrementButton()->IsVisible());
    EXPECT_FALSE(bar->GetIncrementButton()->IsVisible());
    EXPECT_EQ(bar->GetThumb()->GetRect(), (ZVRect{0, 0, 16, 200}));

    // Each button is a square as wide as the bar, 16 by 16, at either end. The thumb's track runs
    // from 15 to 185, not 16 to 184, so it overlaps each button by a pixel.
    ZVScrollWidget* arrows = MakeBar(ZVScrollWidget::kOptionNone);
    EXPECT_TRUE(arrows->GetDecrementButton()->IsVisible());
    EXPECT_EQ(arrows->GetDecrementButton()->GetRect(), (ZVRect{0, 0, 16, 16}));
    EXPECT_EQ(arrows->GetIncrementButton()->GetRect(), (ZVRect{0, 184, 16, 200}));
    EXPECT_EQ(arrows->GetThumb()->GetRect(), (ZVRect{0, 15, 16, 185})) << "one pixel over each button";

    // Changing the options later only hides the buttons. The track reaches the full 0 to 200 when
    // the option is given at construction, so code that relies on that layout cannot get it from
    // SetOptions alone.
    arrows->SetOptions(ZVScrollWidget::kOptionNoArrows, false);
    EXPECT_FALSE(arrows->GetIncrementButton()->IsVisible());
    EXPECT_EQ(arrows->GetThumb()->GetRect(), (ZVRect{0, 15, 16, 185})) << "the options leave the thumb in place";
}

// The bar is built standing and then made wider than high, so the new rectangle alone must turn
// the buttons, move the increment button to 200 - 16 = 184 and lay the thumb's track out along x.
TEST_F(ZVScrollTest, ALyingBarTurnsItsArrowsSideways)
{
    ZVScrollWidget* bar = MakeBar(ZVScrollWidget::kOptionNone);
    bar->SetRect({0, 0, 200, 16}, false);
    EXPECT_EQ(bar->GetDecrementButton()->GetOrientation(), ZVWidget::kOrientLeft);
    EXPECT_EQ(bar->GetIncrementButton()->GetOrientation(), ZVWidget::kOrientRight);
    EXPECT_EQ(bar->GetIncrementButton()->GetRect(), (ZVRect{184, 0, 200, 16}));
    EXPECT_EQ(bar->GetThumb()->GetRect(), (ZVRect{15, 0, 185, 16}));
}

// ---- the arrow routine ----

struct ArrowCase {
    const char* name;
    ZVWidget::eOrientation orientation;
    // Whether (x, y) of the arrow's box belongs to the triangle, with n the size.
    bool (*inside)(i32 x, i32 y, i32 n);
};

class ZVArrowTickTest : public testing::TestWithParam<ArrowCase> {};

// The whole 32 by 32 port is compared with the case's predicate, so stray pixels outside the arrow
// fail as well as gaps inside it. The origin differs in x and y to show up swapped coordinates.
TEST_P(ZVArrowTickTest, DrawsAFilledTriangleOfOnePixelLines)
{
    const ArrowCase& c = GetParam();
    constexpr i32 kSize = 4;
    constexpr ZVPoint kOrigin{6, 5};
    ZVWindowPortTest port{32, 32};
    ZVDrawContext& context = port.GetDrawContext();
    context.FillRect({0, 0, 31, 31}, {255, 255, 255, 255});
    ZVDrawArrowTick(&context, kOrigin, c.orientation, kSize, {0, 0, 0, 255});
    EXPECT_EQ(context.GetOrigin(), (ZVPoint{0, 0})) << "the origin comes back";
    std::vector<std::pair<i32, i32>> wrong;
    for (i32 y = 0; y < 32; ++y) {
        for (i32 x = 0; x < 32; ++x) {
            const i32 ax = x - kOrigin.x;
            const i32 ay = y - kOrigin.y;
            const bool expected = c.inside != nullptr && c.inside(ax, ay, kSize);
            // Only opaque black counts as drawn, so a blended edge pixel inside the triangle is
            // reported as a difference.
            const bool black = port.GetPixel({x, y}) == 0xFF000000u;
            if (expected != black)
                wrong.emplace_back(x, y);
        }
    }
    // The streamed message is evaluated only when the expectation fails, so wrong.front() is not
    // called on an empty vector.
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " pixels differ, first at " << wrong.front().first << ","
                               << wrong.front().second;
}

// For n = 4 row 0 spans x from 0 to 8 and each lower row loses a pixel at both ends, down to the
// tip at (4, 4). The box is thus 2n + 1 by n + 1 pixels.
bool InDown(i32 x, i32 y, i32 n)
{
    return y >= 0 && y <= n && x >= y && x <= 2 * n - y;
}
// The other directions reuse InDown: flipping y turns the tip up, swapping x and y points it
// right, and swapping with a flip points it left.
bool InUp(i32 x, i32 y, i32 n)
{
    return InDown(x, n - y, n);
}
bool InRight(i32 x, i32 y, i32 n)
{
    return InDown(y, x, n);
}
bool InLeft(i32 x, i32 y, i32 n)
{
    return InDown(y, n - x, n);
}

// The orientation 7 matches none of the four directions and must draw nothing, yet still leave the
// context's origin at (0, 0).
INSTANTIATE_TEST_SUITE_P(
    Directions, ZVArrowTickTest,
    testing::Values(ArrowCase{"Up", ZVWidget::kOrientUp, InUp}, ArrowCase{"Right", ZVWidget::kOrientRight, InRight},
                    ArrowCase{"Down", ZVWidget::kOrientDown, InDown}, ArrowCase{"Left", ZVWidget::kOrientLeft, InLeft},
                    ArrowCase{"Unknown", static_cast<ZVWidget::eOrientation>(7), nullptr}),
    [](const testing::TestParamInfo<ArrowCase>& info) { return info.param.name; });

}  // namespace
