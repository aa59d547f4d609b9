// The widget core on the headless port: values and buddies, the tree and its
// notifications, geometry, immediate drawing, focus, the variant, the pointer
// array, drag payloads and the panel's veil.
#include "ZVDragDropData.h"
#include "ZVPanelWidget.h"
#include "ZVPtrArray.h"
#include "ZVRootWidget.h"
#include "ZVVariant.h"
#include "ZVWindowPortTest.h"
#include "support/ZVProbeWidget.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

// Components are in the order red, green, blue, alpha, while GetPixel answers with alpha in the
// top byte. This red reads back as 0xFFFF0000, and the blue below as 0xFF0000FF.
constexpr ZVColor kRed{255, 0, 0, 255};
constexpr ZVColor kBlue{0, 0, 255, 255};
constexpr ZVColor kWhite{255, 255, 255, 255};

// A port with a white root, so every test starts from a known picture.
class WidgetTreeTest : public testing::Test {
protected:
    WidgetTreeTest() : port(200, 150), root(port.GetRootWidget())
    {
        root->SetBgColor(kWhite, false);
        root->Redraw();
        // Forgets the acquisitions and invalidations of the first drawing, so tests can count from
        // zero.
        port.ClearRecord();
    }

    // Adds a probe that reports to the fixture's log. It is attached without drawing, so a test
    // that needs its pixels calls Redraw itself. The default background has alpha 0, which makes
    // the probe transparent.
    ZVProbeWidget* Add(ZVWidget* parent, u32 id, const ZVRect& rect, const ZVColor& bg = ZVColor{0, 0, 0, 0})
    {
        auto* widget = new ZVProbeWidget(id, rect, &log, bg);
        parent->AddChild(widget, false);
        return widget;
    }

    // Declared before the port, so it is destroyed after it. Probes still in the port's tree hold
    // this log's address.
    ZVEventLog log;
    ZVWindowPortTest port;
    ZVRootWidget* root;
};

// ---- Values ----

TEST_F(WidgetTreeTest, SettingTheCurrentValueNotifiesNothingButStillUpdatesTheBuddy)
{
    ZVProbeWidget* a = Add(root, 1, {0, 0, 10, 10});
    ZVProbeWidget* b = Add(root, 2, {20, 0, 30, 10});
    a->SetBuddy(b);
    // Brings both widgets to 5 before the hooks are set, so this change is not in the log.
    a->SetVal(5, false, false);
    b->SetValInternal(7, ZVWidget::kNotifyNone, false);  // b drifts without telling a
    ZVLogNotifications(a, &log);
    ZVLogNotifications(b, &log);
    log.lines.clear();

    a->SetVal(5, false, false);

    // A line reads "n", the notification's code, then the sender's id. Widget 1 already holds 5
    // and stays silent, while widget 2 goes from 7 back to 5 and signals code 4.
    EXPECT_EQ(log.Joined(), "n4 2");
    EXPECT_EQ(b->GetVal(), 5);
}

TEST_F(WidgetTreeTest, BuddiesMirrorTheValueWithoutPassingItBack)
{
    struct Case {
        bool user;
        const char* expected;
    };
    // A change by the user is signalled with code 3 on the widget that was set, but its buddy
    // reports code 4 in both cases. The buddy counts as set by the program even when the user
    // moved the first one.
    for (const Case& c : {Case{true, "n3 1 | n4 2"}, Case{false, "n4 1 | n4 2"}}) {
        SCOPED_TRACE(c.user);
        ZVProbeWidget a(1, {0, 0, 10, 10}, nullptr);
        ZVProbeWidget b(2, {0, 0, 10, 10}, nullptr);
        // Links both ways, as the last check of the loop shows, so one call is enough.
        a.SetBuddy(&b);
        ZVEventLog seen;
        ZVLogNotifications(&a, &seen);
        ZVLogNotifications(&b, &seen);
        a.SetVal(9, false, c.user);
        // The exact string also proves that nothing comes back: a value returned to widget 1 would
        // add a third line.
        EXPECT_EQ(seen.Joined(), c.expected);
        EXPECT_EQ(b.GetVal(), 9);
        EXPECT_EQ(b.GetBuddy(), &a);
    }
}

// The minimum is applied first and the maximum last. For 10..5 a value of 7 is raised to 10 and
// then lowered to 5, so each value set into that range ends at 5.
TEST(WidgetValue, ClampsToTheRangeWithTheMaximumWinningAnInvertedOne)
{
    struct Case {
        i32 minimum, maximum, value, expected;
    };
    for (const Case& c :
         {Case{0, 100, -5, 0}, Case{0, 100, 500, 100}, Case{10, 5, 7, 5}, Case{10, 5, -100, 5}, Case{10, 5, 100, 5}}) {
        ZVProbeWidget w(1, {0, 0, 1, 1}, nullptr);
        w.SetValRange(c.minimum, c.maximum, false);
        w.SetVal(c.value, false, false);
        EXPECT_EQ(w.GetVal(), c.expected) << c.minimum << ".." << c.maximum << " set " << c.value;
    }
}

// Each case runs forward and back. 75 of 0..100 over -20..20 gives -20 + 0.75 * 40 = 10, and -10
// of -20..20 over 0..8 gives a quarter of 8, which is 2.
TEST(WidgetValue, LinearCurveConvertsBothWays)
{
    struct Case {
        i32 widgetValue;
        float outer;
        float outerMin, outerMax;
        i32 valueMin, valueMax;
    };
    for (const Case& c :
         {Case{0, 0.0f, 0.0f, 1.0f, 0, 100}, Case{50, 0.5f, 0.0f, 1.0f, 0, 100}, Case{100, 1.0f, 0.0f, 1.0f, 0, 100},
          Case{75, 10.0f, -20.0f, 20.0f, 0, 100}, Case{-10, 2.0f, 0.0f, 8.0f, -20, 20}}) {
        i32 value = c.widgetValue;
        // No case expects -999, so the check fails if the curve leaves its output untouched. The
        // way back does the same with the widget value.
        float outer = -999.0f;
        ZVWidget::LinearCurve(true, value, outer, c.outerMin, c.outerMax, c.valueMin, c.valueMax);
        EXPECT_FLOAT_EQ(outer, c.outer);
        value = -999;
        // Starts the way back from the exact expected number rather than from the result just
        // computed, so the directions are checked independently.
        outer = c.outer;
        ZVWidget::LinearCurve(false, value, outer, c.outerMin, c.outerMax, c.valueMin, c.valueMax);
        EXPECT_EQ(value, c.widgetValue);
    }
    // Rounds to the nearest widget value.
    i32 value = 0;
    float outer = 0.126f;
    ZVWidget::LinearCurve(false, value, outer, 0.0f, 1.0f, 0, 100);
    // 0.126 of 100 is 12.6, which a truncating conversion would turn into 12.
    EXPECT_EQ(value, 13);
}

TEST(WidgetValue, ParameterAndDisplayValuesGoThroughTheirCurves)
{
    ZVProbeWidget w(1, {0, 0, 1, 1}, nullptr);
    w.SetValRange(0, 1000, false);
    // Both curves map the same widget range 0..1000 to a different outer range, so setting through
    // one can be read through the other.
    w.SetParamCurve(ZVWidget::LinearCurve, 0.0f, 10.0f);
    w.SetDisplayCurve(ZVWidget::LinearCurve, -50.0f, 50.0f);
    w.SetParamVal(2.5f, false, false);
    // 2.5 of 0..10 is a quarter, so the widget holds 250 and the display shows -50 + 0.25 * 100 =
    // -25.
    EXPECT_EQ(w.GetVal(), 250);
    EXPECT_FLOAT_EQ(w.GetDisplayVal(), -25.0f);
    w.SetDisplayVal(25.0f, false, true);
    // 25 lies three quarters of the way from -50 to 50, hence 750 of 1000.
    EXPECT_EQ(w.GetVal(), 750);
    char text[32];
    w.GetDisplayString(text, sizeof text, false);
    EXPECT_STREQ(text, "25.000000");
    w.SetDisplayCurve(nullptr, 0.0f, 1.0f);
    w.SetDisplayVal(3.9f, false, false);  // without a curve a plain cast truncates
    EXPECT_EQ(w.GetVal(), 3);
}

TEST(WidgetValue, ADeletedBuddyIsUnlinked)
{
    ZVProbeWidget a(1, {0, 0, 1, 1}, nullptr);
    {
        // The inner scope ends this widget's life before the other's, and its destructor has to
        // clear the link held by the survivor.
        ZVProbeWidget b(2, {0, 0, 1, 1}, nullptr);
        a.SetBuddy(&b);
    }
    EXPECT_EQ(a.GetBuddy(), nullptr);
    a.SetVal(3, false, false);  // would write through the freed buddy
    EXPECT_EQ(a.GetVal(), 3);
}

// ---- Tree ----

TEST_F(WidgetTreeTest, InsertAndReplaceFollowTheirRules)
{
    ZVProbeWidget* a = Add(root, 1, {0, 0, 1, 1});
    ZVProbeWidget* b = Add(root, 2, {0, 0, 1, 1});
    // Held by a unique_ptr because the first insertions are refused and leave the widget with the
    // test.
    auto c = std::make_unique<ZVProbeWidget>(3, ZVRect{0, 0, 1, 1}, nullptr);
    // Joins the children's ids in order, so "132" means widgets 1, 3 and 2. This stays readable
    // only while ids have one digit.
    auto order = [&] {
        std::string ids;
        for (u32 i = 0; i < root->GetNumChildren(); ++i)
            ids += std::to_string(root->GetChildByIndex(static_cast<i32>(i))->GetID());
        return ids;
    };
    ZVProbeWidget stranger(9, {0, 0, 1, 1}, nullptr);

    EXPECT_FALSE(root->InsertChildBefore(&stranger, c.get(), false));  // not a child
    EXPECT_FALSE(root->InsertChildBefore(nullptr, c.get(), false));
    EXPECT_TRUE(root->InsertChildBefore(b, c.get(), false));
    EXPECT_EQ(order(), "132");
    // Succeeds without effect, although the widget does not already stand where the call asks:
    // order remains 1, 3, 2.
    EXPECT_TRUE(root->InsertChildAfter(a, c.get(), false));  // already a child: nothing moves
    EXPECT_EQ(order(), "132");
    // The tree took the widget at the accepted insertion, so the unique_ptr gives up its claim.
    ZVWidget* three = c.release();
    EXPECT_TRUE(root->RemoveChild(three, false));
    // A second removal finds no such child and says so instead of failing harder.
    EXPECT_FALSE(root->RemoveChild(three, false));
    EXPECT_TRUE(root->InsertChildAfter(b, three, false));  // after the last appends
    EXPECT_EQ(order(), "123");

    auto replacement = std::make_unique<ZVProbeWidget>(4, ZVRect{0, 0, 1, 1}, nullptr);
    EXPECT_FALSE(root->ReplaceChild(&stranger, replacement.get(), false));
    // Replacing a child by itself reports success and must leave it in place, since the next line
    // still replaces it.
    EXPECT_TRUE(root->ReplaceChild(a, a, false));
    EXPECT_TRUE(root->ReplaceChild(a, replacement.get(), false));
    replacement.release();
    // The replacement takes over the slot of the old child, here the first, rather than being
    // appended.
    EXPECT_EQ(order(), "423");
    EXPECT_EQ(a->GetParent(), nullptr);
    // A replaced child is detached but not deleted, so it belongs to the test again.
    delete a;
    EXPECT_EQ(root->GetChildByIndex(-1), nullptr);
    // With three children the valid indexes are 0 to 2. Others answer null rather than throwing.
    EXPECT_EQ(root->GetChildByIndex(3), nullptr);
    EXPECT_EQ(root->GetIndexOfChild(nullptr), -1);
}

TEST_F(WidgetTreeTest, AChildOfAnotherParentMovesInsteadOfBeingSharedAndTheRootLetsGo)
{
    ZVProbeWidget* left = Add(root, 1, {0, 0, 50, 50});
    ZVProbeWidget* right = Add(root, 2, {60, 0, 110, 50});
    ZVProbeWidget* child = Add(left, 3, {0, 0, 10, 10});
    child->SetAttr(ZVWidget::kAttrFocusable, true);
    child->SetFocus(true, false);
    // The move makes the child the hover widget and the press that follows makes it the capture
    // widget. With the focus, the root now refers to the child in three ways.
    root->HandleMouseEvent(ZVRootWidget::kMouseMove, 0, {5, 5}, 0);
    root->HandleMouseEvent(ZVRootWidget::kMouseDown, 0, {5, 5}, 0);
    ASSERT_EQ(root->GetFocusWidget(), child);
    ASSERT_EQ(root->GetCaptureWidget(), child);
    ASSERT_EQ(root->GetHoverWidget(), child);

    // Adding to a new parent first takes the child out of the old one, and the root drops its
    // three references although the widget stays within the same tree.
    right->AddChild(child, false);
    EXPECT_EQ(left->GetNumChildren(), 0u);
    EXPECT_EQ(child->GetParent(), right);
    EXPECT_EQ(root->GetFocusWidget(), nullptr);
    EXPECT_EQ(root->GetCaptureWidget(), nullptr);
    EXPECT_EQ(root->GetHoverWidget(), nullptr);

    // The child now lies at 60..70 in the window, because its rect counts from its new parent's
    // corner.
    root->HandleMouseEvent(ZVRootWidget::kMouseMove, 0, {65, 5}, 0);
    root->HandleMouseEvent(ZVRootWidget::kMouseDown, 0, {65, 5}, 0);
    ASSERT_EQ(root->GetCaptureWidget(), child);
    ASSERT_EQ(root->GetHoverWidget(), child);
    ZVProbeWidget* other = Add(left, 4, {0, 0, 10, 10});
    // The incoming widget is itself a child of another parent, so the replacement must both detach
    // the old child and take the new one from the left.
    EXPECT_TRUE(right->ReplaceChild(child, other, false));
    EXPECT_EQ(root->GetCaptureWidget(), nullptr);
    EXPECT_EQ(root->GetHoverWidget(), nullptr);
    EXPECT_EQ(left->GetNumChildren(), 0u);
    EXPECT_EQ(right->GetChildByIndex(0), other);
    delete child;

    // A widget cannot become its own descendant.
    other->AddChild(right, false);
    // The call above is refused: it would have put a widget under its own child and closed the
    // tree into a ring.
    EXPECT_EQ(right->GetParent(), root);
}

TEST_F(WidgetTreeTest, DeletingAnAttachedWidgetTakesItOutOfItsParentAndTheRoot)
{
    ZVProbeWidget* panel = Add(root, 1, {0, 0, 100, 100});
    ZVProbeWidget* inner = Add(panel, 2, {10, 10, 50, 50});
    // The three attributes let the widget take the focus, receive timer ticks and become a drop
    // target, each of which leaves a reference in the root.
    inner->SetAttr(ZVWidget::kAttrFocusable | ZVWidget::kAttrTimer | ZVWidget::kAttrAcceptsDrops, true);
    inner->SetFocus(true, false);
    ZVDragDropData source;
    ZVDragDropData data;
    ZVDragAction action;
    root->HandleDropTracking({20, 20}, 0, source, data, ZVDragAction::kCopy, action);
    ASSERT_EQ(root->GetDropTarget(), inner);
    root->HandleMouseEvent(ZVRootWidget::kMouseMove, 0, {20, 20}, 0);
    root->HandleMouseEvent(ZVRootWidget::kMouseDown, 0, {20, 20}, 0);
    ASSERT_EQ(root->GetHoverWidget(), inner);
    ASSERT_EQ(root->GetCaptureWidget(), inner);

    // Deletes the parent, not the widget the root refers to, so the references must be cleared for
    // a descendant that goes with it.
    delete panel;

    EXPECT_EQ(root->GetNumChildren(), 0u);
    EXPECT_EQ(root->GetFocusWidget(), nullptr);
    EXPECT_EQ(root->GetCaptureWidget(), nullptr);
    EXPECT_EQ(root->GetHoverWidget(), nullptr);
    EXPECT_EQ(root->GetDropTarget(), nullptr);
    // Drops whatever setup and deletion logged, so a line found below can come only from the two
    // events sent after it.
    log.lines.clear();
    root->HandleTimer(100);  // the freed widget is no longer ticked
    root->HandleMouseEvent(ZVRootWidget::kMouseUp, 0, {20, 20}, 0);
    EXPECT_EQ(log.Joined(), "");
}

TEST_F(WidgetTreeTest, DeletingAShownWidgetRepaintsTheAreaItCovered)
{
    ZVProbeWidget* red = Add(root, 1, {20, 20, 60, 60}, kRed);
    // Needed because adding did not draw. Without red pixels first, the white found later would
    // prove nothing.
    red->Redraw();
    ASSERT_EQ(port.GetPixel({40, 40}), 0xFFFF0000u);

    // There is no redraw flag to pass here: deletion by itself must bring back the root's white.
    delete red;

    EXPECT_EQ(port.GetPixel({40, 40}), 0xFFFFFFFFu);
}

// The widget's own part is already gone as the base destructor runs, so no
// hook may be shown it losing the focus then.
TEST_F(WidgetTreeTest, DeletingTheFocusedWidgetSignalsNoFocusLossFromAHalfDestroyedWidget)
{
    ZVProbeWidget* field = Add(root, 1, {0, 0, 10, 10});
    field->SetAttr(ZVWidget::kAttrFocusable, true);
    field->SetFocus(true, false);
    // Set on the root, since notifications climb to it. The probe's own lines go to the same log,
    // so neither kind may appear after the deletion.
    ZVLogNotifications(root, &log);
    log.lines.clear();

    delete field;

    EXPECT_EQ(log.Joined(), "");
    EXPECT_EQ(root->GetFocusWidget(), nullptr);
}

TEST_F(WidgetTreeTest, ANotificationThreeLevelsDeepReachesEveryHookBottomUp)
{
    // One receiver serves four widgets and tells them apart by the context given at registration.
    // Its line reads "r", the level, "n", the code, then the sender's id.
    struct Receiver : ZVWidget::INotifyReceiver {
        ZVEventLog* log;
        void OnWidgetNotify(ZVWidget::eNotify notify, ZVWidget* widget, void*, void* context) override
        {
            log->Add("r" + std::to_string(*static_cast<int*>(context)) + " n" + std::to_string(notify) + " " +
                     std::to_string(widget->GetID()));
        }
    } receiver;
    receiver.log = &log;
    ZVProbeWidget* one = Add(root, 1, {0, 0, 100, 100});
    ZVProbeWidget* two = Add(one, 2, {0, 0, 50, 50});
    ZVProbeWidget* three = Add(two, 3, {0, 0, 20, 20});
    int contexts[] = {0, 1, 2, 3};
    // The root comes first, so an index in this array equals the level and, from 1 on, the
    // widget's id.
    ZVWidget* chain[] = {root, one, two, three};
    for (int i = 0; i < 4; ++i) {
        // Each widget gets both kinds of hook, which shows that registering one does not displace
        // the other.
        ZVLogNotifications(chain[i], &log);
        chain[i]->RegisterNotificationReceiver(&receiver, &contexts[i]);
    }

    three->SignalWidgetNotification(ZVWidget::kNotifyClick, nullptr);

    // At each level the plain hook speaks before the receiver. The id stays 3 all the way up,
    // because the original sender is passed on rather than the widget being visited.
    EXPECT_EQ(log.Joined(), "n6 3 | r3 n6 3 | n6 3 | r2 n6 3 | n6 3 | r1 n6 3 | n6 3 | r0 n6 3");
}

// A hook that deletes the sender, or a widget holding it, ends the walk up:
// nobody above is told of a freed widget, and nothing reads it after.
TEST_F(WidgetTreeTest, AHookDeletingTheSenderOrAnAncestorEndsTheNotificationThere)
{
    struct Case {
        int deletingLevel;  // whose receiver deletes
        int deletedLevel;   // the widget it deletes, with its children
        const char* heard;
    };
    // In {1, 2} the receiver on widget 1 deletes widget 2 together with the sender inside it.
    // Level 1 has been heard by then, and the root is not told.
    const Case cases[] = {
        {3, 3, "r3"}, {2, 3, "r3 | r2"}, {2, 2, "r3 | r2"}, {1, 2, "r3 | r2 | r1"}, {1, 1, "r3 | r2 | r1"},
    };
    struct Receiver : ZVWidget::INotifyReceiver {
        ZVEventLog* log = nullptr;
        int level = 0;
        ZVWidget* deletes = nullptr;
        void OnWidgetNotify(ZVWidget::eNotify, ZVWidget*, void*, void*) override
        {
            log->Add("r" + std::to_string(level));
            // The pointer is cleared before the deletion starts, so a nested call cannot delete
            // the same widget twice. Receivers without a target delete null, which does nothing.
            delete std::exchange(deletes, nullptr);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.deletingLevel) + " deletes " + std::to_string(c.deletedLevel));
        log.lines.clear();
        ZVProbeWidget* one = Add(root, 1, {0, 0, 100, 100});
        ZVProbeWidget* two = Add(one, 2, {0, 0, 50, 50});
        ZVProbeWidget* three = Add(two, 3, {0, 0, 20, 20});
        ZVWidget* chain[] = {root, one, two, three};
        Receiver receivers[4];
        for (int i = 0; i < 4; ++i) {
            receivers[i].log = &log;
            receivers[i].level = i;
            chain[i]->RegisterNotificationReceiver(&receivers[i], nullptr);
        }
        receivers[c.deletingLevel].deletes = chain[c.deletedLevel];

        three->SignalWidgetNotification(ZVWidget::kNotifyClick, nullptr);

        EXPECT_EQ(log.Joined(), c.heard);
        // Levels and ids agree, so the level also finds the deleted widget, searching the whole
        // tree.
        EXPECT_EQ(root->FindChild(static_cast<u32>(c.deletedLevel), true), nullptr);
        // The root outlives this round, but its receiver does not, so it must be unregistered
        // before the array goes away.
        root->RegisterNotificationReceiver(nullptr, nullptr);
        // Clears what is left for the next round, which uses the same ids. If widget 1 was the one
        // deleted, the search returns null and nothing happens.
        delete root->FindChild(1, false);
    }
}

TEST_F(WidgetTreeTest, BroadcastVisitsDepthFirstInChildOrder)
{
    ZVProbeWidget* one = Add(root, 1, {0, 0, 1, 1});
    Add(one, 2, {0, 0, 1, 1});
    Add(one, 3, {0, 0, 1, 1});
    Add(root, 4, {0, 0, 1, 1});
    root->BroadcastMessage(7, nullptr);
    // Widget 1 comes before its children 2 and 3, and that whole branch before its sibling 4.
    EXPECT_EQ(log.Joined(), "1 broadcast 7 | 2 broadcast 7 | 3 broadcast 7 | 4 broadcast 7");
    // With false the search stops at direct children, and widget 3 is one level deeper.
    EXPECT_EQ(root->FindChild(3, false), nullptr);
    EXPECT_EQ(root->FindChild(3, true)->GetParent(), one);
    EXPECT_EQ(root->FindChild(3, true)->GetAncestorOfType(QvFourCC("root")), root);
}

TEST(WidgetKeyValues, AMissingKeyIsTheEmptyVariantAndAStoredOneIsACopy)
{
    ZVProbeWidget w(1, {0, 0, 1, 1}, nullptr);
    EXPECT_FALSE(w.HasKVPAttr(1, 2));
    EXPECT_EQ(w.GetKVPAttr(1, 2).GetType(), ZVVariant::kEmpty);
    {
        // The buffer is changed and then leaves its scope, so the value read further down must be
        // a copy.
        char text[] = "gain";
        w.SetKVPAttr(1, 2, ZVVariant(text));
        text[0] = 'X';
    }
    // The same two numbers in reverse order make a different key, so this leaves the first entry
    // alone.
    w.SetKVPAttr(2, 1, ZVVariant(i32(-4)));
    EXPECT_STREQ(w.GetKVPAttr(1, 2).GetText(), "gain");
    w.SetKVPAttr(1, 2, ZVVariant(ZVRect{1, 2, 3, 4}));  // replaces, freeing the text
    EXPECT_EQ(*w.GetKVPAttr(1, 2).GetRect(), (ZVRect{1, 2, 3, 4}));
    EXPECT_EQ(w.GetKVPAttr(2, 1).GetInt(), -4);
    EXPECT_FALSE(w.HasKVPAttr(1, 1));
}

TEST(Variant, CopiesAndFreesEveryType)
{
    ZVFont font;
    std::memset(font.name, 'f', sizeof font.name);  // no terminator: the copy cuts it
    font.family = ZVFont::kSerif;
    // The order matters, because the checks after the loop pick entries 3 and 4 by index.
    const ZVVariant values[] = {ZVVariant(true),
                                ZVVariant(u8(200)),
                                ZVVariant(i32(-7)),
                                ZVVariant(u32(0xFFFFFFF0)),
                                ZVVariant(i64(-5000000000)),
                                ZVVariant(u64(0x123456789ABCDEF0)),
                                ZVVariant(1.5f),
                                ZVVariant(),
                                ZVVariant("text"),
                                ZVVariant(static_cast<const char*>(nullptr)),
                                ZVVariant(ZVRect{1, 2, 3, 4}),
                                ZVVariant(ZVPoint{5, 6}),
                                ZVVariant(ZVSize{7, 8}),
                                ZVVariant(ZVColor{1, 2, 3, 4}),
                                ZVVariant(font)};
    for (const ZVVariant& original : values) {
        SCOPED_TRACE(original.GetType());
        ZVVariant copy(original);
        // Starts out holding text, so the assignment has a payload to release before taking the
        // new one.
        ZVVariant assigned("to be freed");
        assigned = copy;
        ZVVariant& same = assigned;
        assigned = same;  // self-assignment keeps the payload
        for (const ZVVariant* v : {&copy, &assigned}) {
            // All numeric getters are compared for each type, not just the matching one, so copies
            // must also agree on what a getter of another type answers.
            EXPECT_EQ(v->GetType(), original.GetType());
            EXPECT_EQ(v->GetBool(), original.GetBool());
            EXPECT_EQ(v->GetByte(), original.GetByte());
            EXPECT_EQ(v->GetInt(), original.GetInt());
            EXPECT_EQ(v->GetUInt(), original.GetUInt());
            EXPECT_EQ(v->GetInt64(), original.GetInt64());
            EXPECT_EQ(v->GetUInt64(), original.GetUInt64());
            EXPECT_EQ(v->GetFloat(), original.GetFloat());
            if (original.GetText() != nullptr) {
                // Different addresses with equal contents show a copy of the text itself. A shared
                // pointer would be freed by more than one variant.
                EXPECT_NE(v->GetText(), original.GetText());
                EXPECT_STREQ(v->GetText(), original.GetText());
            }
            if (original.GetRect() != nullptr) {
                EXPECT_EQ(*v->GetRect(), *original.GetRect());
            }
            if (original.GetFont() != nullptr) {
                EXPECT_NE(v->GetFont(), original.GetFont());
                // The name was filled with no terminator, and the stored font ends it after 127
                // characters.
                EXPECT_EQ(std::strlen(v->GetFont()->name), 127u);
                EXPECT_EQ(v->GetFont()->family, ZVFont::kSerif);
            }
        }
    }
    // This number does not fit in 32 bits, so a narrower store along the way would show.
    EXPECT_EQ(values[4].GetInt64(), -5000000000);
    EXPECT_EQ(values[3].GetInt(), 0);  // a getter of another type answers zero
    ZVVariant text("gone");
    // The destructor still runs at the end of the test, so the variant must be left with nothing
    // to free.
    text.Destroy();
    EXPECT_EQ(text.GetText(), nullptr);
}

TEST(PtrArray, GrowsByThirtyTwoAndThrowsForBadIndexes)
{
    ZVPtrArray<int> array;
    // The exception can be named through the typed array or through its base, and both spellings
    // are used here.
    EXPECT_THROW(array[0], ZVPtrArray<int>::OutOfBoundsException);
    EXPECT_THROW(array.InsertAt(0, nullptr), ZVPtrArrayBase::OutOfBoundsException);
    // Left without values on purpose of use: the array stores addresses, and nothing reads the
    // integers.
    int values[40];
    for (int i = 0; i < 33; ++i)
        array.Append(&values[i]);
    // The 33rd entry no longer fits the first 32 places, so the capacity grows by another 32.
    EXPECT_EQ(array.GetCapacity(), 64u);
    // Shifts the entries from index 1 up by one, raising the count to 34. The removal below
    // returns the pointer it takes out and brings it back to 33.
    array.InsertAt(1, &values[39]);
    EXPECT_EQ(array[1], &values[39]);
    EXPECT_EQ(array[2], &values[1]);
    EXPECT_EQ(array.Remove(0), &values[0]);
    EXPECT_EQ(array[0], &values[39]);
    EXPECT_EQ(array.GetCount(), 33u);
    EXPECT_THROW(array.Remove(33), ZVPtrArrayBase::OutOfBoundsException);
    // An insertion index must be below the count. Inserting at the very end is refused, as it was
    // for the empty array, so Append is the way to add there.
    EXPECT_THROW(array.InsertAt(33, nullptr), ZVPtrArrayBase::OutOfBoundsException);
}

TEST(DragDropData, KeepsTypesAndItemsNewestFirst)
{
    // Counts how often it is asked to free an item, which is checked after the data object is
    // gone.
    struct Provider : IZVDragDropGetItemData {
        int freed = 0;
        void GetItemData(ZVDragDropData::DRAGDROPITEM*) override {}
        void FreeItemData(ZVDragDropData::DRAGDROPITEM*) override { ++freed; }
    } provider;
    const u32 a = QvFourCC("AAAA");
    const u32 b = QvFourCC("BBBB");
    char bytes[] = "x";
    {
        ZVDragDropData data;
        EXPECT_TRUE(data.IsEmpty());
        data.AddItem(a, bytes, 2, nullptr);
        ZVDragDropData::DRAGDROPITEM* newest = data.AddItem(a, bytes, 1, nullptr);
        // The item names a provider instead of carrying bytes, so the pointer is set by hand here.
        data.AddItem(b, &provider, nullptr)->data = bytes;  // as a provider would fill it
        // The list ends with a zero. It names each type once, newest first, so two items of type a
        // give one entry after b.
        const u32* types = data.GetDataTypes();
        EXPECT_EQ(types[0], b);
        EXPECT_EQ(types[1], a);
        EXPECT_EQ(types[2], 0u);
        EXPECT_EQ(data.GetNumDataTypes(), 2u);
        // Of the two items of this type, the one added later is returned.
        EXPECT_EQ(data.GetItem(a), newest);
        EXPECT_EQ(data.GetNumItems(a), 2u);
        EXPECT_FALSE(data.HasItemOfType(QvFourCC("ZVFI")));
        data.SetPreferredType(b);
        EXPECT_EQ(data.GetPreferredItem()->provider, &provider);
    }
    // The scope has destroyed the data object. Of its three items, the one with a provider was
    // released through it, exactly once.
    EXPECT_EQ(provider.freed, 1);
}

// ---- Geometry ----

TEST(WidgetGeometry, SetRectSwapsReversedEdges)
{
    ZVProbeWidget w(1, {0, 0, 1, 1}, nullptr);
    w.SetRect({30, 40, 10, 20}, false);
    // Edges are given as left, top, right, bottom. Left 30 and right 10 change places, as do top
    // 40 and bottom 20.
    EXPECT_EQ(w.GetRect(), (ZVRect{10, 20, 30, 40}));
    EXPECT_EQ(w.GetClientRect(), (ZVRect{0, 0, 20, 20}));
}

TEST_F(WidgetTreeTest, HitTestingCountsTheRightAndBottomEdgesAsInside)
{
    ZVProbeWidget* panel = Add(root, 1, {10, 10, 60, 60});
    // Its rect counts from the panel's corner, so in the window it covers 15 to 30 both ways.
    ZVProbeWidget* child = Add(panel, 2, {5, 5, 20, 20});
    struct Case {
        ZVPoint point;
        ZVWidget* expected;
    };
    // 30, 30 is still the child, being its last corner, while 31, 30 falls to the panel. The panel
    // ends at 60 in the same way.
    for (const Case& c : {Case{{15, 15}, child}, Case{{30, 30}, child}, Case{{31, 30}, panel}, Case{{60, 60}, panel},
                          Case{{61, 60}, root}, Case{{9, 9}, root}}) {
        EXPECT_EQ(root->WidgetFromPoint(c.point, ZVWidget::kEligibleHit), c.expected) << ZVPointText(c.point);
    }
    // A transparent widget is passed over, and the hit goes to what lies behind it.
    child->SetAttr(ZVWidget::kAttrMouseTransparent, true);
    EXPECT_EQ(root->WidgetFromPoint({15, 15}, ZVWidget::kEligibleHit), panel);
    panel->Show(false, false);
    EXPECT_EQ(root->WidgetFromPoint({15, 15}, ZVWidget::kEligibleHit), root);
    // The panel's offset is added to the child's rect, 10 + 5 and 10 + 20, and hiding the panel
    // does not change that.
    EXPECT_EQ(child->GetAbsRect(), (ZVRect{15, 15, 30, 30}));
}

TEST(Rect, IntersectWith)
{
    struct Case {
        ZVRect a, b, expected;
    };
    // Each edge takes the inner of the two values. A gap, as between 10 and 11, gives the all-zero
    // rect, while rects sharing an edge keep a result of zero width or height at the place they
    // touch.
    for (const Case& c :
         {Case{{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}},
          Case{{0, 0, 10, 10}, {10, 0, 20, 10}, {10, 0, 10, 10}},  // touching: zero width kept
          Case{{0, 0, 10, 10}, {0, 10, 10, 20}, {0, 10, 10, 10}},
          Case{{0, 0, 10, 10}, {11, 0, 20, 10}, {0, 0, 0, 0}},  // disjoint
          Case{{5, 5, 10, 10}, {0, 20, 30, 30}, {0, 0, 0, 0}}, Case{{0, 0, 10, 10}, {2, 2, 4, 4}, {2, 2, 4, 4}}}) {
        ZVRect r = c.a;
        r.IntersectWith(c.b);
        EXPECT_EQ(r, c.expected);
    }
    // Touching does not count as overlapping, even though the intersection above keeps a rect for
    // that case.
    EXPECT_FALSE((ZVRect{0, 0, 10, 10}).Overlaps({10, 0, 20, 10}));
    EXPECT_TRUE((ZVRect{0, 0, 10, 10}).Overlaps({9, 9, 20, 10}));
}

// ---- Drawing ----

TEST_F(WidgetTreeTest, GrowingRedrawsOnceAndShrinkingRepaintsWhatItUncovered)
{
    ZVProbeWidget* w = Add(root, 1, {10, 10, 30, 30}, kRed);
    w->Redraw();
    port.ClearRecord();
    // Adding and the first drawing are left out, so the count below belongs to the resize alone.
    w->draws = 0;

    w->SetRect({10, 10, 50, 50}, true);
    // Old and new area together must cost one acquisition of the context and one drawing, not one
    // for each area.
    EXPECT_EQ(port.GetAcquisitions(), 1u);
    EXPECT_EQ(w->draws, 1);
    EXPECT_EQ(port.GetPixel({45, 45}), 0xFFFF0000u);

    w->SetRect({10, 10, 20, 20}, true);
    EXPECT_EQ(port.GetPixel({45, 45}), 0xFFFFFFFFu);  // uncovered: the root's white again
    EXPECT_EQ(port.GetPixel({15, 15}), 0xFFFF0000u);

    // The widget is 10 by 10 by now and keeps that size, so it covers 100 to 110 after the move.
    w->SetPos({100, 100}, true);
    EXPECT_EQ(port.GetPixel({15, 15}), 0xFFFFFFFFu);
    EXPECT_EQ(port.GetPixel({105, 105}), 0xFFFF0000u);
}

TEST_F(WidgetTreeTest, OnlyANonOpaqueWidgetRepaintsItsBackgroundThroughItsAncestors)
{
    ZVProbeWidget* panel = Add(root, 1, {0, 0, 100, 100});  // transparent
    ZVProbeWidget* opaque = Add(panel, 2, {10, 10, 30, 30}, kRed);
    ZVProbeWidget* clear = Add(panel, 3, {40, 10, 60, 30});
    panel->draws = 0;
    opaque->Redraw();
    // An opaque widget covers its whole area, so nothing behind it needs drawing.
    EXPECT_EQ(panel->draws, 0);
    clear->Redraw();
    // The clear widget shows what lies behind it, so the panel has to be drawn first.
    EXPECT_EQ(panel->draws, 1);
}

TEST_F(WidgetTreeTest, LaterOverlappingSiblingsAreDrawnAgainAndOnlyTheWidgetsRectIsInvalidated)
{
    ZVProbeWidget* panel = Add(root, 1, {20, 20, 120, 120});
    ZVProbeWidget* below = Add(panel, 2, {0, 0, 50, 50}, kRed);
    // In window coordinates this covers 60 to 100 and the red one 20 to 70, so they share 60 to
    // 70. The next sibling starts at 80 and is out of reach.
    ZVProbeWidget* above = Add(panel, 3, {40, 40, 80, 80}, kBlue);
    ZVProbeWidget* apart = Add(panel, 4, {60, 0, 90, 20}, kBlue);
    port.ClearRecord();
    above->draws = apart->draws = 0;

    below->Redraw();

    // It was added later and so lies on top. Without drawing it again, the red would cover the
    // shared corner.
    EXPECT_EQ(above->draws, 1);
    EXPECT_EQ(apart->draws, 0);
    EXPECT_EQ(port.GetPixel({65, 65}), 0xFF0000FFu);  // the overlap stays blue
    ASSERT_EQ(port.GetInvalidations().size(), 1u);
    // Redrawing the sibling does not widen the invalidated area beyond the rect of the widget that
    // was asked to redraw.
    EXPECT_EQ(port.GetInvalidations()[0], (ZVRect{20, 20, 70, 70}));
    EXPECT_EQ(port.GetWholeInvalidations(), 0u);
    // The context must be given back once the drawing is done.
    EXPECT_FALSE(port.IsContextTaken());
}

TEST_F(WidgetTreeTest, SettersWithoutTheRedrawFlagDrawNothing)
{
    ZVProbeWidget* w = Add(root, 1, {10, 10, 30, 30}, kRed);
    w->SetBgColor(kBlue, false);
    w->SetRect({0, 0, 5, 5}, false);
    w->Show(false, false);
    w->Show(true, false);
    w->SetVal(4, false, false);
    w->Enable(false, false);
    // Checked once for all the setters above, so a failure does not tell which of them drew.
    EXPECT_EQ(port.GetAcquisitions(), 0u);
    EXPECT_TRUE(port.GetInvalidations().empty());
    // Detached widgets draw nothing either.
    ZVProbeWidget loose(2, {0, 0, 5, 5}, nullptr, kRed);
    loose.Redraw();
    EXPECT_EQ(loose.draws, 0);
}

// ---- Focus ----

TEST_F(WidgetTreeTest, HidingOrDisablingTheFocusedWidgetDropsTheFocus)
{
    // The first round hides the widget, the second disables it, and both must end with the same
    // log.
    for (int disable = 0; disable < 2; ++disable) {
        ZVProbeWidget* w = Add(root, 1, {0, 0, 10, 10});
        w->SetAttr(ZVWidget::kAttrFocusable, true);
        w->SetFocus(true, false);
        ASSERT_EQ(root->GetFocusWidget(), w);
        ZVLogNotifications(w, &log);
        // Drops what was logged while the focus was gained, leaving the loss to be checked.
        log.lines.clear();
        if (disable != 0)
            w->Enable(false, false);
        else
            w->Show(false, false);
        EXPECT_FALSE(w->HasFocus());
        EXPECT_EQ(root->GetFocusWidget(), nullptr);
        // The widget's own handler is called first, then the notification with code 8 goes out.
        EXPECT_EQ(log.Joined(), "1 focus off | n8 1");
        delete w;
        log.lines.clear();
    }
}

TEST_F(WidgetTreeTest, FocusOrderIsPreOrderWithoutWrapping)
{
    ZVProbeWidget* first = Add(root, 1, {0, 0, 10, 10});
    ZVProbeWidget* panel = Add(root, 2, {0, 0, 10, 10});
    ZVProbeWidget* inner = Add(panel, 3, {0, 0, 10, 10});
    ZVProbeWidget* last = Add(root, 4, {0, 0, 10, 10});
    Add(root, 5, {0, 0, 10, 10});  // not focusable
    for (ZVWidget* w : {static_cast<ZVWidget*>(first), static_cast<ZVWidget*>(inner), static_cast<ZVWidget*>(last)})
        w->SetAttr(ZVWidget::kAttrFocusable, true);
    // The panel with id 2 is not focusable and is skipped, but the search still goes into it and
    // finds its child.
    EXPECT_EQ(first->GetNextWidget(ZVWidget::kEligibleFocus), inner);
    EXPECT_EQ(inner->GetNextWidget(ZVWidget::kEligibleFocus), last);
    // The widget after this one cannot take the focus, and the search does not start over at the
    // front, so there is no answer.
    EXPECT_EQ(last->GetNextWidget(ZVWidget::kEligibleFocus), nullptr);
    EXPECT_EQ(last->GetPrevWidget(ZVWidget::kEligibleFocus), inner);
    EXPECT_EQ(first->GetPrevWidget(ZVWidget::kEligibleFocus), nullptr);
    inner->Enable(false, false);
    // A disabled widget drops out of the order without losing its attribute.
    EXPECT_EQ(first->GetNextWidget(ZVWidget::kEligibleFocus), last);
    // Focus needs attribute 1 and a root.
    ZVProbeWidget loose(9, {0, 0, 1, 1}, nullptr);
    loose.SetAttr(ZVWidget::kAttrFocusable, true);
    loose.SetFocus(true, false);
    EXPECT_FALSE(loose.HasFocus());
}

// ---- Animation ----

TEST_F(WidgetTreeTest, AnAnimatorRunsFromTimerTicksAndRestoresTheWidget)
{
    // Runs for a fixed number of steps and reports its own destruction through a flag outside it,
    // since the object cannot be asked afterwards.
    struct CountingAnimator : ZVWidgetAnimator {
        int steps = 0;
        bool finished = false;
        bool* deleted = nullptr;
        ~CountingAnimator() override { *deleted = true; }
        void Begin(ZVWidget*) override {}
        void Finish() override { finished = true; }
        // Returns true on the first and second call and false on the third, which ends the
        // animation.
        bool Step(u32) override { return ++steps < 3; }
        bool IsActive() override { return true; }
        bool Draw(ZVDrawContext*) override { return false; }
    };
    bool deleted = false;
    auto* animator = new CountingAnimator;
    animator->deleted = &deleted;
    ZVProbeWidget* w = Add(root, 1, {0, 0, 10, 10});
    w->Animate(animator, true);
    // While the animation runs the widget is disabled and has the timer attribute, so that ticks
    // reach it. Both are undone at the end.
    EXPECT_FALSE(w->IsEnabled());
    EXPECT_TRUE(w->IsAttrSet(ZVWidget::kAttrTimer));
    // Sends five ticks, from 20 to 100, two more than the animation needs.
    for (u32 now = 20; now <= 100; now += 20)
        root->HandleTimer(now);
    // The test does not delete the animator itself: the widget took it over and destroys it when
    // it ends.
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(w->IsEnabled());
    EXPECT_FALSE(w->IsAttrSet(ZVWidget::kAttrTimer));
    // The third step falls on 60. The timer attribute is gone after that, so the ticks at 80 and
    // 100 leave no line.
    EXPECT_EQ(log.Joined(), "1 timer 20 | 1 timer 40 | 1 timer 60");
}

// ---- Panel ----

TEST_F(WidgetTreeTest, ADisabledPanelInAnEnabledParentIsVeiledOnce)
{
    auto* outer = new ZVPanelWidget(1, ZVRect{10, 10, 110, 110}, kWhite, nullptr);
    // Covers 20 to 70 in the window, so 40, 40 lies in the inner panel and 15, 15 in the outer one
    // alone.
    auto* inner = new ZVPanelWidget(2, ZVRect{10, 10, 60, 60}, kWhite, nullptr);
    root->AddChild(outer, false);
    outer->AddChild(inner, false);
    root->Redraw();
    EXPECT_EQ(port.GetPixel({40, 40}), 0xFFFFFFFFu);

    outer->Enable(false, true);
    const u32 veiled = port.GetPixel({15, 15});
    EXPECT_NE(veiled, 0xFFFFFFFFu);
    EXPECT_EQ(port.GetPixel({40, 40}), veiled);  // the child under the veil, once
    // (180, 180, 180) at alpha 128 over white.
    EXPECT_NEAR(static_cast<int>(veiled & 0xFF), 180 * 128 / 255 + 255 * 127 / 255, 2);

    inner->Enable(false, true);  // inside a disabled parent: no second veil
    // A second veil would darken the pixel from 217 to about 198.
    EXPECT_EQ(port.GetPixel({40, 40}), veiled);
    inner->Redraw();
    // Redrawing the inner panel alone must still bring the outer veil over it, and again just
    // once.
    EXPECT_EQ(port.GetPixel({40, 40}), veiled);
    EXPECT_FALSE(port.SaveScreenshot("zv_panel_veiled").empty());
}

}  // namespace
