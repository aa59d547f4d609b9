// Start-up's login steps end to end against the origin stand-in with its
// Tolvex accounts (-http and -tolvex on its TLS listener): the command-line
// login and the remembered user's at the next run, the account-group choice
// by option or through a fake of the group dialog, the release list fetched
// again for the group with the user's server id, the "Public" group, the
// local list that skips the choice, and refused logins with the log line of
// their code. The day's log and the preferences file of every run are
// searched for the password and the server user id.
#include "QvDialogCodes.h"
#include "QvErrorText.h"
#include "QvStandInServer.h"
#include "QvTempFolder.h"
#include "QvTlsOrigin.h"
#include "QvTndrAcctMgr.h"
#include "QvTrace.h"
#include "support/QvFakeLoginSession.h"
#include "support/QvTndrAppTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kCerts = QV_TEST_CERTS_DIR;
// Letters and digits only, so no writer escapes them out of sight.
const std::string kPassword = "Pw7x9Secret";
const std::string kGroupsId = "27182818284";
const std::string kPublicId = "16180339887";
const std::string kSoloId = "14142135623";

const std::string kList = "<?xml version=\"1.0\"?>\n<tandrel><eula>Served</eula><softwaredef_list>"
                          "</softwaredef_list></tandrel>\n";

using qvtest::LastingStore;

class FakeGroupUi : public QvTndrNoUi {
public:
    i32 RunUserGroups(u32& chosen) override
    {
        ++asked;
        chosen = choice;
        return kQvDlgResultOK;
    }
    int asked = 0;
    u32 choice = 2;  // "Beta" after "Customer"
};

// One "releases" query the stand-in logged.
struct ReleasesQuery {
    std::optional<std::string> group;
    std::string query;
};

class TandrelLoginStartUpTest : public QvTndrAppTest {
public:
    static void SetUpTestSuite()
    {
        QvSetConsoleTrace(false);
        lists = new QvTempFolder;
        ASSERT_TRUE(QvWriteTestFile(*lists / "served.cfg", kList));
        const std::string accounts = R"({"accounts": [)"
                                     R"({"name": "ann", "password": ")" +
                                     kPassword + R"(", "id": ")" + kGroupsId +
                                     R"(", "mgck": "0123456789ABCDEF", "groups": ["Beta", "Dealers"]},)"
                                     R"({"name": "pat", "password": ")" +
                                     kPassword + R"(", "id": ")" + kPublicId +
                                     R"(", "mgck": "0123456789ABCDEF", "groups": ["Public", "Beta"]},)"
                                     R"({"name": "sol", "password": ")" +
                                     kPassword + R"(", "id": ")" + kSoloId +
                                     R"(", "mgck": "0123456789ABCDEF", "groups": []}]})";
        origin = QvStartTlsOrigin(kCerts, {"--tolvex", accounts, "--time-scale", std::to_string(kQvTestTimeScale)});
    }
    static void TearDownTestSuite()
    {
        delete origin;
        origin = nullptr;
        delete lists;
        lists = nullptr;
    }

protected:
    void SetUp() override
    {
        ASSERT_NE(origin, nullptr);
        const std::optional<std::string> answer =
            origin->Control(R"({"cmd": "dispatch", "default_list": ")" + *lists / "served.cfg" + "\"}");
        ASSERT_TRUE(answer && answer->find("\"ok\": true") != std::string::npos) << answer.value_or("no answer");
    }

    // One run of the program with the server's addresses and the arguments;
    // its log and preferences file are checked for secrets after its exit.
    // action runs between start-up and exit.
    QvResult Run(const std::vector<std::string>& arguments, const std::function<void(QvTndrTestApp&)>& action = {})
    {
        recordsBefore = origin->Records().size();
        auto run = std::make_unique<QvTndrTestApp>(store);
        theApp = run.get();
        run->SetUi(&ui);
        // Bounds far above a loaded machine's TLS handshake with the stand-in.
        run->AfterStep(13, [&run] { run->GetOptions().networkTimeout = 600; });
        std::vector<std::string> all{"-http=localhost:" + std::to_string(origin->TlsPort()),
                                     "-tolvex=localhost:" + std::to_string(origin->TlsPort())};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const QvResult result = StartUp(*run, all);
        if (result >= 0) {
            loggedIn = static_cast<const char*>(run->GetAccounts().GetUserName());
            if (action)
                action(*run);
        }
        run->ExitInstance();
        theApp = &app;
        ExpectNoSecrets();
        return result;
    }

    void ExpectNoSecrets()
    {
        for (const std::string& path : {LogPath(), PrefsPath()}) {
            const std::string text = QvReadTestFile(path).value_or("");
            EXPECT_FALSE(text.empty()) << path;
            for (const std::string& secret : {kPassword, kGroupsId, kPublicId, kSoloId})
                EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << path;
        }
    }

    std::vector<ReleasesQuery> ReleasesQueries() const
    {
        std::vector<ReleasesQuery> queries;
        const std::vector<QvStandInRecord> records = origin->Records();
        for (std::size_t i = recordsBefore; i < records.size(); ++i) {
            if (records[i].kind == "dispatch" && records[i].query.find("page=releases") != std::string::npos)
                queries.push_back({records[i].group, records[i].query});
        }
        return queries;
    }

    static bool HasUsid(const ReleasesQuery& query, const std::string& id)
    {
        return query.query.find("usid=" + id) != std::string::npos;
    }

    static inline QvStandInServer* origin = nullptr;
    static inline QvTempFolder* lists = nullptr;
    std::shared_ptr<qvsecrets::SecretStore> store = std::make_shared<LastingStore>();
    FakeGroupUi ui;
    std::size_t recordsBefore = 0;
    std::string loggedIn;
};

TEST_F(TandrelLoginStartUpTest, CommandLineLoginThenTheRememberedUserAtTheNextRun)
{
    // The main window's login with "remember me" makes ann the remembered user.
    ASSERT_EQ(Run({"-user=ann", "-pass=" + kPassword, "-group=beta"},
                  [](QvTndrTestApp& run) {
                      EXPECT_EQ(run.GetAccounts().Login(nullptr, "ann", kPassword.c_str(), true), kQvOK);
                  }),
              kQvOK);
    EXPECT_EQ(loggedIn, "ann");
    std::string id;
    EXPECT_EQ(store->Lookup("ann", id), qvsecrets::Answer::kDone);
    EXPECT_EQ(id, kGroupsId);

    ui.choice = 3;
    ASSERT_EQ(Run({}), kQvOK);
    EXPECT_EQ(loggedIn, "ann");
    EXPECT_EQ(ui.asked, 1);
    const std::vector<ReleasesQuery> queries = ReleasesQueries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_FALSE(HasUsid(queries[0], kGroupsId)) << "nobody is logged in yet";
    EXPECT_EQ(queries[1].group, "Dealers");
    EXPECT_TRUE(HasUsid(queries[1], kGroupsId)) << queries[1].query;
}

struct GroupCase {
    const char* name;
    std::vector<std::string> arguments;
    int dialogs;                       // times the group dialog was asked
    std::optional<std::string> group;  // of the second "releases" query; none: no second query
    const std::string* id;             // the server user id it carries
};

class TandrelLoginGroupTest : public TandrelLoginStartUpTest, public testing::WithParamInterface<GroupCase> {};

TEST_P(TandrelLoginGroupTest, TheGroupIsChosenAndTheListFetchedAgain)
{
    const GroupCase& c = GetParam();
    ASSERT_EQ(Run(c.arguments), kQvOK);
    EXPECT_EQ(ui.asked, c.dialogs);
    const std::vector<ReleasesQuery> queries = ReleasesQueries();
    ASSERT_EQ(queries.size(), c.id != nullptr ? 2u : 1u);
    EXPECT_FALSE(queries[0].group.has_value());
    if (c.id != nullptr) {
        EXPECT_EQ(queries[1].group, c.group);
        EXPECT_TRUE(HasUsid(queries[1], *c.id)) << queries[1].query;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, TandrelLoginGroupTest,
    testing::Values(
        GroupCase{"DialogAsked", {"-user=ann", "-pass=" + kPassword}, 1, "Beta", &kGroupsId},
        GroupCase{"OptionMatchesRegardlessOfCase",
                  {"-user=ann", "-pass=" + kPassword, "-group=DEALERS"},
                  0,
                  "Dealers",
                  &kGroupsId},
        GroupCase{
            "OptionMatchingNothingAsks", {"-user=ann", "-pass=" + kPassword, "-group=Gold"}, 1, "Beta", &kGroupsId},
        GroupCase{"PublicFetchesWithoutGroup",
                  {"-user=pat", "-pass=" + kPassword, "-group=public"},
                  0,
                  std::nullopt,
                  &kPublicId},
        GroupCase{"OneGroupAsksNothing", {"-user=sol", "-pass=" + kPassword}, 0, std::nullopt, nullptr}),
    [](const testing::TestParamInfo<GroupCase>& info) { return info.param.name; });

TEST_F(TandrelLoginStartUpTest, ALocalListSkipsTheGroupChoice)
{
    ASSERT_EQ(Run({"-user=ann", "-pass=" + kPassword, LocalListArgument()}), kQvOK);
    EXPECT_EQ(loggedIn, "ann");
    EXPECT_EQ(ui.asked, 0);
    EXPECT_TRUE(ReleasesQueries().empty());
}

// A login the server refuses leaves its code and text in the day's log and
// the program goes on without a user; with nobody to log in nothing failed.
TEST_F(TandrelLoginStartUpTest, ARefusedLoginIsLoggedWithItsCodeAndGoesOnWithoutAUser)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        const char* attempt;  // the log's line of the attempt; null: none
        std::optional<QvResult> failure;
    };
    const Case cases[] = {
        {"wrong password",
         {"-user=ann", "-pass=" + kPassword + "x"},
         "Attempting user login: User=ann\n",
         kQvTndrErrWrongPassword},
        {"unknown user",
         {"-user=zed", "-pass=" + kPassword},
         "Attempting user login: User=zed\n",
         kQvTndrErrUnknownUser},
        {"nobody to log in", {}, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(LogPath());
        recordsBefore = origin->Records().size();
        ASSERT_EQ(Run(c.arguments), kQvOK);
        EXPECT_EQ(loggedIn, "");
        EXPECT_EQ(ui.asked, 0);
        EXPECT_EQ(ReleasesQueries().size(), 1u);
        const std::string log = QvReadTestFile(LogPath()).value_or("");
        if (c.attempt != nullptr) {
            EXPECT_NE(log.find(c.attempt), std::string::npos) << log;
        }
        const std::string failed = "Login failed!";
        if (c.failure) {
            const std::string line = failed + static_cast<const char*>(QvErrorToString(*c.failure)) + "\n";
            EXPECT_NE(log.find(line), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find(failed), std::string::npos) << log;
        }
    }
}

}  // namespace
