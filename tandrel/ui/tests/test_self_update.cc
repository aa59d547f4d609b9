// The updater's self-update dialog against the stand-in's dispatch page over
// HTTPS: the download's failures and the installer's, each with its box;
// cancelling, asked first and repeated; the posting of the download's
// events through a full queue; and the image removed once the dialog ends.
#include "QvDialogLayer.h"
#include "QvDialogTndr_UpdateTandrel.h"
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
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr u32 kRelease = 900;
constexpr const char* kNoStart = "Failed to start download.";
constexpr const char* kFailed = "Tandrel download failed.";
constexpr const char* kLaunchFailed = "Failed to launch installer.\n\nA web browser will open with a link to the "
                                      "installer so you can download and run it manually.";
constexpr const char* kCancelQuestion = "Are you sure you want to cancel the download?";
constexpr int kYes = 0;
constexpr int kNo = 1;

// Records the download events the dialog handles, in order.
class RecordingDialog : public QvDialogTndr_UpdateTandrel {
public:
    using QvDialogTndr_UpdateTandrel::QvDialogTndr_UpdateTandrel;
    QvResult OnDlgEvent(const QvEVENT& event) override
    {
        if (event.id == kEventDownload)
            statuses.push_back(event.a1);
        return QvDialogTndr_UpdateTandrel::OnDlgEvent(event);
    }
    std::vector<i32> statuses;
};

class SelfUpdateTest : public QvTlsOriginWindowTest {
public:
    static void SetUpTestSuite()
    {
        files = new QvTempFolder;
        // The installer image, padded with the archive's empty blocks so
        // that its download takes many pieces.
        std::string image = QvReadTestFile(QV_INSTALLER_IMAGES_DIR "/plain-pkg.img").value_or("");
        image.append(512 * 1024, '\0');
        imageSize = image.size();
        if (!QvWriteTestFile(*files / "updater.img", image))
            return;
        fs::copy_file(QV_INSTALLER_IMAGES_DIR "/nothing.img", *files / "nothing.img");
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
        variables.Set("QUORVEL_URL_OPENER", QV_RECORD_OPENER_PATH);
        variables.Set("QV_TEST_RECORD_DIR", opened.Path().c_str());
        variables.Set("QUORVEL_DISKIMAGE_TOOL", QV_DISKIMAGE_TOOL);
        variables.Set("XDG_RUNTIME_DIR", runtime.Path().c_str());
        variables.Set("QV_INSTALLER_RECORD", (scratch / "started.txt").c_str());
        ASSERT_TRUE(StartDialogLayer());
        BoundNetworkForALoadedMachine();
        CountRecordsFromHere();
    }

    void TearDown() override { driver.reset(); }

    void Start() { ASSERT_EQ(StartUp(app, OriginArguments()), kQvOK); }
    static void Serve(const std::string& release)
    {
        const std::optional<std::string> answer =
            origin->Control(R"({"cmd": "dispatch", "downloads": {"900": )" + release + "}}");
        ASSERT_TRUE(answer && answer->find("\"ok\": true") != std::string::npos) << answer.value_or("no answer");
    }

    // Runs the dialog for release to its end; its result.
    i32 Run(RecordingDialog& dialog)
    {
        return driver->RunModal([&] { return dialog.DoModal(true); }, 30000);
    }

    // A box with this primary text is expected and answered with button.
    void ExpectBox(const std::string& text, int button, int* shown, std::string* secondary = nullptr)
    {
        driver->ExpectModal(text, [=](GtkWindow* box) {
            ++*shown;
            if (secondary != nullptr) {
                gchar* reason = nullptr;
                g_object_get(box, "secondary-text", &reason, nullptr);
                *secondary = reason != nullptr ? reason : "";
                g_free(reason);
            }
            gtk_dialog_response(GTK_DIALOG(box), button);
        });
    }

    int Requests() const
    {
        int count = 0;
        const std::vector<QvStandInRecord> records = origin->Records();
        for (std::size_t i = recordsBefore; i < records.size(); ++i)
            count += records[i].kind == "dispatch" &&
                             records[i].query.find("releaseid=" + std::to_string(kRelease)) != std::string::npos
                         ? 1
                         : 0;
        return count;
    }
    static std::string TemporaryFolder()
    {
        QvStringEx folder;
        static_cast<void>(QvFileSystem::GetInstance()->GetSpecialDir(QvFileSystem::kTemporaryItems,
                                                                     QvFileSystem::kUserDomain, folder));
        return static_cast<const char*>(folder);
    }
    // Downloads in the private temporary folder; with size, only those that
    // hold that many bytes.
    static int Downloads(std::optional<std::uintmax_t> size = std::nullopt)
    {
        int count = 0;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(TemporaryFolder(), error)) {
            std::error_code sizeError;
            count += entry.path().filename().string().rfind(QvFileDownload::kTempPrefix, 0) == 0 &&
                             (!size || fs::file_size(entry.path(), sizeError) == *size)
                         ? 1
                         : 0;
        }
        return count;
    }
    std::vector<std::string> Opened() const
    {
        std::vector<std::string> addresses;
        for (const auto& entry : fs::directory_iterator(opened.Path())) {
            if (entry.path().extension() == ".args") {
                const std::string arguments = QvReadTestFile(entry.path()).value_or("");
                addresses.push_back(arguments.substr(0, arguments.find('\0')));
            }
        }
        return addresses;
    }
    std::string Started() const { return QvReadTestFile(scratch / "started.txt").value_or(""); }

    static inline QvTempFolder* files = nullptr;
    static inline std::uintmax_t imageSize = 0;
    QvTempFolder opened;
    QvTempFolder runtime;
    QvTempFolder scratch;
    QvScopedVariables variables;
};

// Every way the self-update can fail: its box (with the reason line where
// the download failed), the browser fallback of a failed launch, 0x5002,
// and no download left behind.
TEST_F(SelfUpdateTest, EachFailureShowsItsBoxAndEndsWithoutLaunch)
{
    struct Row {
        const char* name;
        u32 release;
        const char* serve;  // null: the application has no network object
        bool fullDisk;
        std::vector<std::string> boxes;
        bool reason;
        bool openerFails;
        int openedPages;  // "action=browser" pages the opener received
    } rows[] = {
        {"no network object", kRelease, nullptr, false, {kNoStart}, false, false, 0},
        {"release id 0", 0, R"({"file": "updater.img"})", false, {kNoStart}, false, false, 0},
        {"not found", kRelease, R"({"file": "missing.img"})", false, {kFailed}, true, false, 0},
        {"dropped mid-body", kRelease, R"({"file": "updater.img", "drop": true})", false, {kFailed}, true, false, 0},
        {"full disk", kRelease, R"({"file": "updater.img"})", true, {kFailed}, true, false, 0},
        {"nothing to launch", kRelease, R"({"file": "nothing.img"})", false, {kLaunchFailed}, false, false, 1},
        {"nothing to launch, no browser",
         kRelease,
         R"({"file": "nothing.img"})",
         false,
         {kLaunchFailed, "address"},
         false,
         true,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The application gets its network object at start-up.
        if (row.serve != nullptr && app.GetReleaseNetwork() == nullptr)
            Start();
        if (row.serve != nullptr)
            Serve(row.serve);
        const std::size_t openedBefore = Opened().size();
        std::optional<QvScopedVariables> opener;
        if (row.openerFails) {
            opener.emplace();
            opener->Set("QUORVEL_URL_OPENER", (scratch / "no-such-opener").c_str());
        }
        std::optional<QvScopedFaults> faults;
        if (row.fullDisk) {
            // Only the download's large writes fail, not the log's lines.
            qvfs::FaultHooks hooks;
            hooks.beforeWrite = [](int, std::size_t count, std::int64_t) { return count > 4096 ? ENOSPC : 0; };
            faults.emplace(hooks);
        }
        int shown = 0;
        std::string reason;
        for (const std::string& box : row.boxes) {
            const std::string text =
                box != "address"
                    ? box
                    : "Failed to open external browser.\n\nPlease manually open a browser and go to:\n\n" +
                          std::string(QvTndrReleaseDB::HideUserId(app.GetReleaseDB().MakeTandrelURL("download",
                                                                                                    kRelease, 0u)));
            ExpectBox(text, 0, &shown, &reason);
        }
        const bool runs = row.release != 0 && row.serve != nullptr;
        if (runs)
            driver->ExpectModal("TandrelUpdate", [](GtkWindow*) {});
        RecordingDialog dialog(app, row.release, nullptr);
        EXPECT_EQ(Run(dialog), kQvDlgResultCancel);
        EXPECT_EQ(shown, static_cast<int>(row.boxes.size()));
        EXPECT_EQ(reason.rfind("Reason: ", 0) == 0, row.reason) << reason;
        EXPECT_EQ(Requests() > 0, runs);
        EXPECT_EQ(Started(), "");
        // The opener is a process of its own: its record may come after the
        // dialog has ended.
        EXPECT_TRUE(QvWaitUntil([&] {
            return Opened().size() - openedBefore >= static_cast<std::size_t>(row.openedPages);
        }));
        const std::vector<std::string> addresses = Opened();
        ASSERT_EQ(addresses.size() - openedBefore, static_cast<std::size_t>(row.openedPages));
        for (std::size_t i = openedBefore; i < addresses.size(); ++i) {
            EXPECT_NE(addresses[i].find("releaseid=900"), std::string::npos) << addresses[i];
            EXPECT_NE(addresses[i].find("action=browser"), std::string::npos) << addresses[i];
        }
        EXPECT_TRUE(QvWaitUntil([] { return Downloads() == 0; }));
        recordsBefore = origin->Records().size();
    }
}

// Cancel asks first: No keeps the download going; Yes closes at once and
// the cancelled download removes its file and reaches no dialog. Repeated,
// so that the cancel meets the download in every phase.
TEST_F(SelfUpdateTest, CancelAsksAndThenLetsTheDownloadGo)
{
    Start();
    Serve(R"({"file": "updater.img", "trickle": 5})");
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        int asked = 0;
        std::vector<int> percents;
        driver->ExpectModal("TandrelUpdate", [&](GtkWindow* window) {
            GtkWidget* cancel = driver->FindControl(window, "7TTU.2");
            if (round == 0) {
                ExpectBox(kCancelQuestion, kNo, &asked);
                driver->Click(cancel);
                driver->WaitUntil([&] { return asked == 1; });
                GtkWidget* bar = driver->FindControl(window, "7TTU.1");
                // The download goes on: its bar moves.
                EXPECT_TRUE(driver->WaitUntil([&] {
                    return gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)) > 0.01;
                }));
                driver->SaveScreenshot(window, "TandrelUpdate");
            }
            ExpectBox(kCancelQuestion, kYes, &asked);
            driver->Click(cancel);
        });
        RecordingDialog dialog(app, kRelease, nullptr);
        EXPECT_EQ(Run(dialog), kQvDlgResultCancel);
        EXPECT_EQ(asked, round == 0 ? 2 : 1);
        EXPECT_TRUE(QvWaitUntil([] { return Downloads() == 0; }));
    }
    EXPECT_EQ(Started(), "");
}

// With the dialog's queue full while the whole file arrives, the progress
// notices leave at most one event waiting and the final event still
// arrives; the installer launches and the image is gone afterwards.
TEST_F(SelfUpdateTest, AFullQueueKeepsOneProgressEventAndTheFinalOne)
{
    Start();
    Serve(R"({"file": "updater.img", "trickle": 2})");
    RecordingDialog dialog(app, kRelease, nullptr);
    std::size_t handledBefore = 0;
    driver->ExpectModal("TandrelUpdate", [&](GtkWindow*) {
        handledBefore = dialog.statuses.size();
        // The UI thread drains nothing until the file is complete.
        while (dialog.PostEvent(QvEVENT(0x7F000001)) == kQvOK) {
        }
        EXPECT_TRUE(QvWaitUntil([] { return Downloads(imageSize) == 1; }));
    });
    EXPECT_EQ(Run(dialog), kQvDlgResultOK);
    ASSERT_FALSE(dialog.statuses.empty());
    EXPECT_EQ(dialog.statuses.back(), 0);
    const long progressAfter = std::count(dialog.statuses.begin() + static_cast<long>(handledBefore),
                                          dialog.statuses.end(), QvDialogTndr_UpdateTandrel::kStatusProgress);
    EXPECT_LE(progressAfter, 1) << ::testing::PrintToString(dialog.statuses);
    // The installer starts on its own.
    EXPECT_TRUE(QvWaitUntil([this] { return Started().find("/Driver.pkg\n") != std::string::npos; }));
    EXPECT_EQ(Downloads(), 0);
}

}  // namespace
