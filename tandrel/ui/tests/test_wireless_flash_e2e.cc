// A wireless unit's flash job from its dispatch to the end of the
// completion, through the main window with the program's own engine maker:
// the unit answers through the simulated pass-thru ("wl-r63" model) of a
// fixture from the wireless fixture generator, whose update file is the
// job's local file. The questions are answered as the user would, the
// version check shown after the success and the rescan it asks for run; the
// unit's memories afterwards are held against the fixture's truth by the
// independent checker. The beltpack, which its auxiliary image makes a
// transmitter, is updated from a release through "Update Selection", with
// the preparation of the pass-thru between its two phases.

#include "QvDialogTndr_Main.h"
#include "QvHWUpdateCodes.h"
#include "QvListedUsbDevice.h"
#include "QvSimTestWorld.h"
#include "QvStandInServer.h"
#include "QvTandrelDevice.h"
#include "QvTndrHWMgr.h"
#include "QvTndrUi.h"
#include "SimWirelessR63.h"
#include "SimWorld.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include "support/QvFlashE2ETest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// The generator's pass-thru for the first generation, in the device list.
QvUSBDevice* PassThru()
{
    return QvListedUsbDevice(*PzDevice::GetUSBDeviceManager(), 0x01A0);
}

// What the user does at the pass-thru prompt: a unit with no auxiliary
// image never sees it.
enum class Prompt { kNone, kConnect, kCancel };

// A unit of a wireless fixture: its folder under the fixtures, its id, and
// the prompt's answer.
struct WirelessUnit {
    const char* fixture;
    u32 deviceId;
    Prompt prompt = Prompt::kNone;
};

// The start of the memory dump of the unit behind the receiver's controller
// as hexadecimal text, in the form the fixture's world names the start of
// its auxiliary image.
std::string RemoteMemoryStart(const std::string& fixture)
{
    const std::optional<std::string> held = QvReadTestFile(fixture + "/dump/unit.remote.mcu");
    char start[17] = "";
    for (size_t i = 0; held && i < 8 && i < held->size(); ++i)
        std::snprintf(start + 2 * i, 3, "%02X", u8((*held)[i]));
    return start;
}

// Whether that unit's memory holds the auxiliary image its world names.
bool HoldsAuxiliaryImage(const std::string& fixture)
{
    const std::optional<std::string> scenario = QvReadTestFile(fixture + "/scenario.xml");
    const std::string start = RemoteMemoryStart(fixture);
    return scenario && !start.empty() && scenario->find("remote-aux-image=\"" + start + "\"") != std::string::npos;
}

// A wireless unit of a fixture from the wireless fixture generator on the
// generator's pass-thru, with the program's wireless windows.
class WirelessEndToEndTest : public FlashEndToEndTest {
protected:
    void SetUp() override
    {
        // The unit's dump starts empty: an earlier run of the same fixture
        // (a repeated suite) would otherwise leave memories this run never
        // wrote.
        std::filesystem::remove_all(Fixture() + "/dump");
        std::filesystem::create_directories(Fixture() + "/dump");
        FlashEndToEndTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        UseUi(&ui);
        // The program's built-in images in its bundle, the controller's
        // restore file in its data folder, as an installed program has them.
        const std::filesystem::path resources = Fixture() + "/resources";
        for (const auto& entry : std::filesystem::directory_iterator(resources))
            std::filesystem::copy_file(entry.path(),
                                       BundlePath() + "/Contents/Resources/" + entry.path().filename().string());
        if (std::filesystem::exists(Fixture() + "/R63Restore.wuf"))
            std::filesystem::copy_file(Fixture() + "/R63Restore.wuf", DataFolder() + "R63Restore.wuf");
    }

    // The current unit let go: the receiver's restore window runs over the
    // main window.
    void ExpectRestoreWhenTheUnitIsReplaced()
    {
        driver->ExpectModal("PreparePassThru", [](GtkWindow* restore) {
            EXPECT_EQ(gtk_window_get_title(restore), std::string("Restoring WL-R63 Receiver"));
        });
        driver->RunModal(
            [this] {
                app.GetHWMgr().ConnectDevice(nullptr);
                return 0;
            },
            60000);
        EXPECT_FALSE(driver->WithdrawExpectation("PreparePassThru")) << "the restore ran";
    }

    // The unit on the pass-thru's USB device, as the scan makes it current.
    void ConnectFlashDevice() override
    {
        ASSERT_TRUE(driver->WaitUntil([] { return PassThru() != nullptr; }));
        _QvMIDI_DEVICE record;
        record.kind = kQvMIDIRecordIdentityReply;
        record.deviceId = DeviceId();
        record.version = 0x01000000;
        app.GetHWMgr().ConnectDevice(std::make_unique<QvTandrelDevice>(PassThru(), QvStringEx(), QvStringEx(), &record,
                                                                       PzMIDI::eMIDISys_CoreMIDI));
        ASSERT_EQ(app.GetHWMgr().GetDevice().GetDeviceID(), DeviceId());
    }

    std::string Text(const char* format) { return static_cast<const char*>(window->FormatDeviceText(format)); }

    static constexpr const char* kTurnOn = "Turn the %s ON and click the OK button.";
    // The program's wireless windows: the prompt, the preparation and the
    // version check.
    QvTndrUi ui{app, &devices};
    std::vector<std::string> windows;
    std::vector<std::string> statusAtAlerts;  // the status line as each alert showed
    std::string panelAtCheck;                 // the device panel's name as the version check showed
};

class WirelessFlashTest : public WirelessEndToEndTest, public testing::WithParamInterface<WirelessUnit> {
protected:
    std::string Fixture() const override { return kFixtures + "/" + GetParam().fixture; }
    u32 DeviceId() const override { return GetParam().deviceId; }

    // Runs the job of the fixture's update file to its end, the windows it
    // shows noted by name. The unit goes away when the flow asks the user to
    // turn it on, and the prompt then connects it again or is cancelled.
    void RunToEnd(bool succeeds)
    {
        const Prompt prompt = GetParam().prompt;
        AnswerAgreement();
        AnswerStart();
        Alerts::onShow = [this, prompt](const QvPlatformAlert& alert) {
            statusAtAlerts.push_back(StatusText());
            if (prompt != Prompt::kNone && alert.message == Text(kTurnOn)) {
                EXPECT_TRUE(world->World().SetFault("unit", kSimFaultWlUnitAway, 1));
            }
        };
        if (prompt != Prompt::kNone) {
            driver->ExpectModal("HWPowerCycle", [this, prompt](GtkWindow* wait) {
                windows.push_back("HWPowerCycle");
                driver->SaveScreenshot(wait, std::string("WirelessFlow-prompt-") + GetParam().fixture);
                if (prompt == Prompt::kCancel)
                    EXPECT_TRUE(driver->Click(driver->FindControl(wait, "XHWP.3")));
                else
                    EXPECT_TRUE(world->World().ClearFault("unit", kSimFaultWlUnitAway));
            });
        }
        if (succeeds) {
            driver->ExpectModal("CheckWirelessVersion", [this](GtkWindow* check) {
                windows.push_back("CheckWirelessVersion");
                panelAtCheck = LabelOf("7TDR.11");
                driver->SaveScreenshot(check, std::string("WirelessFlow-version-check-") + GetParam().fixture);
                EXPECT_TRUE(driver->Click(driver->FindControl(check, "7TCV.8")));
            });
            // The rescan finds no device it knows on the generator's
            // pass-thru and offers the models to choose from.
            driver->ExpectModal("MIDIScanBoxAll", [this](GtkWindow*) { windows.push_back("MIDIScanBoxAll"); });
            driver->ExpectModal("NoDevices", [this](GtkWindow* none) {
                windows.push_back("NoDevices");
                driver->CloseWindow(none);
            });
        }
        bool shot = false;
        window->QueueJob(FlashJob(Fixture() + "/image.wuf"));
        ASSERT_TRUE(driver->WaitUntil(
            [&] {
                if (!shot && Progress() > 0) {
                    shot = true;
                    driver->SaveScreenshot(Window(), std::string("WirelessFlow-writing-") + GetParam().fixture);
                }
                // A success ends with the rescan the version check asks for.
                const bool scanned = std::find(windows.begin(), windows.end(), "NoDevices") != windows.end();
                return Idle() && window->GetEventNesting() == 0 && (scanned || !succeeds);
            },
            120000));
        driver->SaveScreenshot(Window(), std::string("WirelessFlow-ended-") + GetParam().fixture);
    }
};

// The update ends in success, the version check and the rescan follow, and
// the unit (with the receiver's controller, restored after a unit behind
// it) holds what the truth says; a unit whose auxiliary image needs the
// pass-thru phase gets the prompt between its two runs. A cancelled prompt
// ends the job as cancelled, with the unit holding its auxiliary image and
// nothing more written: neither its main image nor the controller's
// restore.
TEST_P(WirelessFlashTest, TheUnitHoldsItsTruthAfterTheUpdate)
{
    const Prompt prompt = GetParam().prompt;
    const bool succeeds = prompt != Prompt::kCancel;
    ASSERT_NO_FATAL_FAILURE(RunToEnd(succeeds));
    // Wireless units skip the preset warning.
    std::vector<std::string> alerts;
    std::vector<std::string> shown;
    if (prompt != Prompt::kNone) {
        alerts.push_back(Text(kTurnOn));
        shown.push_back("HWPowerCycle");
    }
    if (succeeds) {
        alerts.push_back(Text("%s update successful."));
        shown.insert(shown.end(), {"CheckWirelessVersion", "MIDIScanBoxAll", "NoDevices"});
    } else {
        alerts.push_back("Unable to detect the device.\n\nPlease perform the update again.");
    }
    if (succeeds) {
        ASSERT_FALSE(statusAtAlerts.empty());
        EXPECT_EQ(statusAtAlerts.back(), "Updating Flash Memory: Done.");
        EXPECT_EQ(panelAtCheck, GetMIDIDeviceName(DeviceId())) << "the panel shows the updated unit";
    }
    EXPECT_EQ(Alerts::messages, alerts);
    EXPECT_EQ(windows, shown);
    ASSERT_EQ(maker.made.size(), 1u);
    ExpectJobEnded();
    if (succeeds) {
        EXPECT_EQ(EndWorldAndCheck("intact"), 0);
        return;
    }
    // The unit holds its auxiliary image, and the controller was never
    // restored.
    EXPECT_TRUE(HoldsAuxiliaryImage(Fixture())) << RemoteMemoryStart(Fixture());
    EXPECT_FALSE(std::filesystem::exists(Fixture() + "/dump/unit.mcu")) << "the controller was not restored";
    // The unit is still the current device: replacing it gives the receiver
    // back its own firmware, as after any unit behind it.
    ExpectRestoreWhenTheUnitIsReplaced();
    EXPECT_EQ(EndWorldAndCheck("incomplete"), 0);
}

// A receiver on the pass-thru with its FPGA (its loader, both passes, the
// reinitialise); a transmitter behind the receiver's controller in the
// transmitters' pass-thru mode, whose update ends with the controller's
// automatic restore; a transmitter whose auxiliary image takes one pass,
// then the prompt, connected or cancelled.
INSTANTIATE_TEST_SUITE_P(Units, WirelessFlashTest,
                         testing::Values(WirelessUnit{"wireless_receiver", 0x190004},
                                         WirelessUnit{"wireless_transmitter", 0x190003},
                                         WirelessUnit{"wireless_aux_connect", 0x190006, Prompt::kConnect},
                                         WirelessUnit{"wireless_aux_cancel", 0x190006, Prompt::kCancel}),
                         [](const auto& info) { return std::string(info.param.fixture); });

// A transmitter behind the receiver's controller on an install with no
// restore file: the transmitter is written, but the controller's automatic
// restore fails, and the job ends in a failure whose text gives its code and
// the window that restores the receiver.
class WirelessNotRestoredTest : public WirelessEndToEndTest {
protected:
    std::string Fixture() const override { return kFixtures + "/wireless_not_restored"; }
    u32 DeviceId() const override { return 0x190003; }
};

TEST_F(WirelessNotRestoredTest, TheFailedRestoreIsReportedWithTheWayToRestore)
{
    std::string failText;
    AnswerAgreement();
    AnswerStart();
    driver->ExpectModal("AlertHWFail", [&](GtkWindow* alert) {
        failText = gtk_label_get_text(GTK_LABEL(driver->FindControl(alert, "XHWF.0")));
        driver->SaveScreenshot(alert, "WirelessFlow-not-restored");
        EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWF.1")));
    });
    window->QueueJob(FlashJob(Fixture() + "/image.wuf"));
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && window->GetEventNesting() == 0; }, 120000));
    EXPECT_EQ(window->GetEngineResult(), kQvHWErrControllerNotRestored);
    EXPECT_EQ(failText.rfind("(Code 80007219) The wireless receiver's controller was not restored.\n", 0), 0u)
        << failText;
    EXPECT_NE(failText.find("\"Restoring WL-R63 Receiver\""), std::string::npos) << failText;
    EXPECT_TRUE(Alerts::messages.empty()) << "no success: " << testing::PrintToString(Alerts::messages);
    ExpectJobEnded();
    // Replacing the unit runs that window, which has no restore file either.
    ExpectRestoreWhenTheUnitIsReplaced();
    // The transmitter holds its image; the controller is left as it was.
    EXPECT_EQ(EndWorldAndCheck("incomplete"), 0);
}

// The beltpack 0x190015 behind the receiver's controller in its receivers'
// pass-thru mode, its firmware offered by the origin stand-in's release list
// (the generator's) and downloaded by "Update Selection".
class BeltpackFlashTest : public WirelessEndToEndTest {
public:
    static void SetUpTestSuite() { origin = StartOrigin(kCerts, kFixtures + "/" + kFixture); }
    static void TearDownTestSuite()
    {
        delete origin;
        origin = nullptr;
    }

protected:
    std::string Fixture() const override { return kFixtures + "/" + kFixture; }
    u32 DeviceId() const override { return kBeltpack; }
    std::vector<std::string> StartArguments() const override
    {
        return {"-http=localhost:" + std::to_string(origin != nullptr ? origin->TlsPort() : 0)};
    }
    void SetUp() override
    {
        ASSERT_NE(origin, nullptr);
        const std::optional<std::string> answer =
            origin->Control(R"({"cmd": "dispatch", "default_list": ")" + Fixture() +
                            R"(/releases.xml", "downloads": {")" + std::to_string(kRelease) +
                            R"(": {"file": "image.wuf"}}})");
        ASSERT_TRUE(answer && answer->find("\"ok\": true") != std::string::npos) << answer.value_or("no answer");
        WirelessEndToEndTest::SetUp();
    }
    static constexpr const char* kFixture = "wireless_beltpack";
    static constexpr u32 kBeltpack = 0x190015;
    static constexpr u32 kTransmitter = 0x190001;  // what its auxiliary image makes it
    static constexpr u32 kRelease = 6601;
    static constexpr u32 kUpdateSelection = QvFourCC("7TUP");
    static inline const std::string kCerts = QV_TEST_CERTS_DIR;
    static inline QvStandInServer* origin = nullptr;
};

// "Update Selection" downloads the release and runs the first phase, which
// gives the beltpack its auxiliary image; the box asks for its power cycle
// (the user switches it off); the window then knows it as the transmitter,
// prepares the pass-thru for one and waits at the prompt until the world
// brings the transmitter back; the second phase writes its main image and
// restores the controller; the version check for the transmitter and the
// rescan follow. One engine runs both phases, and the checker finds the
// transmitter's and the controller's memories as the truth says.
TEST_F(BeltpackFlashTest, UpdateSelectionMakesItTheTransmitterBetweenItsTwoPhases)
{
    ASSERT_NO_FATAL_FAILURE(SelectServerRow(kFlashMemoryRow));
    const std::string powerCycle = Text("Turn the %s OFF and than turn it back ON.\nOnce the AUDIO light (green) is "
                                        "the only one lit, press the OK button");
    bool auxiliaryAtBox = false;
    AnswerAgreement();
    AnswerStart();
    Alerts::onShow = [&](const QvPlatformAlert& alert) {
        statusAtAlerts.push_back(StatusText());
        if (alert.message == powerCycle) {
            auxiliaryAtBox = HoldsAuxiliaryImage(Fixture());
            EXPECT_TRUE(world->World().SetFault("unit", kSimFaultWlUnitAway, 1));
        }
    };
    std::string panelAtPreparation;
    std::string prompt;
    driver->ExpectModal("PreparePassThru", [&](GtkWindow* prepare) {
        windows.push_back("PreparePassThru");
        panelAtPreparation = LabelOf("7TDR.11");
        driver->SaveScreenshot(prepare, "WirelessFlow-beltpack-preparation");
    });
    driver->ExpectModal("HWPowerCycle", [&](GtkWindow* wait) {
        windows.push_back("HWPowerCycle");
        prompt = gtk_label_get_text(GTK_LABEL(driver->FindControl(wait, "XHWP.1")));
        driver->SaveScreenshot(wait, "WirelessFlow-beltpack-prompt");
        EXPECT_TRUE(world->World().ClearFault("unit", kSimFaultWlUnitAway));
    });
    std::string checkLead;
    driver->ExpectModal("CheckWirelessVersion", [&](GtkWindow* check) {
        windows.push_back("CheckWirelessVersion");
        panelAtCheck = LabelOf("7TDR.11");
        checkLead = gtk_label_get_text(GTK_LABEL(driver->FindControl(check, "7TCV.2")));
        driver->SaveScreenshot(check, "WirelessFlow-beltpack-version-check");
        EXPECT_TRUE(driver->Click(driver->FindControl(check, "7TCV.8")));
    });
    driver->ExpectModal("MIDIScanBoxAll", [this](GtkWindow*) { windows.push_back("MIDIScanBoxAll"); });
    driver->ExpectModal("NoDevices", [this](GtkWindow* none) {
        windows.push_back("NoDevices");
        driver->CloseWindow(none);
    });
    driver->RunModal([&] { return window->OnCommand(kUpdateSelection) ? 1 : 0; });
    ASSERT_TRUE(driver->WaitUntil(
        [&] {
            const bool scanned = std::find(windows.begin(), windows.end(), "NoDevices") != windows.end();
            return scanned && Idle() && window->GetEventNesting() == 0;
        },
        120000));
    driver->SaveScreenshot(Window(), "WirelessFlow-beltpack-ended");

    const std::string transmitter = GetMIDIDeviceName(kTransmitter);
    EXPECT_TRUE(auxiliaryAtBox) << "the first phase wrote the auxiliary image";
    EXPECT_EQ(Alerts::messages, (std::vector<std::string>{powerCycle, Text("%s update successful.")}));
    EXPECT_NE(powerCycle.find(GetMIDIDeviceName(kBeltpack)), std::string::npos) << powerCycle;
    EXPECT_EQ(windows, (std::vector<std::string>{"PreparePassThru", "HWPowerCycle", "CheckWirelessVersion",
                                                 "MIDIScanBoxAll", "NoDevices"}));
    EXPECT_EQ(panelAtPreparation, transmitter) << "the panel shows the transmitter before the preparation";
    EXPECT_EQ(prompt, "Place the " + transmitter +
                          " in proximity of your R63 Receiver.\n\nThis dialog will automatically close when a "
                          "connection is established.");
    EXPECT_EQ(panelAtCheck, transmitter);
    EXPECT_NE(checkLead.find(transmitter), std::string::npos) << checkLead;
    ASSERT_EQ(statusAtAlerts.size(), 2u);
    EXPECT_EQ(statusAtAlerts.back(), "Updating Flash Memory: Done.");
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    EXPECT_EQ(maker.made.size(), 1u) << "one engine for both phases";
    ExpectJobEnded();
    EXPECT_EQ(EndWorldAndCheck("intact"), 0);
}

}  // namespace
