/*
 * Logs a user in through the core's Tolvex session and keeps the resulting account for the
 * getters. Init must run first, as it supplies fCore. Login and TryLoginLastUser both go through
 * StartRequest, which parks a LoginContext in fPending and sends the request; TolvexLoginCallback
 * fills that context and Complete moves it into the account fields. Events are raised with fLock
 * released. UnInit writes the remembered user for the next Init to pick up.
 */
#include "QvTndrAcctMgr.h"

#include "QvLockHold.h"
#include "QvPrefStorage.h"
#include "QvSecretsStore.h"
#include "QvTndrCore.h"
#include "QvTrace.h"

#include <algorithm>
#include <string>

namespace {

// Init reads these names and UnInit writes them; changing one leaves values in existing preference
// files unread.
constexpr const char* kSection = "LastUser";
constexpr const char* kUserIDKey = "UserID";
constexpr const char* kUserNameKey = "UserName";

}  // namespace

QvTndrAcctMgr::QvTndrAcctMgr(std::shared_ptr<qvsecrets::SecretStore> serverIds) : fServerIds(std::move(serverIds)) {}

QvTndrAcctMgr::~QvTndrAcctMgr() = default;

void QvTndrAcctMgr::Init(QvTndrCore* core)
{
    fCore = core;
    {
        QvLockHold hold(fLock);
        fUserName = QvStringEx();
        fUserID = QvStringEx();
        fRemember = false;
    }
    QvPrefStorage* prefs = core->GetPrefs();
    if (prefs == nullptr)
        return;
    QvStringEx fileID, userName;
    static_cast<void>(prefs->GetPreference(kSection, kUserIDKey, "", fileID));
    static_cast<void>(prefs->GetPreference(kSection, kUserNameKey, "", userName));
    const QvStringEx userID = RememberedUserID(userName, fileID);
    if (!userID.IsEmpty())
        TryLoginLastUser(userID, userName);
}

QvStringEx QvTndrAcctMgr::RememberedUserID(const QvStringEx& userName, const QvStringEx& fileID)
{
    const std::string user(userName);
    if (!fileID.IsEmpty()) {
        // The id is saved in the store before the file's copy is cleared, so a failed save leaves
        // it in the file. Without a store that lasts across runs, or a user name to save it under,
        // the id also stays there and fFileUserID notes it for UnInit.
        if (fServerIds && fServerIds->KeepsAcrossRuns() && !user.empty() &&
            fServerIds->Save(user, std::string(fileID)) == qvsecrets::Answer::kDone) {
            QvPrefStorage* prefs = fCore->GetPrefs();
            static_cast<void>(prefs->SetPreference(kSection, kUserIDKey, ""));
            if (!prefs->FlushToDisk())
                _Trace("Could not clear the remembered id from the preferences\n", 2);
        } else {
            fFileUserID = fileID;
        }
        return fileID;
    }
    std::string id;
    // Any answer but kDone gives "", and Init then starts no login.
    if (user.empty() || !fServerIds || fServerIds->Lookup(user, id) != qvsecrets::Answer::kDone)
        return QvStringEx();
    return QvStringEx(id.c_str());
}

bool QvTndrAcctMgr::UnInit()
{
    QvPrefStorage* prefs = fCore != nullptr ? fCore->GetPrefs() : nullptr;
    if (prefs == nullptr)
        return true;
    QvStringEx name, id;
    bool remembered = false;
    {
        QvLockHold hold(fLock);
        // After Logout, or a login without remember, name and id stay empty, so both keys are
        // overwritten with "" and the next Init finds nobody to log in.
        remembered = !fUserID.IsEmpty() && fRemember;
        if (remembered) {
            name = fUserName;
            id = fUserID;
        }
    }
    // The file never holds a server user id but a legacy one a forgetting
    // store could not take.
    const QvStringEx fileID = (remembered && id == fFileUserID) ? fFileUserID : QvStringEx();
    static_cast<void>(prefs->SetPreference(kSection, kUserNameKey, name));
    static_cast<void>(prefs->SetPreference(kSection, kUserIDKey, fileID));
    return prefs->FlushToDisk();
}

void QvTndrAcctMgr::Login(const char* userName, const char* password, bool remember)
{
    const QvStringEx name(userName);
    _Trace(QvStringEx("Attempting user login: User=") << name << "\n", 1);
    if (name.IsEmpty()) {
        SignalLogin(kQvAcctErrUnknownUser, nullptr);
        return;
    }
    // The lambda must capture nothing, because it is passed as the plain function pointer
    // StartLogin.
    StartRequest(
        name, remember,
        [](QvTolvexSystem& tolvex, const char* user, const char* secret, LoginContext* login) {
            return tolvex.TNDRLoginUser(user, secret, &QvTndrAcctMgr::TolvexLoginCallback, login);
        },
        name, password != nullptr ? password : "");
}

void QvTndrAcctMgr::TryLoginLastUser(const QvStringEx& userID, const QvStringEx& userName)
{
    _Trace(QvStringEx("Attempting previous user login: ") << userName << "\n", 1);
    StartRequest(
        userName, true,
        [](QvTolvexSystem& tolvex, const char* id, const char*, LoginContext* login) {
            return tolvex.TNDRLoginUser(id, &QvTndrAcctMgr::TolvexLoginCallback, login);
        },
        userID, nullptr);
}

void QvTndrAcctMgr::StartRequest(const QvStringEx& name, bool remember, StartLogin start, const char* a, const char* b)
{
    QvTolvexSystem* tolvex = fCore != nullptr ? fCore->GetTolvex() : nullptr;
    if (tolvex == nullptr) {
        SignalLogin(kQvTolvexErrNotInitialized, nullptr);
        return;
    }
    auto login = std::make_unique<LoginContext>();
    login->manager = this;
    login->pendingName = name;
    login->remember = remember;
    // fPending owns the context, while this raw pointer travels with the request as its callback
    // argument. The context has to be in fPending before start runs, because Complete ignores one
    // it cannot find there.
    LoginContext* started = login.get();
    {
        QvLockHold hold(fLock);
        fPending.push_back(std::move(login));
    }
    // Raised before the request goes out: its answer may come back on the
    // network thread before start returns.
    SignalLogin(kQvTC_Started, nullptr);
    const QvResult result = start(*tolvex, a, b, started);
    if (QvFailed(result)) {
        {
            QvLockHold hold(fLock);
            std::erase_if(fPending, [&](const std::unique_ptr<LoginContext>& p) { return p.get() == started; });
        }
        SignalLogin(result, nullptr);
    }
}

void QvTndrAcctMgr::TolvexLoginCallback(i32 result, QvTolvexSystem::TOLVEXREQUEST* request, void* context)
{
    auto* login = static_cast<LoginContext*>(context);
    login->result = result;
    if (result >= 0 && request != nullptr) {
        login->userID = request->string1;
        const char* groups = reinterpret_cast<const char*>(request->buffer1.GetBufferPtr());
        const u32 size = static_cast<u32>(request->buffer1.GetDataSize());
        // Zero-terminated names follow one another until an empty name or the end of the data. For
        // "A", 0, "BC", 0, 0 the loop takes "A" at 0, "BC" at 2 and stops at 5. The size test also
        // bounds a last name without a terminator.
        for (u32 at = 0; at < size && groups[at] != 0;) {
            u32 end = at;
            while (end < size && groups[end] != 0)
                ++end;
            login->groups.emplace_back(std::string(groups + at, end - at).c_str());
            at = end + 1;
        }
    }
    login->manager->Complete(login);
}

void QvTndrAcctMgr::Complete(LoginContext* login)
{
    std::unique_ptr<LoginContext> owned;
    {
        QvLockHold hold(fLock);
        auto it = std::find_if(fPending.begin(), fPending.end(),
                               [&](const std::unique_ptr<LoginContext>& p) { return p.get() == login; });
        // Whoever takes the context out of fPending owns it, so one login completes at most once.
        if (it == fPending.end())
            return;
        owned = std::move(*it);
        fPending.erase(it);
        // A failed login changes none of these fields, so an earlier user stays logged in.
        if (QvSucceeded(owned->result)) {
            fUserName = owned->pendingName;
            fUserID = owned->userID;
            fRemember = owned->remember;
            // "Customer" is put first and selected, so the server's groups start at index 1: two
            // of them give a count of three.
            fGroups.assign(1, QvStringEx(kCustomerGroup));
            fGroups.insert(fGroups.end(), owned->groups.begin(), owned->groups.end());
            fGroup = 0;
        }
    }
    if (QvSucceeded(owned->result)) {
        for (const QvStringEx& group : owned->groups)
            _Trace(QvStringEx("Adding Group:") << group << "\n", 0);
        if (owned->remember && fServerIds &&
            fServerIds->Save(std::string(owned->pendingName), std::string(owned->userID)) != qvsecrets::Answer::kDone)
            _Trace("Could not keep the server user id in the credential store\n", 2);
    }
    // The fields are already set and fLock is released, so a handler that calls GetUserName gets
    // the new user. The name passed stays alive in owned until the call returns.
    SignalLogin(owned->result, owned->pendingName);
}

void QvTndrAcctMgr::Logout()
{
    _Trace("Logging out current user.\n", 1);
    {
        QvLockHold hold(fLock);
        fUserName = QvStringEx();
        // The groups, the selection and fRemember keep their values; an empty fUserID alone marks
        // the account as logged out.
        fUserID = QvStringEx();
    }
    fCore->SignalEvent({kQvTC_EventLogout, 0, 0, nullptr, nullptr});
}

void QvTndrAcctMgr::SignalLogin(i32 code, const char* text)
{
    if (fCore != nullptr)
        fCore->SignalEvent({kQvTC_EventLogin, code, 0, text, nullptr});
}

bool QvTndrAcctMgr::IsLoggedIn()
{
    QvLockHold hold(fLock);
    return !fUserID.IsEmpty();
}

QvStringEx QvTndrAcctMgr::GetUserName()
{
    QvLockHold hold(fLock);
    return fUserName;
}

QvStringEx QvTndrAcctMgr::GetUserID()
{
    QvLockHold hold(fLock);
    return fUserID;
}

u32 QvTndrAcctMgr::GetUserGroupCount()
{
    QvLockHold hold(fLock);
    return static_cast<u32>(fGroups.size());
}

QvStringEx QvTndrAcctMgr::GetUserGroupName(u32 index)
{
    QvLockHold hold(fLock);
    // The list is empty until a login first succeeds, yet index 0 already gives "Customer".
    return index < fGroups.size() ? fGroups[index] : QvStringEx(kCustomerGroup);
}

u32 QvTndrAcctMgr::SetGroup(u32 index)
{
    QvLockHold hold(fLock);
    // An index past the end leaves the selection as it was, though it is still returned; GetGroup
    // tells which one is in force.
    if (index < fGroups.size())
        fGroup = index;
    return index;
}

u32 QvTndrAcctMgr::GetGroup()
{
    QvLockHold hold(fLock);
    return fGroup;
}
