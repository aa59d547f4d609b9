// The power-cycle dialog over the simulated USB bus: the texts for each kind
// of device, the watched device's return ending the run after the settling
// second, other devices leaving it open, Cancel, and an arrival at the end of
// a cancelled run never ending a later run.
#include "QvDialog_HWPowerCycle.h"

#include "DeviceNameTable.h"
#include "QvClockScale.h"
#include "QvDeviceIds.h"
#include "QvSimTestWorld.h"
#include "QvUsbVendorId.h"
#include "QvWaitUntil.h"
#include "support/QvStandardDialogTest.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

constexpr u16 kPedal = 0x5057;
constexpr u32 kPedalLocation = 0x14200000;
constexpr u32 kOtherLocation = 0x14300000;
constexpr u32 kForeignLocation = 0x14400000;

// The pedal, another of the maker's devices and another maker's device with
// the pedal's product id, all unplugged at first.
const char kScenario[] = R"(<quorvel-sim>
<device id="pedal" present="false">
  <usb product="0x5057" location="0x14200000" name="Quorvel Pedal"/>
</device>
<device id="other" present="false">
  <usb product="0x5058" location="0x14300000" name="Quorvel Other"/>
</device>
<device id="lookalike" present="false">
  <usb vendor="0x046D" product="0x5057" location="0x14400000" name="Lookalike"/>
</device>
</quorvel-sim>
)";

struct TextsCase {
    u16 productId;
    const char* title;
    const char* instructionStart;
};

TEST(PowerCycleTextsTest, TheDeviceKindChoosesTheTexts)
{
    const TextsCase cases[] = {
        {0x4141, "Disconnect/Connect USB Cable",
         "Please close any currently running recording programs, then disconnect the USB cable"},
        {0x4145, "Disconnect/Connect USB Cable",
         "Please close any currently running recording programs, then disconnect the USB cable"},
        {0x4146, "Turn Off/Turn On Device",
         "Please close any currently running recording programs, then turn off your"},
        {0x4153, "Disconnect/Connect USB Cable",
         "Please close any currently running recording programs, then disconnect the USB cable"},
        {0x534D, "Disconnect/Connect USB Cable",
         "Please close any currently running recording programs, then disconnect the USB cable"},
        {0x414D, "Disconnect/Connect Power Cable",
         "Please close any currently running recording programs, then disconnect the power cable"},
        {0x4159, "Disconnect/Connect Power Cable",
         "Please close any currently running recording programs, then disconnect the power cable"},
        {0x4154, "Turn Off/Turn On Device",
         "Please close any currently running recording programs, then turn off your"},
        {0x0000, "Turn Off/Turn On Device",
         "Please close any currently running recording programs, then turn off your"},
    };
    for (const TextsCase& c : cases) {
        SCOPED_TRACE(c.productId);
        const QvPowerCycleTexts texts = QvPowerCycleTextsFor(c.productId);
        EXPECT_STREQ(texts.title, c.title);
        EXPECT_EQ(std::string(texts.instruction).rfind(c.instructionStart, 0), 0u);
    }
    EXPECT_STREQ(QvPowerCycleTextsFor(0x4159).hint,
                 "(Click Cancel if you've reconnected the power cable and still see this dialog)");
}

class PowerCycleDialogTest : public QvStandardDialogTest {
protected:
    PowerCycleDialogTest() : world(kScenario) {}

    void SetUp() override
    {
        QvStandardDialogTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(world.Started()) << world.Error();
        ASSERT_EQ(PzDevice::Init(PzDevice::kUpdaterAppId), kQvOK);
        deviceUnit = true;
    }
    void TearDown() override
    {
        if (deviceUnit) {
            EXPECT_EQ(PzDevice::Terminate(), kQvOK);
        }
        QvStandardDialogTest::TearDown();
    }

    // Runs the dialog watching the pedal; answer runs once it shows.
    i32 Watch(QvDialog_HWPowerCycle& dialog, std::function<void(GtkWindow*)> answer)
    {
        driver->ExpectModal("HWPowerCycle", std::move(answer));
        return driver->RunModal([&] { return dialog.RunWithUSBWatch(kPedal, QvUSB_VENDOR_ID); });
    }

    // Whether the USB list holds a device at location.
    static bool Listed(u32 location)
    {
        QvArray<QvUSBDevice*> devices(8, 8);
        PzDevice::GetUSBDeviceManager()->GetDeviceList(devices);
        for (u32 i = 0; i < devices.GetCount(); ++i) {
            if ((*devices.Get(i))->info.locationId == location)
                return true;
        }
        return false;
    }

    // Plugs the device and waits until its arrival has been told (callbacks
    // run within the pass that lists it), running the main context meanwhile.
    void PlugAndWait(const char* device, u32 location)
    {
        ASSERT_TRUE(world.World().Plug(device));
        ASSERT_TRUE(driver->WaitUntil([&] { return Listed(location); }));
    }

    QvScopedTimeScale timeScale;
    QvSimTestWorld world;
    bool deviceUnit = false;
};

TEST_F(PowerCycleDialogTest, TheWatchedDeviceEndsTheRunAfterTheSettlingSecond)
{
    QvDialog_HWPowerCycle dialog(nullptr);
    u64 plugged = 0;
    const i32 result = Watch(dialog, [&](GtkWindow* window) {
        EXPECT_EQ(std::string(gtk_window_get_title(window)), "Disconnect/Connect USB Cable");
        const std::string instruction = gtk_label_get_text(GTK_LABEL(dialog.GetControl(1)));
        EXPECT_NE(instruction.find(std::string("from your ") + GetMIDIDeviceName(USBID_To_MIDIID(kPedal)) + ", wait"),
                  std::string::npos)
            << instruction;
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(dialog.GetControl(2))),
                     "(Click Cancel if you've plugged in the USB cable and still see this dialog)");
        EXPECT_FALSE(driver->SaveScreenshot(window, "HWPowerCycle").empty());
        plugged = QvClock::NowMs();
        ASSERT_TRUE(world.World().Plug("pedal"));
    });
    EXPECT_EQ(result, kQvDlgResultOK);
    EXPECT_GE(QvClock::NowMs() - plugged, QvDialog_HWPowerCycle::kSettleMs);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(dialog.GetWndRef())));
}

// Notes the arrival at the lookalike's location; registered after the dialog's
// callback, so it runs after it in the same pass.
void ForeignAdded(QvUSBDevice* device, bool added, void* context)
{
    if (added && device != nullptr && device->info.locationId == kForeignLocation)
        static_cast<std::atomic<bool>*>(context)->store(true);
}

TEST_F(PowerCycleDialogTest, OtherDevicesLeaveItOpenAndCancelEndsIt)
{
    QvUSBDeviceManager& manager = *PzDevice::GetUSBDeviceManager();
    QvDialog_HWPowerCycle dialog(nullptr);
    const QvStopwatch stopwatch;
    std::atomic<bool> foreignSeen{false};
    u32 seen = 0;
    const i32 result = Watch(dialog, [&](GtkWindow* window) {
        seen = manager.RegisterCallback(ForeignAdded, &foreignSeen);
        PlugAndWait("other", kOtherLocation);
        PlugAndWait("lookalike", kForeignLocation);
        // Whatever the lookalike's arrival queued has had the settling time to
        // end the run before the window is checked and Cancel pressed.
        ASSERT_TRUE(driver->WaitUntil([&] { return foreignSeen.load(); }));
        const u64 delivered = QvClock::NowMs();
        ASSERT_TRUE(driver->WaitUntil([&] { return QvClock::NowMs() - delivered > QvDialog_HWPowerCycle::kSettleMs; }));
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
        EXPECT_TRUE(driver->Click(dialog.GetControl(3)));
    });
    manager.UnregisterCallback(seen);
    EXPECT_EQ(result, kQvDlgResultCancel);
    EXPECT_GE(stopwatch.ClockMs(), QvDialog_HWPowerCycle::kSettleMs);
}

// The watched device's arrival held back until Cancel has ended the run, then
// let through before the run's caller stops watching: the latest moment an
// arrival can race with Cancel.
class LateArrival {
public:
    // Registered before the dialog's own callback, so it runs first.
    static void Hold(QvUSBDevice* device, bool added, void* context)
    {
        auto* self = static_cast<LateArrival*>(context);
        if (added && device->info.locationId == kPedalLocation) {
            EXPECT_TRUE(QvWaitUntil([&] { return self->released.load(); }));
        }
    }
    // Registered after the dialog's callback: that one has run.
    static void Passed(QvUSBDevice* device, bool added, void* context)
    {
        if (added && device->info.locationId == kPedalLocation)
            static_cast<LateArrival*>(context)->passed = true;
    }
    std::atomic<bool> released{false};
    std::atomic<bool> passed{false};
};

// Lets the held arrival through as the run ends and waits until the dialog's
// callback has seen it.
class RacedPowerCycle : public QvDialog_HWPowerCycle {
public:
    using QvDialog_HWPowerCycle::QvDialog_HWPowerCycle;
    void OnDestroy() override
    {
        if (arrival == nullptr)
            return;
        arrival->released = true;
        EXPECT_TRUE(QvWaitUntil([&] { return arrival->passed.load(); }));
        arrival = nullptr;
        QvDialog_HWPowerCycle::OnDestroy();
    }
    LateArrival* arrival = nullptr;
};

TEST_F(PowerCycleDialogTest, AnArrivalAfterCancelNeverEndsALaterRun)
{
    QvUSBDeviceManager& manager = *PzDevice::GetUSBDeviceManager();
    LateArrival arrival;
    RacedPowerCycle dialog(nullptr);
    dialog.arrival = &arrival;
    const u32 hold = manager.RegisterCallback(LateArrival::Hold, &arrival);
    u32 passed = 0;
    const i32 cancelled = Watch(dialog, [&](GtkWindow*) {
        passed = manager.RegisterCallback(LateArrival::Passed, &arrival);
        ASSERT_TRUE(world.World().Plug("pedal"));
        EXPECT_TRUE(driver->Click(dialog.GetControl(3)));
    });
    manager.UnregisterCallback(hold);
    manager.UnregisterCallback(passed);
    EXPECT_EQ(cancelled, kQvDlgResultCancel);
    EXPECT_TRUE(arrival.passed);
    // The next run shows and waits for the user.
    bool shown = false;
    const i32 later = Watch(dialog, [&](GtkWindow* window) {
        shown = gtk_widget_get_visible(GTK_WIDGET(window));
        EXPECT_TRUE(driver->Click(dialog.GetControl(3)));
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(later, kQvDlgResultCancel);
}

}  // namespace
