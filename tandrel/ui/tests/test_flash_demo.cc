// The demonstration of script/run, updated to the end as a user does it:
// the demo world (sim/scenarios/updater-demo.xml) and the demo server's
// settings (sim/server/demo/) as shipped, the stand-in started with them as
// script/run starts it, the demo firmware and tones made by script/run's
// commands into build/release of a checkout's layout in the build tree,
// whose sim/scenarios/updater-demo.xml is a link to the shipped file.
// "Update Selection" pressed on the firmware's row runs the download, the
// questions (answered by their buttons) and the engine to "update
// successful.", and the unit itself then answers 1.10.
#include "QvFileDownload.h"
#include "QvFileSystem.h"
#include "QvScopedFaults.h"
#include "QvStandInServer.h"

#include "support/QvFlashE2ETest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kCheckout = QV_DEMO_CHECKOUT;
const std::string kDemoWorld = kCheckout + "/sim/scenarios/updater-demo.xml";
const std::string kDemoFirmware = kCheckout + "/build/release/demo-firmware";
const std::string kDemoServer = QV_DEMO_SERVER;
const std::string kCerts = QV_TEST_CERTS_DIR;
constexpr const char* kFirmwareRow = "Kestrine K2 Firmware";
constexpr const char* kUpdateButton = "7PN1.1";
constexpr const char* kUpdateList = "7PN1.4";
constexpr u32 kDemoRelease = 1501;
constexpr const char* kDownloadFailed = "File download failed.\n\nMake sure you are connected to the Internet.";

class DemoTest : public FlashEndToEndTest {
public:
    // The stand-in as script/run starts it: the demo firmware's folder and
    // the demo server's dispatch settings.
    static void SetUpTestSuite()
    {
        origin = StartOrigin(kCerts, kDemoFirmware, {"--dispatch", kDemoServer + "/dispatch.json"});
    }
    static void TearDownTestSuite()
    {
        delete origin;
        origin = nullptr;
    }

protected:
    std::optional<QvSimScenarioFile> WorldFile() const override { return QvSimScenarioFile{kDemoWorld}; }
    QvStringEx HostIn() const override { return "Kestrine K2:Kestrine K2 Out"; }
    QvStringEx HostOut() const override { return "Kestrine K2:Kestrine K2 In"; }
    std::vector<std::string> StartArguments() const override
    {
        return {"-http=localhost:" + std::to_string(origin != nullptr ? origin->TlsPort() : 0)};
    }
    void SetUp() override
    {
        ASSERT_NE(origin, nullptr);
        FlashEndToEndTest::SetUp();
    }
    // Presses "Update Selection" and waits until the queue is empty and the
    // window's events are handled.
    void PressUpdateSelection()
    {
        GtkWidget* button = driver->FindControl(Window(), kUpdateButton);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(gtk_widget_is_sensitive(button)) << "\"Update Selection\" is disabled";
        driver->RunModal([&] { return driver->Click(button) ? 1 : 0; });
        ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && window->GetEventNesting() == 0; }, 60000));
    }
    // The demo server's list for the unit, its firmware row (the first row of
    // the first category) clicked as a user does; the description follows.
    void SelectFirmwareRow()
    {
        ASSERT_NO_FATAL_FAILURE(LoadServerList());
        GtkWidget* list = driver->FindControl(Window(), kUpdateList);
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(driver->SelectRowAt(list, "0:0")) << "the firmware row cannot be clicked";
        ASSERT_TRUE(driver->WaitUntil([&] { return FirmwareRowSelected(); }));
    }
    bool FirmwareRowSelected()
    {
        QvArray<QvLVItemOstrap*> selected(4, 4);
        return window->GetUpdateList().GetSelection(selected) == kQvOK && selected.GetCount() == 1 &&
               *selected.Get(0) == Row(kFirmwareRow);
    }
    // The version the unit itself answers to an identity request now.
    u32 UnitsOwnVersion() const
    {
        QvMIDIDeviceIO io(kQvMIDISysExRingSize);
        const QvStringEx in = HostIn();
        const QvStringEx out = HostOut();
        if (io.AttachSysIOPorts(&out, &in) != kQvOK || QueryMIDIDevice(io, 1000, kGS70Id, false) != kQvOK)
            return 0;
        const u32 version = io.GetCurDetectedDevice().version;
        static_cast<void>(io.ReleaseIOPorts());  // the answer is read; nothing is left to send
        return version;
    }

    static inline QvStandInServer* origin = nullptr;
};

TEST_F(DemoTest, UpdateSelectionLeavesTheUnitOnTheFirmwaresVersion)
{
    EXPECT_EQ(UnitsOwnVersion(), 0x01000000u);
    ASSERT_NO_FATAL_FAILURE(SelectFirmwareRow());
    EXPECT_EQ(RowState(kFirmwareRow), "1.00|1.10 caut");
    AnswerAgreement();
    AnswerStart();
    ASSERT_NO_FATAL_FAILURE(PressUpdateSelection());
    driver->SaveScreenshot(Window(), "Demo-updated");
    const std::string success = static_cast<const char*>(window->FormatDeviceText("%s update successful."));
    ASSERT_FALSE(Alerts::messages.empty());
    EXPECT_EQ(Alerts::messages.back(), success) << testing::PrintToString(Alerts::messages);
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    EXPECT_EQ(maker.made.size(), 1u);
    ExpectJobEnded();
    // The unit, restarted on the image it holds whole, answers the image's
    // version; the window's device and the list's re-scan show it installed.
    EXPECT_EQ(UnitsOwnVersion(), 0x01100000u);
    EXPECT_EQ(app.GetHWMgr().GetDevice().GetFirmwareVersion(), 0x01100000u);
    EXPECT_EQ(RowState(kFirmwareRow), "1.10|1.10 CHCK");
}

// A download that fails: the server closes the connection halfway through
// the firmware, or the disk is full when the download writes it. The
// download's box with its reason, the job ended, no engine made, no
// temporary file left and the unit untouched; a second try with the fault
// gone updates the unit, which then received the image's data messages
// exactly once. The world is the demo world with a dump folder for its
// unit, the stand-in's download switched by its control line.
struct DownloadFault {
    const char* name;
    bool drop;
    bool fullDisk;
};

// Fails every write into a download's temporary file as a full disk would.
int FullDiskForDownloads(int descriptor, std::size_t, std::int64_t)
{
    std::error_code error;
    const std::filesystem::path file =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error);
    return !error && file.filename().string().rfind(QvFileDownload::kTempPrefix, 0) == 0 ? ENOSPC : 0;
}

class DemoDownloadFaultTest : public DemoTest, public testing::WithParamInterface<DownloadFault> {
protected:
    // The demo world, its flash unit writing a dump when the world ends, the
    // files it names given by their absolute paths in the copy.
    std::optional<QvSimScenarioFile> WorldFile() const override { return std::nullopt; }
    std::string ScenarioText() const override
    {
        std::string text = QvReadTestFile(kDemoWorld).value_or("");
        const std::string relative = "\"../../build/release/";
        const std::string absolute = "\"" + kCheckout + "/build/release/";
        for (size_t at = text.find(relative); at != std::string::npos; at = text.find(relative, at))
            text.replace(at, relative.size(), absolute);
        const std::string version = "version=\"1.00\"";
        const size_t at = text.find(version);
        if (at == std::string::npos)
            return "";
        text.insert(at + version.size(), " dump=\"" + (home / "dump") + "\"");
        return text;
    }
    void TearDown() override
    {
        DemoTest::TearDown();
        ASSERT_NO_FATAL_FAILURE(ServeFirmware(false));
    }
    // The firmware's download, whole or (drop) its first half, then the
    // connection closed.
    static void ServeFirmware(bool drop)
    {
        const std::optional<std::string> answer =
            origin->Control(R"({"cmd": "dispatch", "downloads": {")" + std::to_string(kDemoRelease) +
                            R"(": {"file": "image.flash", "drop": )" + (drop ? "true" : "false") + "}}}");
        ASSERT_TRUE(answer && answer->find("\"ok\": true") != std::string::npos) << answer.value_or("no answer");
    }
    // Ends the window and the world, and checks the unit's dump against the
    // demo firmware: the checker's exit status.
    int EndWorldAndCheckUnit()
    {
        EndWindowAndWorld();
        return QvRunProgram("python3", {kChecker, kDemoFirmware + "/truth", home / "dump", "--expect", "intact"},
                            QvChildProcess::Output::kInherited, 60000);
    }
};

TEST_P(DemoDownloadFaultTest, TheDownloadsBoxThenASecondTryUpdatesTheUnit)
{
    const DownloadFault& fault = GetParam();
    ASSERT_NO_FATAL_FAILURE(ServeFirmware(fault.drop));
    ASSERT_NO_FATAL_FAILURE(SelectFirmwareRow());
    {
        std::optional<QvScopedFaults> faults;
        if (fault.fullDisk) {
            qvfs::FaultHooks hooks;
            hooks.beforeWrite = &FullDiskForDownloads;
            faults.emplace(hooks);
        }
        ASSERT_NO_FATAL_FAILURE(PressUpdateSelection());
    }
    driver->SaveScreenshot(Window(), std::string("Demo-download-") + fault.name);
    EXPECT_EQ(Alerts::messages, std::vector<std::string>{kDownloadFailed});
    ASSERT_FALSE(Alerts::explanations.empty());
    EXPECT_EQ(Alerts::explanations.back().rfind("Reason: ", 0), 0u) << Alerts::explanations.back();
    EXPECT_TRUE(maker.made.empty());
    EXPECT_EQ(DownloadLeftovers(), 0);
    ExpectJobEnded();
    EXPECT_EQ(app.GetHWMgr().GetDevice().GetFirmwareVersion(), 0x01000000u);
    EXPECT_EQ(RowState(kFirmwareRow), "1.00|1.10 caut");

    ASSERT_NO_FATAL_FAILURE(ServeFirmware(false));
    Alerts::messages.clear();
    // The failed job left the row selected: the user presses the button again.
    ASSERT_TRUE(FirmwareRowSelected());
    AnswerAgreement();
    AnswerStart();
    ASSERT_NO_FATAL_FAILURE(PressUpdateSelection());
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    ASSERT_FALSE(Alerts::messages.empty());
    EXPECT_EQ(Alerts::messages.back(), static_cast<const char*>(window->FormatDeviceText("%s update successful.")));
    EXPECT_EQ(maker.made.size(), 1u);
    EXPECT_EQ(DownloadLeftovers(), 0);
    EXPECT_EQ(RowState(kFirmwareRow), "1.10|1.10 CHCK");
    EXPECT_EQ(EndWorldAndCheckUnit(), 0);
    EXPECT_EQ(DataMessagesReceived(home / "dump"), DataMessagesOfImage(kDemoFirmware));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DemoDownloadFaultTest,
    testing::Values(DownloadFault{"ServerDrop", true, false}, DownloadFault{"FullDisk", false, true}),
    [](const testing::TestParamInfo<DownloadFault>& info) { return std::string(info.param.name); });

}  // namespace
