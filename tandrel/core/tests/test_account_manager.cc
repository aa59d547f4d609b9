// The account manager against a fake of the session's two login calls that
// answers on a thread of its own, with a secret store of the test's: the
// results and groups of a login, the remembered user, the wait in slices,
// answers that come too late, nested logins, the "registration" section and
// where the server user id is kept.
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvSecretsMemory.h"
#include "QvTempFolder.h"
#include "QvTndrAcctMgr.h"
#include "QvTndrPrefs.h"
#include "QvWaitUntil.h"
#include "QvXMLTree.h"
#include "support/QvFakeLoginSession.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using qvsecrets::Answer;
using qvtest::FakeLoginSession;
using qvtest::FakeWaiter;
using qvtest::GroupBuffer;
using qvtest::LastingStore;
using qvtest::Reply;

// Checks what the account manager returns, remembers and writes, by driving it through a fake
// session, a fake waiter and a secret store. The fixture builds a preferences object and a manager
// from a temporary folder; a test then calls Init with the session, logs in, and looks at the
// manager, the saved file, the store and the captured traces. Reloading the preferences while
// keeping the store plays the part of a second program run. A test that wants another store must
// set it before the manager is rebuilt, and Init must follow each rebuild.
constexpr const char* kPassword = "pwTr0ub4dor";
// The id a default Reply carries, so a test that sets no replies can still compare against it.
constexpr const char* kServerId = qvtest::kQvFakeServerUserId;

// The manager is built from prefs, waiter and store, so it is declared after them and destroyed
// before them.
class AccountManagerTest : public QvClockScaleTest {
protected:
    AccountManagerTest() { LoadPrefs(); }

    // Reads the preferences file of the folder (none: an empty tree).
    void LoadPrefs()
    {
        QvTndrPrefs::MainValues values;
        prefs = std::make_unique<QvTndrPrefs>();
        prefs->Load((folder.Path() + "/").c_str(), "/app", values);
        // Takes the store as it is now; replacing the store member later does not reach this
        // manager. The new manager has no session until Init.
        manager = std::make_unique<QvTndrAcctMgr>(*prefs, waiter, store);
    }
    void WritePrefs(const std::string& registration)
    {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before LoadPrefs reads it.
        std::ofstream(folder / QvTndrPrefs::kFileName)
            << "<?xml version=\"1.0\"?>\n<tandrel>" << registration << "</tandrel>\n";
        LoadPrefs();
    }
    std::string SavedPrefs()
    {
        // Saves first, so the text shows what the manager has put into the tree and not just the
        // file the test wrote.
        prefs->Save({});
        std::ostringstream text;
        text << std::ifstream(folder / QvTndrPrefs::kFileName).rdbuf();
        return text.str();
    }
    QvXMLObject* Account(const char* user) { return manager->FindAccount(user); }
    std::string StoredId(const std::string& user)
    {
        // Stays in place when the store has no entry, which lets a test tell a missing id from an
        // empty one.
        std::string id = "<none>";
        static_cast<void>(store->Lookup(user, id));
        return id;
    }

    QvTempFolder folder;
    FakeWaiter waiter;
    FakeLoginSession session;
    std::shared_ptr<qvsecrets::SecretStore> store = std::make_shared<LastingStore>();
    std::unique_ptr<QvTndrPrefs> prefs;
    std::unique_ptr<QvTndrAcctMgr> manager;
    QvCaptureSink traces;
};

// One raw group buffer from the server and the names that must come out of it, "Customer"
// included.
struct GroupCase {
    const char* name;
    std::string buffer;
    std::vector<std::string> groups;
};

class AccountGroupsTest : public AccountManagerTest, public testing::WithParamInterface<GroupCase> {};

TEST_P(AccountGroupsTest, AnAcceptedLoginListsCustomerThenTheServersGroups)
{
    session.replies = {{0, kServerId, GetParam().buffer}};
    manager->Init(&session);
    manager->SetGroup(0);
    ASSERT_EQ(manager->Login(nullptr, "ann", kPassword, false), kQvOK);
    std::vector<std::string> groups;
    // Index 0 is "Customer", which the server does not send; its own groups start at 1.
    for (u32 i = 0; i < manager->GetUserGroupCount(); ++i)
        groups.emplace_back(manager->GetUserGroupName(i));
    EXPECT_EQ(groups, GetParam().groups);
    EXPECT_EQ(manager->GetGroup(), 0u);
    EXPECT_EQ(std::string(manager->GetServerUserId()), kServerId);
    EXPECT_EQ(std::string(manager->GetUserName()), "ann");
}

// The buffers hold names ended by a zero, with an empty name ending the list. Explicit lengths are
// needed because the literals contain zeros: "Beta", a zero and "Deal" make 9 bytes, so the last
// name has no terminator and must still be read. In the invalid case the literal is split after
// \xff so that the following "e" is not taken as another hex digit, and the bad byte becomes
// U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Buffers, AccountGroupsTest,
    testing::Values(GroupCase{"TwoGroups", GroupBuffer({"Beta", "Dealers"}), {"Customer", "Beta", "Dealers"}},
                    GroupCase{"NoBuffer", "", {"Customer"}}, GroupCase{"EmptyList", std::string(1, '\0'), {"Customer"}},
                    GroupCase{"NoFinalTerminator", std::string("Beta\0Deal", 9), {"Customer", "Beta", "Deal"}},
                    GroupCase{"EmptyNameEndsTheList", std::string("Beta\0\0Hidden\0\0", 14), {"Customer", "Beta"}},
                    GroupCase{"InvalidUtf8IsMended",
                              std::string("B\xff"
                                          "eta\0\0",
                                          6),
                              {"Customer", "B\xef\xbf\xbd"
                                           "eta"}}),
    [](const testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

// One way for a second login to fail, after a first one has succeeded.
struct FailureCase {
    const char* name;
    const char* user;
    bool withSession;
    QvResult queueResult;
    i32 serverResult;
    QvResult expected;
    // The fake records a call before it applies queueResult, so a refused login still counts as 1.
    size_t calls;  // logins that reached the session
};

class LoginFailureTest : public AccountManagerTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(LoginFailureTest, FailsWithTheRightResultAndKeepsTheEarlierLogin)
{
    const FailureCase& c = GetParam();
    // The first reply serves the login as ann that must survive, the second the failing attempt.
    session.replies = {{0, kServerId, GroupBuffer({"Beta"})}, {c.serverResult, "", ""}};
    manager->Init(&session);
    ASSERT_EQ(manager->Login(nullptr, "ann", kPassword, true), kQvOK);
    // Set only now, because a refusal in force earlier would have stopped the first login too.
    session.queueResult = c.queueResult;
    if (!c.withSession)
        manager->Init(nullptr);
    const int slicesBefore = waiter.slices;

    EXPECT_EQ(manager->Login(nullptr, c.user, kPassword, false), c.expected);
    EXPECT_EQ(session.calls.size(), 1 + c.calls);
    // Other cases are left out because their answer comes from another thread, and whether a slice
    // passes before it arrives depends on timing.
    if (c.queueResult < 0 || c.calls == 0) {
        EXPECT_EQ(waiter.slices, slicesBefore) << "a refusal comes back without waiting";
    }
    EXPECT_EQ(std::string(manager->GetUserName()), "ann");
    // "Customer" and "Beta" from the first login; a failure must not clear or replace them.
    EXPECT_EQ(manager->GetUserGroupCount(), 2u);
    EXPECT_EQ(std::string(manager->GetServerUserId()), kServerId);
}

// The server's two rejection codes are mapped to the manager's own errors, while a refusal to
// queue is passed on unchanged. An empty user name and a missing session are caught before
// anything is sent, so they expect 0 calls.
INSTANTIATE_TEST_SUITE_P(
    Results, LoginFailureTest,
    testing::Values(
        FailureCase{"Rejected", "bob", true, kQvOK, static_cast<i32>(0x80003029u), kQvTndrErrWrongPassword, 1},
        FailureCase{"UnknownUser", "bob", true, kQvOK, static_cast<i32>(0x80003028u), kQvTndrErrUnknownUser, 1},
        FailureCase{"EmptyUser", "", true, kQvOK, 0, kQvTndrErrUnknownUser, 0},
        FailureCase{"NoSession", "bob", false, kQvOK, 0, kQvTndrErrNoSession, 0},
        FailureCase{"QueueRefused", "bob", true, QvFailureCode(0x80003012u), 0, QvFailureCode(0x80003012u), 1}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The second reply is held, so no thread answers bob until the test asks for it, after the manager
// has given up waiting.
TEST_F(AccountManagerTest, NoAnswerTimesOutAfterFourSlicesAndALateAnswerIsDropped)
{
    session.timeoutSeconds = 1;
    session.replies = {{0, kServerId, GroupBuffer({"Beta"})}, {0, "SIDlate", GroupBuffer({"Late"}), true}};
    manager->Init(&session);
    ASSERT_EQ(manager->Login(nullptr, "ann", kPassword, false), kQvOK);
    // The first login may have used a slice or none, so the count starts afresh for the one that
    // times out.
    waiter.slices = 0;

    EXPECT_EQ(manager->Login(nullptr, "bob", kPassword, false), kQvTndrErrLoginTimeout);
    EXPECT_EQ(waiter.slices, 4);

    // Index 1 is bob's login; ann's is 0. The callback runs on a new thread, so the test has to
    // wait for the trace before it looks at the state.
    session.AnswerHeld(1);
    EXPECT_TRUE(QvWaitUntil([&] {
        return traces.Text().find("Login answer came after the wait and was dropped") != std::string::npos;
    }));
    // Dropping the answer must not leak its id into the traces either.
    EXPECT_EQ(traces.Text().find("SIDlate"), std::string::npos);
    EXPECT_EQ(std::string(manager->GetUserName()), "ann");
    EXPECT_EQ(std::string(manager->GetServerUserId()), kServerId);
    EXPECT_EQ(std::string(manager->GetUserGroupName(1)), "Beta");
}

// Runs two logins at once. Ann's is held; the first slice of her wait starts bob's, which is
// answered at once, and only then is hers released. Each must get its own result although the
// inner one finishes first.
TEST_F(AccountManagerTest, ALoginStartedFromAPumpedEventGetsItsOwnResult)
{
    session.replies = {{0, "SIDfirst", GroupBuffer({"First"}), true}, {0, "SIDsecond", GroupBuffer({"Second"})}};
    manager->Init(&session);
    QvResult nested = kQvErrFailure;
    std::string nestedGroup;
    // The waiter clears this action before running it, so slices of the nested wait do not start a
    // third login.
    waiter.onWaiting = [&] {
        nested = manager->Login(nullptr, "bob", kPassword, false);
        // Read inside the action, since the outer login replaces the groups when it completes.
        nestedGroup = manager->GetUserGroupName(1);
        session.AnswerHeld(0);
    };

    EXPECT_EQ(manager->Login(nullptr, "ann", kPassword, true), kQvOK);
    EXPECT_EQ(nested, kQvOK);
    EXPECT_EQ(nestedGroup, "Second");
    EXPECT_EQ(std::string(manager->GetUserName()), "ann");
    EXPECT_EQ(std::string(manager->GetServerUserId()), "SIDfirst");
    EXPECT_EQ(std::string(manager->GetUserGroupName(1)), "First");
    EXPECT_EQ(StoredId("ann"), "SIDfirst");
    // Bob logged in without being remembered, yet his id is stored: the remember flag does not
    // decide that.
    EXPECT_EQ(StoredId("bob"), "SIDsecond");
}

TEST_F(AccountManagerTest, ALoginAnsweredAtOnceDoesNotWaitOutASlice)
{
    // At full time a slice is long enough to tell from a thread's answer.
    const QvScopedTimeScale realTime(1.0);
    // Far longer than the test, so the login can only end through its answer and not by timing
    // out.
    session.timeoutSeconds = 3600;
    manager->Init(&session);
    const QvStopwatch watch;
    ASSERT_EQ(manager->Login(nullptr, "ann", kPassword, false), kQvOK);
    // A manager that slept a whole slice before checking would need at least kSliceMs; the factor
    // 0.8 leaves a margin below that.
    EXPECT_LT(watch.RealMs(), QvTndrAcctMgr::kSliceMs * 0.8);
    EXPECT_EQ(waiter.slices, 0);
}

TEST_F(AccountManagerTest, AccountsAreFoundRegardlessOfCaseAndUpdatedInPlace)
{
    manager->Init(&session);
    EXPECT_FALSE(manager->HasAccountList());
    ASSERT_EQ(manager->Login(nullptr, "Ann", kPassword, false), kQvOK);
    EXPECT_TRUE(manager->HasAccountList());
    ASSERT_EQ(manager->Login(nullptr, "aNN", kPassword, false), kQvOK);
    QvXMLObject* account = Account("ANN");
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(std::string(account->GetAttribute("user")), "aNN");
    // The second login rewrote the existing account, so the list still has one child, now spelled
    // "aNN".
    EXPECT_EQ(account->GetParent()->GetNumChildren(), 1u);
    EXPECT_EQ(StoredId("aNN"), kServerId);
    EXPECT_EQ(StoredId("Ann"), "<none>") << "the id moves with the name as last written";
    EXPECT_EQ(Account("bob"), nullptr);
}

// With two server groups the count is 3, so 2 is the last valid index. Selecting 3 is ignored and
// naming it gives "Public".
TEST_F(AccountManagerTest, GroupSelectionAndNamesStopAtTheCount)
{
    session.replies = {{0, kServerId, GroupBuffer({"Beta", "Dealers"})}};
    manager->Init(&session);
    EXPECT_EQ(std::string(manager->GetUserGroupName(0)), "Public") << "no groups before a login";
    ASSERT_EQ(manager->Login(nullptr, "ann", kPassword, false), kQvOK);
    manager->SetGroup(2);
    EXPECT_EQ(manager->GetGroup(), 2u);
    manager->SetGroup(3);
    EXPECT_EQ(manager->GetGroup(), 2u);
    EXPECT_EQ(std::string(manager->GetUserGroupName(3)), "Public");

    manager->Logout();
    EXPECT_EQ(session.calls.size(), 1u) << "logging out tells the server nothing";
    EXPECT_TRUE(manager->GetUserName().IsEmpty());
    EXPECT_TRUE(manager->GetServerUserId().IsEmpty());
    EXPECT_TRUE(manager->GetRememberedUser().IsEmpty());
    // Logging out clears the user, the id and the remembered name but leaves the groups and the
    // selection as they were.
    EXPECT_EQ(manager->GetUserGroupCount(), 3u);
    EXPECT_EQ(manager->GetGroup(), 2u);
}

// Covers two runs: a password login that is saved, then a new manager on the same folder and store
// that logs in by id.
TEST_F(AccountManagerTest, TheRememberedUserLogsInWithHisStoredIdAcrossRuns)
{
    manager->Init(&session);
    ASSERT_EQ(manager->Login(nullptr, "ann", kPassword, true), kQvOK);
    manager->UnInit();
    const std::string saved = SavedPrefs();
    EXPECT_NE(saved.find("<last_user name=\"ann\""), std::string::npos) << saved;
    // The store lasts, so the file names the user but must hold neither the id nor the password.
    EXPECT_EQ(saved.find(kServerId), std::string::npos) << saved;
    EXPECT_EQ(saved.find(kPassword), std::string::npos) << saved;

    LoadPrefs();
    // The fake picks a reply by the number of logins queued, capped at the last one: one is
    // already queued, so min(1, 0) gives this single reply.
    session.replies = {{0, "SIDrenewed", GroupBuffer({"Beta"})}};
    manager->Init(&session);
    EXPECT_EQ(std::string(manager->GetRememberedUser()), "ann");
    ASSERT_EQ(manager->TryLoginLastUser(nullptr), kQvOK);
    // The login goes out with the id kept from the first run; the renewed one replaces it in the
    // store afterwards.
    EXPECT_EQ(session.calls.back().serverUserId, kServerId);
    EXPECT_EQ(std::string(manager->GetUserName()), "ann");
    EXPECT_EQ(StoredId("ann"), "SIDrenewed");
    EXPECT_EQ(manager->GetUserGroupCount(), 2u);
    EXPECT_EQ(traces.Text().find(kServerId), std::string::npos);
    EXPECT_EQ(traces.Text().find(kPassword), std::string::npos);
    EXPECT_NE(traces.Text().find("Attempting previous user: User=ann\n"), std::string::npos);
    EXPECT_NE(traces.Text().find("Adding Group:Beta\n"), std::string::npos);
}

struct RememberedFailure {
    const char* name;
    bool withSession;
    i32 serverResult;
    QvResult expected;
};

class RememberedFailureTest : public AccountManagerTest, public testing::WithParamInterface<RememberedFailure> {};

// The id is put straight into the store with the file's userid empty, so the store is the only
// place the login can take it from.
TEST_P(RememberedFailureTest, AFailedRememberedLoginForgetsTheStoredId)
{
    const RememberedFailure& c = GetParam();
    WritePrefs("<registration><account_list><account user=\"ann\" userid=\"\"/></account_list>"
               "<last_user name=\"ann\"/></registration>");
    ASSERT_EQ(store->Save("ann", kServerId), Answer::kDone);
    session.replies = {{c.serverResult, "", ""}};
    manager->Init(c.withSession ? &session : nullptr);

    EXPECT_EQ(manager->TryLoginLastUser(nullptr), c.expected);
    EXPECT_EQ(StoredId("ann"), "<none>");
    EXPECT_TRUE(manager->GetUserName().IsEmpty());
    // With the id gone, even the case without a session now reports an unknown user, so the
    // missing id is noticed before the missing session.
    EXPECT_EQ(manager->TryLoginLastUser(nullptr), kQvTndrErrUnknownUser) << "the stale id is not tried again";
}

INSTANTIATE_TEST_SUITE_P(Causes, RememberedFailureTest,
                         testing::Values(RememberedFailure{"Rejected", true, static_cast<i32>(0x80003028u),
                                                           kQvTndrErrUnknownUser},
                                         RememberedFailure{"NoSession", false, 0, kQvTndrErrNoSession}),
                         [](const testing::TestParamInfo<RememberedFailure>& info) { return info.param.name; });

// The only account has an id but no user attribute. An empty remembered name must not match it, or
// SIDx would be sent.
TEST_F(AccountManagerTest, NobodyToRememberSendsNothing)
{
    WritePrefs("<registration><account_list><account userid=\"SIDx\"/></account_list>"
               "<last_user name=\"\"/></registration>");
    manager->Init(&session);
    EXPECT_EQ(manager->TryLoginLastUser(nullptr), kQvTndrErrUnknownUser);
    EXPECT_TRUE(session.calls.empty());
}

// The list holds stray text and a nested list instead of accounts, and last_user has no name.
// Lookups must come back empty from this.
TEST_F(AccountManagerTest, AMalformedRegistrationSectionReadsAsNoAccounts)
{
    WritePrefs("<registration><account_list>text<account_list/></account_list><last_user/></registration>");
    manager->Init(&session);
    EXPECT_EQ(manager->FindAccount("ann"), nullptr);
    EXPECT_EQ(manager->TryLoginLastUser(nullptr), kQvTndrErrUnknownUser);
}

// Queries must not create the section they look for, otherwise a run without any login would
// change the saved file.
TEST_F(AccountManagerTest, LookingForAccountsAddsNothingToThePreferences)
{
    manager->Init(&session);
    EXPECT_FALSE(manager->HasAccountList());
    EXPECT_EQ(manager->FindAccount("ann"), nullptr);
    EXPECT_EQ(manager->TryLoginLastUser(nullptr), kQvTndrErrUnknownUser);
    EXPECT_EQ(prefs->FindSection("registration"), nullptr);
    EXPECT_EQ(SavedPrefs().find("registration"), std::string::npos);
}

// A keyring that refuses the new id leaves the file's id where it is: the
// id must be kept somewhere.
TEST_F(AccountManagerTest, AFailedSaveKeepsTheIdTheFileHolds)
{
    auto refusing = std::make_shared<LastingStore>();
    refusing->failSaves = true;
    // Has to come before WritePrefs, which rebuilds the manager with the store set at that moment.
    store = refusing;
    WritePrefs("<registration><account_list><account user=\"ann\" userid=\"SIDold\"/></account_list>"
               "<last_user name=\"ann\"/></registration>");
    manager->Init(&session);
    ASSERT_EQ(manager->TryLoginLastUser(nullptr), kQvOK);
    ASSERT_EQ(manager->Login(nullptr, "ann", kPassword, true), kQvOK);
    // The server answered both logins with another id, but as neither could be saved the file's
    // older one must stay.
    EXPECT_EQ(std::string(Account("ann")->GetAttribute("userid")), "SIDold");
}

class OlderFileTest : public AccountManagerTest, public testing::WithParamInterface<bool> {};

// An id in an older file moves into a store that lasts; with memory alone it
// is used and stays in the file.
TEST_P(OlderFileTest, AnIdInAnOlderFileIsMovedOnlyIntoALastingStore)
{
    const bool lasting = GetParam();
    // The fixture's default store says it lasts, so only the memory case swaps it, again before
    // the manager is built.
    if (!lasting)
        store = std::make_shared<qvsecrets::MemoryStore>();
    WritePrefs("<registration><account_list><account user=\"ann\" userid=\"SIDold\"/>"
               "<account user=\"bob\" userid=\"SIDbob\"/></account_list><last_user name=\"ann\"/></registration>");
    manager->Init(&session);
    // Bob never logs in here, so his id can only have been moved by loading or by Init, for all
    // accounts and not just the remembered one.
    EXPECT_EQ(StoredId("bob"), lasting ? "SIDbob" : "<none>");

    ASSERT_EQ(manager->TryLoginLastUser(nullptr), kQvOK);
    // Expected with both stores: the id is read from wherever it is kept.
    EXPECT_EQ(session.calls.back().serverUserId, "SIDold");
    manager->UnInit();
    const std::string saved = SavedPrefs();
    // Compares two truth values: the old id is found in the file exactly when the store does not
    // last.
    EXPECT_EQ(saved.find("SIDold") != std::string::npos, !lasting) << saved;
    EXPECT_EQ(saved.find("SIDbob") != std::string::npos, !lasting) << saved;
    // The id from this login stays out of the file even with memory alone, where the old one
    // remains.
    EXPECT_EQ(saved.find(kServerId), std::string::npos) << saved;
}

INSTANTIATE_TEST_SUITE_P(Stores, OlderFileTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Lasting" : "Memory"; });

// The wait window shows while the login waits and is gone after.
class RecordedWindow : public IQvTndrWaitWindow {
public:
    // Counts live windows in the test's own integer, which has to outlive the window.
    explicit RecordedWindow(int& open) : open(open) { ++open; }
    ~RecordedWindow() override { --open; }

private:
    int& open;
};

TEST_F(AccountManagerTest, AWaitWindowIsMadeOnlyWithAParent)
{
    int open = 0;
    std::vector<std::string> texts;
    manager->SetWaitWindowMaker([&](QvOstrapDialog*, const char* text) {
        texts.emplace_back(text);
        return std::make_unique<RecordedWindow>(open);
    });
    // Held, so the login is sure to wait and reach the action below; an immediate answer might
    // finish before any slice.
    session.replies = {{0, kServerId, "", true}};
    manager->Init(&session);
    // Stays -1 if the action never runs, which the check for 1 then catches.
    int openWhileWaiting = -1;
    waiter.onWaiting = [&] {
        openWhileWaiting = open;
        session.AnswerHeld(0);
    };
    auto* parent = reinterpret_cast<QvOstrapDialog*>(&waiter);  // only handed to the maker
    ASSERT_EQ(manager->Login(parent, "ann", kPassword, false), kQvOK);
    EXPECT_EQ(openWhileWaiting, 1);
    EXPECT_EQ(open, 0);
    EXPECT_EQ(texts, std::vector<std::string>{"Logging into Quorvel server..."});

    // A new list is needed because the last reply repeats, and the held one would leave this login
    // without an answer.
    session.replies = {{0, kServerId, ""}};
    ASSERT_EQ(manager->Login(nullptr, "ann", kPassword, false), kQvOK);
    // Still the one text from the first login: without a parent the maker is not called.
    EXPECT_EQ(texts.size(), 1u);
}

}  // namespace
