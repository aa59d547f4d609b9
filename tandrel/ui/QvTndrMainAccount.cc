// The main window's account operations: login with the account group
// choice, logout, and the check for updates with the updater's own update.
#include "QvDialogTndr_Main.h"
#include "QvDialogTndr_UpdateTandrel.h"
#include "QvDialogTndr_UserGroups.h"
#include "QvDialog_Wait.h"
#include "QvMessageBox.h"
#include "QvTndrPanelTexts.h"
#include "TandrelApp.h"

namespace {

// The group name as the release list request takes it: none for "Public".
const char* ListGroup(const QvStringEx& group)
{
    return group == QvTndrAcctMgr::kPublicGroup ? "" : static_cast<const char*>(group);
}

}  // namespace

void QvDialogTndr_Main::Login()
{
    if (currentJob != nullptr)
        return;
    QvStringEx user;
    QvStringEx password;
    bool remember = false;
    static_cast<void>(userEdit.GetText(user));
    static_cast<void>(passwordEdit.GetText(password));
    static_cast<void>(rememberCheck.GetCheck(remember));
    QvTndrAcctMgr& accounts = application.GetAccounts();
    QvStringEx oldGroup = accounts.GetUserGroupName(accounts.GetGroup());
    if (oldGroup.IsEmpty())
        oldGroup = QvTndrAcctMgr::kPublicGroup;

    const QvResult result = accounts.Login(this, user, password, remember);
    password = QvStringEx();
    const QvStringEx& title = application.GetProductName();
    if (QvFailed(result)) {
        // The form keeps what was typed, so the user can correct it.
        if (result == kQvTndrErrWrongPassword)
            ShowMessageBox(title, "The password you supplied was incorrect.", kQvAlertStop);
        else if (result == kQvTndrErrUnknownUser)
            ShowMessageBox(title, "The User Name you supplied was not recognized.", kQvAlertStop);
        else
            ShowErrorMessageBox(title, "Login failed.\n\nMake sure you are connected to the Internet.", result,
                                kQvAlertStop);
        return;
    }
    // The secret does not stay in a widget once it has been used.
    static_cast<void>(passwordEdit.SetText(""));

    QvStringEx newGroup = QvTndrAcctMgr::kPublicGroup;
    if (accounts.GetUserGroupCount() >= 2) {
        QvDialogTndr_UserGroups groups(application);
        if (groups.DoModal(true) == kQvDlgResultOK) {
            accounts.SetGroup(groups.GetChosenGroup() - 1);
            newGroup = accounts.GetUserGroupName(accounts.GetGroup());
        }
    }
    // A failed fetch is silent: the lists of before stay.
    if (newGroup != oldGroup &&
        QvSucceeded(application.GetReleaseDB().UpdateFromServer(ListGroup(newGroup), 0, false))) {
        RefreshBundlePage();
        BuildUpdateList(false);
    }
    loginState = QvTndrPanelTexts::kLoggedIn;
    UpdateLoginPanel();
    RefreshDefaultButton();
}

void QvDialogTndr_Main::Logout()
{
    if (currentJob != nullptr)
        return;
    ClearServerRequests();
    RefreshServerRequestButton();
    application.GetAccounts().Logout();
    loginState = QvTndrPanelTexts::kLoginForm;
    static_cast<void>(userEdit.SetText(""));
    static_cast<void>(passwordEdit.SetText(""));
    static_cast<void>(userEdit.SetFocus());
    static_cast<void>(loginButton.SetDefault(true));
    UpdateLoginPanel();
}

void QvDialogTndr_Main::CheckForUpdates()
{
    QvDialog_Wait wait("Checking for updates...", GetWndRef());
    // The fetch below waits without pumping: the window draws first.
    static_cast<void>(wait.DoModeless(true));
    static_cast<void>(PumpEvents());
    QvTndrReleaseDB& releases = application.GetReleaseDB();
    const QvResult result = releases.UpdateFromServer("", 0, false);
    wait.EndDlg(0);
    if (QvFailed(result)) {
        ShowErrorMessageBox(application.GetProductName(),
                            "Could not make a connection to the Quorvel web server.\n\nMake sure you are connected "
                            "to the Internet.",
                            result, -4);
        return;
    }

    bool required = false;
    const u32 release = releases.IsNewerTandrelAvailable(&required);
    if (release != 0 && (CheckTandrelUpdate(application, release, required) || required)) {
        // Ending the window runs the exit sequence, which frees the session
        // and the network object the steps below would use.
        EndDlg(kQvDlgResultOK);
        return;
    }

    if (loginState == QvTndrPanelTexts::kLoggedIn && QvFailed(application.GetAccounts().TryLoginLastUser(this))) {
        loginState = QvTndrPanelTexts::kLoginForm;
        UpdateLoginPanel();
    }
    static_cast<void>(checkUpdatesButton.Show(false));
    RefreshBundlePage();
    BuildUpdateList(true);
    UpdateItemText();
    UpdateStatusLine();
    RefreshUpdateButtons();
}
