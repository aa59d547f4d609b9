// The demonstration of script/run, updated to the end: the demo world's unit
// (sim/scenarios/updater-demo.xml) on 1.00, the demo server's release list
// (sim/server/demo/releases.cfg) offering 1.10, and the demo firmware made
// as script/run makes it, downloaded from the stand-in. "Update Selection"
// on the firmware's row runs the download, the questions and the engine to
// "update successful.", and the unit holds the firmware's content.
#include "QvStandInServer.h"

#include "support/QvFlashE2ETest.h"

#include <gtest/gtest.h>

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

class DemoTest : public FlashEndToEndTest {
public:
    static void SetUpTestSuite()
    {
        origin = new QvStandInServer;
        if (!origin->Start(QvStandInScript("origin.py"),
                           {"--port", "0", "--tls-port", "0", "--cert", kCerts + "/localhost.pem", "--key",
                            kCerts + "/localhost.key", "--files", kDemoFirmware, "--time-scale",
                            std::to_string(kQvTestTimeScale)})) {
            delete origin;
            origin = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete origin;
        origin = nullptr;
    }

protected:
    // The demo world, its unit writing a dump when the world ends.
    std::string ScenarioText() const override
    {
        std::string text = QvReadTestFile(kDemoWorld).value_or("");
        const std::string version = "version=\"1.00\"";
        const size_t at = text.find(version);
        if (at == std::string::npos)
            return "";
        text.insert(at + version.size(), " dump=\"" + (home / "dump") + "\"");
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
        const std::optional<std::string> answer =
            origin->Control(R"({"cmd": "dispatch", "default_list": ")" + kDemoList + R"(", "downloads": {")" +
                            std::to_string(kDemoRelease) + R"(": {"file": "image.flash"}}})");
        ASSERT_TRUE(answer && answer->find("\"ok\": true") != std::string::npos) << answer.value_or("no answer");
        FlashEndToEndTest::SetUp();
    }
    // The demo server's list for the unit, with the firmware's row selected.
    void SelectFirmwareRow()
    {
        QvTndrReleaseDB& releases = app.GetReleaseDB();
        ASSERT_TRUE(QvSucceeded(releases.UpdateFromServer(nullptr, 0, false)));
        ASSERT_TRUE(releases.IsServerListLoaded());
        releases.BuildLists(Devices()->GetCurrentDevice().deviceId, QvTndrReleaseDB::kNoDevice);
        window->BuildUpdateList(false);
        QvDlgCtrl_ListView& list = window->GetUpdateList();
        QvLVItemOstrap* root = list.GetRootItem();
        for (u32 category = 0; root != nullptr && category < root->GetChildCount(); ++category) {
            QvLVItemOstrap* parent = root->GetChild(category);
            for (u32 index = 0; index < parent->GetChildCount(); ++index) {
                const auto* entry = static_cast<const QvTndrReleaseDB::SOFTWARE*>(parent->GetChild(index)->GetData());
                if (entry != nullptr && std::string(entry->name) == kFirmwareRow) {
                    ASSERT_EQ(list.SetSelection(parent->GetChild(index), true), kQvOK);
                    return;
                }
            }
        }
        FAIL() << "no row " << kFirmwareRow;
    }

    static inline QvStandInServer* origin = nullptr;
};

TEST_F(DemoTest, UpdateSelectionWritesTheDemoFirmware)
{
    EXPECT_EQ(app.GetHWMgr().GetDevice().GetFirmwareVersion(), 0x01000000u);
    SelectFirmwareRow();
    AnswerAgreement();
    AnswerStart();
    driver->RunModal([&] { return window->OnCommand(kUpdateSelection) ? 1 : 0; });
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && window->GetEventNesting() == 0; }, 60000));
    driver->SaveScreenshot(Window(), "Demo-updated");
    const std::string success = static_cast<const char*>(window->FormatDeviceText("%s update successful."));
    ASSERT_FALSE(Alerts::shown.empty());
    EXPECT_EQ(Alerts::shown.back(), success) << testing::PrintToString(Alerts::shown);
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    ExpectJobEnded();
    // The unit holds the demo firmware's content.
    window.reset();
    app.GetHWMgr().ConnectDevice(nullptr);
    world.reset();
    EXPECT_EQ(QvRunProgram("python3", {kChecker, kDemoFirmware + "/truth", home / "dump", "--expect", "intact"},
                           QvChildProcess::Output::kInherited, 60000),
              0);
}

}  // namespace
