// The main window on the display, in an application started in process from
// a copy of the program's bundle: its construction, the login button of a
// user without accounts, the server's requests and notices, and the
// settings window. Every state saves a screenshot named after it.
#include "DeviceNameTable.h"
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvDialogTndr_Prefs.h"
#include "QvScopedVariables.h"
#include "QvTestDisplay.h"
#include "QvVersion.h"
#include "QvWindowTestDriver.h"

#include "support/QvMainWindowTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The device the window reads, as a test sets it.
class FakeDevices : public IQvTndrDeviceSource {
public:
    QvTndrDeviceFacts GetCurrentDevice() override { return device; }
    QvTndrDeviceFacts device;
};

class MainWindowTest : public QvMainWindowTest {
protected:
    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        ASSERT_TRUE(StartDialogLayer(true));
        ASSERT_EQ(StartUp(app), kQvOK);
        ASSERT_TRUE(ShowWindow(&devices));
    }

    void TearDown() override { EndWindow(); }

    bool Visible(const std::string& id) const
    {
        GtkWidget* control = Control(id);
        return control != nullptr && gtk_widget_get_visible(control);
    }
    std::string Log() const { return QvReadTestFile(LogPath()).value_or(""); }
    // The first argument of each start of the recording opener.
    static std::vector<std::string> OpenedAddresses(const std::string& folder)
    {
        std::vector<std::string> addresses;
        for (const auto& file : std::filesystem::directory_iterator(folder)) {
            if (file.path().extension() == ".args") {
                const std::string arguments = QvReadTestFile(file.path()).value_or("");
                addresses.push_back(arguments.substr(0, arguments.find('\0')));
            }
        }
        return addresses;
    }

    // Brings page (1-based) of the notebook to the front as a user does, by
    // clicking its tab.
    bool ShowPage(int page)
    {
        GtkNotebook* notebook = GTK_NOTEBOOK(Control("7TDR.14"));
        GtkWidget* tab = gtk_notebook_get_tab_label(notebook, gtk_notebook_get_nth_page(notebook, page - 1));
        return driver->Click(tab) && gtk_notebook_get_current_page(notebook) == page - 1;
    }

    FakeDevices devices;
};

// A connected MIDI device that saves bundles, so that all three pages show.
class BundleDeviceWindowTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        devices.device.deviceId = 0x30002;
        devices.device.attributes = QvTndrDeviceFacts::kAttrMIDI | QvTndrDeviceFacts::kAttrBundles;
        devices.device.connected = true;
        devices.device.firmwareVersion = 0x01050000;
        MainWindowTest::SetUp();
    }
};

// Each button's click traces its line at its level and reaches the window's
// command handler. Buttons that the window keeps hidden or disabled in this
// state are made usable first, as their flows will.
TEST_F(BundleDeviceWindowTest, EveryCommandTracesAtItsLevel)
{
    struct Row {
        int page;  // 0: the window
        const char* control;
        const char* trace;
        u32 level;
    } rows[] = {
        {0, "7TDR.4", "My account button pressed.\n", 0},
        {0, "7TDR.5", "Account help button pressed.\n", 0},
        {2, nullptr, "Support button pressed.\n", 1},
        {0, "7TDR.9", "Check for updates button pressed.\n", 0},
        {3, "7PN3.9", "Quorvel Edit Info button pressed.\n", 0},  // the tone site, through the opener
        {3, "7PN3.8", "Load Bundle button pressed.\n", 0},
        {0, "7TDR.3", "Login (no user) button pressed.\n", 0},
        {1, "7PN1.2", "Rollback button pressed.\n", 0},
        {2, "7PN2.6", "Server command request button pressed.\n", 0},
        {3, "7PN3.7", "Save Bundle button pressed.\n", 0},
        {0, "7TDR.13", "Scan for devices button pressed.\n", 0},
        {1, "7PN1.3", "Update from file button pressed.\n", 0},
        {1, "7PN1.1", "Update button pressed.\n", 0},
    };
    const std::string opened = home / "opened";
    std::filesystem::create_directories(opened);
    QvScopedVariables environment;
    environment.Set("QUORVEL_URL_OPENER", QV_RECORD_OPENER_PATH);
    environment.Set("QV_TEST_RECORD_DIR", opened.c_str());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.trace);
        if (row.page != 0) {
            ASSERT_TRUE(ShowPage(row.page));
        }
        GtkWidget* button = nullptr;
        if (row.control != nullptr) {
            button = Control(row.control);
        } else {
            // The support button carries no number of its own.
            GtkWidget* pane = Control("7PAN.2");
            GList* children = gtk_container_get_children(GTK_CONTAINER(pane));
            for (GList* child = children; child != nullptr; child = child->next) {
                if (GTK_IS_BUTTON(child->data) &&
                    std::string(gtk_button_get_label(GTK_BUTTON(child->data))) == "Support...")
                    button = GTK_WIDGET(child->data);
            }
            g_list_free(children);
        }
        ASSERT_NE(button, nullptr);
        gtk_widget_show(button);
        gtk_widget_set_sensitive(button, TRUE);
        QvCaptureSink sink;
        // The re-scan finds no device here: its MIDI port scan shows, and is
        // closed as a user would.
        if (std::string(row.trace) == "Scan for devices button pressed.\n")
            driver->ExpectModal("MIDIScanBoxAll", [this](GtkWindow* scan) { driver->CloseWindow(scan); });
        // No server answers here: the check's failure box shows, and is answered.
        if (std::string(row.trace) == "Check for updates button pressed.\n")
            driver->ExpectModal("Could not make a connection to the Quorvel web server.\n\nMake sure you are connected "
                                "to the Internet.",
                                [](GtkWindow* box) { gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK); });
        // The bundle commands queue a job whose file dialog shows next, and
        // is cancelled.
        if (std::string(row.trace) == "Load Bundle button pressed.\n" ||
            std::string(row.trace) == "Save Bundle button pressed.\n")
            driver->ExpectModal(row.control == std::string("7PN3.8") ? "Open" : "Save As", [](GtkWindow* chooser) {
                gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
            });
        ASSERT_TRUE(driver->Click(button));
        const auto lines = sink.LinesAtLevel(row.level);
        EXPECT_NE(std::find(lines.begin(), lines.end(), row.trace), lines.end());
    }
}

// The tone tools: a device outside the J4 family gets the tone-sharing site
// through the opener, or the address in a box when the opener fails; a J4
// device gets the transfer window.
TEST_F(BundleDeviceWindowTest, TheToneToolsOpenTheSharingSiteOrTheTransferWindow)
{
    const std::string address = "https://www.quorvel.invalid/tones/";
    const std::string box =
        "Failed to open external browser.\n\nPlease manually open a browser and go to:\n\n" + address;
    EXPECT_STREQ(app.GetOptions().toneSharingSiteAddress, address.c_str());
    ASSERT_TRUE(ShowPage(3));
    GtkWidget* button = Control("7PN3.9");
    ASSERT_NE(button, nullptr);
    gtk_widget_show(button);
    gtk_widget_set_sensitive(button, TRUE);
    // The opener's answer is awaited for a grace in clock time: real time here.
    const QvScopedTimeScale unscaled(1.0);
    for (const char* exitCode : {"0", "1"}) {
        SCOPED_TRACE(exitCode);
        const std::string opened = home / (std::string("opened") + exitCode);
        std::filesystem::create_directories(opened);
        QvScopedVariables environment;
        environment.Set("QUORVEL_URL_OPENER", QV_RECORD_OPENER_PATH);
        environment.Set("QV_TEST_RECORD_DIR", opened.c_str());
        environment.Set("QV_TEST_OPENER_EXIT", exitCode);
        bool boxShown = false;
        if (std::string(exitCode) != "0") {
            driver->ExpectModal(box, [&](GtkWindow* alert) {
                boxShown = true;
                gtk_dialog_response(GTK_DIALOG(alert), GTK_RESPONSE_OK);
            });
        }
        ASSERT_TRUE(driver->Click(button));
        ASSERT_TRUE(driver->WaitUntil([&] { return !OpenedAddresses(opened).empty(); }));
        EXPECT_EQ(OpenedAddresses(opened), std::vector<std::string>{address});
        const bool failed = std::string(exitCode) != "0";
        if (failed) {
            EXPECT_TRUE(driver->WaitUntil([&] { return boxShown; }));
        }
        EXPECT_EQ(Log().find(box) != std::string::npos, failed);
    }

    devices.device.deviceId = 0xC0002;
    bool transferShown = false;
    driver->ExpectModal("J4Patches", [&](GtkWindow* transfer) {
        transferShown = true;
        driver->SaveScreenshot(transfer, "J4Patches-from-main-window");
        driver->CloseWindow(transfer);
    });
    ASSERT_TRUE(driver->Click(button));
    EXPECT_TRUE(driver->WaitUntil([&] { return transferShown; }));
}

// The account, account help and support commands open their pages of the
// maker's server through the opener: a new account while nobody is logged
// in, and the device's id and serial number for support. A failing opener,
// or an address without a host (which never reaches the opener), shows the
// address in a box, with the user's server id as "*".
TEST_F(BundleDeviceWindowTest, TheAccountAndSupportCommandsOpenTheirServerPages)
{
    devices.device.esn = 4321;
    struct Row {
        const char* name;
        u32 command;
        const char* page;
        u32 id;
        u32 serial;
        const char* openerExit;
        bool withoutHost;
        std::vector<std::string> pairs;  // in the opened address
    } rows[] = {
        {"my account", QvFourCC("7TAC"), "newaccount", 0, 0, "0", false, {"page=newaccount"}},
        {"account help", QvFourCC("7TAH"), "forgot", 0, 0, "0", false, {"page=forgot"}},
        {"support",
         QvFourCC("7TCS"),
         "support",
         0x30002,
         4321,
         "0",
         false,
         {"page=support", "productid=196610", "esn=00004321"}},
        {"failing opener", QvFourCC("7TAH"), "forgot", 0, 0, "1", false, {"page=forgot"}},
        {"no host", QvFourCC("7TAC"), "newaccount", 0, 0, "0", true, {}},
    };
    // The opener's answer is awaited for a grace in clock time: real time here.
    const QvScopedTimeScale unscaled(1.0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string opened = home / ("opened-" + std::to_string(&row - rows));
        std::filesystem::create_directories(opened);
        QvScopedVariables environment;
        environment.Set("QUORVEL_URL_OPENER", QV_RECORD_OPENER_PATH);
        environment.Set("QV_TEST_RECORD_DIR", opened.c_str());
        environment.Set("QV_TEST_OPENER_EXIT", row.openerExit);
        if (row.withoutHost) {
            ASSERT_EQ(app.GetReleaseDB().Init(""), kQvOK);
        }
        const std::string address =
            static_cast<const char*>(app.GetReleaseDB().MakeTandrelURL(row.page, row.id, row.serial));
        const bool failed = row.withoutHost || std::string(row.openerExit) != "0";
        bool boxShown = false;
        if (failed) {
            // Nobody is logged in: an empty server id, if the address has one, shows as "*".
            std::string shown = address;
            const size_t userId = shown.find("usid=");
            if (userId != std::string::npos)
                shown.replace(userId, 5, "usid=*");
            driver->ExpectModal("Failed to open external browser.\n\nPlease manually open a browser and go to:\n\n" +
                                    shown,
                                [&](GtkWindow* box) {
                                    boxShown = true;
                                    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
                                });
        }
        driver->RunModal([&] { return window->OnCommand(row.command) ? 1 : 0; });
        EXPECT_EQ(boxShown, failed);
        if (row.withoutHost) {
            EXPECT_TRUE(OpenedAddresses(opened).empty());
            continue;
        }
        ASSERT_TRUE(driver->WaitUntil([&] { return !OpenedAddresses(opened).empty(); }));
        EXPECT_EQ(OpenedAddresses(opened), std::vector<std::string>{address});
        for (const std::string& pair : row.pairs)
            EXPECT_NE(address.find(pair), std::string::npos) << address << " lacks " << pair;
    }
}

TEST_F(BundleDeviceWindowTest, TheBundlesPageDescribesSavingForTheDevice)
{
    ASSERT_TRUE(ShowPage(3));
    EXPECT_TRUE(window->AreBundlesAvailable());
    EXPECT_TRUE(gtk_widget_get_sensitive(Control("7PN3.7")));
    EXPECT_EQ(LabelOf("7TDR.11"), GetMIDIDeviceName(0x30002));
    EXPECT_EQ(LabelOf("7PN3.4").rfind("A Bundle file contains all the tone data from your", 0), 0u);
    EXPECT_EQ(PaneText("7TDR.15"), "Use this tab to backup your presets from your Tessaly T2, or restore a previous "
                                   "backup.");
    ASSERT_TRUE(ShowPage(1));
    EXPECT_EQ(PaneText("7TDR.15"), "Select an item that needs updating and click the 'Update Selection' button.");
    driver->SaveScreenshot(Window(), "MainWindow-bundles");
}

// The page's three paragraphs stand apart by more than a line's leading, and
// each button keeps its own height beside its taller paragraph.
TEST_F(BundleDeviceWindowTest, TheBundlesPageSpacesItsParagraphsAndKeepsItsButtonsAtTheirHeight)
{
    ASSERT_TRUE(ShowPage(3));
    driver->SaveScreenshot(Window(), "MainWindow-bundles-layout");
    const auto top = [this](const char* id) {
        int x = 0;
        int y = 0;
        gtk_widget_translate_coordinates(Control(id), GTK_WIDGET(Window()), 0, 0, &x, &y);
        return y;
    };
    const char* paragraphs[] = {"7PN3.4", "7PN3.5", "7PN3.6"};
    for (size_t i = 1; i < std::size(paragraphs); ++i) {
        const int previousEnd = top(paragraphs[i - 1]) + gtk_widget_get_allocated_height(Control(paragraphs[i - 1]));
        EXPECT_GE(top(paragraphs[i]) - previousEnd, 12) << paragraphs[i - 1] << " to " << paragraphs[i];
    }
    for (const char* id : {"7PN3.7", "7PN3.8", "7PN3.9"}) {
        int minimum = 0;
        int natural = 0;
        gtk_widget_get_preferred_height(Control(id), &minimum, &natural);
        EXPECT_EQ(gtk_widget_get_allocated_height(Control(id)), natural) << id;
    }
}

// Counts the sleep inhibitor the application takes and gives back.
class CountingPower : public IQvTndrPowerBackend {
public:
    bool Inhibit() override
    {
        ++inhibits;
        return true;
    }
    void Release() override { ++releases; }
    int inhibits = 0;
    int releases = 0;
};

// The busy state holds off sleep and disables the commands; its end gives
// sleep back, hides the progress bars and enables them again.
TEST_F(BundleDeviceWindowTest, TheBusyStateDisablesCommandsAndHoldsOffSleep)
{
    auto owned = std::make_unique<CountingPower>();
    CountingPower& power = *owned;
    app.SetPowerBackend(std::move(owned));
    window->RefreshControls(true);
    EXPECT_EQ(power.inhibits, 1);
    for (const char* id : {"7TDR.13", "7TDR.3", "7PN1.1", "7PN3.7", "7PN3.8", "7PN3.9"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(gtk_widget_get_sensitive(Control(id)));
    }
    window->RefreshControls(false);
    EXPECT_EQ(power.releases, 1);
    for (const char* id : {"7TDR.13", "7TDR.3", "7PN3.7", "7PN3.8", "7PN3.9"}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(gtk_widget_get_sensitive(Control(id)));
    }
    EXPECT_FALSE(gtk_widget_get_visible(Control("7PN1.6")));
    EXPECT_FALSE(gtk_widget_get_visible(Control("7PN3.11")));
    app.SetPowerBackend(nullptr);
}

// An event that arrives while the settings window of the preferences event
// is open waits until that handler has returned.
TEST_F(MainWindowTest, AnEventDuringAHandlersModalWindowWaitsForIt)
{
    bool heldWhileOpen = false;
    driver->ExpectModal("Prefs", [&](GtkWindow* prefs) {
        static_cast<void>(window->PostEvent(QvEVENT(QvDialogTndr_Main::kEventServerCommand, 3, 0, 0, 0, 0, 0, nullptr,
                                                    "Later", "x", "Held request")));
        driver->PumpFor(200);
        heldWhileOpen = window->GetServerRequests().empty();
        driver->Click(driver->FindControl(prefs, "7TPR.3"));
    });
    ASSERT_EQ(window->PostEvent(QvEVENT(QvDialogTndr_Main::kEventPreferences)), kQvOK);
    ASSERT_TRUE(driver->WaitUntil([&] { return window->GetServerRequests().size() == 1; }));
    EXPECT_TRUE(heldWhileOpen);
    EXPECT_EQ(LabelOf("7TDR.8"), "Held request");
}

// A click on the window while a handler's modal window runs is dropped with
// its trace; the window takes clicks again once the handler has returned.
TEST_F(MainWindowTest, AClickWhileAHandlerRunsIsDropped)
{
    // The account help page goes to the recording opener.
    const std::string opened = home / "opened";
    std::filesystem::create_directories(opened);
    QvScopedVariables environment;
    environment.Set("QUORVEL_URL_OPENER", QV_RECORD_OPENER_PATH);
    environment.Set("QV_TEST_RECORD_DIR", opened.c_str());
    QvCaptureSink sink;
    int nestingSeen = 0;
    driver->ExpectModal("Prefs", [&](GtkWindow* prefs) {
        nestingSeen = static_cast<int>(window->GetEventNesting());
        // Emitted on the button itself: the modal window's grab keeps
        // pointer clicks from the main window.
        gtk_button_clicked(GTK_BUTTON(Control("7TDR.5")));
        driver->Click(driver->FindControl(prefs, "7TPR.3"));
    });
    ASSERT_EQ(window->PostEvent(QvEVENT(QvDialogTndr_Main::kEventPreferences)), kQvOK);
    ASSERT_TRUE(driver->WaitUntil([&] { return nestingSeen > 0 && window->GetEventNesting() == 0; }));
    auto traced = [&](const char* line, u32 level) {
        const auto lines = sink.LinesAtLevel(level);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(traced("Command '7TAH' dropped while another runs.\n", 2));
    EXPECT_FALSE(traced("Account help button pressed.\n", 0));

    EXPECT_TRUE(OpenedAddresses(opened).empty());

    gtk_button_clicked(GTK_BUTTON(Control("7TDR.5")));
    EXPECT_TRUE(traced("Account help button pressed.\n", 0));
    EXPECT_TRUE(driver->WaitUntil([&] { return OpenedAddresses(opened).size() == 1; }));
}

TEST_F(MainWindowTest, WithoutUserOrAccountsOnlyTheLoginButtonShowsUntilPressed)
{
    EXPECT_EQ(window->GetLoginState(), 2u);
    char version[QvVersion::kTextSize];
    QvVersion(app.GetVersion()).GetVersion(version, 3);
    EXPECT_EQ(std::string(gtk_window_get_title(Window())), std::string("Quorvel Tandrel - v") + version);
    EXPECT_FALSE(Visible("7TDR.1"));
    EXPECT_FALSE(Visible("7TDR.2"));
    EXPECT_TRUE(Visible("7TDR.6"));
    EXPECT_EQ(LabelOf("7TDR.6"), "You'll need a Quorvel account to get updates or add-ons.");
    // The bundle's own list is no server list: the check button shows.
    EXPECT_TRUE(Visible("7TDR.9"));
    EXPECT_FALSE(Visible("7PN2.6"));
    EXPECT_EQ(window->GetUpdateList().GetColumnCount(), 3u);
    EXPECT_EQ(LabelOf("7TDR.11"), "No device");
    EXPECT_EQ(LabelOf("7TDR.12"), "None");
    driver->SaveScreenshot(Window(), "MainWindow-login-button");

    ASSERT_TRUE(driver->Click(Control("7TDR.3")));
    EXPECT_EQ(window->GetLoginState(), 1u);
    EXPECT_TRUE(Visible("7TDR.1"));
    EXPECT_TRUE(Visible("7TDR.2"));
    EXPECT_FALSE(Visible("7TDR.6"));
    EXPECT_TRUE(gtk_widget_has_focus(Control("7TDR.1")));
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(Control("7TDR.2"))));
    EXPECT_NE(Log().find("Login (no user) button pressed.\n"), std::string::npos);
    driver->SaveScreenshot(Window(), "MainWindow-login-form");
}

// A device without bundles hides the Bundles tab only: the question before
// a flash update points the user at the help page, which stays a click away.
TEST_F(MainWindowTest, ADeviceWithoutBundlesKeepsTheHelpTab)
{
    GtkNotebook* notebook = GTK_NOTEBOOK(Control("7TDR.14"));
    std::vector<std::string> shown;
    for (int page = 0; page < gtk_notebook_get_n_pages(notebook); ++page) {
        GtkWidget* pane = gtk_notebook_get_nth_page(notebook, page);
        if (gtk_widget_get_visible(pane))
            shown.emplace_back(gtk_notebook_get_tab_label_text(notebook, pane));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Updates", "Help and Info"}));
    ASSERT_TRUE(ShowPage(2));
    EXPECT_TRUE(Visible("7TDR.14"));
    driver->SaveScreenshot(Window(), "MainWindow-help-without-bundles");
}

// The program's picture beside the login form keeps its shape: the round
// badge's drawn extent is as wide as it is high whatever the form does to
// the pane's height.
TEST_F(MainWindowTest, TheProgramPictureStaysRoundBesideTheLoginForm)
{
    ASSERT_TRUE(driver->Click(Control("7TDR.3")));
    ASSERT_TRUE(Visible("7TDR.1"));
    GtkWidget* pane = Control("7TDR.23");
    const std::string shot = driver->SaveScreenshot(Window(), "MainWindow-login-form-picture");
    ASSERT_FALSE(shot.empty());
    GdkPixbuf* image = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
    ASSERT_NE(image, nullptr);
    int x0 = 0;
    int y0 = 0;
    gtk_widget_translate_coordinates(pane, GTK_WIDGET(Window()), 0, 0, &x0, &y0);
    const int width = gtk_widget_get_allocated_width(pane);
    const int height = gtk_widget_get_allocated_height(pane);
    const int channels = gdk_pixbuf_get_n_channels(image);
    const auto pixel = [&](int x, int y) {
        const guchar* at =
            gdk_pixbuf_get_pixels(image) + (y0 + y) * gdk_pixbuf_get_rowstride(image) + (x0 + x) * channels;
        return static_cast<guint32>(at[0] << 16 | at[1] << 8 | at[2]);
    };
    // The pane's corner shows the window's background around the badge.
    const guint32 background = pixel(0, 0);
    int left = width;
    int right = -1;
    int top = height;
    int bottom = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (pixel(x, y) != background) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    g_object_unref(image);
    ASSERT_GE(right, left) << "the picture is drawn";
    EXPECT_NEAR(right - left, bottom - top, 2) << "pane " << width << "x" << height;
    EXPECT_NEAR(left + right, width - 1, 2) << "centred across";
    EXPECT_NEAR(top + bottom, height - 1, 2) << "centred down";
}

QvEVENT Request(i32 kind, i32 flags, const char* label, const char* operand, const char* description)
{
    return QvEVENT(QvDialogTndr_Main::kEventServerCommand, kind, flags, 0, 0, 0, 0, nullptr, label, operand,
                   description);
}

TEST_F(MainWindowTest, RequestsAreKeptByKindAndTheFirstDescriptionShows)
{
    ASSERT_EQ(window->PostEvent(Request(3, 0, "First three", "a", "Three, first")), kQvOK);
    ASSERT_EQ(window->PostEvent(Request(1, 0, "One", "https://example.invalid/", "The one")), kQvOK);
    ASSERT_EQ(window->PostEvent(Request(2, 0, "Two", "b", "Never kept")), kQvOK);
    ASSERT_EQ(window->PostEvent(Request(3, 0, "Second three", "c", "Three, second")), kQvOK);
    ASSERT_TRUE(driver->WaitUntil([this] { return window->GetServerRequests().size() == 3; }));
    driver->PumpFor(100);
    const auto& requests = window->GetServerRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]->Kind, 1u);
    EXPECT_STREQ(requests[1]->Label, "First three");
    EXPECT_STREQ(requests[2]->Label, "Second three");
    EXPECT_STREQ(requests[0]->Operand, "https://example.invalid/");
    EXPECT_EQ(LabelOf("7TDR.8"), "The one");
    EXPECT_NE(Log().find("Got server command request:\n"), std::string::npos);
    driver->SaveScreenshot(Window(), "MainWindow-server-request");
}

TEST_F(MainWindowTest, AServerNoticeShowsItsTextInABox)
{
    bool shown = false;
    driver->ExpectModal("Maintenance <b>tonight</b> %s", [&](GtkWindow* box) {
        shown = true;
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    });
    ASSERT_EQ(window->PostEvent(QvEVENT(QvDialogTndr_Main::kEventServerMessage, -2, 0, 0, 0, 0, 0, nullptr, nullptr,
                                        "Maintenance <b>tonight</b> %s")),
              kQvOK);
    EXPECT_TRUE(driver->WaitUntil([&] { return shown; }));
    EXPECT_NE(Log().find("Title=Quorvel Tandrel Msg=Maintenance <b>tonight</b> %s"), std::string::npos);
}

// The settings window refuses what is out of range, keeps a value that
// changed and tells about the restart; an unchanged value or Cancel does
// nothing.
TEST_F(MainWindowTest, TheSettingsTakeOnlyOneTo9999)
{
    constexpr const char* kInvalid = "Invalid entry.  Please enter a value between 1 and 9999.";
    constexpr const char* kRestart = "You must close and restart Quorvel Tandrel for these settings to take effect.";
    struct Row {
        const char* entry;
        bool refused;
        u32 stored;
        bool notice;
    } rows[] = {
        {"0", true, 60, false},   {"10000", true, 60, false}, {"", true, 60, false},       {"abc", true, 60, false},
        {"60", false, 60, false}, {"1", false, 1, true},      {"9999", false, 9999, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.entry);
        app.GetOptions().networkTimeout = 60;
        bool refusedSeen = false;
        bool noticeSeen = false;
        driver->ExpectModal("Prefs", [&](GtkWindow* prefs) {
            GtkWidget* field = driver->FindControl(prefs, "7TPR.1");
            gtk_editable_select_region(GTK_EDITABLE(field), 0, -1);
            driver->PressKey(field, GDK_KEY_Delete);
            if (*row.entry != '\0')
                driver->TypeText(field, row.entry);
            if (row.refused) {
                driver->ExpectModal(kInvalid, [&](GtkWindow* box) {
                    refusedSeen = true;
                    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
                });
                driver->Click(driver->FindControl(prefs, "7TPR.2"));
                driver->WaitUntil([&] { return refusedSeen; });
                driver->SaveScreenshot(prefs, "Prefs-refused");
                driver->Click(driver->FindControl(prefs, "7TPR.3"));
            } else {
                if (row.notice)
                    driver->ExpectModal(kRestart, [&](GtkWindow* box) {
                        noticeSeen = true;
                        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
                    });
                driver->Click(driver->FindControl(prefs, "7TPR.2"));
            }
        });
        ASSERT_EQ(window->PostEvent(QvEVENT(QvDialogTndr_Main::kEventPreferences)), kQvOK);
        ASSERT_TRUE(driver->WaitUntil([&] {
            return (row.refused ? refusedSeen : true) && (row.notice ? noticeSeen : true) &&
                   window->GetEventNesting() == 0 && driver->FindWindow("Prefs") == nullptr;
        }));
        EXPECT_EQ(refusedSeen, row.refused);
        EXPECT_EQ(noticeSeen, row.notice);
        EXPECT_EQ(app.GetOptions().networkTimeout, row.stored);
    }
}

TEST(PrefsEntryTest, TheFieldReadsAsADecimalNumberOrZero)
{
    EXPECT_EQ(QvDialogTndr_Prefs::ParseEntry(""), 0u);
    EXPECT_EQ(QvDialogTndr_Prefs::ParseEntry("abc"), 0u);
    EXPECT_EQ(QvDialogTndr_Prefs::ParseEntry("42"), 42u);
    EXPECT_EQ(QvDialogTndr_Prefs::ParseEntry(" 7x"), 7u);
    EXPECT_GT(QvDialogTndr_Prefs::ParseEntry("99999999999999999999"), 9999u);
}

}  // namespace
