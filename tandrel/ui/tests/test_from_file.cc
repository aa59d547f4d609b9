// Update from a file and rollback through the main window on the display.
// On a GS70 of the simulated world: the file the user picks in the firmware
// archive is written without a download and stays afterwards; a file for
// another product or no firmware image writes nothing; an unplug mid-flash
// ends in "AlertHWFail". The file dialog by device id and row type, with
// the archive folder present or missing. Rollback of a GS70 at 1.10 whose
// list holds 1.10, 1.05 and 1.00: the popup's items, 1.00 downloaded from
// the stand-in and written after "AlertHWRollback", or nothing written when
// that is cancelled; a dismissed popup, an unknown installed version and a
// driver row's version texts. Screenshots of the dialog, the popup, the
// agreement and each outcome.
#include "QvErrorText.h"
#include "QvFileDialogs.h"
#include "QvStandInServer.h"
#include "QvTlsOrigin.h"
#include "QvXMLParser.h"

#include "support/QvFlashE2ETest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kList = kScenarios + "/from-file-list.xml";
const std::string kCerts = QV_TEST_CERTS_DIR;
constexpr const char* kNoEngine = "This version of Quorvel Tandrel does not support flash updates for this device.";
constexpr const char* kIncompatible = "The file is not compatible with your %s.";
constexpr const char* kOpenFailed = "Failed to open downloaded file.";
constexpr const char* kSuccess = "%s update successful.";
constexpr u32 kUpdateFromFile = QvFourCC("7TUF");
constexpr u32 kRollback = QvFourCC("7TRB");

std::string Owned(gchar* text)
{
    std::string copy = text != nullptr ? text : "";
    g_free(text);
    return copy;
}

// The release menu, handed to answer inside its loop once it has mapped.
class MenuWatch {
public:
    explicit MenuWatch(std::function<void(GtkWidget*)> answer) : answer(std::move(answer))
    {
        hook = g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, &MenuWatch::OnMap, this, nullptr);
    }
    ~MenuWatch() { g_signal_remove_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), hook); }
    MenuWatch(const MenuWatch&) = delete;
    MenuWatch& operator=(const MenuWatch&) = delete;

    bool Seen() const { return seen; }

    // The items' texts, in order.
    static std::vector<std::string> Texts(GtkWidget* menu)
    {
        std::vector<std::string> texts;
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* node = items; node != nullptr; node = node->next)
            texts.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(node->data)));
        g_list_free(items);
        return texts;
    }

private:
    static gboolean OnMap(GSignalInvocationHint*, guint count, const GValue* values, gpointer self)
    {
        auto* watch = static_cast<MenuWatch*>(self);
        GObject* instance = count > 0 ? G_OBJECT(g_value_get_object(&values[0])) : nullptr;
        if (instance == nullptr || !GTK_IS_MENU(instance) || watch->seen)
            return TRUE;
        const char* name = gtk_buildable_get_name(GTK_BUILDABLE(instance));
        if (name == nullptr || std::string(name) != "RollbackMenu")
            return TRUE;
        watch->seen = true;
        watch->menu = GTK_WIDGET(instance);
        watch->idle = g_idle_add(
            [](gpointer self) -> gboolean {
                auto* watch = static_cast<MenuWatch*>(self);
                watch->idle = 0;
                watch->answer(watch->menu);
                return G_SOURCE_REMOVE;
            },
            watch);
        return TRUE;
    }

    std::function<void(GtkWidget*)> answer;
    gulong hook = 0;
    guint idle = 0;
    bool seen = false;
    GtkWidget* menu = nullptr;
};

// The window over the list of these suites, with a firmware archive folder
// in the home.
class FromFileTest : public FlashEndToEndTest {
protected:
    void SetUp() override
    {
        FlashEndToEndTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        fs::create_directories(archive);
        window->SetFirmwareArchiveFolder(archive.c_str());
    }

    // The list for the current device, with the row of the entry named
    // selected (none for "").
    void ShowList(const std::string& selected = "Flash Memory")
    {
        QvTndrReleaseDB& releases = app.GetReleaseDB();
        ASSERT_TRUE(QvSucceeded(releases.LoadLocalXML(kList.c_str())));
        releases.BuildLists(Devices()->GetCurrentDevice().deviceId, QvTndrReleaseDB::kNoDevice);
        window->BuildUpdateList(false);
        QvDlgCtrl_ListView& list = window->GetUpdateList();
        static_cast<void>(list.SetSelection(nullptr, false));
        if (selected.empty())
            return;
        QvLVItemOstrap* row = Row(selected);
        ASSERT_NE(row, nullptr) << selected;
        ASSERT_EQ(list.SetSelection(row, true), kQvOK);
    }
    void RunCommand(u32 command)
    {
        driver->RunModal([&] { return window->OnCommand(command) ? 1 : 0; });
    }
    // The user's file in the archive folder, copied from the fixture.
    std::string UserFile(const std::string& from, const std::string& name)
    {
        const std::string path = archive / name;
        fs::copy_file(from, path, fs::copy_options::overwrite_existing);
        return path;
    }
    // The open dialog picks path; its start folder and filter are noted.
    void PickFile(const std::string& path, const std::string& shot)
    {
        driver->ExpectModal("Open", [this, path, shot](GtkWindow* dialog) {
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            started = Owned(gtk_file_chooser_get_current_folder(chooser));
            const auto* filter = static_cast<const char*>(g_object_get_data(G_OBJECT(dialog), kQvFileDialogFilterKey));
            filterText = filter != nullptr ? filter : "";
            if (!shot.empty())
                driver->SaveScreenshot(dialog, shot);
            if (path.empty()) {
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
                return;
            }
            // Accepted once the chooser shows the file: a folder still loading
            // would otherwise leave nothing selected and the dialog open.
            EXPECT_TRUE(driver->ChooseFile(dialog, path));
        });
    }
    std::string Log() const { return QvReadTestFile(LogPath()).value_or(""); }
    std::string Formatted(const char* text) { return static_cast<const char*>(window->FormatDeviceText(text)); }
    std::string PresetWarning() { return Formatted(kPresetWarning); }

    const fs::path archive = fs::path(home / "Firmware Archive");
    std::string started;
    std::string filterText;
};

// The picked file is written: no download, the agreement and the start
// alert, the device holding the fixture's content, the user's file intact.
TEST_F(FromFileTest, ThePickedFileIsWrittenWithoutADownloadAndStays)
{
    const std::string file = UserFile(Fixture() + "/image.flash", "gs70 1.01.vaf");
    const std::optional<std::string> content = QvReadTestFile(file);
    ShowList();
    PickFile(file, "FromFile-dialog");
    driver->ExpectModal("EULABox", [this](GtkWindow* agreement) {
        driver->SaveScreenshot(agreement, "FromFile-agreement");
        EXPECT_TRUE(driver->Click(driver->FindControl(agreement, "EULABox.accept")));
        EXPECT_TRUE(driver->Click(driver->FindControl(agreement, "XEUL.3")));
    });
    AnswerStart();
    RunCommand(kUpdateFromFile);
    // While the engine writes, both commands find the job and only trace.
    bool triedWhileWriting = false;
    ASSERT_TRUE(driver->WaitUntil(
        [&] {
            if (!triedWhileWriting && StatusText() == "Updating Flash Memory: Writing...") {
                triedWhileWriting = true;
                // Both return at once: no dialog to run.
                EXPECT_FALSE(window->OnCommand(kUpdateFromFile));
                EXPECT_FALSE(window->OnCommand(kRollback));
            }
            return Idle() && Alerts::messages.size() == 2;
        },
        60000));
    driver->SaveScreenshot(Window(), "FromFile-written");
    EXPECT_TRUE(triedWhileWriting);
    EXPECT_EQ(started, archive.string());
    EXPECT_EQ(filterText, "GS70 Flash Files (*.vaf)|*.vaf|All Files (*.*)|*.*||");
    EXPECT_EQ(Alerts::messages, (std::vector<std::string>{PresetWarning(), Formatted(kSuccess)}));
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    EXPECT_EQ(Log().find("Downloading release from"), std::string::npos);
    const std::string log = Log();
    const size_t pending = log.find("There are jobs pending!\n");
    ASSERT_NE(pending, std::string::npos);
    EXPECT_NE(log.find("There are jobs pending!\n", pending + 1), std::string::npos);
    EXPECT_EQ(QvReadTestFile(file), content);
    ExpectJobEnded();
    EXPECT_EQ(EndWorldAndCheck("intact"), 0);
}

// A file for another product, or no firmware image at all: its box, nothing
// written, the user's file intact.
TEST_F(FromFileTest, AFileTheDeviceCannotTakeWritesNothingAndStays)
{
    struct Fault {
        const char* name;
        std::string file;
        const char* text;
        bool withReason;
    } faults[] = {
        {"made for another product", UserFile(kFixtures + "/other-product.flash", "other.vaf"), kIncompatible, false},
        {"no firmware image", archive / "damaged.vaf", kOpenFailed, true},
    };
    ASSERT_TRUE(QvWriteTestFile(faults[1].file, "FORM, but no flash image follows"));
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        const std::optional<std::string> content = QvReadTestFile(fault.file);
        Alerts::messages.clear();
        Alerts::explanations.clear();
        ShowList();
        PickFile(fault.file, "");
        AnswerAgreement();
        RunCommand(kUpdateFromFile);
        ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && Alerts::messages.size() == 2; }));
        driver->SaveScreenshot(Window(), std::string("FromFile-refused-") + (fault.withReason ? "image" : "product"));
        EXPECT_EQ(Alerts::messages[0], PresetWarning());
        EXPECT_EQ(Alerts::messages[1], Formatted(fault.text));
        if (fault.withReason) {
            EXPECT_NE(
                Alerts::explanations.back().find(static_cast<const char*>(QvErrorToString(kQvErrXMLNotWellFormed))),
                std::string::npos)
                << Alerts::explanations.back();
        }
        EXPECT_EQ(QvReadTestFile(fault.file), content);
        ExpectJobEnded();
    }
    ExpectMemoryUnchanged();
}

class FromFileUnplugTest : public FromFileTest {
protected:
    std::string Fixture() const override { return kFixtures + "/gs70_unplug"; }
};

// The device unplugged during the write: "AlertHWFail" with the engine's
// code, and the user's file stays.
TEST_F(FromFileUnplugTest, EndsInTheFailureAlertAndTheFileStays)
{
    const std::string file = UserFile(Fixture() + "/image.flash", "gs70.vaf");
    const std::optional<std::string> content = QvReadTestFile(file);
    std::string failText;
    ShowList();
    PickFile(file, "");
    AnswerAgreement();
    AnswerStart();
    driver->ExpectModal("AlertHWFail", [&](GtkWindow* alert) {
        failText = gtk_label_get_text(GTK_LABEL(driver->FindControl(alert, "XHWF.0")));
        driver->SaveScreenshot(alert, "FromFile-unplugged");
        EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWF.1")));
    });
    RunCommand(kUpdateFromFile);
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && !failText.empty(); }, 60000));
    const QvResult result = window->GetEngineResult();
    EXPECT_TRUE(QvFailed(result));
    EXPECT_EQ(failText, static_cast<const char*>(QvErrorToString(result)));
    EXPECT_EQ(QvReadTestFile(file), content);
    ExpectJobEnded();
}

// A device the window only shows, of any id.
class FakeDevices : public IQvTndrDeviceSource {
public:
    QvTndrDeviceFacts GetCurrentDevice() override { return device; }
    QvTndrDeviceFacts device;
};

class FileDialogTest : public FromFileTest {
protected:
    IQvTndrDeviceSource* Devices() override { return &fake; }
    void Show(u32 deviceID, const std::string& selected, u32 installed = 0x01000000)
    {
        fake.device.deviceId = deviceID;
        fake.device.attributes = QvTndrDeviceFacts::kAttrMIDI | QvTndrDeviceFacts::kAttrUSB;
        fake.device.connected = true;
        fake.device.firmwareVersion = installed;
        fake.device.usbFirmwareVersion = installed;
        ShowList(selected);
    }
    FakeDevices fake;
};

// The dialog's start folder and filter by device and row, or the flash
// flow's box at once, or nothing; never a job.
TEST_F(FileDialogTest, TheDialogByDeviceAndRow)
{
    enum class Shows { kDialog, kNoEngineBox, kNothing };
    struct Row {
        const char* name;
        u32 deviceID;
        const char* row;
        bool archivePresent;
        Shows shows;
        const char* filter;
    } rows[] = {
        {"a GS70's flash row in the archive", 0x150001, "Flash Memory", true, Shows::kDialog,
         "GS70 Flash Files (*.vaf)|*.vaf|All Files (*.*)|*.*||"},
        {"the archive missing: the bundle's folder", 0x150001, "Flash Memory", false, Shows::kDialog,
         "GS70 Flash Files (*.vaf)|*.vaf|All Files (*.*)|*.*||"},
        {"an engine without a description", 0x80009, "Flash Memory", true, Shows::kDialog, "All Files (*.*)|*.*||"},
        {"0x140000's USB row: the USB engine's files", 0x140000, "USB Firmware", true, Shows::kDialog,
         "KEL Sorn300/400 USB Firmware Files (*.usb)|*.usb|All Files (*.*)|*.*||"},
        {"0x140000's flash row: the MIDI engine's files", 0x140000, "Flash Memory", true, Shows::kDialog,
         "Sorn300/400 Flash Files (*.kzf)|*.kzf|All Files (*.*)|*.*||"},
        {"0x30001's flash row", 0x30001, "Flash Memory", true, Shows::kNoEngineBox, ""},
        {"0x30004's flash row", 0x30004, "Flash Memory", true, Shows::kNoEngineBox, ""},
        {"0x700001's flash row", 0x700001, "Flash Memory", true, Shows::kNoEngineBox, ""},
        {"0x30000 has no engine", 0x30000, "Flash Memory", true, Shows::kNothing, ""},
        {"0x70003's flash row", 0x70003, "Flash Memory", true, Shows::kNothing, ""},
        {"0x70003's USB row", 0x70003, "USB Firmware", true, Shows::kNothing, ""},
        {"a driver row", 0x150001, "Driver", true, Shows::kNothing, ""},
        {"an application row", 0x150001, "Quorvel Tandrel", true, Shows::kNothing, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Show(row.deviceID, row.row);
        window->SetFirmwareArchiveFolder((row.archivePresent ? archive : archive / "missing").c_str());
        started.clear();
        filterText.clear();
        Alerts::messages.clear();
        if (row.shows == Shows::kDialog)
            PickFile("", &row == &rows[0] ? "FromFile-dialog-start" : "");
        RunCommand(kUpdateFromFile);
        driver->PumpFor(20);
        EXPECT_TRUE(Idle());
        switch (row.shows) {
        case Shows::kDialog:
            EXPECT_EQ(started, row.archivePresent ? archive.string() : static_cast<const char*>(app.GetAppPath()));
            EXPECT_EQ(filterText, row.filter);
            EXPECT_TRUE(Alerts::messages.empty());
            break;
        case Shows::kNoEngineBox: EXPECT_EQ(Alerts::messages, std::vector<std::string>{kNoEngine}); break;
        case Shows::kNothing: EXPECT_TRUE(Alerts::messages.empty()); break;
        }
    }
}

// No selection, or a category row: the trace line only (a job current:
// above, while the engine writes).
TEST_F(FileDialogTest, RefusalsAreTraceLinesOnly)
{
    for (const u32 command : {kUpdateFromFile, kRollback}) {
        SCOPED_TRACE(command == kRollback ? "rollback" : "update from file");
        Show(0x150001, "");
        RunCommand(command);
        QvLVItemOstrap* category = window->GetUpdateList().GetRootItem()->GetChild(0);
        ASSERT_EQ(window->GetUpdateList().SetSelection(category, true), kQvOK);
        RunCommand(command);
        EXPECT_TRUE(Idle());
    }
    const std::string log = Log();
    size_t count = 0;
    for (size_t at = log.find("No selection!\n"); at != std::string::npos; at = log.find("No selection!\n", at + 1))
        ++count;
    EXPECT_EQ(count, 2u);
    count = 0;
    for (size_t at = log.find("No valid selection!\n"); at != std::string::npos;
         at = log.find("No valid selection!\n", at + 1))
        ++count;
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(Alerts::messages.empty());
}

// The popup of a GS70 at 1.10, dismissed: nothing queued. An unknown
// installed version shows no popup. A driver row's versions in form 4.
TEST_F(FileDialogTest, ThePopupsItemsAndADismissal)
{
    struct Row {
        const char* name;
        const char* row;
        u32 installed;
        std::vector<std::string> items;  // empty: no popup
    } rows[] = {
        {"the installed firmware and older ones", "Flash Memory", 0x01100000, {"1.10", "1.05", "1.00"}},
        {"only the older ones below the installed", "Flash Memory", 0x01070000, {"1.05", "1.00"}},
        {"an unknown installed version", "Flash Memory", 0, {}},
        {"a driver in form 4", "Driver", 0x01100064, {"1.10.0d", "1.00"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake.device.hasUSBDevice = true;
        fake.device.driverVersion = static_cast<i32>(row.installed);
        Show(0x150001, row.row, row.installed);
        std::vector<std::string> items;
        MenuWatch watch([&](GtkWidget* menu) {
            items = MenuWatch::Texts(menu);
            driver->SaveScreenshot(GTK_WINDOW(gtk_widget_get_toplevel(menu)),
                                   std::string("Rollback-popup-") + (row.items.size() == 2 ? "driver" : "flash"));
            EXPECT_TRUE(driver->PressKey(menu, GDK_KEY_Escape));
        });
        RunCommand(kRollback);
        EXPECT_EQ(watch.Seen(), !row.items.empty());
        EXPECT_EQ(items, row.items);
        EXPECT_TRUE(Idle());
    }
}

// Rollback end to end: a GS70 at 1.10, its 1.00 from the stand-in's
// dispatch page.
class RollbackTest : public FromFileTest {
public:
    static void SetUpTestSuite()
    {
        origin = QvStartTlsOrigin(kCerts, {"--files", kFixtures + "/gs70_rollback", "--time-scale",
                                           std::to_string(kQvTestTimeScale)});
    }
    static void TearDownTestSuite()
    {
        delete origin;
        origin = nullptr;
    }

protected:
    std::string Fixture() const override { return kFixtures + "/gs70_rollback"; }
    std::vector<std::string> StartArguments() const override
    {
        return {"-http=localhost:" + std::to_string(origin != nullptr ? origin->TlsPort() : 0)};
    }
    void SetUp() override
    {
        ASSERT_NE(origin, nullptr);
        const std::optional<std::string> answer =
            origin->Control(R"({"cmd": "dispatch", "downloads": {"100": {"file": "image.flash"}}})");
        ASSERT_TRUE(answer && answer->find("\"ok\": true") != std::string::npos) << answer.value_or("no answer");
        FromFileTest::SetUp();
    }
    // Direct downloads of the release since the suite began.
    static int Downloads(u32 id)
    {
        int count = 0;
        for (const QvStandInRecord& record : origin->Records())
            count += record.kind == "dispatch" &&
                             record.query.find("releaseid=" + std::to_string(id)) != std::string::npos &&
                             record.query.find("action=direct") != std::string::npos
                         ? 1
                         : 0;
        return count;
    }
    // Chooses 1.00, the third item, from the popup through the keyboard.
    void ChooseOldest()
    {
        ShowList();
        menu = std::make_unique<MenuWatch>([this](GtkWidget* shown) {
            items = MenuWatch::Texts(shown);
            driver->SaveScreenshot(GTK_WINDOW(gtk_widget_get_toplevel(shown)), "Rollback-popup");
            for (int step = 0; step < 3; ++step)
                EXPECT_TRUE(driver->PressKey(shown, GDK_KEY_Down));
            EXPECT_TRUE(driver->PressKey(shown, GDK_KEY_Return));
        });
    }

    static inline QvStandInServer* origin = nullptr;
    std::unique_ptr<MenuWatch> menu;
    std::vector<std::string> items;
};

TEST_F(RollbackTest, ChoosingTheOldestDownloadsAndWritesItAfterTheRollbackAlert)
{
    const int before = Downloads(100);
    ChooseOldest();
    AnswerAgreement();
    bool asked = false;
    driver->ExpectModal("AlertHWRollback", [&](GtkWindow* alert) {
        asked = true;
        driver->SaveScreenshot(alert, "Rollback-AlertHWRollback");
        EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWR.2")));
    });
    AnswerStart();
    RunCommand(kRollback);
    EXPECT_EQ(items, (std::vector<std::string>{"1.10", "1.05", "1.00"}));
    ASSERT_EQ(window->GetJobQueue().size(), 1u);
    ASSERT_TRUE(window->GetJobQueue().front()->Release.has_value());
    EXPECT_EQ(window->GetJobQueue().front()->Release->id, 100u);
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && Alerts::messages.size() == 2; }, 60000));
    driver->SaveScreenshot(Window(), "Rollback-written");
    EXPECT_TRUE(asked);
    EXPECT_EQ(Downloads(100) - before, 1);
    EXPECT_EQ(Alerts::messages, (std::vector<std::string>{PresetWarning(), Formatted(kSuccess)}));
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    ExpectJobEnded();
    EXPECT_EQ(EndWorldAndCheck("intact"), 0);
}

TEST_F(RollbackTest, TheRollbackAlertCancelledWritesNothingAndEndsSilently)
{
    ChooseOldest();
    AnswerAgreement();
    driver->ExpectModal("AlertHWRollback",
                        [&](GtkWindow* alert) { EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWR.3"))); });
    RunCommand(kRollback);
    ASSERT_EQ(window->GetJobQueue().size(), 1u);
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && !Alerts::messages.empty(); }, 60000));
    driver->PumpFor(50);
    driver->SaveScreenshot(Window(), "Rollback-cancelled");
    EXPECT_EQ(Alerts::messages, std::vector<std::string>{PresetWarning()});
    ExpectJobEnded();
    ExpectMemoryUnchanged();
}

}  // namespace
