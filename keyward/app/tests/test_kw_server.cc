// The core's account against the Tolvex stand-in: logins by password and by
// the remembered id, failures, concurrent logins, logout, groups, server
// pushes and the status ping, and what the traces and files never hold.
#include "KwServerTest.h"
#include "QvSecretsMemory.h"
#include "QvSystemUtils.h"
#include "QvTndrCore.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

namespace {

class KwServer : public KwServerTest {
public:
    static void SetUpTestSuite() { StartServer("{}"); }

protected:
    std::optional<KwEvent> Login(const char* name, const char* password, bool remember)
    {
        // The log is emptied first, or the wait could be answered by the final event of an earlier
        // login. Afterwards the log holds this login's events alone, which lets callers count
        // them.
        log.Clear();
        QvTC_Login(name, password, remember);
        return log.WaitFinal(kQvTC_EventLogin);
    }
    size_t LoginRecords() const
    {
        // The records are kept in a local so that begin and end belong to one container. A record
        // counts once, however many LOGN entries it carries.
        const auto records = server->Records();
        return std::count_if(records.begin(), records.end(), [](const QvStandInRecord& r) {
            return std::any_of(r.humps.begin(), r.humps.end(),
                               [](const QvStandInHump& h) { return h.system == "TNDR" && h.command == "LOGN"; });
        });
    }
    // Turns the interface's getters, which fill a caller's buffer of a given size, into strings
    // that can be compared.
    static std::string Text(void (*copy)(char*, u32))
    {
        char buffer[256];
        copy(buffer, sizeof buffer);
        return buffer;
    }
};

TEST_F(KwServer, LoginGivesStartedThenTheNameAndTheGroups)
{
    const std::optional<KwEvent> final = Login("ann", kKwPassword, false);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->code, kQvOK);
    EXPECT_EQ(final->text, "ann");
    // The final event comes from another thread, whereas the started event below is raised inside
    // QvTC_Login on the caller's own. A callback has to cope with both.
    EXPECT_NE(final->thread, std::this_thread::get_id());
    const std::vector<KwEvent> events = log.OfType(kQvTC_EventLogin);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, kQvTC_Started);
    EXPECT_EQ(events[0].thread, std::this_thread::get_id());
    EXPECT_TRUE(QvTC_IsLoggedIn());
    EXPECT_EQ(Text(QvTC_GetCurrentUserName), "ann");
    EXPECT_EQ(Text(QvTC_GetCurrentUserID), kKwAnnId);
    ASSERT_EQ(QvTC_GetUserGroupCount(), 3u);
    const char* groups[] = {"Customer", "Beta", "Dealers", "Customer"};  // past the count: "Customer"
    for (u32 i = 0; i < 4; ++i) {
        char name[32];
        QvTC_GetUserGroupName(i, name, sizeof name);
        EXPECT_STREQ(name, groups[i]) << i;
    }
    // SetGroup returns the number it was given, even when it refuses it: 3 comes back for three
    // groups, yet the current group stays 2. GetGroup is what shows whether a change took effect.
    EXPECT_EQ(QvTC_SetGroup(2), 2u);
    EXPECT_EQ(QvTC_GetGroup(), 2u);
    EXPECT_EQ(QvTC_SetGroup(3), 3u);  // past the count: unchanged
    EXPECT_EQ(QvTC_GetGroup(), 2u);
    // A buffer of one byte gets the terminator alone.
    char one[1] = {'x'};
    QvTC_GetCurrentUserName(one, 1);
    EXPECT_EQ(one[0], 0);
}

TEST_F(KwServer, FailedLoginsKeepNobodyLoggedIn)
{
    const struct {
        const char* name;
        const char* password;
        QvResult code;
        // Tells whether a request reaches the server. The empty name is turned down locally, with
        // the same code as an unknown user, but without a started event and without a login
        // record.
        bool sent;
    } cases[] = {
        {"ann", "wrong", QvFailureCode(0x80003029u), true},
        {"nobody", kKwPassword, kQvAcctErrUnknownUser, true},
        {"", kKwPassword, kQvAcctErrUnknownUser, false},
    };
    for (const auto& c : cases) {
        const size_t before = LoginRecords();
        const std::optional<KwEvent> final = Login(c.name, c.password, true);
        ASSERT_TRUE(final) << c.name;
        EXPECT_EQ(final->code, c.code) << c.name;
        // A request that went out: started first, then the failure.
        const std::vector<KwEvent> events = log.OfType(kQvTC_EventLogin);
        ASSERT_EQ(events.size(), c.sent ? 2u : 1u) << c.name;
        EXPECT_EQ(events[0].code, c.sent ? kQvTC_Started : c.code) << c.name;
        EXPECT_FALSE(QvTC_IsLoggedIn());
        if (c.sent) {
            EXPECT_TRUE(server->WaitForRecords(1));
        }
        // The difference isolates this case from the logins recorded earlier: one more record for
        // a request that was sent, none for the empty name.
        EXPECT_EQ(LoginRecords() - before, c.sent ? 1u : 0u) << c.name;
    }
    EXPECT_EQ(QvTC_GetUserGroupCount(), 0u);
}

TEST_F(KwServer, TwoLoginsEachKeepTheirOwnNameAndId)
{
    log.Clear();
    // The second login begins without waiting for the first. The Login helper would not do here,
    // since it clears the log and waits for one final event at a time.
    QvTC_Login("ann", kKwPassword, false);
    QvTC_Login("pat", kKwPassword, false);
    ASSERT_TRUE(QvWaitUntil([&] {
        const auto events = log.OfType(kQvTC_EventLogin);
        return std::count_if(events.begin(), events.end(), [](const KwEvent& e) { return e.code == 0; }) == 2;
    }));
    std::vector<std::string> names;
    for (const KwEvent& e : log.OfType(kQvTC_EventLogin))
        if (e.code == 0)
            names.push_back(*e.text);
    // Either login may finish first, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ann", "pat"}));
    const std::string name = Text(QvTC_GetCurrentUserName);
    // Whichever user ends up current, name, id and groups must belong together: ann goes with
    // kKwAnnId and three groups, pat with kKwPatId and one. A mixture would mean that one login
    // had overwritten part of the other.
    EXPECT_EQ(Text(QvTC_GetCurrentUserID), name == "ann" ? kKwAnnId : kKwPatId);
    EXPECT_EQ(QvTC_GetUserGroupCount(), name == "ann" ? 3u : 1u);
}

TEST_F(KwServer, LogoutSendsNothing)
{
    ASSERT_EQ(Login("ann", kKwPassword, true)->code, kQvOK);
    // This counts records of every kind, not just logins, so any request sent by the logout would
    // show.
    const size_t before = server->Records().size();
    log.Clear();
    QvTC_Logout();
    // The log is read without waiting: the logout event has to be raised before QvTC_Logout
    // returns.
    const std::vector<KwEvent> events = log.OfType(kQvTC_EventLogout);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 0);
    EXPECT_FALSE(QvTC_IsLoggedIn());
    EXPECT_EQ(Text(QvTC_GetCurrentUserID), "");
    EXPECT_EQ(server->Records().size(), before);
}

TEST_F(KwServer, RememberedLoginByIdAloneAtTheNextStart)
{
    ASSERT_EQ(Login("ann", kKwPassword, true)->code, kQvOK);
    RestartCore();
    // No login call is made here. The new core starts this login by itself from what the earlier
    // "remember" left behind.
    const std::optional<KwEvent> final = log.WaitFinal(kQvTC_EventLogin);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->code, kQvOK);
    EXPECT_EQ(final->text, "ann");
    EXPECT_EQ(Text(QvTC_GetCurrentUserID), kKwAnnId);
    // The last login went by the id alone.
    const auto records = server->Records();
    // The pointer refers into the local records, which therefore has to live as long as it is
    // used. The loop runs through to the end, so the latest LOGN entry wins over the earlier one
    // that carried the password.
    const QvStandInHump* last = nullptr;
    for (const QvStandInRecord& r : records)
        for (const QvStandInHump& h : r.humps)
            if (h.system == "TNDR" && h.command == "LOGN")
                last = &h;
    ASSERT_NE(last, nullptr);
    std::vector<std::string> tags;
    for (const auto& [tag, data] : last->attributes)
        tags.push_back(tag);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "USER"), 0);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "PASS"), 0);

    // After a logout the next start logs nobody in; nor without "remember".
    QvTC_Logout();
    RestartCore();
    EXPECT_TRUE(log.OfType(kQvTC_EventLogin).empty());
    EXPECT_FALSE(QvTC_IsLoggedIn());
    ASSERT_EQ(Login("pat", kKwPassword, false)->code, kQvOK);
    RestartCore();
    EXPECT_TRUE(log.OfType(kQvTC_EventLogin).empty());
    EXPECT_FALSE(QvTC_IsLoggedIn());
}

TEST_F(KwServer, ServerPushesAndThePingRaiseTheirEvents)
{
    ASSERT_EQ(Login("ann", kKwPassword, false)->code, kQvOK);
    ASSERT_TRUE(server->Control(
        R"({"cmd": "push", "tags": ["TNDR", "PING"], "humps": [)"
        R"({"system": "APPL", "command": "MGBX", "attributes": [{"tag": "TEXT", "text": "Hello"}]},)"
        R"({"system": "TNDR", "command": "DODO", "attributes": [{"tag": "HURL", "text": "https://x.invalid/"},)"
        R"({"tag": "FLAG", "u32": 3}, {"tag": "BTNL", "text": "Open"}, {"tag": "TEXT", "text": "Go"}]}]})"));
    log.Clear();
    QvTC_PingServer(0x12345678, "SER-1");
    // The three events may come in any order, so the wait ends when each kind has arrived at least
    // once.
    ASSERT_TRUE(QvWaitUntil([&] {
        return !log.OfType(kQvTC_EventServerMessage).empty() && !log.OfType(kQvTC_EventServerCommand).empty() &&
               !log.OfType(kQvTC_EventPingWait).empty();
    }));
    EXPECT_EQ(log.OfType(kQvTC_EventServerMessage)[0].text, "Hello");
    EXPECT_EQ(log.OfType(kQvTC_EventServerCommand)[0].commandUrl, "https://x.invalid/");
    // This event carries its number in the code field, so a code other than 0 is not a failure
    // here.
    EXPECT_EQ(log.OfType(kQvTC_EventPingWait)[0].code, 45);
    for (u32 type : {kQvTC_EventServerMessage, kQvTC_EventServerCommand, kQvTC_EventPingWait})
        EXPECT_NE(log.OfType(type)[0].thread, std::this_thread::get_id());
    // The ping carried the server user id and the ESN.
    bool found = false;
    for (const QvStandInRecord& r : server->Records())
        for (const QvStandInHump& h : r.humps)
            if (h.system == "TNDR" && h.command == "PING")
                for (const auto& [tag, data] : h.attributes)
                    found = found || (tag == "USID" && data == kKwAnnId);
    EXPECT_TRUE(found);
}

TEST_F(KwServer, TracesAndFilesHoldNeitherPasswordNorId)
{
    ASSERT_EQ(Login("ann", kKwPassword, true)->code, kQvOK);
    // The restart sends the core through the remembered login as well, so the search below covers
    // both the password path and the id path.
    RestartCore();
    ASSERT_TRUE(log.WaitFinal(kQvTC_EventLogin));
    static_cast<void>(QvTC_Terminate());
    const std::string all = TracesAndFiles();
    // The name has to be found, which proves that the collected text is not empty. Without this
    // check the two searches below would succeed on nothing at all.
    EXPECT_NE(all.find("UserName=ann"), std::string::npos);
    EXPECT_EQ(all.find(kKwPassword), std::string::npos);
    EXPECT_EQ(all.find(kKwAnnId), std::string::npos);
}

// A credential store that keeps its ids across runs, in memory here.
class KeepingStore : public qvsecrets::SecretStore {
public:
    // This answer is what sets the class apart from the MemoryStore it wraps; lookups, saves and
    // removals are passed straight on.
    bool KeepsAcrossRuns() const override { return true; }
    qvsecrets::Answer Lookup(const std::string& user, std::string& id) override { return memory.Lookup(user, id); }
    qvsecrets::Answer Save(const std::string& user, const std::string& id) override { return memory.Save(user, id); }
    qvsecrets::Answer Remove(const std::string& user) override { return memory.Remove(user); }

private:
    qvsecrets::MemoryStore memory;
};

TEST_F(KwServer, LegacyIdInThePreferenceFileMovesIntoAKeepingStore)
{
    // The fixture's own core is ended first, so that it cannot read or write the preference file
    // while the local cores use it.
    static_cast<void>(QvTC_Terminate());
    const std::string prefs = home.Home() + "/xdg-config/Quorvel/com.quorvel.tandrelcore.conf";
    std::filesystem::create_directories(std::filesystem::path(prefs).parent_path());
    for (bool keeping : {true, false}) {
        // Opening the stream truncates the file, so the second pass starts from the old format
        // again although the first pass has moved the id out.
        std::ofstream(prefs) << "[LastUser]\nUserName=ann\nUserID=" << kKwAnnId << "\n";
        auto store = keeping ? std::shared_ptr<qvsecrets::SecretStore>(std::make_shared<KeepingStore>())
                             : std::make_shared<qvsecrets::MemoryStore>();
        // Both passes share the fixture's log. Without clearing it, the second wait could be
        // answered by the first pass's login.
        log.Clear();
        QvTndrCore core(store, [] { return QvNetwork::Create(); });
        QvTC_OPTIONS options;
        options.callback = &KwEventLog::Record;
        options.context = &log;
        options.httpHost = host.c_str();
        options.tolvexHost = host.c_str();
        ASSERT_EQ(core.Init("Keyward", 0x01000000, 7, options), kQvOK);
        const std::optional<KwEvent> final = log.WaitFinal(kQvTC_EventLogin);
        ASSERT_TRUE(final);
        EXPECT_EQ(final->code, kQvOK);
        EXPECT_STREQ(core.GetAcctMgr().GetUserID(), kKwAnnId);
        std::string kept;
        // The id reaches the store in both passes. What differs is whether the copy in the file is
        // removed.
        EXPECT_EQ(store->Lookup("ann", kept), qvsecrets::Answer::kDone);
        EXPECT_EQ(kept, kKwAnnId);
        static_cast<void>(core.Terminate());
        // Moved out of the file into a keeping store; left for one that forgets.
        EXPECT_EQ(ReadAll(prefs).find(kKwAnnId) == std::string::npos, keeping) << keeping;
    }
}

TEST(KwServerNoNetwork, LoginsAndDownloadsFailAtOnce)
{
    QvScopedTimeScale scale;
    QvTempHome home(QvTempHome::Xdg::kSet);
    KwEventLog log;
    QvTndrCore core(std::make_shared<qvsecrets::MemoryStore>(), [] { return nullptr; });
    QvTC_OPTIONS options;
    options.callback = &KwEventLog::Record;
    options.context = &log;
    ASSERT_EQ(core.Init("Keyward", 0x01020000, 7, options), kQvOK);
    // The version word 0x01020000 appears as 1.02: the top byte is the major number, and the next
    // one is printed with two digits.
    EXPECT_EQ(std::string(core.GetHTTPUserAgentString()),
              "User-Agent: Keyward/1.02 (" + std::string(QvSystemUtils::GetOSDescription()) + ") Quorvel_WWW/0.1");
    core.GetAcctMgr().Login("ann", kKwPassword, false);
    // Without a network the login fails inside the call, so its one event can be read at once and
    // no started event comes before it.
    ASSERT_EQ(log.OfType(kQvTC_EventLogin).size(), 1u);
    EXPECT_EQ(log.OfType(kQvTC_EventLogin)[0].code, kQvTolvexErrNotInitialized);
    ASSERT_EQ(core.GetReleaseDB().StartUpdate("Beta", 0), kQvOK);
    const std::optional<KwEvent> download = log.WaitFinal(kQvTC_EventReleaseDownload);
    ASSERT_TRUE(download);
    EXPECT_EQ(download->code, kQvReleaseErrNoNetwork);
    static_cast<void>(core.Terminate());
}

}  // namespace

// A retry made from the download's final event starts a new download: the
// first one no longer counts as running by then.
TEST(KwServerNoNetwork, RetryFromTheFinalDownloadEventStarts)
{
    QvScopedTimeScale scale;
    QvTempHome home(QvTempHome::Xdg::kSet);
    // The callback is a lambda without captures, as a plain function pointer requires, so its
    // state travels through the context. It is declared before the core and therefore outlives it.
    struct Retrying {
        KwEventLog log;
        QvTndrCore* core = nullptr;
        // Atomic because the callback may run on a thread other than the one that waits for the
        // count.
        std::atomic<int> retries{0};
        std::atomic<QvResult> retried{kQvOK};
    } retrying;
    QvTndrCore core(std::make_shared<qvsecrets::MemoryStore>(), [] { return nullptr; });
    retrying.core = &core;
    QvTC_OPTIONS options;
    options.callback = [](const QvTC_EVENT* event, void* context) {
        auto* self = static_cast<Retrying*>(context);
        // Recording comes before the count goes up. When the test sees a count of 2, both events
        // are already in the log, and the size check needs no further wait.
        KwEventLog::Record(event, &self->log);
        // The first failure finds the count at 0 and starts the retry. The second finds 1, raises
        // it to 2 and starts nothing, which ends the chain.
        if (event->type == kQvTC_EventReleaseDownload && event->code == kQvReleaseErrNoNetwork &&
            self->retries.fetch_add(1) == 0)
            self->retried = self->core->GetReleaseDB().StartUpdate("Beta", 0);
    };
    options.context = &retrying;
    ASSERT_EQ(core.Init("Keyward", 0x01020000, 7, options), kQvOK);
    ASSERT_EQ(core.GetReleaseDB().StartUpdate("Beta", 0), kQvOK);
    ASSERT_TRUE(QvWaitUntil([&] { return retrying.retries.load() == 2; }));
    EXPECT_EQ(retrying.retried.load(), kQvOK);
    // Two downloads give two events, so a download that fails this way raises its final event and
    // no started event.
    EXPECT_EQ(retrying.log.OfType(kQvTC_EventReleaseDownload).size(), 2u);
    static_cast<void>(core.Terminate());
}
