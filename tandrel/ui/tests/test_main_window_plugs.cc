// The main window over a simulated world: the current USB device unplugged
// and plugged in again (a driver-served one also before the device manager
// hears of either, or back before its description has a control), a device
// that comes back silent, and the re-scan through the window, after which a
// plug reaches the window again. The window reads the application device
// manager's device, as in the program.
#include "DeviceNameTable.h"
#include "QvCaptureSink.h"
#include "QvDeviceDescription.h"
#include "QvDeviceManagerMac.h"
#include "QvDeviceMgrBase.h"
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvSimTestWorld.h"
#include "QvSystemUtils.h"
#include "QvTandrelDevice.h"
#include "QvTestDisplay.h"
#include "QvTndrHWDeviceSource.h"
#include "QvWindowTestDriver.h"
#include "SimUsbBus.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include "support/QvMainWindowTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace {

constexpr const char* kUnitName = "Palomir P6";
constexpr u32 kUnitId = 0xC0001;
constexpr const char* kNotConnected = "\n(Not Connected)";
constexpr const char* kCommError = "\n(Communications Error)";

constexpr u16 kUnitProduct = 0x414B;

// One unit of the maker on USB with its MIDI on the platform's ports, and a
// receiver of another maker.
const char kWorld[] = R"(<quorvel-sim>
<device id="palomir">
  <usb product="0x414B" location="0x14100000" name="Palomir P6" serial="PM600042"/>
  <midi device-id="0xC0001" version="1.20">
    <platform-port device="Palomir P6" source="Palomir P6 Out" destination="Palomir P6 In"/>
  </midi>
</device>
<device id="other">
  <usb vendor="0x046D" product="0xC52B" location="0x14400000" name="Receiver"/>
</device>
</quorvel-sim>
)";

// The device list picks the first candidate; counts its asking.
class PickFirstUi : public QvTndrNoUi {
public:
    i32 RunDevices(std::vector<std::unique_ptr<QvTandrelDevice>>& candidates, bool,
                   QvTandrelDevice*& selection) override
    {
        ++asked;
        if (candidates.empty())
            return kQvDlgResultCancel;
        selection = candidates.front().get();
        return kQvDlgResultOK;
    }
    int asked = 0;
};

class MainWindowPlugTest : public QvMainWindowTest {
protected:
    MainWindowPlugTest(std::string scenario = kWorld, u16 product = kUnitProduct, const char* deviceId = "palomir",
                       std::string name = kUnitName)
        : scenario(std::move(scenario)), product(product), deviceId(deviceId), name(std::move(name))
    {
    }

    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        ASSERT_TRUE(StartWorld(scenario, true));
        ASSERT_TRUE(StartDialogLayer());
        UseUi(&ui);
        ASSERT_EQ(StartUp(app), kQvOK);
        // The device start-up's scan would have taken.
        QvUSBDevice* usb = UnitUSBDevice();
        ASSERT_NE(usb, nullptr);
        std::vector<std::unique_ptr<QvTandrelDevice>> made;
        app.GetHWMgr().CreateDevice(usb, made);
        ASSERT_EQ(made.size(), 1u);
        app.GetHWMgr().ConnectDevice(std::move(made.front()));
        ASSERT_TRUE(ShowWindow(&devices));
        ASSERT_EQ(DeviceName(), name);
        ASSERT_NE(app.GetHWMgr().GetCurrentDevice()->GetMIDIInPort(), nullptr);
    }

    QvUSBDevice* UnitUSBDevice()
    {
        QvArray<QvUSBDevice*> list(8, 8);
        PzDevice::GetUSBDeviceManager()->GetDeviceList(list);
        for (u32 i = 0; i < list.GetCount(); ++i)
            if ((*list.Get(i))->info.productId == product)
                return *list.Get(i);
        return nullptr;
    }
    std::string DeviceName() const { return LabelOf("7TDR.11"); }
    bool Sensitive(const char* id) const { return gtk_widget_get_sensitive(driver->FindControl(Window(), id)); }
    // Waits until the device panel's name is text.
    bool PanelShows(const std::string& text)
    {
        return driver->WaitUntil([&] { return DeviceName() == text && window->GetEventNesting() == 0; });
    }
    static bool Traced(const QvCaptureSink& sink, const std::string& line, u32 level)
    {
        const std::vector<std::string> lines = sink.LinesAtLevel(level);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    const std::string scenario;
    const u16 product;
    const char* const deviceId;
    const std::string name;
    // The unit answers its identity inquiry within the inquiry's time.
    QvScopedTimeScale scale{kQvTestTimeScale > 0.1 ? kQvTestTimeScale : 0.1};
    PickFirstUi ui;
    QvTndrHWDeviceSource devices{app};
};

// The same with a unit that the maker's driver serves, its MIDI on the
// platform's ports under its USB MIDI name.
std::string DriverWorld()
{
    const std::string port = GetMIDIDeviceName(0x80005);
    return R"(<quorvel-sim>
<driver-bundle id="com.quorvel.driver.zraudio" version="4.2.1"/>
<device id="rack">
  <usb product="0x4144" location="0x14100000" name="Quorvel Rack" served="driver"/>
  <driver unique-id="QV-RACK-1"/>
  <secure-element esn="0x00012345" version="1.10" iop-version="0.20" iop-checksum="0x4C2A"/>
  <midi device-id="0x80005" version="1.20">
    <platform-port device=")" +
           port + R"(" source=")" + port + R"( Out" destination=")" + port + R"( In"/>
  </midi>
</device>
</quorvel-sim>
)";
}

class MainWindowDriverPlugTest : public MainWindowPlugTest {
protected:
    MainWindowDriverPlugTest() : MainWindowPlugTest(DriverWorld(), 0x4144, "rack", GetMIDIDeviceName(0x80005)) {}

    void SetUp() override
    {
        MainWindowPlugTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        auto* deviceManager = dynamic_cast<QvDeviceManagerMac*>(QvDeviceMgrBase::GetInstance());
        ASSERT_NE(deviceManager, nullptr);
        managerPort = deviceManager->NotificationPort();
        ASSERT_TRUE(managerPort);
        bus = SimUsbBus::Current();
        ASSERT_TRUE(bus);
        description = app.GetHWMgr().GetCurrentDevice()->GetUSBDevice()->GetDescription();
        ASSERT_NE(description, nullptr);
    }
    void TearDown() override
    {
        if (bus)
            HoldDeviceManager(false);
        MainWindowPlugTest::TearDown();
    }
    // The device manager's notifications held or let through: while held,
    // the USB list's reports come first.
    void HoldDeviceManager(bool held) { bus->HoldNotifications(managerPort, held); }

    std::shared_ptr<QvIONotificationPort> managerPort;
    std::shared_ptr<SimUsbBus> bus;
    const QvDeviceDescription* description = nullptr;  // the unit's
};

TEST_F(MainWindowDriverPlugTest, TheServedUnitLeavesAndComesBack)
{
    QvTandrelDevice* current = app.GetHWMgr().GetCurrentDevice();
    ASSERT_TRUE(world->World().Unplug(deviceId));
    ASSERT_TRUE(PanelShows(name + kNotConnected)) << DeviceName();
    ASSERT_TRUE(world->World().Plug(deviceId));
    ASSERT_TRUE(PanelShows(name)) << DeviceName();
    EXPECT_TRUE(current->IsConnected());
    EXPECT_EQ(current->GetCommError(), kQvOK);
}

// The device manager hears of the unplug and the plug only after the window
// has shown both: the panel takes them from the USB list's reports alone.
TEST_F(MainWindowDriverPlugTest, TheServedUnitOutAndBackBeforeTheDeviceManagerHears)
{
    QvTandrelDevice* current = app.GetHWMgr().GetCurrentDevice();
    HoldDeviceManager(true);
    ASSERT_TRUE(world->World().Unplug(deviceId));
    EXPECT_TRUE(PanelShows(name + kNotConnected)) << DeviceName();
    EXPECT_TRUE(description->IsConnected());
    ASSERT_TRUE(world->World().Plug(deviceId));
    EXPECT_TRUE(PanelShows(name)) << DeviceName();
    EXPECT_EQ(current->GetCommError(), kQvOK);
    HoldDeviceManager(false);
    // What the device manager then does changes nothing shown.
    driver->PumpFor(500);
    EXPECT_EQ(DeviceName(), name);
    EXPECT_TRUE(current->IsConnected());
}

// The unit is back before the device manager gives its description a
// control again: the window hears of it once the unit can be reached.
TEST_F(MainWindowDriverPlugTest, TheServedUnitBackBeforeItsDescriptionReconnectsIsShownOnceItIs)
{
    QvTandrelDevice* current = app.GetHWMgr().GetCurrentDevice();
    ASSERT_TRUE(world->World().Unplug(deviceId));
    ASSERT_TRUE(PanelShows(name + kNotConnected)) << DeviceName();
    ASSERT_TRUE(driver->WaitUntil([&] { return !description->IsConnected(); }));
    HoldDeviceManager(true);
    ASSERT_TRUE(world->World().Plug(deviceId));
    ASSERT_TRUE(driver->WaitUntil([&] { return UnitUSBDevice() != nullptr; }));
    // The window's events run meanwhile: an arrival told now would be asked
    // of a unit that cannot answer yet.
    driver->PumpFor(300);
    HoldDeviceManager(false);
    ASSERT_TRUE(PanelShows(name)) << DeviceName();
    EXPECT_TRUE(current->IsConnected());
    EXPECT_EQ(current->GetCommError(), kQvOK);
}

TEST_F(MainWindowPlugTest, TheCurrentUSBDeviceLeavesAndComesBack)
{
    QvCaptureSink sink;
    QvTandrelDevice* current = app.GetHWMgr().GetCurrentDevice();
    QvUSBDevice* usb = current->GetUSBDevice();
    ASSERT_TRUE(world->World().Unplug("palomir"));
    ASSERT_TRUE(PanelShows(std::string(kUnitName) + kNotConnected));
    EXPECT_TRUE(Traced(sink, std::string("Disconnecting from device: ") + kUnitName + "\n", 1));
    driver->SaveScreenshot(Window(), "MainWindow-not-connected");

    ASSERT_TRUE(world->World().Plug("palomir"));
    ASSERT_TRUE(PanelShows(kUnitName)) << DeviceName();
    EXPECT_TRUE(Traced(sink, std::string("Connecting to device: ") + kUnitName + "\n", 1));
    // The same device, connected again, its versions read anew.
    EXPECT_EQ(app.GetHWMgr().GetCurrentDevice(), current);
    EXPECT_EQ(current->GetUSBDevice(), usb);
    EXPECT_TRUE(current->IsConnected());
    EXPECT_EQ(current->GetCommError(), kQvOK);
    EXPECT_EQ(current->GetDeviceID(), kUnitId);
    driver->SaveScreenshot(Window(), "MainWindow-plugged-again");
}

TEST_F(MainWindowPlugTest, AnotherUSBDeviceDoesNotReachTheWindow)
{
    QvCaptureSink sink;
    ASSERT_TRUE(world->World().Unplug("other"));
    ASSERT_TRUE(world->World().Plug("other"));
    // The plug is through once the unit's own removal, after it, is shown.
    ASSERT_TRUE(world->World().Unplug("palomir"));
    ASSERT_TRUE(PanelShows(std::string(kUnitName) + kNotConnected));
    EXPECT_FALSE(Traced(sink, "Disconnecting from device: Receiver\n", 1));
    EXPECT_FALSE(Traced(sink, "Connecting to device: Receiver\n", 1));
}

TEST_F(MainWindowPlugTest, ADeviceThatComesBackSilentShowsACommunicationsError)
{
    ASSERT_TRUE(world->World().Unplug("palomir"));
    ASSERT_TRUE(PanelShows(std::string(kUnitName) + kNotConnected));
    ASSERT_TRUE(world->World().SetFault("palomir", "silent", 0));
    ASSERT_TRUE(world->World().Plug("palomir"));
    ASSERT_TRUE(PanelShows(std::string(kUnitName) + kCommError)) << DeviceName();
    const QvTandrelDevice* current = app.GetHWMgr().GetCurrentDevice();
    EXPECT_LT(current->GetCommError(), 0);
    EXPECT_FALSE(Sensitive("7PN1.1"));
    EXPECT_FALSE(Sensitive("7PN1.2"));
    driver->SaveScreenshot(Window(), "MainWindow-communications-error");
}

TEST_F(MainWindowPlugTest, AfterARescanAPlugReachesTheWindowAgain)
{
    const QvTandrelDevice* before = app.GetHWMgr().GetCurrentDevice();
    const u32 callback = window->GetUSBCallbackID();
    driver->ExpectModal("MIDIScanBoxAll", [](GtkWindow*) {});
    ASSERT_TRUE(driver->Click(driver->FindControl(Window(), "7TDR.13")));
    ASSERT_TRUE(driver->WaitUntil([&] { return ui.asked == 1 && window->GetEventNesting() == 0; }));
    // A new device object of the same unit, and a new registration.
    ASSERT_NE(app.GetHWMgr().GetCurrentDevice(), nullptr);
    EXPECT_NE(app.GetHWMgr().GetCurrentDevice(), before);
    EXPECT_EQ(app.GetHWMgr().GetCurrentDevice()->GetDeviceID(), kUnitId);
    EXPECT_NE(window->GetUSBCallbackID(), 0u);
    EXPECT_NE(window->GetUSBCallbackID(), callback);
    EXPECT_EQ(DeviceName(), kUnitName);

    ASSERT_TRUE(world->World().Unplug("palomir"));
    EXPECT_TRUE(PanelShows(std::string(kUnitName) + kNotConnected));
    ASSERT_TRUE(world->World().Plug("palomir"));
    EXPECT_TRUE(PanelShows(kUnitName));
}

}  // namespace
