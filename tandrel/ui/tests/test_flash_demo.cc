// The demonstration of script/run, updated to the end: the demo world's unit
// (sim/scenarios/updater-demo.xml) on 1.00, the demo server's release list
// (sim/server/demo/releases.cfg) offering 1.10, and the demo firmware made
// as script/run makes it, downloaded from the stand-in. "Update Selection"
// on the firmware's row runs the download, the questions and the engine to
// "update successful.", and the unit holds the firmware's content.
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

const std::string kDemoWorld = QV_DEMO_WORLD;
const std::string kDemoList = QV_DEMO_LIST;
const std::string kDemoFirmware = QV_DEMO_FIRMWARE;
const std::string kCerts = QV_TEST_CERTS_DIR;
constexpr const char* kFirmwareRow = "Kestrine K2 Firmware";
constexpr u32 kDemoRelease = 1501;
constexpr u32 kUpdateSelection = QvFourCC("7TUP");
constexpr const char* kDownloadFailed = "File download failed.\n\nMake sure you are connected to the Internet.";

class DemoTest : public FlashEndToEndTest {
public:
    static void SetUpTestSuite() { origin = StartOrigin(kCerts, kDemoFirmware); }
    static void TearDownTestSuite()
    {
        delete origin;
        origin = nullptr;
    }

protected:
    // The demo world, its unit writing a dump when the world ends and
    // taking the demo firmware's version once it holds the whole image.
    std::string ScenarioText() const override
    {
        std::string text = QvReadTestFile(kDemoWorld).value_or("");
        const std::string version = "version=\"1.00\"";
        const size_t at = text.find(version);
        if (at == std::string::npos)
            return "";
        text.insert(at + version.size(),
                    " dump=\"" + (home / "dump") + "\" image=\"" + kDemoFirmware + "/image.flash\"");
        return text;
    }
    QvStringEx HostIn() const override { return "Kestrine K2:Kestrine K2 Out"; }
    QvStringEx HostOut() const override { return "Kestrine K2:Kestrine K2 In"; }
    std::vector<std::string> StartArguments() const override
    {
        return {"-http=localhost:" + std::to_string(origin != nullptr ? origin->TlsPort() : 0)};
    }
    void SetUp() override
    {
        ASSERT_NE(origin, nullptr);
        // The demo server's list as its dispatch page serves it, and the
        // release's download.
        ASSERT_NO_FATAL_FAILURE(ServeFirmware(false));
        FlashEndToEndTest::SetUp();
    }
    // The demo server's list, and the firmware's download, whole or (drop)
    // its first half, then the connection closed.
    static void ServeFirmware(bool drop)
    {
        const std::optional<std::string> answer =
            origin->Control(R"({"cmd": "dispatch", "default_list": ")" + kDemoList + R"(", "downloads": {")" +
                            std::to_string(kDemoRelease) + R"(": {"file": "image.flash", "drop": )" +
                            (drop ? "true" : "false") + "}}}");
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
    // Runs "Update Selection" on the selected row until the queue is empty
    // and the window's events are handled.
    void UpdateSelection()
    {
        driver->RunModal([&] { return window->OnCommand(kUpdateSelection) ? 1 : 0; });
        ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && window->GetEventNesting() == 0; }, 60000));
    }
    // The demo server's list for the unit, with the firmware's row selected.
    void SelectFirmwareRow() { SelectServerRow(kFirmwareRow); }

    static inline QvStandInServer* origin = nullptr;
};

TEST_F(DemoTest, UpdateSelectionWritesTheDemoFirmware)
{
    EXPECT_EQ(app.GetHWMgr().GetDevice().GetFirmwareVersion(), 0x01000000u);
    ASSERT_NO_FATAL_FAILURE(SelectFirmwareRow());
    AnswerAgreement();
    AnswerStart();
    ASSERT_NO_FATAL_FAILURE(UpdateSelection());
    driver->SaveScreenshot(Window(), "Demo-updated");
    const std::string success = static_cast<const char*>(window->FormatDeviceText("%s update successful."));
    ASSERT_FALSE(Alerts::shown.empty());
    EXPECT_EQ(Alerts::shown.back(), success) << testing::PrintToString(Alerts::shown);
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    ExpectJobEnded();
    // After its restart the unit answers the new version, and the list's
    // re-scan shows the row up to date.
    EXPECT_EQ(app.GetHWMgr().GetDevice().GetFirmwareVersion(), 0x01100000u);
    EXPECT_EQ(RowState(kFirmwareRow), "1.10|1.10 CHCK");
    // The unit holds the demo firmware's content.
    EXPECT_EQ(EndWorldAndCheckUnit(), 0);
}

// A download that fails: the server closes the connection halfway through
// the firmware, or the disk is full when the download writes it. The
// download's box with its reason, the job ended, no engine made, no
// temporary file left and the unit untouched; a second try with the fault
// gone updates the unit, which then received the image's data messages
// exactly once.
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

class DemoDownloadFaultTest : public DemoTest, public testing::WithParamInterface<DownloadFault> {};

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
        ASSERT_NO_FATAL_FAILURE(UpdateSelection());
    }
    driver->SaveScreenshot(Window(), std::string("Demo-download-") + fault.name);
    EXPECT_EQ(Alerts::shown, std::vector<std::string>{kDownloadFailed});
    ASSERT_FALSE(Alerts::explanations.empty());
    EXPECT_EQ(Alerts::explanations.back().rfind("Reason: ", 0), 0u) << Alerts::explanations.back();
    EXPECT_TRUE(maker.made.empty());
    EXPECT_EQ(DownloadLeftovers(), 0);
    ExpectJobEnded();
    EXPECT_EQ(app.GetHWMgr().GetDevice().GetFirmwareVersion(), 0x01000000u);
    EXPECT_EQ(RowState(kFirmwareRow), "1.00|1.10 caut");

    ASSERT_NO_FATAL_FAILURE(ServeFirmware(false));
    Alerts::shown.clear();
    ASSERT_NO_FATAL_FAILURE(SelectFirmwareRow());
    AnswerAgreement();
    AnswerStart();
    ASSERT_NO_FATAL_FAILURE(UpdateSelection());
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    ASSERT_FALSE(Alerts::shown.empty());
    EXPECT_EQ(Alerts::shown.back(), static_cast<const char*>(window->FormatDeviceText("%s update successful.")));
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
