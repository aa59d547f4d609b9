// A USB firmware job from its dispatch to the engine's end on the simulated
// world, through the program's own engine maker: the floor unit (USB product
// 0x5057) written through its secure element, and a Lyrant guitar behind the
// Lyrant USB interface (0x534D) written through the interface's hardware.
// The agreement and the start alert are answered as the user would, the
// power-cycle instructions end when the world unplugs and replugs the unit,
// and the unit's memory afterwards holds the image's payload. Screenshots at
// the agreement, during the run and at each outcome.
#include "DeviceNameTable.h"
#include "QvArray.h"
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

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kImageTool = QV_MAKE_FLASH_IMAGE;
constexpr const char* kItem = "USB Firmware";
constexpr u16 kFloorProduct = 0x5057;
constexpr u16 kInterfaceProduct = 0x534D;
constexpr u32 kFloorId = 0x140000;
constexpr u16 kSlowFloorProduct = 0x5058;  // a floor unit on a slow link
constexpr u32 kSlowFloorId = 0x140001;
constexpr u32 kGuitarId = 0x70005;
constexpr u32 kInterfaceId = 0x700001;
constexpr u16 kKeyboardProduct = 0x4143;
constexpr u32 kKeyboardId = 0x80004;
// The engines' waits stay long enough for a loaded machine.
constexpr double kWorldScale = 0.05;

const char kWorld[] = R"(<quorvel-sim>
<device id="floor">
  <usb product="0x5057" location="0x14200000" name="Quorvel Floor" served="driver"/>
  <driver unique-id="FLOOR"/>
  <secure-element esn="1" version="1.05" iop-version="0.31" iop-checksum="0x1234"/>
</device>
<device id="slowfloor">
  <usb product="0x5058" location="0x14400000" name="Quorvel Floor" served="driver"/>
  <driver unique-id="SLOWFLOOR"/>
  <secure-element esn="2" version="1.05" iop-version="0.31" iop-checksum="0x1234" link-bytes-per-second="200"/>
</device>
<device id="pl49">
  <usb product="0x4143" location="0x14500000" name="Hushbox PL49" served="driver"/>
  <driver unique-id="PL49"/>
  <secure-element model="pl49-keyboard" esn="3" version="2.05" iop-version="1.02" iop-checksum="0"
                  reboot-ms="60000"/>
</device>
<device id="lyrant">
  <usb product="0x534D" location="0x14300000" name="Lyrant USB"/>
  <secure-element model="lyrant-usb-interface" esn="0" version="0.93" iop-version="0.00" iop-checksum="0"
                  reboot-ms="2000"/>
</device>
</quorvel-sim>
)";

// The system alerts: recorded (with the reason line after a tab), and
// answered with their first button.
struct Alerts {
    static inline std::vector<std::string> shown;
    static inline std::function<void()> onShow;  // runs as each alert shows
    static std::optional<int> Run(const QvPlatformAlert& alert, GtkWindow*)
    {
        shown.push_back(alert.message + (alert.explanation.empty() ? "" : "\t" + alert.explanation));
        if (onShow)
            onShow();
        return 0;
    }
};

// The device list's object of the product, or null.
QvUSBDevice* Listed(u16 product)
{
    QvArray<QvUSBDevice*> list(8, 8);
    PzDevice::GetUSBDeviceManager()->GetDeviceList(list);
    for (u32 i = 0; i < list.GetCount(); ++i) {
        if ((*list.Get(i))->info.productId == product)
            return *list.Get(i);
    }
    return nullptr;
}

class UsbFlashEndToEndTest : public QvMainWindowTest {
protected:
    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        ASSERT_TRUE(StartWorld(kWorld, true));
        ASSERT_TRUE(StartDialogLayer());
        ASSERT_EQ(StartUp(app), kQvOK);
        // An agreement that names its product.
        const std::string list = home / "eula.xml";
        ASSERT_TRUE(QvWriteTestFile(list, "<tandrel><eula>Terms of $PRODUCT.</eula></tandrel>"));
        ASSERT_EQ(app.GetReleaseDB().LoadXML(list.c_str()), kQvOK);
        ASSERT_TRUE(ShowWindow(&devices));
        Alerts::shown.clear();
        Alerts::onShow = [this] { statusAtAlert = StatusText(); };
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
        ASSERT_TRUE(driver->WaitUntil([product] { return Listed(product) != nullptr; }));
        _QvMIDI_DEVICE record;
        record.kind = kQvMIDIRecordIdentityReply;
        record.deviceId = id;
        record.version = 0x01000000;
        app.GetHWMgr().ConnectDevice(std::make_unique<QvTandrelDevice>(Listed(product), QvStringEx(), QvStringEx(),
                                                                       &record, PzMIDI::eMIDISys_CoreMIDI));
        ASSERT_EQ(app.GetHWMgr().GetDevice().GetDeviceID(), id);
    }

    // An image of the tool for product with payload, in the home.
    std::string Image(const std::string& name, u32 product, const std::vector<u8>& payload,
                      const std::vector<std::string>& more = {})
    {
        const std::string payloadPath = home / (name + ".bin");
        EXPECT_TRUE(QvWriteTestFile(payloadPath, std::string(payload.begin(), payload.end())));
        const std::string image = home / (name + ".flash");
        char productText[16];
        std::snprintf(productText, sizeof productText, "0x%X", product);
        std::vector<std::string> arguments{kImageTool, "--out",   image, "--product-id",   productText, "--major",
                                           "1",        "--minor", "10",  "--payload-file", payloadPath};
        arguments.insert(arguments.end(), more.begin(), more.end());
        EXPECT_EQ(QvRunProgram("python3", arguments, QvChildProcess::Output::kInherited, 60000), 0);
        return image;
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
    void AnswerPowerCycle(const std::string& unit, u16 product, const std::string& shot)
    {
        driver->ExpectModal("HWPowerCycle", [this, unit, product, shot](GtkWindow* dialog) {
            windows.push_back("HWPowerCycle");
            driver->SaveScreenshot(dialog, "UsbFlow-power-cycle-" + shot);
            EXPECT_TRUE(world->World().Unplug(unit));
            EXPECT_TRUE(driver->WaitUntil([product] { return Listed(product) == nullptr; }));
            EXPECT_TRUE(world->World().Plug(unit));
        });
    }

    std::vector<u8> Stored(const std::string& unit, u32 address, size_t count)
    {
        std::vector<u8> stored(count);
        EXPECT_TRUE(world->World().Memory(unit)->Read(address, stored.data(), u32(count)));
        return stored;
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
    std::vector<std::string> windows;
    std::string statusAtAlert;  // the status line as the last alert showed
    std::string agreementText;  // the agreement's pane as it showed
};

std::vector<u8> Data(size_t count, u8 seed)
{
    std::vector<u8> data(count);
    for (size_t i = 0; i < count; ++i)
        data[i] = u8(i * 7 + seed);
    return data;
}

// The floor unit: the image's payload written from address 0 through the
// secure element, the power cycle asked for and the success shown.
TEST_F(UsbFlashEndToEndTest, TheFloorUnitGetsTheImage)
{
    Connect(kFloorProduct, kFloorId);
    ASSERT_NE(app.GetHWMgr().GetDevice().GetSecureElementHW(), nullptr);
    const std::vector<u8> payload = Data(600, 3);
    const std::string image = Image("floor", kFloorId, payload);
    AnswerAgreementAndStart("floor", "AlertHWUpdate2");
    AnswerPowerCycle("floor", kFloorProduct, "floor");
    RunToEnd(image, "floor");
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    EXPECT_EQ(windows, (std::vector<std::string>{"EULABox", "AlertHWUpdate2", "HWPowerCycle"}));
    EXPECT_EQ(Alerts::shown,
              std::vector<std::string>{static_cast<const char*>(window->FormatDeviceText("%s update successful."))});
    EXPECT_EQ(statusAtAlert, std::string("Updating ") + kItem + ": Done.");
    EXPECT_EQ(Stored("floor", 0, payload.size()), payload);
    EXPECT_EQ(agreementText, std::string("Terms of ") + GetMIDIDeviceName(kFloorId) + " " + kItem + ".");
}

// A Lyrant guitar behind the Lyrant USB interface: the agreement names the
// interface's model, the interface takes the image (length, sum and version
// in its first piece) and stores its data from address 0, restarts, and the
// power cycle is asked for all the same.
TEST_F(UsbFlashEndToEndTest, TheLyrantUsbInterfaceGetsTheImage)
{
    Connect(kInterfaceProduct, kGuitarId);
    ASSERT_NE(app.GetHWMgr().GetDevice().GetInterfaceHW(), nullptr);
    const std::vector<u8> data = Data(64, 9);
    u16 sum = 0;
    for (const u8 byte : data)
        sum = u16(sum + byte);
    std::vector<u8> payload{0, 0, 0, u8(data.size()), u8(sum >> 8), u8(sum), 0x09, 0x40};
    payload.insert(payload.end(), data.begin(), data.end());
    const std::string image = Image("lyrant", kInterfaceId, payload);
    AnswerAgreementAndStart("lyrant", "AlertHWUpdate");
    AnswerPowerCycle("lyrant", kInterfaceProduct, "lyrant");
    RunToEnd(image, "lyrant");
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    EXPECT_EQ(agreementText, std::string("Terms of ") + GetMIDIDeviceName(kInterfaceId) + " " + kItem + ".");
    EXPECT_EQ(windows, (std::vector<std::string>{"EULABox", "AlertHWUpdate", "HWPowerCycle"}));
    EXPECT_EQ(Alerts::shown,
              std::vector<std::string>{static_cast<const char*>(window->FormatDeviceText("%s update successful."))});
    EXPECT_EQ(Stored("lyrant", 0, data.size()), data);
}

// An image made for another product: 0x80007203's text, nothing written.
TEST_F(UsbFlashEndToEndTest, AnImageForAnotherProductWritesNothing)
{
    Connect(kFloorProduct, kFloorId);
    const std::string image = Image("other", 0x140002, Data(64, 5));
    driver->ExpectModal("EULABox", [this](GtkWindow* agreement) {
        EXPECT_TRUE(driver->Click(driver->FindControl(agreement, "EULABox.accept")));
        EXPECT_TRUE(driver->Click(driver->FindControl(agreement, "XEUL.3")));
    });
    RunToEnd(image, "other-product");
    EXPECT_EQ(Alerts::shown, std::vector<std::string>{static_cast<const char*>(
                                 window->FormatDeviceText("The file is not compatible with your %s."))});
    EXPECT_EQ(Stored("floor", 0, 1), std::vector<u8>{0xFF});  // still erased
    EXPECT_NE(window->GetUSBCallbackID(), 0u);
}

// The floor unit unplugged while its image is written: "AlertHWFail" with
// the engine's code, the job ended with the plug callback registered, the
// image not whole in the unit. Plugged in again, a second run writes it.
TEST_F(UsbFlashEndToEndTest, AnUnplugMidUpdateFailsAndASecondRunCompletesTheUnit)
{
    Connect(kSlowFloorProduct, kSlowFloorId);
    const std::vector<u8> payload = Data(2048, 11);
    const std::string image = Image("slow", kSlowFloorId, payload);
    std::string failText;
    std::string statusAtFailure;
    AnswerAgreementAndStart("unplug", "AlertHWUpdate2");
    driver->ExpectModal("AlertHWFail", [&](GtkWindow* alert) {
        failText = gtk_label_get_text(GTK_LABEL(driver->FindControl(alert, "XHWF.0")));
        statusAtFailure = StatusText();
        driver->SaveScreenshot(alert, "UsbFlow-unplugged");
        EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWF.1")));
    });
    // The unit leaves as the bar first shows a part written.
    struct Unplugger {
        SimWorld* world;
        bool done;
    } unplugger{&world->World(), false};
    GtkWidget* bar = driver->FindControl(Window(), "7PN1.6");
    const gulong watch =
        g_signal_connect(bar, "notify::fraction", G_CALLBACK(+[](GObject* progress, GParamSpec*, gpointer data) {
                             auto* state = static_cast<Unplugger*>(data);
                             const double fraction = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(progress));
                             if (!state->done && fraction > 0 && fraction < 1) {
                                 state->done = true;
                                 EXPECT_TRUE(state->world->Unplug("slowfloor"));
                             }
                         }),
                         &unplugger);
    RunToEnd(image, "unplug");
    g_signal_handler_disconnect(bar, watch);
    ASSERT_TRUE(unplugger.done);
    const QvResult result = window->GetEngineResult();
    EXPECT_TRUE(QvFailed(result));
    EXPECT_NE(result, kQvErrCancelled);
    EXPECT_EQ(failText, static_cast<const char*>(QvErrorToString(result)));
    EXPECT_EQ(statusAtFailure, std::string("Updating ") + kItem + ": Error.");
    EXPECT_TRUE(Alerts::shown.empty()) << testing::PrintToString(Alerts::shown);
    EXPECT_NE(window->GetUSBCallbackID(), 0u);
    EXPECT_NE(Stored("slowfloor", 0, payload.size()), payload);

    // Back on USB, a second run writes the whole image.
    ASSERT_TRUE(world->World().Plug("slowfloor"));
    Connect(kSlowFloorProduct, kSlowFloorId);
    windows.clear();
    AnswerAgreementAndStart("replugged", "AlertHWUpdate2");
    AnswerPowerCycle("slowfloor", kSlowFloorProduct, "replugged");
    RunToEnd(image, "replugged");
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    EXPECT_EQ(windows, (std::vector<std::string>{"EULABox", "AlertHWUpdate2", "HWPowerCycle"}));
    EXPECT_EQ(Stored("slowfloor", 0, payload.size()), payload);
}

// The PL49 keyboard through the flash flow: its engine built on the
// device's secure element, prepared, written and verified in three runs with
// the power-cycle instructions between them, each ended as the keyboard
// comes back on USB (from its own restart into update mode, then from the
// world's restart); no power cycle after the last run, and
// the keyboard's I/O processor holds the stream's data.
TEST_F(UsbFlashEndToEndTest, ThePL49KeyboardRunsItsThreePhases)
{
    Connect(kKeyboardProduct, kKeyboardId);
    ASSERT_NE(app.GetHWMgr().GetDevice().GetSecureElementHW(), nullptr);
    // The checksum packet, then the new I/O-processor word 1.03 and the
    // data's length before the data, in one packet.
    const std::vector<u8> data = Data(14, 1);
    u16 sum = 0;
    for (const u8 byte : data)
        sum = u16(sum + byte);
    std::vector<u8> body{0x01, 0x03, 0, 0, 0, u8(data.size())};
    body.insert(body.end(), data.begin(), data.end());
    std::vector<u8> payload{2, u8(sum >> 8), u8(sum), u8(body.size())};
    payload.insert(payload.end(), body.begin(), body.end());
    const std::string record = "0,0,0," + std::to_string(payload.size());
    const std::string image = Image("pl49", kKeyboardId, payload, {"--minor", "3", "--dinf", record});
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
                EXPECT_EQ(Listed(kKeyboardProduct), nullptr);
            } else {
                EXPECT_TRUE(world->World().Reboot("pl49", 20000));
            }
        });
    }
    QvTndrReleaseDB::SOFTWARE entry;
    entry.name = "Flash Memory";
    entry.type = 3;
    QvTndrReleaseDB::RELEASE release;
    release.id = 931;
    release.version = 0x01030000;
    auto job = std::make_unique<JOB>(JOB::kRelease, &entry, &release);
    job->LocalPath = image.c_str();
    window->QueueJob(std::move(job));
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && window->GetEventNesting() == 0; }, 120000));
    driver->SaveScreenshot(Window(), "UsbFlow-ended-pl49");
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    EXPECT_EQ(cycles, 2);
    EXPECT_EQ(windows, (std::vector<std::string>{"EULABox", "AlertHWUpdate", "HWPowerCycle", "HWPowerCycle"}));
    EXPECT_EQ(Alerts::shown,
              std::vector<std::string>{static_cast<const char*>(window->FormatDeviceText("%s update successful."))});
    QvStelkoHW element(Listed(kKeyboardProduct), 10);
    ASSERT_EQ(element.Open(), kQvOK);
    EXPECT_EQ(element.GetIOPChecksum(true), sum);
    EXPECT_EQ(element.GetIOPVersion(true).GetVersion(), 0x01030000u);
    (void)element.Close();
}

}  // namespace
