// Runs of the second program's dialogs: how they end, what a refused
// OnInit or a missing window answers, the timer, modeless runs, and the
// window's lifetime.
#include "QvClock.h"
#include "QvCocoaCodes.h"
#include "QvDialogPrefPane.h"
#include "QvNullCtrl.h"
#include "support/QvCocoaTestDialog.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Drives whole dialog runs through GTK and checks the result of each, which handlers were asked,
// and what is left of the window and its control adapters afterwards. RunModal hands the shown
// window to a callback, which has to click an ending button or close the window for the run to
// end; the final counts are read once RunModal has returned. A modeless run returns at once, so
// its test waits through the driver instead. Widgets are looked up by number, such as 65536 for
// OK, and the last test hosts a dialog in a pane's container.
class CocoaRunTest : public QvCocoaWindowTest {};

struct EndingCase {
    const char* name;
    const char* button;
    i32 result;
    // Points at the counter of the handler that belongs to the button, so one test body can read
    // oks, cancels or nos.
    int QvCocoaTestDialog::*asked;
};

class EndingButtons : public CocoaRunTest, public testing::WithParamInterface<EndingCase> {};

TEST_P(EndingButtons, EndTheRunWithTheirResultAfterAskingTheirHandler)
{
    const EndingCase& c = GetParam();
    QvCocoaTestDialog dialog;
    const i32 result = RunModal(dialog, [&](GtkWindow*) {
        Screenshot(dialog, "TestAll-initial");
        EXPECT_TRUE(driver->Click(dialog.Widget(c.button)));
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(dialog.*c.asked, 1);
    // With the button's own counter at 1, a sum of 1 leaves the other two at 0.
    EXPECT_EQ(dialog.oks + dialog.cancels + dialog.nos, 1) << "only the button's own handler is asked";
    EXPECT_TRUE(dialog.commands.empty());
    // The window is hidden, not gone: it lives as long as the dialog, and a later run shows it
    // again.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog.Window())));
    EXPECT_GE(dialog.destroys, 1);
}

INSTANTIATE_TEST_SUITE_P(Buttons, EndingButtons,
                         testing::Values(EndingCase{"OK", "65536", kQvDlgResultOK, &QvCocoaTestDialog::oks},
                                         EndingCase{"Cancel", "65537", kQvDlgResultCancel, &QvCocoaTestDialog::cancels},
                                         EndingCase{"No", "65538", kQvDlgResultNo, &QvCocoaTestDialog::nos}),
                         [](const testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

TEST_F(CocoaRunTest, AHandlerAnsweringFalseKeepsTheDialogOpen)
{
    QvCocoaTestDialog dialog;
    dialog.okAnswer = false;
    const i32 result = RunModal(dialog, [&](GtkWindow* window) {
        EXPECT_TRUE(driver->Click(dialog.Widget("65536")));
        // Gives an end set off by the click its turn; otherwise the window could still be visible
        // only because the end had not been carried out yet.
        EXPECT_TRUE(RunReadySources());
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window))) << "a refused OK ended the run";
        EXPECT_EQ(dialog.destroys, 0);
        // The run is still open and needs another way out. Its Cancel result also shows that the
        // refused OK left nothing behind.
        EXPECT_TRUE(driver->Click(dialog.Widget("65537")));
    });
    EXPECT_EQ(result, kQvDlgResultCancel);
    EXPECT_EQ(dialog.oks, 1);
}

TEST_F(CocoaRunTest, OtherPushButtonsAreCommandsThatKeepTheDialogOpen)
{
    QvCocoaTestDialog dialog;
    const i32 result = RunModal(dialog, [&](GtkWindow*) {
        EXPECT_TRUE(driver->Click(dialog.Widget("20")));
        EXPECT_TRUE(RunReadySources());
        // The button's number comes back as the command, and it is checked while the run is still
        // open.
        EXPECT_EQ(dialog.commands, std::vector<u32>{20});
        EXPECT_TRUE(driver->Click(dialog.Widget("65536")));
    });
    EXPECT_EQ(result, kQvDlgResultOK);
}

TEST_F(CocoaRunTest, TheCloseButtonCancelsWithoutAskingOnCancel)
{
    QvCocoaTestDialog dialog;
    const i32 result = RunModal(dialog, [&](GtkWindow* window) { EXPECT_TRUE(driver->CloseWindow(window)); });
    EXPECT_EQ(result, kQvDlgResultCancel);
    // The result is the same as for the Cancel button, which does ask the handler; only this
    // counter tells the two ways apart.
    EXPECT_EQ(dialog.cancels, 0);
}

TEST_F(CocoaRunTest, ARefusedOnInitShowsNothing)
{
    QvCocoaTestDialog dialog;
    dialog.initAnswer = false;
    // No modal window is expected: one that mapped would fail the test.
    EXPECT_EQ(dialog.DoModal(true), kQvErrDlgNotEnded);
    EXPECT_EQ(dialog.DoModeless(true), kQvErrDlgNotEnded);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog.Window())));
    // One call from each attempt: the first refusal does not keep the second run from asking
    // again.
    EXPECT_EQ(dialog.inits, 2);
}

class MissingWindow : public CocoaRunTest, public testing::WithParamInterface<const char*> {};

TEST_P(MissingWindow, LeavesTheDialogWithoutAWindow)
{
    // Construction goes through even when no window can be had; the failure shows only in what the
    // later calls answer.
    QvCocoaTestDialog dialog(GetParam());
    EXPECT_EQ(dialog.GetWndRef(), nullptr);
    EXPECT_EQ(dialog.DoModal(true), kQvErrNoDlgImpl);
    EXPECT_EQ(dialog.DoModeless(true), kQvErrNoDlgImpl);
    EXPECT_EQ(dialog.SetDialogTitle("Title"), kQvErrNoDlgImpl);
    EXPECT_FALSE(dialog.IsDlgVisible());
    EXPECT_EQ(dialog.PostDlgEvent(1, 0, 0, 0, nullptr, nullptr), 0);
    // The missing window is noticed before OnInit is asked, unlike a refusal, which comes from
    // OnInit itself.
    EXPECT_EQ(dialog.inits, 0);
}

// No file; a malformed file; a plain GtkWindow of the name; a file whose
// window has another name.
INSTANTIATE_TEST_SUITE_P(Files, MissingWindow, testing::Values("NoSuchFile", "Malformed", "WrongType", "OtherName"));

TEST_F(CocoaRunTest, ASecondRunMakesFreshAdapters)
{
    QvCocoaTestDialog dialog;
    for (int run = 0; run < 2; ++run) {
        // The list is compared whole after each run, so changes from the first run must not carry
        // over into the second.
        dialog.changes.clear();
        const i32 result = RunModal(dialog, [&](GtkWindow*) {
            // A control without an adapter is answered with the one shared null control, so
            // comparing addresses tells whether an adapter exists.
            EXPECT_NE(&dialog.GetSafeControl(1), &QvNullCtrl::Shared()) << "run " << run;
            EXPECT_EQ(dialog.GetSafeControl(1).SetText("again"), kQvOK);
            EXPECT_TRUE(driver->Click(dialog.Widget("65536")));
        });
        EXPECT_EQ(result, kQvDlgResultOK);
        EXPECT_EQ(dialog.changes, (std::vector<QvControlChange>{{1, false}})) << "run " << run;
        // The same lookup as inside the run now finds no adapter, so a reference to a control must
        // not be kept past the run.
        EXPECT_EQ(&dialog.GetSafeControl(1), &QvNullCtrl::Shared()) << "adapters outlived run " << run;
    }
}

TEST_F(CocoaRunTest, TheFirstTimerCallComesAtOnceWithTheTimeSinceTheWindowLoaded)
{
    QvCocoaTestDialog dialog;
    // Read after the dialog was built, so the window was loaded at this moment or earlier. The 30
    // ms waited next are therefore a lower bound for the time the timer reports.
    const u64 loadedBy = QvClock::NowMs();
    ASSERT_TRUE(driver->WaitUntil([&] { return QvClock::NowMs() >= loadedBy + 30; }));
    // The interval is far longer than the run, so the single call recorded can only be the
    // immediate one.
    dialog.afterInit = [&dialog] { dialog.CreateTimer(600'000); };
    u64 runStart = 0;
    const i32 result = RunModal(dialog, [&](GtkWindow*) {
        runStart = QvClock::NowMs();
        EXPECT_TRUE(driver->WaitUntil([&] { return !dialog.timerCalls.empty(); }));
        EXPECT_TRUE(driver->Click(dialog.Widget("65536")));
    });
    EXPECT_EQ(result, kQvDlgResultOK);
    ASSERT_EQ(dialog.timerCalls.size(), 1u);
    EXPECT_GE(dialog.timerCalls[0], 30u);
    // The time from loading to the run, plus a second for loading before loadedBy and for the call
    // coming after runStart. With loadedBy at 1000 and runStart at 1050, values from 30 to 1050
    // pass.
    EXPECT_LE(dialog.timerCalls[0], runStart - loadedBy + 1000);
}

TEST_F(CocoaRunTest, AModelessRunReturnsAtOnceWithItsWindowUp)
{
    QvCocoaTestDialog dialog;
    ASSERT_EQ(dialog.DoModeless(true), kQvOK);
    EXPECT_TRUE(dialog.IsDlgVisible());
    EXPECT_TRUE(driver->Click(dialog.Widget("65536")));
    // The click does not have to end the run before it returns, so the window is waited for.
    EXPECT_TRUE(driver->WaitUntil([&] { return !dialog.IsDlgVisible(); }));
    EXPECT_EQ(dialog.oks, 1);
    EXPECT_EQ(dialog.destroys, 1);
    EXPECT_EQ(&dialog.GetSafeControl(1), &QvNullCtrl::Shared());
}

TEST_F(CocoaRunTest, TheWindowGoesWithTheDialog)
{
    // Declared outside the block so that it can be read after the dialog is gone.
    GtkWidget* window = nullptr;
    {
        QvCocoaTestDialog dialog;
        window = GTK_WIDGET(dialog.Window());
        ASSERT_NE(window, nullptr);
        // GObject sets the variable to null when the window goes, so the test can tell without
        // touching freed memory.
        g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
        EXPECT_EQ(RunModal(dialog, [&](GtkWindow* shown) { EXPECT_TRUE(driver->CloseWindow(shown)); }),
                  kQvDlgResultCancel);
    }
    EXPECT_EQ(window, nullptr) << "the window outlived its dialog";
    // If the window is still alive it would later write through the address of this local
    // variable, so the registration has to be taken back.
    if (window != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
}

bool AToplevelIsNamed(const char* name)
{
    // The list belongs to the caller but the windows in it do not, so only the list is freed.
    GList* toplevels = gtk_window_list_toplevels();
    bool found = false;
    for (GList* it = toplevels; it != nullptr; it = it->next) {
        // A toplevel need not have a name, and building a std::string from null is undefined.
        const char* id = gtk_buildable_get_name(GTK_BUILDABLE(it->data));
        found = found || (id != nullptr && std::string(id) == name);
    }
    g_list_free(toplevels);
    return found;
}

TEST_F(CocoaRunTest, OnlyTheDialogsWindowOfItsFileIsKept)
{
    QvCocoaTestDialog dialog("TwoWindows");
    ASSERT_NE(dialog.GetWndRef(), nullptr);
    // Also proves that the lookup finds names at all; without it the check below could pass for
    // the wrong reason.
    EXPECT_TRUE(AToplevelIsNamed("TwoWindows"));
    EXPECT_FALSE(AToplevelIsNamed("TwoWindows.Extra"));
}

TEST_F(CocoaRunTest, AModalRunIsCentredOnItsParent)
{
    GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(parent), 800, 600);
    gtk_window_move(GTK_WINDOW(parent), 100, 80);
    gtk_widget_show(parent);
    // The parent needs a place on screen before anything can be centred on it.
    ASSERT_TRUE(driver->WaitUntil([&] { return gtk_widget_get_mapped(parent); }));
    {
        // The inner block makes the dialog go before its parent is destroyed below.
        QvCocoaTestDialog dialog("TestAll", GTK_WINDOW(parent));
        const i32 result = RunModal(
            dialog,
            [&](GtkWindow* window) {
                int parentX = 0, parentY = 0, parentW = 0, parentH = 0, x = 0, y = 0, w = 0, h = 0;
                gtk_window_get_position(GTK_WINDOW(parent), &parentX, &parentY);
                gtk_window_get_size(GTK_WINDOW(parent), &parentW, &parentH);
                // The window manager may place the window some time after it is shown, so the
                // position is read again until it fits. The variables live outside the lambda so
                // that a failure prints the last values read.
                EXPECT_TRUE(driver->WaitUntil([&] {
                    gtk_window_get_position(window, &x, &y);
                    gtk_window_get_size(window, &w, &h);
                    // Compares the centres, with 2 pixels of slack in each direction. A parent at
                    // 100, 80 of 800 x 600 has its centre at 500, 380, so a dialog of 300 x 200
                    // belongs near 350, 280.
                    return std::abs(x + w / 2 - (parentX + parentW / 2)) <= 2 &&
                           std::abs(y + h / 2 - (parentY + parentH / 2)) <= 2;
                })) << "at "
                    << x << "," << y << " size " << w << "x" << h;
                EXPECT_EQ(gtk_window_get_transient_for(window), GTK_WINDOW(parent));
                EXPECT_TRUE(gtk_window_get_modal(window));
                EXPECT_TRUE(driver->Click(dialog.Widget("65536")));
            },
            true);
        EXPECT_EQ(result, kQvDlgResultOK);
    }
    gtk_widget_destroy(parent);
}

TEST_F(CocoaRunTest, APaneHostsTheDialogWhileItIsSelected)
{
    // A new widget's reference is floating, and no parent takes this box. Sinking it makes the
    // test the owner, which gives it back at the end.
    GtkWidget* host = GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
    GtkWidget* check = gtk_check_button_new_with_label("In the pane");
    // The name joins the dialog's name, Pane, and the control's number, 3; GetSafeControl(3) finds
    // the check button by it.
    gtk_buildable_set_name(GTK_BUILDABLE(check), "Pane.3");
    gtk_container_add(GTK_CONTAINER(host), check);
    QvDialogPrefPane pane(GTK_CONTAINER(host));
    {
        QvDialog dialog(QvDlgImplCocoa::MakeForPane, nullptr, "Pane", &pane);
        // The pane is current from the dialog's construction, before it is selected, until the
        // dialog goes.
        EXPECT_EQ(QvDlgImplCocoa::CurrentPane(), &pane);
        // The adapters appear with the selection, so the lookup has to come after this call.
        pane.WillSelect();
        IQvDlgCtrl& control = dialog.GetSafeControl(3);
        ASSERT_NE(&control, &QvNullCtrl::Shared());
        EXPECT_EQ(control.GetCtrlRef(), check);
        EXPECT_EQ(control.SetVal(1), kQvOK);
        EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)));
        // Takes the adapters away again while the dialog lives on; the control reference obtained
        // above is not used from here on.
        pane.DidUnselect();
        EXPECT_EQ(&dialog.GetSafeControl(3), &QvNullCtrl::Shared());
    }
    EXPECT_EQ(QvDlgImplCocoa::CurrentPane(), nullptr);
    pane.WillSelect();  // the dialog has gone: nothing happens
    g_object_unref(host);
}

}  // namespace
