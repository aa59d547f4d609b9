// The root widget's routing on the headless port: mouse, key and character
// sequences with the calls and notifications they cause, modal layers,
// hover, timers and drops.
#include "ZVModalLayer.h"
#include "ZVRootWidget.h"
#include "ZVWindowPortTest.h"
#include "support/ZVProbeWidget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Root = ZVRootWidget;

// The window (200 x 150):
//   1 panel, focusable, at 10,10 - 110,110, holding 2 (not focusable) at 10,10 - 50,50
//   3 disabled at 120,10 - 190,60
//   4 focusable at 120,70 - 190,120
class RootTest : public testing::Test {
protected:
    // Rects are relative to the parent, so child at 10,10 inside panel covers 20,20 to 60,60 of
    // the window. Window point 25,25 therefore reads as 5,5 in widget 2 and 15,15 in widget 1.
    RootTest() : port(200, 150), root(port.GetRootWidget())
    {
        panel = Add(root, 1, {10, 10, 110, 110});
        child = Add(panel, 2, {10, 10, 50, 50});
        disabled = Add(root, 3, {120, 10, 190, 60});
        other = Add(root, 4, {120, 70, 190, 120});
        panel->SetAttr(ZVWidget::kAttrFocusable, true);
        other->SetAttr(ZVWidget::kAttrFocusable, true);
        disabled->Enable(false, false);
        // This is the attribute the mouse cases call 0x10; widget 4 goes without it and serves as
        // the contrast.
        child->SetAttr(ZVWidget::kAttrDoubleClickAsDown, true);
        // Hooked up last, so notifications raised while the tree is being built leave no lines in
        // the log.
        ZVLogNotifications(root, &log);
    }

    // The tests hold plain pointers. A widget that leaves the tree during a test, by RemoveChild
    // or by a modal level ending, has to be deleted by that test.
    ZVProbeWidget* Add(ZVWidget* parent, u32 id, const ZVRect& rect)
    {
        auto* widget = new ZVProbeWidget(id, rect, &log);
        parent->AddChild(widget, false);
        return widget;
    }

    // Declared before port and so destroyed after it: each probe writes through a pointer to this
    // log, which must outlast them.
    ZVEventLog log;
    ZVWindowPortTest port;
    ZVRootWidget* root;
    ZVProbeWidget* panel;
    ZVProbeWidget* child;
    ZVProbeWidget* disabled;
    ZVProbeWidget* other;
};

// One call of HandleMouseEvent.
struct MouseStep {
    Root::eMouseEvent event;
    // The button for presses and releases (0 primary, 1 secondary), the signed amount for the
    // wheel, 0 for moves.
    i32 arg;
    // In window coordinates; the log shows them relative to the receiving widget, so 130,80
    // becomes 10,10 in widget 4.
    ZVPoint at;
};

// expected is the whole log joined with " | ". A line such as "n11 2" is notification 11 sent by
// widget 2; a line starting with an ID is a call on that probe. Comparing the joined text checks
// the order and also that nothing extra happened.
struct MouseCase {
    const char* name;
    std::vector<MouseStep> steps;
    const char* expected;
    u32 captureId;  // 0: none
    u32 focusId;    // 0: none
};

TEST_F(RootTest, MouseSequencesCauseTheirCallsAndNotifications)
{
    // In these logs a press notifies first, then moves the focus, then captures and calls the
    // widget. With widget 2 captured, a release at 130,80 is still measured from its origin 20,20,
    // giving "out 110,60". A secondary press takes no capture, so the same release goes to widget
    // 4 as "in 10,10".
    const MouseCase cases[] = {
        {"press on a disabled widget", {{Root::kMouseDown, 0, {130, 20}}}, "n11 3", 0, 0},
        {"release over another widget goes to the capture widget",
         {{Root::kMouseDown, 0, {25, 25}}, {Root::kMouseUp, 0, {130, 80}}},
         "n11 2 | 1 focus on | n8 1 | 2 down 5,5 b0 | n12 2 | 2 up out 110,60 b0",
         0,
         1},
        {"a drag reports the press point and whether it is inside",
         {{Root::kMouseDown, 0, {25, 25}}, {Root::kMouseMove, 0, {26, 27}}, {Root::kMouseMove, 0, {130, 80}}},
         "n11 2 | 1 focus on | n8 1 | 2 down 5,5 b0 | 2 drag in 5,5 6,7 | 2 drag out 5,5 110,60",
         2,
         1},
        {"a secondary press never captures",
         {{Root::kMouseDown, 1, {25, 25}}, {Root::kMouseUp, 1, {130, 80}}},
         "n13 2 | 1 focus on | n8 1 | 2 down 5,5 b1 | n14 4 | 4 up in 10,10 b1",
         0,
         1},
        {"a click in a non-focusable child focuses its focusable panel",
         {{Root::kMouseDown, 0, {25, 25}}, {Root::kMouseUp, 0, {25, 25}}},
         "n11 2 | 1 focus on | n8 1 | 2 down 5,5 b0 | n12 2 | 2 up in 5,5 b0",
         0,
         1},
        {"a double click on a widget with attribute 0x10 is a press",
         {{Root::kMouseDoubleClick, 0, {25, 25}}},
         "n11 2 | 1 focus on | n8 1 | 2 down 5,5 b0",
         2,
         1},
        {"a double click without attribute 0x10",
         {{Root::kMouseDoubleClick, 0, {130, 80}}},
         "n15 4 | 4 dbl 10,10",
         0,
         0},
        {"hover enters and leaves",
         {{Root::kMouseMove, 0, {25, 25}}, {Root::kMouseMove, 0, {26, 25}}, {Root::kMouseMove, 0, {130, 80}}},
         "2 enter 5,5 | n9 2 | 2 move 5,5 | 2 move 6,5 | 2 leave 110,60 | n10 2 | 4 enter 10,10 | n9 4 | 4 move 10,10",
         0,
         0},
        {"the wheel goes to a widget with attribute 0x20 or the focus", {{Root::kMouseWheel, -3, {130, 80}}}, "", 0, 0},
    };
    for (const MouseCase& c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        root->KillFocus();
        // The drag and double click cases end with widget 2 captured, which would divert the next
        // case's events. The point 199,149 is inside the window but outside all four widgets, and
        // the second clear drops whatever this release logs.
        root->HandleMouseEvent(Root::kMouseUp, 0, {199, 149}, 0);  // ends any capture left over
        log.lines.clear();
        for (const MouseStep& step : c.steps)
            root->HandleMouseEvent(step.event, step.arg, step.at, 0);
        EXPECT_EQ(log.Joined(), c.expected);
        // ID 0 stands for no widget here, which works because the probes' IDs start at 1.
        EXPECT_EQ(root->GetCaptureWidget() != nullptr ? root->GetCaptureWidget()->GetID() : 0u, c.captureId);
        EXPECT_EQ(root->GetFocusWidget() != nullptr ? root->GetFocusWidget()->GetID() : 0u, c.focusId);
    }
}

TEST_F(RootTest, WheelGoesToAWheelWidgetOrElseTheFocus)
{
    // Widget 4 gets the wheel without having the focus, and gains none from it.
    other->SetAttr(ZVWidget::kAttrWheel, true);
    root->HandleMouseEvent(Root::kMouseWheel, -3, {130, 80}, 0);
    panel->SetFocus(true, false);
    // The pointer is over widget 2, which lacks the wheel attribute, so the focused panel gets the
    // event in its own coordinates: 25 - 10 = 15.
    root->HandleMouseEvent(Root::kMouseWheel, 2, {25, 25}, 0);
    EXPECT_EQ(log.Joined(), "4 wheel 10,10 -3 | 1 focus on | n8 1 | 1 wheel 15,15 2");
}

TEST_F(RootTest, PressCursorsFollowTheWidgetsDefaults)
{
    // The first argument selects the cursor shown while pressed (true) or merely hovered (false).
    child->SetDefaultCursor(true, kZVCursorOpenHand);
    child->SetDefaultCursor(false, kZVCursorIBeam);
    root->HandleMouseEvent(Root::kMouseMove, 0, {25, 25}, 0);
    root->HandleMouseEvent(Root::kMouseDown, 0, {25, 25}, 0);
    // The cursor comes from what lies under the release point, not from widget 2, which held the
    // capture until then.
    root->HandleMouseEvent(Root::kMouseUp, 0, {130, 20}, 0);  // over the disabled widget: arrow
    EXPECT_EQ(port.GetCursors(), (std::vector<ZVCursorType>{kZVCursorIBeam, kZVCursorOpenHand, kZVCursorArrow}));
    EXPECT_EQ(root->GetCursorType(), kZVCursorArrow);
}

TEST_F(RootTest, TabMovesTheFocusAndAtEitherEndIsDelivered)
{
    // startId is focused first, then Tab is sent. When there is no further widget in that
    // direction the focus stays put and the key reaches the widget as an ordinary keydown; 49 is
    // how Tab appears in the log.
    struct Case {
        u32 startId;
        u8 modifiers;
        u32 focusAfter;
        const char* expected;
    };
    // The new focus widget takes it first; the root then takes it from the old one.
    for (const Case& c :
         {Case{1, 0, 4, "4 focus on | 1 focus off | n8 1 | n8 4"}, Case{4, 0, 4, "4 keydown 49"},
          Case{4, kZVModShift, 1, "1 focus on | 4 focus off | n8 4 | n8 1"}, Case{1, kZVModShift, 1, "1 keydown 49"}}) {
        ZVWidget* start = root->FindChild(c.startId, true);
        start->SetFocus(true, false);
        // Drops the lines of the SetFocus above, so that only the effect of Tab is compared.
        log.lines.clear();
        root->HandleKeyEvent(Root::kKeyDown, kZVKeyTab, c.modifiers);
        EXPECT_EQ(root->GetFocusWidget()->GetID(), c.focusAfter) << c.startId << " " << int(c.modifiers);
        EXPECT_EQ(log.Joined(), c.expected);
    }
    // The last case leaves the focus on widget 1, which is why the keys below arrive there.
    log.lines.clear();
    root->HandleKeyEvent(Root::kKeyRepeat, kZVKeyA, 0);
    root->HandleKeyEvent(Root::kKeyUp, kZVKeyA, 0);
    // From here a key down is swallowed, so the third event adds no line to the two before it.
    root->AllowKeyEvents(false);
    root->HandleKeyEvent(Root::kKeyDown, kZVKeyA, 0);
    EXPECT_EQ(log.Joined(), "1 keydown 1 repeat | 1 keyup 1");
}

TEST_F(RootTest, OnlyDeliverableCharactersReachTheFocusWidget)
{
    // bytes holds one character as UTF-8, passed on with its length.
    struct Case {
        std::string bytes;
        bool delivered;
    };
    // Among the control characters tested, only tab, return, backspace and escape pass; newline,
    // 0x1f and 0x7f do not. Sequences of two, three and four bytes pass whole, while 0x80, a
    // continuation byte with no lead byte, is refused.
    const Case cases[] = {{"a", true},
                          {"~", true},
                          {" ", true},
                          {"\t", true},
                          {"\r", true},
                          {"\b", true},
                          {"\x1b", true},
                          {"\x7f", false},
                          {"\x1f", false},
                          {"\n", false},
                          {"\xc3\xa9", true},
                          {"\xe2\x82\xac", true},
                          {"\xf0\x9f\x8e\xb8", true},
                          {"\x80", false}};
    other->SetFocus(true, false);
    for (const Case& c : cases) {
        log.lines.clear();
        root->HandleCharEvent(c.bytes.data(), static_cast<i32>(c.bytes.size()));
        // The cast to u8 makes a failing 0x80 print as 128 even where char is signed.
        EXPECT_EQ(log.Joined(), c.delivered ? "4 char " + c.bytes : "") << int(static_cast<u8>(c.bytes[0]));
    }
}

TEST_F(RootTest, AClickOutsideTheModalLayersWidgetsEndsItAndReachesNobodyElse)
{
    other->SetFocus(true, false);
    root->HandleMouseEvent(Root::kMouseMove, 0, {130, 80}, 0);  // widget 4 hovered as the level begins
    ZVModalLayer* layer = root->BeginModal(1);
    // Starting a level takes the focus from widget 4, so keys no longer go below the layer.
    EXPECT_EQ(root->GetFocusWidget(), nullptr);
    EXPECT_EQ(layer->GetRect(), root->GetClientRect());
    // The layer fills the client area, so the menu's rect is also its place in the window, and
    // 130,80 falls outside it.
    ZVProbeWidget* menu = Add(layer, 7, {20, 20, 80, 80});
    log.lines.clear();

    root->HandleMouseEvent(Root::kMouseDown, 0, {130, 80}, 0);  // over widget 4, outside the menu

    // The layer takes the press and ends; the widget hovered before is left at (-1, -1).
    EXPECT_EQ(log.Joined(), "n11 0 | 7 endmodal | 4 leave -1,-1 | n10 4");
    // Widget 4 lies under the pointer yet logs no press: the click is used up by closing the
    // level.
    EXPECT_EQ(root->GetTopModalLayer(), nullptr);
    // Ending the level detaches the layer's children without deleting them, so the menu is now the
    // test's to free.
    EXPECT_EQ(menu->GetParent(), nullptr);
    EXPECT_EQ(root->GetHoverWidget(), nullptr);
    delete menu;
    log.lines.clear();
    // The kept layer comes back for the next level.
    EXPECT_EQ(root->BeginModal(2), layer);
    // Level 2 is up, and a request to end level 1 must not close it.
    root->EndModal(1);  // a lower level leaves it up
    EXPECT_EQ(root->GetTopModalLayer(), layer);
    root->EndModal(2);
    EXPECT_EQ(root->GetTopModalLayer(), nullptr);
}

TEST_F(RootTest, ARedrawBelowAModalLayerDoesNotPaintOverIt)
{
    constexpr ZVColor kGreen{0, 255, 0, 255};
    constexpr ZVColor kRed{255, 0, 0, 255};
    // Set without drawing; the Redraw below paints it. The later change passes true and has to
    // paint by itself.
    child->SetBgColor(kRed, false);
    root->Redraw();
    ZVModalLayer* layer = root->BeginModal(1);
    ZVProbeWidget* menu = new ZVProbeWidget(7, {30, 30, 90, 90}, &log, kGreen);
    layer->AddChild(menu, true);
    // Pixels read as 0xAARRGGBB: opaque green is 0xFF00FF00 and opaque blue 0xFF0000FF.
    EXPECT_EQ(port.GetPixel({35, 35}), 0xFF00FF00u);

    // The menu covers 30,30 to 90,90, so 35,35 lies in both widgets and 25,25 in the child alone.
    // The two checks together show that the child was repainted and the menu kept on top.
    child->SetBgColor(ZVColor{0, 0, 255, 255}, true);  // child spans 20,20 - 60,60

    EXPECT_EQ(port.GetPixel({35, 35}), 0xFF00FF00u);  // under the menu: still the menu
    EXPECT_EQ(port.GetPixel({25, 25}), 0xFF0000FFu);  // outside it: redrawn
    // The redraw must give the drawing context back to the port when it is done.
    EXPECT_FALSE(port.IsContextTaken());
    root->EndModal(1);
    delete menu;
}

TEST_F(RootTest, RemovingTheHoverWidgetsParentClearsTheHover)
{
    root->HandleMouseEvent(Root::kMouseMove, 0, {25, 25}, 0);
    ASSERT_EQ(root->GetHoverWidget(), child);
    // The hovered widget is a grandchild of root, so removal has to look through the whole
    // detached subtree, not just at panel itself.
    ASSERT_TRUE(root->RemoveChild(panel, false));
    EXPECT_EQ(root->GetHoverWidget(), nullptr);
    log.lines.clear();
    root->HandleMouseEvent(Root::kMouseMove, 0, {130, 80}, 0);
    EXPECT_EQ(log.Joined(), "4 enter 10,10 | n9 4 | 4 move 10,10");  // no leave for the detached child
    // RemoveChild only unhooks the panel, which leaves the test to delete it.
    delete panel;
}

TEST_F(RootTest, TimersTickEachRegisteredWidgetOnce)
{
    other->SetAttr(ZVWidget::kAttrTimer, true);
    // Setting the attribute on a widget in the tree already registers it, as child shows below, so
    // this is a duplicate and must not bring a second tick.
    root->RegisterTimerWidget(other, true);
    child->SetAttr(ZVWidget::kAttrTimer, true);
    root->HandleTimer(20);
    EXPECT_EQ(log.Joined(), "4 timer 20 | 2 timer 20");
    log.lines.clear();
    // The tick at 40 is lost while timers are disabled, not made up later. The registrations
    // survive, so widget 2 ticks again at 60.
    root->DisableAllTimers(true);
    root->HandleTimer(40);
    root->DisableAllTimers(false);
    other->SetAttr(ZVWidget::kAttrTimer, false);
    root->HandleTimer(60);
    EXPECT_EQ(log.Joined(), "2 timer 60");
    // A freed slot is reused rather than appended to.
    log.lines.clear();
    // Widget 4 held the first slot and gave it up above; widget 3 takes it over and so ticks ahead
    // of widget 2.
    disabled->SetAttr(ZVWidget::kAttrTimer, true);
    root->HandleTimer(80);
    EXPECT_EQ(log.Joined(), "3 timer 80 | 2 timer 80");
    // A subtree added to the tree brings its timer widgets along.
    ZVProbeWidget* loose = new ZVProbeWidget(9, {0, 0, 5, 5}, &log);
    // Set while the widget has no parent, so it can only be listed once AddChild brings it under
    // the root. No slot is free by then, and it ticks last.
    loose->SetAttr(ZVWidget::kAttrTimer, true);
    other->AddChild(loose, false);
    log.lines.clear();
    root->HandleTimer(100);
    EXPECT_EQ(log.Joined(), "3 timer 100 | 2 timer 100 | 9 timer 100");
}

TEST_F(RootTest, DropsGoOnlyToWidgetsThatAcceptThem)
{
    ZVDragDropData source;
    ZVDragDropData data;
    ZVDragAction action;
    other->SetAttr(ZVWidget::kAttrAcceptsDrops, true);

    // Widget 2 does not accept drops: the action comes back as kNone and no probe is called.
    root->HandleDropTracking({25, 25}, 0, source, data, ZVDragAction::kCopy, action);
    EXPECT_EQ(action.action, ZVDragAction::kNone);
    root->HandleDropTracking({130, 80}, 0, source, data, ZVDragAction::kCopy, action);
    // Still over widget 4, so this is logged as plain tracking; "entered" marks only the first
    // call over a new target.
    root->HandleDropTracking({131, 80}, 0, source, data, ZVDragAction::kCopy, action);
    EXPECT_EQ(action.action, ZVDragAction::kCopy);
    // A drop over a widget that does not accept it returns false and leaves no line in the log.
    EXPECT_FALSE(root->HandleDrop({25, 25}, source, data, action));
    EXPECT_TRUE(root->HandleDrop({130, 80}, source, data, action));
    root->HandleDropTracking({25, 25}, 0, source, data, ZVDragAction::kCopy, action);
    EXPECT_EQ(root->GetDropTarget(), nullptr);
    EXPECT_EQ(log.Joined(), "4 droptrack entered 10,10 | 4 droptrack 11,10 | 4 drop 10,10 | 4 dropleave");

    // Sets beforehand what the port's drag will report, so DoDragDrop can be checked for passing
    // it on without a real drag.
    port.SetDragOutcome(true, ZVDragAction{ZVDragAction::kMove, 0, 0});
    ZVDragAction result;
    EXPECT_TRUE(root->DoDragDrop(source, data, ZVDragAction::kMove, nullptr, {0, 0}, &result, nullptr, nullptr));
    EXPECT_EQ(result.action, ZVDragAction::kMove);
    root->AcceptDrops(true);
    EXPECT_TRUE(port.AcceptsDrops());
}

TEST_F(RootTest, SizeToFitChildrenResizesThePort)
{
    // The arguments are margins past the furthest child edges: right 190 + 5 = 195, bottom 120 +
    // 10 = 130.
    root->SizeToFitChildren(5, 10);
    EXPECT_EQ(root->GetRect(), (ZVRect{0, 0, 195, 130}));
    // Exactly one resize must reach the port.
    ASSERT_EQ(port.GetSizes().size(), 1u);
    EXPECT_EQ(port.GetSizes()[0].width, 195);
    EXPECT_EQ(port.GetSizes()[0].height, 130);
}

TEST(WindowPortTest, PostedMessagesWaitForPumpAndArriveInOrder)
{
    ZVWindowPortTest port(10, 10);
    // Appends the message number and the context text, so order, count and context are all checked
    // by one string.
    struct Handler : ZVWindowPort::IMsgHandler {
        std::string seen;
        i32 OnWindowMsg(u32 message, void*, void* context) override
        {
            seen += std::to_string(message) + static_cast<const char*>(context);
            return 0;
        }
    } handler;
    char tag[] = "h ";
    port.SetMsgHandler(&handler, tag);
    EXPECT_TRUE(port.PostMsg(1, nullptr));
    EXPECT_TRUE(port.PostMsg(2, nullptr));
    EXPECT_EQ(handler.seen, "");
    // Pump returns how many messages it delivered; the second call finds the queue empty and
    // returns 0.
    EXPECT_EQ(port.Pump(), 2u);
    EXPECT_EQ(handler.seen, "1h 2h ");
    EXPECT_EQ(port.Pump(), 0u);
}

TEST_F(RootTest, EndingALevelSurvivesAWidgetThatDeletesItselfAsItEnds)
{
    // The base call comes first because it logs through the widget's own members; after the delete
    // nothing of the object may be touched.
    struct SelfDeleting : ZVProbeWidget {
        using ZVProbeWidget::ZVProbeWidget;
        void OnEndModal() override
        {
            ZVProbeWidget::OnEndModal();
            delete this;
        }
    };
    ZVModalLayer* layer = root->BeginModal(1);
    // Placed before widget 8, so the loop that ends the level loses a child midway and must still
    // reach the next one.
    layer->AddChild(new SelfDeleting(7, {20, 20, 80, 80}, &log), false);
    ZVProbeWidget* kept = Add(layer, 8, {90, 20, 100, 30});
    log.lines.clear();

    root->EndModal(1);

    EXPECT_EQ(log.Joined(), "7 endmodal | 8 endmodal");
    EXPECT_EQ(root->GetTopModalLayer(), nullptr);
    // The layer object outlives its level and can still be queried here; both children are gone
    // from it, one deleted and one detached.
    EXPECT_EQ(layer->GetNumChildren(), 0u);
    EXPECT_EQ(kept->GetParent(), nullptr);
    delete kept;
}

TEST_F(RootTest, AWidgetOutsideTheTreeIsNeitherListedForTimersNorTickedOnceFreed)
{
    auto* stray = new ZVProbeWidget(9, {0, 0, 5, 5}, &log);
    // With no root above the widget, setting the attribute cannot list it; the explicit call below
    // must not either, or the tick would reach a freed widget.
    stray->SetAttr(ZVWidget::kAttrTimer, true);
    root->RegisterTimerWidget(stray, true);
    delete stray;
    log.lines.clear();

    root->HandleTimer(10);

    EXPECT_EQ(log.Joined(), "");
}

// A receiver on the root deletes the widget that signalled; the root must
// then leave it alone: no handler call, no capture, no focus.
TEST_F(RootTest, AWidgetDeletedByAReceiverOfItsMouseNotificationIsLeftAlone)
{
    // deleteOn is the notification during which the victim is deleted; expected must stop there,
    // without the handler call that would normally follow.
    struct Case {
        const char* name;
        std::vector<MouseStep> steps;
        ZVWidget::eNotify deleteOn;
        const char* expected;
    };
    const ZVPoint at{160, 135};  // the victim's 10,5
    // In the entering case the enter call precedes its notification, so it is logged but the move
    // is not. In the last case the press runs in full, giving the victim focus and capture, and
    // only the release deletes it: "n12 9" has no "up" line after it, and both must be cleared.
    const Case cases[] = {
        {"press", {{Root::kMouseDown, 0, at}}, ZVWidget::kNotifyPrimaryDown, "n11 9"},
        {"secondary press", {{Root::kMouseDown, 1, at}}, ZVWidget::kNotifySecondaryDown, "n13 9"},
        {"double click", {{Root::kMouseDoubleClick, 0, at}}, ZVWidget::kNotifyDoubleClick, "n15 9"},
        {"release without a press", {{Root::kMouseUp, 0, at}}, ZVWidget::kNotifyPrimaryUp, "n12 9"},
        {"entering", {{Root::kMouseMove, 0, at}}, ZVWidget::kNotifyMouseEnter, "9 enter 10,5 | n9 9"},
        {"release of the captured widget",
         {{Root::kMouseDown, 0, at}, {Root::kMouseUp, 0, at}},
         ZVWidget::kNotifyPrimaryUp,
         "n11 9 | 9 focus on | n8 9 | 9 down 10,5 b0 | n12 9"},
    };
    // Reaches the callback as its context pointer, since a lambda without captures is used there.
    struct Deleter {
        ZVWidget::eNotify notify;
        ZVWidget* victim;
        ZVEventLog* log;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Added afresh for each case because the previous one was deleted. Its rect starts below
        // widget 4, which ends at 120, so nothing else is hit.
        ZVProbeWidget* victim = Add(root, 9, {150, 130, 190, 145});
        victim->SetAttr(ZVWidget::kAttrFocusable, true);
        Deleter deleter{c.deleteOn, victim, &log};
        // This takes the place of the fixture's logging receiver, or each notification would be
        // logged twice; it therefore writes the "n" lines itself.
        root->RegisterNotificationCallback(
            [](ZVWidget::eNotify notify, ZVWidget* sender, void*, void* context) {
                auto* d = static_cast<Deleter*>(context);
                // Logged before the delete, while the sender's ID can still be read.
                d->log->Add("n" + std::to_string(notify) + " " + std::to_string(sender->GetID()));
                if (notify == d->notify && sender == d->victim) {
                    // Cleared first, so a notification raised during destruction cannot match and
                    // delete again. The null also proves to the check below that the deletion took
                    // place.
                    d->victim = nullptr;
                    delete sender;
                }
            },
            &deleter);
        log.lines.clear();

        for (const MouseStep& step : c.steps)
            root->HandleMouseEvent(step.event, step.arg, step.at, 0);

        EXPECT_EQ(deleter.victim, nullptr);
        EXPECT_EQ(log.Joined(), c.expected);
        // These three pointers are where the root could still hold the freed widget.
        EXPECT_EQ(root->GetCaptureWidget(), nullptr);
        EXPECT_EQ(root->GetFocusWidget(), nullptr);
        EXPECT_EQ(root->GetHoverWidget(), nullptr);
    }
}

}  // namespace
