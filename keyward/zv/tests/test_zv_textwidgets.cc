// The text and edit widgets on the headless port: the text never null, the
// text rect and scroll offset, the focus frame, and the edit widget's
// notifications as the port's edit box reports typing, committing and the end
// of editing.
#include "ZVFontLookup.h"
#include "ZVRootWidget.h"
#include "ZVTextEditWidget.h"
#include "ZVTextWidget.h"
#include "ZVWindowPortTest.h"

#include "support/ZVNotifyLog.h"
#include "support/ZVRecordingContext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zvtest::NotifyLog;
using zvtest::RecordingContext;

constexpr ZVColor kInk{0, 0, 0, 255};
constexpr ZVColor kWhite{255, 255, 255, 255};
const ZVFont kHelvetica{"Helvetica", ZVFont::kSansSerif, 0};

// The fixture also serves the parameterized suite further down. The port is declared before the
// recorder because the recorder is built from the port's draw context.
class ZVTextWidgetsTest : public testing::Test {
protected:
    // Runs once per suite, before its first test, so the font is there when text is measured or
    // drawn. A failed load is reported here.
    static void SetUpTestSuite() { ASSERT_TRUE(ZVLoadFontFile(QV_ZV_FONT_FILE)); }

    // Hands a freshly made widget to the root without drawing and returns it with its own type.
    // Tests leave it in the tree rather than deleting it, except where the deletion itself is
    // under test.
    template <typename Widget>
    Widget* Attach(Widget* widget)
    {
        port.GetRootWidget()->AddChild(widget, false);
        return widget;
    }

    ZVWindowPortTest port{320, 240};
    RecordingContext recorder{port.GetDrawContext()};
};

TEST_F(ZVTextWidgetsTest, TextIsNeverNullAndFollowsTheLimit)
{
    ZVTextWidget widget(1, ZVRect{0, 0, 100, 20}, nullptr, kHelvetica, 12, kInk, kWhite, nullptr);
    EXPECT_STREQ(widget.GetText(), "");
    widget.SetTextLimit(4);
    EXPECT_EQ(widget.GetTextLimit(), 4u);
    // The limit counts characters, not bytes: the four kept characters take six bytes, because
    // each accented letter takes two. A cut by bytes would end after the second accented letter's
    // first byte.
    widget.SetText("\xC3\xA9t\xC3\xA9s longs", false);
    EXPECT_STREQ(widget.GetText(), "\xC3\xA9t\xC3\xA9s");
    widget.SetText(nullptr, false);
    EXPECT_STREQ(widget.GetText(), "");
}

TEST_F(ZVTextWidgetsTest, DrawsTheCellShiftedByTheScrollPositionInsideTheScrollArea)
{
    // The widget is 100 by 30 and is not attached, so its drawing happens in its own coordinates,
    // starting at 0, 0.
    ZVTextWidget widget(1, ZVRect{10, 10, 110, 40}, "Scrolled", kHelvetica, 12, kInk, kWhite, nullptr);
    widget.SetScrollArea(400, 0);
    const ZVRect textRect = widget.GetTextRect();
    // The scroll area widens the text rect to 400, while its height of 0 leaves the widget's own
    // 30.
    EXPECT_EQ(textRect, (ZVRect{0, 0, 400, 30}));
    widget.GetCell().SetAlignment(ZVTextCell::kRight, false);
    widget.SetScrollPos(250, 0, false);
    EXPECT_EQ(widget.GetScrollXPos(), 250);

    widget.OnDraw(&recorder);
    ASSERT_EQ(recorder.fills.size(), 1u);
    // The background covers the widget itself, neither widened to 400 nor moved by the scroll
    // offset.
    EXPECT_EQ(recorder.fills[0].rect, (ZVRect{0, 0, 100, 30}));
    ASSERT_EQ(recorder.texts.size(), 1u);
    const i32 width = static_cast<i32>(recorder.GetTextWidth("Scrolled", 8));
    // Right alignment ends the text at 400, and scrolling moves it left by 250. A text 50 wide
    // would start at 400 - 50 - 250 = 100.
    EXPECT_EQ(recorder.texts[0].at.x, 400 - width - 250);
    EXPECT_EQ(recorder.GetOrigin(), (ZVPoint{0, 0})) << "the origin is restored";
}

TEST_F(ZVTextWidgetsTest, FramesItsContentWhileFocused)
{
    auto* widget = Attach(new ZVTextEditWidget(1, ZVRect{20, 20, 120, 44}, "Name", kHelvetica, 12, kInk, {0, 0, 0, 0},
                                               nullptr, false));
    widget->SetFocusColor({255, 0, 0, 255}, false);
    // The second argument asks for the redraw that puts the frame into the port's pixels, where
    // the checks below read it.
    widget->SetFocus(true, true);
    ASSERT_TRUE(widget->HasFocus());
    // The frame strokes the content rect shrunk by a pixel at right and
    // bottom: window columns 20 and 119, rows 20 and 43.
    EXPECT_EQ(port.GetPixel({20, 30}), 0xFFFF0000u);
    EXPECT_EQ(port.GetPixel({119, 30}), 0xFFFF0000u);
    EXPECT_EQ(port.GetPixel({60, 43}), 0xFFFF0000u);
    // One column further in is no longer red, so the frame is a single pixel wide.
    EXPECT_NE(port.GetPixel({118, 30}), 0xFFFF0000u);

    widget->SetFocus(false, true);
    EXPECT_NE(port.GetPixel({119, 30}), 0xFFFF0000u);
}

// One call of the port's edit box into the widget.
struct EditStep {
    enum Kind { kUpdate, kEnter, kEnd } kind;
    const char* text = nullptr;
    // Compared for exact content and order, so an empty list demands that the step stays silent.
    std::vector<i32> codes;  // signalled by this step
    const char* textAfter;   // GetText after it
};

struct EditCase {
    // Becomes the suffix of the generated test's name, so it must be unique and made of characters
    // gtest accepts there.
    const char* name;
    bool keepActive;
    // The cases pass 0 where the text is not to be cut.
    u32 limit;
    std::vector<EditStep> steps;
};

// Takes the parameter through WithParamInterface because the fixture already derives from
// testing::Test. The font loading is inherited with it.
class ZVTextEditSessionTest : public ZVTextWidgetsTest, public testing::WithParamInterface<EditCase> {};

TEST_P(ZVTextEditSessionTest, SignalsWhatTheEditBoxReports)
{
    const EditCase& c = GetParam();
    auto* widget = Attach(new ZVTextEditWidget(1, ZVRect{10, 10, 150, 34}, "old", kHelvetica, 12, kInk, kWhite, nullptr,
                                               c.keepActive));
    widget->SetTextLimit(c.limit);
    widget->EngageEditBox();
    // The test plays the edit box the port lent to the widget.
    ZVTextEditWidget* engaged = port.GetEngagedEditWidget();
    ASSERT_EQ(engaged, widget);
    // Listens at the root, so a code is seen only if the widget's notification travels up the
    // tree. It is created after engaging, so the steps start with nothing from the setup.
    NotifyLog log(*port.GetRootWidget());
    for (const EditStep& step : c.steps) {
        SCOPED_TRACE(step.kind);
        // Each step is judged alone. Codes left from the step before would fail the comparison
        // below.
        log.codes.clear();
        switch (step.kind) {
        case EditStep::kUpdate: engaged->OnTextUpdate(step.text); break;
        case EditStep::kEnter: engaged->OnTextEntered(step.text); break;
        case EditStep::kEnd:
            engaged->OnEditSessionEnded();
            port.ReleaseEditBox();
            break;
        }
        EXPECT_EQ(log.codes, step.codes);
        EXPECT_STREQ(widget->GetText(), step.textAfter);
    }
}

constexpr i32 kUser = ZVWidget::kNotifyValueByUser;
constexpr i32 kTyped = ZVWidget::kNotifyEditChanged;
constexpr i32 kEnded = ZVWidget::kNotifyEditEnded;

// With keepActive, typing shows in GetText at once and is signalled as kTyped; without it, updates
// are silent and the old text stays. A commit signals kUser either way. Ending without a commit
// drops the typed text, so "typed" gives way to the "old" still in the cell. In the limit case
// three euro signs of three bytes each are cut to two characters, six bytes.
const EditCase kEditCases[] = {
    {"WithoutKeepActiveOnlyTheCommitCounts",
     false,
     0,
     {{EditStep::kUpdate, "ne", {}, "old"},
      {EditStep::kUpdate, "new", {}, "old"},
      {EditStep::kEnter, "new", {kUser}, "new"},
      {EditStep::kEnd, nullptr, {kEnded}, "new"}}},
    {"KeepActiveFollowsTheTyping",
     true,
     0,
     {{EditStep::kUpdate, "ne", {kTyped}, "ne"},
      {EditStep::kUpdate, nullptr, {kTyped}, ""},
      {EditStep::kEnter, "new", {kUser}, "new"},
      {EditStep::kEnd, nullptr, {kEnded}, "new"}}},
    {"KeepActiveCancelledReturnsToTheCellsText",
     true,
     0,
     {{EditStep::kUpdate, "typed", {kTyped}, "typed"}, {EditStep::kEnd, nullptr, {kEnded}, "old"}}},
    {"CommitIsCutToTheLimit",
     true,
     2,
     {{EditStep::kEnter, "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", {kUser}, "\xE2\x82\xAC\xE2\x82\xAC"}}},
    {"CommitOfNothingLeavesNoText", false, 0, {{EditStep::kEnter, nullptr, {kUser}, ""}}},
};

INSTANTIATE_TEST_SUITE_P(Sessions, ZVTextEditSessionTest, testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZVTextWidgetsTest, DoubleClickAsksThePortForTheEditBox)
{
    auto* widget =
        Attach(new ZVTextEditWidget(1, ZVRect{10, 10, 150, 34}, "old", kHelvetica, 12, kInk, kWhite, nullptr, false));
    EXPECT_TRUE(widget->IsAttrSet(ZVWidget::kAttrFocusable));
    // Calls the handler directly with button 1, which must not ask for the edit box; button 0
    // below does.
    widget->OnMouseDblClk({3, 3}, 1, 0);
    EXPECT_TRUE(port.GetEditBoxRequests().empty()) << "the secondary button";
    // Goes through the root this time, in window coordinates: 20, 20 lies inside the widget's
    // rect.
    port.GetRootWidget()->HandleMouseEvent(ZVRootWidget::kMouseDoubleClick, 0, {20, 20}, 0);
    EXPECT_EQ(port.GetEditBoxRequests(), std::vector<ZVTextEditWidget*>{widget});

    // A widget outside any window asks nobody.
    ZVTextEditWidget detached(2, ZVRect{0, 0, 10, 10}, "x", kHelvetica, 12, kInk, kWhite, nullptr, false);
    detached.OnMouseDblClk({1, 1}, 0, 0);
    // Still the one request from the attached widget.
    EXPECT_EQ(port.GetEditBoxRequests().size(), 1u);
}

TEST_F(ZVTextWidgetsTest, KeepActiveAndActiveTextAreCopies)
{
    ZVTextEditWidget widget(1, ZVRect{0, 0, 100, 20}, "cell", kHelvetica, 12, kInk, kWhite, nullptr, false);
    widget.SetKeepActive(true);
    EXPECT_TRUE(widget.KeepActive());
    // Nothing has been typed yet, so the cell's text answers even though keepActive is on.
    EXPECT_STREQ(widget.GetText(), "cell");

    std::string typed = "typed";
    widget.SetActiveText(typed.c_str());
    // Changing the caller's buffer must not show in the widget, which holds its own copy.
    typed[0] = 'X';
    EXPECT_STREQ(widget.GetText(), "typed");
    // The argument points at the widget's own text, so the setter must not lose it before copying.
    widget.SetActiveText(widget.GetText());
    EXPECT_STREQ(widget.GetText(), "typed");
    // Replaces the typed text and the cell's text together, which the next two checks read
    // separately.
    widget.SetText("both", false);
    EXPECT_STREQ(widget.GetText(), "both");
    EXPECT_STREQ(widget.GetCell().GetText(), "both");

    widget.SetKeepActive(false);
    widget.SetActiveText("ignored");
    EXPECT_STREQ(widget.GetText(), "both");
}

TEST_F(ZVTextWidgetsTest, ThePortLetsGoOfTheEditBoxWhenItsWidgetLeavesTheTree)
{
    auto* holder = Attach(new ZVTextWidget(1, ZVRect{0, 0, 200, 100}, "", kHelvetica, 12, kInk, kWhite, nullptr));
    auto* sibling = Attach(new ZVTextWidget(2, ZVRect{0, 110, 200, 130}, "", kHelvetica, 12, kInk, kWhite, nullptr));
    // Each round needs a new editor, since the one before has been deleted by then.
    const auto addEditor = [&] {
        auto* edit =
            new ZVTextEditWidget(3, ZVRect{10, 10, 150, 34}, "old", kHelvetica, 12, kInk, kWhite, nullptr, true);
        holder->AddChild(edit, false);
        edit->EngageEditBox();
        return edit;
    };
    ZVTextEditWidget* edit = addEditor();
    ASSERT_EQ(port.GetEngagedEditWidget(), edit);

    delete sibling;
    EXPECT_EQ(port.GetEngagedEditWidget(), edit);  // another widget leaving changes nothing

    // Removing detaches the editor without deleting it, which is why the test deletes it two lines
    // below.
    ASSERT_TRUE(holder->RemoveChild(edit, false));
    EXPECT_EQ(port.GetEngagedEditWidget(), nullptr);
    delete edit;

    edit = addEditor();
    ASSERT_EQ(port.GetEngagedEditWidget(), edit);
    // Here the editor is still attached, so its destruction alone has to make the port let go.
    delete edit;
    EXPECT_EQ(port.GetEngagedEditWidget(), nullptr);

    edit = addEditor();
    ASSERT_EQ(port.GetEngagedEditWidget(), edit);
    delete holder;  // the editor goes with its holder
    EXPECT_EQ(port.GetEngagedEditWidget(), nullptr);
}

}  // namespace
