// The main window's account panel against the Tolvex stand-in over HTTPS:
// login with the account group choice and its release list, the login's
// failures, logout, and the check for updates with the offer of the
// updater's own update; then the group choice and the offer in start-up
// through the program's windows. Every state saves a screenshot named after
// it.
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvDialog_Wait.h"
#include "QvFileDownload.h"
#include "QvFileSystem.h"
#include "QvScopedVariables.h"
#include "QvStandInServer.h"
#include "QvTndrUi.h"
#include "QvWindowTestDriver.h"

#include "support/QvTlsOriginWindowTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kData = QV_TANDREL_UI_TEST_DATA_DIR;
const std::string kPassword = "Pw7x9Secret";
const std::string kSoloId = "31415926535";
const std::string kTrioId = "27182818284";
constexpr const char* kConnectText = "Login failed.\n\nMake sure you are connected to the Internet.";
constexpr const char* kCheckFailed =
    "Could not make a connection to the Quorvel web server.\n\nMake sure you are connected to the Internet.";
constexpr const char* kRecommended =
    "A new recommended Quorvel Tandrel update is available.\n\nWould you like to update now?";
constexpr const char* kRequired =
    "A new required Quorvel Tandrel update is available.\n\nClick Yes to proceed with the update, No to quit.";
constexpr int kYes = 0;
constexpr int kNo = 1;

// solo: one group (the account's own); trio: three, the server's two after it.
std::string Accounts()
{
    return R"({"accounts": [)"
           R"({"name": "solo", "password": ")" +
           kPassword + R"(", "id": ")" + kSoloId +
           R"(", "mgck": "0123456789ABCDEF", "groups": []},)"
           R"({"name": "trio", "password": ")" +
           kPassword + R"(", "id": ")" + kTrioId + R"(", "mgck": "0123456789ABCDEF", "groups": ["Beta", "Dealers"]}]})";
}

class MainWindowAccountTest : public QvTlsOriginWindowTest {
public:
    static void SetUpTestSuite()
    {
        files = new QvTempFolder;
        // The installer image, padded with the archive's empty blocks so that
        // its download takes several pieces.
        std::string image = QvReadTestFile(QV_INSTALLER_IMAGES_DIR "/plain-pkg.img").value_or("");
        image.append(256 * 1024, '\0');
        if (!QvWriteTestFile(*files / "updater.img", image))
            ADD_FAILURE() << "no updater image";
    }
    static void TearDownTestSuite()
    {
        QvTlsOriginWindowTest::TearDownTestSuite();
        delete files;
        files = nullptr;
    }

protected:
    // A fresh origin for each test: the tests leave faults, logins and
    // stopped listeners behind.
    void SetUp() override
    {
        StartAccountOrigin(0);
        QvTlsOriginWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Dispatch(R"("default_list": ")" + std::string(QV_TANDREL_BUILTIN_LIST) + R"(", "lists": {"Beta": ")" + kData +
                 R"(/group-beta.xml"}, "downloads": {"900": {"file": "updater.img", "trickle": 2}})");
        variables.Set("QUORVEL_DISKIMAGE_TOOL", QV_DISKIMAGE_TOOL);
        variables.Set("XDG_RUNTIME_DIR", runtime.Path().c_str());
        variables.Set("QV_INSTALLER_RECORD", (scratch / "started.txt").c_str());
        ASSERT_TRUE(StartDialogLayer(true));
        BoundNetworkForALoadedMachine();
    }

    void TearDown() override
    {
        if (watchSource != 0)
            g_source_remove(watchSource);
        EndWindow();
        app.SetUi(nullptr);
        origin.reset();
    }

    // The stand-in on port (0: any); a restart takes the port it had.
    static void StartAccountOrigin(int port) { StartOrigin({"--files", files->Path(), "--tolvex", Accounts()}, port); }
    void Dispatch(const std::string& settings)
    {
        const std::optional<std::string> answer = origin->Control(R"({"cmd": "dispatch", )" + settings + "}");
        ASSERT_TRUE(answer && answer->find("\"ok\": true") != std::string::npos) << answer.value_or("no answer");
    }
    void Control(const std::string& line)
    {
        const std::optional<std::string> answer = origin->Control(line);
        ASSERT_TRUE(answer && answer->find("\"ok\": true") != std::string::npos) << answer.value_or("no answer");
    }

    // Starts logged out and shows the window with the login form.
    void Open()
    {
        ASSERT_EQ(StartUp(app, OriginArguments(true)), kQvOK);
        ASSERT_TRUE(ShowWindow(nullptr));
        if (window->GetLoginState() == 2)
            Command(QvFourCC("7TLI"));
        ASSERT_EQ(window->GetLoginState(), 1u);
        CountRecordsFromHere();
    }

    GtkWidget* Widget(const std::string& id) const { return driver->FindControl(Window(), id); }
    std::string TextOf(const std::string& id) const
    {
        GtkWidget* control = Widget(id);
        if (control != nullptr && GTK_IS_LABEL(control))
            return gtk_label_get_text(GTK_LABEL(control));
        if (control != nullptr && GTK_IS_ENTRY(control))
            return gtk_entry_get_text(GTK_ENTRY(control));
        if (control != nullptr && GTK_IS_BUTTON(control))
            return gtk_button_get_label(GTK_BUTTON(control));
        return "";
    }
    bool Visible(const std::string& id) const { return gtk_widget_get_visible(Widget(id)); }

    // The command as its button sends it, with the modal windows it opens
    // answered by the expectations set before.
    void Command(u32 command)
    {
        driver->RunModal([&] { return window->OnCommand(command) ? 1 : 0; });
    }
    void Type(const std::string& user, const std::string& password)
    {
        gtk_entry_set_text(GTK_ENTRY(Widget("7TDR.1")), user.c_str());
        gtk_entry_set_text(GTK_ENTRY(Widget("7TDR.2")), password.c_str());
    }
    void Login(const std::string& user, const std::string& password = kPassword)
    {
        Type(user, password);
        Command(QvFourCC("7TLI"));
    }

    // A message box's primary text is expected: answer is the button index;
    // the secondary text (the reason line) is kept.
    void ExpectBox(const std::string& text, int answer, bool* shown, std::string* secondary = nullptr,
                   const char* screenshot = nullptr)
    {
        driver->ExpectModal(text, [=, this](GtkWindow* box) {
            *shown = true;
            if (secondary != nullptr) {
                gchar* reason = nullptr;
                g_object_get(box, "secondary-text", &reason, nullptr);
                *secondary = reason != nullptr ? reason : "";
                g_free(reason);
            }
            if (screenshot != nullptr)
                driver->SaveScreenshot(box, screenshot);
            gtk_dialog_response(GTK_DIALOG(box), answer);
        });
    }
    // The group dialog is expected: its items are kept and entry (1-based;
    // 0: Cancel) is chosen.
    void ExpectGroups(int entry, std::vector<std::string>* items, int* selected)
    {
        driver->ExpectModal("UserGroups", [=, this](GtkWindow* dialog) {
            GtkWidget* popup = driver->FindControl(dialog, "7TUG.1");
            GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(popup));
            GtkTreeIter iter;
            for (gboolean more = gtk_tree_model_get_iter_first(model, &iter); more;
                 more = gtk_tree_model_iter_next(model, &iter)) {
                gchar* text = nullptr;
                gtk_tree_model_get(model, &iter, 0, &text, -1);
                items->push_back(text != nullptr ? text : "");
                g_free(text);
            }
            *selected = gtk_combo_box_get_active(GTK_COMBO_BOX(popup));
            driver->SaveScreenshot(dialog, "UserGroups");
            if (entry == 0) {
                driver->Click(driver->FindControl(dialog, "7TUG.3"));
                return;
            }
            gtk_combo_box_set_active(GTK_COMBO_BOX(popup), entry - 1);
            driver->Click(driver->FindControl(dialog, "7TUG.2"));
        });
    }

    // Requests since the test began: the Tolvex humps with these tags, and
    // the release list requests (each with its group, "" for none).
    int TolvexRequests(const std::string& system, const std::string& command) const
    {
        int count = 0;
        const std::vector<QvStandInRecord> records = origin->Records();
        for (std::size_t i = recordsBefore; i < records.size(); ++i) {
            for (const QvStandInHump& hump : records[i].humps)
                count += hump.system == system && hump.command == command ? 1 : 0;
        }
        return count;
    }
    std::vector<std::string> ListRequests() const
    {
        std::vector<std::string> groups;
        const std::vector<QvStandInRecord> records = origin->Records();
        for (std::size_t i = recordsBefore; i < records.size(); ++i) {
            if (records[i].kind == "dispatch" && records[i].query.find("page=releases") != std::string::npos)
                groups.push_back(records[i].group.value_or(""));
        }
        return groups;
    }
    // Watches from the main loop for the wait window: saves its screenshot
    // and, with click, presses the main window's check button meanwhile.
    void WatchWait(const char* screenshot, bool click)
    {
        waitSeen = false;
        watchShot = screenshot;
        watchClick = click;
        watchSource = g_idle_add(&MainWindowAccountTest::OnWatch, this);
    }
    static gboolean OnWatch(gpointer self)
    {
        auto* test = static_cast<MainWindowAccountTest*>(self);
        const QvDialog_Wait* wait = QvDialog_Wait::Recorded();
        if (wait == nullptr)
            return G_SOURCE_CONTINUE;
        test->driver->SaveScreenshot(wait->GetWndRef(), test->watchShot);
        if (test->watchClick)
            gtk_button_clicked(GTK_BUTTON(test->Widget("7TDR.9")));
        test->waitSeen = true;
        test->watchSource = 0;
        return G_SOURCE_REMOVE;
    }

    std::string Eula() { return static_cast<const char*>(app.GetReleaseDB().GetEULAText()); }
    std::string Log() const { return QvReadTestFile(LogPath()).value_or(""); }
    std::string Started() const { return QvReadTestFile(scratch / "started.txt").value_or(""); }

    static inline QvTempFolder* files = nullptr;
    QvTempFolder runtime;
    QvTempFolder scratch;
    QvScopedVariables variables;
    bool waitSeen = false;  // the watch found the wait window
    guint watchSource = 0;
    const char* watchShot = "";
    bool watchClick = false;
};

// One group: the welcome and the logout form, no group dialog, no second
// list fetch; the password field is emptied, and neither the log nor the
// preferences hold the password or the server user id.
TEST_F(MainWindowAccountTest, AOneGroupAccountLogsInWithoutAGroupChoice)
{
    Open();
    Type("solo", kPassword);
    driver->SaveScreenshot(Window(), "MainWindow-login-form");
    Command(QvFourCC("7TLI"));
    EXPECT_EQ(window->GetLoginState(), 0u);
    EXPECT_EQ(TextOf("7TDR.6"), "Welcome, solo!");
    EXPECT_EQ(TextOf("7TDR.3"), "Logout");
    EXPECT_FALSE(Visible("7TDR.1"));
    EXPECT_EQ(TextOf("7TDR.2"), "");
    EXPECT_EQ(TolvexRequests("TNDR", "LOGN"), 1);
    EXPECT_TRUE(ListRequests().empty());
    driver->SaveScreenshot(Window(), "MainWindow-welcome");
    app.SavePrefs();
    for (const std::string& file : {Log(), QvReadTestFile(PrefsPath()).value_or("")}) {
        EXPECT_EQ(file.find(kPassword), std::string::npos);
        EXPECT_EQ(file.find(kSoloId), std::string::npos);
    }
}

// Three groups: the dialog lists them in the server's order after the
// account's own, the first selected. Beta fetches its list; Beta again
// fetches nothing; Cancel after Beta fetches the list without a group.
// Logging out in between sends nothing and empties the form.
TEST_F(MainWindowAccountTest, AThreeGroupAccountChoosesItsGroupAndList)
{
    Open();
    const std::string defaultEula = Eula();
    struct Row {
        const char* name;
        int entry;  // 0: Cancel
        std::vector<std::string> fetched;
        bool betaList;
    } rows[] = {
        {"Beta", 2, {"Beta"}, true},
        {"Beta again", 2, {}, true},
        {"Cancel after Beta", 0, {""}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> items;
        int selected = -1;
        ExpectGroups(row.entry, &items, &selected);
        Login("trio");
        EXPECT_EQ(items, (std::vector<std::string>{"Customer", "Beta", "Dealers"}));
        EXPECT_EQ(selected, 0);
        EXPECT_EQ(window->GetLoginState(), 0u);
        EXPECT_EQ(ListRequests(), row.fetched);
        EXPECT_EQ(Eula(), row.betaList ? "Agreement of the Beta list." : defaultEula);
        if (row.betaList) {
            EXPECT_EQ(TextOf("7TDR.6"), "Welcome, trio! (Beta access)");
        }

        // A request the server left waiting goes with the logout.
        app.TolvexCommandRequest(1, 0, "Open", "Read the news", "https://x.invalid/news");
        ASSERT_TRUE(driver->WaitUntil([this] { return window->GetServerRequests().size() == 1; }));
        CountRecordsFromHere();
        Command(QvFourCC("7TLI"));
        EXPECT_EQ(window->GetLoginState(), 1u);
        EXPECT_FALSE(gtk_widget_get_visible(driver->FindControl(Window(), "7PN2.6")));
        EXPECT_EQ(TextOf("7TDR.1"), "");
        EXPECT_EQ(TextOf("7TDR.2"), "");
        EXPECT_TRUE(gtk_widget_has_focus(Widget("7TDR.1")));
        EXPECT_TRUE(gtk_widget_has_default(Widget("7TDR.3")));
        EXPECT_TRUE(window->GetServerRequests().empty());
        EXPECT_FALSE(Visible("7TDR.6"));
        driver->PumpFor(50);
        EXPECT_EQ(origin->Records().size(), recordsBefore);
    }
}

// Each failure shows its box (the connection's with its reason line) and
// leaves the state and the typed form as they were.
TEST_F(MainWindowAccountTest, AFailedLoginShowsItsBoxAndKeepsTheForm)
{
    Open();
    const int port = origin->TlsPort();
    struct Row {
        const char* name;
        const char* user;
        std::string password;
        const char* fault;  // a control line, "stop" or none
        const char* text;
        bool reason;
    } rows[] = {
        {"wrong password", "solo", "wrong", nullptr, "The password you supplied was incorrect.", false},
        {"unknown user", "nobody", kPassword, nullptr, "The User Name you supplied was not recognized.", false},
        {"dropped connection", "solo", kPassword, R"({"cmd": "fault", "fault": "close-before", "times": 0})",
         kConnectText, true},
        {"stand-in stopped", "solo", kPassword, "stop", kConnectText, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.fault != nullptr && std::string(row.fault) == "stop")
            origin->Stop();
        else if (row.fault != nullptr)
            Control(row.fault);
        bool shown = false;
        std::string reason;
        ExpectBox(row.text, 0, &shown, &reason, nullptr);
        Login(row.user, row.password);
        EXPECT_TRUE(shown);
        EXPECT_EQ(reason.rfind("Reason: ", 0) == 0, row.reason) << reason;
        EXPECT_EQ(window->GetLoginState(), 1u);
        EXPECT_EQ(TextOf("7TDR.1"), row.user);
        EXPECT_EQ(TextOf("7TDR.2"), row.password);
        EXPECT_TRUE(Visible("7TDR.1"));
    }
    StartAccountOrigin(port);
    ASSERT_NE(origin, nullptr);
}

// With a job current, login and logout do nothing; a delayed answer shows
// the wait window, and commands meanwhile are dropped.
TEST_F(MainWindowAccountTest, LoginWaitsBehindItsWindowAndNotDuringAJob)
{
    Open();
    Dispatch(R"("downloads": {"501": {"file": "updater.img", "delay": 600}})");
    QvTndrReleaseDB::SOFTWARE entry;
    entry.name = "Flash Memory";
    entry.type = 3;
    QvTndrReleaseDB::RELEASE release;
    release.id = 501;
    window->QueueJob(std::make_unique<JOB>(JOB::kRelease, &entry, &release));
    ASSERT_TRUE(driver->WaitUntil([this] { return window->GetCurrentJob() != nullptr; }));
    Login("solo");
    EXPECT_EQ(window->GetLoginState(), 1u);
    EXPECT_EQ(TolvexRequests("TNDR", "LOGN"), 0);
    app.SetMainWindow(nullptr);
    window->EndDlg(kQvDlgResultCancel);
    driver->PumpFor(50);
    window.reset();

    window.emplace(app, nullptr);
    ASSERT_EQ(window->DoModeless(false), kQvOK);
    app.SetMainWindow(&*window);
    ASSERT_TRUE(driver->WaitUntil([this] { return gtk_widget_get_mapped(GTK_WIDGET(Window())); }));
    if (window->GetLoginState() == 2)
        Command(QvFourCC("7TLI"));
    Control(R"({"cmd": "fault", "fault": "delay", "seconds": 60, "tags": ["TNDR", "LOGN"]})");
    WatchWait("Login-wait", true);
    Login("solo");
    EXPECT_TRUE(waitSeen);
    EXPECT_EQ(window->GetLoginState(), 0u);
    EXPECT_NE(Log().find("Command '7TCU' dropped while another runs."), std::string::npos);
    EXPECT_TRUE(ListRequests().empty());
}

// Check for updates: the check button shows while the list is not the
// server's. A failed check shows the connection box and changes nothing; a
// good one loads the server's list and hides the button; a remembered login
// that now fails returns to the form while the list stays.
TEST_F(MainWindowAccountTest, CheckForUpdatesLoadsTheServersList)
{
    Dispatch(R"("fault": "status", "status": 503)");
    Open();
    EXPECT_TRUE(Visible("7TDR.9"));
    Login("solo");
    ASSERT_EQ(window->GetLoginState(), 0u);
    const std::string status = TextOf("7TDR.8");

    bool shown = false;
    std::string reason;
    ExpectBox(kCheckFailed, 0, &shown, &reason, nullptr);
    Command(QvFourCC("7TCU"));
    EXPECT_TRUE(shown);
    EXPECT_EQ(reason.rfind("Reason: ", 0), 0u) << reason;
    EXPECT_TRUE(Visible("7TDR.9"));
    EXPECT_FALSE(app.GetReleaseDB().IsServerListLoaded());
    EXPECT_EQ(window->GetLoginState(), 0u);
    EXPECT_EQ(TextOf("7TDR.8"), status);

    Dispatch(R"("fault": "none", "delay": 0.5, "times": 1)");
    // The accounts change on the server: the remembered login now fails.
    Control(R"({"cmd": "config", "accounts": []})");
    WatchWait("CheckForUpdates-wait", false);
    CountRecordsFromHere();
    Command(QvFourCC("7TCU"));
    EXPECT_TRUE(waitSeen);
    EXPECT_EQ(ListRequests(), std::vector<std::string>{""});
    EXPECT_TRUE(app.GetReleaseDB().IsServerListLoaded());
    EXPECT_FALSE(Visible("7TDR.9"));
    EXPECT_EQ(window->GetLoginState(), 1u);
    EXPECT_TRUE(Visible("7TDR.1"));
    EXPECT_EQ(quits, 0);
}

// The updater's own release: No to the recommended offer keeps the window
// and runs the rest of the check; No to the required one ends it; Yes
// downloads with a moving bar, launches the installer and ends the window
// once. An ended window logs nobody in again.
TEST_F(MainWindowAccountTest, AnUpdaterReleaseIsOfferedByTheCheck)
{
    Open();
    Login("solo");
    ASSERT_EQ(window->GetLoginState(), 0u);
    struct Row {
        const char* name;
        const char* list;
        const char* offer;
        int answer;
        bool ends;
    } rows[] = {
        {"recommended, declined", "updater-recommended.xml", kRecommended, kNo, false},
        {"required, declined", "updater-required.xml", kRequired, kNo, true},
        {"recommended, taken", "updater-recommended.xml", kRecommended, kYes, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!window) {
            window.emplace(app, nullptr);
            ASSERT_EQ(window->DoModeless(false), kQvOK);
            app.SetMainWindow(&*window);
            ASSERT_TRUE(driver->WaitUntil([this] { return gtk_widget_get_mapped(GTK_WIDGET(Window())); }));
        }
        Dispatch(R"("default_list": ")" + kData + "/" + row.list + "\"");
        bool offered = false;
        std::vector<i32> bar;
        ExpectBox(row.offer, row.answer, &offered, nullptr, "Offer");
        if (row.answer == kYes)
            driver->ExpectModal("TandrelUpdate", [&](GtkWindow* dialog) {
                GtkWidget* progress = driver->FindControl(dialog, "7TTU.1");
                driver->WaitUntil([&] {
                    const i32 value =
                        static_cast<i32>(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress)) * 100 + 0.5);
                    if (bar.empty() || bar.back() != value)
                        bar.push_back(value);
                    if (bar.size() == 3)
                        driver->SaveScreenshot(dialog, "TandrelUpdate-progress");
                    // The modal run ends once this answer has returned.
                    return !Started().empty();
                });
            });
        CountRecordsFromHere();
        const int quitsBefore = quits;
        Command(QvFourCC("7TCU"));
        EXPECT_TRUE(offered);
        driver->PumpFor(50);
        EXPECT_EQ(quits - quitsBefore, row.ends ? 1 : 0);
        EXPECT_EQ(TolvexRequests("TNDR", "LOGN"), row.ends ? 0 : 1);
        if (row.answer == kYes) {
            EXPECT_GT(bar.size(), 2u) << ::testing::PrintToString(bar);
            EXPECT_TRUE(std::is_sorted(bar.begin(), bar.end()));
            EXPECT_NE(Started().find(".pkg\n"), std::string::npos);
        }
        if (row.ends) {
            app.SetMainWindow(nullptr);
            window.reset();
        }
    }
}

// Start-up through the program's windows: the group dialog after the login
// sets the group; a declined recommended offer lets start-up go on, a
// declined required one ends it.
struct StartUpRow {
    const char* name;
    const char* list;  // null: the bundle's
    const char* offer;
    QvResult result;
};

class AccountStartUpTest : public MainWindowAccountTest, public ::testing::WithParamInterface<StartUpRow> {};

TEST_P(AccountStartUpTest, AsksForTheGroupAndOffersTheUpdater)
{
    const StartUpRow& row = GetParam();
    QvTndrUi ui(app, nullptr);
    app.SetUi(&ui);
    if (row.list != nullptr)
        Dispatch(R"("default_list": ")" + kData + "/" + row.list + "\"");
    std::vector<std::string> items;
    int selected = -1;
    bool offered = false;
    if (row.offer != nullptr)
        ExpectBox(row.offer, kNo, &offered, nullptr, nullptr);
    if (row.result == kQvOK)
        ExpectGroups(3, &items, &selected);
    std::vector<std::string> arguments = OriginArguments(true);
    arguments.push_back("-user=trio");
    arguments.push_back("-pass=" + kPassword);
    const QvResult result = driver->RunModal([&] { return StartUp(app, arguments); });
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(offered, row.offer != nullptr);
    if (row.result == kQvOK) {
        EXPECT_EQ(items, (std::vector<std::string>{"Customer", "Beta", "Dealers"}));
        EXPECT_EQ(selected, 0);
        EXPECT_EQ(app.GetAccounts().GetGroup(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AccountStartUpTest,
    ::testing::Values(StartUpRow{"GroupChoice", nullptr, nullptr, kQvOK},
                      StartUpRow{"RecommendedDeclined", "updater-recommended.xml", kRecommended, kQvOK},
                      StartUpRow{"RequiredDeclined", "updater-required.xml", kRequired, kQvErrCancelled}),
    [](const ::testing::TestParamInfo<StartUpRow>& info) { return info.param.name; });

}  // namespace
