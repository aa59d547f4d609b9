// A USB firmware job from its dispatch to the engine's end on the simulated
// world, through the program's own engine maker: the floor unit (USB product
// 0x5057) written through its secure element, a Lyrant guitar behind the
// Lyrant USB interface (0x534D) written through the interface's hardware,
// and the PL49 keyboard in its three phases. Each device, its store and its
// flash file come from a fixture tools/gen_usb_fixture.py wrote at build
// time; the run works on a copy of the store, which tools/check_fw_dump.py
// then compares with the fixture's truth. The agreement and the start alert
// are answered as the user would, the power-cycle instructions end when the
// world unplugs and replugs the unit. Screenshots at the agreement, during
// the run and at each outcome.
#include "DeviceNameTable.h"
#include "QvChildProcess.h"
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvDlgCtrlTyped.h"
#include "QvErrorText.h"
#include "QvHWUpdateEngine.h"
#include "QvMessageBox.h"
#include "QvSimTestWorld.h"
#include "QvStelkoHW.h"
#include "QvSystemUtils.h"
#include "QvTandrelDevice.h"
#include "QvTestDisplay.h"
#include "QvTndrHWDeviceSource.h"
#include "QvTndrHWMgr.h"
#include "QvWindowTestDriver.h"
#include "SimWorld.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include "support/QvMainWindowTest.h"
#include "support/QvRecordedAlerts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kFixtures = QV_USB_FLASH_E2E_FIXTURES;
constexpr const char* kItem = "USB Firmware";
constexpr const char* kUnit = "dev";  // the fixtures' device in the world
constexpr u16 kFloorProduct = 0x5057;
constexpr u16 kInterfaceProduct = 0x534D;
constexpr u32 kFloorId = 0x140000;
constexpr u32 kGuitarId = 0x70005;
constexpr u32 kInterfaceId = 0x700001;
constexpr u16 kKeyboardProduct = 0x4143;
constexpr u32 kKeyboardId = 0x80004;
// The I/O-processor version the generator's PL49 file carries.
constexpr u32 kKeyboardFileVersion = 0x01050000;
// The engines' waits stay long enough for a loaded machine.
constexpr double kWorldScale = 0.05;

// The system alerts: recorded (with the reason part), and answered with
// their first button.
using Alerts = QvRecordedAlerts;

class UsbFlashEndToEndTest : public QvMainWindowTest {
protected:
    // The fixture's folder name: usb_<engine>_<case>.
    virtual std::string Case() const = 0;
    std::string Fixture() const { return kFixtures + "/usb_" + Case(); }

    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        // The device's store is a copy, so the fixture serves every run.
        dump = home / "dump";
        fs::create_directories(dump);
        fs::copy_file(Fixture() + "/dump/store.bin", dump + "/store.bin");
        std::optional<std::string> scenario = QvReadTestFile(Fixture() + "/scenario.xml");
        ASSERT_TRUE(scenario.has_value()) << Fixture();
        const std::string store = Fixture() + "/dump/store.bin";
        const size_t at = scenario->find(store);
        ASSERT_NE(at, std::string::npos) << "the world names no store";
        scenario->replace(at, store.size(), dump + "/store.bin");
        ASSERT_TRUE(StartWorld(*scenario, true));
        ASSERT_TRUE(StartDialogLayer());
        ASSERT_EQ(StartUp(app), kQvOK);
        // An agreement that names its product.
        const std::string list = home / "eula.xml";
        ASSERT_TRUE(QvWriteTestFile(list, "<tandrel><eula>Terms of $PRODUCT.</eula></tandrel>"));
        ASSERT_EQ(app.GetReleaseDB().LoadXML(list.c_str()), kQvOK);
        ASSERT_TRUE(ShowWindow(&devices));
        Alerts::Reset();
        Alerts::onShow = [this](const QvPlatformAlert&) { statusAtAlert = StatusText(); };
        RunAlerts(&Alerts::Run);
    }

    void TearDown() override
    {
        EndWindow();
        Alerts::onShow = nullptr;
        app.GetHWMgr().ConnectDevice(nullptr);
        EndApplication();
    }

    // The device on the world's USB device of the product, as a scan finds
    // it: its hardware objects made over the device list's object.
    void Connect(u16 product, u32 id)
    {
        ASSERT_TRUE(driver->WaitUntil([product] { return ListedUSBDevice(product) != nullptr; }));
        _QvMIDI_DEVICE record;
        record.kind = kQvMIDIRecordIdentityReply;
        record.deviceId = id;
        record.version = 0x01000000;
        app.GetHWMgr().ConnectDevice(std::make_unique<QvTandrelDevice>(
            ListedUSBDevice(product), QvStringEx(), QvStringEx(), &record, PzMIDI::eMIDISys_CoreMIDI));
        ASSERT_EQ(app.GetHWMgr().GetDevice().GetDeviceID(), id);
    }

    std::string Image() const { return Fixture() + "/image.flash"; }

    // tools/check_fw_dump.py on the device's store against the fixture's
    // truth, expecting verdict: its exit status, 0 when the store is as
    // expected.
    int CheckStore(const char* verdict) const
    {
        return QvRunProgram(QV_PYTHON, {QV_FW_DUMP_CHECKER, Fixture() + "/truth", dump, "--expect", verdict},
                            QvChildProcess::Output::kInherited, 60000);
    }

    std::unique_ptr<JOB> UsbJob(const std::string& file)
    {
        QvTndrReleaseDB::SOFTWARE entry;
        entry.name = kItem;
        entry.type = 2;
        QvTndrReleaseDB::RELEASE release;
        release.id = 921;
        release.version = 0x01100000;
        auto job = std::make_unique<JOB>(JOB::kRelease, &entry, &release);
        job->LocalPath = file.c_str();
        return job;
    }

    // The agreement accepted (its product name noted), the start alert
    // answered OK.
    void AnswerAgreementAndStart(const std::string& shot, const char* startAlert)
    {
        driver->ExpectModal("EULABox", [this, shot](GtkWindow* agreement) {
            windows.push_back("EULABox");
            driver->SaveScreenshot(agreement, "UsbFlow-agreement-" + shot);
            QvDlgCtrl_Edit pane;
            pane.Attach(driver->FindControl(agreement, "XEUL.1"));
            QvStringEx text;
            EXPECT_EQ(pane.GetText(text), kQvOK);
            pane.Detach();
            agreementText = static_cast<const char*>(text);
            EXPECT_TRUE(driver->Click(driver->FindControl(agreement, "EULABox.accept")));
            EXPECT_TRUE(driver->Click(driver->FindControl(agreement, "XEUL.3")));
        });
        driver->ExpectModal(startAlert, [this, startAlert](GtkWindow* alert) {
            windows.push_back(startAlert);
            EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWU.2")));
        });
    }
    // The power-cycle instructions, ended as the unit is unplugged and
    // plugged in again.
    void AnswerPowerCycle(u16 product, const std::string& shot)
    {
        driver->ExpectModal("HWPowerCycle", [this, product, shot](GtkWindow* dialog) {
            windows.push_back("HWPowerCycle");
            driver->SaveScreenshot(dialog, "UsbFlow-power-cycle-" + shot);
            EXPECT_TRUE(world->World().Unplug(kUnit));
            EXPECT_TRUE(driver->WaitUntil([product] { return ListedUSBDevice(product) == nullptr; }));
            EXPECT_TRUE(world->World().Plug(kUnit));
        });
    }

    // Runs the job to its end, noting whether the run's status was shown.
    void RunToEnd(const std::string& file, const std::string& shot)
    {
        bool shotTaken = false;
        window->QueueJob(UsbJob(file));
        ASSERT_TRUE(driver->WaitUntil(
            [&] {
                if (!shotTaken && StatusText().rfind(std::string("Updating ") + kItem, 0) == 0) {
                    shotTaken = true;
                    driver->SaveScreenshot(Window(), "UsbFlow-running-" + shot);
                }
                return Idle() && window->GetEventNesting() == 0;
            },
            60000));
        driver->SaveScreenshot(Window(), "UsbFlow-ended-" + shot);
    }

    QvScopedTimeScale worldScale{kWorldScale};
    QvTndrHWDeviceSource devices{app};
    std::string dump;  // the folder of the device's store
    std::vector<std::string> windows;
    std::string statusAtAlert;  // the status line as the last alert showed
    std::string agreementText;  // the agreement's pane as it showed
};

// The suite on one fixture of the generator.
template <const char* kCase>
class On : public UsbFlashEndToEndTest {
    std::string Case() const override { return kCase; }
};
constexpr char kFloorIntact[] = "floor_intact";
constexpr char kFloorWrongImage[] = "floor_wrong_image";
constexpr char kFloorUnplug[] = "floor_unplug";
constexpr char kLyrantIntact[] = "lyrant_intact";
constexpr char kKeyboardIntact[] = "pl49_intact";
using FloorUnit = On<kFloorIntact>;
using FloorUnitOtherProduct = On<kFloorWrongImage>;
using FloorUnitUnplugged = On<kFloorUnplug>;
using LyrantInterface = On<kLyrantIntact>;
using Keyboard = On<kKeyboardIntact>;

// The floor unit: the image's firmware written from address 0 through the
// secure element, the power cycle asked for and the success shown.
TEST_F(FloorUnit, TheFloorUnitGetsTheImage)
{
    Connect(kFloorProduct, kFloorId);
    ASSERT_NE(app.GetHWMgr().GetDevice().GetSecureElementHW(), nullptr);
    AnswerAgreementAndStart("floor", "AlertHWUpdate2");
    AnswerPowerCycle(kFloorProduct, "floor");
    RunToEnd(Image(), "floor");
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    EXPECT_EQ(windows, (std::vector<std::string>{"EULABox", "AlertHWUpdate2", "HWPowerCycle"}));
    EXPECT_EQ(Alerts::shown,
              std::vector<std::string>{static_cast<const char*>(window->FormatDeviceText("%s update successful."))});
    EXPECT_EQ(statusAtAlert, std::string("Updating ") + kItem + ": Done.");
    EXPECT_EQ(CheckStore("intact"), 0);
    EXPECT_EQ(agreementText, std::string("Terms of ") + GetMIDIDeviceName(kFloorId) + " " + kItem + ".");
}

// A Lyrant guitar behind the Lyrant USB interface: the agreement names the
// interface's model, the interface takes the image (length, sum and version
// in its first piece) and stores its data from address 0, restarts, and the
// power cycle is asked for all the same.
TEST_F(LyrantInterface, TheLyrantUsbInterfaceGetsTheImage)
{
    Connect(kInterfaceProduct, kGuitarId);
    ASSERT_NE(app.GetHWMgr().GetDevice().GetInterfaceHW(), nullptr);
    AnswerAgreementAndStart("lyrant", "AlertHWUpdate");
    AnswerPowerCycle(kInterfaceProduct, "lyrant");
    RunToEnd(Image(), "lyrant");
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    EXPECT_EQ(agreementText, std::string("Terms of ") + GetMIDIDeviceName(kInterfaceId) + " " + kItem + ".");
    EXPECT_EQ(windows, (std::vector<std::string>{"EULABox", "AlertHWUpdate", "HWPowerCycle"}));
    EXPECT_EQ(Alerts::shown,
              std::vector<std::string>{static_cast<const char*>(window->FormatDeviceText("%s update successful."))});
    EXPECT_EQ(CheckStore("intact"), 0);
}

// An image made for another product: kQvHWErrOtherDevice's text, the store as
// it was.
TEST_F(FloorUnitOtherProduct, AnImageForAnotherProductWritesNothing)
{
    Connect(kFloorProduct, kFloorId);
    driver->ExpectModal("EULABox", [this](GtkWindow* agreement) {
        EXPECT_TRUE(driver->Click(driver->FindControl(agreement, "EULABox.accept")));
        EXPECT_TRUE(driver->Click(driver->FindControl(agreement, "XEUL.3")));
    });
    RunToEnd(Image(), "other-product");
    EXPECT_EQ(Alerts::shown, std::vector<std::string>{static_cast<const char*>(
                                 window->FormatDeviceText("The file is not compatible with your %s."))});
    EXPECT_EQ(CheckStore("intact"), 0);  // the truth holds no region: nothing written
    EXPECT_NE(window->GetUSBCallbackID(), 0u);
}

// The floor unit leaves the bus after the middle block of its firmware:
// "AlertHWFail" with the engine's code, the job ended with the plug
// callback registered, the store without the whole firmware. Plugged in
// again, a second run writes it.
TEST_F(FloorUnitUnplugged, AnUnplugMidUpdateFailsAndASecondRunCompletesTheUnit)
{
    Connect(kFloorProduct, kFloorId);
    std::string failText;
    std::string statusAtFailure;
    AnswerAgreementAndStart("unplug", "AlertHWUpdate2");
    driver->ExpectModal("AlertHWFail", [&](GtkWindow* alert) {
        failText = gtk_label_get_text(GTK_LABEL(driver->FindControl(alert, "XHWF.0")));
        statusAtFailure = StatusText();
        driver->SaveScreenshot(alert, "UsbFlow-unplugged");
        EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWF.1")));
    });
    RunToEnd(Image(), "unplug");
    const QvResult result = window->GetEngineResult();
    EXPECT_TRUE(QvFailed(result));
    EXPECT_NE(result, kQvErrCancelled);
    EXPECT_EQ(failText, static_cast<const char*>(QvErrorToString(result)));
    EXPECT_EQ(statusAtFailure, std::string("Updating ") + kItem + ": Error.");
    EXPECT_TRUE(Alerts::shown.empty()) << testing::PrintToString(Alerts::shown);
    EXPECT_NE(window->GetUSBCallbackID(), 0u);
    EXPECT_EQ(CheckStore("incomplete"), 0);

    // Back on USB, a second run writes the whole image.
    ASSERT_TRUE(driver->WaitUntil([] { return ListedUSBDevice(kFloorProduct) == nullptr; }));
    ASSERT_TRUE(world->World().Plug(kUnit));
    Connect(kFloorProduct, kFloorId);
    windows.clear();
    AnswerAgreementAndStart("replugged", "AlertHWUpdate2");
    AnswerPowerCycle(kFloorProduct, "replugged");
    RunToEnd(Image(), "replugged");
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    EXPECT_EQ(windows, (std::vector<std::string>{"EULABox", "AlertHWUpdate2", "HWPowerCycle"}));
    EXPECT_EQ(CheckStore("intact"), 0);
}

// The PL49 keyboard through the flash flow: its engine built on the
// device's secure element, prepared, written and verified in three runs with
// the power-cycle instructions between them, each ended as the keyboard
// comes back on USB (from its own restart into update mode, then from the
// world's restart); no power cycle after the last run. The keyboard's I/O
// processor reports the stream's checksum and version, and its store holds
// the data from address 0.
TEST_F(Keyboard, ThePL49KeyboardRunsItsThreePhases)
{
    Connect(kKeyboardProduct, kKeyboardId);
    ASSERT_NE(app.GetHWMgr().GetDevice().GetSecureElementHW(), nullptr);
    const std::optional<std::string> data = QvReadTestFile(Fixture() + "/truth/firmware.bin");
    ASSERT_TRUE(data.has_value());
    u16 sum = 0;
    for (const char byte : *data)
        sum = u16(sum + u8(byte));
    int cycles = 0;
    driver->ExpectModal("EULABox", [this](GtkWindow* agreement) {
        windows.push_back("EULABox");
        EXPECT_TRUE(driver->Click(driver->FindControl(agreement, "EULABox.accept")));
        EXPECT_TRUE(driver->Click(driver->FindControl(agreement, "XEUL.3")));
    });
    driver->ExpectModal("AlertHWUpdate", [this](GtkWindow* alert) {
        windows.push_back("AlertHWUpdate");
        EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWU.2")));
    });
    // After the first run the keyboard restarts into its update mode on its
    // own, and its return ends the instructions. After the second the user
    // switches it off and on.
    for (int phase = 0; phase < 2; ++phase) {
        driver->ExpectModal("HWPowerCycle", [this, &cycles](GtkWindow* dialog) {
            windows.push_back("HWPowerCycle");
            if (++cycles == 1) {
                driver->SaveScreenshot(dialog, "UsbFlow-pl49-power-cycle");
                EXPECT_EQ(ListedUSBDevice(kKeyboardProduct), nullptr);
            } else {
                EXPECT_TRUE(world->World().Reboot(kUnit, 20000));
            }
        });
    }
    QvTndrReleaseDB::SOFTWARE entry;
    entry.name = "Flash Memory";
    entry.type = 3;
    QvTndrReleaseDB::RELEASE release;
    release.id = 931;
    release.version = kKeyboardFileVersion;
    auto job = std::make_unique<JOB>(JOB::kRelease, &entry, &release);
    job->LocalPath = Image().c_str();
    window->QueueJob(std::move(job));
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && window->GetEventNesting() == 0; }, 120000));
    driver->SaveScreenshot(Window(), "UsbFlow-ended-pl49");
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    EXPECT_EQ(cycles, 2);
    EXPECT_EQ(windows, (std::vector<std::string>{"EULABox", "AlertHWUpdate", "HWPowerCycle", "HWPowerCycle"}));
    EXPECT_EQ(Alerts::shown,
              std::vector<std::string>{static_cast<const char*>(window->FormatDeviceText("%s update successful."))});
    QvStelkoHW element(ListedUSBDevice(kKeyboardProduct), 10);
    ASSERT_EQ(element.Open(), kQvOK);
    EXPECT_EQ(element.GetIOPChecksum(true), sum);
    EXPECT_EQ(element.GetIOPVersion(true).GetVersion(), kKeyboardFileVersion);
    static_cast<void>(element.Close());
    EXPECT_EQ(CheckStore("intact"), 0);
}

}  // namespace
