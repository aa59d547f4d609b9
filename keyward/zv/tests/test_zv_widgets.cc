// The image, push button and status bar widgets on the headless port: which
// sub-image they draw at what opacity, the aspect-fitted rectangle, the
// button's states through the root's mouse routing and Return, and the
// status bar's fill.
#include "ZVFontLookup.h"
#include "ZVImageWidget.h"
#include "ZVPanelWidget.h"
#include "ZVPushButtonWidget.h"
#include "ZVRootWidget.h"
#include "ZVStatusBarWidget.h"
#include "ZVStripImage.h"
#include "ZVWindowPortTest.h"

#include "support/ZVNotifyLog.h"
#include "support/ZVRecordingContext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zvtest::ImagePtr;
using zvtest::NotifyLog;
using zvtest::RecordingContext;
using zvtest::StripImage;

// Checks the widgets in two ways. DrawAlone lets a widget draw into a recording context, so a test
// can compare the sub-image index, opacity and target rectangle it asked for; other tests send
// events or redraw through the port and look at notifications, invalidations or pixels. The
// fixture supplies a panel under the root, and widgets that need a parent are added to it with
// new, while the rest live on the stack. Tables of cases drive the parameterised tests, with the
// expected results beside the inputs. Range is set before value throughout, as a value only has
// meaning within its range.
constexpr ZVColor kPanelColour{200, 210, 220, 255};
// One colour for each sub-image, in the order normal, pressed, focused, highlighted. Strips of
// one, two or three images use the same list, as the number of sub-images comes from StripImage's
// count argument.
const std::vector<u32> kStateColours = {0x808080, 0x204080, 0x40A040, 0xE0A020};

class ZVWidgetsTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZVLoadFontFile(QV_ZV_FONT_FILE)); }

    ZVWidgetsTest()
    {
        panel = new ZVPanelWidget(QvFourCC("panl"), ZVRect{0, 0, 300, 200}, kPanelColour, nullptr);
        port.GetRootWidget()->AddChild(panel, false);
    }

    // Draws the widget alone into the recorder, origin at its corner.
    void DrawAlone(ZVWidget& widget)
    {
        // The recorder keeps its entries between draws, so without this the checks that one draw
        // yields exactly one image would count earlier draws too.
        recorder.Clear();
        widget.OnDraw(&recorder);
    }

    // The port must stay declared before the recorder: members are constructed in this order, and
    // the recorder's initialiser asks the port for its draw context.
    ZVWindowPortTest port{320, 240};
    ZVPanelWidget* panel;
    RecordingContext recorder{port.GetDrawContext()};
};

// ---- image widget ----

struct ImageDrawCase {
    const char* name;
    i32 rangeMax;  // widened beyond the last sub-image where needed
    i32 value;
    bool ownEnabled;
    bool parentEnabled;
    i32 index;
    float alpha;
};

class ZVImageWidgetDrawTest : public ZVWidgetsTest, public testing::WithParamInterface<ImageDrawCase> {};

TEST_P(ZVImageWidgetDrawTest, DrawsTheValuesSubImageAtItsOpacity)
{
    const ImageDrawCase& c = GetParam();
    const ImagePtr image = StripImage(10, 10, 4, kStateColours);
    auto* widget = new ZVImageWidget(1, ZVPoint{5, 5}, image.get(), 0.8f, ZVImageWidget::kUnscaled);
    panel->AddChild(widget, false);
    // The strip ends at sub-image 3, so the range is widened to 10 before value 7 goes in. The
    // value is then within range but has no sub-image, and the draw falls back to sub-image 0.
    widget->SetValRange(0, c.rangeMax, false);
    widget->SetVal(c.value, false, false);
    widget->Enable(c.ownEnabled, false);
    panel->Enable(c.parentEnabled, false);

    DrawAlone(*widget);
    ASSERT_EQ(recorder.images.size(), 1u);
    EXPECT_EQ(recorder.images[0].index, c.index);
    EXPECT_FLOAT_EQ(recorder.images[0].alpha, c.alpha);
}

// The widget's own opacity is 0.8, and being disabled halves it to 0.4, whether the widget itself
// or its parent panel is the disabled one.
const ImageDrawCase kImageDrawCases[] = {
    {"ValueChoosesTheSubImage", 3, 2, true, true, 2, 0.8f},
    {"PastTheLastSubImageDrawsTheFirst", 10, 7, true, true, 0, 0.8f},
    {"DisabledHalvesTheOpacity", 3, 1, false, true, 1, 0.4f},
    {"DisabledParentHalvesTheOpacity", 3, 3, true, false, 3, 0.4f},
};

INSTANTIATE_TEST_SUITE_P(Values, ZVImageWidgetDrawTest, testing::ValuesIn(kImageDrawCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The highest value is the number of sub-images less one. Going from four images to two lowers it
// from 3 to 1 and pulls the current value 3 down with it; without an image both are 0 and nothing
// is drawn.
TEST_F(ZVWidgetsTest, ImageWidgetRangeFollowsItsImage)
{
    const ImagePtr four = StripImage(10, 10, 4, kStateColours);
    const ImagePtr two = StripImage(10, 10, 2, kStateColours);
    ZVImageWidget widget(1, ZVRect{0, 0, 20, 20}, four.get(), 1.0f, ZVImageWidget::kUnscaled);
    EXPECT_EQ(widget.GetMaxVal(), 3);
    widget.SetVal(3, false, false);

    widget.SetImage(two.get(), false);
    EXPECT_EQ(widget.GetMaxVal(), 1);
    EXPECT_EQ(widget.GetVal(), 1);

    widget.SetImage(nullptr, false);
    EXPECT_EQ(widget.GetMaxVal(), 0);
    EXPECT_EQ(widget.GetVal(), 0);
    DrawAlone(widget);
    EXPECT_TRUE(recorder.images.empty());
}

TEST_F(ZVWidgetsTest, ImageWidgetScaleModesChooseWhereTheImageGoes)
{
    const ImagePtr image = StripImage(20, 10, 1, kStateColours);
    ZVImageWidget widget(1, ZVRect{0, 0, 100, 100}, image.get(), 1.0f, ZVImageWidget::kUnscaled);
    struct Case {
        i32 mode;
        std::vector<ZVRect> drawn;  // unscaled images show as an empty rect at their corner
    };
    // The 20 by 10 image is twice as wide as high, so fitting it into 100 by 100 gives 100 by 50,
    // with 25 rows left free above and below. Mode 7 is none of the three modes listed and draws
    // nothing.
    const Case cases[] = {
        {ZVImageWidget::kUnscaled, {{0, 0, 0, 0}}},
        {ZVImageWidget::kStretched, {{0, 0, 100, 100}}},
        {ZVImageWidget::kAspectFit, {{0, 25, 100, 75}}},
        {7, {}},
    };
    for (const Case& c : cases) {
        widget.SetScaleMode(static_cast<ZVImageWidget::eScaleMode>(c.mode), false);
        DrawAlone(widget);
        std::vector<ZVRect> drawn;
        for (const auto& drawnImage : recorder.images)
            drawn.push_back(drawnImage.into);
        // The sizes must match before the loop below, which indexes both lists with the same i.
        ASSERT_EQ(drawn.size(), c.drawn.size()) << c.mode;
        for (size_t i = 0; i < drawn.size(); ++i) {
            EXPECT_EQ(drawn[i].left, c.drawn[i].left);
            EXPECT_EQ(drawn[i].top, c.drawn[i].top);
            EXPECT_EQ(drawn[i].right, c.drawn[i].right);
            EXPECT_EQ(drawn[i].bottom, c.drawn[i].bottom);
        }
    }
    // The widget still holds mode 7 from the last case, so this shows that the setter replaces the
    // mode whatever it was.
    widget.SetDrawScaled(true, false);
    EXPECT_EQ(widget.GetScaleMode(), ZVImageWidget::kStretched);
    widget.SetDrawScaled(false, false);
    EXPECT_FALSE(widget.IsDrawScaled());
}

struct AspectCase {
    const char* name;
    u32 imageWidth, imageHeight;
    i32 width, height;
    ZVRect expected;
};

class ZVAspectRectTest : public testing::TestWithParam<AspectCase> {};

TEST_P(ZVAspectRectTest, FitsTheSubImageAndCentresIt)
{
    const AspectCase& c = GetParam();
    // The strip holds three sub-images, so a fit that took the proportions of the whole strip
    // instead of one sub-image would miss the expected rectangles.
    const ImagePtr image = StripImage(c.imageWidth, c.imageHeight, 3, {0x102030});
    // The widget sits at (40, 30), yet the expected rectangles start from 0: the result is in the
    // widget's own coordinates.
    const ZVImageWidget widget(1, ZVRect{40, 30, 40 + c.width, 30 + c.height}, image.get(), 1.0f,
                               ZVImageWidget::kAspectFit);
    const ZVRect rect = widget.CalculateAspectRect();
    EXPECT_EQ(rect.left, c.expected.left);
    EXPECT_EQ(rect.top, c.expected.top);
    EXPECT_EQ(rect.right, c.expected.right);
    EXPECT_EQ(rect.bottom, c.expected.bottom);
}

// The fitted side is rounded to the nearest pixel, while half of the space left over is truncated.
// A 3 by 2 image in 10 by 10 gets height 6.67, so 7, and 3 / 2 = 1 row above it. A 4 by 3 image in
// 10 by 7 gets width 9.33, so 9, and 1 / 2 = 0 columns to its left.
const AspectCase kAspectCases[] = {
    {"WideImageFitsTheWidth", 20, 10, 100, 100, {0, 25, 100, 75}},
    {"TallImageFitsTheHeight", 10, 20, 100, 100, {25, 0, 75, 100}},
    {"SquareImageInAWideWidget", 30, 30, 100, 50, {25, 0, 75, 50}},
    {"EqualRatiosFitTheWidth", 10, 5, 40, 20, {0, 0, 40, 20}},
    {"RoundsTheFittedHeight", 3, 2, 10, 10, {0, 1, 10, 8}},
    {"RoundsTheFittedWidthAndTruncatesTheHalf", 4, 3, 10, 7, {0, 0, 9, 7}},
};

INSTANTIATE_TEST_SUITE_P(Sizes, ZVAspectRectTest, testing::ValuesIn(kAspectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZVAspectRectNoImageTest, WithoutAnImageTheClientRectStays)
{
    // The widget is 60 by 40 and placed at (5, 5), so its client rectangle ends at (60, 40).
    const ZVImageWidget widget(1, ZVRect{5, 5, 65, 45}, nullptr, 1.0f, ZVImageWidget::kAspectFit);
    const ZVRect rect = widget.CalculateAspectRect();
    EXPECT_EQ(rect.right, 60);
    EXPECT_EQ(rect.bottom, 40);
}

// ---- push button ----

struct IndexCase {
    const char* name;
    u32 images;  // sub-images of the strip, 0 for none
    bool pressed, highlighted, focused;
    // The sub-image to draw, which falls back to a lower state when the strip is too short.
    i32 index;
    // The state the flags ask for, whatever the strip holds.
    i32 state;
};

class ZVPushButtonIndexTest : public ZVWidgetsTest, public testing::WithParamInterface<IndexCase> {};

TEST_P(ZVPushButtonIndexTest, ShowsOnlyStatesTheStripHolds)
{
    const IndexCase& c = GetParam();
    const ImagePtr image = c.images == 0 ? nullptr : StripImage(40, 20, c.images, kStateColours);
    auto* button = new ZVPushButtonWidget(1, ZVRect{10, 10, 50, 30}, image.get());
    panel->AddChild(button, false);
    // Both setters return the flag as it now stands, which is compared for true as well as false.
    EXPECT_TRUE(button->EngageButton(c.pressed) == c.pressed);
    EXPECT_TRUE(button->ToggleHighlight(c.highlighted) == c.highlighted);
    button->SetFocus(c.focused, false);
    EXPECT_EQ(button->GetImageIndex(), c.index);
    EXPECT_EQ(button->GetImageState(), c.state);
}

// Pressed wins over highlighted, and highlighted over focused. With three images a highlighted
// button has state 3 but no sub-image 3, so it shows 2 if it is also focused and 0 otherwise. With
// two images even focus has no picture and 0 is left. Without a strip the index is not narrowed:
// pressed gives 1.
const IndexCase kIndexCases[] = {
    {"FourImagesPressed", 4, true, true, true, 1, 1},
    {"FourImagesHighlighted", 4, false, true, true, 3, 3},
    {"FourImagesFocused", 4, false, false, true, 2, 2},
    {"FourImagesNormal", 4, false, false, false, 0, 0},
    {"ThreeImagesNeverHighlighted", 3, false, true, false, 0, 3},
    {"ThreeImagesFocusedAndHighlighted", 3, false, true, true, 2, 3},
    {"TwoImagesNeverFocused", 2, false, true, true, 0, 3},
    {"TwoImagesPressed", 2, true, false, false, 1, 1},
    {"NoImagePressed", 0, true, false, false, 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Strips, ZVPushButtonIndexTest, testing::ValuesIn(kIndexCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A mouse or key sequence on a button at (40, 40)-(120, 70) of the window.
struct Step {
    enum Kind { kDown, kMove, kUp, kKeyDown, kKeyUp } kind;
    ZVPoint at;  // window point of mouse steps
    // Mouse button of a down or up step, where 0 is the one that presses; move steps ignore it.
    i32 button = 0;
};

struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
    i32 clicks;
    i32 finalIndex;
};

class ZVPushButtonSequenceTest : public ZVWidgetsTest, public testing::WithParamInterface<SequenceCase> {};

TEST_P(ZVPushButtonSequenceTest, ClicksOnlyWhenReleasedInside)
{
    const ImagePtr image = StripImage(80, 30, 4, kStateColours);
    auto* button = new ZVPushButtonWidget(1, ZVRect{40, 40, 120, 70}, image.get());
    panel->AddChild(button, false);
    NotifyLog log(*button);
    ZVRootWidget* root = port.GetRootWidget();
    // The steps go through the root and not to the button, so the test covers the routing too: a
    // release at (200, 150), outside the button, must still end the press, and Return must reach
    // the widget that an earlier click focused.
    for (const Step& step : GetParam().steps) {
        switch (step.kind) {
        case Step::kDown: root->HandleMouseEvent(ZVRootWidget::kMouseDown, step.button, step.at, 0); break;
        case Step::kMove: root->HandleMouseEvent(ZVRootWidget::kMouseMove, 0, step.at, 0); break;
        case Step::kUp: root->HandleMouseEvent(ZVRootWidget::kMouseUp, step.button, step.at, 0); break;
        case Step::kKeyDown: root->HandleKeyEvent(ZVRootWidget::kKeyDown, kZVKeyReturn, 0); break;
        case Step::kKeyUp: root->HandleKeyEvent(ZVRootWidget::kKeyUp, kZVKeyReturn, 0); break;
        }
    }
    // The log holds whatever codes the button sends, so only the clicks are counted.
    i32 clicks = 0;
    for (i32 code : log.codes)
        clicks += code == ZVWidget::kNotifyClick ? 1 : 0;
    EXPECT_EQ(clicks, GetParam().clicks);
    EXPECT_EQ(button->GetImageIndex(), GetParam().finalIndex);
}

// A primary release inside leaves the button highlighted, index 3, which hides the focus it gained
// from the press. After a release outside only the focus remains, index 2. Dragging out and back
// before the release still counts as a click.
const SequenceCase kSequenceCases[] = {
    {"PressAndReleaseInside", {{Step::kDown, {50, 50}}, {Step::kUp, {52, 52}}}, 1, 3},
    {"PressDragOutRelease", {{Step::kDown, {50, 50}}, {Step::kMove, {200, 150}}, {Step::kUp, {200, 150}}}, 0, 2},
    {"PressDragOutAndBackRelease",
     {{Step::kDown, {50, 50}}, {Step::kMove, {200, 150}}, {Step::kMove, {60, 60}}, {Step::kUp, {60, 60}}},
     1,
     3},
    // Any press focuses the button, which then shows its focused image.
    {"SecondaryButtonNeverPresses", {{Step::kDown, {50, 50}, 1}, {Step::kUp, {50, 50}, 1}}, 0, 2},
    // The click focuses the button; Return then presses and releases it.
    {"ReturnClicksTheFocusedButton",
     {{Step::kDown, {50, 50}}, {Step::kUp, {50, 50}}, {Step::kKeyDown, {}}, {Step::kKeyUp, {}}},
     2,
     3},
};

INSTANTIATE_TEST_SUITE_P(Sequences, ZVPushButtonSequenceTest, testing::ValuesIn(kSequenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZVWidgetsTest, PushButtonHeldWhileDisabledShowsPressedButNeverClicks)
{
    const ImagePtr image = StripImage(80, 30, 4, kStateColours);
    auto* button = new ZVPushButtonWidget(1, ZVRect{40, 40, 120, 70}, image.get());
    panel->AddChild(button, false);
    button->Enable(false, false);
    // The log is attached after Enable, so only the mouse calls below could put codes into it.
    NotifyLog log(*button);

    // The handlers are called directly, so the result does not depend on how the root routes
    // events to a disabled widget. Entering while pressed sets the highlight, which stays hidden
    // behind the pressed image until the release.
    button->OnMouseDown({5, 5}, 0, 0);
    EXPECT_EQ(button->GetImageIndex(), ZVPushButtonWidget::kPressed);
    button->OnMouseEnter({5, 5}, 0);
    EXPECT_EQ(button->GetImageIndex(), ZVPushButtonWidget::kPressed);
    button->OnMouseUp(true, {5, 5}, 0, 0);
    EXPECT_EQ(button->GetImageIndex(), ZVPushButtonWidget::kHighlighted) << "released inside, never clicked";
    EXPECT_TRUE(log.codes.empty());
}

TEST_F(ZVWidgetsTest, PushButtonRedrawsOnlyWhenAStateFlagChanges)
{
    const ImagePtr image = StripImage(80, 30, 4, kStateColours);
    auto* button = new ZVPushButtonWidget(1, ZVRect{40, 40, 120, 70}, image.get());
    panel->AddChild(button, false);
    // Drops what building and adding the button recorded, so the counts below start from zero.
    port.ClearRecord();

    button->OnMouseEnter({1, 1}, 0);
    // The highlight is already on, so the second enter adds no acquisition. In the same way the
    // drag below stays inside a pressed button, and only the press before it raises the count to
    // 2.
    button->OnMouseEnter({2, 2}, 0);
    EXPECT_EQ(port.GetAcquisitions(), 1u);
    button->OnMouseDown({1, 1}, 0, 0);
    button->OnMouseDrag(true, {1, 1}, {3, 3}, 0);
    EXPECT_EQ(port.GetAcquisitions(), 2u);
    ASSERT_FALSE(port.GetInvalidations().empty());
    // The record is in window coordinates: it is the button's rectangle as placed on the panel,
    // not one starting at 0.
    const ZVRect invalidated = port.GetInvalidations().back();
    EXPECT_EQ(invalidated.left, 40);
    EXPECT_EQ(invalidated.bottom, 70);
}

TEST_F(ZVWidgetsTest, PushButtonDrawsItsStateAndDimsWhenDisabled)
{
    const ImagePtr image = StripImage(80, 30, 4, kStateColours);
    auto* button = new ZVPushButtonWidget(1, ZVRect{40, 40, 120, 70}, image.get(), "OK",
                                          ZVFont{"Helvetica", ZVFont::kSansSerif, 0}, 12, {0, 0, 0, 255});
    panel->AddChild(button, false);
    struct Case {
        bool enabled;
        bool pressed;
        i32 index;
        float alpha;
        i32 captionShift;  // the caption rect's left edge
    };
    const Case cases[] = {
        {true, false, 0, 1.0f, -1},
        {true, true, 1, 1.0f, 0},
        {false, false, 0, 0.5f, -1},
    };
    for (const Case& c : cases) {
        button->Enable(c.enabled, false);
        static_cast<void>(button->EngageButton(c.pressed));
        DrawAlone(*button);
        ASSERT_EQ(recorder.images.size(), 1u);
        EXPECT_EQ(recorder.images[0].index, c.index);
        EXPECT_FLOAT_EQ(recorder.images[0].alpha, c.alpha);
        ASSERT_EQ(recorder.texts.size(), 1u);
        // The caption dims by its own amount: its alpha drops from 255 to 84 while the image is
        // drawn at half opacity.
        EXPECT_EQ(recorder.texts[0].colour.alpha, c.enabled ? 255 : 84);
    }
    // Opaque only while enabled, or drawn at full opacity when disabled.
    EXPECT_FALSE(button->IsOpaque());
    // The last case left the button disabled, which these checks rely on. An opacity of 3.0 is
    // held to 1.0, and at 1.0 a disabled button hides what is behind it as fully as an enabled
    // one.
    button->SetDisabledOpacity(3.0f, false);
    EXPECT_FLOAT_EQ(button->GetDisabledOpacity(), 1.0f);
    EXPECT_TRUE(button->IsOpaque());
}

// ---- status bar ----

struct FillCase {
    const char* name;
    i32 minimum, maximum, value;
    i32 fill;  // filled pixels of the 100-pixel well
};

class ZVStatusBarFillTest : public ZVWidgetsTest, public testing::WithParamInterface<FillCase> {};

TEST_P(ZVStatusBarFillTest, FillsTheWellInProportion)
{
    const FillCase& c = GetParam();
    auto* bar = new ZVStatusBarWidget(1, ZVRect{10, 10, 130, 30}, {255, 255, 255, 255}, nullptr, ZVRect{10, 5, 110, 15},
                                      nullptr);
    panel->AddChild(bar, false);
    bar->SetFillColor({255, 0, 0, 255}, false);
    bar->SetValRange(c.minimum, c.maximum, false);
    bar->SetVal(c.value, false, false);
    bar->Redraw();

    // The bar spans window columns 10 to 129, its well columns 20 to 119 and
    // rows 15 to 24.
    for (i32 x = 10; x < 130; ++x) {
        const bool filled = x >= 20 && x < 20 + c.fill;
        const u32 expected = filled ? 0xFFFF0000u : 0xFFFFFFFFu;
        ASSERT_EQ(port.GetPixel({x, 20}), expected) << "x " << x;
    }
    EXPECT_EQ(port.GetPixel({20, 25}), 0xFFFFFFFFu) << "the extra pixel below the well stays clipped";
}

// The fill is the value's share of the range, cut to whole pixels: 99 in -50 to 250 is 149 / 300
// of 100 pixels, 49.67, so 49. The range 7 to 7 has no width, and a plain proportion would divide
// by zero; it must fill nothing.
const FillCase kFillCases[] = {
    {"AtTheMinimumNothing", 0, 100, 0, 0},
    {"FortyPercent", 0, 100, 40, 40},
    {"AtTheMaximumTheWholeWell", 0, 100, 100, 100},
    {"TruncatesTowardZero", -50, 250, 99, 49},
    {"EmptyRangeNothing", 7, 7, 7, 0},
};

INSTANTIATE_TEST_SUITE_P(Values, ZVStatusBarFillTest, testing::ValuesIn(kFillCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZVWidgetsTest, StatusBarTilesItsFillImageAcrossTheFill)
{
    const ImagePtr tile = StripImage(16, 10, 1, {0x00FF00});
    ZVStatusBarWidget bar(1, ZVRect{0, 0, 120, 20}, {0, 0, 0, 0}, nullptr, ZVRect{10, 5, 110, 15}, tile.get());
    bar.SetValRange(0, 100, false);
    bar.SetVal(40, false, false);
    DrawAlone(bar);
    std::vector<i32> lefts;
    for (const auto& drawn : recorder.images) {
        EXPECT_EQ(drawn.index, -1);
        lefts.push_back(drawn.into.left);
    }
    // The fill is 40 pixels wide and starts at 10, so it ends before column 50. Tiles 16 wide
    // start at 10, 26 and 42; the last would reach 58, past the end of the fill, and is still
    // asked for at its full step.
    EXPECT_EQ(lefts, (std::vector<i32>{10, 26, 42}));
    EXPECT_TRUE(recorder.fills.empty()) << "neither a transparent background nor fill colour paints";

    // Sets the image the bar already has, then takes it away; after that the same value draws no
    // tiles.
    bar.SetFillImage(tile.get(), false);
    bar.SetFillImage(nullptr, false);
    DrawAlone(bar);
    EXPECT_TRUE(recorder.images.empty());
}

}  // namespace
