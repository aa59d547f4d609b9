// The demo window driven as a user would: the ending commands and their
// results, the command widgets' property, the hooks' answers, the control
// events of typing, clicks and choices, the change guard, focus events, the
// platform events a dialog sees, the title and the control queries.
#include "QvCommandButton.h"
#include "QvCommandMenuItem.h"
#include "QvCommandWidget.h"
#include "QvControlChangeGuard.h"
#include "QvWindowHandles.h"

#include "QvDialogWindowTest.h"
#include "support/QvDemoDialog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

using namespace QvPlatformEvents;

// Modal tests go through RunModal, where the checks sit in an answer that acts while the dialog's
// own loop runs. Modeless tests call StartModeless first and then act straight from the test body.
// The driver, and the quits count some tests check, come from the base fixture.
class DemoWindowTest : public QvDialogWindowTest {
protected:
    // Uses EXPECT, since a gtest ASSERT cannot stand in a function that returns a value. A failed
    // lookup is reported with its number and null still goes back to the caller.
    GtkWidget* Control(QvDemoDialog& dialog, u32 number)
    {
        GtkWidget* control = dialog.GetControl(number);
        EXPECT_NE(control, nullptr) << number;
        return control;
    }

    // Runs the dialog modally; answer acts on the window once it shows.
    i32 RunModal(QvDemoDialog& dialog, std::function<void(GtkWindow*)> answer)
    {
        // The answer has to be registered before the run starts, because DoModal returns only once
        // the run is over and nothing after it could act on the open window.
        driver->ExpectModal("DemoWindow", std::move(answer));
        return driver->RunModal([&dialog] { return dialog.DoModal(false); });
    }

    // The ASSERTs need a void function. When one fails it leaves this helper alone, and the
    // calling test goes on with its next line.
    void StartModeless(QvDemoDialog& dialog)
    {
        ASSERT_EQ(dialog.DoModeless(false), kQvOK);
        // DoModeless returning kQvOK does not yet mean the window is on screen. The callers click,
        // type and read the focus next, so wait here until it is mapped.
        ASSERT_TRUE(driver->WaitUntil([&dialog] { return gtk_widget_get_mapped(GTK_WIDGET(dialog.GetWndRef())); }));
    }

    static bool IsMapped(QvDemoDialog& dialog) { return gtk_widget_get_mapped(GTK_WIDGET(dialog.GetWndRef())); }
};

// --- Ending a modal run ----------------------------------------------------------------------------------

struct EndingCase {
    // Becomes the last part of the test's name, so it must be unique among the rows and made of
    // letters, digits or underscores.
    const char* name;
    // Runs inside the modal loop and has to end it, as the test adds no other way out.
    std::function<void(QvWindowTestDriver&, QvDemoDialog&)> act;
    i32 result;
    // How often each of the three answer hooks must have been asked when the run is over. In each
    // row one of them is 1 and the others are 0, so a command that also reached a second hook
    // would fail.
    int oks;
    int cancels;
    int nos;
};

class DemoWindowEndingTest : public DemoWindowTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(DemoWindowEndingTest, EndsTheRunWithItsResultAndOneOnDestroy)
{
    const EndingCase& row = GetParam();
    QvDemoDialog dialog;
    ASSERT_NE(dialog.GetWndRef(), nullptr);
    // Capturing row and dialog by reference works because the answer acts during the run, while
    // both are still alive.
    const i32 result = RunModal(dialog, [&](GtkWindow*) { row.act(*driver, dialog); });

    EXPECT_EQ(result, row.result);
    EXPECT_EQ(dialog.inits, 1);
    EXPECT_EQ(dialog.destroys, 1);
    EXPECT_EQ(dialog.oks, row.oks);
    EXPECT_EQ(dialog.cancels, row.cancels);
    EXPECT_EQ(dialog.nos, row.nos);
    // Matters most for the QuitCommand row: the quit item ends this run as a cancel, and the count
    // stays 0.
    EXPECT_EQ(quits, 0);
    // Hidden, but alive with its controls for the caller to read.
    ASSERT_NE(dialog.GetWndRef(), nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog.GetWndRef())));
    EXPECT_NE(dialog.GetControl(QvDemoDialog::kField), nullptr);
}

// A free function, because the lambdas in the table below have no fixture to call Control on.
void ClickControl(QvWindowTestDriver& driver, QvDemoDialog& dialog, u32 number)
{
    EXPECT_TRUE(driver.Click(dialog.GetControl(number)));
}

// Four of the six rows, from the cancel button, the close box and two menu items, must end alike
// with kQvDlgResultCancel and one cancel. The last argument names the tests, so the first row runs
// as Endings/DemoWindowEndingTest.EndsTheRunWithItsResultAndOneOnDestroy/OK.
INSTANTIATE_TEST_SUITE_P(
    Endings, DemoWindowEndingTest,
    ::testing::Values(
        EndingCase{"OK", [](auto& d, auto& w) { ClickControl(d, w, QvDemoDialog::kOKButton); }, kQvDlgResultOK, 1,
                   0, 0},
        EndingCase{"Cancel", [](auto& d, auto& w) { ClickControl(d, w, QvDemoDialog::kCancelButton); },
                   kQvDlgResultCancel, 0, 1, 0},
        EndingCase{"No", [](auto& d, auto& w) { ClickControl(d, w, QvDemoDialog::kNoButton); }, kQvDlgResultNo, 0,
                   0, 1},
        EndingCase{"CloseBox", [](auto& d, auto& w) { EXPECT_TRUE(d.CloseWindow(w.GetWndRef())); },
                   kQvDlgResultCancel, 0, 1, 0},
        EndingCase{"CloseCommand", [](auto&, auto& w) { gtk_menu_item_activate(w.MenuItem("DemoClose")); },
                   kQvDlgResultCancel, 0, 1, 0},
        EndingCase{"QuitCommand", [](auto&, auto& w) { gtk_menu_item_activate(w.MenuItem("DemoQuit")); },
                   kQvDlgResultCancel, 0, 1, 0}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

TEST_F(DemoWindowTest, AnOwnCommandGoesToOnCommandAndTheRunGoesOn)
{
    QvDemoDialog dialog;
    const i32 result = RunModal(dialog, [&](GtkWindow*) {
        EXPECT_TRUE(driver->Click(Control(dialog, QvDemoDialog::kMoreButton)));
        // Compares the whole list, so a command delivered twice, or a second one beside it, fails
        // as well.
        EXPECT_EQ(dialog.commands, std::vector<u32>{QvDemoDialog::kMoreCommand});
        EXPECT_TRUE(IsMapped(dialog));
        // An own command does not end the run, so the answer has to do it; otherwise the modal
        // loop would go on.
        EXPECT_TRUE(driver->Click(Control(dialog, QvDemoDialog::kCancelButton)));
    });
    EXPECT_EQ(result, kQvDlgResultCancel);
    EXPECT_EQ(dialog.destroys, 1);
}

TEST_F(DemoWindowTest, RefusedCancelLeavesTheWindowOpenForEveryCancellingCommand)
{
    QvDemoDialog dialog;
    // The hook is still asked each time; it merely says no. That is why the cancels add up while
    // the window stays.
    dialog.cancelAnswer = false;
    const i32 result = RunModal(dialog, [&](GtkWindow* window) {
        EXPECT_TRUE(driver->CloseWindow(window));
        EXPECT_TRUE(driver->Click(Control(dialog, QvDemoDialog::kCancelButton)));
        gtk_menu_item_activate(dialog.MenuItem("DemoQuit"));
        gtk_menu_item_activate(dialog.MenuItem("DemoClose"));
        // One for each of the acts above: close box, cancel button, quit item, close item. The
        // count shows that every path really asked the hook and was not just ignored.
        EXPECT_EQ(dialog.cancels, 4);
        EXPECT_TRUE(IsMapped(dialog));
        EXPECT_EQ(dialog.destroys, 0);
        // With cancel refused, No is the way out. It also proves that the refusals left the run
        // able to end with another result.
        EXPECT_TRUE(driver->Click(Control(dialog, QvDemoDialog::kNoButton)));
    });
    EXPECT_EQ(result, kQvDlgResultNo);
    EXPECT_EQ(dialog.destroys, 1);
    EXPECT_EQ(quits, 0);
}

TEST_F(DemoWindowTest, RefusedOKAndNoLeaveTheWindowOpen)
{
    QvDemoDialog dialog;
    dialog.okAnswer = false;
    dialog.noAnswer = false;
    const i32 result = RunModal(dialog, [&](GtkWindow*) {
        EXPECT_TRUE(driver->Click(Control(dialog, QvDemoDialog::kOKButton)));
        EXPECT_TRUE(driver->Click(Control(dialog, QvDemoDialog::kNoButton)));
        EXPECT_TRUE(IsMapped(dialog));
        // Cancel keeps its default answer here, so it ends the run after OK and No were turned
        // down. The result must be that of the cancel, not of a refused command.
        EXPECT_TRUE(driver->Click(Control(dialog, QvDemoDialog::kCancelButton)));
    });
    EXPECT_EQ(result, kQvDlgResultCancel);
    EXPECT_EQ(dialog.oks, 1);
    EXPECT_EQ(dialog.nos, 1);
}

TEST_F(DemoWindowTest, RefusedOnInitEndsTheRunCancelledWithoutEverMappingTheWindow)
{
    QvDemoDialog dialog;
    dialog.initAnswer = false;
    int maps = 0;
    // Counting the map signal from before the run catches a window that appears for a moment and
    // is hidden again, which a look afterwards would miss. The plus turns the lambda into a plain
    // function pointer, which the G_CALLBACK cast needs, and maps travels as the user data.
    g_signal_connect(dialog.GetWndRef(), "map", G_CALLBACK(+[](GtkWidget*, gpointer count) {
                         ++*static_cast<int*>(count);
                     }),
                     &maps);
    // Calls the driver directly and not the fixture's RunModal, since no window will show for an
    // answer to act on.
    EXPECT_EQ(driver->RunModal([&dialog] { return dialog.DoModal(true); }), kQvDlgResultCancel);
    EXPECT_EQ(dialog.inits, 1);
    EXPECT_EQ(maps, 0);
    // OnInit was asked once, but a refused start has no matching destroy.
    EXPECT_EQ(dialog.destroys, 0);
}

// The same object runs twice, first ending with OK and then by the close box. A result left over
// from the first run would show as OK in the second. Each run has its own init and destroy, so
// both counts reach 2.
TEST_F(DemoWindowTest, ASecondModalRunStartsAgainFromCancelled)
{
    QvDemoDialog dialog;
    EXPECT_EQ(RunModal(dialog, [&](GtkWindow*) { ClickControl(*driver, dialog, QvDemoDialog::kOKButton); }),
              kQvDlgResultOK);
    EXPECT_EQ(RunModal(dialog, [&](GtkWindow* window) { EXPECT_TRUE(driver->CloseWindow(window)); }),
              kQvDlgResultCancel);
    EXPECT_EQ(dialog.inits, 2);
    EXPECT_EQ(dialog.destroys, 2);
}

// --- The command widgets ---------------------------------------------------------------------------------

struct CommandWidgetCase {
    const char* name;
    // Holds the getter and not its result, so the GType is asked for inside the test, when the row
    // is used.
    GType (*type)();
    const char* signal;
};

class CommandWidgetTest : public QvDialogWindowTest, public ::testing::WithParamInterface<CommandWidgetCase> {
protected:
    // New widgets start with a floating reference. Sinking it makes the test the owner, so each
    // object made here needs a g_object_unref at the end.
    static GObject* Make(GType type) { return G_OBJECT(g_object_ref_sink(g_object_new(type, nullptr))); }

    static std::string Text(GObject* widget)
    {
        gchar* text = nullptr;
        g_object_get(widget, "command", &text, nullptr);
        // g_object_get hands back a copy that must be freed, hence the std::string. An unset
        // property reads as "(null)", which keeps it apart from an empty one.
        std::string copy = text != nullptr ? text : "(null)";
        g_free(text);
        return copy;
    }
};

// Two widgets of one type are set to different commands and checked in turn, so a value kept per
// class instead of per widget would show up on the other one.
TEST_P(CommandWidgetTest, EachWidgetKeepsItsOwnCommandAndIsUsedByItsClassesSignal)
{
    GObject* first = Make(GetParam().type());
    GObject* second = Make(GetParam().type());
    EXPECT_STREQ(QvCommandWidget::CommandSignal(first), GetParam().signal);
    EXPECT_EQ(QvCommandWidget::CommandOf(first), std::nullopt);
    EXPECT_EQ(Text(first), "(null)");

    g_object_set(first, "command", "ok  ", nullptr);
    // Set twice on purpose: the second value has to replace the first.
    g_object_set(second, "command", "7DNO", nullptr);
    g_object_set(second, "command", "clos", nullptr);
    // The two trailing spaces belong to the four characters of the code and must not be trimmed on
    // the way.
    EXPECT_EQ(QvCommandWidget::CommandOf(first), QvFourCC("ok  "));
    EXPECT_EQ(QvCommandWidget::CommandOf(second), QvFourCC("clos"));
    EXPECT_EQ(Text(second), "clos");

    // Kept as written even when it is no command, so the loader can refuse it.
    g_object_set(second, "command", "close", nullptr);
    // Five characters make no command, so CommandOf gives nothing while the property still reads
    // "close".
    EXPECT_EQ(QvCommandWidget::CommandOf(second), std::nullopt);
    EXPECT_EQ(Text(second), "close");
    g_object_set(second, "command", nullptr, nullptr);
    EXPECT_EQ(Text(second), "(null)");
    // After all the changes to second, first still has the value it was given at the start.
    EXPECT_EQ(QvCommandWidget::CommandOf(first), QvFourCC("ok  "));

    g_object_unref(first);
    g_object_unref(second);
}

INSTANTIATE_TEST_SUITE_P(Types, CommandWidgetTest,
                         ::testing::Values(CommandWidgetCase{"Button", qv_command_button_get_type, "clicked"},
                                           CommandWidgetCase{"MenuItem", qv_command_menu_item_get_type, "activate"}),
                         [](const ::testing::TestParamInfo<CommandWidgetCase>& info) { return info.param.name; });

using OtherWidgetTest = QvDialogWindowTest;

// A plain GtkButton has a clicked signal too, yet it gets no command signal here. What counts is
// the widget's class, not the signals it offers.
TEST_F(OtherWidgetTest, AWidgetOfAnotherClassCarriesNoCommand)
{
    GObject* plain = G_OBJECT(g_object_ref_sink(gtk_button_new()));
    EXPECT_EQ(QvCommandWidget::CommandSignal(plain), nullptr);
    EXPECT_EQ(QvCommandWidget::CommandOf(plain), std::nullopt);
    g_object_unref(plain);
}

// --- Typing ---------------------------------------------------------------------------------------------

class DemoWindowTypingTest : public DemoWindowTest, public ::testing::WithParamInterface<u32> {};

TEST_P(DemoWindowTypingTest, EachTypedKeyIsOneEventSeenBeforeTheFieldHoldsIt)
{
    const u32 number = GetParam();
    QvDemoDialog dialog;
    StartModeless(dialog);
    GtkWidget* field = Control(dialog, number);
    // A combo box with an entry keeps its text in the child entry, so the text is read there,
    // while the events are still expected under the number of the combo box itself.
    GtkEntry* entry = GTK_ENTRY(GTK_IS_COMBO_BOX(field) ? gtk_bin_get_child(GTK_BIN(field)) : field);
    ASSERT_TRUE(driver->TypeText(field, "ab"));
    ASSERT_TRUE(driver->PressKey(field, GDK_KEY_BackSpace));
    EXPECT_STREQ(gtk_entry_get_text(entry), "a");

    const auto used = dialog.EventsOf(kQvEventControlUsed);
    // Three keys, three events: a, b and the backspace, which counts as typing although it removes
    // text.
    ASSERT_EQ(used.size(), 3u);
    for (const QvDemoDialog::Event& event : used) {
        EXPECT_EQ(u32(event.a1), dialog.GetWndHandle());
        EXPECT_EQ(event.a2, i32(number));
        EXPECT_EQ(event.a3, 0);
    }
    // The handle in a1 has to lead back to the window, as that is how a receiver of the event
    // finds it.
    EXPECT_EQ(QvWindowHandles::Find(u32(used[0].a1)), dialog.GetWndRef());
    // Each event comes ahead of its change. The field is empty when a is reported, holds "a" at b,
    // and "ab" at the backspace, while the entry itself ends at "a".
    if (number == QvDemoDialog::kField) {
        EXPECT_EQ(used[0].fieldText, "");
        EXPECT_EQ(used[1].fieldText, "a");
        EXPECT_EQ(used[2].fieldText, "ab");
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, DemoWindowTypingTest,
                         ::testing::Values(QvDemoDialog::kField, QvDemoDialog::kSecretField, QvDemoDialog::kCombo),
                         [](const ::testing::TestParamInfo<u32>& info) {
                             return "Control" + std::to_string(info.param);
                         });

TEST_F(DemoWindowTest, TabArrowsAndReturnAreNoTypingAndReturnEndsTheFieldsEditingThenPressesTheDefault)
{
    QvDemoDialog dialog;
    const i32 result = RunModal(dialog, [&](GtkWindow* window) {
        GtkWidget* field = Control(dialog, QvDemoDialog::kField);
        for (const guint key : {GDK_KEY_Left, GDK_KEY_Right, GDK_KEY_Up, GDK_KEY_Down, GDK_KEY_Tab})
            EXPECT_TRUE(driver->PressKey(field, key)) << gdk_keyval_name(key);
        EXPECT_TRUE(driver->TypeText(field, "x"));
        // The one event belongs to the x. Had any of the five keys above counted as typing, the
        // size would be larger.
        EXPECT_EQ(dialog.EventsOf(kQvEventControlUsed).size(), 1u);

        EXPECT_TRUE(driver->PressKey(field, GDK_KEY_Return));
        EXPECT_EQ(dialog.EventsOf(kQvEventControlUsed).size(), 1u);
        // Return first takes the focus away from the field, which ends its editing. No ending
        // button is clicked in this answer, so the run can end only through the default button
        // that Return presses.
        EXPECT_EQ(gtk_window_get_focus(window), nullptr);
    });
    // The default button (OK) ended the run.
    EXPECT_EQ(result, kQvDlgResultOK);
    EXPECT_EQ(dialog.oks, 1);
}

// Escape is a modal run's Cancel (the dialog's OnCancel decides), from any
// control; a modeless window stays.
TEST_F(DemoWindowTest, EscapeCancelsAModalRunAndLeavesAModelessWindow)
{
    // Tried from a text field and from a button, since the two handle keys differently by
    // themselves. Each pass gets a new dialog, so the cancel count starts at 0.
    for (const u32 focus : {QvDemoDialog::kField, QvDemoDialog::kCancelButton}) {
        QvDemoDialog dialog;
        const i32 result = RunModal(dialog, [&](GtkWindow*) {
            EXPECT_TRUE(driver->PressKey(Control(dialog, focus), GDK_KEY_Escape));
        });
        EXPECT_EQ(result, kQvDlgResultCancel) << focus;
        EXPECT_EQ(dialog.cancels, 1) << focus;
    }
    QvDemoDialog modeless;
    StartModeless(modeless);
    EXPECT_TRUE(driver->PressKey(Control(modeless, QvDemoDialog::kField), GDK_KEY_Escape));
    EXPECT_TRUE(IsMapped(modeless));
    // The hook is not even asked: the window does not stay open because of a refusal.
    EXPECT_EQ(modeless.cancels, 0);
}

// --- Control changes ------------------------------------------------------------------------------------

struct ChangeCase {
    const char* name;
    // The number the event must carry. For the radio row this is the group's number, although the
    // click lands on a single button.
    u32 control;
    // Returns whether the act worked, in most rows including the state it should leave behind.
    // False stops the test before the events are looked at.
    std::function<bool(QvWindowTestDriver&, QvDemoDialog&)> act;
};

class DemoWindowChangeTest : public DemoWindowTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(DemoWindowChangeTest, AUsersChangeIsExactlyOneEvent)
{
    const ChangeCase& row = GetParam();
    QvDemoDialog dialog;
    StartModeless(dialog);
    ASSERT_TRUE(row.act(*driver, dialog));
    const auto used = dialog.EventsOf(kQvEventControlUsed);
    // The events are not cleared after the start, so one raised by merely opening the window would
    // fail here too.
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(u32(used[0].a1), dialog.GetWndHandle());
    EXPECT_EQ(used[0].a2, i32(row.control));
    EXPECT_EQ(used[0].a3, 0);
}

// Single radio buttons are fetched by their id from the window's builder, because the control
// number stands for the whole group. The builder keeps ownership of the object, so there is
// nothing to unref.
GtkWidget* Radio(QvDemoDialog& dialog, const char* id)
{
    return GTK_WIDGET(gtk_builder_get_object(TWindowOstrap::FromWindow(dialog.GetWndRef())->GetBuilder(), id));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DemoWindowChangeTest,
    ::testing::Values(
        ChangeCase{"CheckBox", QvDemoDialog::kCheckBox,
                   [](auto& d, auto& w) {
                       // The box has to be on after a single click, so this row relies on it
                       // starting out unchecked.
                       return d.Click(w.GetControl(QvDemoDialog::kCheckBox)) &&
                              gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w.GetControl(QvDemoDialog::kCheckBox)));
                   }},
        ChangeCase{"Popup", QvDemoDialog::kPopup,
                   [](auto& d, auto& w) { return d.SelectItem(w.GetControl(QvDemoDialog::kPopup), 2); }},
        ChangeCase{"RadioGroup", QvDemoDialog::kRadioGroup,
                   [](auto& d, auto& w) {
                       // Choosing B also turns off the button that was on, and GTK signals both
                       // toggles. The layer has to make one event of them.
                       return d.Click(Radio(w, "DemoRadioB")) &&
                              gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Radio(w, "DemoRadioB")));
                   }},
        ChangeCase{"Slider", QvDemoDialog::kSlider,
                   [](auto& d, auto& w) {
                       // Focus by a click on the knob (a press and release
                       // without moving changes nothing), then one step.
                       GtkWidget* slider = w.GetControl(QvDemoDialog::kSlider);
                       // The click must give the focus without changing the value. If it raised an
                       // event, the key's own event could no longer be told apart, so the row
                       // gives up.
                       if (!d.Click(slider) || !w.EventsOf(kQvEventControlUsed).empty())
                           return false;
                       return d.PressKey(slider, GDK_KEY_Right) && gtk_range_get_value(GTK_RANGE(slider)) == 51.0;
                   }}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST_F(DemoWindowTest, LittleArrowsStepTheValueByOneBeforeTheEventComes)
{
    QvDemoDialog dialog;
    StartModeless(dialog);
    GtkWidget* arrows = Control(dialog, QvDemoDialog::kLittleArrows);
    // Left to right the arrows follow the text: down, then up at the right end.
    GdkRectangle text;
    gtk_entry_get_text_area(GTK_ENTRY(arrows), &text);
    const int width = gtk_widget_get_allocated_width(arrows);
    const int middle = gtk_widget_get_allocated_height(arrows) / 2;
    // What lies right of the text area holds the two arrows side by side. With a width of 100 and
    // a start at 40, the down click lands at 40 + 60 / 4 = 55, in the left half, and the up click
    // at 96, in the right one.
    const int arrowsStart = text.x + text.width;
    ASSERT_TRUE(driver->ClickAt(arrows, width - 4, middle));
    EXPECT_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(arrows)), 6.0);
    ASSERT_TRUE(driver->ClickAt(arrows, arrowsStart + (width - arrowsStart) / 4, middle));
    ASSERT_TRUE(driver->ClickAt(arrows, arrowsStart + (width - arrowsStart) / 4, middle));
    EXPECT_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(arrows)), 4.0);

    const auto used = dialog.EventsOf(kQvEventControlUsed);
    ASSERT_EQ(used.size(), 3u);
    EXPECT_EQ(used[0].a2, i32(QvDemoDialog::kLittleArrows));
    // Unlike typing, a step is reported after the value has changed. Starting from 5, one click up
    // and two down are seen as 6, 5 and 4.
    EXPECT_EQ(used[0].arrowsValue, 6.0);
    EXPECT_EQ(used[1].arrowsValue, 5.0);
    EXPECT_EQ(used[2].arrowsValue, 4.0);
}

TEST_F(DemoWindowTest, ProgramChangesUnderTheChangeGuardRaiseNoEvents)
{
    QvDemoDialog dialog;
    StartModeless(dialog);
    GtkWidget* check = Control(dialog, QvDemoDialog::kCheckBox);
    GtkWidget* popup = Control(dialog, QvDemoDialog::kPopup);
    GtkWidget* radios = Control(dialog, QvDemoDialog::kRadioGroup);
    GtkWidget* slider = Control(dialog, QvDemoDialog::kSlider);
    GtkWidget* arrows = Control(dialog, QvDemoDialog::kLittleArrows);
    // Each step gives every control a value it does not have yet, because GTK sends no change
    // signal when the value stays the same. Step 1 checks the box and picks item 1, radio B, 10
    // and 1; step 2 unchecks it and picks item 2, radio C, 20 and 2.
    auto changeAll = [&](int step) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), step % 2 == 1);
        gtk_combo_box_set_active(GTK_COMBO_BOX(popup), step);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Radio(dialog, step == 1 ? "DemoRadioB" : "DemoRadioC")), TRUE);
        gtk_range_set_value(GTK_RANGE(slider), 10.0 * step);
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(arrows), step);
    };

    // Without the guard the layer takes a change for the user's: the guard is
    // what keeps the program's own changes out.
    changeAll(1);
    // One for each of the five controls; the radio group counts once although two of its buttons
    // toggle.
    EXPECT_EQ(dialog.EventsOf(kQvEventControlUsed).size(), 5u);

    dialog.events.clear();
    {
        // The guards work by scope: they must be alive while changeAll runs and end with this
        // block, so that later changes are reported again.
        const QvControlChangeGuard checkGuard(check);
        const QvControlChangeGuard popupGuard(popup);
        const QvControlChangeGuard radioGuard(radios);
        const QvControlChangeGuard sliderGuard(slider);
        const QvControlChangeGuard arrowsGuard(arrows);
        changeAll(2);
    }
    EXPECT_TRUE(dialog.EventsOf(kQvEventControlUsed).empty());
    // The guard holds back the event, not the change: the new value did arrive.
    EXPECT_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(arrows)), 2.0);

    // A guard on one radio button covers its whole group.
    {
        // C is on after step 2, so this switches C off and B on while the guard sits on A, which
        // does not change at all.
        const QvControlChangeGuard buttonGuard(Radio(dialog, "DemoRadioA"));
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Radio(dialog, "DemoRadioB")), TRUE);
    }
    EXPECT_TRUE(dialog.EventsOf(kQvEventControlUsed).empty());

    // The guards are gone: the user's changes count again.
    ASSERT_TRUE(driver->Click(check));
    EXPECT_EQ(dialog.EventsOf(kQvEventControlUsed).size(), 1u);
}

// --- Focus ----------------------------------------------------------------------------------------------

TEST_F(DemoWindowTest, MovingTheFocusReportsTheLossBeforeTheGain)
{
    QvDemoDialog dialog;
    StartModeless(dialog);
    // The run gave the first control the focus.
    EXPECT_EQ(gtk_window_get_focus(dialog.GetWndRef()), dialog.GetControl(QvDemoDialog::kField));
    // Drops whatever the start raised, so that the two focus events below belong to the click.
    dialog.events.clear();

    ASSERT_TRUE(driver->Click(Control(dialog, QvDemoDialog::kSecretField)));
    const auto focus = dialog.EventsOf(kQvEventControlFocus);
    ASSERT_EQ(focus.size(), 2u);
    EXPECT_EQ(focus[0].a2, i32(QvDemoDialog::kField));
    // In a focus event a3 tells the direction: 0 for the control that loses the focus, 1 for the
    // one that gains it.
    EXPECT_EQ(focus[0].a3, 0);
    EXPECT_EQ(focus[1].a2, i32(QvDemoDialog::kSecretField));
    EXPECT_EQ(focus[1].a3, 1);
    EXPECT_EQ(u32(focus[1].a1), dialog.GetWndHandle());
}

TEST_F(DemoWindowTest, WithTheNoInitialFocusFlagNoControlGetsTheFocus)
{
    class Unfocused : public QvDemoDialog {
    public:
        // Set in the constructor, so the flag is in place before the window is started.
        Unfocused() { SetNoInitialFocus(true); }
    } dialog;
    StartModeless(dialog);
    EXPECT_EQ(gtk_window_get_focus(dialog.GetWndRef()), nullptr);
    // Checks the events as well as the end state, so a control that had the focus only in passing
    // would be noticed.
    EXPECT_TRUE(dialog.EventsOf(kQvEventControlFocus).empty());
}

// --- Platform events ------------------------------------------------------------------------------------

bool Saw(const QvDemoDialog& dialog, QvPlatformEventType type)
{
    for (const QvPlatformEvent& event : dialog.platformEvents) {
        if (event.type == type)
            return true;
    }
    return false;
}

TEST_F(DemoWindowTest, HandleCarbonEventSeesTheRunsTypesAndThoseAdded)
{
    QvDemoDialog dialog;
    StartModeless(dialog);
    ASSERT_TRUE(driver->TypeText(Control(dialog, QvDemoDialog::kField), "a"));
    ASSERT_TRUE(driver->Click(Control(dialog, QvDemoDialog::kCheckBox)));
    EXPECT_TRUE(Saw(dialog, kRawKeyDown));
    EXPECT_TRUE(Saw(dialog, kControlHit));
    // These two types are not delivered until they are added below, though the same kind of key
    // press and click has just been made.
    EXPECT_FALSE(Saw(dialog, kRawKeyUp));
    EXPECT_FALSE(Saw(dialog, kControlClick));
    for (const QvPlatformEvent& event : dialog.platformEvents) {
        if (event.type == kRawKeyDown) {
            EXPECT_EQ(event.keyval, guint(GDK_KEY_a));
            EXPECT_EQ(event.character, u32('a'));
            EXPECT_EQ(event.controlNumber, QvDemoDialog::kField);
        }
        if (event.type == kControlHit) {
            EXPECT_EQ(event.controlNumber, QvDemoDialog::kCheckBox);
        }
    }

    const QvPlatformEventType added[] = {kRawKeyUp, kControlClick};
    // The first argument is the length of the array and has to be kept in step with it.
    dialog.AddEventTypes(2, added);
    // Without this, Saw could find an event from the first half.
    dialog.platformEvents.clear();
    ASSERT_TRUE(driver->PressKey(Control(dialog, QvDemoDialog::kField), GDK_KEY_b));
    ASSERT_TRUE(driver->Click(Control(dialog, QvDemoDialog::kCheckBox)));
    EXPECT_TRUE(Saw(dialog, kRawKeyUp));
    EXPECT_TRUE(Saw(dialog, kControlClick));
    // The close box is the layer's own.
    ASSERT_TRUE(driver->CloseWindow(dialog.GetWndRef()));
    EXPECT_FALSE(Saw(dialog, kWindowClose));
}

TEST_F(DemoWindowTest, AMouseDownOnTheWindowIsSeenOnceItsTypeIsAdded)
{
    QvDemoDialog dialog;
    StartModeless(dialog);
    // The window's margin, where no control takes the click.
    GtkWidget* window = GTK_WIDGET(dialog.GetWndRef());
    ASSERT_TRUE(driver->ClickAt(window, 2, 2));
    // The same click at the same point as below, before the type is added, so the later event can
    // be put down to AddEventTypes.
    EXPECT_FALSE(Saw(dialog, kMouseDown));

    const QvPlatformEventType added[] = {kMouseDown};
    dialog.AddEventTypes(1, added);
    ASSERT_TRUE(driver->ClickAt(window, 2, 2));
    ASSERT_TRUE(Saw(dialog, kMouseDown));
    for (const QvPlatformEvent& event : dialog.platformEvents) {
        if (event.type == kMouseDown) {
            // A single click, even though the same point was clicked just before; a count carried
            // over from that click would give 2.
            EXPECT_EQ(event.clickCount, 1u);
            EXPECT_EQ(event.control, nullptr);
        }
    }
}

// --- Centring ---------------------------------------------------------------------------------------

TEST_F(DemoWindowTest, ADialogCentredOnAFloatingParentSitsInItsMiddle)
{
    GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The utility hint makes the parent a floating window, the case this test is about.
    gtk_window_set_type_hint(GTK_WINDOW(parent), GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_default_size(GTK_WINDOW(parent), 700, 500);
    gtk_window_move(GTK_WINDOW(parent), 120, 90);
    gtk_widget_show(parent);
    // Moving a window is only a request to the window manager, so wait until the parent really is
    // at 120, 90. The mapped check comes first because an unrealized widget has no GDK window to
    // ask; the comma then lets the call fill x and y before they are compared.
    ASSERT_TRUE(driver->WaitUntil([parent] {
        int x = 0;
        int y = 0;
        return gtk_widget_get_mapped(parent) &&
               (gdk_window_get_origin(gtk_widget_get_window(parent), &x, &y), x == 120 && y == 90);
    }));
    {
        // The inner block ends the dialog's life before its parent is destroyed below.
        QvDemoDialog dialog(QvDialogFlags::kNone, GTK_WINDOW(parent));
        ASSERT_EQ(dialog.DoModeless(true), kQvOK);
        GtkWidget* own = GTK_WIDGET(dialog.GetWndRef());
        int width = 0;
        int height = 0;
        gtk_window_get_size(dialog.GetWndRef(), &width, &height);
        // Half the difference in size is added to the parent's corner. For a dialog of 400 by 300
        // on a parent of 700 by 500 that gives 120 + 150 = 270 and 90 + 100 = 190. The parent's
        // size is read back, since the window manager may not grant the one asked for.
        const int expectedX = 120 + (gdk_window_get_width(gtk_widget_get_window(parent)) - width) / 2;
        const int expectedY = 90 + (gdk_window_get_height(gtk_widget_get_window(parent)) - height) / 2;
        // Kept outside the lambda so that a timeout can print the last position seen.
        int x = 0;
        int y = 0;
        EXPECT_TRUE(driver->WaitUntil([&] {
            return gtk_widget_get_mapped(own) &&
                   (gdk_window_get_origin(gtk_widget_get_window(own), &x, &y), x == expectedX && y == expectedY);
        })) << "at " << x << "," << y << ", expected " << expectedX << "," << expectedY;
        EXPECT_EQ(gtk_window_get_transient_for(dialog.GetWndRef()), GTK_WINDOW(parent));
    }
    gtk_widget_destroy(parent);
}

// --- Title and control queries --------------------------------------------------------------------------

TEST_F(DemoWindowTest, ANonAsciiTitleReadsBackUnchanged)
{
    QvDemoDialog dialog;
    // The literal is split before the e because a hex escape takes in every hex digit that
    // follows; joined, the e would become part of the number.
    const char* title = "Gr\xC3\xB6\xC3\x9F" "e \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xE2\x9C\x93";
    ASSERT_EQ(dialog.SetTitle(title), kQvOK);
    EXPECT_STREQ(gtk_window_get_title(dialog.GetWndRef()), title);

    // Broken bytes from outside never reach GTK as they are.
    ASSERT_EQ(dialog.SetTitle("Device \xFF"), kQvOK);
    // The byte FF cannot occur in UTF-8. It is replaced by the three bytes of the replacement
    // character U+FFFD, the rest of the title stays, and SetTitle still reports success.
    EXPECT_STREQ(gtk_window_get_title(dialog.GetWndRef()), "Device \xEF\xBF\xBD");
}

TEST_F(DemoWindowTest, ARunShowsOnlyWhatTheInterfaceFileShowsAndTheQueriesReadTheControls)
{
    QvDemoDialog dialog;
    StartModeless(dialog);
    EXPECT_TRUE(dialog.IsControlVisible(QvDemoDialog::kField));
    // Showing the window must not reveal controls that the interface file hides, as
    // gtk_widget_show_all would.
    EXPECT_FALSE(dialog.IsControlVisible(QvDemoDialog::kHiddenNote));
    EXPECT_TRUE(dialog.IsControlEnabled(QvDemoDialog::kField));

    EXPECT_EQ(dialog.ShowControl(QvDemoDialog::kHiddenNote, true), kQvOK);
    EXPECT_TRUE(dialog.IsControlVisible(QvDemoDialog::kHiddenNote));
    EXPECT_EQ(dialog.EnableControl(QvDemoDialog::kField, false), kQvOK);
    EXPECT_FALSE(dialog.IsControlEnabled(QvDemoDialog::kField));

    // No control has the number 99. The two setters report that as an error, while the two queries
    // just answer false, so a false from them does not tell a hidden or disabled control from an
    // unknown number.
    EXPECT_EQ(dialog.ShowControl(99, true), kQvErrNoControl);
    EXPECT_EQ(dialog.EnableControl(99, true), kQvErrNoControl);
    EXPECT_FALSE(dialog.IsControlVisible(99));
    EXPECT_FALSE(dialog.IsControlEnabled(99));

    // For a person to look at.
    EXPECT_FALSE(driver->SaveScreenshot(dialog.GetWndRef(), "dialogs_demo_window").empty());
}

}  // namespace
