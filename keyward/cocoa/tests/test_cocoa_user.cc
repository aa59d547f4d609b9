// The user's input on a shown dialog: each action reaches the dialog once as
// the user's change, push buttons as commands; the text field's input rules.
#include "QvCocoaCodes.h"
#include "QvDlgCtrlMessages.h"
#include "QvNSSlider.h"
#include "QvToolTip.h"
#include "support/QvCocoaTestDialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Plays a user at a modeless test dialog: the window driver clicks and types on its GTK widgets,
// and the tests compare what the dialog recorded in its changes and commands. The fixture opens a
// fresh dialog for each test and turns to the page that holds the control under test. Table cases
// cover one action per kind of control; the later tests cover the text field's rules, the slider's
// detent and its value tip. Where the driver cannot express an event, such as a click with Control
// held, helpers build the GDK event by hand.
constexpr u32 kTabs = kQvTaggedViewBase + 0;

class CocoaUserTest : public QvCocoaWindowTest {
protected:
    void SetUp() override
    {
        QvCocoaWindowTest::SetUp();
        // A skip raised in the base SetUp returns only from that function, so it has to be asked
        // for here before a dialog is built.
        if (IsSkipped())
            return;
        dialog.emplace();
        ASSERT_EQ(dialog->DoModeless(true), kQvOK);
    }

    void TearDown() override
    {
        // The dialog goes before the base fixture takes down its part. After a skipped SetUp the
        // optional is empty and reset does nothing.
        dialog.reset();
        QvCocoaWindowTest::TearDown();
    }

    void ShowPage(i32 page)
    {
        // The record is cleared after the switch, so that what a test finds in it comes from its
        // own action and not from turning the page. commands is left as it is.
        ASSERT_EQ(dialog->GetSafeControl(kTabs).SetVal(page), kQvOK);
        dialog->changes.clear();
    }

    GtkWidget* W(const char* suffix) { return dialog->Widget(suffix); }
    GtkWidget* EntryOf(const char* comboSuffix) { return gtk_bin_get_child(GTK_BIN(W(comboSuffix))); }

    // Optional, so that construction waits until the base SetUp has succeeded and TearDown decides
    // when it ends.
    std::optional<QvCocoaTestDialog> dialog;
};

// One user action: act returns whether the input could be delivered, while changes and commands
// list everything the dialog must have recorded afterwards, in order. The true in a change marks
// it as the user's.
struct UserCase {
    const char* name;
    i32 page;
    std::function<bool(CocoaUserTest&, QvWindowTestDriver&, QvCocoaTestDialog&)> act;
    std::vector<QvControlChange> changes;
    std::vector<u32> commands;
};

class UserActions : public CocoaUserTest, public testing::WithParamInterface<UserCase> {};

TEST_P(UserActions, ReachTheDialogOnceAsTheUsers)
{
    const UserCase& c = GetParam();
    ShowPage(c.page);
    ASSERT_TRUE(c.act(*this, *driver, *dialog));
    // Lets queued work run before the comparison, so that a second, late report of the same action
    // would be caught too.
    EXPECT_TRUE(RunReadySources());
    // The whole lists are compared: a repeated or additional entry fails just as a missing one
    // does.
    EXPECT_EQ(dialog->changes, c.changes);
    EXPECT_EQ(dialog->commands, c.commands);
    Screenshot(*dialog, std::string("TestAll-user-") + c.name);
}

// The lambdas in the table stand outside the fixture and cannot reach its protected W, so they
// look widgets up through the dialog they are given.
GtkWidget* Find(QvCocoaTestDialog& dialog, const char* suffix)
{
    return dialog.Widget(suffix);
}

// The number after the name is the page that is opened first. All actions but "apply" expect
// changes and no command; "apply" expects the reverse, command 20 and an empty change list.
INSTANTIATE_TEST_SUITE_P(
    Actions, UserActions,
    testing::Values(
        UserCase{"check", 0, [](auto&, auto& d, auto& g) { return d.Click(Find(g, "2")); }, {{2, true}}, {}},
        // Typing reports nothing until the edit ends with Return; leaving the
        // field afterwards with the text unchanged reports nothing more.
        UserCase{"entry",
                 0,
                 [](auto&, auto& d, auto& g) {
                     // The click that leaves the field lands on the check box, which is a change
                     // of its own: hence {2, true} after {1, true}.
                     return d.TypeText(Find(g, "1"), "xy") && g.changes.empty() &&
                            d.PressKey(Find(g, "1"), GDK_KEY_Return) && d.Click(Find(g, "2"));
                 },
                 {{1, true}, {2, true}},
                 {}},
        UserCase{
            "comboChoice", 1, [](auto&, auto& d, auto& g) { return d.SelectItem(Find(g, "4"), 2); }, {{4, true}}, {}},
        UserCase{"comboTyped",
                 1,
                 [](auto&, auto& d, auto& g) {
                     // The typed text goes into the combo's inner entry. "Zed" must leave the
                     // control without a chosen item, which GetVal reports as -1, and still count
                     // as one change.
                     GtkWidget* entry = gtk_bin_get_child(GTK_BIN(Find(g, "4")));
                     return d.TypeText(entry, "Zed") && d.PressKey(entry, GDK_KEY_Return) &&
                            g.GetSafeControl(4).GetVal() == -1;
                 },
                 {{4, true}},
                 {}},
        UserCase{"popup", 1, [](auto&, auto& d, auto& g) { return d.SelectItem(Find(g, "5"), 1); }, {{5, true}}, {}},
        UserCase{"radio", 2, [](auto&, auto& d, auto& g) { return d.Click(Find(g, "cell11")); }, {{6, true}}, {}},
        UserCase{"tab",
                 0,
                 [](auto&, auto& d, auto& g) {
                     // The click goes to the tab's label, as a user's would, not to the page.
                     // Index 3 is the fourth page, so it differs from page 0, where the case
                     // starts.
                     auto* notebook = GTK_NOTEBOOK(Find(g, "view0"));
                     return d.Click(gtk_notebook_get_tab_label(notebook, gtk_notebook_get_nth_page(notebook, 3)));
                 },
                 {{kTabs, true}},
                 {}},
        UserCase{"apply", 0, [](auto&, auto& d, auto& g) { return d.Click(Find(g, "20")); }, {}, {20}}),
    [](const testing::TestParamInfo<UserCase>& info) { return std::string(info.param.name); });

TEST_F(CocoaUserTest, ALimitOfEightRefusesTheNinthCharacterAndNumbersOnlyRemovesIt)
{
    IQvDlgCtrl& field = dialog->GetSafeControl(1);
    ASSERT_EQ(field.SetText(""), kQvOK);
    // With the limit at 8 the nine keys "abcdefghi" leave "abcdefgh": the ninth is refused and the
    // earlier text stays.
    ASSERT_EQ(field.SendMsg(QvEditFieldMsg::kSetMaxLength, 8, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_TRUE(driver->TypeText(W("1"), "abcdefghi"));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(W("1"))), "abcdefgh");
    Screenshot(*dialog, "TestAll-limit-8");

    ASSERT_EQ(field.SetText(""), kQvOK);
    // Ten keys, of which the x is refused, leave nine digits. That is one more than the former
    // limit of 8, so the same text shows both that letters are kept out and that the limit is
    // gone.
    ASSERT_EQ(field.SendMsg(QvEditFieldMsg::kSetDigitsOnly, 1, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_TRUE(driver->TypeText(W("1"), "1234x56789"));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(W("1"))), "123456789") << "no limit, and no letters";

    // Switching digits-only off lets letters in again but does not bring the limit back: the z
    // becomes the tenth character.
    ASSERT_EQ(field.SendMsg(QvEditFieldMsg::kSetDigitsOnly, 0, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_TRUE(driver->TypeText(W("1"), "z"));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(W("1"))), "123456789z");
}

TEST_F(CocoaUserTest, AReadOnlyFieldTakesNoTyping)
{
    IQvDlgCtrl& field = dialog->GetSafeControl(1);
    ASSERT_EQ(field.SendMsg(QvEditFieldMsg::kSetReadOnly, 1, 0, 0, 0, nullptr, nullptr), 0);
    // The driver's own verdict is dropped, since only the field's content matters here: it must
    // still be the text it had before the key.
    static_cast<void>(driver->TypeText(W("1"), "q"));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(W("1"))), "start");
}

// A primary-button press or release as the toolkit delivers it, at x and half
// the widget's height (the driver's clicks carry no modifiers).
bool SendButton(QvWindowTestDriver& driver, GtkWidget* widget, GdkEventType type, guint state, double x)
{
    // A widget has no GdkWindow before it is realized, so the event can be filled in only once the
    // widget is mapped.
    if (!driver.WaitUntil([widget] { return gtk_widget_get_mapped(widget); }))
        return false;
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free releases the event's window, so the event needs a reference of its own;
    // without it the widget's window would lose one.
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->button.button = GDK_BUTTON_PRIMARY;
    event->button.state = state;
    event->button.x = x;
    event->button.y = gtk_widget_get_allocated_height(widget) / 2.0;
    // gdk_event_new leaves the device unset, while GTK's gestures and grabs ask the event for it.
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
    // Hands the event straight to the widget without the display's queue, so its handlers have run
    // by the time this returns.
    gtk_widget_event(widget, event);
    gdk_event_free(event);
    return true;
}

// Sends only the press, at the widget's centre, so the action under test must come from the press
// alone.
bool ControlClick(QvWindowTestDriver& driver, GtkWidget* widget)
{
    return SendButton(driver, widget, GDK_BUTTON_PRESS, GDK_CONTROL_MASK, gtk_widget_get_allocated_width(widget) / 2.0);
}

TEST_F(CocoaUserTest, AControlClickReturnsTheSliderToItsDetentAndActsOnce)
{
    ShowPage(3);
    IQvDlgCtrl& slider = dialog->GetSafeControl(7);
    ASSERT_EQ(slider.SendMsg(1, 0, 6, 0, 0, nullptr, nullptr), 0);
    // 60 takes the slider away from 0, so the 0 read after the click can come only from the click.
    // The clear that follows keeps this preparation out of the record.
    ASSERT_EQ(slider.SetVal(60), kQvOK);
    dialog->changes.clear();
    ASSERT_TRUE(ControlClick(*driver, W("7")));
    EXPECT_EQ(slider.GetVal(), 0);
    EXPECT_EQ(dialog->changes, (std::vector<QvControlChange>{{7, true}}));
    Screenshot(*dialog, "TestAll-slider-detent");

    // Already at the detent: the action still comes, once.
    dialog->changes.clear();
    ASSERT_TRUE(ControlClick(*driver, W("7")));
    EXPECT_EQ(dialog->changes, (std::vector<QvControlChange>{{7, true}}));
}

// Moves the pointer to (x, y) of widget's allocation and waits until it is there.
bool WarpPointer(QvWindowTestDriver& driver, GtkWidget* widget, int x, int y)
{
    // The allocation's origin is the widget's corner inside the GdkWindow. It is added to x and y
    // both for the warp and for the check below; a widget at 20 with x = 5 means 25 in the window.
    GtkAllocation place;
    gtk_widget_get_allocation(widget, &place);
    GdkWindow* window = gtk_widget_get_window(widget);
    int rootX = 0;
    int rootY = 0;
    gdk_window_get_root_coords(window, place.x + x, place.y + y, &rootX, &rootY);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
    // The warp is carried out by the display and may take effect later, hence the polling of the
    // pointer's position afterwards.
    gdk_device_warp(pointer, gtk_widget_get_screen(widget), rootX, rootY);
    return driver.WaitUntil([&] {
        int atX = 0;
        int atY = 0;
        gdk_window_get_device_position(window, pointer, &atX, &atY, nullptr);
        return atX == place.x + x && atY == place.y + y;
    });
}

TEST_F(CocoaUserTest, TheValueTipShowsAtThePressFollowsTheDragAndHidesOnRelease)
{
    ShowPage(3);
    IQvDlgCtrl& slider = dialog->GetSafeControl(7);
    ASSERT_EQ(slider.SetVal(0), kQvOK);
    ASSERT_EQ(slider.EnableToolTip(true), kQvOK);
    ASSERT_EQ(slider.SetToolTipText("0"), kQvOK);
    GtkWidget* view = W("7");
    // The tip code stores its owner record on the view under this key, and IsVisible is asked
    // about that owner rather than about the widget.
    const auto* owner =
        static_cast<const QvToolTipOwner*>(g_object_get_data(G_OBJECT(view), QvToolTipOwner::kQvToolTipOwnerKey));
    ASSERT_NE(owner, nullptr);
    const int width = gtk_widget_get_allocated_width(view);
    const int middle = gtk_widget_get_allocated_height(view) / 2;

    // The pointer is moved as well as the event being sent, because the tip's place is checked
    // against the real pointer, which a made-up event does not move.
    ASSERT_TRUE(WarpPointer(*driver, view, 4, middle));
    ASSERT_TRUE(SendButton(*driver, view, GDK_BUTTON_PRESS, 0, 4));
    EXPECT_TRUE(QvToolTip::IsVisible(owner)) << "the press shows the tip";

    // GTK's drag hands each new value to "change-value" with the pointer where
    // the drag is; the program puts the value into the tip as it changes.
    std::vector<int> tipX;
    for (const int x : {width / 4, 3 * width / 4}) {
        ASSERT_TRUE(WarpPointer(*driver, view, x, middle));
        gboolean handled = FALSE;
        // Turns the pointer's place into a value from 0 to 100: with a width of 200, x = 50 gives
        // 25 and x = 150 gives 75.
        g_signal_emit_by_name(view, "change-value", GTK_SCROLL_JUMP, 100.0 * x / width, &handled);
        // The text is taken from the slider and not from the emitted number, so the comparison
        // below follows whatever value the slider settled on.
        const std::string value = std::to_string(slider.GetVal());
        ASSERT_EQ(slider.SetToolTipText(value.c_str()), kQvOK);
        EXPECT_TRUE(QvToolTip::IsVisible(owner));
        GtkWindow* tip = QvToolTip::Window();
        ASSERT_NE(tip, nullptr);
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gtk_bin_get_child(GTK_BIN(tip)))), value.c_str())
            << "a shown tip takes its new text at once";
        int tipY = 0;
        // Adds the slot first so that gtk_window_get_position can write the tip's x straight into
        // it; after both rounds tipX holds one position per stop.
        tipX.push_back(0);
        gtk_window_get_position(tip, &tipX.back(), &tipY);
    }
    EXPECT_GT(tipX[1], tipX[0]) << "the tip follows the pointer";

    // A release carries the button state from just before it, so the first button's mask is still
    // set.
    ASSERT_TRUE(SendButton(*driver, view, GDK_BUTTON_RELEASE, GDK_BUTTON1_MASK, 3 * width / 4));
    EXPECT_FALSE(QvToolTip::IsVisible(owner)) << "the release hides it";
}

TEST_F(CocoaUserTest, ScreenshotsOfTheStatesTheSuitesReach)
{
    for (i32 page = 0; page < 5; ++page) {
        ShowPage(page);
        EXPECT_TRUE(RunReadySources());
        Screenshot(*dialog, "TestAll-page" + std::to_string(page));
    }
    IQvDlgCtrl& tabs = dialog->GetSafeControl(kTabs);
    // A 0 as the second number hides the tab whose index comes first, here 1 and 3, before the
    // picture is taken.
    EXPECT_EQ(tabs.SendMsg(QvTabControlMsg::kShowTab, 1, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(tabs.SendMsg(QvTabControlMsg::kShowTab, 3, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(RunReadySources());
    Screenshot(*dialog, "TestAll-tabs-hidden");
    ShowPage(4);
    // -1 is the value that puts this control into the indeterminate state shown in the picture.
    ASSERT_EQ(dialog->GetSafeControl(kQvTaggedViewBase + 1).SetVal(-1), kQvOK);
    EXPECT_TRUE(RunReadySources());
    Screenshot(*dialog, "TestAll-progress-indeterminate");
}

}  // namespace
