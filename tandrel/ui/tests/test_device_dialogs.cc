// The device list, the no-device dialog and the MIDI port choice on the
// display, over a simulated world of the maker's devices on USB and on MIDI,
// a foreign USB device, plain MIDI interfaces and a silent device; alerts are
// answered through the layer's alert runner. Each dialog state saves a
// screenshot named after it.
#include "DeviceNameTable.h"
#include "IQvTndrUi.h"
#include "PzMIDI.h"
#include "QvClockScale.h"
#include "QvDialogTndr_ChooseMIDI.h"
#include "QvDialogTndr_Devices.h"
#include "QvDialogTndr_NoDevices.h"
#include "QvDialogWindowTest.h"
#include "QvKnownHardware.h"
#include "QvListColumnCheck.h"
#include "QvMIDIDeviceIO.h"
#include "QvMessageBox.h"
#include "QvSimTestWorld.h"
#include "QvSystemUtils.h"
#include "QvTandrelDevice.h"
#include "QvTndrHWMgr.h"
#include "QvXMLTree.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"
#include "support/QvRecordedAlerts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <strings.h>
#include <vector>

namespace {

constexpr double kReplyScale = kQvTestTimeScale > 0.1 ? kQvTestTimeScale : 0.1;
constexpr const char* kAppName = "Quorvel Tandrel";
constexpr u16 kAmpProduct = 0x5050;   // answers as 0x30005
constexpr u16 kUnitProduct = 0x414B;  // answers as 0xC0001
constexpr u32 kAmpId = 0x30005;
constexpr u32 kUnitId = 0xC0001;
constexpr u32 kPlainId = 0x30002;
// The world gives this device a fault that keeps it silent, so an inquiry on its port brings no
// answer and can only lead to an unverified choice.
constexpr u32 kSilentId = 0x30008;

std::string Hex(u32 value)
{
    // A u32 needs at most 8 hex digits, so 16 bytes hold it with its terminator. The 0x prefix is
    // left to the callers, because the unit names in the world are written without it.
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// Call this only after the device name provider has been set, since the port names are built from
// model names.
std::string USBName(u16 product)
{
    return std::string(QvSystemUtils::GetAudioMIDIUSBName(product, eQv_DEVNAME_MIDI));
}

// A port pair the platform names exactly `name` both ways.
std::string MIDIOn(const std::string& name, u32 id, const std::string& extra = "")
{
    // The name is pasted into the XML attributes without escaping, so it must not contain a quote,
    // an ampersand or a less-than sign.
    return "<midi device-id=\"0x" + Hex(id) + "\" version=\"1.00\"><platform-port device=\"" + name + "\" source=\"" +
           name + "\" destination=\"" + name + "\"/></midi>" + extra;
}

std::string USBDevice(const std::string& id, u16 product, u32 location, const std::string& midi, bool present = true)
{
    // A device that is present carries no present attribute; only an absent one is marked. For
    // product 0x5050 the element gets product="0x5050" and the name "Unit 5050".
    return "<device id=\"" + id + "\"" + (present ? "" : " present=\"false\"") + "><usb product=\"0x" + Hex(product) +
           "\" location=\"0x" + Hex(location) + "\" name=\"Unit " + Hex(product) + "\"/>" + midi + "</device>\n";
}

// The world of these tests: the amplifier and the unit on USB (the unit
// unplugged at first), a foreign USB device unplugged at first, a device on
// a plain interface, a silent one on another, and two ports named as the
// maker's USB ports with nothing behind them.
std::string World()
{
    // The device ids written here, such as "amp", "unit" and "foreign", are the handles that the
    // tests later pass to Plug and Unplug. The lookalike has no usb element: it is a MIDI device
    // whose port merely bears the name belonging to product 0x4159.
    return "<quorvel-sim>\n" + USBDevice("amp", kAmpProduct, 0x14100000, MIDIOn(USBName(kAmpProduct), kAmpId)) +
           USBDevice("unit", kUnitProduct, 0x14200000, MIDIOn(USBName(kUnitProduct), kUnitId), false) +
           "<device id=\"foreign\" present=\"false\"><usb vendor=\"0x1234\" product=\"0x0001\" "
           "location=\"0x14300000\" name=\"Foreign\"/></device>\n"
           "<device id=\"plain\">" +
           MIDIOn("Plain Interface", kPlainId) + "</device>\n<device id=\"silent\">" +
           MIDIOn("Silent Interface", kSilentId) + "<fault kind=\"silent\" value=\"1000\"/></device>\n" +
           "<device id=\"lookalike\">" + MIDIOn(USBName(0x4159), 0x140005) + "</device>\n" + "</quorvel-sim>\n";
}

// The least a hardware manager can be built on: no preferences, no preferred product, no Tolvex
// system and no main window. GetUi returns a reference and so cannot answer with nothing, which is
// why the host holds a QvTndrNoUi.
class TestHost : public IQvTndrHWHost {
public:
    IQvTndrUi& GetUi() override { return ui; }
    QvXMLObject* GetMainPrefs() override { return nullptr; }
    i32 GetPreferredProductId() override { return -1; }
    QvTolvexSystem* GetTolvex() override { return nullptr; }
    GtkWindow* GetMainWindowRef() override { return nullptr; }
    QvTndrNoUi ui;
};

// The alerts shown, and the button label each answers with.
using Alerts = QvRecordedAlerts;

class DeviceDialogsTest : public QvDialogWindowTest {
protected:
    void SetUp() override
    {
        QvDialogWindowTest::SetUp();
        // A skip in the base class leaves only the base's own SetUp, so this one has to return by
        // itself. TearDown still runs afterwards and finds unitsStarted false.
        if (IsSkipped())
            return;
        // The world's port names are the maker's USB names: the model names first.
        QvSystemUtils::SetDeviceNameProvider(GetMIDIDeviceName);
        // World() asks for the USB port names at this moment, so the provider must already be in
        // place.
        world.emplace(World());
        ASSERT_TRUE(world->Started()) << world->Error();
        ASSERT_EQ(PzMIDI::Init(), kQvOK);
        ASSERT_EQ(PzDevice::Init(PzDevice::kUpdaterAppId), kQvOK);
        // No step after this one can leave SetUp early, so when TearDown finds the flag set,
        // previousRunner holds the runner to put back.
        unitsStarted = true;
        // Of these nine, the no-device dialog offers seven and the port choice five. 0x190014
        // belongs in neither popup and shows that the wireless family is left out.
        for (const u32 id : {kAmpId, kUnitId, kPlainId, kSilentId, 0x30006u, 0x3000Au, 0x80001u, 0x140005u, 0x190014u})
            AddKnownHardwareID(id);
        // The recorded alerts are static and shared by all tests, so texts and answers left by an
        // earlier one have to go first.
        Alerts::Reset();
        previousRunner = QvSetAlertRunner(&Alerts::Run);
    }

    void TearDown() override
    {
        QvSystemUtils::SetDeviceNameProvider(nullptr);
        if (unitsStarted) {
            static_cast<void>(QvSetAlertRunner(previousRunner));
            // The candidates and the manager go first, because they refer to USB devices and ports
            // that the two Terminate calls take down. The simulated world goes after those calls,
            // since the units run on top of it.
            candidates.clear();
            manager.reset();
            ClearKnownHardwareIDs();
            EXPECT_EQ(PzDevice::Terminate(), kQvOK);
            EXPECT_EQ(PzMIDI::Terminate(), kQvOK);
        }
        world.reset();
        QvDialogWindowTest::TearDown();
    }

    // Returns the bus's own object, which the caller must not delete, or null when the product is
    // not plugged in, as with kUnitProduct at the start of a test.
    QvUSBDevice* USB(u16 product)
    {
        QvArray<QvUSBDevice*> list(8, 8);
        PzDevice::GetUSBDeviceManager()->GetDeviceList(list);
        for (u32 i = 0; i < list.GetCount(); ++i)
            if ((*list.Get(i))->info.productId == product)
                return *list.Get(i);
        return nullptr;
    }
    void AddUSBCandidates(u16 product)
    {
        // One USB unit may give more than one device, so the manager fills a vector and each entry
        // becomes a candidate. The unit must be present in the world. A failed assertion only
        // leaves this helper, not the test that called it.
        std::vector<std::unique_ptr<QvTandrelDevice>> made;
        manager->CreateDevice(USB(product), made);
        ASSERT_FALSE(made.empty());
        for (auto& device : made)
            candidates.push_back(std::move(device));
    }
    // A device on port as the port scan makes it: with the record of its answer.
    void AddMIDICandidate(const char* port, u32 id)
    {
        _QvMIDI_DEVICE record;
        {
            // The inner block ends the device IO before the candidate is made, so the ports are
            // free again when a dialog or the device wants to open them.
            QvMIDIDeviceIO io(kQvMIDISysExRingSize);
            const QvStringEx name(port);
            static_cast<void>(io.AttachSysIOPorts(&name, &name));
            // The inquiry has to succeed with this id, so the port must belong to a device that
            // answers; "Silent Interface" cannot be used here.
            ASSERT_EQ(QueryMIDIDevice(io, 1000, id, false), kQvOK);
            // Copied out, because io is gone at the end of the block while the record is still
            // needed for the device.
            record = io.GetCurDetectedDevice();
            static_cast<void>(io.ReleaseIOPorts());  // the answer is read
        }
        candidates.push_back(std::make_unique<QvTandrelDevice>(nullptr, port, port, &record,
                                                               PzMIDI::eMIDISys_CoreMIDI));
    }
    void AddUnconnectedCandidate(u32 id)
    {
        // With no USB device, no ports and no record, the forced id is all this candidate has. Its
        // row is the model name followed by three empty cells, "name|||".
        candidates.push_back(std::make_unique<QvTandrelDevice>(nullptr, QvStringEx(), QvStringEx(), nullptr,
                                                               PzMIDI::eMIDISys_CoreMIDI));
        candidates.back()->ForceID(id);
    }

    // The list's rows: "device|connection|in|out".
    static std::vector<std::string> Rows(QvDialogTndr_Devices& dialog)
    {
        QvArray<QvLVItemOstrap*> items(8, 8);
        dialog.GetList().GetItems(items, false);
        std::vector<std::string> rows;
        for (u32 i = 0; i < items.GetCount(); ++i) {
            std::string row;
            for (const u32 column : {QvDialogTndr_Devices::kColumnDevice, QvDialogTndr_Devices::kColumnConnection,
                                     QvDialogTndr_Devices::kColumnMIDIIn, QvDialogTndr_Devices::kColumnMIDIOut}) {
                QvLVItemOstrap::CELL cell;
                // The mask tells GetCell which part of the cell to fill in; here only the text is
                // wanted.
                cell.mask = kQvCellText;
                (*items.Get(i))->GetCell(column, cell);
                // The separator goes in front of each cell except the first, recognised by the row
                // still being empty, so the device cell must have a text. A USB device gives
                // "name|USB||".
                row += (row.empty() ? "" : "|") + std::string(cell.text);
            }
            rows.push_back(row);
        }
        return rows;
    }
    // The device of the single selected row; null with none.
    static QvTandrelDevice* Selected(QvDialogTndr_Devices& dialog)
    {
        // Each row carries its device as item data, which lets the tests compare it by address
        // with the candidates. Several selected rows count as none.
        QvArray<QvLVItemOstrap*> items(4, 4);
        static_cast<void>(dialog.GetList().GetSelection(items));
        return items.GetCount() == 1 ? static_cast<QvTandrelDevice*>((*items.Get(0))->GetData()) : nullptr;
    }
    // Control ids used below: in 7TDL .1 is the list, .2 Cancel, .3 OK, .4 the not-listed button
    // and .5 the heading; in 7TND .1 is the model popup, .2 opens the port choice, .3 is OK, .4
    // Cancel and .5 the heading; in 7TCM .1 is In, .2 Out, .3 the model, .4 OK and .5 Cancel.
    GtkWidget* Control(GtkWindow* window, const char* id) { return driver->FindControl(window, id); }
    std::string LabelText(GtkWindow* window, const char* id)
    {
        GtkWidget* label = Control(window, id);
        // A missing control gives a text that no test expects, so the comparison fails with a
        // readable message instead of a crash on a null label.
        return label != nullptr && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "(no label)";
    }
    static std::vector<std::string> PopupTexts(GtkWidget* combo) { return QvWindowTestDriver::ComboTexts(combo); }
    static std::vector<std::string> Names(std::initializer_list<u32> ids)
    {
        std::vector<std::string> names;
        for (const u32 id : ids)
            names.emplace_back(GetMIDIDeviceName(id));
        return names;
    }

    // Declared ahead of the other members, so it takes effect before the manager is built and ends
    // after the manager is gone.
    QvScopedTimeScale scale{kReplyScale};
    std::optional<QvSimTestWorld> world;
    bool unitsStarted = false;
    QvAlertRunner previousRunner = nullptr;
    TestHost host;
    // The manager refers to host, which must therefore be declared before it. Being optional, it
    // can be destroyed in TearDown while the units are still running.
    std::optional<QvTndrHWMgr> manager{std::in_place, host};
    // Owns the listed devices. The list dialog works on this very vector, so rows that it adds or
    // removes show up here as a changed size.
    QvDialogTndr_Devices::Candidates candidates;
};

TEST_F(DeviceDialogsTest, TheListShowsEachCandidateAndOKTakesTheSelectedRow)
{
    AddUSBCandidates(kAmpProduct);
    AddMIDICandidate("Plain Interface", kPlainId);
    AddUnconnectedCandidate(0x30006);
    ASSERT_EQ(candidates.size(), 3u);
    // The address stays valid for as long as the device is a candidate, even if the vector grows,
    // because the vector only moves the unique_ptr and not the device.
    QvTandrelDevice* second = candidates[1].get();
    QvDialogTndr_Devices dialog(*manager, candidates, kAppName, false, nullptr);
    // The steps are only handed over here and run once RunModal has the dialog up. They must be
    // registered first, since DoModal does not return before the dialog ends.
    driver->ExpectModal("DeviceList", [&](GtkWindow* window) {
        EXPECT_EQ(Rows(dialog), (std::vector<std::string>{
                                    std::string(GetMIDIDeviceName(kAmpId)) + "|USB||",
                                    std::string(GetMIDIDeviceName(kPlainId)) + "|MIDI|Plain Interface|Plain Interface",
                                    std::string(GetMIDIDeviceName(0x30006)) + "|||",
                                }));
        // The dialog opens with its first row selected, which is why OK can be used at once.
        EXPECT_EQ(Selected(dialog), candidates[0].get());
        EXPECT_TRUE(gtk_widget_get_sensitive(Control(window, "7TDL.3")));
        // The id is nonzero while the dialog listens for USB changes; after the run it must be 0
        // again, so that no event reaches a closed dialog.
        EXPECT_NE(dialog.GetUSBCallbackID(), 0u);
        // Device, Connection, MIDI In, MIDI Out.
        EXPECT_TRUE(QvColumnsDrawnAtTheirShares(*driver, Control(window, "7TDL.1"), {25, 21, 28, 28}));
        driver->SaveScreenshot(window, "DeviceList-three");
        ASSERT_TRUE(driver->SelectItem(Control(window, "7TDL.1"), 1));
        EXPECT_TRUE(driver->WaitUntil([&] { return Selected(dialog) == second; }));
        EXPECT_TRUE(gtk_widget_get_sensitive(Control(window, "7TDL.3")));
        ASSERT_TRUE(driver->Click(Control(window, "7TDL.3")));
    });
    EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultOK);
    EXPECT_EQ(dialog.GetChosenDevice(), second);
    EXPECT_EQ(dialog.GetUSBCallbackID(), 0u);
    // The chosen device stays among the candidates: OK hands out a pointer and does not take
    // ownership away from the vector.
    EXPECT_EQ(candidates.size(), 3u);
}

TEST_F(DeviceDialogsTest, ADoubleClickChoosesAtOnceAndOKWithoutARowStays)
{
    AddMIDICandidate("Plain Interface", kPlainId);
    AddUnconnectedCandidate(0x30006);
    QvTandrelDevice* second = candidates[1].get();
    QvDialogTndr_Devices dialog(*manager, candidates, kAppName, false, nullptr);
    driver->ExpectModal("DeviceList", [&](GtkWindow* window) {
        // Without a selection OK does nothing, and the button is unusable.
        ASSERT_EQ(dialog.GetList().SetSelection(nullptr, false), kQvOK);
        EXPECT_FALSE(dialog.OnOK());
        GtkWidget* list = Control(window, "7TDL.1");
        static_cast<void>(driver->DoubleClickItem(list, 1));  // ends the run, so the row may be gone when it returns
    });
    EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultOK);
    EXPECT_EQ(dialog.GetChosenDevice(), second);
}

TEST_F(DeviceDialogsTest, TheListFollowsPlugsOfTheMakersDevicesOnly)
{
    AddUSBCandidates(kAmpProduct);
    AddMIDICandidate("Plain Interface", kPlainId);
    QvDialogTndr_Devices dialog(*manager, candidates, kAppName, false, nullptr);
    driver->ExpectModal("DeviceList", [&](GtkWindow* window) {
        // A foreign device and then a maker's arrive: only the maker's rows
        // are appended, and the first row stays selected.
        ASSERT_TRUE(world->World().Plug("foreign"));
        ASSERT_TRUE(world->World().Plug("unit"));
        // Waiting for three or more, and then checking for exactly three, makes an extra row for
        // the foreign device fail the check at once instead of running into a timeout.
        ASSERT_TRUE(driver->WaitUntil([&] { return candidates.size() >= 3; }));
        EXPECT_EQ(candidates.size(), 3u);
        EXPECT_EQ(Rows(dialog).size(), 3u);
        EXPECT_EQ(Rows(dialog).back(), std::string(GetMIDIDeviceName(kUnitId)) + "|USB||");
        EXPECT_EQ(Selected(dialog), candidates[0].get());
        EXPECT_TRUE(gtk_widget_get_sensitive(Control(window, "7TDL.3")));
        EXPECT_EQ(LabelText(window, "7TDL.5"), "Several Quorvel devices were found. Choose the device to work with.");
        driver->SaveScreenshot(window, "DeviceList-after-plug");
        ASSERT_TRUE(world->World().Unplug("foreign"));

        // A listed device leaves: its row and its object go.
        ASSERT_TRUE(world->World().Unplug("amp"));
        ASSERT_TRUE(driver->WaitUntil([&] { return candidates.size() == 2; }));
        EXPECT_EQ(Rows(dialog).size(), 2u);
        // The amplifier held index 0 and the selection. With it gone, the plain device moves up to
        // index 0 and must be the selected row.
        EXPECT_EQ(candidates[0]->GetDeviceID(), kPlainId);
        EXPECT_EQ(Selected(dialog), candidates[0].get());
        ASSERT_TRUE(world->World().Unplug("unit"));
        ASSERT_TRUE(driver->WaitUntil([&] { return candidates.size() == 1; }));
        EXPECT_EQ(Rows(dialog).size(), 1u);
        // The heading is renewed with each change of the list, so the last remaining row brings
        // back the wording for one device.
        EXPECT_EQ(LabelText(window, "7TDL.5"), "One Quorvel device was found. Choose it to work with it.");
        driver->SaveScreenshot(window, "DeviceList-after-unplug");
        ASSERT_TRUE(driver->Click(Control(window, "7TDL.2")));  // Cancel
    });
    EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultCancel);
    EXPECT_EQ(dialog.GetChosenDevice(), nullptr);
    EXPECT_TRUE(Alerts::shown.empty());  // outside start-up Cancel asks nothing
}

TEST_F(DeviceDialogsTest, TheListEmptiedByAnUnplugLeavesOKUnusableAndNoChoice)
{
    AddUSBCandidates(kAmpProduct);
    QvDialogTndr_Devices dialog(*manager, candidates, kAppName, false, nullptr);
    driver->ExpectModal("DeviceList", [&](GtkWindow* window) {
        // Chosen, then gone before the run ends: no choice is left pointing at it.
        ASSERT_TRUE(dialog.OnOK());
        ASSERT_EQ(dialog.GetChosenDevice(), candidates[0].get());
        ASSERT_TRUE(world->World().Unplug("amp"));
        ASSERT_TRUE(driver->WaitUntil([&] { return candidates.empty(); }));
        // The removal destroys the device object, so a choice kept beyond this point would be a
        // dangling pointer.
        EXPECT_EQ(dialog.GetChosenDevice(), nullptr);
        EXPECT_FALSE(gtk_widget_get_sensitive(Control(window, "7TDL.3")));
        driver->SaveScreenshot(window, "DeviceList-empty");
        EXPECT_FALSE(dialog.OnOK());
        // The run has to report this Cancel and not the OK that was accepted earlier.
        dialog.EndDlg(kQvDlgResultCancel);
    });
    EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultCancel);
}

TEST_F(DeviceDialogsTest, CancelAtStartUpAsksFirst)
{
    // The two questions differ only in one place: the list's text has a line break after
    // "specified," where the no-device dialog's has a space.
    const std::string listQuestion =
        "Since the application requires that a device be specified,\nclicking Cancel will exit the application.\n\n"
        "Are you sure you want to exit?";
    const std::string noDeviceQuestion =
        "Since the application requires that a device be specified, clicking Cancel will exit the application.\n\n"
        "Are you sure you want to exit?";
    AddMIDICandidate("Plain Interface", kPlainId);
    // The answers are used up in order, one for each alert: the first click on Cancel gets No and
    // the dialog stays, the second gets Yes and ends it.
    Alerts::answers = {"No", "Yes"};
    {
        QvDialogTndr_Devices dialog(*manager, candidates, kAppName, true, nullptr);
        driver->ExpectModal("DeviceList", [&](GtkWindow* window) {
            ASSERT_TRUE(driver->Click(Control(window, "7TDL.2")));
            EXPECT_EQ(Alerts::shown.size(), 1u);
            EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));  // No keeps it
            ASSERT_TRUE(driver->Click(Control(window, "7TDL.2")));
        });
        EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultCancel);
        EXPECT_EQ(Alerts::shown, (std::vector<std::string>{listQuestion, listQuestion}));
    }
    // The texts of the list dialog are dropped, so the comparison at the end sees just the two
    // questions of the no-device dialog.
    Alerts::shown.clear();
    Alerts::answers = {"No", "Yes"};
    QvDialogTndr_NoDevices noDevices(*manager, kAppName, true, nullptr);
    driver->ExpectModal("NoDevices_Startup", [&](GtkWindow* window) {
        driver->SaveScreenshot(window, "NoDevices_Startup");
        ASSERT_TRUE(driver->Click(Control(window, "7TND.4")));
        ASSERT_TRUE(driver->Click(Control(window, "7TND.4")));
    });
    EXPECT_EQ(driver->RunModal([&] { return noDevices.DoModal(true); }), kQvDlgResultCancel);
    EXPECT_EQ(Alerts::shown, (std::vector<std::string>{noDeviceQuestion, noDeviceQuestion}));
    EXPECT_EQ(noDevices.TakeChosenDevice(), nullptr);
}

TEST_F(DeviceDialogsTest, TheNoDeviceDialogOffersTheUSBModelsSortedAndForcesTheChosenOne)
{
    QvDialogTndr_NoDevices dialog(*manager, kAppName, false, nullptr);
    driver->ExpectModal("NoDevices", [&](GtkWindow* window) {
        // Seven of the nine registered models. kSilentId is missing because it has no USB, and
        // 0x190014 because it is wireless.
        std::vector<std::string> expected = Names({kAmpId, 0x30006, 0x3000A, 0x80001, 0x140005, kUnitId, kPlainId});
        std::sort(expected.begin(), expected.end(),
                  [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
        EXPECT_EQ(PopupTexts(Control(window, "7TND.1")), expected);
        driver->SaveScreenshot(window, "NoDevices");
        // Index 1 is the second name in sorted order, so a dialog that simply returned its first
        // model would fail the id check below.
        ASSERT_TRUE(driver->SelectItem(Control(window, "7TND.1"), 1));
        ASSERT_TRUE(driver->Click(Control(window, "7TND.3")));
    });
    EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultOK);
    // The caller becomes the owner of the device, which no longer depends on the dialog.
    std::unique_ptr<QvTandrelDevice> device = dialog.TakeChosenDevice();
    ASSERT_NE(device, nullptr);
    std::vector<std::string> sorted = Names({kAmpId, 0x30006, 0x3000A, 0x80001, 0x140005, kUnitId, kPlainId});
    std::sort(sorted.begin(), sorted.end(),
              [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    EXPECT_EQ(GetMIDIDeviceName(device->GetDeviceID()), sorted[1]);
    // Choosing a model by hand only forces its id. The device has no USB or MIDI attribute and
    // counts as not connected, even though the model itself is a USB one.
    EXPECT_TRUE(device->HasAttr(kQvDevAttr_Forced));
    EXPECT_FALSE(device->HasAttr(kQvDevAttr_USB));
    EXPECT_FALSE(device->HasAttr(kQvDevAttr_StandardMIDI));
    EXPECT_FALSE(device->IsConnected());
}

// Before any release list has named the hardware the popup offers the
// built-in table's USB models; with none chosen OK asks for one.
TEST_F(DeviceDialogsTest, TheNoDeviceDialogWithoutAModelAsksForOne)
{
    ClearKnownHardwareIDs();
    QvDialogTndr_NoDevices dialog(*manager, kAppName, false, nullptr);
    driver->ExpectModal("NoDevices", [&](GtkWindow* window) {
        const std::vector<std::string> offered = PopupTexts(Control(window, "7TND.1"));
        EXPECT_NE(std::find(offered.begin(), offered.end(), GetMIDIDeviceName(kAmpId)), offered.end());
        EXPECT_NE(std::find(offered.begin(), offered.end(), GetMIDIDeviceName(kUnitId)), offered.end());
        EXPECT_EQ(std::find(offered.begin(), offered.end(), GetMIDIDeviceName(0x30001)), offered.end())
            << "a model without USB";
        driver->SaveScreenshot(window, "NoDevices-built-in-models");
        // In GTK, -1 means that no entry is active, which is how the state without a chosen model
        // is reached.
        gtk_combo_box_set_active(GTK_COMBO_BOX(Control(window, "7TND.1")), -1);
        ASSERT_TRUE(driver->Click(Control(window, "7TND.3")));
        // The alert leaves the dialog open, so it still takes the click on Cancel that follows.
        EXPECT_EQ(Alerts::shown, (std::vector<std::string>{"Please select a device."}));
        ASSERT_TRUE(driver->Click(Control(window, "7TND.4")));
    });
    EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultCancel);
}

// A unit of the maker that the program does not support is left out of the
// candidates, and the no-device dialog names it instead of saying that
// nothing was found.
TEST_F(DeviceDialogsTest, TheNoDeviceDialogNamesTheUnsupportedUnitFound)
{
    ClearKnownHardwareIDs();
    // With the unit as the only known model, the amplifier becomes unsupported although it is
    // plugged in and can be identified.
    AddKnownHardwareID(kUnitId);
    std::vector<std::unique_ptr<QvTandrelDevice>> made;
    manager->CreateDevice(USB(kAmpProduct), made);
    EXPECT_TRUE(made.empty());
    // CreateDevice makes no device for such a unit, but the manager keeps its id, and that is
    // where the dialog takes the name for its heading from.
    EXPECT_EQ(manager->GetUnsupportedFound(), std::vector<u32>{kAmpId});
    const std::string named = std::string("No Quorvel device that this version of Quorvel Tandrel supports was found. "
                                          "The ") +
                              GetMIDIDeviceName(kAmpId) + " that was found is not supported.";
    // The start-up form is a separate dialog resource, and its heading adds a sentence to the same
    // text, so both are run.
    for (const bool startUp : {false, true}) {
        QvDialogTndr_NoDevices dialog(*manager, kAppName, startUp, nullptr);
        driver->ExpectModal(startUp ? "NoDevices_Startup" : "NoDevices", [&](GtkWindow* window) {
            EXPECT_EQ(LabelText(window, "7TND.5"),
                      startUp ? named + " Quorvel Tandrel requires a device to work with." : named);
            driver->SaveScreenshot(window, startUp ? "NoDevices_Startup-unsupported" : "NoDevices-unsupported");
            // Ending the dialog directly goes round the Cancel button, which at start-up would
            // first ask a question that has no prepared answer here.
            dialog.EndDlg(kQvDlgResultCancel);
        });
        EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultCancel);
    }
}

TEST_F(DeviceDialogsTest, AMakersDevicePluggedInClosesTheNoDeviceDialogWithIt)
{
    QvDialogTndr_NoDevices dialog(*manager, kAppName, false, nullptr);
    driver->ExpectModal("NoDevices", [&](GtkWindow*) {
        // The foreign device's arrival is handled first and makes none.
        ASSERT_TRUE(world->World().Plug("foreign"));
        // No button is pressed in these steps: the arrival of the unit alone has to end the run
        // with OK.
        ASSERT_TRUE(world->World().Plug("unit"));
    });
    EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultOK);
    std::unique_ptr<QvTandrelDevice> device = dialog.TakeChosenDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetDeviceID(), kUnitId);
    // The new device refers to the same object that the bus lists for the unit, so the two are
    // compared by address.
    EXPECT_EQ(device->GetUSBDevice(), USB(kUnitProduct));
}

TEST_F(DeviceDialogsTest, WhileNotListedRunsAPlugReachesOnlyTheNoDeviceDialog)
{
    AddMIDICandidate("Plain Interface", kPlainId);
    AddUSBCandidates(kAmpProduct);
    QvDialogTndr_Devices dialog(*manager, candidates, kAppName, false, nullptr);
    driver->ExpectModal("DeviceList", [&](GtkWindow* window) {
        driver->ExpectModal("NoDevices", [&](GtkWindow*) {
            // The list stops listening while the inner dialog is open. If both listened, the unit
            // would be added once by each of them.
            EXPECT_EQ(dialog.GetUSBCallbackID(), 0u);
            ASSERT_TRUE(world->World().Plug("unit"));
        });
        ASSERT_TRUE(driver->Click(Control(window, "7TDL.4")));
    });
    // The device found by the inner dialog also ends the outer one with OK; the list itself is not
    // clicked again.
    EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultOK);
    // The unit came once, through the inner dialog, and matches no row.
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[2]->GetDeviceID(), kUnitId);
    EXPECT_EQ(dialog.GetChosenDevice(), candidates[2].get());
}

TEST_F(DeviceDialogsTest, ADeviceUnpluggedWhileNotListedRunsLeavesTheListAfterwards)
{
    AddUSBCandidates(kAmpProduct);
    AddMIDICandidate("Plain Interface", kPlainId);
    QvDialogTndr_Devices dialog(*manager, candidates, kAppName, false, nullptr);
    driver->ExpectModal("DeviceList", [&](GtkWindow* window) {
        driver->ExpectModal("NoDevices", [&](GtkWindow* inner) {
            ASSERT_TRUE(world->World().Unplug("amp"));
            // The row cannot be waited for here, since the list is not listening. The candidate is
            // still there, so its USB object is asked instead, and Cancel comes only once the loss
            // is known.
            ASSERT_TRUE(driver->WaitUntil([&] { return !candidates[0]->GetUSBDevice()->IsConnected(); }));
            ASSERT_TRUE(driver->Click(Control(inner, "7TND.4")));  // Cancel
        });
        ASSERT_TRUE(driver->Click(Control(window, "7TDL.4")));
        // The removal went to the inner dialog alone; the row goes now.
        ASSERT_TRUE(driver->WaitUntil([&] { return candidates.size() == 1; }));
        EXPECT_EQ(candidates[0]->GetDeviceID(), kPlainId);
        EXPECT_EQ(Rows(dialog).size(), 1u);
        EXPECT_EQ(Selected(dialog), candidates[0].get());
        ASSERT_TRUE(driver->Click(Control(window, "7TDL.3")));
    });
    EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultOK);
    EXPECT_EQ(dialog.GetChosenDevice(), candidates[0].get());
}

// Not listed, then the port choice: the device it sets up joins the
// candidates unless a listed one has its id and attributes, which stands
// for it.
struct NotListedCase {
    // This becomes the last part of the test's name, so it has to be unique and made of letters
    // and digits.
    const char* name;
    u32 model;
    size_t candidates;  // afterwards
    size_t chosen;      // its index
};

class NotListedPortsTest : public DeviceDialogsTest, public ::testing::WithParamInterface<NotListedCase> {};

TEST_P(NotListedPortsTest, TheDeviceSetUpByPortsIsTheListedOneOrJoins)
{
    const NotListedCase& test = GetParam();
    // Used only when the chosen model is not the one that answers. A verified match raises no
    // alert and leaves this answer untouched.
    Alerts::answers = {"OK"};  // go on without verification
    AddUSBCandidates(kAmpProduct);
    AddMIDICandidate("Plain Interface", kPlainId);
    // Remembered to show that the listed object itself stays in place at index 1 and is not
    // replaced by a newly made equal one.
    const QvTandrelDevice* listedPlain = candidates[1].get();
    QvDialogTndr_Devices dialog(*manager, candidates, kAppName, false, nullptr);
    // Three dialogs are nested here, and each is announced in the steps of the one before it,
    // ahead of the click that opens it. OK in the innermost one ends all three.
    driver->ExpectModal("DeviceList", [&](GtkWindow* window) {
        driver->ExpectModal("NoDevices", [&](GtkWindow* noDevices) {
            driver->ExpectModal("ChooseMIDI", [&](GtkWindow* choice) {
                auto pick = [&](const char* id, const std::string& text) {
                    std::vector<std::string> texts = PopupTexts(Control(choice, id));
                    // For a text that is not in the popup, at equals texts.size(), so pick returns
                    // false instead of selecting a wrong entry.
                    const size_t at = std::find(texts.begin(), texts.end(), text) - texts.begin();
                    return at < texts.size() && driver->SelectItem(Control(choice, id), int(at));
                };
                ASSERT_TRUE(pick("7TCM.2", "Plain Interface"));
                ASSERT_TRUE(pick("7TCM.1", "Plain Interface"));
                ASSERT_TRUE(pick("7TCM.3", GetMIDIDeviceName(test.model)));
                ASSERT_TRUE(driver->Click(Control(choice, "7TCM.4")));
            });
            ASSERT_TRUE(driver->Click(Control(noDevices, "7TND.2")));
        });
        ASSERT_TRUE(driver->Click(Control(window, "7TDL.4")));
    });
    EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultOK);
    ASSERT_EQ(candidates.size(), test.candidates);
    // Holds in both cases. With kPlainId the listed device is also the chosen one and the count
    // stays 2; with 0x30006 a new device joins at index 2.
    EXPECT_EQ(candidates[1].get(), listedPlain);
    QvTandrelDevice* chosen = dialog.GetChosenDevice();
    EXPECT_EQ(chosen, candidates[test.chosen].get());
    ASSERT_NE(chosen, nullptr);
    // For 0x30006 this is the id picked in the popup, not the 0x30002 with which the device on
    // that port answers.
    EXPECT_EQ(chosen->GetDeviceID(), test.model);
    EXPECT_TRUE(chosen->HasAttr(kQvDevAttr_StandardMIDI));
    // A missing port becomes an empty text, so the check fails with a message rather than through
    // a null pointer.
    EXPECT_EQ(std::string(chosen->GetMIDIInPort() != nullptr ? chosen->GetMIDIInPort()->GetName() : ""),
              "Plain Interface");
    // Both sides are truth values: no alert is expected with kPlainId, and at least one with the
    // other model.
    EXPECT_TRUE(Alerts::shown.empty() == (test.model == kPlainId));
}

INSTANTIATE_TEST_SUITE_P(Choices, NotListedPortsTest,
                         ::testing::Values(NotListedCase{"TheListedDeviceStandsForAVerifiedMatch", kPlainId, 2, 1},
                                           // The device answers as another model: unverified, the chosen model forced.
                                           NotListedCase{"AnUnverifiedOtherModelJoins", 0x30006, 3, 2}),
                         [](const ::testing::TestParamInfo<NotListedCase>& info) {
                             return std::string(info.param.name);
                         });

// The port choice run on its own, with the pair and model chosen by name.
class ChooseMIDITest : public DeviceDialogsTest {
protected:
    // Runs the dialog; act chooses, presses OK (once or more) and ends it.
    i32 Run(QvDialogTndr_ChooseMIDI& dialog, const std::function<void(GtkWindow*)>& act)
    {
        // Registers the steps and then runs the dialog, so act has to bring it to an end; the
        // result tells how it ended.
        driver->ExpectModal("ChooseMIDI", act);
        return driver->RunModal([&] { return dialog.DoModal(true); });
    }
    // Sets Out, In and then the model, with the same port name both ways. The first entry that
    // cannot be found stops the chain, and the caller's assertion fails.
    bool Choose(GtkWindow* window, const std::string& port, u32 model)
    {
        auto pick = [&](const char* id, const std::string& text) {
            std::vector<std::string> texts = PopupTexts(Control(window, id));
            const size_t at = std::find(texts.begin(), texts.end(), text) - texts.begin();
            return at < texts.size() && driver->SelectItem(Control(window, id), int(at));
        };
        return pick("7TCM.2", port) && pick("7TCM.1", port) && pick("7TCM.3", GetMIDIDeviceName(model));
    }
};

TEST_F(ChooseMIDITest, ThePopupsLeaveOutTheMakersUSBPortsAndTheModelsWithoutMIDI)
{
    QvDialogTndr_ChooseMIDI dialog(kAppName, nullptr);
    EXPECT_EQ(Run(dialog,
                  [&](GtkWindow* window) {
                      const std::vector<std::string> outs = PopupTexts(Control(window, "7TCM.2"));
                      const std::vector<std::string> ins = PopupTexts(Control(window, "7TCM.1"));
                      auto has = [](const std::vector<std::string>& texts, const std::string& text) {
                          return std::find(texts.begin(), texts.end(), text) != texts.end();
                      };
                      EXPECT_TRUE(has(outs, "Plain Interface"));
                      EXPECT_TRUE(has(ins, "Silent Interface"));
                      EXPECT_FALSE(has(outs, USBName(kAmpProduct)));
                      EXPECT_FALSE(has(ins, USBName(kAmpProduct)));
                      // The lookalike of product 0x4159 is hidden from Out only.
                      EXPECT_FALSE(has(outs, USBName(0x4159)));
                      EXPECT_TRUE(has(ins, USBName(0x4159)));
                      // Five of the nine registered models: the ones in the 0x3 range, all of
                      // which can be reached over plain MIDI. 0x80001, 0x140005 and kUnitId are
                      // USB-only models, and 0x190014 is wireless.
                      std::vector<std::string> models = Names({kAmpId, 0x30006, 0x3000A, kPlainId, kSilentId});
                      std::sort(models.begin(), models.end(), [](const std::string& a, const std::string& b) {
                          return strcasecmp(a.c_str(), b.c_str()) < 0;
                      });
                      EXPECT_EQ(PopupTexts(Control(window, "7TCM.3")), models);
                      driver->SaveScreenshot(window, "ChooseMIDI");
                      ASSERT_TRUE(driver->Click(Control(window, "7TCM.5")));
                  }),
              kQvDlgResultCancel);
}

TEST_F(ChooseMIDITest, ADeviceAnsweringOnThePairIsVerified)
{
    QvDialogTndr_ChooseMIDI dialog(kAppName, nullptr);
    EXPECT_EQ(Run(dialog,
                  [&](GtkWindow* window) {
                      ASSERT_TRUE(Choose(window, "Plain Interface", kPlainId));
                      ASSERT_TRUE(driver->Click(Control(window, "7TCM.4")));
                  }),
              kQvDlgResultOK);
    // Verified means that a device answered on the chosen pair and that its id is the chosen
    // model's, which is why no question is asked.
    EXPECT_TRUE(dialog.IsVerified());
    EXPECT_EQ(dialog.GetChosenModel(), kPlainId);
    EXPECT_EQ(dialog.GetResult().deviceId, kPlainId);
    EXPECT_EQ(std::string(dialog.GetOutPortName()), "Plain Interface");
    EXPECT_EQ(std::string(dialog.GetInPortName()), "Plain Interface");
    EXPECT_TRUE(Alerts::shown.empty());
}

TEST_F(ChooseMIDITest, ASilentDeviceAsksWhetherToGoOnUnverified)
{
    const std::string question =
        "If you are sure that your MIDI Out is connected to the MIDI Input of the correct device,\nyou may proceed "
        "without verification using your selected MIDI ports.\n\nOtherwise, press cancel to try again.";
    QvDialogTndr_ChooseMIDI dialog(kAppName, nullptr);
    EXPECT_EQ(Run(dialog,
                  [&](GtkWindow* window) {
                      ASSERT_TRUE(Choose(window, "Silent Interface", kSilentId));
                      // The system's alert first, answered Cancel: the dialog stays.
                      static_cast<void>(QvSetAlertRunner(nullptr));
                      driver->ExpectModal(question, [&](GtkWindow* alert) {
                          driver->SaveScreenshot(alert, "ChooseMIDI-timeout-alert");
                          // The response is the index of the button in the order OK, Cancel, so 1
                          // is Cancel.
                          const int cancel = 1;  // OK, Cancel
                          gtk_dialog_response(GTK_DIALOG(alert), cancel);
                      });
                      ASSERT_TRUE(driver->Click(Control(window, "7TCM.4")));
                      EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
                      // Then OK: it ends unverified.
                      static_cast<void>(QvSetAlertRunner(&Alerts::Run));
                      Alerts::answers = {"OK"};
                      ASSERT_TRUE(driver->Click(Control(window, "7TCM.4")));
                  }),
              kQvDlgResultOK);
    // There is one entry for two questions, since the first alert was shown by the system and did
    // not pass through the recorder.
    EXPECT_EQ(Alerts::shown, (std::vector<std::string>{question}));
    EXPECT_FALSE(dialog.IsVerified());
    EXPECT_EQ(dialog.GetResult().deviceId, kSilentId);
    // No device answered, so the result holds the chosen model's id and a version of 0.
    EXPECT_EQ(dialog.GetResult().version, 0u);
}

TEST_F(ChooseMIDITest, AnAnswerFromAnotherModelIsAFailedVerification)
{
    Alerts::answers = {"OK"};
    QvDialogTndr_ChooseMIDI dialog(kAppName, nullptr);
    EXPECT_EQ(Run(dialog,
                  [&](GtkWindow* window) {
                      // The device on this port answers as 0x30002 while 0x30005 is chosen. An
                      // answer alone is not enough; the model has to match.
                      ASSERT_TRUE(Choose(window, "Plain Interface", kAmpId));
                      ASSERT_TRUE(driver->Click(Control(window, "7TCM.4")));
                  }),
              kQvDlgResultOK);
    EXPECT_EQ(Alerts::shown.size(), 1u);
    EXPECT_FALSE(dialog.IsVerified());
    // The user's choice stands over the id that answered, so going on unverified gives a result
    // for the chosen model.
    EXPECT_EQ(dialog.GetResult().deviceId, kAmpId);
}

}  // namespace
