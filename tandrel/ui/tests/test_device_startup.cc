// The device dialogs in the updater's start-up, end to end: the program's
// windows (QvTndrUi) answer the device scan of an application started in
// process over a simulated world, with the port scan's window run to its end
// and the exit question answered through the layer's alert runner; and the
// program quitting (as on a quit signal) while each of them waits.
#include "DeviceNameTable.h"
#include "QvClockScale.h"
#include "QvDialogLayer.h"
#include "QvMessageBox.h"
#include "QvModalRuns.h"
#include "QvOstrapDialog.h"
#include "QvScopeExit.h"
#include "QvSimTestWorld.h"
#include "QvSystemUtils.h"
#include "QvTandrelDevice.h"
#include "QvTestDisplay.h"
#include "QvTndrHWDeviceSource.h"
#include "QvTndrLogFiles.h"
#include "QvTndrUi.h"
#include "QvWindowTestDriver.h"
#include "usb/QvUSBDevice.h"

#include "support/QvTndrAppTest.h"
#include "support/QvRecordedAlerts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The test time scale with a floor of 0.1: a scale of 0.02 becomes 0.1 here, while 0.5 stays 0.5.
// The fixture applies it through its scale member.
constexpr double kReplyScale = kQvTestTimeScale > 0.1 ? kQvTestTimeScale : 0.1;

// Builds one simulated unit as XML. Two units differ only in id and USB location; product, MIDI id
// and port names are the same, so the location is what the tests use to tell which unit was
// chosen.
std::string Unit(const char* id, const char* location)
{
    return std::string("<device id=\"") + id + "\"><usb product=\"0x414B\" location=\"" + location +
           "\" name=\"Palomir P6\"/><midi device-id=\"0xC0001\" version=\"1.20\"><platform-port device=\"Palomir P6\" "
           "source=\"Palomir P6 Out\" destination=\"Palomir P6 In\"/></midi></device>\n";
}

using Alerts = QvRecordedAlerts;

class DeviceStartUpTest : public QvTndrAppTest {
protected:
    void SetUp() override
    {
        std::string problem;
        // This check comes before the driver is created: a skip leaves driver empty, and TearDown,
        // which still runs after a skip, uses that to know there is nothing to undo.
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        QvSystemUtils::SetDeviceNameProvider(GetMIDIDeviceName);
        driver.emplace();
        const std::string resources = BundlePath() + "/Contents/Resources/";
        // Without a recursive option this copies only the files directly in main, and it throws if
        // the copy fails. It has to precede the dialog layer's start, which is given this folder.
        fs::copy(QV_TANDREL_RESOURCES_DIR "/main", resources + "main");
        QvDialogLayerSettings settings;
        settings.interfaceFolder = resources;
        ASSERT_EQ(QvDialogLayer::Start(std::move(settings)), kQvOK);
        app.ScanDevices();
        app.SetUi(&ui);
        Alerts::Reset();
        // The runner replaced here is kept so that TearDown can put it back for later tests.
        previousRunner = QvSetAlertRunner(&Alerts::Run);
    }

    void TearDown() override
    {
        if (!driver)
            return;
        static_cast<void>(QvSetAlertRunner(previousRunner));
        // The app was given a raw pointer to the window, so it is cleared before the window is
        // ended and destroyed.
        app.SetMainWindow(nullptr);
        if (window)
            window->EndDlg(kQvDlgResultCancel);
        window.reset();
        // ui is a member of this fixture and is destroyed before the inherited app, so the app
        // must let go of it here.
        app.SetUi(nullptr);
        driver.reset();
        QvSystemUtils::SetDeviceNameProvider(nullptr);
    }

    // Runs start-up; the port scan's window runs to its end first.
    QvResult RunStartUp()
    {
        // The empty handler presses nothing, so the scan window has to end by itself.
        driver->ExpectModal("MIDIScanBoxAll", [](GtkWindow*) {});
        return driver->RunModal([this] { return StartUp(app); }, 30000);
    }

    QvScopedTimeScale scale{kReplyScale};
    // Members are built in the order declared: ui takes the address of source, so source must stay
    // above it.
    QvTndrHWDeviceSource source{app};
    QvTndrUi ui{app, &source};
    std::unique_ptr<QvOstrapDialog> window;
    QvAlertRunner previousRunner = nullptr;
    std::optional<QvWindowTestDriver> driver;
};

TEST_F(DeviceStartUpTest, TwoDevicesShowTheListAndTheChosenRowBecomesTheDevice)
{
    QvSimTestWorld world("<quorvel-sim>\n" + Unit("first", "0x14100000") + Unit("second", "0x14200000") +
                         "</quorvel-sim>\n");
    ASSERT_TRUE(world.Started()) << world.Error();
    // Registered before start-up runs, because the list opens inside that call. Rows count from 0,
    // so row 1 is the second unit, at 0x14200000.
    driver->ExpectModal("DeviceList", [this](GtkWindow* window) {
        GtkWidget* list = driver->FindControl(window, "7TDL.1");
        ASSERT_TRUE(driver->SelectItem(list, 1));
        ASSERT_TRUE(driver->Click(driver->FindControl(window, "7TDL.3")));
    });
    ASSERT_EQ(RunStartUp(), kQvOK);
    const QvTandrelDevice* current = app.GetHWMgr().GetCurrentDevice();
    ASSERT_NE(current, nullptr);
    // Both units report this id, so it only shows that a unit was identified; the location below
    // proves which row was taken.
    EXPECT_EQ(current->GetDeviceID(), 0xC0001u);
    ASSERT_NE(current->GetUSBDevice(), nullptr);
    EXPECT_EQ(current->GetUSBDevice()->info.locationId, 0x14200000u);
    app.ExitInstance();
}

// The row chosen in the list, by its USB location.
void ChooseRow(QvWindowTestDriver& driver, int row)
{
    // Only registers the handlers; the windows open later, so this must be called before the click
    // that starts the scan. The handler outlives this call, hence row is captured by value.
    driver.ExpectModal("MIDIScanBoxAll", [](GtkWindow*) {});
    driver.ExpectModal("DeviceList", [&driver, row](GtkWindow* list) {
        ASSERT_TRUE(driver.SelectItem(driver.FindControl(list, "7TDL.1"), row));
        ASSERT_TRUE(driver.Click(driver.FindControl(list, "7TDL.3")));
    });
}

TEST_F(DeviceStartUpTest, ChangeDeviceShowsTheListAndTheChosenRowReplacesTheDevice)
{
    QvSimTestWorld world("<quorvel-sim>\n" + Unit("first", "0x14100000") + Unit("second", "0x14200000") +
                         "</quorvel-sim>\n");
    ASSERT_TRUE(world.Started()) << world.Error();
    driver->ExpectModal("DeviceList", [this](GtkWindow* list) {
        ASSERT_TRUE(driver->Click(driver->FindControl(list, "7TDL.3")));  // the first row, selected
    });
    ASSERT_EQ(RunStartUp(), kQvOK);
    const QvTandrelDevice* first = app.GetHWMgr().GetCurrentDevice();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetUSBDevice()->info.locationId, 0x14100000u);

    // Held by the fixture rather than the test, so TearDown still ends the window when an
    // assertion returns early.
    window = ui.CreateMainWindow();
    ASSERT_EQ(window->DoModeless(false), kQvOK);
    app.SetMainWindow(window.get());
    GtkWidget* change = driver->FindControl(window->GetWndRef(), "7TDR.13");
    ASSERT_NE(change, nullptr);
    ASSERT_STREQ(gtk_button_get_label(GTK_BUTTON(change)), "Change Device...");
    ChooseRow(*driver, 1);
    ASSERT_TRUE(driver->Click(change));
    // Read straight after the click, so the scan and the list must both have run to their end
    // within it.
    const QvTandrelDevice* second = app.GetHWMgr().GetCurrentDevice();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetUSBDevice()->info.locationId, 0x14200000u);
}

TEST_F(DeviceStartUpTest, NoDeviceShowsTheStartUpDialogWhoseCancelAsksBeforeEndingStartUp)
{
    QvSimTestWorld world("<quorvel-sim>\n</quorvel-sim>\n");
    ASSERT_TRUE(world.Started()) << world.Error();
    // One answer for each press of Cancel: the first gets No and the dialog stays, the second gets
    // Yes and start-up ends.
    Alerts::answers = {"No", "Yes"};
    driver->ExpectModal("NoDevices_Startup", [this](GtkWindow* window) {
        GtkWidget* cancel = driver->FindControl(window, "7TND.4");
        ASSERT_TRUE(driver->Click(cancel));
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));  // No keeps it
        ASSERT_TRUE(driver->Click(cancel));
    });
    EXPECT_EQ(RunStartUp(), kQvTndrErrNoDevice);
    EXPECT_EQ(Alerts::messages.size(), 2u);
    EXPECT_EQ(app.GetHWMgr().GetCurrentDevice(), nullptr);
    // One exit sequence: the log's trailer is written once.
    const std::string log = QvReadTestFile(LogPath()).value_or("");
    const std::string trailer(QvTndrLogFiles::Trailer());
    const size_t first = log.find(trailer);
    ASSERT_NE(first, std::string::npos) << log;
    // Searching from first + 1 skips the copy already found: with the trailer at 500, the search
    // resumes at 501 and finds any later one.
    EXPECT_EQ(log.find(trailer, first + 1), std::string::npos) << log;
}

// The program quits (a quit signal answers the open windows as Cancel, as
// here) while a window of the device scan waits for the user: the window
// ends at once, asks nothing more (no exit question, no later window) and
// start-up ends without a device.
class DeviceStartUpQuitTest : public DeviceStartUpTest, public testing::WithParamInterface<const char*> {};

TEST_P(DeviceStartUpQuitTest, AQuitWhileTheWindowWaitsEndsStartUpWithoutAQuestion)
{
    const std::string name = GetParam();
    // The list needs two units to choose between; the other two windows are reached with no device
    // at all.
    QvSimTestWorld world(name == "DeviceList" ? "<quorvel-sim>\n" + Unit("first", "0x14100000") +
                                                    Unit("second", "0x14200000") + "</quorvel-sim>\n"
                                              : "<quorvel-sim>\n</quorvel-sim>\n");
    ASSERT_TRUE(world.Started()) << world.Error();
    // The quit state is reached through static calls and would outlast this test, so it is ended
    // on every way out, including a failed assertion.
    const QvScopeExit runOn([] { QvModalRuns::EndQuit(); });
    bool shown = false;
    // When the scan window is itself the one under test, the handler below covers it, and a second
    // one for the same name must not be registered.
    if (name != "MIDIScanBoxAll")
        driver->ExpectModal("MIDIScanBoxAll", [](GtkWindow*) {});
    driver->ExpectModal(name, [&shown](GtkWindow*) {
        shown = true;
        QvModalRuns::BeginQuit();
    });
    // Calls StartUp directly, since RunStartUp would add its own scan window handler in every
    // case.
    EXPECT_EQ(driver->RunModal([this] { return StartUp(app); }, 30000), kQvTndrErrNoDevice);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(Alerts::messages.empty()) << testing::PrintToString(Alerts::messages);
    EXPECT_EQ(app.GetHWMgr().GetCurrentDevice(), nullptr);
}

// Each value is both the window name to expect and, in the test, the key that picks the simulated
// world.
INSTANTIATE_TEST_SUITE_P(ScanWindows, DeviceStartUpQuitTest,
                         testing::Values("MIDIScanBoxAll", "NoDevices_Startup", "DeviceList"));

}  // namespace
