/*
 * A dialog that counts or lists the hook calls it gets, for tests to compare, and the fixture that
 * runs such dialogs. Each dialog is in a list of live ones from construction to destruction;
 * through it the fixture's modal ender finds the dialog behind a GTK window and ends it with
 * EndDlg. The display and the UI thread are started once per suite, the driver is made anew for
 * each test.
 */
#include "QvCocoaTestDialog.h"

#include <algorithm>

namespace {

std::vector<QvCocoaTestDialog*>& LiveDialogs()
{
    static std::vector<QvCocoaTestDialog*> dialogs;
    return dialogs;
}

}  // namespace

// Inside the initializers the name means the parameter, so the base does not read the member,
// which is not constructed yet.
QvCocoaTestDialog::QvCocoaTestDialog(const char* windowName, GtkWindow* parent)
    : QvDialog(QvDlgImplCocoa::Make, const_cast<char*>(QV_COCOA_TEST_DIALOGS_DIR), windowName, parent),
      windowName(windowName)
{
    LiveDialogs().push_back(this);
}

QvCocoaTestDialog::~QvCocoaTestDialog()
{
    auto& live = LiveDialogs();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

bool QvCocoaTestDialog::OnInit()
{
    // Counted before the answer, so a refused start counts too. With initAnswer false the base's
    // OnInit never runs.
    ++inits;
    if (!initAnswer)
        return false;
    const bool created = QvDialog::OnInit();
    if (afterInit)
        afterInit();
    return created;
}

void QvCocoaTestDialog::OnDestroy()
{
    ++destroys;
    destroyThreads.push_back(std::this_thread::get_id());
    QvDialog::OnDestroy();
}

bool QvCocoaTestDialog::OnCommand(u32 command)
{
    commands.push_back(command);
    return true;
}

void QvCocoaTestDialog::OnControlChange(u32 id, bool byUser)
{
    changes.push_back(QvControlChange{id, byUser});
}

void QvCocoaTestDialog::OnDlgEvent(u32 code, i32 arg1, i32 arg2, i32, void*, void*)
{
    events.push_back(QvReceivedEvent{code, arg1, arg2, std::this_thread::get_id()});
    if (onEvent)
        onEvent(events.back());
}

void QvCocoaTestDialog::OnTimer(u64 nowMs)
{
    timerCalls.push_back(nowMs);
}

bool QvCocoaTestDialog::OnOK()
{
    ++oks;
    return okAnswer;
}

bool QvCocoaTestDialog::OnCancel()
{
    ++cancels;
    return cancelAnswer;
}

bool QvCocoaTestDialog::OnNo()
{
    ++nos;
    return true;
}

GtkWidget* QvCocoaTestDialog::Widget(const std::string& suffix)
{
    const std::string id = windowName + "." + suffix;
    // A depth-first search with its own stack. Hidden widgets are found too, as visibility is not
    // asked.
    std::vector<GtkWidget*> pending{GTK_WIDGET(GetWndRef())};
    while (!pending.empty()) {
        GtkWidget* widget = pending.back();
        pending.pop_back();
        if (widget == nullptr)
            continue;
        const char* name = gtk_buildable_get_name(GTK_BUILDABLE(widget));
        if (name != nullptr && id == name)
            return widget;
        if (GTK_IS_CONTAINER(widget)) {
            GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
            for (GList* it = children; it != nullptr; it = it->next)
                pending.push_back(GTK_WIDGET(it->data));
            // The list belongs to the caller, the widgets in it do not.
            g_list_free(children);
        }
    }
    return nullptr;
}

QvCocoaTestDialog* QvCocoaTestDialog::OfWindow(GtkWindow* window)
{
    for (QvCocoaTestDialog* dialog : LiveDialogs())
        if (dialog->GetWndRef() == window)
            return dialog;
    return nullptr;
}

void QvCocoaWindowTest::SetUpTestSuite()
{
    displayReady = QvStartTestDisplay(&displayProblem);
    if (displayReady)
        uiThreadStarted = QvUiThread::Start();
}

void QvCocoaWindowTest::SetUp()
{
    // No display skips the test with the reason kept from the suite's start; a UI thread that did
    // not start fails it.
    if (!displayReady)
        GTEST_SKIP() << displayProblem;
    ASSERT_TRUE(uiThreadStarted);
    driver.emplace();
    driver->SetModalEnder([](GtkWindow* window) {
        QvCocoaTestDialog* dialog = QvCocoaTestDialog::OfWindow(window);
        // False tells the driver that the window belongs to none of the live dialogs.
        if (dialog == nullptr)
            return false;
        dialog->EndDlg(kQvDlgResultCancel);
        return true;
    });
}

i32 QvCocoaWindowTest::RunModal(QvCocoaTestDialog& dialog, std::function<void(GtkWindow*)> answer, bool center)
{
    // Announced first, because DoModal returns only after the dialog has ended.
    driver->ExpectModal(dialog.windowName, std::move(answer));
    return driver->RunModal([&dialog, center] { return dialog.DoModal(center); });
}

bool QvCocoaWindowTest::RunReadySources()
{
    bool reached = false;
    // GLib dispatches a low priority idle source only when no source of higher priority is ready,
    // so its flag marks the end of the work already waiting.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &reached, nullptr);
    return driver->WaitUntil([&reached] { return reached; });
}

void QvCocoaWindowTest::Screenshot(QvCocoaTestDialog& dialog, const std::string& name)
{
    EXPECT_FALSE(driver->SaveScreenshot(dialog.Window(), name).empty()) << name;
}
