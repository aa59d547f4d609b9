// The main window's jobs against the stand-in's dispatch page over HTTPS: a
// release download with its progress until the job is dispatched, download
// failures that each show their box and let the next job run, a second
// next-job event during a download, a full event queue, engine progress
// from a worker thread, and quitting while a job runs. Every state saves a
// screenshot named after it.
#include "QvBoundedThread.h"
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvFileDownload.h"
#include "QvFileSystem.h"
#include "QvScopedFaults.h"
#include "QvScopedVariables.h"
#include "QvStandInServer.h"
#include "QvTestDisplay.h"
#include "QvWaitUntil.h"
#include "QvWindowTestDriver.h"

#include "support/QvTlsOriginWindowTest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr u32 kReleaseId = 501;
constexpr u32 kOtherReleaseId = 502;
constexpr const char* kLaunchFailed = "Failed to launch installer.\n\nA web browser will open with a link to the "
                                      "installer so you can download and run it manually.";
constexpr const char* kDownloadFailed = "File download failed.\n\nMake sure you are connected to the Internet.";
constexpr const char* kKELzrOverUSB =
    "Sorry, but you cannot update from file if your KELzr is 1.02 and you are using USB cables\n\nPlease connect "
    "to the Internet and use the 'Update Selection' button, or use a standard MIDI connection.";
constexpr const char* kNoFlashEngine =
    "This version of Quorvel Tandrel does not support flash updates for this device.";

class FakeDevices : public IQvTndrDeviceSource {
public:
    QvTndrDeviceFacts GetCurrentDevice() override { return device; }
    QvTndrDeviceFacts device;
};

// Calls shown once, on the UI thread, when a window of builder id name has
// mapped; looked for at each tick of the main loop while the watch lives.
class WindowWatch {
public:
    WindowWatch(QvWindowTestDriver& driver, std::string name, std::function<void()> shown)
        : driver(driver), name(std::move(name)), shown(std::move(shown)), source(g_timeout_add(kTickMs, &Check, this))
    {
    }
    ~WindowWatch()
    {
        if (source != 0)
            g_source_remove(source);
    }
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

private:
    static constexpr guint kTickMs = 5;

    static gboolean Check(gpointer self)
    {
        auto* watch = static_cast<WindowWatch*>(self);
        GtkWindow* window = watch->driver.FindWindow(watch->name);
        if (window == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window)))
            return G_SOURCE_CONTINUE;
        watch->source = 0;
        watch->shown();
        return G_SOURCE_REMOVE;
    }

    QvWindowTestDriver& driver;
    std::string name;
    std::function<void()> shown;
    guint source;
};

class MainWindowJobsTest : public QvTlsOriginWindowTest {
public:
    static void SetUpTestSuite()
    {
        files = new QvTempFolder;
        // 5 MB of a pattern, and a small file.
        std::string body(5 * 1024 * 1024, '\0');
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<char>(i % 251);
        if (!QvWriteTestFile(*files / "flash.bin", body) || !QvWriteTestFile(*files / "small.bin", "small"))
            return;
        for (const char* image : {"plain-pkg.img", "nothing.img"})
            fs::copy_file(std::string(QV_INSTALLER_IMAGES_DIR "/") + image, *files / image);
        StartOrigin({"--files", files->Path()});
    }
    static void TearDownTestSuite()
    {
        QvTlsOriginWindowTest::TearDownTestSuite();
        delete files;
        files = nullptr;
    }

protected:
    void SetUp() override
    {
        QvTlsOriginWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Serve(R"({"501": {"file": "flash.bin"}, "502": {"file": "small.bin"}})");
        ASSERT_TRUE(StartDialogLayer(true));
        devices.device.deviceId = 0x30002;
        devices.device.attributes = QvTndrDeviceFacts::kAttrMIDI;
        devices.device.connected = true;
        BoundNetworkForALoadedMachine();
        ASSERT_EQ(StartUp(app, OriginArguments()), kQvOK);
        ASSERT_TRUE(ShowWindow(&devices));
        CountRecordsFromHere();
    }

    void TearDown() override { EndWindow(); }

    static void Serve(const std::string& downloads)
    {
        const std::optional<std::string> answer =
            origin->Control(R"({"cmd": "dispatch", "downloads": )" + downloads + "}");
        ASSERT_TRUE(answer && answer->find("\"ok\": true") != std::string::npos) << answer.value_or("no answer");
    }

    std::string Log() const { return QvReadTestFile(LogPath()).value_or(""); }

    // A flash firmware job of release id, as the Update command makes it.
    static std::unique_ptr<JOB> FlashJob(u32 id, const char* name = "Flash Memory")
    {
        QvTndrReleaseDB::SOFTWARE entry;
        entry.name = name;
        entry.type = 3;
        QvTndrReleaseDB::RELEASE release;
        release.id = id;
        release.version = 0x01100000;
        return std::make_unique<JOB>(JOB::kRelease, &entry, &release);
    }
    // A flash job that reaches its flow here meets the window's default
    // device, which has no flash engine: the flow's box, answered OK.
    void ExpectNoFlashEngineBox()
    {
        driver->ExpectModal(kNoFlashEngine,
                            [](GtkWindow* box) { gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK); });
    }

    // The direct download requests of release id since the test began.
    int Requests(u32 id) const
    {
        int count = 0;
        const std::vector<QvStandInRecord> records = origin->Records();
        for (size_t i = recordsBefore; i < records.size(); ++i) {
            const std::string& query = records[i].query;
            if (records[i].kind == "dispatch" && query.find("releaseid=" + std::to_string(id)) != std::string::npos &&
                query.find("action=direct") != std::string::npos)
                ++count;
        }
        return count;
    }
    static std::string TemporaryFolder()
    {
        QvStringEx folder;
        static_cast<void>(QvFileSystem::GetInstance()->GetSpecialDir(QvFileSystem::kTemporaryItems,
                                                                     QvFileSystem::kUserDomain, folder));
        return static_cast<const char*>(folder);
    }
    // Downloads in the private temporary folder that hold size bytes.
    static int CompleteDownloads(std::uintmax_t size)
    {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(TemporaryFolder())) {
            std::error_code error;
            count += entry.path().filename().string().rfind(QvFileDownload::kTempPrefix, 0) == 0 &&
                             fs::file_size(entry.path(), error) == size
                         ? 1
                         : 0;
        }
        return count;
    }

    static QvTempFolder* files;
    FakeDevices devices;
};

QvTempFolder* MainWindowJobsTest::files = nullptr;

// The trickled download shows its text and an indeterminate, then a growing
// bar; a second next-job event meanwhile starts nothing; the finished file
// goes to the job, which is dispatched to the flash flow (which finds no
// engine for the default device) and deleted with its temporary file.
TEST_F(MainWindowJobsTest, AReleaseDownloadShowsProgressAndIsDispatched)
{
    Serve(R"({"501": {"file": "flash.bin", "trickle": 0.2}})");
    ExpectNoFlashEngineBox();
    window->QueueJob(FlashJob(kReleaseId));
    ASSERT_TRUE(driver->WaitUntil([this] { return window->GetCurrentJob() != nullptr; }));
    EXPECT_EQ(LabelOf("7PN1.5"), "Downloading Flash Memory...");
    EXPECT_TRUE(gtk_widget_get_visible(Control("7PN1.6")));
    driver->SaveScreenshot(Window(), "MainWindow-download-indeterminate");
    ASSERT_EQ(window->PostEvent(QvEVENT(QvDialogTndr_Main::kEventNextJob)), kQvOK);
    std::vector<i32> seen;
    ASSERT_TRUE(driver->WaitUntil([&] {
        const i32 value = Progress();
        if (window->GetCurrentJob() != nullptr && (seen.empty() || seen.back() != value))
            seen.push_back(value);
        if (value > 20 && value < 90 && seen.size() == 3)
            driver->SaveScreenshot(Window(), "MainWindow-downloading");
        return Idle();
    }));
    EXPECT_EQ(Requests(kReleaseId), 1);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    EXPECT_GT(seen.size(), 3u) << ::testing::PrintToString(seen);
    const std::string log = Log();
    EXPECT_NE(log.find("Starting Job: Downloading file."), std::string::npos);
    EXPECT_NE(log.find("Downloading release from: https://localhost:"), std::string::npos);
    EXPECT_NE(log.find("Starting Flash firmware update:\n"), std::string::npos);
    EXPECT_EQ(DownloadLeftovers(), 0);
}

// Each failure shows the download box with its reason line, leaves no
// temporary file, and the next queued job still runs. Without a network
// object neither download starts: each job shows its box, and nothing
// reaches the server.
struct DownloadFailureRow {
    const char* name;
    const char* downloads;
    bool fullDisk;
    bool withoutNetwork;
};

class DownloadFailureTest : public MainWindowJobsTest, public ::testing::WithParamInterface<DownloadFailureRow> {
protected:
    void SetUp() override
    {
        if (GetParam().withoutNetwork)
            app.FailNetworkInit(kQvErrFailure);
        MainWindowJobsTest::SetUp();
    }
};

TEST_P(DownloadFailureTest, AFailedDownloadShowsItsBoxAndTheQueueGoesOn)
{
    const DownloadFailureRow& row = GetParam();
    ASSERT_EQ(app.GetReleaseNetwork() == nullptr, row.withoutNetwork);
    Serve(row.downloads);
    std::optional<QvScopedFaults> faults;
    if (row.fullDisk) {
        // Only the download's large writes fail, not the log's lines.
        qvfs::FaultHooks hooks;
        hooks.beforeWrite = [](int, std::size_t count, std::int64_t) { return count > 4096 ? ENOSPC : 0; };
        faults.emplace(hooks);
    }
    std::vector<std::string> reasons;
    const auto answer = [&](GtkWindow* box) {
        gchar* secondary = nullptr;
        g_object_get(box, "secondary-text", &secondary, nullptr);
        reasons.push_back(secondary != nullptr ? secondary : "");
        g_free(secondary);
        driver->SaveScreenshot(box, "MainWindow-download-failed");
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    };
    driver->ExpectModal(kDownloadFailed, answer);
    if (row.withoutNetwork)
        driver->ExpectModal(kDownloadFailed, answer);
    else
        ExpectNoFlashEngineBox();
    window->QueueJob(FlashJob(kReleaseId));
    window->QueueJob(FlashJob(kOtherReleaseId, "Second"));
    const size_t boxes = row.withoutNetwork ? 2 : 1;
    const int otherRequests = row.withoutNetwork ? 0 : 1;
    ASSERT_TRUE(driver->WaitUntil([&] {
        return Idle() && reasons.size() == boxes && Requests(kOtherReleaseId) == otherRequests;
    }));
    driver->PumpFor(50);
    EXPECT_EQ(reasons.size(), boxes);
    for (const std::string& reason : reasons)
        EXPECT_EQ(reason.rfind("Reason: ", 0), 0u) << reason;
    EXPECT_EQ(Requests(kReleaseId), row.withoutNetwork ? 0 : 1);
    EXPECT_EQ(DownloadLeftovers(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DownloadFailureTest,
    ::testing::Values(
        DownloadFailureRow{"NotFound", R"({"501": {"file": "missing.bin"}, "502": {"file": "small.bin"}})", false,
                           false},
        DownloadFailureRow{"DroppedMidBody",
                           R"({"501": {"file": "flash.bin", "drop": true}, "502": {"file": "small.bin"}})", false,
                           false},
        DownloadFailureRow{"FullDisk", R"({"501": {"file": "flash.bin"}, "502": {"file": "small.bin"}})", true, false},
        DownloadFailureRow{"NoNetworkObject", R"({"501": {"file": "flash.bin"}, "502": {"file": "small.bin"}})", false,
                           true}),
    [](const ::testing::TestParamInfo<DownloadFailureRow>& info) { return std::string(info.param.name); });

// Engine reports from a worker thread: each stage's text, set once however
// often the stage repeats (a text put over it stays), percent 0 as a
// pulsing bar that keeps the value it had, and the plug callback let go in
// stage 7 and taken again in stage 0.
TEST_F(MainWindowJobsTest, EngineProgressShowsTheStageTexts)
{
    Serve(R"({"501": {"file": "flash.bin", "delay": 600}})");
    window->QueueJob(FlashJob(kReleaseId));
    ASSERT_TRUE(driver->WaitUntil([this] { return window->GetCurrentJob() != nullptr; }));
    const u32 registered = window->GetUSBCallbackID();
    GtkLabel* status = GTK_LABEL(Control("7PN1.5"));
    ASSERT_NE(status, nullptr);
    struct Step {
        u32 stage;
        u32 percent;
        const char* text;
        i32 bar;  // the value the bar keeps
    } steps[] = {
        {3, 0, "Updating Flash Memory: Initializing...", 0},
        {2, 40, "Updating Flash Memory: Writing...", 40},
        {2, 60, "Updating Flash Memory: Writing...", 60},
        {7, 0, "Updating Flash Memory: Reinitializing device...please wait", 60},
        {0, 100, "Updating Flash Memory: Done.", 100},
    };
    i32 lastStage = -1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        const bool repeated = static_cast<i32>(step.stage) == lastStage;
        if (repeated)
            gtk_label_set_text(status, "put over");
        lastStage = static_cast<i32>(step.stage);
        QvBoundedThread worker([&] {
            QvDialogTndr_Main::UpdateProgressCallback(nullptr, 2, step.stage, step.percent, &*window);
        });
        worker.Join();
        // A repeated stage's report is known handled once the bar shows its value.
        ASSERT_TRUE(driver->WaitUntil([&] {
            return window->GetLastStage() == static_cast<i32>(step.stage) && (!repeated || Progress() == step.bar);
        }));
        EXPECT_EQ(Progress(), step.bar);
        EXPECT_EQ(LabelOf("7PN1.5"), repeated ? "put over" : step.text);
        if (step.stage == 7) {
            EXPECT_EQ(window->GetUSBCallbackID(), 0u);
        }
    }
    EXPECT_EQ(window->GetUSBCallbackID() != 0, registered != 0);
    // The job is ended through the quit path's cancel.
    driver->ExpectModal("QuitWarning",
                        [&](GtkWindow* warning) { driver->Click(driver->FindControl(warning, "7TQW.2")); });
    driver->CloseWindow(Window());
    ASSERT_TRUE(driver->WaitUntil([&] { return quits == 1; }));
}

// The close box while a download runs asks first: "Don't Quit" and the
// warning's close box keep the window and its job; "Quit Anyway" cancels
// the download, removes its file and quits once.
TEST_F(MainWindowJobsTest, QuittingDuringADownloadAsksAndCancelsIt)
{
    Serve(R"({"501": {"file": "flash.bin", "trickle": 5}})");
    window->QueueJob(FlashJob(kReleaseId));
    ASSERT_TRUE(driver->WaitUntil([&] { return Progress() > 0; }));
    for (const char* answer : {"7TQW.3", "close"}) {
        SCOPED_TRACE(answer);
        bool asked = false;
        driver->ExpectModal("QuitWarning", [&](GtkWindow* warning) {
            asked = true;
            EXPECT_EQ(std::string(gtk_window_get_title(warning)), "Quorvel Tandrel");
            driver->SaveScreenshot(warning, "QuitWarning");
            if (std::string(answer) == "close")
                driver->CloseWindow(warning);
            else
                driver->Click(driver->FindControl(warning, answer));
        });
        driver->CloseWindow(Window());
        ASSERT_TRUE(driver->WaitUntil([&] { return asked && window->GetEventNesting() == 0; }));
        EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(Window())));
        EXPECT_NE(window->GetCurrentJob(), nullptr);
        EXPECT_EQ(quits, 0);
    }
    EXPECT_EQ(DownloadLeftovers(), 1);
    driver->ExpectModal("QuitWarning",
                        [&](GtkWindow* warning) { driver->Click(driver->FindControl(warning, "7TQW.2")); });
    driver->CloseWindow(Window());
    ASSERT_TRUE(driver->WaitUntil([&] { return quits == 1; }));
    driver->PumpFor(100);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(DownloadLeftovers(), 0);
    EXPECT_NE(Log().find("Attempting quit while jobs are pending.\n"), std::string::npos);
}

// With an engine running, "Quit Anyway" waits behind a wait window for the
// engine's final report, then quits.
TEST_F(MainWindowJobsTest, QuittingDuringAnEngineRunWaitsForItsFinalReport)
{
    Serve(R"({"501": {"file": "flash.bin", "delay": 600}})");
    window->QueueJob(FlashJob(kReleaseId));
    ASSERT_TRUE(driver->WaitUntil([this] { return window->GetCurrentJob() != nullptr; }));
    window->EngineStarting();
    std::optional<QvBoundedThread> engine;
    std::promise<void> waitShown;
    driver->ExpectModal("QuitWarning", [&](GtkWindow* warning) {
        driver->Click(driver->FindControl(warning, "7TQW.2"));
        // The engine reports its end only once the window waits.
        engine.emplace([this, shown = waitShown.get_future()] {
            QvDialogTndr_Main::UpdateProgressCallback(nullptr, 2, 2, 50, &*window);
            EXPECT_EQ(shown.wait_for(std::chrono::milliseconds(QvWindowTestDriver::kBoundMs)),
                      std::future_status::ready);
            QvDialogTndr_Main::UpdateProgressCallback(nullptr, 0, 0, 100, &*window);
        });
    });
    WindowWatch waitWatch(*driver, "Wait", [&] { waitShown.set_value(); });
    driver->CloseWindow(Window());
    ASSERT_TRUE(driver->WaitUntil([&] { return quits == 1; }));
    ASSERT_TRUE(engine);
    engine->Join();
    EXPECT_EQ(DownloadLeftovers(), 0);
}

// A queue filled to its last slot still takes the download's final report
// once the window drains it.
TEST_F(MainWindowJobsTest, AFullQueueStillDeliversTheFinalReport)
{
    Serve(R"({"502": {"file": "small.bin", "delay": 20}})");
    ExpectNoFlashEngineBox();
    window->QueueJob(FlashJob(kOtherReleaseId));
    ASSERT_TRUE(driver->WaitUntil([this] { return window->GetCurrentJob() != nullptr; }));
    int posted = 0;
    while (window->PostEvent(QvEVENT(0x7F000001)) == kQvOK)
        ++posted;
    EXPECT_GE(posted, 1000);
    // The whole file arrives while the queue is full and the UI thread does
    // not run: its final report waits for room.
    ASSERT_TRUE(QvWaitUntil([this] { return Requests(kOtherReleaseId) == 1 && CompleteDownloads(5) == 1; }));
    ASSERT_TRUE(QvWaitUntil([this] { return window->GetRefusedFinalReports() == 1; }));
    ASSERT_TRUE(driver->WaitUntil([this] { return Idle(); }));
    EXPECT_NE(Log().find("Starting Flash firmware update:\n"), std::string::npos);
}

// An engine that starts after a finished download still gets its final
// report through a full queue.
TEST_F(MainWindowJobsTest, AnEnginesFinalReportAfterADownloadWaitsForRoomInAFullQueue)
{
    Serve(R"({"502": {"file": "small.bin"}})");
    ExpectNoFlashEngineBox();
    window->QueueJob(FlashJob(kOtherReleaseId));
    ASSERT_TRUE(driver->WaitUntil([this] { return Requests(kOtherReleaseId) == 1 && Idle(); }));
    window->EngineStarting();
    while (window->PostEvent(QvEVENT(0x7F000001)) == kQvOK) {
    }
    QvBoundedThread engine([this] { QvDialogTndr_Main::UpdateProgressCallback(nullptr, 0, 0, 100, &*window); });
    // The UI thread does not run: the report is refused and waits for room.
    ASSERT_TRUE(QvWaitUntil([this] { return window->GetRefusedFinalReports() == 1; }));
    ASSERT_TRUE(driver->WaitUntil([this] {
        return Log().find("Firmware update complete, but no job pending") != std::string::npos;
    }));
}

// The Update command on a flash firmware row of 0x30002 at 1.02: from a
// list that did not come from the server it opens "FlashNoInet", whose OK
// goes on to the update from a file: on the maker's USB port its refusal, on
// a plain MIDI port the file dialog (cancelled here), and nothing queued;
// from the server's list, on the maker's USB port, it downloads the
// intermediate 1.05 first (1.10 waits chained to it), on a plain MIDI port
// 1.10 alone.
TEST_F(MainWindowJobsTest, UpdateOnAFlashRowTakesTheIntermediateReleaseOverUSB)
{
    const std::string list = std::string(QV_TANDREL_UI_TEST_DATA_DIR) + "/flash-list.xml";
    struct Row {
        const char* name;
        bool serverList;
        bool usbPort;
        int requests705;
        int requests710;
    } rows[] = {
        {"cached list over USB", false, true, 0, 0},
        {"cached list over MIDI", false, false, 0, 0},
        {"server list over USB", true, true, 1, 0},
        {"server list over MIDI", true, false, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Serve(R"({"705": {"file": "small.bin"}, "710": {"file": "small.bin"}})");
        QvTndrReleaseDB& releases = app.GetReleaseDB();
        if (row.serverList) {
            const std::optional<std::string> answer =
                origin->Control(R"({"cmd": "dispatch", "default_list": ")" + list + "\"}");
            ASSERT_TRUE(answer && answer->find("\"ok\": true") != std::string::npos);
            ASSERT_TRUE(QvSucceeded(releases.UpdateFromServer(nullptr, 0, false)));
        } else {
            ASSERT_TRUE(QvSucceeded(releases.LoadLocalXML(list.c_str())));
            ASSERT_FALSE(releases.IsServerListLoaded());
        }
        devices.device.firmwareVersion = 0x01020000;
        devices.device.onMakersUSBPort = row.usbPort;
        releases.BuildLists(0x30002, QvTndrReleaseDB::kNoDevice);
        window->BuildUpdateList(true);
        bool alerted = false;
        if (row.serverList)
            ExpectNoFlashEngineBox();
        bool refused = false;
        bool fileDialog = false;
        if (!row.serverList) {
            driver->ExpectModal("FlashNoInet", [&](GtkWindow* alert) {
                alerted = true;
                driver->Click(driver->FindControl(alert, "7TFN.2"));
            });
            if (row.usbPort)
                driver->ExpectModal(kKELzrOverUSB, [&](GtkWindow* box) {
                    refused = true;
                    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
                });
            else
                driver->ExpectModal("Open", [&](GtkWindow* dialog) {
                    fileDialog = true;
                    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
                });
        }
        driver->RunModal([&] { return window->OnCommand(QvFourCC("7TUP")) ? 1 : 0; });
        ASSERT_TRUE(driver->WaitUntil([&] {
            return Idle() && Requests(705) + Requests(710) == row.requests705 + row.requests710;
        }));
        driver->PumpFor(50);
        EXPECT_EQ(alerted, !row.serverList);
        EXPECT_EQ(refused, !row.serverList && row.usbPort);
        EXPECT_EQ(fileDialog, !row.serverList && !row.usbPort);
        EXPECT_EQ(Requests(705), row.requests705);
        EXPECT_EQ(Requests(710), row.requests710);
        recordsBefore = origin->Records().size();
    }
    ASSERT_TRUE(origin->Control(R"({"cmd": "dispatch", "default_list": null})"));
}

// A job started from a clicked row and the Update button ends (the flash
// flow finds no engine for the default device): the row stays selected and
// the description and buttons show it, and they follow the user's clicks
// and keys on the list as before the job.
TEST_F(MainWindowJobsTest, AfterAJobItsRowStaysSelectedAndTheListFollowsClicksAndKeys)
{
    Serve(R"({"710": {"file": "small.bin"}})");
    const std::string releaseList = std::string(QV_TANDREL_UI_TEST_DATA_DIR) + "/flash-list.xml";
    ASSERT_TRUE(origin->Control(R"({"cmd": "dispatch", "default_list": ")" + releaseList + "\"}"));
    QvTndrReleaseDB& releases = app.GetReleaseDB();
    ASSERT_TRUE(QvSucceeded(releases.UpdateFromServer(nullptr, 0, false)));
    devices.device.firmwareVersion = 0x01020000;
    releases.BuildLists(0x30002, QvTndrReleaseDB::kNoDevice);
    window->RefreshControls(false);
    GtkWidget* list = Control("7PN1.4");
    GtkWidget* update = Control("7PN1.1");

    // The flash row is the first row of the first category.
    ASSERT_TRUE(driver->SelectRowAt(list, "0:0"));
    const std::string flashText = PaneText("7TDR.15");
    EXPECT_EQ(flashText.rfind("Clicking the 'Update Selection' button will update this selected item.", 0), 0u)
        << flashText;
    ASSERT_TRUE(gtk_widget_get_sensitive(update));
    ExpectNoFlashEngineBox();
    ASSERT_TRUE(driver->Click(update));
    ASSERT_TRUE(driver->WaitUntil([&] {
        return Requests(710) == 1 && Idle() && !gtk_widget_get_visible(Control("7PN1.6"));
    }));
    EXPECT_EQ(QvWindowTestDriver::SelectedRows(list), "0:0");
    EXPECT_EQ(PaneText("7TDR.15"), flashText);
    EXPECT_TRUE(gtk_widget_get_sensitive(update));
    driver->SaveScreenshot(Window(), "MainWindow-after-job");

    // A click on the application row, then up over its category back to
    // the flash row.
    ASSERT_TRUE(driver->SelectRowAt(list, "1:0"));
    EXPECT_NE(PaneText("7TDR.15"), flashText);
    ASSERT_TRUE(driver->PressKey(list, GDK_KEY_Up));
    ASSERT_TRUE(driver->PressKey(list, GDK_KEY_Up));
    EXPECT_EQ(QvWindowTestDriver::SelectedRows(list), "0:0");
    EXPECT_EQ(PaneText("7TDR.15"), flashText);
    EXPECT_TRUE(gtk_widget_get_sensitive(update));
    ASSERT_TRUE(origin->Control(R"({"cmd": "dispatch", "default_list": null})"));
}

// Driver and application releases: a web link, an installer image run with
// or without quitting, and a file saved where the user chooses.
class DownloadLinkTest : public MainWindowJobsTest {
protected:
    void SetUp() override
    {
        MainWindowJobsTest::SetUp();
        variables.Set("QUORVEL_URL_OPENER", QV_RECORD_OPENER_PATH);
        variables.Set("QV_TEST_RECORD_DIR", opened.Path().c_str());
        variables.Set("QUORVEL_DISKIMAGE_TOOL", QV_DISKIMAGE_TOOL);
        variables.Set("XDG_RUNTIME_DIR", runtime.Path().c_str());
        variables.Set("QV_INSTALLER_RECORD", (scratch / "started.txt").c_str());
        Serve(R"({"601": {"file": "plain-pkg.img"}, "602": {"file": "nothing.img"}, "603": {"file": "small.bin"}})");
    }

    // A driver release job.
    static std::unique_ptr<JOB> DriverJob(u32 id, u32 action, u32 quitMode, const char* fileName = "")
    {
        QvTndrReleaseDB::SOFTWARE entry;
        entry.name = "Driver";
        entry.type = 1;
        QvTndrReleaseDB::RELEASE release;
        release.id = id;
        release.action = action;
        release.quitMode = quitMode;
        release.fileName = fileName;
        return std::make_unique<JOB>(JOB::kRelease, &entry, &release);
    }
    // The addresses the recording opener was given.
    std::vector<std::string> Opened() const
    {
        std::vector<std::string> addresses;
        for (const auto& entry : fs::directory_iterator(opened.Path())) {
            if (entry.path().extension() == ".args")
                addresses.push_back(QvReadTestFile(entry.path()).value_or(""));
        }
        return addresses;
    }
    std::string Started() const { return QvReadTestFile(scratch / "started.txt").value_or(""); }

    QvTempFolder opened;
    QvTempFolder runtime;
    QvTempFolder scratch;
    QvScopedVariables variables;
};

TEST_F(DownloadLinkTest, ALinkOpensTheDownloadPageInTheBrowser)
{
    window->QueueJob(DriverJob(604, 3, 0));
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && Opened().size() == 1; }));
    const std::string address = Opened().front();
    EXPECT_NE(address.find("page=download"), std::string::npos) << address;
    EXPECT_NE(address.find("releaseid=604"), std::string::npos) << address;
    EXPECT_NE(address.find("action=browser"), std::string::npos) << address;
    EXPECT_EQ(Requests(604), 0);
    EXPECT_NE(Log().find("Starting Job: Download link.\n"), std::string::npos);
}

TEST_F(DownloadLinkTest, AnInstallerRunsAndTheQueueGoesOn)
{
    ExpectNoFlashEngineBox();
    window->QueueJob(DriverJob(601, 1, 0));
    window->QueueJob(FlashJob(kOtherReleaseId));
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && Requests(kOtherReleaseId) == 1; }));
    EXPECT_TRUE(driver->WaitUntil([&] { return Started().find("/Driver.pkg\n") != std::string::npos; }));
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(DownloadLeftovers(), 0);
}

TEST_F(DownloadLinkTest, AnInstallerThatAsksToQuitEndsTheProgramOnce)
{
    bool told = false;
    driver->ExpectModal("The Quorvel Tandrel will now exit so the Driver installation program can run.",
                        [&](GtkWindow* box) {
                            told = true;
                            gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
                        });
    window->QueueJob(DriverJob(601, 1, 1));
    window->QueueJob(FlashJob(kOtherReleaseId));
    ASSERT_TRUE(driver->WaitUntil([&] { return quits == 1; }));
    EXPECT_TRUE(told);
    EXPECT_TRUE(driver->WaitUntil([&] { return Started().find("/Driver.pkg\n") != std::string::npos; }));
    driver->PumpFor(100);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(Requests(kOtherReleaseId), 0);
}

TEST_F(DownloadLinkTest, AnImageWithoutInstallerFallsBackToTheBrowser)
{
    bool told = false;
    driver->ExpectModal(kLaunchFailed, [&](GtkWindow* box) {
        told = true;
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    });
    window->QueueJob(DriverJob(602, 1, 0));
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && Opened().size() == 1; }));
    EXPECT_TRUE(told);
    EXPECT_NE(Opened().front().find("releaseid=602"), std::string::npos);
    EXPECT_EQ(Started(), "");
}

// Saving over a file replaces it whole; when the replacing rename fails the
// user's file stays as it was, the box tells, and no copy is left beside it.
TEST_F(DownloadLinkTest, SaveAsReplacesTheChosenFileOrLeavesItWhole)
{
    const std::string chosen = scratch / "driver.pkg";
    for (const bool renameFails : {false, true}) {
        SCOPED_TRACE(renameFails ? "rename fails" : "replaced");
        ASSERT_TRUE(QvWriteTestFile(chosen, "the user's own file"));
        std::optional<QvScopedFaults> faults;
        if (renameFails) {
            qvfs::FaultHooks hooks;
            hooks.beforeRename = [](const char*, const char* to) {
                return std::string(to).size() >= 11 &&
                               std::string(to).substr(std::string(to).size() - 11) == "/driver.pkg"
                           ? EIO
                           : 0;
            };
            faults.emplace(hooks);
        }
        bool failedBox = false;
        driver->ExpectModal("Save As", [&](GtkWindow* dialog) {
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
            gtk_file_chooser_set_current_folder(chooser, scratch.Path().c_str());
            gtk_file_chooser_set_current_name(chooser, "driver.pkg");
            if (renameFails)
                driver->ExpectModal("Error saving download file.", [&](GtkWindow* box) {
                    failedBox = true;
                    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
                });
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        });
        // The saved file is no image: the launch fails and the browser opens.
        if (!renameFails)
            driver->ExpectModal(kLaunchFailed,
                                [&](GtkWindow* box) { gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK); });
        window->QueueJob(DriverJob(603, 2, 0, "../../etc/driver.pkg"));
        ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && Requests(603) == 1; }));
        driver->PumpFor(50);
        EXPECT_EQ(QvReadTestFile(chosen), renameFails ? "the user's own file" : "small");
        EXPECT_EQ(failedBox, renameFails);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(scratch.Path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"driver.pkg"});
        EXPECT_EQ(DownloadLeftovers(), 0);
        recordsBefore = origin->Records().size();
    }
}

}  // namespace
