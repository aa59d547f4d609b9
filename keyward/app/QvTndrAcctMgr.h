// QvTndrAcctMgr: the second program's logged-in account: user name, server
// user id, the remember flag and the account's groups. It logs in through the
// core's Tolvex session, by name and password or, at start-up, by the
// remembered server user id alone, which lives in the credential store (the
// preference file keeps only the user name). The core owns it; the flat
// interface calls it on the user-interface thread, the login callback comes
// on the session's thread, and every field changes under the manager's lock.
#pragma once

#include "QvLock.h"
#include "QvStringEx.h"
#include "QvTolvexSystem.h"

#include <memory>
#include <vector>

namespace qvsecrets {
class SecretStore;
}
class QvTndrCore;

// The server's answer for an unknown user; also an empty user name's, which
// sends nothing.
constexpr QvResult kQvAcctErrUnknownUser = QvFailureCode(0x80003028u);

class QvTndrAcctMgr {
public:
    explicit QvTndrAcctMgr(std::shared_ptr<qvsecrets::SecretStore> serverIds);
    ~QvTndrAcctMgr();
    QvTndrAcctMgr(const QvTndrAcctMgr&) = delete;
    QvTndrAcctMgr& operator=(const QvTndrAcctMgr&) = delete;

    // Forgets any user; starts the remembered user's login when there is one.
    void Init(QvTndrCore* core);
    // Writes the remembered user and flushes the core's preferences; false
    // when the flush failed (true without preferences).
    bool UnInit();

    void Login(const char* userName, const char* password, bool remember);
    void TryLoginLastUser(const QvStringEx& userID, const QvStringEx& userName);
    // Forgets the logged-in user; nothing goes to the server.
    void Logout();

    bool IsLoggedIn();
    QvStringEx GetUserName();
    QvStringEx GetUserID();
    u32 GetUserGroupCount();
    // "Customer" past the count.
    QvStringEx GetUserGroupName(u32 index);
    // Selects the group when index is below the count; answers index.
    u32 SetGroup(u32 index);
    u32 GetGroup();

    static constexpr const char* kCustomerGroup = "Customer";

private:
    // What one login carries from its start to its callback.
    struct LoginContext {
        QvTndrAcctMgr* manager = nullptr;
        QvStringEx pendingName;
        bool remember = false;
        QvResult result = kQvOK;
        QvStringEx userID;
        std::vector<QvStringEx> groups;
    };

    static void TolvexLoginCallback(i32 result, QvTolvexSystem::TOLVEXREQUEST* request, void* context);
    // Takes over a finished login under the lock and raises its event.
    void Complete(LoginContext* login);
    // Queues the request through start, or raises 1003 with its failure.
    using StartLogin = QvResult (*)(QvTolvexSystem& tolvex, const char* a, const char* b, LoginContext* login);
    void StartRequest(const QvStringEx& name, bool remember, StartLogin start, const char* a, const char* b);
    void SignalLogin(i32 code, const char* text);
    // The remembered server user id: from the store, or a legacy one found in
    // the preference file (moved into a store that keeps it across runs).
    QvStringEx RememberedUserID(const QvStringEx& userName, const QvStringEx& fileID);

    QvTndrCore* fCore = nullptr;
    std::shared_ptr<qvsecrets::SecretStore> fServerIds;
    QvLock fLock;
    QvStringEx fUserName;
    QvStringEx fUserID;
    bool fRemember = false;
    std::vector<QvStringEx> fGroups;
    u32 fGroup = 0;
    QvStringEx fFileUserID;  // a legacy id left in the file for a store that forgets
    std::vector<std::unique_ptr<LoginContext>> fPending;
};
