// User input through GDK's event queue to the widget tree of a view in a
// window: clicks and their counts, the secondary button and its Control-role
// stand-in, wheel steps, drags, keys with their codes and modifier bits,
// repeats, typed characters and Command-role shortcuts beside GTK's
// accelerators.
#include "ZVEventRecorder.h"
#include "ZVTestWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Each test starts with a fresh window and one recorder over its whole area, so positions in the
// view and in the recorder are the same. Tests send input through the inherited driver and compare
// the recorded lines as exact strings, which makes their order count as much as their content.
class ZVViewInputTest : public ZVWindowSuite {
protected:
    void SetUp() override
    {
        ZVWindowSuite::SetUp();
        // A skip in the base's SetUp returns here like any other call, so it has to be asked for
        // before a window is made.
        if (IsSkipped())
            return;
        window = std::make_unique<ZVTestWindow>(320, 200);
        recorder = new ZVEventRecorder(ZVRect{0, 0, 320, 200});
        window->Root()->AddChild(recorder, false);
        window->Show();
        // The view takes the keyboard focus on a press; the recorder too.
        ASSERT_TRUE(driver.ClickAt(window->Area(), 300, 190));
        ASSERT_TRUE(gtk_widget_is_focus(window->Area()));
        // The focusing click left lines of its own; without this they would stand at the head of
        // each test's list.
        recorder->events.clear();
    }

    // The recorded lines that start with prefix.
    Lines Only(const std::string& prefix) const
    {
        Lines kept;
        // rfind from position 0 can match at the start alone, so this is a starts-with test:
        // "key-" keeps key-down, key-repeat and key-up but drops char. The kept lines stay in the
        // order of recording.
        std::copy_if(recorder->events.begin(), recorder->events.end(), std::back_inserter(kept),
                     [&prefix](const std::string& line) { return line.rfind(prefix, 0) == 0; });
        return kept;
    }

    // A key event put straight into GDK's queue (no release follows), handled
    // once the recorder has one line more.
    void PutKey(GdkEventType type, guint keyval)
    {
        GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(window->Window()));
        GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(target)));
        // gdk_event_new zeroes the event, so the modifier state stays 0 and the recorded lines end
        // in m0.
        GdkEvent* event = gdk_event_new(type);
        // gdk_event_free drops a reference to the event's window and frees its string, so the
        // event needs a reference and a heap copy of its own.
        event->key.window = GDK_WINDOW(g_object_ref(target));
        event->key.time = GDK_CURRENT_TIME;
        event->key.keyval = keyval;
        event->key.string = g_strdup("");
        gdk_event_set_device(event, keyboard);
        // Counted before the event is queued, so that the wait sees the line this event causes and
        // not an earlier one. A failed wait returns from this helper alone; the calling test goes
        // on to its own checks.
        const size_t before = recorder->events.size();
        // gdk_event_put queues a copy, so the original can be freed straight after.
        gdk_event_put(event);
        gdk_event_free(event);
        ASSERT_TRUE(driver.WaitUntil([&] { return recorder->events.size() > before; }));
    }

    std::unique_ptr<ZVTestWindow> window;
    ZVEventRecorder* recorder = nullptr;
};

TEST_F(ZVViewInputTest, ClicksArriveAsPressAndReleaseInToolkitPixels)
{
    ASSERT_TRUE(driver.ClickAt(window->Area(), 30, 40));
    // A mouse line holds the button (0 primary, 1 secondary), the position and, after the m, the
    // modifier bits.
    EXPECT_EQ(recorder->events, (Lines{"down 0 30,40 m0", "up 0 30,40 m0"}));
}

TEST_F(ZVViewInputTest, ClickCountsFollowGtksDoubleClickRules)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> clicks;
        Lines expected;
    };
    // The second press of a double click appears as double in place of down. GDK sends a plain
    // press as well as its double-click event for that click, so the two must come out as one
    // line. The same holds for the third click, which has to give a single down.
    const Case cases[] = {
        {"two clicks: a double click",
         {{50, 50}, {50, 50}},
         {"down 0 50,50 m0", "up 0 50,50 m0", "double 0 50,50 m0", "up 0 50,50 m0"}},
        {"a third click: an ordinary press",
         {{60, 60}, {60, 60}, {60, 60}},
         {"down 0 60,60 m0", "up 0 60,60 m0", "double 0 60,60 m0", "up 0 60,60 m0", "down 0 60,60 m0",
          "up 0 60,60 m0"}},
        {"the second click far off: two presses",
         {{70, 70}, {170, 70}},
         {"down 0 70,70 m0", "up 0 70,70 m0", "down 0 170,70 m0", "up 0 170,70 m0"}},
    };
    for (const Case& c : cases) {
        // Far from every earlier click, so no case counts on from another.
        ASSERT_TRUE(driver.ClickAt(window->Area(), 300, 10));
        // The separating click is recorded too and must go before the case's own clicks are
        // compared.
        recorder->events.clear();
        for (const auto& [x, y] : c.clicks)
            ASSERT_TRUE(driver.ClickAt(window->Area(), x, y)) << c.name;
        EXPECT_EQ(recorder->events, c.expected) << c.name;
    }
}

TEST_F(ZVViewInputTest, SecondaryButtonAndControlRoleClick)
{
    struct Case {
        const char* name;
        guint button;
        GdkModifierType modifiers;
        Lines expected;
    };
    // Super turns the primary button into button 1 and still reports its own bit, 2. Control
    // leaves the button at 0 and gives 8. The empty list for the middle button means that neither
    // its press nor its release may leave a line.
    const Case cases[] = {
        {"secondary button", GDK_BUTTON_SECONDARY, GdkModifierType(0), {"down 1 20,20 m0", "up 1 20,20 m0"}},
        {"Super-click stands for it", GDK_BUTTON_PRIMARY, GDK_SUPER_MASK, {"down 1 20,20 m2", "up 1 20,20 m2"}},
        {"Control-click adds the Command bit",
         GDK_BUTTON_PRIMARY,
         GDK_CONTROL_MASK,
         {"down 0 20,20 m8", "up 0 20,20 m8"}},
        {"the middle button is ignored", GDK_BUTTON_MIDDLE, GdkModifierType(0), {}},
    };
    for (const Case& c : cases) {
        // Each click far from the last, so none is taken for a double click.
        ASSERT_TRUE(driver.ClickAt(window->Area(), 300, 10));
        recorder->events.clear();
        ASSERT_TRUE(driver.ClickAt(window->Area(), 20, 20, c.button, c.modifiers)) << c.name;
        EXPECT_EQ(recorder->events, c.expected) << c.name;
    }
    // The release of a Super-click is secondary even when Super is let go first.
    recorder->events.clear();
    // Puts distance between the last case's click at 20,20 and the press at 40,40 below, which
    // must count as a single press.
    ASSERT_TRUE(driver.ClickAt(window->Area(), 300, 10));
    recorder->events.clear();
    GdkWindow* target = gtk_widget_get_window(window->Area());
    // Queues one primary-button event at 40,40 with the given state, so that the press and the
    // release can carry different modifiers.
    const auto put = [&](GdkEventType type, guint state) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(target));
        event->button.x = 40;
        event->button.y = 40;
        event->button.state = state;
        event->button.button = GDK_BUTTON_PRIMARY;
        gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(target))));
        gdk_event_put(event);
        gdk_event_free(event);
    };
    put(GDK_BUTTON_PRESS, GDK_SUPER_MASK);
    // The state here holds the primary button but no Super. The line expected is still button 1,
    // with m0 for the modifiers, so the button must be remembered from the press: worked out from
    // this state alone it would be 0.
    put(GDK_BUTTON_RELEASE, GDK_BUTTON1_MASK);
    ASSERT_TRUE(driver.WaitUntil([&] { return recorder->events.size() >= 2; }));
    EXPECT_EQ(recorder->events, (Lines{"down 1 40,40 m2", "up 1 40,40 m0"}));
}

TEST_F(ZVViewInputTest, WheelStepsAndSmoothDeltas)
{
    struct Case {
        bool smooth;
        double gdkSteps;  // GDK's direction: positive is down
        const char* expected;
    };
    // The sign turns round: GDK's -1 (up) is recorded as 1. Smooth deltas become whole steps by
    // dropping the fraction, but a small one still counts as a full step: 2.7 gives -2, while 0.3
    // gives -1 and not 0.
    const Case cases[] = {
        {false, -1, "wheel 1"},  {false, 1, "wheel -1"},  {true, -0.3, "wheel 1"},
        {true, 0.3, "wheel -1"}, {true, -2.7, "wheel 2"}, {true, 2.7, "wheel -2"},
    };
    for (const Case& c : cases) {
        recorder->events.clear();
        ASSERT_TRUE(driver.ScrollAt(window->Area(), 100, 100, c.gdkSteps, c.smooth));
        EXPECT_EQ(recorder->events, Lines{c.expected}) << c.gdkSteps << (c.smooth ? " smooth" : " stepped");
    }
    recorder->events.clear();
    ASSERT_TRUE(driver.ScrollAt(window->Area(), 100, 100, 0, true));
    EXPECT_TRUE(recorder->events.empty()) << "a zero delta is no step";
}

TEST_F(ZVViewInputTest, DragsFollowThePointerBeyondTheView)
{
    // Two steps from x 100 to 500 put the moves at 300 and 500. The view is 320 wide, so the
    // second move and the release lie outside it; both must still arrive, with x not clamped to
    // the edge.
    ASSERT_TRUE(driver.DragAt(window->Area(), 100, 50, 500, 50, 2));
    EXPECT_EQ(recorder->events, (Lines{"down 0 100,50 m0", "drag 300,50", "drag 500,50", "up 0 500,50 m0"}));
}

TEST_F(ZVViewInputTest, KeysMapToTheirCodes)
{
    struct Case {
        guint keyval;
        GdkModifierType modifiers;
        eZVKey code;
        int bits;  // the modifier bits, -1 where the keymap decides them
    };
    // Z and the exclamation mark are sent without a modifier, yet Shift is expected, because the
    // keymap has them on a shifted level. The exclamation mark must give the code of the 1 key,
    // which supposes a layout with both on one key. A key without a code still gives its lines,
    // with kZVKeyNone.
    const Case cases[] = {
        {GDK_KEY_a, GdkModifierType(0), kZVKeyA, 0},
        {GDK_KEY_Z, GdkModifierType(0), kZVKeyZ, kZVModShift},
        {GDK_KEY_0, GdkModifierType(0), kZVKey0, 0},
        {GDK_KEY_9, GdkModifierType(0), kZVKey9, 0},
        {GDK_KEY_exclam, GdkModifierType(0), eZVKey(kZVKey0 + 1), kZVModShift},
        {GDK_KEY_KP_0, GdkModifierType(0), kZVKeyPad0, -1},
        {GDK_KEY_KP_9, GdkModifierType(0), kZVKeyPad9, -1},
        {GDK_KEY_KP_Add, GdkModifierType(0), kZVKeyPadPlus, -1},
        {GDK_KEY_F1, GdkModifierType(0), kZVKeyF1, 0},
        {GDK_KEY_F12, GdkModifierType(0), eZVKey(kZVKeyF1 + 11), 0},
        {GDK_KEY_F16, GdkModifierType(0), kZVKeyF16, 0},
        {GDK_KEY_Return, GdkModifierType(0), kZVKeyReturn, 0},
        {GDK_KEY_KP_Enter, GdkModifierType(0), kZVKeyReturn, -1},
        {GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK, kZVKeyTab, kZVModShift},
        {GDK_KEY_Escape, GdkModifierType(0), kZVKeyEscape, 0},
        {GDK_KEY_Page_Down, GdkModifierType(0), kZVKeyPageDown, 0},
        {GDK_KEY_KP_Equal, GdkModifierType(0), kZVKeyNone, -1},
        {GDK_KEY_Left, GDK_MOD1_MASK, kZVKeyLeft, kZVModOption},
    };
    for (const Case& c : cases) {
        recorder->events.clear();
        ASSERT_TRUE(driver.PressKey(window->Area(), c.keyval, c.modifiers)) << gdk_keyval_name(c.keyval);
        const Lines downs = Only("key-down");
        const Lines ups = Only("key-up");
        ASSERT_EQ(downs.size(), 1u) << gdk_keyval_name(c.keyval);
        ASSERT_EQ(ups.size(), 1u) << gdk_keyval_name(c.keyval);
        // The closing " m" ends the number, so code 2 cannot pass for 21. The comparisons below
        // with this prefix leave the modifier bits open.
        const std::string code = " " + std::to_string(c.code) + " m";
        EXPECT_EQ(downs[0].rfind("key-down" + code, 0), 0u) << gdk_keyval_name(c.keyval) << ": " << downs[0];
        EXPECT_EQ(ups[0].rfind("key-up" + code, 0), 0u) << gdk_keyval_name(c.keyval) << ": " << ups[0];
        // Keypad keys may need Num Lock or Shift, depending on the keymap, so just the cases with
        // known bits are compared as whole lines.
        if (c.bits >= 0) {
            EXPECT_EQ(downs[0], "key-down" + code + std::to_string(c.bits)) << gdk_keyval_name(c.keyval);
        }
    }
}

TEST_F(ZVViewInputTest, AHeldKeyRepeatsUntilReleasedOrTheFocusLeaves)
{
    // The second press comes with no release between, which is what makes it a repeat. After the
    // release, the fourth event is a first press again.
    PutKey(GDK_KEY_PRESS, GDK_KEY_b);
    PutKey(GDK_KEY_PRESS, GDK_KEY_b);
    PutKey(GDK_KEY_RELEASE, GDK_KEY_b);
    PutKey(GDK_KEY_PRESS, GDK_KEY_b);
    EXPECT_EQ(Only("key-"), (Lines{"key-down 2 m0", "key-repeat 2 m0", "key-up 2 m0", "key-down 2 m0"}));

    // The focus leaves while b is held: its next press is a new one.
    gtk_window_set_focus(window->Window(), nullptr);
    // The focus must be back before the next press, since GTK hands keys to the focused widget.
    // Clearing afterwards drops whatever the change of focus recorded.
    gtk_widget_grab_focus(window->Area());
    recorder->events.clear();
    PutKey(GDK_KEY_PRESS, GDK_KEY_b);
    EXPECT_EQ(Only("key-"), (Lines{"key-down 2 m0"}));
}

TEST_F(ZVViewInputTest, StrayReleasesAreHarmless)
{
    // A release with no press before it is still passed on as a key-up, and the click after it
    // must arrive as usual.
    PutKey(GDK_KEY_RELEASE, GDK_KEY_c);
    EXPECT_EQ(Only("key-"), (Lines{"key-up 3 m0"}));
    ASSERT_TRUE(driver.ClickAt(window->Area(), 10, 10));
    EXPECT_EQ(Only("down"), (Lines{"down 0 10,10 m0"}));
}

TEST_F(ZVViewInputTest, TypedCharactersArriveOneEach)
{
    ASSERT_TRUE(driver.TypeText(window->Area(), "aZ4é"));
    // The last character takes two bytes in UTF-8 but must come as one line, so characters are
    // counted and not bytes.
    EXPECT_EQ(Only("char"), (Lines{"char a", "char Z", "char 4", "char é"}));
}

TEST_F(ZVViewInputTest, CommandShortcutReachesTheTreeAndTheAccelerator)
{
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    int fired = 0;
    GClosure* closure =
        g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer count) {
                           // The closure's user data is the address of fired. Returning TRUE tells
                           // GTK that the accelerator was handled.
                           ++*static_cast<int*>(count);
                           return TRUE;
                       }),
                       &fired, nullptr);
    gtk_accel_group_connect(accelerators, GDK_KEY_4, GDK_CONTROL_MASK, GtkAccelFlags(0), closure);
    gtk_window_add_accel_group(window->Window(), accelerators);

    ASSERT_TRUE(driver.PressKey(window->Area(), GDK_KEY_4, GDK_CONTROL_MASK));
    // One press must do both jobs: a single key-down and key-up for the tree and one run of the
    // accelerator, but no typed character.
    EXPECT_EQ(Only("key-"), (Lines{"key-down 31 m8", "key-up 31 m8"}));
    EXPECT_TRUE(Only("char").empty());
    EXPECT_EQ(fired, 1);

    // Without an accelerator the shortcut still reaches the tree once.
    gtk_window_remove_accel_group(window->Window(), accelerators);
    // Drops the reference from gtk_accel_group_new; the window's own went with the removal above.
    g_object_unref(accelerators);
    recorder->events.clear();
    ASSERT_TRUE(driver.PressKey(window->Area(), GDK_KEY_q, GDK_CONTROL_MASK));
    EXPECT_EQ(Only("key-"), (Lines{"key-down 17 m8", "key-up 17 m8"}));
}

TEST_F(ZVViewInputTest, KeyEventsRefusedUnderTheOption)
{
    window->Root()->AllowKeyEvents(false);
    ASSERT_TRUE(driver.PressKey(window->Area(), GDK_KEY_a));
    // The prefix covers presses, repeats and releases alike; typed characters are not checked
    // here.
    EXPECT_TRUE(Only("key-").empty());
}

}  // namespace
