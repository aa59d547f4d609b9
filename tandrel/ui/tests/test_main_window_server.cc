// The main window in an application logged in to the Tolvex stand-in at
// start: the logout form and welcome text, the idle ping on activation, and
// the server's pushed notices and command requests.
#include "QvClockScale.h"
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvScopedVariables.h"
#include "QvStandInServer.h"
#include "QvTestDisplay.h"
#include "QvWindowTestDriver.h"

#include "support/QvTlsOriginWindowTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kPassword = "Pw7x9Secret";
const std::string kAnnId = "27182818284";
const std::string kSolId = "14142135623";

class MainWindowServerTest : public QvTlsOriginWindowTest {
public:
    static void SetUpTestSuite()
    {
        const std::string accounts = R"({"accounts": [)"
                                     R"({"name": "ann", "password": ")" +
                                     kPassword + R"(", "id": ")" + kAnnId +
                                     R"(", "mgck": "0123456789ABCDEF", "groups": ["Beta", "Dealers"]},)"
                                     R"({"name": "sol", "password": ")" +
                                     kPassword + R"(", "id": ")" + kSolId +
                                     R"(", "mgck": "0123456789ABCDEF", "groups": []}]})";
        StartOrigin({"--tolvex", accounts});
    }
protected:
    void SetUp() override
    {
        QvTlsOriginWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::optional<std::string> answer =
            origin->Control(R"({"cmd": "dispatch", "default_list": ")" + std::string(QV_TANDREL_BUILTIN_LIST) + "\"}");
        ASSERT_TRUE(answer && answer->find("\"ok\": true") != std::string::npos) << answer.value_or("no answer");
        ASSERT_TRUE(StartDialogLayer(true));
        CountRecordsFromHere();
    }

    void TearDown() override { EndWindow(); }

    // Starts logged in as user (with the group named, if any) and shows the window.
    void Open(const std::string& user, const std::string& group = "")
    {
        BoundNetworkForALoadedMachine();
        std::vector<std::string> arguments = OriginArguments(true);
        arguments.insert(arguments.end(), {"-user=" + user, "-pass=" + kPassword});
        if (!group.empty())
            arguments.push_back("-group=" + group);
        ASSERT_EQ(StartUp(app, arguments), kQvOK);
        ASSERT_TRUE(ShowWindow(nullptr));
    }

    // A label's or a button's text.
    std::string LabelOf(const std::string& id) const
    {
        GtkWidget* control = Control(id);
        if (control != nullptr && GTK_IS_LABEL(control))
            return gtk_label_get_text(GTK_LABEL(control));
        if (control != nullptr && GTK_IS_BUTTON(control))
            return gtk_button_get_label(GTK_BUTTON(control));
        return "";
    }

    // The TNDR PING requests the stand-in logged since the test began.
    std::vector<QvStandInRecord> Pings() const
    {
        std::vector<QvStandInRecord> pings;
        const std::vector<QvStandInRecord> records = origin->Records();
        for (std::size_t i = recordsBefore; i < records.size(); ++i) {
            for (const QvStandInHump& hump : records[i].humps) {
                if (hump.system == "TNDR" && hump.command == "PING")
                    pings.push_back(records[i]);
            }
        }
        return pings;
    }

    static bool HasAttribute(const QvStandInRecord& record, const std::string& tag)
    {
        for (const QvStandInHump& hump : record.humps) {
            for (const auto& [name, data] : hump.attributes) {
                if (name == tag)
                    return true;
            }
        }
        return false;
    }

    // Gives the focus to another window, then back to the main window, as
    // a user switching windows does.
    void Activate()
    {
        GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_show(other);
        gtk_window_present(GTK_WINDOW(other));
        driver->WaitUntil([other] { return gtk_window_is_active(GTK_WINDOW(other)); }, 2000);
        gtk_widget_destroy(other);
        gtk_window_present(Window());
        driver->WaitUntil([this] { return gtk_window_is_active(Window()); }, 2000);
    }

    // What the recording opener was asked to open, one argument list each.
    static std::vector<std::string> OpenedAddresses(const std::string& folder)
    {
        std::vector<std::string> addresses;
        for (const auto& file : fs::directory_iterator(folder)) {
            if (file.path().extension() != ".args")
                continue;
            std::string arguments = QvReadTestFile(file.path()).value_or("");
            addresses.push_back(arguments.substr(0, arguments.find('\0')));
        }
        return addresses;
    }

};

TEST_F(MainWindowServerTest, AUserLoggedInAtStartSeesTheLogoutForm)
{
    Open("sol");
    EXPECT_EQ(window->GetLoginState(), 0u);
    EXPECT_EQ(LabelOf("7TDR.6"), "Welcome, sol!");
    EXPECT_EQ(LabelOf("7TDR.3"), "Logout");
    EXPECT_EQ(LabelOf("7TDR.4"), "MyAccount");
    EXPECT_FALSE(gtk_widget_get_visible(Control("7TDR.1")));
    // The server's list is in use: no check button.
    EXPECT_FALSE(gtk_widget_get_visible(Control("7TDR.9")));
    driver->SaveScreenshot(Window(), "MainWindow-logout-form");
}

TEST_F(MainWindowServerTest, TheWelcomeNamesAGroupAfterTheFirst)
{
    Open("ann", "dealers");
    EXPECT_EQ(LabelOf("7TDR.6"), "Welcome, ann! (Dealers access)");
}

// A logged-in user's account command opens the account page with his server
// id through the opener; when the opener fails, the box shows the address
// with that id as "*".
TEST_F(MainWindowServerTest, TheAccountPageOfALoggedInUserHidesHisIdInTheBox)
{
    Open("sol");
    const std::string address = static_cast<const char*>(app.GetReleaseDB().MakeTandrelURL("account", 0, 0u));
    ASSERT_NE(address.find("page=account"), std::string::npos) << address;
    ASSERT_NE(address.find("usid=" + kSolId), std::string::npos) << address;
    std::string shown = address;
    shown.replace(shown.find(kSolId), kSolId.size(), "*");
    // The opener's answer is awaited for a grace in clock time: real time here.
    const QvScopedTimeScale unscaled(1.0);
    for (const char* exitCode : {"0", "1"}) {
        SCOPED_TRACE(exitCode);
        const std::string opened = home / (std::string("opened") + exitCode);
        fs::create_directories(opened);
        QvScopedVariables environment;
        environment.Set("QUORVEL_URL_OPENER", QV_RECORD_OPENER_PATH);
        environment.Set("QV_TEST_RECORD_DIR", opened.c_str());
        environment.Set("QV_TEST_OPENER_EXIT", exitCode);
        const bool failed = std::string(exitCode) != "0";
        bool boxShown = false;
        if (failed) {
            driver->ExpectModal("Failed to open external browser.\n\nPlease manually open a browser and go to:\n\n" +
                                    shown,
                                [&](GtkWindow* box) {
                                    boxShown = true;
                                    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
                                });
        }
        driver->RunModal([&] { return window->OnCommand(QvFourCC("7TAC")) ? 1 : 0; });
        EXPECT_EQ(boxShown, failed);
        ASSERT_TRUE(driver->WaitUntil([&] { return !OpenedAddresses(opened).empty(); }));
        EXPECT_EQ(OpenedAddresses(opened), std::vector<std::string>{address});
    }
    EXPECT_EQ(QvReadTestFile(LogPath()).value_or("").find(kSolId), std::string::npos);
}

// Opening pings once with the user's id; within the interval an activation
// does not ping again, after it one activation pings once.
TEST_F(MainWindowServerTest, ActivationPingsAtMostOncePerInterval)
{
    Open("sol");
    ASSERT_TRUE(driver->WaitUntil([this] { return Pings().size() == 1; }));
    app.GetOptions().pingInterval = 100;
    Activate();
    Activate();
    driver->PumpFor(300);
    EXPECT_EQ(Pings().size(), 1u);

    const u64 start = QvClock::NowMs();
    ASSERT_TRUE(driver->WaitUntil([start] { return QvClock::NowMs() > start + 101000; }, 60000));
    Activate();
    Activate();
    ASSERT_TRUE(driver->WaitUntil([this] { return Pings().size() >= 2; }));
    driver->PumpFor(300);
    const std::vector<QvStandInRecord> pings = Pings();
    EXPECT_EQ(pings.size(), 2u);
    for (const QvStandInRecord& ping : pings)
        EXPECT_TRUE(HasAttribute(ping, "USID"));
}

// A message box pushed with a ping answer is titled with the program's name;
// a request flagged to run at once opens its address through the opener.
TEST_F(MainWindowServerTest, PushedNoticesAndRequestsReachTheWindow)
{
    const std::string opened = home / "opened";
    fs::create_directories(opened);
    QvScopedVariables environment;
    environment.Set("QUORVEL_URL_OPENER", QV_RECORD_OPENER_PATH);
    environment.Set("QV_TEST_RECORD_DIR", opened.c_str());
    Open("sol");
    ASSERT_TRUE(driver->WaitUntil([this] { return Pings().size() == 1; }));
    bool boxShown = false;
    driver->ExpectModal("Scheduled maintenance", [&](GtkWindow* box) {
        boxShown = true;
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    });
    ASSERT_TRUE(origin->Control(
        R"({"cmd": "push", "tags": ["TNDR", "PING"], "humps": [)"
        R"({"system": "APPL", "command": "MGBX", "attributes": [{"tag": "TEXT", "text": "Scheduled maintenance"}]},)"
        R"({"system": "TNDR", "command": "DODO", "attributes": [{"tag": "HURL", "text": "https://x.invalid/news"},)"
        R"({"tag": "FLAG", "u32": 1}, {"tag": "BTNL", "text": "Open"}, {"tag": "TEXT", "text": "News"}]}]})"));
    app.GetOptions().pingInterval = 0;
    const u64 start = QvClock::NowMs();
    ASSERT_TRUE(driver->WaitUntil([start] { return QvClock::NowMs() > start + 1500; }, 60000));
    Activate();
    ASSERT_TRUE(driver->WaitUntil([&] { return boxShown; }));
    ASSERT_TRUE(driver->WaitUntil([&] { return !OpenedAddresses(opened).empty(); }));
    EXPECT_EQ(OpenedAddresses(opened), std::vector<std::string>{"https://x.invalid/news"});
    EXPECT_TRUE(window->GetServerRequests().empty());
    EXPECT_NE(QvReadTestFile(LogPath()).value_or("").find("Title=Quorvel Tandrel Msg=Scheduled maintenance"),
              std::string::npos);
}

// The server answers the ping the window sends as it opens, before the
// program has made it the main window, with a notice and a request to run at
// once: both reach the window.
TEST_F(MainWindowServerTest, TheOpeningPingsNoticeAndRequestReachTheWindow)
{
    const std::string opened = home / "opened";
    fs::create_directories(opened);
    QvScopedVariables environment;
    environment.Set("QUORVEL_URL_OPENER", QV_RECORD_OPENER_PATH);
    environment.Set("QV_TEST_RECORD_DIR", opened.c_str());
    ASSERT_TRUE(origin->Control(
        R"({"cmd": "push", "tags": ["TNDR", "PING"], "humps": [)"
        R"({"system": "APPL", "command": "MGBX", "attributes": [{"tag": "TEXT", "text": "Opening notice"}]},)"
        R"({"system": "TNDR", "command": "DODO", "attributes": [{"tag": "HURL", "text": "https://x.invalid/first"},)"
        R"({"tag": "FLAG", "u32": 1}, {"tag": "BTNL", "text": "Open"}, {"tag": "TEXT", "text": "First"}]}]})"));
    bool boxShown = false;
    driver->ExpectModal("Opening notice", [&](GtkWindow* box) {
        boxShown = true;
        driver->SaveScreenshot(box, "MainWindow-opening-notice");
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    });
    Open("sol");
    ASSERT_TRUE(driver->WaitUntil([&] { return boxShown; }));
    ASSERT_TRUE(driver->WaitUntil([&] { return !OpenedAddresses(opened).empty(); }));
    EXPECT_EQ(OpenedAddresses(opened), std::vector<std::string>{"https://x.invalid/first"});
    EXPECT_EQ(Pings().size(), 1u) << "both came with the opening ping";
}

}  // namespace
