// A USB firmware job of a device whose USB firmware comes from the server,
// from its dispatch to the completion, on the simulated world and the Tolvex
// stand-in: the program's engine maker picks the server-assisted engine for
// the device's attribute, the release's version is what the session asks
// for, no file is read, and the stand-in authenticates the device and writes
// the image through the program's session. Both start from copies of one
// store written by tools/gen_stelko_fixture.py; tools/check_fw_dump.py then
// compares the device's store with the fixture's truth. A connection dropped
// by the stand-in mid-update gives "AlertHWFail" with the network code's
// text, and the next run writes the image.
#include "QvChildProcess.h"
#include "QvDialogTndr_Main.h"
#include "QvErrorText.h"
#include "QvMessageBox.h"
#include "QvNetCodes.h"
#include "QvSimTestWorld.h"
#include "QvStandInServer.h"
#include "QvTandrelDevice.h"
#include "QvTestDisplay.h"
#include "QvTndrHWDeviceSource.h"
#include "QvTndrHWMgr.h"
#include "QvWindowTestDriver.h"
#include "SimWorld.h"

#include "support/QvMainWindowTest.h"
#include "support/QvRecordedAlerts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kItem = "USB Firmware";
// A device whose USB firmware the server writes; the fixture was written
// for its secure element (--esn 0x0A0B0C0D --version 1.05).
constexpr u16 kProduct = 0x4650;
constexpr u32 kDeviceId = 0x3000A;
constexpr u32 kReleaseVersion = 0x01100000;
const std::string kFixture = QV_STELKO_FIXTURE_DIR;
const std::string kCerts = QV_TEST_CERTS_DIR;
// The engines' waits stay long enough for a loaded machine.
constexpr double kWorldScale = 0.05;

// The system alerts: recorded, and answered with their first button.
using Alerts = QvRecordedAlerts;

class UsbFlashServerEndToEndTest : public QvMainWindowTest {
protected:
    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        // The device's and the server's copies of the store, the rest of the
        // fixture beside the stand-in's settings, which name them.
        fixture = home / "stelko";
        fs::create_directories(fixture + "/device");
        for (const char* name : {"image.bin", "standin.json", "manifest.json", "store.bin"})
            fs::copy_file(kFixture + "/" + name, fixture + "/" + name);
        fs::copy_file(kFixture + "/store.bin", fixture + "/server-store.bin");
        fs::copy_file(kFixture + "/store.bin", fixture + "/device/store.bin");
        const std::string scenario = R"(<quorvel-sim>
<device id="unit">
  <usb product="0x4650" location="0x14100000" name="Quorvel Rack" served="driver"/>
  <driver unique-id="RACK"/>
  <secure-element esn="0x0A0B0C0D" version="1.05" iop-version="0.31" iop-checksum="0x1234" image=")" +
                                     fixture + R"(/device/store.bin"/>
</device>
</quorvel-sim>
)";
        ASSERT_TRUE(StartWorld(scenario, true));
        ASSERT_TRUE(origin.Start(QvStandInScript("origin.py"),
                                 {"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem", "--key",
                                  kCerts + "/localhost.key", "--tolvex", fixture + "/standin.json", "--time-scale",
                                  std::to_string(kWorldScale)}));
        ASSERT_TRUE(StartDialogLayer());
        // The session's bound lies far above a loaded machine's TLS handshake.
        app.AfterStep(13, [this] { app.GetOptions().networkTimeout = 600; });
        ASSERT_EQ(StartUp(app, {"-tolvex=localhost:" + std::to_string(origin.TlsPort())}), kQvOK);
        ASSERT_NE(app.GetTolvex(), nullptr);
        const std::string list = home / "eula.xml";
        ASSERT_TRUE(QvWriteTestFile(list, "<tandrel><eula>Terms of $PRODUCT.</eula></tandrel>"));
        ASSERT_EQ(app.GetReleaseDB().LoadXML(list.c_str()), kQvOK);
        ASSERT_TRUE(ShowWindow(&devices));
        Alerts::Reset();
        RunAlerts(&Alerts::Run);
    }

    void TearDown() override
    {
        EndWindow();
        app.GetHWMgr().ConnectDevice(nullptr);
        EndApplication();
    }

    // The device on the world's USB device, as a scan finds it.
    void Connect()
    {
        ASSERT_TRUE(driver->WaitUntil([] { return ListedUSBDevice(kProduct) != nullptr; }));
        _QvMIDI_DEVICE record;
        record.kind = kQvMIDIRecordIdentityReply;
        record.deviceId = kDeviceId;
        record.version = 0x01000000;
        app.GetHWMgr().ConnectDevice(std::make_unique<QvTandrelDevice>(
            ListedUSBDevice(kProduct), QvStringEx(), QvStringEx(), &record, PzMIDI::eMIDISys_CoreMIDI));
        ASSERT_TRUE(app.GetHWMgr().GetDevice().HasAttr(kQvDevAttr_ServerUSBFirmware));
    }

    // A release job of the USB firmware, with no file.
    std::unique_ptr<JOB> UsbJob()
    {
        entry.name = kItem;
        entry.type = 2;
        release.id = 921;
        release.version = kReleaseVersion;
        return std::make_unique<JOB>(JOB::kRelease, &entry, &release);
    }

    // The agreement accepted and the start alert answered OK; after a
    // success the power cycle, ended as the unit leaves and comes back.
    void AnswerQuestions(bool succeeds, const std::string& shot)
    {
        driver->ExpectModal("EULABox", [this, shot](GtkWindow* agreement) {
            windows.push_back("EULABox");
            driver->SaveScreenshot(agreement, "UsbServerFlow-agreement-" + shot);
            EXPECT_TRUE(driver->Click(driver->FindControl(agreement, "EULABox.accept")));
            EXPECT_TRUE(driver->Click(driver->FindControl(agreement, "XEUL.3")));
        });
        driver->ExpectModal("AlertHWUpdate", [this](GtkWindow* alert) {
            windows.push_back("AlertHWUpdate");
            EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWU.2")));
        });
        if (!succeeds)
            return;
        driver->ExpectModal("HWPowerCycle", [this, shot](GtkWindow* dialog) {
            windows.push_back("HWPowerCycle");
            driver->SaveScreenshot(dialog, "UsbServerFlow-power-cycle-" + shot);
            EXPECT_TRUE(world->World().Unplug("unit"));
            EXPECT_TRUE(driver->WaitUntil([] { return ListedUSBDevice(kProduct) == nullptr; }));
            EXPECT_TRUE(world->World().Plug("unit"));
        });
    }

    void RunToEnd(const std::string& shot)
    {
        window->QueueJob(UsbJob());
        ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && window->GetEventNesting() == 0; }, 120000));
        driver->SaveScreenshot(Window(), "UsbServerFlow-ended-" + shot);
    }

    // tools/check_fw_dump.py on the device's store: 0 intact, 1 not.
    int CheckStore()
    {
        return QvRunProgram(QV_PYTHON, {QV_FW_DUMP_CHECKER, fixture, fixture + "/device"},
                            QvChildProcess::Output::kInherited, 60000);
    }

    // The FWVR texts of the firmware queries the stand-in received.
    std::vector<std::string> QueriedVersions() const
    {
        std::vector<std::string> versions;
        for (const QvStandInRecord& record : origin.Records())
            for (const QvStandInHump& hump : record.humps)
                if (hump.system == "TNDR" && hump.command == "GTFW")
                    for (const auto& [tag, data] : hump.attributes)
                        if (tag == "FWVR")
                            versions.push_back(data);
        return versions;
    }

    QvScopedTimeScale worldScale{kWorldScale};
    std::string fixture;
    QvStandInServer origin;
    QvTndrHWDeviceSource devices{app};
    QvTndrReleaseDB::SOFTWARE entry;
    QvTndrReleaseDB::RELEASE release;
    std::vector<std::string> windows;
};

TEST_F(UsbFlashServerEndToEndTest, TheServerWritesTheReleaseThroughTheProgramsSession)
{
    Connect();
    AnswerQuestions(true, "intact");
    RunToEnd("intact");
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    EXPECT_EQ(windows, (std::vector<std::string>{"EULABox", "AlertHWUpdate", "HWPowerCycle"}));
    EXPECT_EQ(Alerts::shown,
              std::vector<std::string>{static_cast<const char*>(window->FormatDeviceText("%s update successful."))});
    EXPECT_EQ(QueriedVersions(), std::vector<std::string>{"1100"});
    EXPECT_EQ(CheckStore(), 0);
}

TEST_F(UsbFlashServerEndToEndTest, ADroppedConnectionShowsTheNetworkFailureAndTheNextRunWritesTheImage)
{
    Connect();
    // The device's answer to the image's second part is read and never
    // answered (after the two of the authentication and the first part's).
    const std::optional<std::string> set =
        origin.Control(R"({"cmd": "fault", "fault": "close-before", "tags": ["AUTH", "RRSP"], "after": 3})");
    ASSERT_TRUE(set && set->find("\"ok\": true") != std::string::npos) << set.value_or("no answer");
    std::string failText;
    AnswerQuestions(false, "dropped");
    driver->ExpectModal("AlertHWFail", [&](GtkWindow* alert) {
        failText = gtk_label_get_text(GTK_LABEL(driver->FindControl(alert, "XHWF.0")));
        driver->SaveScreenshot(alert, "UsbServerFlow-dropped");
        EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWF.1")));
    });
    RunToEnd("dropped");
    EXPECT_EQ(window->GetEngineResult(), kQvNetErrDisconnected);
    EXPECT_EQ(failText, static_cast<const char*>(QvErrorToString(kQvNetErrDisconnected)));
    EXPECT_TRUE(Alerts::shown.empty()) << testing::PrintToString(Alerts::shown);
    EXPECT_EQ(CheckStore(), 1);

    windows.clear();
    AnswerQuestions(true, "after-drop");
    RunToEnd("after-drop");
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    EXPECT_EQ(windows, (std::vector<std::string>{"EULABox", "AlertHWUpdate", "HWPowerCycle"}));
    EXPECT_EQ(CheckStore(), 0);
}

}  // namespace
