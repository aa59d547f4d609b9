// The second program whole, in the test process: the launch and terminate
// functions with the real core, on the simulated world of keyward-demo.xml,
// against the origin stand-in (Tolvex accounts and the dispatch page), with
// input through the window test driver into the view at a widget's
// rectangle: the cold start, login with the group choice, the device list and
// panel, the old firmware notice, a web link, logout, the hand-over to the
// updater, the remembered user at a restart, a second copy and the ends by
// the close button and by SIGTERM (the last two with the built program).
#include "KxBundleToolkit.h"
#include "KxDisplayTest.h"
#include "KxProgramWindows.h"
#include "QvBundle.h"
#include "QvCaptureSink.h"
#include "QvChildProcess.h"
#include "QvClockScale.h"
#include "QvDevicePanels.h"
#include "QvExternalAppPool.h"
#include "QvKxAppDelegate.h"
#include "QvKxGtkShellUi.h"
#include "QvMainGUI.h"
#include "QvScopedVariables.h"
#include "QvSimTestWorld.h"
#include "QvStandInServer.h"
#include "QvTempFolder.h"
#include "QvTestKeyring.h"
#include "QvTopPanel.h"
#include "ZVListBoxWidget.h"
#include "ZVPushButtonWidget.h"
#include "ZVTextWidget.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kPassword = "s3cret-Pass!";
constexpr const char* kAnnId = "48151623";
constexpr const char* kProgram = QV_KEYWARD_BUNDLE "/Contents/MacOS/keyward";
constexpr int kChildBoundMs = 60'000;
constexpr const char* kMainTitle = "Quorvel Keyward - 1.00";

std::string ReadText(const std::string& path)
{
    return QvReadTestFile(path).value_or("");
}

class KxEndToEndTest : public KxDisplayTest {
protected:
    static void SetUpTestSuite()
    {
        KxDisplayTest::SetUpTestSuite();
        const std::string accounts = std::string(R"({"ping": "wait", "ping_wait": 45, "accounts": [)") +
                                     R"({"name": "ann", "password": ")" + kPassword + R"(", "id": ")" + kAnnId +
                                     R"(", "mgck": "0123456789ABCDEF", "groups": ["Beta", "Dealers"]},)" +
                                     R"({"name": "pat", "password": ")" + kPassword +
                                     R"(", "id": "42424242", "mgck": "0123456789ABCDEF", "groups": []}]})";
        // The demonstration's list for this world, as script/run serves it.
        const std::string dispatch = QV_DEMO_SERVER_DIR "/keyward-dispatch.json";
        const std::string certs = QV_TEST_CERTS_DIR;
        server = new QvStandInServer;
        if (!server->Start(QvStandInScript("origin.py"),
                           {"--port", "0", "--tls-port", "0", "--cert", certs + "/localhost.pem", "--key",
                            certs + "/localhost.key", "--tolvex", accounts, "--dispatch", dispatch, "--time-scale",
                            std::to_string(kQvTestTimeScale)})) {
            delete server;
            server = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        KxDisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NE(server, nullptr) << "the origin stand-in did not start";
        world = std::make_unique<QvSimTestWorld>(ReadText(QV_SIM_SCENARIOS "/keyward-demo.xml"));
        ASSERT_TRUE(world->Started()) << world->Error();
        bundle = QvBundle::Open(QV_KEYWARD_BUNDLE);
        ASSERT_NE(bundle, nullptr);
        std::filesystem::create_directories(home / "apps");
        std::filesystem::create_directories(home / "opened");
        std::filesystem::copy(QV_BASE_TEST_DATA_DIR "/Quorvel Tandrel.app", home / "apps/Quorvel Tandrel.app",
                              std::filesystem::copy_options::recursive);
        variables.Set("QUORVEL_APPLICATIONS_DIR", (home / "apps").c_str());
        variables.Set("QV_TEST_MARKER", (home / "tandrel-started").c_str());
        variables.Set("QUORVEL_URL_OPENER", QV_BASE_TEST_DATA_DIR "/record-opener");
        variables.Set("QV_TEST_RECORD_DIR", (home / "opened").c_str());
    }

    void TearDown() override
    {
        for (auto& delegate : delegates)
            delegate->ApplicationWillTerminate();
        delegates.clear();
        KxDisplayTest::TearDown();
        QvExternalAppPool::ResetInstanceForTest();
        world.reset();
    }

    // The program's arguments naming the stand-in, then extra.
    static std::vector<std::string> Arguments(const std::vector<std::string>& extra = {})
    {
        const std::string host = "localhost:" + std::to_string(server->TlsPort());
        std::vector<std::string> arguments = {"-tolvex=" + host, "-http=https://" + host + "/"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    // The built program, its standard error joined to the output the child
    // reads; it inherits the world's scenario, the private home and display.
    bool Spawn(QvChildProcess& child, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> arguments = {"-c", "exec \"$0\" \"$@\" 2>&1", kProgram};
        for (const std::string& argument : Arguments(extra))
            arguments.push_back(argument);
        return child.Start("/bin/sh", arguments);
    }

    // The lines of the child's output until it ends, or until the line stop came.
    static std::vector<std::string> LinesUntil(QvChildProcess& child, const std::optional<std::string>& stop)
    {
        std::vector<std::string> lines;
        while (std::optional<std::string> next = child.ReadLine(kChildBoundMs)) {
            lines.push_back(*next);
            if (next == stop)
                break;
        }
        return lines;
    }

    AppDelegate& Launch(const std::vector<std::string>& extra = {})
    {
        QvExternalAppPool::ResetInstanceForTest();
        const std::vector<std::string> arguments = Arguments(extra);
        auto& delegate = *delegates.emplace_back(std::make_unique<AppDelegate>());
        EXPECT_EQ(KxLaunch(delegate, *bundle, arguments, core, ui, QvMainGUI::Make), 0);
        GtkWindow* window = delegate.MainWindow();
        EXPECT_TRUE(driver->WaitUntil([window] { return gtk_widget_get_mapped(GTK_WIDGET(window)) != 0; }));
        return delegate;
    }

    static QvMainGUI* Main(AppDelegate& delegate)
    {
        IQvKxMainView* view = delegate.Shell() != nullptr ? delegate.Shell()->GetMainView() : nullptr;
        return view != nullptr ? static_cast<QvMainGUI*>(view->GetWidget()) : nullptr;
    }

    // The toolkit's view: the one child of the window's view slot.
    static GtkWidget* View(AppDelegate& delegate)
    {
        GObject* slot = delegate.InterfaceObject("MainWindow.view");
        if (slot == nullptr)
            return nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(slot));
        GtkWidget* view = children != nullptr ? GTK_WIDGET(children->data) : nullptr;
        g_list_free(children);
        return view;
    }

    // A click into the view at the middle of a widget (of a row's band when
    // row is given), as a user's.
    bool ClickWidget(AppDelegate& delegate, ZVWidget* widget, int row = -1)
    {
        if (widget == nullptr)
            return false;
        const ZVRect rect = widget->GetAbsRect();
        const int x = (rect.left + rect.right) / 2;
        const int y = row < 0 ? (rect.top + rect.bottom) / 2 : rect.top + 1 + row * 18 + 9;
        return driver->ClickAt(View(delegate), x, y);
    }

    ZVWidget* Find(AppDelegate& delegate, const char* id)
    {
        QvMainGUI* main = Main(delegate);
        return main != nullptr ? main->FindChild(QvFourCCFromBytes(reinterpret_cast<const u8*>(id)), true) : nullptr;
    }

    std::vector<std::string> Rows(AppDelegate& delegate)
    {
        std::vector<std::string> rows;
        ZVListBoxWidget* list = Main(delegate)->GetNavPanel()->GetDeviceList();
        for (u32 i = 0; i < list->GetNumItems(); ++i)
            rows.emplace_back(list->GetItemByIndex(static_cast<i32>(i))->text);
        return rows;
    }

    // Answers the login dialog with a name, the password and OK.
    void ExpectLogin(const char* name)
    {
        driver->ExpectModal("Login", [this, name](GtkWindow* window) {
            EXPECT_TRUE(driver->TypeText(driver->FindControl(window, "Login.1"), name));
            EXPECT_TRUE(driver->TypeText(driver->FindControl(window, "Login.2"), kPassword));
            EXPECT_TRUE(driver->Click(driver->FindControl(window, "Login.65536")));
        });
    }

    std::size_t ListRequests(const std::string& group) const
    {
        std::size_t count = 0;
        for (const QvStandInRecord& record : server->Records())
            count += record.kind == "dispatch" && record.group == std::optional<std::string>(group) ? 1 : 0;
        return count;
    }

    // Requests holding a TNDR hump of command with USID = userId.
    std::size_t RequestsWithId(const char* command, const std::string& userId) const
    {
        std::size_t count = 0;
        for (const QvStandInRecord& record : server->Records())
            for (const QvStandInHump& hump : record.humps)
                if (hump.system == "TNDR" && hump.command == command)
                    for (const auto& [tag, data] : hump.attributes)
                        count += tag == "USID" && data == userId ? 1 : 0;
        return count;
    }

    bool PingedWith(const std::string& userId) const { return RequestsWithId("PING", userId) > 0; }

    // Whether the scan that a downloaded release list asks for has been
    // requested, and every requested scan has finished: after that no scan
    // result is left to rebuild the device list.
    static bool ScansSettledAfterListLoad(const QvCaptureSink& traces)
    {
        std::vector<std::string> lines;
        for (const QvCaptureSink::Line& line : traces.Lines())
            lines.push_back(line.text);
        const auto loaded = std::find(lines.begin(), lines.end(), "Loading server XML\n");
        const auto count = [&lines](std::vector<std::string>::const_iterator from, const char* text) {
            return std::count(from, lines.cend(), text);
        };
        return loaded != lines.end() && count(loaded, "Scan devices request...\n") > 0 &&
               count(lines.begin(), "Scan devices request...\n") ==
                   count(lines.begin(), "...finished detecting devices.\n");
    }

    // Logs ann in through the dialog with "remember" on and ends the program:
    // the exit sequence keeps her name, the login her server id.
    void RememberAnn()
    {
        AppDelegate& first = Launch({"-group=beta"});
        ExpectLogin("ann");
        ASSERT_TRUE(ClickWidget(first, Find(first, "LOGN")));
        ASSERT_TRUE(driver->WaitUntil([&] { return Find(first, "LOGO")->IsVisible() && PingedWith(kAnnId); }));
        ASSERT_TRUE(driver->CloseWindow(first.MainWindow()));
        first.ApplicationWillTerminate();
    }

    // The day's logs in the private home.
    std::string LogText() const
    {
        std::string text;
        std::error_code error;
        for (const auto& file : std::filesystem::directory_iterator(home / "xdg-data/Quorvel/Quorvel Keyward", error))
            text += ReadText(file.path());
        return text;
    }

    static std::size_t Count(const std::string& text, const std::string& part)
    {
        std::size_t count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++count;
        return count;
    }

    // Logged out and idle: the login button shown and usable.
    bool LoggedOutAndIdle(AppDelegate& delegate)
    {
        ZVWidget* login = Find(delegate, "LOGN");
        return login != nullptr && login->IsVisible() && login->IsEnabled();
    }

    static inline QvStandInServer* server = nullptr;
    QvScopedTimeScale scale;
    QvTempHome home{QvTempHome::Xdg::kSet};
    QvScopedVariables variables;
    std::unique_ptr<QvSimTestWorld> world;
    std::unique_ptr<QvBundle> bundle;
    QvKxFlatCore core;
    QvKxGtkShellUi ui;
    std::vector<std::unique_ptr<AppDelegate>> delegates;
};

// A first start with no cache and nobody remembered waits for the user;
// closing the window ends the program once, and the next start succeeds.
TEST_F(KxEndToEndTest, ColdStartWaitsForALoginAndClosingEndsOnce)
{
    AppDelegate& delegate = Launch();
    GtkWindow* window = delegate.MainWindow();
    QvMainGUI* main = Main(delegate);
    ASSERT_NE(main, nullptr);
    EXPECT_STREQ(gtk_window_get_title(window), "Quorvel Keyward - 1.00");
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(delegate.Splash())));
    auto* status = static_cast<ZVTextWidget*>(main->GetTopPanel()->FindChild(QvFourCC("STAT"), false));
    ASSERT_NE(status, nullptr);
    EXPECT_STREQ(status->GetText(), "Please log in.");
    EXPECT_FALSE(main->GetNavPanel()->GetScanButton()->IsEnabled());
    EXPECT_FALSE(main->GetDevicePanel()->IsVisible());
    EXPECT_TRUE(LoggedOutAndIdle(delegate));
    const std::string log(delegate.Shell()->GetLogPath());
    EXPECT_EQ(std::filesystem::path(log).parent_path(), home / "xdg-data/Quorvel/Quorvel Keyward");
    EXPECT_NE(ReadText(log).find("- Quorvel Keyward started: "), std::string::npos);
    EXPECT_EQ(RequestsWithId("LOGN", kAnnId), 0u);

    ASSERT_TRUE(driver->CloseWindow(window));
    EXPECT_TRUE(delegate.TerminateRequested());
    delegate.ApplicationWillTerminate();
    delegate.ApplicationWillTerminate();
    EXPECT_EQ(delegate.Shell(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(home / "tandrel-started"));

    AppDelegate& again = Launch();
    EXPECT_NE(Main(again), nullptr);
}

// The user who asked to be remembered is logged in by id at the next start,
// without the dialog (which would fail the test by coming); a server that
// rejects the id then leaves the program logged out without a message box.
TEST_F(KxEndToEndTest, RestartLogsTheRememberedUserInWithoutTheDialog)
{
    ASSERT_NO_FATAL_FAILURE(RememberAnn());
    EXPECT_EQ(RequestsWithId("LOGN", kAnnId), 0u);  // the first login went by name

    AppDelegate& second = Launch({"-group=beta"});
    EXPECT_TRUE(driver->WaitUntil([&] { return RequestsWithId("LOGN", kAnnId) == 1; }));
    EXPECT_TRUE(driver->WaitUntil([&] { return Find(second, "LOGO")->IsVisible(); }));
    EXPECT_TRUE(driver->WaitUntil([&] { return Main(second)->GetDevicePanel()->IsVisible(); }));
    second.ApplicationWillTerminate();

    // Hump result 198: the server no longer knows the id (the shell's
    // kQuietLoginFailure).
    ASSERT_TRUE(server->Control(R"({"cmd": "answer", "tags": ["TNDR", "LOGN"], "humps": [)"
                                R"({"system": "TNDR", "command": "LOGN", "result": 198}]})"));
    AppDelegate& third = Launch({"-group=beta"});
    EXPECT_TRUE(driver->WaitUntil([&] { return RequestsWithId("LOGN", kAnnId) == 2; }));
    EXPECT_TRUE(driver->WaitUntil([&] { return LoggedOutAndIdle(third); }));
    // Time for a box to come, which the driver would fail.
    driver->PumpFor(500);
    EXPECT_FALSE(Find(third, "LOGO")->IsVisible());
    EXPECT_TRUE(Rows(third).empty());
}

// The remembered user across runs of the built program. The first run is the
// program in this process, whose login dialog the window driver answers; each
// later run is the built keyward, seen through the stand-in's records, its
// log and output, and the windows it shows. The keyring outlives every run.
class KxRestartAcrossRunsTest : public KxEndToEndTest {
protected:
    void SetUp() override
    {
        if (const std::optional<std::string> missing = QvTestKeyringMissing())
            GTEST_SKIP() << *missing;
        KxEndToEndTest::SetUp();
    }

    static std::vector<std::string> ShownWindows() { return KxShownWindowTitles("quorvel-keyward"); }

    // Shows its main window and nothing else: no login dialog, no box.
    static bool ShowsOnlyTheMainWindow() { return ShownWindows() == std::vector<std::string>{kMainTitle}; }

    // Lets a box that the run would show come.
    void AllowTimeForABox()
    {
        driver->PumpFor(1000);
    }

    // Ends a run with SIGTERM, adding what it wrote to output; true when it
    // ended with status 0.
    static bool EndRun(QvChildProcess& program, std::string& output)
    {
        const int status = program.TerminateAndReap(kChildBoundMs);
        for (const std::string& line : LinesUntil(program, std::nullopt))
            output += line + "\n";
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Every file the runs left in the private home: preferences, logs, caches.
    std::string HomeFiles() const
    {
        std::string text;
        for (const auto& file : std::filesystem::recursive_directory_iterator(home.Home()))
            if (file.is_regular_file())
                text += ReadText(file.path());
        return text;
    }

    // The password and the server id (kept in the keyring) are in no file
    // and no line of output.
    static void ExpectNoSecretIn(const std::string& written)
    {
        EXPECT_EQ(written.find(kPassword), std::string::npos);
        EXPECT_EQ(written.find(kAnnId), std::string::npos);
    }
};

// The user remembered in one run is logged in by id by the next run of the
// built program, with no dialog, and by the run after that (each run's exit
// sequence keeps her).
TEST_F(KxRestartAcrossRunsTest, EachNextRunLogsTheRememberedUserInWithoutADialog)
{
    ASSERT_NO_FATAL_FAILURE(RememberAnn());
    std::string output;
    for (std::size_t run = 1; run <= 2; ++run) {
        const std::size_t logins = RequestsWithId("LOGN", kAnnId);
        const std::size_t pings = RequestsWithId("PING", kAnnId);
        QvChildProcess program;
        ASSERT_TRUE(Spawn(program, {"-group=beta"}));
        ASSERT_TRUE(driver->WaitUntil([&] { return RequestsWithId("LOGN", kAnnId) == logins + 1; }, kChildBoundMs))
            << "run " << run;
        // Only a completed login pings.
        EXPECT_TRUE(driver->WaitUntil([&] { return RequestsWithId("PING", kAnnId) > pings; }, kChildBoundMs))
            << "run " << run;
        EXPECT_TRUE(driver->WaitUntil(ShowsOnlyTheMainWindow, kChildBoundMs))
            << "run " << run << ": " << ::testing::PrintToString(ShownWindows());
        EXPECT_TRUE(EndRun(program, output)) << "run " << run;
    }
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "Attempting previous user login: ann\n"), 2u) << log;
    EXPECT_EQ(Count(log, "Attempting user login: "), 1u) << "the first run's dialog only: " << log;
    EXPECT_EQ(Count(log, "Message Box:"), 0u) << log;
    ExpectNoSecretIn(output + HomeFiles());
}

// A server that no longer knows the remembered id (hump result 198, the
// shell's kQuietLoginFailure) leaves the next run logged out without a message
// box: no ping, no release list, and the run after it logs nobody in.
TEST_F(KxRestartAcrossRunsTest, ARejectedIdLeavesTheNextRunLoggedOutWithoutABox)
{
    ASSERT_NO_FATAL_FAILURE(RememberAnn());
    const std::size_t logins = RequestsWithId("LOGN", kAnnId);
    const std::size_t pings = RequestsWithId("PING", kAnnId);
    const std::size_t lists = ListRequests("Beta");
    ASSERT_TRUE(server->Control(R"({"cmd": "answer", "tags": ["TNDR", "LOGN"], "humps": [)"
                                R"({"system": "TNDR", "command": "LOGN", "result": 198}]})"));
    std::string output;
    for (const char* run : {"rejected", "next"}) {
        QvChildProcess program;
        ASSERT_TRUE(Spawn(program, {"-group=beta"}));
        EXPECT_TRUE(driver->WaitUntil(ShowsOnlyTheMainWindow, kChildBoundMs))
            << run << ": " << ::testing::PrintToString(ShownWindows());
        EXPECT_TRUE(driver->WaitUntil([&] { return RequestsWithId("LOGN", kAnnId) == logins + 1; }, kChildBoundMs))
            << run;
        AllowTimeForABox();
        EXPECT_TRUE(ShowsOnlyTheMainWindow()) << run << ": " << ::testing::PrintToString(ShownWindows());
        EXPECT_TRUE(EndRun(program, output)) << run;
    }
    EXPECT_EQ(RequestsWithId("LOGN", kAnnId), logins + 1);
    EXPECT_EQ(RequestsWithId("PING", kAnnId), pings);
    EXPECT_EQ(ListRequests("Beta"), lists);
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "Attempting previous user login: ann\n"), 1u) << log;
    EXPECT_EQ(Count(log, "Message Box:"), 0u) << log;
    ExpectNoSecretIn(output + HomeFiles());
}

// A second copy of the built program ends at once with status 0 and brings
// the running one (hidden here) to the front.
TEST_F(KxEndToEndTest, SecondCopyEndsAtOnceAndBringsTheFirstForward)
{
    AppDelegate& delegate = Launch();
    GtkWidget* window = GTK_WIDGET(delegate.MainWindow());
    gtk_widget_hide(window);
    ASSERT_TRUE(driver->WaitUntil([window] { return !gtk_widget_get_mapped(window); }));

    QvChildProcess second;
    ASSERT_TRUE(Spawn(second));
    const std::optional<int> status = second.Reap(kChildBoundMs);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    EXPECT_TRUE(driver->WaitUntil([window] { return gtk_widget_get_mapped(window) != 0; }));
    EXPECT_TRUE(LoggedOutAndIdle(delegate));
}

// SIGTERM ends the built program through its exit sequence, once, with
// status 0 and the instance semaphore given back. The frame's steps go to the
// log only, never to the console, and the log's last line for the run says
// the program ended.
TEST_F(KxEndToEndTest, TerminationSignalRunsTheExitSequenceOnce)
{
    QvChildProcess program;
    ASSERT_TRUE(Spawn(program));
    ASSERT_TRUE(driver->WaitUntil([this] {
        return LogText().find("- Quorvel Keyward started: ") != std::string::npos;
    }));
    const int status = program.TerminateAndReap(kChildBoundMs);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::vector<std::string> console = LinesUntil(program, std::nullopt);
    for (const std::string& line : console) {
        for (const char* step : {"awakeFromNib", "applicationDidFinishLaunching", "applicationWillTerminate"})
            EXPECT_EQ(line.find(step), std::string::npos) << line;
    }
    const std::string log = LogText();
    EXPECT_EQ(Count(log, "applicationWillTerminate\n"), 1u) << log;
    EXPECT_EQ(Count(log, "Keyward ended.\n"), 1u) << log;
    EXPECT_GT(log.rfind("Keyward ended.\n"), log.rfind("applicationWillTerminate\n")) << log;

    AppDelegate& next = Launch();
    EXPECT_NE(Main(next), nullptr);
}

TEST_F(KxEndToEndTest, LoginWithGroupsListsTheDevicesAndLogoutEmptiesTheList)
{
    const QvCaptureSink traces;
    AppDelegate& delegate = Launch();
    QvMainGUI* main = Main(delegate);
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(main->GetDevicePanel()->IsVisible());
    EXPECT_FALSE(main->GetNavPanel()->GetScanButton()->IsEnabled());
    EXPECT_TRUE(Rows(delegate).empty());  // no scan before login

    ExpectLogin("ann");
    bool groupsShown = false;
    driver->ExpectModal("Groups", [&](GtkWindow* window) {
        groupsShown = true;
        GtkWidget* names = driver->FindControl(window, "Groups.1");
        EXPECT_EQ(QvWindowTestDriver::ComboTexts(names), (std::vector<std::string>{"Customer", "Beta", "Dealers"}));
        EXPECT_TRUE(driver->SelectItem(names, 1));
        EXPECT_TRUE(driver->Click(driver->FindControl(window, "Groups.65536")));
    });
    ASSERT_TRUE(ClickWidget(delegate, Find(delegate, "LOGN")));
    ASSERT_TRUE(driver->WaitUntil([&] { return main->GetDevicePanel()->IsVisible() && Rows(delegate).size() >= 2; }));
    EXPECT_TRUE(groupsShown);
    EXPECT_TRUE(main->GetNavPanel()->GetScanButton()->IsEnabled());
    EXPECT_TRUE(Find(delegate, "LOGO")->IsVisible());
    EXPECT_FALSE(Find(delegate, "LOGN")->IsVisible());
    EXPECT_EQ(Rows(delegate).front(), "My Computer");
    // The first real device is shown: the floor unit, on too old a firmware.
    ASSERT_TRUE(driver->WaitUntil([&] {
        auto* serial = static_cast<ZVTextWidget*>(Find(delegate, "DESN"));
        return serial != nullptr && std::string(serial->GetText()) == "00001234";
    }));
    EXPECT_TRUE(main->GetDevicePanel()->IsOldFirmwareShown());
    EXPECT_TRUE(driver->WaitUntil([&] { return PingedWith(kAnnId); }));
    // The release list of the chosen group (the list starts with the
    // customers' group) was asked for.
    EXPECT_TRUE(driver->WaitUntil([this] { return ListRequests("Beta") > 0; }));
    driver->SaveScreenshot(delegate.MainWindow(), "Keyward-e2e-device");

    // Another device hides the notice.
    ZVListBoxWidget* list = main->GetNavPanel()->GetDeviceList();
    ASSERT_TRUE(ClickWidget(delegate, list, 0));
    EXPECT_TRUE(driver->WaitUntil([&] { return !main->GetDevicePanel()->IsOldFirmwareShown(); }));

    // A web link opens its page through the opener.
    ASSERT_TRUE(ClickWidget(delegate, main->GetNavPanel()->GetWebList(), 2));
    const auto opened = [this] {
        std::vector<std::string> addresses;
        for (const auto& file : std::filesystem::directory_iterator(home / "opened"))
            if (file.path().extension() == ".args")
                addresses.push_back(ReadText(file.path()));
        return addresses;
    };
    EXPECT_TRUE(driver->WaitUntil([&] { return !opened().empty(); }));
    for (const std::string& arguments : opened()) {
        EXPECT_EQ(arguments.rfind("https://", 0), 0u) << arguments;
        EXPECT_NE(arguments.find("devices"), std::string::npos) << arguments;
    }

    // The logout button is disabled while the list download runs, but also
    // enabled before the download's start reaches the window, where a click
    // would meet it disabled. So the logout waits for what follows the
    // download: the scan its new list asks for, whose result would otherwise
    // fill the list again after the logout.
    ASSERT_TRUE(driver->WaitUntil([&] {
        return ScansSettledAfterListLoad(traces) && Find(delegate, "LOGO")->IsEnabled();
    }));
    ASSERT_TRUE(ClickWidget(delegate, Find(delegate, "LOGO")));
    ASSERT_TRUE(driver->WaitUntil([&] { return Rows(delegate).empty() && !main->GetDevicePanel()->IsVisible(); }));
    EXPECT_FALSE(main->GetNavPanel()->GetScanButton()->IsEnabled());
    EXPECT_TRUE(Find(delegate, "LOGN")->IsVisible());
}

// A group named on the command line (any letter case) is taken without the
// dialog, which would fail the test by coming.
TEST_F(KxEndToEndTest, GroupOptionSkipsTheGroupDialog)
{
    AppDelegate& delegate = Launch({"-group=dEALERS"});
    QvMainGUI* main = Main(delegate);
    ASSERT_NE(main, nullptr);
    const std::size_t before = ListRequests("Dealers");
    ExpectLogin("ann");
    ASSERT_TRUE(ClickWidget(delegate, Find(delegate, "LOGN")));
    EXPECT_TRUE(driver->WaitUntil([&] { return ListRequests("Dealers") > before; }));
    EXPECT_TRUE(driver->WaitUntil([&] { return main->GetDevicePanel()->IsVisible(); }));
}

TEST_F(KxEndToEndTest, UpdateNowHandsOverToTheUpdater)
{
    AppDelegate& delegate = Launch();
    QvMainGUI* main = Main(delegate);
    ASSERT_NE(main, nullptr);
    ExpectLogin("pat");  // no group: no group dialog, no download
    ASSERT_TRUE(ClickWidget(delegate, Find(delegate, "LOGN")));
    ASSERT_TRUE(driver->WaitUntil([&] { return main->GetDevicePanel()->IsOldFirmwareShown(); }));
    ASSERT_TRUE(ClickWidget(delegate, Find(delegate, "TDRN")));
    EXPECT_TRUE(driver->WaitUntil([&] { return delegate.TerminateRequested(); }));
    EXPECT_FALSE(std::filesystem::exists(home / "tandrel-started"));
    delegate.ApplicationWillTerminate();
    EXPECT_TRUE(driver->WaitUntil([this] { return std::filesystem::exists(home / "tandrel-started"); }));
    // The updater is given the servers this program was started with.
    const std::string host = "localhost:" + std::to_string(server->TlsPort());
    EXPECT_NE(ReadText(home / "tandrel-started").find("argc 2\narg -tolvex=" + host + "\narg -http=" + host + "\n"),
              std::string::npos);
}

// What the server pushes with its answer to the ping: a message shown as
// sent, and a command request whose file address the button refuses; then
// units leaving and coming back rescan the list.
TEST_F(KxEndToEndTest, ServerPushesAndPlugChanges)
{
    ASSERT_TRUE(server->Control(
        R"({"cmd": "push", "tags": ["TNDR", "PING"], "humps": [)"
        R"({"system": "APPL", "command": "MGBX", "attributes": [{"tag": "TEXT", "text": "Note %d and %s"}]},)"
        R"({"system": "TNDR", "command": "DODO", "attributes": [{"tag": "HURL", "text": "file:///etc/passwd"},)"
        R"({"tag": "FLAG", "u32": 0}, {"tag": "BTNL", "text": "Open it"}, {"tag": "TEXT", "text": "Look"}]}]})"));
    AppDelegate& delegate = Launch();
    QvMainGUI* main = Main(delegate);
    ASSERT_NE(main, nullptr);
    bool boxShown = false;
    driver->ExpectModal("Quorvel Keyward", [&](GtkWindow* box) {
        gchar* text = nullptr;
        g_object_get(box, "secondary-text", &text, nullptr);
        EXPECT_STREQ(text, "Note %d and %s");
        g_free(text);
        boxShown = true;
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    });
    ExpectLogin("pat");
    ASSERT_TRUE(ClickWidget(delegate, Find(delegate, "LOGN")));
    ZVWidget* button = Find(delegate, "SCMD");
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(driver->WaitUntil([&] { return boxShown && button->IsVisible(); }));
    EXPECT_STREQ(static_cast<ZVPushButtonWidget*>(button)->GetCaption().GetText(), "Open it");
    driver->SaveScreenshot(delegate.MainWindow(), "Keyward-e2e-command");
    {
        QvCaptureSink sink;
        ASSERT_TRUE(ClickWidget(delegate, button));
        EXPECT_TRUE(driver->WaitUntil([&] { return !button->IsVisible(); }));
        EXPECT_EQ(sink.LinesAtLevel(2).size(), 1u);
    }
    EXPECT_TRUE(std::filesystem::is_empty(home / "opened"));

    ASSERT_TRUE(driver->WaitUntil([&] { return Rows(delegate).size() == 3; }));
    ZVListBoxWidget* list = main->GetNavPanel()->GetDeviceList();
    const auto listed = [&](const char* name) {
        const std::vector<std::string> rows = Rows(delegate);
        return std::find(rows.begin(), rows.end(), name) != rows.end();
    };
    const auto selectedRow = [&] {
        u32 row = 0;
        return list->GetSelectedItems(&row, 1) == 1 ? static_cast<i32>(row) : -1;
    };
    ASSERT_TRUE(listed("Ondrel O-10"));
    ASSERT_EQ(selectedRow(), 1);
    ASSERT_TRUE(world->World().Unplug("floor"));
    // The unit that took over the gone unit's entry is not chosen in its place.
    EXPECT_TRUE(driver->WaitUntil([&] { return !listed("Ondrel O-10"); }));
    EXPECT_EQ(selectedRow(), 0);
    ASSERT_TRUE(world->World().Plug("floor"));
    EXPECT_TRUE(driver->WaitUntil([&] { return listed("Ondrel O-10"); }));
}

}  // namespace
