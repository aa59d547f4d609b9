// QvTndrAcctMgr: logs the user into the maker's server through the Tolvex
// session, remembers who logged in (the "registration" section of the
// preferences) and keeps the account groups the server reported. The
// application object embeds one. Every call runs on the UI thread: a login
// queues its request, then waits for the answer in slices while the main
// window's events flow. The answer comes on the session's thread and fills
// only a context of that one login, which the UI thread copies into the
// manager after the wait; an answer that comes after the wait is dropped.
// Server user ids are credentials: they live in a secret store of their own
// (never in the preferences file, never in a trace line).
#pragma once

#include "IQvTndrLoginSession.h"
#include "IQvTndrUserIdSource.h"
#include "QvArray.h"
#include "QvSecretsStore.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <functional>
#include <memory>

class IQvTolvexClientApp;
class QvOstrapDialog;
class QvTndrPrefs;
class QvXMLObject;

// Login results besides the session's own.
constexpr QvResult kQvTndrErrUnknownUser = QvFailureCode(0x80003028u);
constexpr QvResult kQvTndrErrWrongPassword = QvFailureCode(0x80003029u);
constexpr QvResult kQvTndrErrNoSession = QvFailureCode(0x80003005u);
constexpr QvResult kQvTndrErrLoginTimeout = QvFailureCode(0x8000204Eu);

// The window shown while a login waits; destroying it ends and removes it.
class IQvTndrWaitWindow {
public:
    virtual ~IQvTndrWaitWindow() = default;
};
using QvTndrWaitWindowMaker =
    std::function<std::unique_ptr<IQvTndrWaitWindow>(QvOstrapDialog* parent, const char* text)>;

class QvTndrAcctMgr final : public IQvTndrUserIdSource {
public:
    static constexpr u32 kSliceMs = 250;
    static constexpr const char* kWaitText = "Logging into Quorvel server...";
    static constexpr const char* kPublicGroup = "Public";

    // The keyring store of server user ids, with memory behind it.
    static std::shared_ptr<qvsecrets::SecretStore> MakeServerIdStore();

    // prefs holds the "registration" section; waiter's TolvexWaiting lets the
    // main window's events through between slices; serverIds keeps the ids.
    QvTndrAcctMgr(QvTndrPrefs& prefs, IQvTolvexClientApp& waiter, std::shared_ptr<qvsecrets::SecretStore> serverIds);
    ~QvTndrAcctMgr() override;
    QvTndrAcctMgr(const QvTndrAcctMgr&) = delete;
    QvTndrAcctMgr& operator=(const QvTndrAcctMgr&) = delete;

    // Binds the session (null: no server; not owned) and reads the
    // remembered user. Ids an older preferences file holds move into a
    // store that keeps them across runs.
    void Init(IQvTndrLoginSession* session);
    // Drops the session and writes the remembered user; nothing without Init.
    void UnInit();
    // How the login's wait window is made; without a maker none is shown.
    void SetWaitWindowMaker(QvTndrWaitWindowMaker maker) { waitWindowMaker = std::move(maker); }

    // Logs in; with a parent a wait window shows meanwhile. With remember
    // the user logs in by himself at the next start.
    [[nodiscard]] QvResult Login(QvOstrapDialog* parent, const QvStringEx& user, const QvStringEx& password,
                                 bool remember);
    // Logs the remembered user in with his stored server user id; any
    // failure forgets that id.
    [[nodiscard]] QvResult TryLoginLastUser(QvOstrapDialog* parent);
    // Forgets who is logged in; tells the server nothing. Groups stay.
    void Logout();

    u32 GetUserGroupCount() const { return groups.GetCount(); }
    u32 GetGroup() const { return selectedGroup; }
    // Selects index when it is below the count; otherwise nothing changes.
    void SetGroup(u32 index);
    // The group's name; "Public" when index is not below the count.
    QvStringEx GetUserGroupName(u32 index) const;
    const QvStringEx& GetUserName() const { return userName; }
    const QvStringEx& GetRememberedUser() const { return rememberedUser; }

    bool HasAccountList();
    // The first "account" whose "user" equals user regardless of case, or null.
    QvXMLObject* FindAccount(const QvStringEx& user);

    QvStringEx GetServerUserId() override { return serverUserId; }

    // The completion callback handed to the session for both logins; context
    // is the login's own record. Session thread.
    static void TolvexLoginCallback(i32 result, QvTolvexSystem::TOLVEXREQUEST* request, void* context);

private:
    struct LoginContext;
    struct Answer;
    using Send = std::function<QvResult(IQvTndrLoginSession::Callback, void*)>;

    // Queues through send and waits for the answer; on success answer holds it.
    [[nodiscard]] QvResult RunLogin(QvOstrapDialog* parent, const Send& send, Answer& answer);
    void TakeAnswer(Answer& answer);
    QvXMLObject* FindOrAddAccount(const QvStringEx& user);
    // The account's stored server user id: the store's, else an older file's.
    QvStringEx StoredServerUserId(QvXMLObject& account);
    void KeepServerUserId(QvXMLObject& account, const QvStringEx& id);
    void ForgetServerUserId(QvXMLObject& account);
    void MoveFileIdsIntoStore();

    QvTndrPrefs& prefs;
    IQvTolvexClientApp& waiter;
    std::shared_ptr<qvsecrets::SecretStore> serverIds;
    QvTndrWaitWindowMaker waitWindowMaker;

    bool bound = false;  // between Init and UnInit
    IQvTndrLoginSession* session = nullptr;
    QvStringEx userName;
    QvStringEx serverUserId;
    QvArray<QvStringEx> groups{8, 8};
    u32 selectedGroup = 0;
    QvStringEx rememberedUser;
};
