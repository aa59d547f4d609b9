// The login's wait window on the display: the standard "Please Wait" window
// over the parent shows while the login waits for its answer and is gone when
// the login returns. The window comes from the program's own interface files.
#include "QvClockScale.h"
#include "QvDialogWindowTest.h"
#include "QvDialog_SimpleAbout.h"
#include "QvDialog_Wait.h"
#include "QvTempFolder.h"
#include "QvTndrLoginWait.h"
#include "QvTndrPrefs.h"
#include "support/QvFakeLoginSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Runs a real account manager against a fake waiter and a fake session: onWaiting is called while
// the answer is still held back, so the checks in it see the display in the middle of Login.
class AccountWaitWindowTest : public QvBundleDialogWindowTest {
protected:
    static void SetUpTestSuite() { SetUpBundle(QV_TANDREL_BUNDLE_DIR); }

    void SetUp() override
    {
        QvBundleDialogWindowTest::SetUp();
        // A skip or a fatal failure only returns from the base class's SetUp, so without this
        // check the manager would still be built.
        if (IsSkipped() || HasFatalFailure())
            return;
        QvTndrPrefs::MainValues values;
        prefs.Load((folder.Path() + "/").c_str(), "/app", values);
        manager = std::make_unique<QvTndrAcctMgr>(prefs, waiter, store);
        manager->SetWaitWindowMaker(&QvTndrLoginWait::Make);
        manager->Init(&session);
    }

    QvScopedTimeScale timeScale;
    QvTempFolder folder;
    QvTndrPrefs prefs;
    qvtest::FakeWaiter waiter;
    qvtest::FakeLoginSession session;
    std::shared_ptr<qvsecrets::SecretStore> store = std::make_shared<qvtest::LastingStore>();
    // Declared last, so it is destroyed first, while the prefs, waiter and session handed to it
    // still exist.
    std::unique_ptr<QvTndrAcctMgr> manager;
};

TEST_F(AccountWaitWindowTest, TheWaitWindowShowsWhileTheLoginWaitsAndIsGoneAfter)
{
    QvDialog_SimpleAbout parent("", "Main window", nullptr);
    ASSERT_EQ(parent.DoModeless(false), kQvOK);
    session.replies = {{0, qvtest::kQvFakeServerUserId, "", true}};
    bool shown = false;
    std::string text;
    waiter.onWaiting = [&] {
        const QvDialog_Wait* window = QvDialog_Wait::Recorded();
        // A recorded window need not be on the display yet, so the check also waits until GTK has
        // mapped it.
        shown = window != nullptr &&
                driver->WaitUntil([window] { return gtk_widget_get_mapped(GTK_WIDGET(window->GetWndRef())); });
        if (shown) {
            text = gtk_label_get_text(GTK_LABEL(window->GetControl(QvDialog_Wait::kText)));
            EXPECT_EQ(gtk_window_get_transient_for(window->GetWndRef()), parent.GetWndRef());
            driver->SaveScreenshot(window->GetWndRef(), "Wait-login");
        }
        // Outside the if, so the login gets its answer even when no window was found.
        session.AnswerHeld(0);
    };

    ASSERT_EQ(manager->Login(&parent, "ann", "pwTr0ub4dor", false), kQvOK);
    EXPECT_TRUE(shown);
    EXPECT_EQ(text, "Logging into Quorvel server...");
    EXPECT_EQ(QvDialog_Wait::Recorded(), nullptr);

    // Without a parent there is no window.
    session.replies = {{0, qvtest::kQvFakeServerUserId, "", true}};
    // shown is still true from the first login, so the check below passes only if this callback
    // ran and found no window. Held answers are numbered on across logins, hence index 1.
    waiter.onWaiting = [&] {
        shown = QvDialog_Wait::Recorded() != nullptr;
        session.AnswerHeld(1);
    };
    ASSERT_EQ(manager->Login(nullptr, "ann", "pwTr0ub4dor", false), kQvOK);
    EXPECT_FALSE(shown);
    parent.EndDlg(0);
}

}  // namespace
