// The flash suites' world, device and window: a simulated world from a
// fixture of the firmware generator with its flash device on a platform
// port pair, the updater started with that device current, the main window
// on the display with the program's engine maker (noting the engines it
// made), the system alerts recorded and answered with their first button,
// and the independent checker of the device's memory afterwards.
#pragma once

#include "DeviceNameTable.h"
#include "QvChildProcess.h"
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvHWUpdateEngine.h"
#include "QvMIDIDeviceIO.h"
#include "QvMessageBox.h"
#include "QvSimTestWorld.h"
#include "QvStandInServer.h"
#include "QvSystemUtils.h"
#include "QvTandrelDevice.h"
#include "QvTestDisplay.h"
#include "QvTndrEngineMaker.h"
#include "QvTndrHWDeviceSource.h"
#include "QvTndrHWMgr.h"
#include "QvWindowTestDriver.h"

#include "support/QvMainWindowTest.h"
#include "support/QvRecordedAlerts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline const std::string kFixtures = QV_FLASH_E2E_FIXTURES;
inline const std::string kChecker = QV_FW_DUMP_CHECKER;
// The worlds' and release lists' templates kept in the tree.
inline const std::string kScenarios = QV_FLASH_SCENARIOS;
constexpr u32 kGS70Id = 0x150001;
// The firmware's row of the updates page, in the suites' release lists.
constexpr const char* kFlashMemoryRow = "Flash Memory";
// That row, as "installed|newest icon", once a generated device (1.00)
// runs the fixture's firmware (1.01).
constexpr const char* kUpToDate = "1.01|1.01 CHCK";
constexpr const char* kPresetWarning =
    "Some Flash Updates may change the sound of your existing presets, requiring you to tweak patch settings to "
    "get them sounding like the original tone.\n\nYou can check the release notes displayed in the 'Help and "
    "Info' to see if this is the case.\n\nContinue?";
// The engine's reply waits stay long enough for a loaded machine.
constexpr double kWorldScale = 0.05;

// The system alerts: recorded, and answered with their first button.
// A test may act on the world while an alert shows (onShow).
using Alerts = QvRecordedAlerts;

// The program's engine maker, noting the engines it made (the completion
// deletes them).
class KeepingMaker : public IQvTndrEngineMaker {
public:
    explicit KeepingMaker(TandrelApp& application) : maker(application) {}
    std::unique_ptr<QvHWUpdateEngine> MakeFlashEngine(u32 deviceID, const QvTndrEngineSite* site) override
    {
        auto engine = maker.MakeFlashEngine(deviceID, site);
        made.push_back(engine.get());
        return engine;
    }
    std::unique_ptr<QvHWUpdateEngine> MakeUsbFirmwareEngine(bool fromServer, u16 product,
                                                            const QvTndrEngineSite* site) override
    {
        return maker.MakeUsbFirmwareEngine(fromServer, product, site);
    }
    QvTndrEngineMaker maker;
    std::vector<QvHWUpdateEngine*> made;
};

// A file of the scenarios folder with each field replaced by its value;
// empty when it cannot be read.
inline std::string ScenarioFile(const std::string& name, const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string text = QvReadTestFile(kScenarios + "/" + name).value_or("");
    for (const auto& [field, value] : fields) {
        for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size()))
            text.replace(at, field.size(), value);
    }
    return text;
}

// The device's memory afterwards, by the checker: its exit status.
inline int CheckDump(const std::string& fixture, const char* verdict, const char* dump = "/dump")
{
    return QvRunProgram("python3", {kChecker, fixture + "/truth", fixture + dump, "--expect", verdict},
                        QvChildProcess::Output::kInherited, 60000);
}

// How many data messages the device received, by the event log of its
// dump, and how many the image holds, by the fixture's truth.
inline size_t DataMessagesReceived(const std::string& dump)
{
    const std::optional<std::string> events = QvReadTestFile(dump + "/events.jsonl");
    if (!events)
        return 0;
    size_t count = 0;
    size_t start = 0;
    while (start < events->size()) {
        size_t end = events->find('\n', start);
        if (end == std::string::npos)
            end = events->size();
        const std::string_view line(events->data() + start, end - start);
        if (line.find("\"dir\":\"in\"") != std::string_view::npos &&
            line.find("\"op\":\"data\"") != std::string_view::npos)
            ++count;
        start = end + 1;
    }
    return count;
}
inline size_t DataMessagesOfImage(const std::string& fixture)
{
    const std::optional<std::string> manifest = QvReadTestFile(fixture + "/truth/manifest.json");
    const std::string key = "\"data_messages\": ";
    const size_t at = manifest ? manifest->find(key) : std::string::npos;
    return at == std::string::npos ? 0 : std::stoul(manifest->substr(at + key.size()));
}

// The origin stand-in on TLS with the test certificates of certs, serving
// the files of folder, with more arguments when given; null when it does not
// start.
inline QvStandInServer* StartOrigin(const std::string& certs, const std::string& files,
                                    const std::vector<std::string>& more = {})
{
    auto* origin = new QvStandInServer;
    std::vector<std::string> arguments = {"--port",       "0",
                                          "--tls-port",   "0",
                                          "--cert",       certs + "/localhost.pem",
                                          "--key",        certs + "/localhost.key",
                                          "--files",      files,
                                          "--time-scale", std::to_string(kQvTestTimeScale)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    if (origin->Start(QvStandInScript("origin.py"), arguments))
        return origin;
    delete origin;
    return nullptr;
}

class FlashEndToEndTest : public QvMainWindowTest {
protected:
    // The fixture folder of the device's world, and the device's id.
    virtual std::string Fixture() const { return kFixtures + "/gs70_intact"; }
    virtual u32 DeviceId() const { return kGS70Id; }
    // The arguments of the start-up, and the source of the current device
    // the window is given.
    virtual std::vector<std::string> StartArguments() const { return {}; }
    virtual IQvTndrDeviceSource* Devices() { return &devices; }
    // The world, and the device's port pair as the host names it. A world
    // of a file as it stands (WorldFile) is taken instead of the text.
    virtual std::string ScenarioText() const { return QvReadTestFile(Fixture() + "/scenario.xml").value_or(""); }
    virtual std::optional<QvSimScenarioFile> WorldFile() const { return std::nullopt; }
    virtual QvStringEx HostIn() const { return "Flash:Flash Out"; }
    virtual QvStringEx HostOut() const { return "Flash:Flash In"; }

    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        if (const std::optional<QvSimScenarioFile> file = WorldFile()) {
            ASSERT_TRUE(StartWorld(*file));
        } else {
            const std::string scenario = ScenarioText();
            ASSERT_FALSE(scenario.empty());
            ASSERT_TRUE(StartWorld(scenario));
        }
        ASSERT_TRUE(StartDialogLayer());
        ASSERT_EQ(StartUp(app, StartArguments()), kQvOK);
        ASSERT_NO_FATAL_FAILURE(ConnectFlashDevice());
        ASSERT_TRUE(ShowWindow(Devices()));
        UseEngineMaker(&maker);
        Alerts::Reset();
        RunAlerts(&Alerts::Run);
    }

    void TearDown() override
    {
        QvMainWindowTest::TearDown();
        Alerts::onShow = nullptr;
    }

    // The device made current: here the one on the world's port pair, as
    // the port scan finds it.
    virtual void ConnectFlashDevice() { ASSERT_TRUE(ConnectPortDevice(HostIn(), HostOut(), DeviceId())); }

    void AnswerAgreement()
    {
        driver->ExpectModal("EULABox", [this](GtkWindow* agreement) {
            EXPECT_TRUE(driver->Click(driver->FindControl(agreement, "EULABox.accept")));
            EXPECT_TRUE(driver->Click(driver->FindControl(agreement, "XEUL.3")));
        });
    }
    void AnswerStart()
    {
        driver->ExpectModal("AlertHWUpdate", [this](GtkWindow* alert) {
            EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWU.2")));
        });
    }
    // A job that ended: its ports released, a plug reaching the window again.
    void ExpectJobEnded()
    {
        EXPECT_NE(window->GetUSBCallbackID(), 0u);
        EXPECT_EQ(window->GetMIDIIO().GetInputPort(), nullptr);
    }
    // The fixture's image written through the window's questions: the run
    // shows `first`, then a box that begins "update successful.", and the
    // job ends.
    void RunToSuccessAfter(const std::string& first)
    {
        AnswerAgreement();
        AnswerStart();
        window->QueueJob(FlashJob(Fixture() + "/image.flash"));
        ASSERT_TRUE(driver->WaitUntil([&] { return Idle(); }, 60000));
        EXPECT_EQ(window->GetEngineResult(), kQvOK);
        ASSERT_EQ(Alerts::messages.size(), 2u) << testing::PrintToString(Alerts::messages);
        EXPECT_EQ(Alerts::messages[0], first);
        const std::string success = static_cast<const char*>(window->FormatDeviceText("%s update successful."));
        EXPECT_EQ(Alerts::messages[1].rfind(success, 0), 0u) << Alerts::messages[1];
        ExpectJobEnded();
    }
    // The current device let go, then the world ended, which writes the
    // device's dump.
    void EndDeviceAndWorld()
    {
        app.GetHWMgr().ConnectDevice(nullptr);
        world.reset();
    }
    // The window unregistered from the application and deleted, then the
    // device and the world ended: letting go of the device can still reach
    // the application's main window (a first-generation wireless unit's
    // restore opens its dialog over it).
    void EndWindowAndWorld()
    {
        app.SetMainWindow(nullptr);
        window.reset();
        EndDeviceAndWorld();
    }
    // Ends the window and the world, and checks the device's dump.
    int EndWorldAndCheck(const char* verdict, const char* dump = "/dump")
    {
        EndWindowAndWorld();
        return CheckDump(Fixture(), verdict, dump);
    }
    // Ends the world and expects the device's memory as it was at the start.
    void ExpectMemoryUnchanged()
    {
        EXPECT_EQ(EndWorldAndCheck("incomplete"), 0);
        const std::optional<std::string> before = QvReadTestFile(Fixture() + "/truth/pre-state.bin");
        const std::optional<std::string> after = QvReadTestFile(Fixture() + "/dump/memory-normal.bin");
        ASSERT_TRUE(before && after);
        EXPECT_TRUE(*before == *after) << "the device's memory changed";
    }

    // The scenarios' release list offering the device's firmware titled
    // "Flash Memory" at version (its release's id 901, its file the
    // fixture's image.flash), loaded, and the updates page rebuilt for the
    // current device.
    void LoadReleaseList(const std::string& version)
    {
        char id[16];
        std::snprintf(id, sizeof id, "0x%08X", DeviceId());
        const std::string list = home / "releases.xml";
        const std::string text = ScenarioFile("flash-memory-list.xml", {{"@VERSION@", version}, {"@MIDI_ID@", id}});
        ASSERT_FALSE(text.empty()) << "no release list in " << kScenarios;
        ASSERT_TRUE(QvWriteTestFile(list, text));
        QvTndrReleaseDB& releases = app.GetReleaseDB();
        ASSERT_TRUE(QvSucceeded(releases.LoadXML(list.c_str())));
        releases.BuildLists(Devices()->GetCurrentDevice().deviceId, QvTndrReleaseDB::kNoDevice);
        window->BuildUpdateList(false);
        ASSERT_NE(Row(kFlashMemoryRow), nullptr) << "no row " << kFlashMemoryRow;
    }
    // The server's release list fetched and the updates page built from it,
    // nothing selected.
    void LoadServerList()
    {
        QvTndrReleaseDB& releases = app.GetReleaseDB();
        ASSERT_TRUE(QvSucceeded(releases.UpdateFromServer(nullptr, 0, false)));
        ASSERT_TRUE(releases.IsServerListLoaded());
        releases.BuildLists(Devices()->GetCurrentDevice().deviceId, QvTndrReleaseDB::kNoDevice);
        window->BuildUpdateList(false);
    }
    // The server's release list for the current device, the updates page
    // rebuilt and its row named name selected.
    void SelectServerRow(const std::string& name)
    {
        ASSERT_NO_FATAL_FAILURE(LoadServerList());
        QvLVItemOstrap* row = Row(name);
        ASSERT_NE(row, nullptr) << "no row " << name;
        ASSERT_EQ(window->GetUpdateList().SetSelection(row, true), kQvOK);
    }
    // The row of the updates page named name, as the list holds it now.
    QvLVItemOstrap* Row(const std::string& name)
    {
        QvLVItemOstrap* root = window->GetUpdateList().GetRootItem();
        for (u32 category = 0; root != nullptr && category < root->GetChildCount(); ++category) {
            QvLVItemOstrap* parent = root->GetChild(category);
            for (u32 index = 0; index < parent->GetChildCount(); ++index) {
                const auto* entry = static_cast<const QvTndrReleaseDB::SOFTWARE*>(parent->GetChild(index)->GetData());
                if (entry != nullptr && name == static_cast<const char*>(entry->name))
                    return parent->GetChild(index);
            }
        }
        return nullptr;
    }
    // A cell's text, or its icon's four characters for the item's cell.
    static std::string Cell(const QvLVItemOstrap& row, u32 column)
    {
        const QvLVItemOstrap::CELL* cell = row.FindCell(column);
        if (cell == nullptr)
            return "(none)";
        if (column != QvDialogTndr_Main::kColumnItem)
            return static_cast<const char*>(cell->text);
        const u32 icon = (cell->mask & kQvCellIcon) != 0 ? cell->iconType : 0;
        return {char(icon >> 24), char(icon >> 16), char(icon >> 8), char(icon)};
    }
    // The row as "installed|newest icon"; "(no row)" when it is missing.
    std::string RowState(const std::string& name)
    {
        const QvLVItemOstrap* row = Row(name);
        if (row == nullptr)
            return "(no row)";
        return Cell(*row, QvDialogTndr_Main::kColumnInstalled) + "|" + Cell(*row, QvDialogTndr_Main::kColumnNewest) +
               " " + Cell(*row, QvDialogTndr_Main::kColumnItem);
    }

    std::unique_ptr<JOB> FlashJob(const std::string& file)
    {
        QvTndrReleaseDB::SOFTWARE entry;
        entry.name = "Flash Memory";
        entry.type = 3;
        QvTndrReleaseDB::RELEASE release;
        release.id = 901;
        release.version = 0x01100000;
        auto job = std::make_unique<JOB>(JOB::kRelease, &entry, &release);
        job->LocalPath = file.c_str();
        return job;
    }

    QvScopedTimeScale worldScale{kWorldScale};
    QvTndrHWDeviceSource devices{app};
    KeepingMaker maker{app};
};
