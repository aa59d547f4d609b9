// Runs of the demo window ended from other threads, modeless runs with and
// without quit-on-close, the program's quit ending the open modal runs, and
// interface files that cannot give a window.
#include "QvDialogLayer.h"
#include "QvModalRuns.h"
#include "QvPlatformAlert.h"
#include "QvScopeExit.h"
#include "QvWindowHandles.h"

#include "QvBoundedThread.h"
#include "QvCaptureSink.h"
#include "QvDialogWindowTest.h"
#include "support/QvDemoDialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class DialogRunTest : public QvDialogWindowTest {
protected:
    // Registers the answer first, because DoModal does not return until the run has ended; the
    // answer is the test's chance to act while the window is up.
    i32 RunModal(QvDemoDialog& dialog, std::function<void(GtkWindow*)> answer)
    {
        driver->ExpectModal("DemoWindow", std::move(answer));
        return driver->RunModal([&dialog] { return dialog.DoModal(false); });
    }

    // Runs the main context until every source ready now has run: an idle
    // source of the lowest priority runs only after them.
    bool RunReadySources()
    {
        bool reached = false;
        g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &reached, nullptr);
        // The flag is a local that the source writes through a pointer, so this function has to
        // wait here for the source to run.
        return driver->WaitUntil([&reached] { return reached; });
    }

    // Ends the dialog from a worker thread; the worker never waits for the
    // UI thread, so it is joined at once.
    static void EndFromWorker(QvOstrapDialog& dialog, i32 result)
    {
        // Off the UI thread EndDlg only leaves a request for the main context, so after the join
        // the dialog has not ended yet.
        QvBoundedThread worker([&dialog, result] { dialog.EndDlg(result); });
        worker.Join();
    }
};

// --- Other threads ----------------------------------------------------------------------------------------

TEST_F(DialogRunTest, AWorkersEndDlgEndsTheModalRunWithItsResult)
{
    QvDemoDialog dialog;
    const i32 result = RunModal(dialog, [&](GtkWindow*) {
        EndFromWorker(dialog, kQvDlgResultOK);
        // Set on the UI thread, when the request arrives there.
        EXPECT_EQ(dialog.destroys, 0);
    });
    EXPECT_EQ(result, kQvDlgResultOK);
    EXPECT_EQ(dialog.destroys, 1);
    // The result is OK, yet the dialog's OK handler is not called: EndDlg ends the run directly.
    EXPECT_EQ(dialog.oks, 0);
}

TEST_F(DialogRunTest, AWorkersEndDlgAfterTheUserCancelledEndsNeitherThatRunAgainNorTheNext)
{
    QvDemoDialog dialog;
    // The worker's request is made while the first run still goes, and
    // arrives after the user's Cancel has ended it.
    dialog.duringCancel = [&dialog] {
        EndFromWorker(dialog, kQvDlgResultOK);
        dialog.duringCancel = nullptr;
    };
    // The click ends the run first, so the result is Cancel although the worker asked for OK while
    // the handler was running.
    EXPECT_EQ(RunModal(dialog, [&](GtkWindow*) { EXPECT_TRUE(driver->Click(dialog.GetControl(QvDemoDialog::kCancelButton))); }),
              kQvDlgResultCancel);
    EXPECT_EQ(dialog.destroys, 1);

    // The second run starts with that request still waiting; the answer runs
    // once the run's loop is idle, that is after the request was handled.
    const i32 second = RunModal(dialog, [&](GtkWindow* window) {
        // A window still mapped with destroys still at 1 shows that the stale request did not end
        // this run; the click on No below does.
        EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(window)));
        EXPECT_EQ(dialog.destroys, 1);
        EXPECT_TRUE(driver->Click(dialog.GetControl(QvDemoDialog::kNoButton)));
    });
    EXPECT_EQ(second, kQvDlgResultNo);
    // One destroy for each of the two runs, and none for the late request.
    EXPECT_EQ(dialog.destroys, 2);
}

TEST_F(DialogRunTest, AnEndDlgMadeBeforeTheRunEndsThatRunBeforeItShows)
{
    QvDemoDialog dialog;
    int maps = 0;
    // Connected before any run, so a window that appears even briefly is counted. The plus sign
    // turns the lambda into the plain function pointer that G_CALLBACK casts.
    g_signal_connect(dialog.GetWndRef(), "map", G_CALLBACK(+[](GtkWidget*, gpointer count) {
                         ++*static_cast<int*>(count);
                     }),
                     &maps);
    EndFromWorker(dialog, kQvDlgResultNo);
    // Lets the request arrive while no run is open; the dialog has to keep it for the next
    // DoModal.
    ASSERT_TRUE(RunReadySources());
    // Goes to the driver directly and registers no expected window, since this run must end
    // without showing one.
    EXPECT_EQ(driver->RunModal([&dialog] { return dialog.DoModal(false); }), kQvDlgResultNo);
    // The run is still initialised and destroyed once, although its window is never mapped.
    EXPECT_EQ(dialog.inits, 1);
    EXPECT_EQ(dialog.destroys, 1);
    EXPECT_EQ(maps, 0);
}

TEST_F(DialogRunTest, AnEndDlgStillOnItsWayWhenTheRunStartsEndsThatRun)
{
    QvDemoDialog dialog;
    // The main context is not iterated before the run starts, so unlike in the test above the
    // request is still a pending source at that point.
    EndFromWorker(dialog, kQvDlgResultNo);
    // The answer does nothing, which leaves the waiting request as the only thing that can end the
    // run.
    EXPECT_EQ(RunModal(dialog, [](GtkWindow*) {}), kQvDlgResultNo);
    EXPECT_EQ(dialog.destroys, 1);
}

TEST_F(DialogRunTest, ADialogDestroyedWithWakeUpsAndFinishRequestsPendingRunsNothing)
{
    auto dialog = std::make_unique<QvDemoDialog>();
    ASSERT_EQ(dialog->DoModeless(false), kQvOK);
    const std::shared_ptr<QvDialogLink> link = dialog->GetLink();
    // Leaves eleven posts and one end request from another thread, so the dialog goes with both
    // kinds of source waiting.
    QvBoundedThread worker([&link] {
        for (i32 i = 0; i < 10; ++i)
            EXPECT_EQ(link->PostEvent(QvEVENT(0x81000001u, i)), kQvOK);
        EXPECT_EQ(link->PostUnique(QvEVENT(0x81000002u)), kQvOK);
        EXPECT_EQ(link->EndDlg(kQvDlgResultOK), kQvOK);
    });
    worker.Join();
    ASSERT_EQ(dialog->PostEvent(QvEVENT(0x81000003u)), kQvOK);
    dialog->EndDlg(kQvDlgResultCancel);  // modeless on the UI thread: at once
    EXPECT_EQ(dialog->destroys, 1);
    ASSERT_TRUE(g_main_context_pending(nullptr));

    // The counter is static because the dialog's own record goes with it.
    const int before = QvDemoDialog::deliveriesEver;
    dialog.reset();
    ASSERT_TRUE(RunReadySources());
    EXPECT_EQ(QvDemoDialog::deliveriesEver, before);

    EXPECT_EQ(link->PostEvent(QvEVENT(0x81000004u)), kQvErrNoDlgImpl);
    EXPECT_EQ(link->PostUnique(QvEVENT(0x81000004u)), kQvErrNoDlgImpl);
    EXPECT_EQ(link->EndDlg(kQvDlgResultOK), kQvErrNoDlgImpl);
}

TEST_F(DialogRunTest, WorkersPostsReachOnDlgEventOnTheUiThread)
{
    QvDemoDialog dialog;
    ASSERT_EQ(dialog.DoModeless(false), kQvOK);
    // Fetches the link on the worker itself; the post then crosses to the UI thread, where the
    // wait below runs the main context.
    QvBoundedThread worker([&dialog] { EXPECT_EQ(dialog.GetLink()->PostEvent(QvEVENT(0x81000005u, 7)), kQvOK); });
    worker.Join();
    ASSERT_TRUE(driver->WaitUntil([&dialog] { return !dialog.EventsOf(0x81000005u).empty(); }));
    EXPECT_EQ(dialog.EventsOf(0x81000005u)[0].a1, 7);
}

// --- Modeless runs ------------------------------------------------------------------------------------

TEST_F(DialogRunTest, EndDlgOfAModelessQuitOnCloseWindowDestroysItAndQuitsOnce)
{
    QvDemoDialog dialog(QvDialogFlags::kQuitOnClose);
    ASSERT_EQ(dialog.DoModeless(false), kQvOK);
    ASSERT_NE(dialog.GetWndRef(), nullptr);
    // Kept from before the end, so the handle can be looked up after the window has gone.
    const u32 handle = dialog.GetWndHandle();

    dialog.EndDlg(kQvDlgResultOK);
    EXPECT_EQ(dialog.destroys, 1);
    // EndDlg does not pass through the Cancel handler, unlike a close by the user or through the
    // menu.
    EXPECT_EQ(dialog.cancels, 0);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(dialog.GetWndRef(), nullptr);
    EXPECT_EQ(driver->FindWindow("DemoWindow"), nullptr);
    EXPECT_EQ(QvWindowHandles::Find(handle), nullptr);

    // Ending it again does nothing, from any thread.
    dialog.EndDlg(kQvDlgResultOK);
    // The worker's request takes effect only when the main context runs it, so the ready sources
    // are run before the counts are compared again.
    EndFromWorker(dialog, kQvDlgResultOK);
    ASSERT_TRUE(RunReadySources());
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(dialog.destroys, 1);
    EXPECT_EQ(dialog.SetTitle("Gone"), kQvErrNoDlgImpl);
    EXPECT_EQ(dialog.GetControl(QvDemoDialog::kField), nullptr);
    // Once its window is destroyed, the dialog object cannot be run again.
    EXPECT_EQ(dialog.DoModeless(false), kQvErrNoDlgImpl);
}

TEST_F(DialogRunTest, AWorkersEndDlgOfAModelessWindowGoesThroughTheMainContext)
{
    QvDemoDialog dialog(QvDialogFlags::kQuitOnClose);
    ASSERT_EQ(dialog.DoModeless(false), kQvOK);
    EndFromWorker(dialog, kQvDlgResultOK);
    // Nothing has run the main context since the request, so the window must still be alive here.
    EXPECT_EQ(dialog.destroys, 0);
    ASSERT_TRUE(driver->WaitUntil([] { return quits == 1; }));
    EXPECT_EQ(dialog.destroys, 1);
    EXPECT_EQ(dialog.GetWndRef(), nullptr);
}

TEST_F(DialogRunTest, ClosingAQuitOnCloseWindowWithQuitQuitsOnce)
{
    QvDemoDialog dialog(QvDialogFlags::kQuitOnClose);
    ASSERT_EQ(dialog.DoModeless(false), kQvOK);
    gtk_menu_item_activate(dialog.MenuItem("DemoQuit"));
    EXPECT_EQ(dialog.cancels, 1);
    EXPECT_EQ(dialog.destroys, 1);
    EXPECT_EQ(quits, 1);
    // Closing through the menu hides the window but keeps it, so GetWndRef still answers; EndDlg
    // on an open modeless window destroys it instead.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog.GetWndRef())));

    // The run is already over, so this must add neither a second quit nor a second destroy.
    dialog.EndDlg(kQvDlgResultOK);
    ASSERT_TRUE(RunReadySources());
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(dialog.destroys, 1);
}

TEST_F(DialogRunTest, AModelessDialogThatEndsItselfFromAButtonsClickGoesCleanly)
{
    QvDemoDialog dialog(QvDialogFlags::kQuitOnClose);
    // EndDlg on the UI thread acts at once, so the window and its button are destroyed while the
    // button's click is still being handled.
    dialog.duringCommand = [&dialog] { dialog.EndDlg(kQvDlgResultOK); };
    ASSERT_EQ(dialog.DoModeless(false), kQvOK);
    ASSERT_TRUE(driver->Click(dialog.GetControl(QvDemoDialog::kMoreButton)));
    EXPECT_EQ(dialog.GetWndRef(), nullptr);
    EXPECT_EQ(dialog.destroys, 1);
    EXPECT_EQ(quits, 1);
}

TEST_F(DialogRunTest, AnAcceptedCloseWithoutQuitOnCloseHidesTheWindowAndQuitsNothing)
{
    QvDemoDialog dialog;
    ASSERT_EQ(dialog.DoModeless(false), kQvOK);
    ASSERT_TRUE(driver->CloseWindow(dialog.GetWndRef()));
    EXPECT_EQ(dialog.destroys, 1);
    EXPECT_EQ(quits, 0);
    // Stops the test if the window has gone, since the next line hands it to GTK.
    ASSERT_NE(dialog.GetWndRef(), nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog.GetWndRef())));
}

TEST_F(DialogRunTest, WithoutAQuitHookQuitEndsTheProgramsMainLoop)
{
    // Starting the layer again replaces its settings; a null hook leaves it to quit the GTK main
    // loop itself.
    ASSERT_EQ(QvDialogLayer::Start({QV_DIALOG_TEST_DATA_DIR, nullptr}), kQvOK);
    {
        QvDemoDialog dialog(QvDialogFlags::kQuitOnClose);
        ASSERT_EQ(dialog.DoModeless(false), kQvOK);
        // Scheduled as an idle source so that the dialog ends inside gtk_main; a quit made earlier
        // would find no loop to leave.
        g_idle_add(
            [](gpointer data) -> gboolean {
                static_cast<QvDemoDialog*>(data)->EndDlg(kQvDlgResultOK);
                return G_SOURCE_REMOVE;
            },
            &dialog);
        // A watchdog: a layer that fails to quit fails the test, not hang it.
        const guint watchdog = g_timeout_add(5000, [](gpointer) -> gboolean {
            ADD_FAILURE() << "the layer did not quit the main loop";
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, nullptr);
        gtk_main();
        // The timeout is still installed when the loop ends in time; left in place, it would
        // report a failure and quit a loop during some later test.
        g_source_remove(watchdog);
        EXPECT_EQ(dialog.destroys, 1);
        EXPECT_EQ(quits, 0);
    }
    // The layer's settings outlast this test, so the counting hook is put back for the tests that
    // compare quits.
    ASSERT_EQ(QvDialogLayer::Start({QV_DIALOG_TEST_DATA_DIR, [] { ++quits; }}), kQvOK);
}

// --- The program's quit -----------------------------------------------------------------------------------

// A quit while an alert waits above a dialog that waits: both end as Cancel,
// without the dialog's own Cancel handler (which could ask again); a dialog
// or alert run after it answers Cancel without showing (the driver fails the
// test on a window it did not expect).
TEST_F(DialogRunTest, AQuitEndsTheOpenModalRunsInnermostFirstAndEveryLaterOneAtOnce)
{
    // The quit state is shared by all runs. Restoring it on scope exit covers a test that leaves
    // early, as otherwise later modal runs would answer Cancel at once.
    const QvScopeExit runOn([] { QvModalRuns::EndQuit(); });
    QvDemoDialog dialog;
    int alertAnswer = 0;
    const i32 result = RunModal(dialog, [&](GtkWindow*) {
        // Runs while the alert's loop is nested in the dialog's, so the quit meets two open runs:
        // the alert returns first, then the lambda ends and DoModal can return.
        driver->ExpectModal("An alert above the dialog", [](GtkWindow*) { QvModalRuns::BeginQuit(); });
        QvPlatformAlert alert;
        alert.message = "An alert above the dialog";
        alertAnswer = alert.Run();
    });
    EXPECT_EQ(alertAnswer, QvPlatformAlert::kClosed);
    EXPECT_EQ(result, kQvDlgResultCancel);
    EXPECT_EQ(dialog.destroys, 1);
    EXPECT_EQ(dialog.cancels, 0);

    QvDemoDialog later;
    EXPECT_EQ(later.DoModal(false), kQvDlgResultCancel);
    // Such a run does not get as far as being destroyed, unlike a run ended by an earlier EndDlg,
    // which counts one destroy.
    EXPECT_EQ(later.destroys, 0);
    QvPlatformAlert alert;
    alert.message = "An alert after the quit";
    EXPECT_EQ(alert.Run(), QvPlatformAlert::kClosed);

    // The program runs on: runs wait for their user again.
    QvModalRuns::EndQuit();
    // Uses the dialog that was turned away during the quit, showing that the refusal did not spend
    // it.
    EXPECT_EQ(RunModal(later,
                       [&](GtkWindow*) { EXPECT_TRUE(driver->Click(later.GetControl(QvDemoDialog::kOKButton))); }),
              kQvDlgResultOK);
}

// --- Interface files that give no window ------------------------------------------------------------

struct FileCase {
    const char* name;
    // Serves as both the window's name and the file's base name: "Absent" is looked for in
    // main/Absent.ui under the data directory.
    const char* window;
};

class InterfaceFileErrorTest : public DialogRunTest, public ::testing::WithParamInterface<FileCase> {};

void CountLogged(const gchar* /*domain*/, GLogLevelFlags /*level*/, const gchar* /*message*/, gpointer count)
{
    ++*static_cast<int*>(count);
}

TEST_P(InterfaceFileErrorTest, LeavesTheDialogWithoutWindowTracedAndNeverAborts)
{
    const FileCase& row = GetParam();
    QvCaptureSink traces;
    int logged = 0;
    std::vector<std::pair<const char*, guint>> handlers;
    for (const char* domain : {"Gtk", "Gdk", "GLib", "GLib-GObject", "GLib-GIO"}) {
        // GLib needs the domain together with the handler id to remove a handler, so both are
        // kept.
        handlers.emplace_back(domain, g_log_set_handler(domain,
                                                        GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                                        CountLogged, &logged));
    }
    {
        // The inner scope destroys the dialog while the handlers are still installed, so a warning
        // raised during destruction is counted too.
        QvOstrapDialog dialog(nullptr, row.window, QvFourCC("XBAD"), nullptr);
        EXPECT_EQ(dialog.GetWndRef(), nullptr);
        EXPECT_EQ(dialog.DoModal(true), kQvErrNoDlgImpl);
        EXPECT_EQ(dialog.DoModeless(true), kQvErrNoDlgImpl);
        EXPECT_EQ(dialog.Wake(), kQvErrNoDlgImpl);
    }
    // The handlers hold a pointer to the local counter and must be removed before it goes out of
    // scope.
    for (const auto& [domain, handler] : handlers)
        g_log_remove_handler(domain, handler);
    EXPECT_EQ(logged, 0);
    EXPECT_EQ(driver->FindWindow(row.window), nullptr);

    const std::string expected = std::string("Failed to load window '") + row.window + "' from '" +
                                 QV_DIALOG_TEST_DATA_DIR + "/main/" + row.window + ".ui'\n";
    bool found = false;
    // Looks for one line with the exact level and text, including the line break; other traced
    // lines are allowed.
    for (const QvCaptureSink::Line& line : traces.Lines())
        found = found || (line.level == 2 && line.text == expected);
    EXPECT_TRUE(found) << traces.Text();
}

// The rows differ in the file they name but share one expectation: no window, one kind of trace
// line and nothing logged by the libraries.
INSTANTIATE_TEST_SUITE_P(Files, InterfaceFileErrorTest,
                         ::testing::Values(FileCase{"MissingFile", "Absent"}, FileCase{"MissingWindow", "Orphan"},
                                           FileCase{"NotAWindow", "NotAWindow"},
                                           FileCase{"ShortCommand", "ShortCommand"},
                                           FileCase{"LongMenuCommand", "LongMenuCommand"},
                                           FileCase{"Malformed", "Malformed"}, FileCase{"Truncated", "Truncated"}),
                         [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

TEST_F(DialogRunTest, AWindowIsLoadedOnTheUiThreadOnly)
{
    QvCaptureSink traces;
    std::unique_ptr<QvDemoDialog> dialog;
    // The object itself is created on the worker and handed back; only its window is refused, so
    // the pointer can be used after the join.
    QvBoundedThread worker([&dialog] { dialog = std::make_unique<QvDemoDialog>(); });
    worker.Join();
    EXPECT_EQ(dialog->GetWndRef(), nullptr);
    EXPECT_NE(traces.Text().find("Failed to load window 'DemoWindow'"), std::string::npos);
}

}  // namespace
