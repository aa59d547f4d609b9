// TandrelApp's start-up steps that reach the maker's server as a user: the
// Tolvex session, the account manager, the login and the account group with
// the release list fetched again for it; and the end of the session at exit.
#include "TandrelApp.h"

#include "QvDialogCodes.h"
#include "QvErrorText.h"

namespace {

constexpr const char* kTolvexTag = "TNDR";
constexpr u32 kTolvexVersion = 3;

}  // namespace

QvResult TandrelApp::StepTolvex(const QvBundle&)
{
    if (network == nullptr)
        return kQvOK;
    QvResult result = kQvOK;
    try {
        tolvex = std::make_unique<QvTolvexSystem>(network, kTolvexTag, version, kTolvexVersion, options.networkTimeout);
        tolvex->SetClientApp(this);
        QvStringEx url("tolvexs://");
        url << options.tolvexHost << "/tolvex/";
        result = tolvex->Initialize(url);
    } catch (const QvTolvexSystemError& error) {
        result = error.Code();
    }
    if (QvSucceeded(result)) {
        tolvexLogin = std::make_unique<QvTndrTolvexLogin>(*tolvex);
        return kQvOK;
    }
    _Trace("Tolvex init failed\n", 2);
    tolvex.reset();
    return kQvOK;
}

QvResult TandrelApp::StepInitAccounts(const QvBundle&)
{
    accounts.Init(tolvexLogin.get());
    return kQvOK;
}

QvResult TandrelApp::StepLogin(const QvBundle&)
{
    SetSplashStatus("Logging on to Quorvel server...", 50);
    // Nobody to log in is no failure; any other one goes into the log, and
    // the program goes on without a user.
    const bool userGiven = !options.user.IsEmpty() || !accounts.GetRememberedUser().IsEmpty();
    loginResult = options.user.IsEmpty() ? accounts.TryLoginLastUser(nullptr)
                                         : accounts.Login(nullptr, options.user, options.password, false);
    if (userGiven && QvFailed(loginResult)) {
        QvStringEx line("Login failed!");
        line << QvErrorToString(loginResult) << "\n";
        _Trace(line, 2);
    }
    return kQvOK;
}

QvResult TandrelApp::StepAccountGroup(const QvBundle&)
{
    if (QvFailed(loginResult) || !options.localXmlPath.IsEmpty() || accounts.GetUserGroupCount() < 2)
        return kQvOK;
    accounts.SetGroup(ChooseAccountGroup());
    QvStringEx group = accounts.GetUserGroupName(accounts.GetGroup());
    if (group == QvTndrAcctMgr::kPublicGroup)
        group = QvStringEx();
    // The list already loaded stays when this one cannot be had.
    static_cast<void>(releaseDB.UpdateFromServer(group, 0, false));
    return kQvOK;
}

u32 TandrelApp::ChooseAccountGroup()
{
    if (!options.group.IsEmpty()) {
        for (u32 i = 0; i < accounts.GetUserGroupCount(); ++i) {
            if (accounts.GetUserGroupName(i).CompareNoCase(options.group) == 0)
                return i;
        }
    }
    u32 choice = 0;
    if (GetUi().RunUserGroups(choice) == kQvDlgResultOK && choice >= 1)
        return choice - 1;
    return 0;
}

void TandrelApp::EndTolvex()
{
    tolvexLogin.reset();
    if (tolvex == nullptr)
        return;
    static_cast<void>(tolvex->UnInitialize());  // the session goes either way
    tolvex.reset();
}
