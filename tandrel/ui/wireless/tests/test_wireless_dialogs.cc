// The wireless dialogs on the display over a simulated WL-R63 receiver (the
// "wl-r63" model answers as one unit, by its type code): the first- and
// second-generation choices, the preparation and restore of the receiver,
// the pass-thru prompt and the version check. Message boxes are answered
// through the layer's alert runner, the open-file dialog by the driver.
// Each window state saves a screenshot named after it.
#include "DeviceNameTable.h"
#include "IQvTndrUi.h"
#include "PzMIDI.h"
#include "QvDialogTndr_CheckWirelessVersion.h"
#include "QvDialogTndr_ChooseGeneration2Wireless.h"
#include "QvDialogTndr_ChooseWireless.h"
#include "QvDialogTndr_PassThruPrompt.h"
#include "QvDialogTndr_PreparePassThru.h"
#include "QvDialogTndr_RestoreR63.h"
#include "QvHWUpdateEngineWLR63.h"
#include "QvKnownHardware.h"
#include "QvListColumnCheck.h"
#include "QvMessageBox.h"
#include "QvNetwork.h"
#include "QvTandrelDevice.h"
#include "QvThreadCreateHook.h"
#include "QvTndrHWMgr.h"
#include "QvTndrReleaseDB.h"
#include "SimWirelessR63.h"
#include "usb/QvUSBDevice_ClassComp.h"
#include "usb/QvUSBINFO.h"

#include "QvChildProcess.h"
#include "QvClockScale.h"
#include "QvDialogWindowTest.h"
#include "QvMidiEngineWorld.h"
#include "QvScopedVariables.h"
#include "QvSimTestWorld.h"
#include "QvTempFolder.h"
#include "QvTlsOrigin.h"
#include "support/QvRecordedAlerts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace QvTndrWireless;

constexpr double kReplyScale = kQvTestTimeScale > 0.1 ? kQvTestTimeScale : 0.1;
constexpr const char* kAppName = "Quorvel Tandrel";
// The vendor, product and location ids go both into the simulated world's usb element and into the
// QvUSBINFO of the device object, so the two describe the same receiver. Change them here, not in
// one of the two places.
constexpr u16 kVendor = 0x0582;
constexpr u16 kFirstReceiver = 0x5741;
constexpr u32 kLocation = 0x14200000;
// The same version as the main-version="01020000" attribute the preparation tests give the
// simulated controller. Restore files are written relative to it: subtracting 0x10000 gives
// 0x01010000, one too old to be accepted.
constexpr u32 kControllerVersion = 0x01020000;

// Reads in binary mode, so comparisons are byte for byte. A file that cannot be opened yields an
// empty string, which the rows expecting no installed restore file rely on: absent and empty look
// the same here.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A result code's text with its hex digits in upper case.
std::string Upper(std::string text)
{
    // The lambda takes unsigned char because std::toupper is undefined for negative values other
    // than EOF, which a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

std::string Name(u32 id)
{
    return GetMIDIDeviceName(id);
}

// The alerts shown, answered with their first button.
using Alerts = QvRecordedAlerts;

// The least a QvTndrHWMgr needs to be built: a user interface without windows, no preferences, no
// preferred product (-1) and null for the rest. The manager is constructed with a reference to
// this object, so the host has to be declared before it.
class TestHWHost : public IQvTndrHWHost {
public:
    IQvTndrUi& GetUi() override { return ui; }
    QvXMLObject* GetMainPrefs() override { return nullptr; }
    i32 GetPreferredProductId() override { return -1; }
    QvTolvexSystem* GetTolvex() override { return nullptr; }
    GtkWindow* GetMainWindowRef() override { return nullptr; }
    QvTndrNoUi ui;
};

// Shared ground of the dialog tests. SetUp fills the host view, registers the first-generation
// candidates and diverts message boxes to the recorder; a test then either makes a bare device
// object with MakeReceiver or a whole simulated unit with StartReceiver. TearDown undoes the
// global changes, the alert runner and the known-hardware list, so that the next test starts from
// the same state.
class WirelessDialogsTest : public QvDialogWindowTest {
protected:
    void SetUp() override
    {
        QvDialogWindowTest::SetUp();
        // The base may skip the test, and its return does not stop this function. Leaving here
        // keeps runnerSet false, which tells TearDown that there is nothing global to undo.
        if (IsSkipped())
            return;
        ASSERT_EQ(mkdir(Data().c_str(), 0700), 0);
        ASSERT_EQ(mkdir(Resources().c_str(), 0700), 0);
        host.productName = kAppName;
        // Both folders get a trailing "/" because the host's contract asks for it; Data() and
        // Resources() themselves come without one, so the tests add it when they build paths.
        host.dataFolder = QvStringEx((Data() + "/").c_str());
        host.resourcesFolder = QvStringEx((Resources() + "/").c_str());
        // Reads the user member at the time of the call, so a test logs somebody in or out by
        // assigning the member, even after the host is filled. An empty name counts as nobody
        // logged in.
        host.userName = [this] { return QvStringEx(user.c_str()); };
        host.devices = &*manager;
        // Puts the first-generation candidates into the process-wide known-hardware list that the
        // choice dialogs filter by. Tests that need another list clear this one first.
        for (const u32 id : QvDialogTndr_ChooseWireless::kCandidates)
            AddKnownHardwareID(id);
        Alerts::Reset();
        previousRunner = QvSetAlertRunner(&Alerts::Run);
        runnerSet = true;
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown after a skip too. Without the flag a skipped test would install
        // the null previousRunner in place of a runner it had not replaced.
        if (runnerSet) {
            static_cast<void>(QvSetAlertRunner(previousRunner));
            ClearKnownHardwareIDs();
        }
        // The device object goes before the simulated world that answers for it; StartReceiver
        // keeps the same order when it replaces both.
        receiver.reset();
        world.reset();
        QvDialogWindowTest::TearDown();
    }

    std::string Data() const { return folder.Path() + "/data"; }
    std::string Resources() const { return folder.Path() + "/resources"; }
    // A path prefix, not a file: it is handed to the model as its dump attribute, and the tests
    // remove or look for Dump() + ".mcu" to learn whether the controller was programmed.
    std::string Dump() const { return folder.Path() + "/unit"; }

    // A world whose receiver answers as the unit the attributes describe.
    void StartReceiver(const std::string& attributes, u16 product = kFirstReceiver, const char* model = "wl-r63")
    {
        // For product 0x5742 this gives vendor="0x0582" product="0x5742" location="0x14200000".
        // MakeReceiver builds the device object from the same three numbers.
        char usb[160];
        std::snprintf(usb, sizeof usb, R"(<usb vendor="0x%04X" product="0x%04X" location="0x%08X" name="Receiver"/>)",
                      kVendor, product, kLocation);
        receiver.reset();
        world.reset();
        // The attributes are pasted into the hid element as they are, so callers pass well-formed
        // XML attributes such as type-code="0x45".
        world.emplace(std::string("<quorvel-sim><device id=\"rx\">") + usb + "<hid model=\"" + model + "\" dump=\"" +
                      Dump() + "\" " + attributes + "/></device></quorvel-sim>");
        ASSERT_TRUE(world->Started()) << world->Error();
        MakeReceiver(product);
    }
    // Builds the device object from ids alone, without a world behind it. That is enough for tests
    // that look at lists and texts and then cancel; a test whose dialog talks to the unit goes
    // through StartReceiver.
    void MakeReceiver(u16 product)
    {
        QvUSBINFO info;
        info.vendorId = kVendor;
        info.productId = product;
        info.locationId = kLocation;
        receiver = std::make_unique<QvUSBDevice_ClassComp>(info);
    }
    // The engine keeps working on the raw receiver pointer, so a test closes and drops its engine
    // before StartReceiver replaces the receiver. A failed Open is recorded as a test failure, yet
    // the engine is still returned.
    std::unique_ptr<QvHWUpdateEngineWLR63> OpenEngine(u32 id)
    {
        auto engine =
            std::make_unique<QvHWUpdateEngineWLR63>(receiver.get(), id, host.resourcesFolder, host.RestorePath());
        EXPECT_EQ(engine->Open(kNoId), kQvOK);
        return engine;
    }
    // A restore file of the controller at version in path.
    std::string WriteRestore(const std::string& name, u32 version, u32 product = kController)
    {
        // 140 + 264 * 4 = 1196 bytes of 0xA5, written as a single block whose last field is that
        // size. Product and version are the caller's, which is how the tests make files that are
        // too old or meant for another unit.
        const QvEngineBytes payload(140 + 264 * 4, 0xA5);
        return QvWriteFlashImage(folder, name, product, version, {{0, 0, 0, u32(payload.size())}}, payload);
    }

    GtkWidget* Control(GtkWindow* window, const std::string& id) { return driver->FindControl(window, id); }
    std::string Text(GtkWindow* window, const std::string& id)
    {
        GtkWidget* label = Control(window, id);
        return label != nullptr ? gtk_label_get_text(GTK_LABEL(label)) : "<none>";
    }
    // The list's ids in order.
    static std::vector<u32> Rows(QvDialogTndr_WirelessChoice& dialog)
    {
        QvArray<QvLVItemOstrap*> items(32, 8);
        dialog.GetList().GetItems(items, false);
        std::vector<u32> ids;
        // The dialog keeps the unit id itself in the item's data pointer, not an address: the
        // pointer value 0x190004 is the id 0x190004. Hence the cast through uintptr_t and the
        // narrowing to 32 bits.
        for (u32 i = 0; i < items.GetCount(); ++i)
            ids.push_back(u32(reinterpret_cast<uintptr_t>((*items.Get(i))->GetData())));
        return ids;
    }

    QvScopedTimeScale scale{kReplyScale};
    // Declared ahead of the world and the device, so the folder outlives them: members are
    // destroyed in reverse order, and the simulated unit writes its dump in here.
    QvTempFolder folder;
    std::string user;
    QvTndrWirelessHost host;
    TestHWHost hwHost;
    // Built in place from hwHost, which therefore has to stand above it. SetUp hands out a pointer
    // to the object inside the optional, so replacing the manager during a test would leave
    // host.devices behind.
    std::optional<QvTndrHWMgr> manager{std::in_place, hwHost};
    std::optional<QvSimTestWorld> world;
    std::unique_ptr<QvUSBDevice_ClassComp> receiver;
    QvAlertRunner previousRunner = nullptr;
    // True once SetUp has swapped the runner. previousRunner cannot tell this, because it starts
    // out as null.
    bool runnerSet = false;
};

// --- First-generation choice ----------------------------------------------------

TEST_F(WirelessDialogsTest, TheFirstGenerationListFollowsTheKnownHardware)
{
    struct Row {
        const char* name;
        std::vector<u32> known;
        std::vector<u32> rows;
        u32 selected;
    };
    std::vector<u32> all(std::begin(QvDialogTndr_ChooseWireless::kCandidates),
                         std::end(QvDialogTndr_ChooseWireless::kCandidates));
    std::vector<u32> allRows = all;
    // The belt-pack is no entry of kCandidates; the dialog adds it behind its twin. The twin
    // 0x190001 sits at index 1 of the candidates, so the belt-pack is expected at index 2.
    allRows.insert(allRows.begin() + 2, kBeltpack);
    // Rows come in the order of the candidates, not in that of the known list: knowing 0x190012
    // and then 0x190001 still lists 0x190001 first, followed by the belt-pack it brings along.
    // Without 0x190001, as in the second row, no belt-pack appears.
    const Row rows[] = {
        {"every id, the belt-pack after its twin", all, allRows, kController},
        {"the belt-pack only with its twin", {0x190015, 0x190003, 0x190014}, {0x190003, 0x190014}, kController},
        {"nothing selected without the controller", {0x190012, 0x190001}, {0x190001, kBeltpack, 0x190012}, kNoId},
    };
    MakeReceiver(kFirstReceiver);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row sets its own known list before the dialog is built; otherwise the ids from
        // SetUp or from the row before would be listed too.
        ClearKnownHardwareIDs();
        for (const u32 id : row.known)
            AddKnownHardwareID(id);
        QvDialogTndr_ChooseWireless dialog(host, *receiver, nullptr);
        // DoModal does not return while the window is open, so the checks are registered
        // beforehand and run once the window is up. The Cancel click at their end is what lets
        // RunModal return. The number after the dot in a control's name is the one
        // IsControlVisible takes: "7TCW.4" is control 4.
        driver->ExpectModal("ChooseWireless", [&](GtkWindow* window) {
            EXPECT_EQ(Rows(dialog), row.rows);
            EXPECT_EQ(dialog.GetSelectedId(), row.selected);
            EXPECT_FALSE(dialog.IsControlVisible(4)) << "neither the controller nor no row has steps";
            driver->SaveScreenshot(window, std::string("ChooseWireless-") + (row.selected == kNoId ? "none" : "ctl"));
            ASSERT_TRUE(driver->Click(Control(window, "7TCW.12")));  // Cancel
        });
        EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultCancel);
        // Selected and chosen differ: the controller may be the selected row while the window is
        // open, yet a cancelled dialog reports kNoId as the choice.
        EXPECT_EQ(dialog.GetChosenId(), kNoId);
    }
}

TEST_F(WirelessDialogsTest, TheInstructionsFollowTheSelectedGroup)
{
    // steps counts the filled instruction lines; step n is shown in control 3 + n, so five steps
    // fill controls 4 to 8. Only the first and the last line are compared, which is enough to tell
    // the groups apart.
    struct Row {
        u32 id;
        size_t steps;
        std::string first;
        std::string last;
    };
    const std::string bOut = "Step 1: Connect an antenna to the R63 jack labeled \"B OUT\".";
    const Row rows[] = {
        {0x190004, 3,
         "Step 1: Plug a STEREO (TRS) 1/4\" cable into the audio output of R63 receiver unit and connect "
         "the other end of the cable into the 1/4\" audio output of the " +
             Name(0x190004) + ".",
         "Step 3: Click OK below."},
        {0x190009, 5, bOut, "Step 5: Place the " + Name(0x190009) + " parallel to the antenna and click OK below."},
        {0x19001C, 5, bOut, "Step 5: Place the " + Name(0x19001C) + " parallel to the antenna and click OK below."},
        {0x190010, 4, bOut, "Step 4: Place the " + Name(0x190010) + " parallel to the antenna and click OK below."},
        {kBeltpack, 2,
         "Step 1: Connect an antenna to the R63 jack labeled \"B OUT\" (you will need this later for the RF portion "
         "of the update).",
         "Step 2: Plug a STEREO (TRS) 1/4\" cable into the audio output of R63 receiver unit and connect the other "
         "end of the cable into the 1/4\" audio input of the " +
             Name(kBeltpack) + "."},
        {kController, 0, "", ""},
    };
    MakeReceiver(kFirstReceiver);
    QvDialogTndr_ChooseWireless dialog(host, *receiver, nullptr);
    driver->ExpectModal("ChooseWireless", [&](GtkWindow* window) {
        GtkWidget* list = Control(window, "7TCW.2");
        EXPECT_TRUE(QvColumnsDrawnAtTheirShares(*driver, list, {120}));
        const std::vector<u32> ids = Rows(dialog);
        for (const Row& row : rows) {
            SCOPED_TRACE(Name(row.id));
            // An id that is not in the list gives ids.size(), one past the last row, so the
            // selection below has no such row to take.
            const int index = int(std::find(ids.begin(), ids.end(), row.id) - ids.begin());
            ASSERT_TRUE(driver->SelectItem(list, index));
            // The heading is set for the controller as well, although it is hidden there. That
            // makes its text a usable sign, for each row, that the dialog has handled the new
            // selection.
            ASSERT_TRUE(driver->WaitUntil([&] {
                return Text(window, "7TCW.10") == Name(row.id) + " Connection Instructions:";
            }));
            const bool shown = row.steps > 0;
            for (const u32 control : {3u, 4u, 8u, 9u, 10u})
                EXPECT_EQ(dialog.IsControlVisible(control), shown) << control;
            if (!shown)
                continue;
            EXPECT_EQ(Text(window, "7TCW.4"), row.first);
            // With 3 steps the last line is in control 6, with 5 steps in control 8.
            EXPECT_EQ(Text(window, "7TCW." + std::to_string(3 + row.steps)), row.last);
            // The dialog is reused for all rows, so going from five steps to four and then to two
            // must empty the lines left by the longer list: for two steps, controls 6, 7 and 8.
            for (size_t step = row.steps + 1; step <= 5; ++step)
                EXPECT_EQ(Text(window, "7TCW." + std::to_string(3 + step)), "");
        }
        driver->SaveScreenshot(window, "ChooseWireless-steps");
        // The arrow keys move the selection, and the instructions follow it.
        ASSERT_TRUE(driver->SelectItem(list, 0));
        // Down from the first row must bring the heading of ids[1], and Up that of ids[0] again.
        // Waiting for the heading in between makes sure the second key starts from a settled
        // selection.
        ASSERT_TRUE(driver->PressKey(list, GDK_KEY_Down));
        ASSERT_TRUE(driver->WaitUntil([&] {
            return Text(window, "7TCW.10") == Name(ids.at(1)) + " Connection Instructions:";
        }));
        ASSERT_TRUE(driver->PressKey(list, GDK_KEY_Up));
        ASSERT_TRUE(driver->WaitUntil([&] {
            return Text(window, "7TCW.10") == Name(ids.at(0)) + " Connection Instructions:";
        }));
        ASSERT_TRUE(driver->Click(Control(window, "7TCW.12")));
    });
    EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultCancel);
}

// Runs the real connection attempt against the simulated unit. The number of alerts a row expects
// also steers the test: none means OK closes the dialog, one that nothing was selected, two that
// the preparation and then the connection failed.
TEST_F(WirelessDialogsTest, OKConnectsOrStaysOpenWithTheReason)
{
    constexpr const char* kNoConnection =
        "Error connecting to device.\n\nPlease check the connections and try again.\n\nYou may need to disconnect "
        "and reconnect the USB and/or power cable on the R63 Receiver.";
    // In the failing rows result is the outcome of the Cancel click the test makes afterwards; the
    // failure itself leaves the dialog open.
    struct Row {
        const char* name;
        const char* unit;  // the receiver's attributes
        u32 choose;        // kNoId: no row selected
        std::vector<std::string> alerts;
        i32 result;
        u32 chosen;
    };
    const Row rows[] = {
        {"nothing selected", R"(type-code="0x45")", kNoId, {"Please select a device."}, kQvDlgResultCancel, kNoId},
        {"the controller answers", R"(type-code="0x45")", kController, {}, kQvDlgResultOK, kController},
        {"a transmitter answers",
         R"(type-code="0x61" unit-class="transmitter")",
         0x190007,
         {},
         kQvDlgResultOK,
         0x190007},
        {"another unit answers: the preparation cannot reach the controller",
         R"(type-code="0x61" unit-class="transmitter")",
         0x190013,
         {"Unable to establish a connection to the R63 Receiver.\n\nTry unplugging and reconnecting the USB cable and "
          "restarting Tandrel.",
          kNoConnection},
         kQvDlgResultCancel,
         kNoId},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartReceiver(row.unit);
        // The manager needs a current device here, because a failed connection must take the USB
        // device away from it; that is checked at the end of the loop.
        auto current = std::make_unique<QvTandrelDevice>(receiver.get(), QvStringEx(), QvStringEx(), nullptr,
                                                         PzMIDI::eMIDISys_CoreMIDI);
        // Ownership moves to the manager in the next statement. The raw pointer is good until
        // ConnectDevice(nullptr) at the end of the row.
        QvTandrelDevice* device = current.get();
        manager->ConnectDevice(std::move(current));
        Alerts::messages.clear();
        Alerts::explanations.clear();
        QvDialogTndr_ChooseWireless dialog(host, *receiver, nullptr);
        driver->ExpectModal("ChooseWireless", [&](GtkWindow* window) {
            const std::vector<u32> ids = Rows(dialog);
            if (row.choose == kNoId) {
                // The dialog opens with the controller selected when it is listed, so the
                // selection has to be cleared to reach the request to select a device.
                ASSERT_EQ(dialog.GetList().SetSelection(nullptr, false), kQvOK);
            } else {
                ASSERT_TRUE(driver->SelectItem(Control(window, "7TCW.2"),
                                               int(std::find(ids.begin(), ids.end(), row.choose) - ids.begin())));
            }
            // Registered before the OK click, since that click opens the preparation window on top
            // of this one. The handler takes a picture and leaves the window to end by itself.
            if (!row.alerts.empty() && row.choose != kNoId)
                driver->ExpectModal("PreparePassThru", [&](GtkWindow* prepare) {
                    driver->SaveScreenshot(prepare, "PreparePassThru-from-choice");
                });
            ASSERT_TRUE(driver->Click(Control(window, "7TCW.11")));  // OK
            // After a successful connection the dialog closes on its own, so the window must not
            // be touched any more.
            if (row.result == kQvDlgResultOK)
                return;
            // The alerts arrive while the preparation is still running its course, hence the long
            // wait. It ends as soon as enough have come; the comparison that follows then settles
            // their texts and order.
            ASSERT_TRUE(driver->WaitUntil([&] { return Alerts::messages.size() >= row.alerts.size(); }, 30000));
            EXPECT_EQ(Alerts::messages, row.alerts);
            if (row.alerts.size() > 1) {
                EXPECT_NE(Alerts::explanations[0].find("80007202"), std::string::npos) << "the identify's code";
            }
            EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window))) << "the dialog stays open";
            driver->SaveScreenshot(window, "ChooseWireless-failed");
            ASSERT_TRUE(driver->Click(Control(window, "7TCW.12")));
        });
        EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }, 60000), row.result);
        EXPECT_EQ(dialog.GetChosenId(), row.chosen);
        const bool failedConnection = row.alerts.size() > 1;
        // The device loses its USB device in the failed-connection row and keeps it in the others,
        // including the one where nothing was selected and no connection was tried.
        EXPECT_EQ(device->GetUSBDevice() == nullptr, failedConnection);
        // The device was built on receiver.get(). It has to leave the manager before the next
        // row's StartReceiver destroys that receiver.
        manager->ConnectDevice(nullptr);
    }
}

// Stands in for the browser with a program that records its arguments as files in
// QV_TEST_RECORD_DIR. The address therefore shows up either in such a record or, when the opener
// cannot be run, at the end of the alert's text.
TEST_F(WirelessDialogsTest, SupportOpensTheAddressThroughTheOpenerOrShowsIt)
{
    const std::string opened = folder.Path() + "/opened";
    ASSERT_EQ(mkdir(opened.c_str(), 0700), 0);
    QvScopedVariables environment;
    environment.Set("QV_TEST_RECORD_DIR", opened.c_str());
    QvTndrReleaseDB releases;
    ASSERT_EQ(releases.Init("support.test"), kQvOK);
    const std::string address(releases.MakeTandrelURL("support", kController, u32(0)));
    // The expected address comes from the same function the product has for it, so this pins
    // independently that it is https and leads to the host given to Init. rfind with position 0
    // tests for a prefix.
    ASSERT_EQ(address.rfind("https://support.test/", 0), 0u);
    // The address is appended to this text. Without a release database there is none to append,
    // and the message ends after the blank line.
    const std::string failed = "Failed to open external browser.\n\nPlease manually open a browser and go to:\n\n";
    struct Row {
        const char* name;
        QvTndrReleaseDB* releases;
        const char* opener;
        std::vector<std::string> alerts;
        bool opened;
    };
    const Row rows[] = {
        {"the opener takes it", &releases, QV_RECORD_OPENER_PATH, {}, true},
        {"no opener to run", &releases, "/nonexistent/opener", {failed + address}, false},
        {"no address", nullptr, QV_RECORD_OPENER_PATH, {failed}, false},
    };
    MakeReceiver(kFirstReceiver);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        environment.Set("QUORVEL_URL_OPENER", row.opener);
        // The record folder is emptied for each row, or the first row's record would be counted as
        // an opening in the rows that expect none.
        std::filesystem::remove_all(opened);
        std::filesystem::create_directory(opened);
        host.releaseDB = row.releases;
        Alerts::messages.clear();
        QvDialogTndr_ChooseWireless dialog(host, *receiver, nullptr);
        driver->ExpectModal("ChooseWireless", [&](GtkWindow* window) {
            ASSERT_TRUE(driver->Click(Control(window, "7TCW.13")));
            ASSERT_TRUE(driver->WaitUntil([&] { return Alerts::messages.size() == row.alerts.size(); }));
            ASSERT_TRUE(driver->Click(Control(window, "7TCW.12")));
        });
        EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultCancel);
        EXPECT_EQ(Alerts::messages, row.alerts);
        std::vector<std::string> arguments;
        for (const auto& entry : std::filesystem::directory_iterator(opened))
            arguments.push_back(ReadAll(entry.path()));
        // The expected record is one file holding the address and a closing zero byte, so a second
        // argument or a second run of the opener would both fail the comparison.
        EXPECT_EQ(arguments,
                  row.opened ? std::vector<std::string>{address + std::string(1, '\0')} : std::vector<std::string>{});
    }
    // The database is a local of this test, while the host lives on until the fixture is
    // destroyed.
    host.releaseDB = nullptr;
}

// --- Second-generation choice ---------------------------------------------------

TEST(WirelessChoiceTest, TheSecondGenerationCandidatesFollowTheReceiversProductId)
{
    struct Row {
        u16 product;
        std::vector<u32> candidates;
    };
    // Products 0x5742 to 0x5746 map in step to units 0x190016 to 0x19001A, and the first four add
    // the link unit. 0x5741 and 0x5747 lie just outside that range on either side and have no
    // candidates.
    const Row rows[] = {
        {0x5742, {0x190016, kLinkUnit}},
        {0x5743, {0x190017, kLinkUnit}},
        {0x5744, {0x190018, kLinkUnit}},
        {0x5745, {0x190019, kLinkUnit}},
        {0x5746, {0x19001A}},
        {0x5741, {}},
        {0x5747, {}},
    };
    // CandidatesFor is static and depends on the product id alone, so no window, fixture or
    // simulated unit is needed.
    for (const Row& row : rows)
        EXPECT_EQ(QvDialogTndr_ChooseGeneration2Wireless::CandidatesFor(row.product), row.candidates) << row.product;
}

// Relies on SetUp having registered first-generation ids only: the receiver has candidates, but
// none of them is known. The second half checks the other way to end up with nothing, a receiver
// without candidates.
TEST_F(WirelessDialogsTest, TheSecondGenerationChoiceListsOnlyKnownUnitsAndEndsAtOnceForOtherReceivers)
{
    // The known-hardware list holds no second-generation id: the list is
    // empty, the steps hidden, and OK asks for a unit.
    MakeReceiver(0x5742);
    QvDialogTndr_ChooseGeneration2Wireless dialog(host, *receiver, nullptr);
    driver->ExpectModal("ChooseGeneration2Wireless", [&](GtkWindow* window) {
        EXPECT_TRUE(Rows(dialog).empty());
        EXPECT_FALSE(dialog.IsControlVisible(4));
        // One column, wider than the list, which scrolls sideways.
        EXPECT_TRUE(QvColumnsDrawnAtTheirShares(*driver, Control(window, "7NCW.2"), {120}));
        driver->SaveScreenshot(window, "ChooseGeneration2Wireless-empty");
        // The message box is answered by the recorder and opens no window, so its text can be
        // compared right after the click. The dialog stays open and is cancelled next.
        ASSERT_TRUE(driver->Click(Control(window, "7NCW.11")));
        EXPECT_EQ(Alerts::messages, std::vector<std::string>{"Please select a device."});
        ASSERT_TRUE(driver->Click(Control(window, "7NCW.12")));
    });
    EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultCancel);
    // Another receiver: the run ends without a window (an unexpected one fails the test).
    MakeReceiver(kFirstReceiver);
    QvDialogTndr_ChooseGeneration2Wireless other(host, *receiver, nullptr);
    // No window was announced to the driver for this run, so returning Cancel proves that the
    // dialog ended before showing one.
    EXPECT_EQ(driver->RunModal([&] { return other.DoModal(true); }), kQvDlgResultCancel);
    EXPECT_EQ(other.GetChosenId(), kNoId);
}

// A simulated unit behind each second-generation receiver, the first four
// paired with a link unit: with the release list naming the receiver's units,
// the list holds them with the unit chosen first, and OK takes the row chosen.
TEST_F(WirelessDialogsTest, TheSecondGenerationChoiceTakesTheUnitOfEachReceiver)
{
    constexpr const char* kNoSteps = "Step 1: No special instructions required when updating this device.";
    struct Row {
        u16 product;
        u8 typeCode;
        std::vector<u32> rows;
        u32 choose;
        std::string step;  // the first step shown for the chosen row
    };
    // In the first five rows the preselected unit is taken, in the last the second row, the link
    // unit, behind the same receiver as in the second case. An empty step means that the step text
    // is not compared.
    const Row rows[] = {
        {0x5742, 0, {0x190016, kLinkUnit}, 0x190016, kNoSteps},
        {0x5743, 1, {0x190017, kLinkUnit}, 0x190017, kNoSteps},
        {0x5744, 2, {0x190018, kLinkUnit}, 0x190018, kNoSteps},
        {0x5745, 3, {0x190019, kLinkUnit}, 0x190019, kNoSteps},
        {0x5746, 4, {0x19001A}, 0x19001A, ""},
        {0x5743, 1, {0x190017, kLinkUnit}, kLinkUnit, kNoSteps},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Name(row.choose));
        char unit[64];
        // The row for 0x5743 gives type-code="0x01" paired="true". Paired follows from the
        // expected list: two entries mean a link unit is there, while 0x5746 with its single entry
        // gives "false".
        std::snprintf(unit, sizeof unit, R"(type-code="0x%02X" paired="%s")", row.typeCode,
                      row.rows.size() > 1 ? "true" : "false");
        StartReceiver(unit, row.product, "arclink-r19");
        // Replaces the first-generation ids from SetUp by this receiver's candidates, before the
        // dialog is built.
        ClearKnownHardwareIDs();
        for (const u32 id : QvDialogTndr_ChooseGeneration2Wireless::CandidatesFor(row.product))
            AddKnownHardwareID(id);
        Alerts::messages.clear();
        QvDialogTndr_ChooseGeneration2Wireless dialog(host, *receiver, nullptr);
        driver->ExpectModal("ChooseGeneration2Wireless", [&](GtkWindow* window) {
            const std::vector<u32> ids = Rows(dialog);
            EXPECT_EQ(ids, row.rows);
            // EXPECT_EQ does not end the handler. With a wrong list the steps below would act on a
            // row that may not exist, so the window is cancelled here and RunModal can return.
            if (ids != row.rows) {
                ASSERT_TRUE(driver->Click(Control(window, "7NCW.12")));  // Cancel
                return;
            }
            // The first candidate is selected without any action of the user; the row under test
            // is selected after this check.
            EXPECT_EQ(dialog.GetSelectedId(), row.rows.front());
            const int index = int(std::find(ids.begin(), ids.end(), row.choose) - ids.begin());
            ASSERT_TRUE(driver->SelectItem(Control(window, "7NCW.2"), index));
            ASSERT_TRUE(driver->WaitUntil([&] {
                return Text(window, "7NCW.10") == Name(row.choose) + " Connection Instructions:";
            }));
            if (!row.step.empty()) {
                EXPECT_EQ(Text(window, "7NCW.4"), row.step);
            }
            driver->SaveScreenshot(window, "ChooseGeneration2Wireless-" + std::to_string(row.choose));
            ASSERT_TRUE(driver->Click(Control(window, "7NCW.11")));  // OK
        });
        EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }, 60000), kQvDlgResultOK);
        EXPECT_EQ(dialog.GetChosenId(), row.choose);
        EXPECT_TRUE(Alerts::messages.empty());
    }
}

// --- Version check --------------------------------------------------------------

TEST_F(WirelessDialogsTest, TheVersionCheckShowsTheStepsOfEachModel)
{
    // Ids that share their instructions stand in one row. steps is the number of filled lines, and
    // first still holds the "%s" the model name goes into.
    struct Row {
        std::vector<u32> ids;
        size_t steps;
        std::string first;
    };
    const Row rows[] = {
        {{0x190000}, 5, "1. Disconnect the power cord on the %s."},
        {{0x190001, 0x190006, 0x190009, 0x190015}, 3, "1. Slide the Channel Switch to channel 1, then turn on the %s."},
        {{0x190002}, 5, "1. Disconnect the power cord on the %s."},
        {{0x190008, 0x19000B}, 5, "1. Disconnect the power cord on the %s."},
        {{0x190003, 0x190005, 0x19000C, 0x19000F, 0x190012, 0x19001C},
         2,
         "1. Turn on the %s while holding the SELECT button."},
        {{0x190004}, 3, "1. Disconnect and reconnect the power cord on the %s."},
        {{0x190007, 0x19000A}, 3, "1. Turn on the %s and continue to hold down the power button."},
        {{0x19000D, 0x190010, 0x190013}, 2, "1. Turn on the %s and continue to hold down the power button."},
        {{0x19000E, 0x19001B}, 5, "1. Disconnect the power cord on the %s."},
        {{0x190011, 0x190014}, 4, "1. Unplug the power cable from the %s and then plug is back in."},
        {{0x190016, 0x30005}, 0, ""},
    };
    for (const Row& row : rows) {
        for (const u32 id : row.ids) {
            SCOPED_TRACE(Name(id));
            QvDialogTndr_CheckWirelessVersion dialog(id, nullptr);
            driver->ExpectModal("CheckWirelessVersion", [&](GtkWindow* window) {
                EXPECT_EQ(Text(window, "7TCV.2"),
                          "Tandrel will now prompt you to connect to another Quorvel device.\n\nTo verify the new "
                          "version is programmed in your " +
                              Name(id) + ":");
                // The expected line is made with WithModel, the same replacement the dialogs
                // share. For the units without steps the template is empty and so is the line.
                EXPECT_EQ(Text(window, "7TCV.3"), std::string(WithModel(row.first.c_str(), id)));
                for (size_t step = 1; step <= 5; ++step) {
                    const std::string text = Text(window, "7TCV." + std::to_string(2 + step));
                    EXPECT_EQ(text.empty(), step > row.steps) << step;
                    EXPECT_EQ(text.find("%s"), std::string::npos);
                }
                // One picture per group is enough, since its members differ in the model name
                // only.
                if (id == row.ids.front())
                    driver->SaveScreenshot(window, "CheckWirelessVersion-" + std::to_string(id));
                ASSERT_TRUE(driver->Click(Control(window, "7TCV.8")));
            });
            EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultOK);
        }
    }
}

// --- The pass-thru prompt -------------------------------------------------------

TEST_F(WirelessDialogsTest, ThePromptEndsWhenTheUnitAnswersOrTellsWhatWasNotFound)
{
    // away takes the unit off the air, so the prompt's wait runs out. Title, instruction and the
    // closing message depend on the kind of unit prompted for: a transmitter, the belt-pack or a
    // receiver.
    struct Row {
        const char* name;
        u32 id;
        const char* unit;
        bool away;
        std::string title;
        std::string instruction;
        std::vector<std::string> alerts;
        i32 result;
    };
    const Row rows[] = {
        {"a transmitter answers",
         0x190007,
         R"(type-code="0x61" unit-class="transmitter")",
         false,
         "Connecting RF device...",
         "Place the " + Name(0x190007) +
             " in proximity of your R63 Receiver.\n\nThis dialog will automatically close when a connection is "
             "established.",
         {},
         kQvDlgResultOK},
        {"no transmitter",
         0x190007,
         R"(type-code="0x61" unit-class="transmitter")",
         true,
         "Connecting RF device...",
         "",
         {"No transmitter device found."},
         kQvDlgResultCancel},
        {"no belt-pack",
         kBeltpack,
         R"(type-code="0x54" unit-class="transmitter")",
         true,
         "Connecting Pass-Thru device...",
         "Turn the " + Name(kBeltpack) +
             " OFF and than turn it back ON. This step might need to be done multiple times until the unit is "
             "detected.\n\nThis dialog will automatically close when a connection is established.",
         {"No R31 1.0 Beltpack found."},
         kQvDlgResultCancel},
        {"no receiver",
         0x190004,
         R"(type-code="0x53" unit-class="receiver")",
         true,
         "Connecting Pass-Thru device...",
         "Reconnect the power cable on your " + Name(0x190004) +
             ".\n\nThis dialog will automatically close when a connection is established.",
         {"No pass thru receiver found."},
         kQvDlgResultCancel},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartReceiver(row.unit);
        std::unique_ptr<QvHWUpdateEngineWLR63> engine = OpenEngine(row.id);
        // The fault is set after the engine has been opened, so that Open still finds an answering
        // unit and it is the prompt's own search that fails.
        if (row.away) {
            ASSERT_TRUE(world->World().SetFault("rx", kSimFaultWlUnitAway, 1));
        }
        Alerts::messages.clear();
        Alerts::explanations.clear();
        QvDialogTndr_PassThruPrompt prompt(kAppName, *engine, row.id, nullptr);
        // The handler looks and clicks nothing: the prompt has to end by itself, with OK when the
        // unit answers and with Cancel when the wait has run out.
        driver->ExpectModal("HWPowerCycle", [&](GtkWindow* window) {
            EXPECT_EQ(gtk_window_get_title(window), row.title);
            if (!row.instruction.empty()) {
                EXPECT_EQ(Text(window, "XHWP.1"), row.instruction);
            }
            EXPECT_EQ(Text(window, "XHWP.2"), "(If this dialog does not close, click Cancel.)");
            driver->SaveScreenshot(window, std::string("PassThruPrompt-") + std::to_string(row.id));
        });
        // The limit of 60000 ms is above the engine's 30 s wait for a unit, which the rows with an
        // absent unit sit through to the end.
        EXPECT_EQ(driver->RunModal([&] { return prompt.DoModal(true); }, 60000), row.result);
        EXPECT_EQ(Alerts::messages, row.alerts);
        // Closed before the next row replaces the receiver the engine works on.
        static_cast<void>(engine->Close());
    }
}

// Cancelling must interrupt the wait between two of its slices, without a "not found" message and
// without harm to the engine. The last part proves the latter by identifying the unit again with
// the same engine.
TEST_F(WirelessDialogsTest, CancelEndsThePromptsWaitAndLeavesTheEngineUsable)
{
    StartReceiver(R"(type-code="0x61" unit-class="transmitter")");
    std::unique_ptr<QvHWUpdateEngineWLR63> engine = OpenEngine(0x190007);
    ASSERT_TRUE(world->World().SetFault("rx", kSimFaultWlUnitAway, 1));
    QvDialogTndr_PassThruPrompt prompt(kAppName, *engine, 0x190007, nullptr);
    QvStopwatch watch;
    driver->ExpectModal("HWPowerCycle", [&](GtkWindow* window) {
        // Restarted at the click, so the time it took to open the window does not count toward the
        // limit checked below.
        watch = QvStopwatch();
        ASSERT_TRUE(driver->Click(Control(window, "XHWP.3")));
        // The button goes insensitive at once, while the window itself stays until the wait has
        // noticed the cancel. A second click in between has nothing to act on.
        EXPECT_FALSE(gtk_widget_get_sensitive(Control(window, "XHWP.3")));
    });
    EXPECT_EQ(driver->RunModal([&] { return prompt.DoModal(true); }), kQvDlgResultCancel);
    // One wait slice (250 ms of clock time), not the 30 s wait.
    EXPECT_LT(watch.ClockMs(), QvHWUpdateEngineWLR63::kRebootWaitMs);
    EXPECT_TRUE(Alerts::messages.empty());
    // The unit has to be back before the identify, or its failure would say nothing about the
    // state of the engine.
    ASSERT_TRUE(world->World().ClearFault("rx", kSimFaultWlUnitAway));
    QvHWUpdateEngineWLR63::IDENTIFY record;
    EXPECT_EQ(engine->IdentifyDevice(&record, 0x190007, 0), kQvOK) << "the engine is still usable";
    static_cast<void>(engine->Close());
}

// --- The preparation and the restore ----------------------------------------------

class WirelessPrepareTest : public WirelessDialogsTest {
protected:
    // The program's own images, from the build's generator.
    void CopyBuiltIn(const char* name)
    {
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before the next step reads it.
        std::ofstream(Resources() + "/" + name, std::ios::binary)
            << ReadAll(std::string(QV_WIRELESS_FIXTURE_DIR) + "/" + name);
    }
    void SetUp() override
    {
        WirelessDialogsTest::SetUp();
        if (IsSkipped())
            return;
        // The two pass-thru images are put in place for each test, but not the controller's
        // restore file: whether the application carries a copy of that one is part of what the
        // tests vary.
        CopyBuiltIn(QvHWUpdateEngineWLR63::kPassThruTransmitterFile);
        CopyBuiltIn(QvHWUpdateEngineWLR63::kPassThruReceiverFile);
    }
    // tools/check_fw_dump.py on the controller's memories against the truth
    // the image generator wrote for the image loaded into it ("passthru-tx",
    // "restore"): 0 when it holds that image byte for byte.
    int CheckController(const char* truth) const
    {
        // Gives back the checker's exit status. It is handed the folder the unit's dump files are
        // in, and its output goes to the test's own, so a mismatch can be read in the log.
        return QvRunProgram(
            QV_PYTHON, {QV_FW_DUMP_CHECKER, std::string(QV_WIRELESS_FIXTURE_DIR) + "/truth/" + truth, folder.Path()},
            QvChildProcess::Output::kInherited, 60000);
    }
    // The open-file dialog's next answer: file, or a cancel when empty.
    void ExpectFileChoice(const std::string& file)
    {
        // The name is captured by value, because the handler runs later, when the file dialog
        // opens, long after this function has returned.
        driver->ExpectModal("Open R63 RX Update File", [this, file](GtkWindow* window) {
            if (file.empty()) {
                gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
                return;
            }
            EXPECT_TRUE(driver->ChooseFile(window, file));
        });
    }
};

// Walks through the sources of a restore file: the one already in the data folder, the
// application's copy, and the user's choice. The rows differ in which of them exist; the file
// found in the data folder afterwards shows which was taken.
TEST_F(WirelessPrepareTest, EachWayToARestoreFileEndsInThePrepareStepOrStops)
{
    constexpr u32 kUnit = 0x190007;  // a transmitter: the controller takes the transmitters' personality
    const std::string target = Data() + "/" + kRestoreName;
    const std::string copy = Resources() + "/" + kBuiltInRestoreName;
    // Version 0x01010000 against a controller at 0x01020000: the right product, but too old. The
    // next file has the right version and the wrong product, so each is refused for one reason.
    const std::string older = WriteRestore("older.wuf", kControllerVersion - 0x10000);
    const std::string other = WriteRestore("other.wuf", kControllerVersion, 0x190013);
    const std::string good = WriteRestore("good.wuf", kControllerVersion);
    const std::string goodBytes = ReadAll(good);
    const std::string builtIn = ReadAll(std::string(QV_WIRELESS_FIXTURE_DIR) + "/" + kBuiltInRestoreName);
    // ReadAll gives an empty string for a file it cannot open; without this check an absent
    // fixture would match an absent restore file in the rows below.
    ASSERT_FALSE(builtIn.empty());
    struct Row {
        const char* name;
        bool silent;        // the controller does not answer
        std::string local;  // the data folder's restore file before
        bool loggedIn;
        bool copyShipped;                  // the application's copy is there
        std::vector<std::string> choices;  // the open-file dialog's answers ("" cancels)
        std::vector<std::string> alerts;
        std::string installed;  // the data folder's restore file after
        bool prompted;          // the prepare step ran and the prompt came
    };
    // In the third row the choices are taken in turn: older.wuf brings the "too old" message,
    // other.wuf the "invalid" one, good.wuf is installed. In the fourth the cancelled choice ends
    // the run without a message, with nothing installed and no prompt.
    const Row rows[] = {
        {"a local file at the controller's version", false, good, true, true, {}, {}, goodBytes, true},
        {"nobody logged in: the application's copy", false, "", false, true, {}, {}, builtIn, true},
        {"no copy: the user's file, asked again until it fits",
         false,
         "",
         false,
         false,
         {older, other, good},
         {"Update file version is too old for your device.", "Invalid R63 update file."},
         goodBytes,
         true},
        {"no copy, the choice cancelled", false, "", false, false, {""}, {}, "", false},
        {"the controller silent throughout",
         true,
         good,
         false,
         true,
         {},
         {"Unable to establish a connection to the R63 Receiver.\n\nTry unplugging and reconnecting the USB cable "
          "and restarting Tandrel."},
         goodBytes,
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Restore file, application's copy and controller dump are removed first, since the folder
        // is shared by the rows. A dump left from an earlier row would let CheckController pass
        // although nothing was programmed.
        std::remove(target.c_str());
        std::remove(copy.c_str());
        std::remove((Dump() + ".mcu").c_str());
        if (!row.local.empty())
            std::ofstream(target, std::ios::binary) << ReadAll(row.local);
        if (row.copyShipped)
            std::ofstream(copy, std::ios::binary) << builtIn;
        user = row.loggedIn ? "player" : "";
        StartReceiver(R"(type-code="0x45" main-version="01020000")");
        std::unique_ptr<QvHWUpdateEngineWLR63> engine = OpenEngine(kUnit);
        // Set after Open for the same reason as in the prompt's test: the engine is usable, and it
        // is the preparation that meets the silence.
        if (row.silent) {
            ASSERT_TRUE(world->World().SetFault("rx", kSimFaultWlUnitAway, 1));
        }
        Alerts::messages.clear();
        Alerts::explanations.clear();
        QvDialogTndr_PreparePassThru prepare(host, *engine, kUnit, nullptr);
        bool prompted = false;
        // The chain may reach the next window before the first one's answer runs.
        driver->ExpectModal("PreparePassThru", [&](GtkWindow* window) {
            driver->SaveScreenshot(window, std::string("PreparePassThru-") + (row.silent ? "silent" : "running"));
        });
        // The expectations are registered in the order the windows come: the preparation, one file
        // dialog per choice, then the prompt.
        for (const std::string& choice : row.choices)
            ExpectFileChoice(choice);
        if (row.prompted) {
            driver->ExpectModal("HWPowerCycle", [&](GtkWindow* prompt) {
                prompted = true;
                EXPECT_EQ(gtk_window_get_title(prompt), std::string("Connecting RF device..."));
                driver->SaveScreenshot(prompt, "PreparePassThru-prompt");
                // Cancelling the prompt is how the test gets out once the prepare step is proven;
                // no pass-thru unit is needed for that.
                ASSERT_TRUE(driver->Click(Control(prompt, "XHWP.3")));
            });
        }
        // Cancel in all rows: either the preparation stopped by itself or the test cancelled the
        // prompt. What tells the rows apart is checked below.
        EXPECT_EQ(driver->RunModal([&] { return prepare.DoModal(true); }, 60000), kQvDlgResultCancel);
        EXPECT_EQ(prompted, row.prompted);
        EXPECT_EQ(Alerts::messages, row.alerts);
        // Two alerts occur in the row with the refused files. The second belongs to other.wuf, and
        // its explanation must carry the code for another product.
        if (row.alerts.size() == 2) {
            EXPECT_NE(Alerts::explanations[1].find("80007203"), std::string::npos) << "another product's code";
        }
        EXPECT_TRUE(ReadAll(target) == row.installed) << "the data folder's restore file";
        // The version is learned from the controller's answer, so it stays 0 when the controller
        // was silent.
        EXPECT_EQ(prepare.GetRequiredVersion(), row.silent ? 0u : kControllerVersion);
        if (row.prompted) {
            EXPECT_EQ(CheckController("passthru-tx"), 0) << "the controller runs the transmitters' personality";
        }
        EXPECT_TRUE(ReadAll(good) == goodBytes) << "the user's file stays where it was";
        static_cast<void>(engine->Close());
    }
}

// The close request has to arrive while the engine is programming. The slow run makes that moment
// long enough to hit, and the state read right after the request proves that it was hit.
TEST_F(WirelessPrepareTest, ClosingIsRefusedWhileTheEngineRuns)
{
    std::ofstream(Data() + "/" + kRestoreName, std::ios::binary)
        << ReadAll(WriteRestore("restore.wuf", kControllerVersion));
    StartReceiver(R"(type-code="0x45" main-version="01020000")");
    ASSERT_TRUE(world->World().SetFault("rx", kSimFaultWlBusy, 40));  // a slow programming run
    std::unique_ptr<QvHWUpdateEngineWLR63> engine = OpenEngine(0x190007);
    QvDialogTndr_PreparePassThru prepare(host, *engine, 0x190007, nullptr);
    bool closedWhileRunning = false;
    driver->ExpectModal("PreparePassThru", [&](GtkWindow* window) {
        // Closing earlier would test an ordinary close, as the engine's run begins some time after
        // the window is shown.
        ASSERT_TRUE(driver->WaitUntil([&] { return prepare.IsEngineRunning(); }));
        ASSERT_TRUE(driver->CloseWindow(window));
        // Still running after the request means that the refusal was tested and not a close that
        // came too late; the check after the modal run depends on it.
        closedWhileRunning = prepare.IsEngineRunning();
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window))) << "the window stays while the engine runs";
    });
    // The chain goes on as if nobody had tried to close: the prompt still comes, and cancelling it
    // ends the run.
    driver->ExpectModal("HWPowerCycle",
                        [&](GtkWindow* prompt) { ASSERT_TRUE(driver->Click(Control(prompt, "XHWP.3"))); });
    EXPECT_EQ(driver->RunModal([&] { return prepare.DoModal(true); }, 60000), kQvDlgResultCancel);
    EXPECT_TRUE(closedWhileRunning);
    EXPECT_FALSE(prepare.IsEngineRunning());
    EXPECT_EQ(CheckController("passthru-tx"), 0) << "the controller runs the transmitters' personality";
    static_cast<void>(engine->Close());
}

// Set on the thread whose thread starts are to be refused.
thread_local bool refuseThreads = false;

// The hook's answer is an error number as from pthread_create: EAGAIN refuses the start, 0 lets it
// go ahead. Because the flag is thread_local, threads started from other threads are not affected.
int RefuseThreadsOfThisThread()
{
    return refuseThreads ? EAGAIN : 0;
}

TEST_F(WirelessPrepareTest, TheRestoreEndsOKOrWithoutAWindowWhenItCannotStart)
{
    // The program's own restore file, whose image the generator's truth holds.
    std::ofstream(Data() + "/" + kRestoreName, std::ios::binary)
        << ReadAll(std::string(QV_WIRELESS_FIXTURE_DIR) + "/" + kBuiltInRestoreName);
    // The controller left in the transmitters' pass-thru mode: it needs its restore.
    StartReceiver(R"(type-code="0x45" main-version="01020000" controller-mode="3")");
    std::unique_ptr<QvHWUpdateEngineWLR63> engine = OpenEngine(kController);

    // The engine's update thread cannot start: the start's message with its
    // code, cancelled, and no window (the driver fails on one it was not told
    // of), nothing programmed.
    QvDialogTndr_RestoreR63 refused(host, *engine, nullptr);
    // The refusal covers just this one modal run. Flag and hook are both taken back right after
    // it, since the second dialog needs its thread on the same engine.
    QvSetThreadCreateHook(&RefuseThreadsOfThisThread);
    refuseThreads = true;
    EXPECT_EQ(driver->RunModal([&] { return refused.DoModal(true); }, 60000), kQvDlgResultCancel);
    refuseThreads = false;
    QvSetThreadCreateHook(nullptr);
    ASSERT_EQ(Alerts::messages, std::vector<std::string>{"Error programming R63 Receiver."});
    EXPECT_NE(Upper(Alerts::explanations[0]).find("80007205"), std::string::npos)
        << "the failed start's code: " << Alerts::explanations[0];
    // The folder is new for each test, so a dump file could only come from the refused run.
    EXPECT_FALSE(std::filesystem::exists(Dump() + ".mcu")) << "nothing programmed";
    Alerts::messages.clear();
    Alerts::explanations.clear();

    // The same engine then restores the controller.
    QvDialogTndr_RestoreR63 dialog(host, *engine, nullptr);
    driver->ExpectModal("PreparePassThru", [&](GtkWindow* window) {
        EXPECT_EQ(gtk_window_get_title(window), std::string("Restoring WL-R63 Receiver"));
        // The engine may be done by the time the handler runs, so the refusal to close is checked
        // only if it is still at work.
        if (dialog.IsEngineRunning()) {
            EXPECT_FALSE(dialog.OnCancel()) << "no close while the engine runs";
        }
        driver->SaveScreenshot(window, "RestoreR63");
    });
    EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }, 60000), kQvDlgResultOK);
    EXPECT_TRUE(Alerts::messages.empty());
    EXPECT_EQ(CheckController("restore"), 0) << "the controller runs the restore file's image";
    static_cast<void>(engine->Close());

    // A controller that stops answering fails the run: its message, and cancelled.
    std::unique_ptr<QvHWUpdateEngineWLR63> again = OpenEngine(kController);
    // A new engine is opened first and the unit silenced afterwards, so the failure belongs to the
    // dialog's run and not to Open.
    ASSERT_TRUE(world->World().SetFault("rx", kSimFaultWlUnitAway, 1));
    std::remove((Data() + "/" + kRestoreName).c_str());
    QvDialogTndr_RestoreR63 failing(host, *again, nullptr);
    driver->ExpectModal("PreparePassThru",
                        [&](GtkWindow* window) { driver->SaveScreenshot(window, "RestoreR63-failing"); });
    EXPECT_EQ(driver->RunModal([&] { return failing.DoModal(true); }, 60000), kQvDlgResultCancel);
    ASSERT_EQ(Alerts::messages.size(), 1u);
    // Compares the beginning up to the blank line; what follows it is left open, and is printed if
    // the beginning differs.
    EXPECT_EQ(Alerts::messages[0].rfind("Error programming wireless device.\n\n", 0), 0u) << Alerts::messages[0];
    static_cast<void>(again->Close());
}

// The counterpart to the restore from the data folder: nothing is there, so the dialog has to fall
// back to the copy in the resources folder and install it on the way.
TEST_F(WirelessPrepareTest, TheRestoreOfAnInstallNeverPreparedTakesTheProgramsOwnCopy)
{
    // No restore file in the data folder; the program carries its own.
    CopyBuiltIn(kBuiltInRestoreName);
    StartReceiver(R"(type-code="0x45" main-version="01020000" controller-mode="3")");
    std::unique_ptr<QvHWUpdateEngineWLR63> engine = OpenEngine(kController);
    QvDialogTndr_RestoreR63 dialog(host, *engine, nullptr);
    driver->ExpectModal("PreparePassThru", [&](GtkWindow* window) {
        EXPECT_EQ(gtk_window_get_title(window), std::string("Restoring WL-R63 Receiver"));
    });
    EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }, 60000), kQvDlgResultOK);
    // front() is evaluated only when the check fails, when there is at least one message; on
    // success the streamed part is skipped.
    EXPECT_TRUE(Alerts::messages.empty()) << Alerts::messages.front();
    EXPECT_EQ(CheckController("restore"), 0) << "the controller runs the program's own restore image";
    EXPECT_EQ(ReadAll(Data() + "/" + kRestoreName), ReadAll(Resources() + "/" + kBuiltInRestoreName))
        << "the copy stays in the data folder for later runs";
    static_cast<void>(engine->Close());
}

// --- The preparation's download of a restore file -------------------------------

class NoCookieApp : public IQvNetworkClientApp {
public:
    QvStringEx GetHTTPUserAgentString() override { return "User-Agent: wireless-dialogs-test"; }
    void SetHTTPSessionCookie(const QvStringEx&, const QvStringEx&, const QvStringEx&) override {}
    void HTTPProxyAuthRequest(const QvStringEx&) override {}
};

// The release database's application: the network, a cache folder and the
// logged-in user's server id.
class DownloadReleaseHost : public IQvTndrReleaseHost {
public:
    // Null until the fixture's SetUp has created the network, which it stores here before it
    // initialises the release database.
    QvNetwork* GetReleaseNetwork() override { return network; }
    u32 GetNetworkTimeoutSeconds() override { return 300; }  // far above a loaded machine's handshake
    QvStringEx GetCacheFolder() override { return cacheFolder.c_str(); }
    QvStringEx GetBuiltInListPath() override { return ""; }
    u32 GetAppId() override { return 0x7D010006; }
    u32 GetOwnVersion() override { return 0x01000000; }
    // The id the download requests must carry: Downloads looks for usid=u-66 in each query it
    // counts.
    QvStringEx GetServerUserId() override { return "u-66"; }
    QvNetwork* network = nullptr;
    std::string cacheFolder;
};

// The origin stand-in lists the controller's releases (1.00, 1.02 and 1.05 as
// ids 100, 102 and 105) and serves restore files per release; the release
// list is fetched from it at the start of each test.
class WirelessDownloadTest : public WirelessPrepareTest {
public:
    static void SetUpTestSuite()
    {
        WirelessPrepareTest::SetUpTestSuite();
        files = new QvTempFolder;
        // Large enough to arrive in several pieces when trickled.
        const QvEngineBytes payload(140 + 264 * 250, 0x5C);
        // 140 + 264 * 250 = 66,140 bytes. r101.wuf and other.wuf belong to no release of their
        // own: a test serves them under release 102 to provoke a refusal.
        const u32 block = u32(payload.size());
        const struct {
            const char* name;
            u32 product;
            u32 version;
        } served[] = {
            {"r102.wuf", kController, 0x01020000},
            {"r105.wuf", kController, 0x01050000},
            {"r101.wuf", kController, 0x01010000},
            {"other.wuf", 0x190013, 0x01020000},
        };
        for (const auto& file : served)
            QvWriteFlashImage(*files, file.name, file.product, file.version, {{0, 0, 0, block}}, payload);
        // The dispatch text is made of adjacent string literals around the data folder's macro,
        // which must therefore be a literal itself. It names the release list the server hands out
        // by default.
        origin = QvStartTlsOrigin(QV_TEST_CERTS_DIR,
                                  {"--files", files->Path(), "--dispatch",
                                   R"({"default_list": ")" QV_WIRELESS_TEST_DATA_DIR R"(/controller-releases.xml"})",
                                   "--time-scale", std::to_string(kQvTestTimeScale)});
    }
    static void TearDownTestSuite()
    {
        // The server goes before the folder it serves from.
        delete origin;
        origin = nullptr;
        delete files;
        files = nullptr;
    }

protected:
    void SetUp() override
    {
        WirelessPrepareTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_NE(origin, nullptr);
        // Puts the application's copy in place, so that a failed or refused download has something
        // to fall back to.
        CopyBuiltIn(kBuiltInRestoreName);
        network = QvNetwork::Create();
        ASSERT_NE(network, nullptr);
        network->SetProxy("", 0, false);
        network->SetHandshakeTimeoutMs(10 * QvNetwork::kDefaultHandshakeTimeoutMs);
        ASSERT_EQ(network->Init(&app), kQvOK);
        // The order matters: the database asks its host for network and cache folder, so both are
        // set before SetHost, and Init names the server before UpdateFromServer fetches the list
        // from it.
        releaseHost.network = network;
        releaseHost.cacheFolder = folder.Path() + "/";
        releases.SetHost(&releaseHost);
        ASSERT_EQ(releases.Init(("localhost:" + std::to_string(origin->TlsPort())).c_str()), kQvOK);
        ASSERT_GE(releases.UpdateFromServer(nullptr, 0, false), 0);
        host.network = network;
        host.releaseDB = &releases;
        // The download is for logged-in users. Together with the network and the release database
        // this opens that way; the plain preparation tests leave the latter two null.
        user = "player";
    }
    void TearDown() override
    {
        // Null when SetUp was skipped or stopped before creating the network. Otherwise it is shut
        // down before it is released, while the client object it was initialised with still
        // exists.
        if (network != nullptr) {
            EXPECT_EQ(network->UnInit(), kQvOK);
            QvNetwork::Release(network);
            network = nullptr;
        }
        WirelessPrepareTest::TearDown();
    }

    static void Serve(const std::string& downloads)
    {
        // downloads is a JSON object keyed by release id, for instance {"102": {"file":
        // "r102.wuf"}}, and is pasted into the command unchanged. The function returns void
        // because ASSERT_TRUE needs it to.
        const std::optional<std::string> answer =
            origin->Control(R"({"cmd": "dispatch", "downloads": )" + downloads + "}");
        ASSERT_TRUE(answer && answer->find("\"ok\": true") != std::string::npos) << answer.value_or("no answer");
    }
    // The release ids of the direct downloads asked for since first.
    static std::vector<std::string> Downloads(size_t first)
    {
        std::vector<std::string> ids;
        const std::vector<QvStandInRecord> records = origin->Records();
        // first is the number of records before the run under test, so requests of earlier rows
        // and tests are left out.
        for (size_t i = first; i < records.size(); ++i) {
            const std::string& query = records[i].query;
            const size_t at = query.find("releaseid=");
            if (records[i].kind != "dispatch" || query.find("action=direct") == std::string::npos ||
                at == std::string::npos)
                continue;
            EXPECT_NE(query.find("usid=u-66"), std::string::npos) << "the download names the user";
            // Takes the text between "releaseid=" (10 characters) and the next "&". In
            // "action=direct&releaseid=102&usid=u-66" the key is at 14 and the "&" at 27: 27 - 14
            // - 10 = 3 characters, "102". With no "&" after it the length is huge and substr stops
            // at the end.
            ids.push_back(query.substr(at + 10, query.find('&', at) - at - 10));
        }
        return ids;
    }
    // Downloads left in the private temporary folder.
    int Leftovers() const
    {
        int count = 0;
        // With an error code the iterator does not throw if the folder does not exist; it is then
        // at its end and the count is 0, which is right when nothing was ever downloaded.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(home / "xdg-cache/Quorvel/TemporaryItems", error))
            count += entry.path().filename().string().rfind("QvDL", 0) == 0 ? 1 : 0;
        return count;
    }
    static double Bar(GtkWidget* bar) { return gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)); }
    static std::string Served(const char* name) { return ReadAll(*files / name); }

    static inline QvTempFolder* files = nullptr;
    static inline QvStandInServer* origin = nullptr;
    // Gives each test a home folder of its own, so Leftovers counts the files of this test and not
    // those of another run.
    QvTempHome home{QvTempHome::Xdg::kSet};
    NoCookieApp app;
    DownloadReleaseHost releaseHost;
    QvTndrReleaseDB releases;
    QvNetwork* network = nullptr;
};

constexpr const char* kDownloadFailed =
    "Unable to download update file.\n\nYou will be prompted to choose a local file to restore your R63.";

// Follows one download from request to installation: which release was asked for, whether the
// served file passed the check, and what ended up in the data folder. After a failure or refusal
// that must be the application's copy, and the preparation goes on to the prompt either way.
TEST_F(WirelessDownloadTest, ALoggedInUserDownloadsChecksAndInstallsOrTakesTheApplicationsCopy)
{
    constexpr u32 kUnit = 0x190007;
    const std::string target = Data() + "/" + kRestoreName;
    const std::string builtIn = ReadAll(std::string(QV_WIRELESS_FIXTURE_DIR) + "/" + kBuiltInRestoreName);
    // kAny is for downloads that may be over before the bar is read. Movement is demanded only
    // where the file is trickled, and a bar at 0 where the server announces no length.
    enum class BarSeen { kAny, kMoves, kStaysAtZero };
    struct Row {
        const char* name;
        const char* controller;  // the controller's version attribute
        std::string downloads;   // the stand-in's switches per release
        std::string release;     // the release asked for
        std::string installed;   // the data folder's restore file after
        // With null no message may appear; otherwise exactly one must, and its explanation is
        // searched for this text.
        const char* refusal;     // the code the download message explains; null: no message
        BarSeen bar;
    };
    // The list offers 1.00, 1.02 and 1.05. A controller at 1.02 asks for 102, the first that
    // satisfies it and not the highest; version 0 requires nothing, so 105 is taken. In the last
    // row release 102 delivers a file of version 1.01, so the file's own version decides and not
    // the release it came under.
    const Row rows[] = {
        {"the first release at the required version", "01020000", R"({"102": {"file": "r102.wuf", "trickle": 20}})",
         "102", Served("r102.wuf"), nullptr, BarSeen::kMoves},
        {"nothing required: the highest release", "00000000", R"({"105": {"file": "r105.wuf"}})", "105",
         Served("r105.wuf"), nullptr, BarSeen::kAny},
        {"no length announced: the bar stays at 0", "01020000",
         R"({"102": {"file": "r102.wuf", "trickle": 20, "length": false}})", "102", Served("r102.wuf"), nullptr,
         BarSeen::kStaysAtZero},
        {"not found: the application's copy", "01020000", R"({"102": {"file": "r102.wuf", "status": 404}})", "102",
         builtIn, "", BarSeen::kAny},
        {"another product's file: refused, the application's copy", "01020000", R"({"102": {"file": "other.wuf"}})",
         "102", builtIn, "80007203", BarSeen::kAny},
        {"a file below the required version: refused, the application's copy", "01020000",
         R"({"102": {"file": "r101.wuf"}})", "102", builtIn, "8000820A", BarSeen::kAny},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::remove(target.c_str());
        std::remove((Dump() + ".mcu").c_str());
        Serve(row.downloads);
        const size_t recordsBefore = origin->Records().size();
        StartReceiver(std::string(R"(type-code="0x45" main-version=")") + row.controller + "\"");
        std::unique_ptr<QvHWUpdateEngineWLR63> engine = OpenEngine(kUnit);
        Alerts::messages.clear();
        Alerts::explanations.clear();
        QvDialogTndr_PreparePassThru prepare(host, *engine, kUnit, nullptr);
        bool downloading = false;  // the bar was read while the download ran
        double highest = 0;
        driver->ExpectModal("PreparePassThru", [&](GtkWindow* window) {
            GtkWidget* bar = Control(window, "7TPW.2");
            // Becomes true once a download has been seen running and has then stopped. The highest
            // fraction is kept, since reading the bar after the end would not show what it did
            // meanwhile.
            EXPECT_TRUE(driver->WaitUntil(
                [&] {
                    if (prepare.IsDownloading()) {
                        downloading = true;
                        highest = std::max(highest, Bar(bar));
                    }
                    return downloading && !prepare.IsDownloading();
                },
                30000));
            driver->SaveScreenshot(window, "PreparePassThru-download");
        });
        bool prompted = false;
        driver->ExpectModal("HWPowerCycle", [&](GtkWindow* prompt) {
            prompted = true;
            ASSERT_TRUE(driver->Click(Control(prompt, "XHWP.3")));
        });
        EXPECT_EQ(driver->RunModal([&] { return prepare.DoModal(true); }, 60000), kQvDlgResultCancel);
        EXPECT_TRUE(prompted) << "the prepare step ran and the prompt came";
        // Exactly one request, for the expected release: neither a retry nor a second release
        // after a refusal.
        EXPECT_EQ(Downloads(recordsBefore), std::vector<std::string>{row.release});
        EXPECT_TRUE(ReadAll(target) == row.installed) << "the data folder's restore file";
        if (row.refusal == nullptr) {
            EXPECT_TRUE(Alerts::messages.empty()) << Alerts::messages.front();
        } else {
            ASSERT_EQ(Alerts::messages, std::vector<std::string>{kDownloadFailed});
            EXPECT_NE(Upper(Alerts::explanations[0]).find(row.refusal), std::string::npos) << Alerts::explanations[0];
        }
        if (row.bar == BarSeen::kMoves) {
            EXPECT_GT(highest, 0.0) << "the bar follows the download";
        }
        if (row.bar == BarSeen::kStaysAtZero) {
            EXPECT_EQ(highest, 0.0);
        }
        EXPECT_EQ(CheckController("passthru-tx"), 0) << "the controller runs the transmitters' personality";
        EXPECT_EQ(Leftovers(), 0) << "the downloaded file is gone once installed or refused";
        static_cast<void>(engine->Close());
    }
}

// A close during the download must cancel it, yet the dialog may end only after the final report
// has arrived, because that report still refers to the dialog.
TEST_F(WirelessDownloadTest, ClosingDuringTheDownloadCancelsItAndEndsAfterItsLastReport)
{
    constexpr u32 kUnit = 0x190007;
    // A delay of 600 s keeps the download pending while the window is closed. The elapsed time is
    // compared with the same 600000 ms further down.
    Serve(R"({"102": {"file": "r102.wuf", "delay": 600}})");
    StartReceiver(R"(type-code="0x45" main-version="01020000")");
    std::unique_ptr<QvHWUpdateEngineWLR63> engine = OpenEngine(kUnit);
    QvDialogTndr_PreparePassThru prepare(host, *engine, kUnit, nullptr);
    bool closedWhileDownloading = false;
    driver->ExpectModal("PreparePassThru", [&](GtkWindow* window) {
        ASSERT_TRUE(driver->WaitUntil([&] { return prepare.IsDownloading(); }, 30000));
        driver->SaveScreenshot(window, "PreparePassThru-closing");
        ASSERT_TRUE(driver->CloseWindow(window));
        closedWhileDownloading = true;
    });
    const QvStopwatch watch;
    EXPECT_EQ(driver->RunModal([&] { return prepare.DoModal(true); }, 60000), kQvDlgResultCancel);
    EXPECT_TRUE(closedWhileDownloading);
    EXPECT_LT(watch.ClockMs(), 600000u) << "the stand-in's delay was not waited out";
    EXPECT_FALSE(prepare.IsDownloading()) << "the dialog ended on the download's final report";
    EXPECT_TRUE(Alerts::messages.empty());
    EXPECT_FALSE(std::filesystem::exists(Data() + "/" + kRestoreName)) << "nothing installed";
    EXPECT_EQ(Leftovers(), 0);
    static_cast<void>(engine->Close());
}

// Closes its own window, as the user's close box would, on the nth event of
// the preparation's chain (counting from 1; 0 never), and records the chain.
class ClosingPreparation : public QvDialogTndr_PreparePassThru {
public:
    using QvDialogTndr_PreparePassThru::QvDialogTndr_PreparePassThru;

    // Counts the event first, then queues the close and still hands the event to the base class.
    // The close is thus handled after the current step, as one from the user would be.
    QvResult OnDlgEvent(const QvEVENT& event) override
    {
        if (event.id >= kEventSever && event.id <= kEventDownloadProgress) {
            chain.push_back(event.id);
            // The event is already in the chain, so its size is at least 1 and a closeAt of 0
            // matches nothing. GetWndRef is tested because there has to be a window to close.
            if (chain.size() == closeAt && GetWndRef() != nullptr) {
                GdkEvent* close = gdk_event_new(GDK_DELETE);
                // The event takes its own reference to the window, which gdk_event_free gives
                // back. gdk_event_put queues a copy, so freeing this one right afterwards is
                // correct.
                close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(GetWndRef()))));
                gdk_event_put(close);
                gdk_event_free(close);
            }
        }
        return QvDialogTndr_PreparePassThru::OnDlgEvent(event);
    }

    size_t closeAt = 0;
    std::vector<u32> chain;
};

// One undisturbed run records the chain of events, and further runs close the window at chosen
// places of it. Whatever the place, no run or download may be left going, no temporary file may
// remain, and the restore file must be complete or absent.
TEST_F(WirelessDownloadTest, ClosingAtAnyStepOfTheChainEndsWithNothingHalfDone)
{
    constexpr u32 kUnit = 0x190007;
    const std::string target = Data() + "/" + kRestoreName;
    Serve(R"({"102": {"file": "r102.wuf", "trickle": 20}})");
    const auto run = [&](size_t closeAt) {
        // Each run begins without a restore file; one left by the run before would be used
        // directly and the chain would have no download.
        std::remove(target.c_str());
        StartReceiver(R"(type-code="0x45" main-version="01020000")");
        std::unique_ptr<QvHWUpdateEngineWLR63> engine = OpenEngine(kUnit);
        ClosingPreparation prepare(host, *engine, kUnit, nullptr);
        prepare.closeAt = closeAt;
        driver->ExpectModal("PreparePassThru", [](GtkWindow*) {});
        // A close refused while the engine runs lets the chain reach the prompt.
        bool prompted = false;
        driver->ExpectModal("HWPowerCycle", [&](GtkWindow* prompt) {
            prompted = true;
            ASSERT_TRUE(driver->Click(Control(prompt, "XHWP.3")));
        });
        EXPECT_EQ(driver->RunModal([&] { return prepare.DoModal(true); }, 60000), kQvDlgResultCancel);
        // If the close was accepted the prompt does not come, and its expectation has to be
        // withdrawn or it would be left over for the next run. The call returns whether it was
        // still waiting, which must be the opposite of prompted.
        EXPECT_EQ(driver->WithdrawExpectation("HWPowerCycle"), !prompted);
        EXPECT_FALSE(prepare.IsDownloading());
        EXPECT_FALSE(prepare.IsEngineRunning());
        const std::string installed = ReadAll(target);
        EXPECT_TRUE(installed.empty() || installed == Served("r102.wuf")) << "the restore file is whole or absent";
        EXPECT_EQ(Leftovers(), 0);
        static_cast<void>(engine->Close());
        return prepare.chain;
    };
    // With closeAt 0 nothing closes the window, so this is the whole chain up to the prompt, which
    // the test cancels.
    const std::vector<u32> whole = run(0);
    ASSERT_FALSE(whole.empty());
    // Close at the first event of each kind, and at the last event.
    std::vector<size_t> closings;
    // Takes a position if the same id does not occur before it, and adds 1 as closeAt counts from
    // 1. A chain of ids 5, 6, 6, 7 gives 1, 2 and 4, then 4 again for the last event; the repeated
    // run does no harm.
    for (size_t at = 0; at < whole.size(); ++at) {
        if (std::find(whole.begin(), whole.begin() + long(at), whole[at]) == whole.begin() + long(at))
            closings.push_back(at + 1);
    }
    closings.push_back(whole.size());
    for (const size_t closeAt : closings) {
        SCOPED_TRACE("closed at event " + std::to_string(closeAt) + " of the chain");
        const std::vector<u32> chain = run(closeAt);
        // The run must have reached the event it was to close at. It may go beyond it, since a
        // close is refused while the engine runs and the chain then continues.
        EXPECT_GE(chain.size(), std::min(closeAt, whole.size()));
    }
}

}  // namespace
