/*
 * Logs a user in to the server and keeps what comes back: the server user id, the group list and
 * the name to try next time. Login (by password) and TryLoginLastUser (by stored id) both go
 * through RunLogin, which sends the request and waits in slices while TolvexLoginCallback fills a
 * shared LoginContext on the session's thread. TakeAnswer then sets the members, and the id goes
 * to the secret store under the account's user name. The preferences tree holds the account names
 * and the last user. Init must come before a login, and UnInit writes the last user back.
 */
#include "QvTndrAcctMgr.h"

#include "QvClock.h"
#include "QvSecretsSystem.h"
#include "QvSyncEvent.h"
#include "QvTndrPrefs.h"
#include "QvTrace.h"
#include "QvXMLTree.h"

#include <glib.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kSection = "registration";
constexpr const char* kAccountList = "account_list";
constexpr const char* kAccount = "account";
constexpr const char* kLastUser = "last_user";
constexpr const char* kUserKey = "user";
// An id under this key is only read or emptied here; new ids go to the secret store.
constexpr const char* kIdKey = "userid";
constexpr const char* kNameKey = "name";
constexpr const char* kFirstGroup = "Customer";
// The lowest i32, so an answer nobody filled in fails the "result < 0" tests.
constexpr i32 kPending = static_cast<i32>(0x80000000u);

// NUL-ended names read within the data size, ended by an empty name or the
// buffer's end; each made valid UTF-8.
std::vector<QvStringEx> ReadGroupNames(QvExpandingBuffer& buffer)
{
    // For the six bytes "A", NUL, "BC", NUL, NUL, the loop takes "A" at 0 and "BC" at 2, then
    // finds an empty name at 5 and stops. A last name without its NUL ends at the data size, and
    // at then lies past it.
    std::vector<QvStringEx> names;
    const size_t size = buffer.GetDataSize();
    const char* data = size != 0 ? reinterpret_cast<const char*>(buffer.GetBufferPtr()) : nullptr;
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && data[end] != '\0')
            ++end;
        if (end == at)
            break;
        // Takes a length, so the name needs no NUL of its own; the returned copy has one and must
        // go back through g_free.
        gchar* valid = g_utf8_make_valid(data + at, static_cast<gssize>(end - at));
        names.emplace_back(valid);
        g_free(valid);
        at = end + 1;
    }
    return names;
}

void SetAttribute(QvXMLObject& element, const char* key, const char* value)
{
    static_cast<void>(element.AddAttribute(key, value));  // both texts are never null
}

}  // namespace

// One login's answer, filled on the session's thread and read by the UI
// thread only after the answer came or the wait gave up on it.
struct QvTndrAcctMgr::Answer {
    i32 result = kPending;
    QvStringEx serverUserId;
    std::vector<QvStringEx> groups;
};

// Held through one shared_ptr by the waiting call and another by the callback, so an answer that
// comes after a time-out still finds a live lock and flag.
struct QvTndrAcctMgr::LoginContext {
    QvSyncEvent event;  // fired when the answer is in
    // Must stay below event: members are initialised in the order they are declared.
    const bool eventReady = event.InitManualReset();
    std::mutex lock;    // guards what follows
    bool answered = false;
    bool abandoned = false;  // the wait gave up; a later answer is dropped
    Answer answer;
};

std::shared_ptr<qvsecrets::SecretStore> QvTndrAcctMgr::MakeServerIdStore()
{
    return qvsecrets::MakeSystemStore({"com.quorvel.Tandrel.ServerUserId", "Quorvel Tandrel server user id"});
}

QvTndrAcctMgr::QvTndrAcctMgr(QvTndrPrefs& prefs, IQvTolvexClientApp& waiter,
                             std::shared_ptr<qvsecrets::SecretStore> serverIds)
    : prefs(prefs), waiter(waiter), serverIds(std::move(serverIds))
{
}

QvTndrAcctMgr::~QvTndrAcctMgr() = default;

// A null session is accepted: logins then fail with kQvTndrErrNoSession, but UnInit still writes
// the remembered user.
void QvTndrAcctMgr::Init(IQvTndrLoginSession* boundSession)
{
    session = boundSession;
    bound = true;
    rememberedUser = QvStringEx();
    if (QvXMLObject* registration = prefs.FindSection(kSection)) {
        if (QvXMLObject* last = FindXMLChild(registration, kLastUser))
            rememberedUser = last->GetAttribute(kNameKey);
    }
    MoveFileIdsIntoStore();
}

void QvTndrAcctMgr::UnInit()
{
    session = nullptr;
    // Without this check, an UnInit with no Init before it would replace the stored last user with
    // the name in memory.
    if (!bound)
        return;
    bound = false;
    QvXMLObject* registration = prefs.GetSection(kSection);
    if (registration == nullptr)
        return;
    QvXMLObject* last = FindXMLChild(registration, kLastUser);
    if (last == nullptr)
        last = CreateXMLChild(registration, kLastUser);
    if (last != nullptr)
        SetAttribute(*last, kNameKey, rememberedUser);
}

// A failed login leaves the current user, groups and remembered user as they were. The account is
// listed even when remember is false; that flag only decides whether TryLoginLastUser will find a
// name.
QvResult QvTndrAcctMgr::Login(QvOstrapDialog* parent, const QvStringEx& user, const QvStringEx& password, bool remember)
{
    QvStringEx line("Attempting user login: User=");
    line << user << "\n";
    _Trace(line, 1);
    if (user.IsEmpty())
        return kQvTndrErrUnknownUser;
    if (session == nullptr)
        return kQvTndrErrNoSession;
    Answer answer;
    const QvResult result = RunLogin(
        parent,
        [&](IQvTndrLoginSession::Callback callback, void* context) {
            return session->LoginUser(user, password, callback, context);
        },
        answer);
    if (result < 0)
        return result;
    TakeAnswer(answer);
    userName = user;
    rememberedUser = remember ? user : QvStringEx();
    if (QvXMLObject* account = FindOrAddAccount(user))
        KeepServerUserId(*account, serverUserId);
    return result;
}

// With no remembered user this ends in kQvTndrErrUnknownUser, because FindAccount never matches an
// element without a name.
QvResult QvTndrAcctMgr::TryLoginLastUser(QvOstrapDialog* parent)
{
    // A login started while this one waits may change the remembered user.
    const QvStringEx user(rememberedUser);
    QvXMLObject* account = FindAccount(user);
    if (account == nullptr)
        return kQvTndrErrUnknownUser;
    const QvStringEx storedId = StoredServerUserId(*account);
    if (storedId.IsEmpty()) {
        ForgetServerUserId(*account);
        return kQvTndrErrUnknownUser;
    }
    QvStringEx line("Attempting previous user: User=");
    line << user << "\n";
    _Trace(line, 1);
    // Stands when there is no session, so that case takes the same failure path as a refused
    // login.
    QvResult result = kQvTndrErrNoSession;
    Answer answer;
    if (session != nullptr) {
        result = RunLogin(
            parent,
            [&](IQvTndrLoginSession::Callback callback, void* context) {
                return session->LoginUserId(storedId, callback, context);
            },
            answer);
    }
    // Elements are never removed, but look again: the wait let other logins run.
    account = FindAccount(user);
    // Any failure drops the stored id, a time-out included; the user then has to go through Login
    // to have one stored again.
    if (result < 0) {
        if (account != nullptr)
            ForgetServerUserId(*account);
        return result;
    }
    TakeAnswer(answer);
    userName = user;
    if (account != nullptr) {
        SetAttribute(*account, kUserKey, user);
        KeepServerUserId(*account, serverUserId);
    }
    return result;
}

// Changes members only: the account element and its stored id stay. The emptied remembered user
// reaches the preferences in UnInit.
void QvTndrAcctMgr::Logout()
{
    userName = QvStringEx();
    serverUserId = QvStringEx();
    rememberedUser = QvStringEx();
}

// An index past the end is ignored and the earlier choice stays.
void QvTndrAcctMgr::SetGroup(u32 index)
{
    if (index < groups.GetCount())
        selectedGroup = index;
}

QvStringEx QvTndrAcctMgr::GetUserGroupName(u32 index) const
{
    return index < groups.GetCount() ? *groups.Get(index) : QvStringEx(kPublicGroup);
}

bool QvTndrAcctMgr::HasAccountList()
{
    QvXMLObject* registration = prefs.FindSection(kSection);
    return registration != nullptr && FindXMLChild(registration, kAccountList) != nullptr;
}

// Compares without regard to case, so "anna" finds "Anna"; the first match in list order wins. The
// element returned belongs to the preferences tree.
QvXMLObject* QvTndrAcctMgr::FindAccount(const QvStringEx& user)
{
    QvXMLObject* registration = prefs.FindSection(kSection);
    QvXMLObject* list = registration != nullptr ? FindXMLChild(registration, kAccountList) : nullptr;
    if (list == nullptr)
        return nullptr;
    for (u32 i = 0; i < list->GetNumChildren(); ++i) {
        QvXMLObject* child = list->GetChild(i);
        const char* type = child->GetType();
        // The null test comes first because a std::string must not be built from a null pointer.
        if (type == nullptr || std::string(type) != kAccount)
            continue;
        const QvStringEx name = child->GetAttribute(kUserKey);
        // An element without a user name is no account.
        if (!name.IsEmpty() && name.CompareNoCase(user) == 0)
            return child;
    }
    return nullptr;
}

void QvTndrAcctMgr::TolvexLoginCallback(i32 result, QvTolvexSystem::TOLVEXREQUEST* request, void* context)
{
    if (request == nullptr || request->type != QvTolvexSystem::kReqLogin || result == QvTolvexSystem::kProgress)
        return;
    // The final answer: the session calls no more with this context.
    auto* holder = static_cast<std::shared_ptr<LoginContext>*>(context);
    // Takes the reference out of the heap holder before freeing it; from here the local pointer
    // keeps the context alive.
    const std::shared_ptr<LoginContext> login = std::move(*holder);
    delete holder;

    Answer answer;
    answer.result = result;
    if (result >= 0) {
        answer.serverUserId = request->string1;
        answer.groups = ReadGroupNames(request->buffer1);
    }
    // Whichever side gets this lock first decides between answer and time-out. The guard is
    // declared after login, so it unlocks before the last reference can destroy the mutex.
    std::lock_guard<std::mutex> hold(login->lock);
    if (login->abandoned) {
        QvStringEx line;
        line.FormatSPrint("Login answer came after the wait and was dropped (%08X)\n", static_cast<u32>(result));
        _Trace(line, 1);
        return;
    }
    login->answer = std::move(answer);
    login->answered = true;
    static_cast<void>(login->event.Fire());
}

// Needs a non-null session, which both callers check. Returns the send's error,
// kQvTndrErrLoginTimeout or the server's result; answer is filled only in the last case.
QvResult QvTndrAcctMgr::RunLogin(QvOstrapDialog* parent, const Send& send, Answer& answer)
{
    const auto login = std::make_shared<LoginContext>();
    // Without its event the wait could only end in a false time-out.
    if (!login->eventReady)
        return kQvErrFailure;
    // The callback takes the holder over once the request is queued.
    auto* holder = new std::shared_ptr<LoginContext>(login);
    const QvResult queued = send(&QvTndrAcctMgr::TolvexLoginCallback, holder);
    // A request that was not queued brings no callback, so the holder is still ours to free.
    if (queued < 0) {
        delete holder;
        return queued;
    }
    std::unique_ptr<IQvTndrWaitWindow> window;
    if (parent != nullptr && waitWindowMaker)
        window = waitWindowMaker(parent, kWaitText);

    // Widened before multiplying, so 30 seconds become 30000 ms in 64-bit arithmetic. Only the
    // slices are counted, not the time spent in TolvexWaiting. A time-out of 0 skips the wait
    // altogether.
    i64 budget = static_cast<i64>(session->GetTimeoutSeconds()) * 1000;
    while (budget > 0) {
        if (login->event.Wait(kSliceMs))
            break;
        waiter.TolvexWaiting();
        budget -= kSliceMs;
    }
    window.reset();

    std::lock_guard<std::mutex> hold(login->lock);
    // Tests the flag, not how the loop ended: an answer that arrives between the last slice and
    // the lock is still taken.
    if (!login->answered) {
        login->abandoned = true;
        return kQvTndrErrLoginTimeout;
    }
    answer = std::move(login->answer);
    return answer.result;
}

// Called only after a successful login. The fixed first group takes index 0, so server groups "A"
// and "B" end up at 1 and 2, and the selection goes back to 0.
void QvTndrAcctMgr::TakeAnswer(Answer& answer)
{
    serverUserId = answer.serverUserId;
    groups.Clear();
    groups.Append(kFirstGroup);
    for (const QvStringEx& name : answer.groups) {
        QvStringEx line("Adding Group:");
        line << name << "\n";
        _Trace(line, 0);
        groups.Append(name);
    }
    selectedGroup = 0;
}

// Gives the account the spelling just typed: logging in as "Anna" renames "anna" and removes the
// id filed under the old name, so the caller must save the id afterwards. Null when the section or
// an element could not be made.
QvXMLObject* QvTndrAcctMgr::FindOrAddAccount(const QvStringEx& user)
{
    if (QvXMLObject* account = FindAccount(user)) {
        const QvStringEx before = account->GetAttribute(kUserKey);
        // The id is filed under the name as written last.
        if (!(before == user))
            static_cast<void>(serverIds->Remove(std::string(before)));  // saved again under the new name
        SetAttribute(*account, kUserKey, user);
        return account;
    }
    QvXMLObject* registration = prefs.GetSection(kSection);
    if (registration == nullptr)
        return nullptr;
    QvXMLObject* list = FindXMLChild(registration, kAccountList);
    if (list == nullptr)
        list = CreateXMLChild(registration, kAccountList);
    QvXMLObject* account = list != nullptr ? CreateXMLChild(list, kAccount) : nullptr;
    if (account != nullptr) {
        SetAttribute(*account, kUserKey, user);
        SetAttribute(*account, kIdKey, "");
    }
    return account;
}

// The store comes first; any answer but kDone falls back to the id in the preferences, which may
// be empty.
QvStringEx QvTndrAcctMgr::StoredServerUserId(QvXMLObject& account)
{
    std::string id;
    if (serverIds->Lookup(std::string(account.GetAttribute(kUserKey)), id) == qvsecrets::Answer::kDone)
        return id.c_str();
    return account.GetAttribute(kIdKey);
}

// Files the id under the account's user attribute, so callers set that name first. An empty id
// removes the stored one.
void QvTndrAcctMgr::KeepServerUserId(QvXMLObject& account, const QvStringEx& id)
{
    const QvStringEx user = account.GetAttribute(kUserKey);
    const qvsecrets::Answer kept =
        id.IsEmpty() ? serverIds->Remove(std::string(user)) : serverIds->Save(std::string(user), std::string(id));
    if (kept == qvsecrets::Answer::kFailed) {
        QvStringEx line("Could not keep the server user id: User=");
        line << user << "\n";
        _Trace(line, 2);
    }
    // An id an older file holds stays in it unless a store that lasts took
    // the new one: otherwise it would be kept nowhere.
    if (kept == qvsecrets::Answer::kDone && serverIds->KeepsAcrossRuns())
        SetAttribute(account, kIdKey, "");
}

// Clears both places, since StoredServerUserId would otherwise fall back to the id left in the
// preferences.
void QvTndrAcctMgr::ForgetServerUserId(QvXMLObject& account)
{
    static_cast<void>(serverIds->Remove(std::string(account.GetAttribute(kUserKey))));  // none stored is as good
    SetAttribute(account, kIdKey, "");
}

// Can run at each Init: a moved id is emptied in the tree, so its account is skipped next time,
// while one that could not be saved stays and is tried again.
void QvTndrAcctMgr::MoveFileIdsIntoStore()
{
    if (!serverIds->KeepsAcrossRuns())
        return;
    QvXMLObject* registration = prefs.FindSection(kSection);
    QvXMLObject* list = registration != nullptr ? FindXMLChild(registration, kAccountList) : nullptr;
    if (list == nullptr)
        return;
    for (u32 i = 0; i < list->GetNumChildren(); ++i) {
        QvXMLObject& account = *list->GetChild(i);
        const QvStringEx user = account.GetAttribute(kUserKey);
        const QvStringEx id = account.GetAttribute(kIdKey);
        if (user.IsEmpty() || id.IsEmpty())
            continue;
        // Asked again: a keyring that fails the save leaves memory behind it.
        if (serverIds->Save(std::string(user), std::string(id)) == qvsecrets::Answer::kDone &&
            serverIds->KeepsAcrossRuns())
            SetAttribute(account, kIdKey, "");
    }
}
