// The device scan in simulated worlds, with the MIDI port scan's and the
// model choice's windows on the display and the main window's device
// dialogs as fakes: the remembered device, the USB devices, the port pairs
// that are skipped, the choice at start-up and from the main window, the
// wireless choosers, and the model choice.
#include "DeviceNameTable.h"
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvDialogWindowTest.h"
#include "QvKnownHardware.h"
#include "QvSystemUtils.h"
#include "QvXMLTree.h"
#include "support/QvDeviceManagerTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Puts a floor of 0.1 under the test time scale: a scale of 0.02 becomes 0.1, while 0.5 stays 0.5.
// The simulated devices need real time to answer an identity inquiry, and with the waits shrunk
// further their answers could come too late for the scan.
constexpr double kReplyScale = kQvTestTimeScale > 0.1 ? kQvTestTimeScale : 0.1;
constexpr const char* kScanWindow = "MIDIScanBoxAll";
constexpr const char* kModelWindow = "ChooseDevice";
// Stands both for "no current device" in the expected id and for "nothing chosen" in the wireless
// chooser, so a case that leaves both fields out describes a scan that ends without a device.
constexpr u32 kNone = 0xFFFFFFFF;

// A unit whose MIDI the platform lists under its USB MIDI name: the port scan
// skips its family, so only the USB device offers it.
std::string UnitOnUSB()
{
    // The third argument nests the MIDI port inside the USB device, so one simulated unit is
    // reachable on both paths. The id 0xC0001 is the one the cases must also list as known.
    return USBDevice(0x414B, 0x14100000, MIDIElement("Palomir P6", 0xC0001));
}

// An amplifier the same way: the port scan finds it too.
std::string AmpOnUSB()
{
    // Its id 0x30005 is not in a family the port scan skips, so a single unit yields two
    // candidates and the list is recorded as "devices 30005 30005 startup".
    return USBDevice(0x5050, 0x14200000, MIDIElement("Tessaly T3 Pro", 0x30005));
}

// What the preferences hold about the last device, in the form the scan reads it. The id is text
// of eight hexadecimal digits, such as "00030005", and the port is the simulated device's name,
// from which Remember derives the in and out port names.
struct Remembered {
    const char* connection = nullptr;  // null: nothing remembered
    const char* id = "";
    const char* port = "";
};

// One row of the table: the world and settings that go in, then the outcome expected. The defaults
// describe a scan that shows the port scan's window, asks nothing and finds nothing, so a row
// names only what differs. The rows use designated initializers, which must follow the order of
// declaration, so moving a field here means reordering the rows.
struct ScanCase {
    const char* name;
    std::string world;
    std::vector<u32> known;
    // True for the scan at start-up, false for the one from the main window. The fake dialogs
    // record the difference: the same question reads "no-devices startup" or "no-devices".
    bool startUp;
    // The preferred device id given to the host; -1 means there is none.
    i32 preferred = -1;
    Remembered last{};
    // Zero-based index into the list of candidates; -1 leaves the list without a choice. With
    // "devices 30005 30006 startup", a pick of 1 makes 0x30006 current.
    int pick = -1;
    u32 wirelessChoice = kNone;
    bool portScan = true;  // the MIDI port scan's window shows
    bool result = false;
    u32 currentId = kNone;
    // The questions expected of the fake dialogs, in order, with ids in hexadecimal without
    // leading zeros. Left empty, it demands that the scan asks nothing.
    std::vector<std::string> asked{};
    // Needed where two devices share an id and the id alone can't tell which was taken. Null skips
    // the check.
    const char* currentInPort = nullptr;  // the current device's in port name
};

// Holds the host, the simulated world and the manager under test. A test first starts a world,
// then sets up the host's answers and only then scans, since the scan reads all of them while it
// runs.
class DeviceScanTest : public QvBundleDialogWindowTest, public ::testing::WithParamInterface<ScanCase> {
protected:
    static void SetUpTestSuite() { SetUpBundle(QV_TANDREL_BUNDLE_DIR); }

    void TearDown() override
    {
        // The manager goes first: its current device can be built on a USB device that belongs to
        // the world, so the world has to outlive it. The base class tears down last.
        manager.reset();
        world.reset();
        QvBundleDialogWindowTest::TearDown();
    }

    // Has to run before the scan, which looks up the remembered device as it starts. The ports are
    // written for a USB device too, derived from its empty port name.
    void Remember(const Remembered& last)
    {
        QvXMLObject* element = CreateXMLChild(host.main.get(), "last_device");
        CreateXMLChild(element, "connection")->SetData(last.connection);
        CreateXMLChild(element, "id")->SetData(last.id);
        CreateXMLChild(element, "midi_in")->SetData(InName(last.port));
        CreateXMLChild(element, "midi_out")->SetData(OutName(last.port));
    }

    // Runs the scan; the port scan's window, when expected, runs to its end.
    bool Scan(bool startUp, bool portScan)
    {
        // Registered before RunModal, because the scan opens the window from inside that call and
        // doesn't return until it is done. A remembered device taken at once opens no such window,
        // so those cases pass false.
        if (portScan)
            driver->ExpectModal(kScanWindow, [](GtkWindow*) {});
        // Leaves only this scan's steps in the list, even if a test scans more than once.
        progress.clear();
        // The fixture itself travels as the callback's context, which is how a plain function
        // pointer reaches the progress list.
        const int found = driver->RunModal([&] {
            return manager->ScanDevices(
                nullptr,
                [](u32 step, void* context) { static_cast<DeviceScanTest*>(context)->progress.push_back(step); }, this,
                startUp);
        });
        return found != 0;
    }

    // Declared first, so the time scale is in force before the host, the world and the manager are
    // made and until after they are gone.
    QvScopedTimeScale scale{kReplyScale};
    QvTestDeviceHost host;
    // Empty until a test supplies its own world; Scan doesn't check for that.
    std::optional<QvDeviceTestWorld> world;
    // Built on the host, so it has to stay below it in the declarations.
    std::optional<QvTndrHWMgr> manager{std::in_place, host};
    std::vector<u32> progress;
};

TEST_P(DeviceScanTest, FindsTheDevice)
{
    const ScanCase& test = GetParam();
    QvFakeWirelessFactory factory;
    // Starts with no known ids because the case's ids sit in a vector, which can't become an
    // initializer list. The loop below adds them one by one, before the scan needs them.
    world.emplace(test.world, std::initializer_list<u32>{});
    ASSERT_TRUE(world->Started()) << world->Error();
    for (const u32 id : test.known)
        AddKnownHardwareID(id);
    host.preferred = test.preferred;
    host.ui.pick = test.pick;
    host.ui.wirelessChoice = test.wirelessChoice;
    if (test.last.connection != nullptr)
        Remember(test.last);

    // These checks don't stop the test, so a wrong result still shows which questions were asked
    // and which device was taken.
    EXPECT_EQ(Scan(test.startUp, test.portScan), test.result);
    // Compares the complete record, so an extra dialog, a missing one or a changed order fails the
    // case.
    EXPECT_EQ(host.ui.asked, test.asked);
    QvTandrelDevice* current = manager->GetCurrentDevice();
    // A missing device counts as kNone, which matches the default of the expected id and avoids
    // calling through a null pointer.
    EXPECT_EQ(current != nullptr ? current->GetDeviceID() : kNone, test.currentId);
    // Tells AmpA from AmpB when both report 0x30005. The null check on the current device keeps a
    // failed scan from crashing here; the line above has already reported it.
    if (test.currentInPort != nullptr && current != nullptr) {
        ASSERT_NE(current->GetMIDIInPort(), nullptr);
        EXPECT_EQ(std::string(current->GetMIDIInPort()->GetName()), std::string(InName(test.currentInPort)));
    }
}

// Each row becomes a test of its own, named by the function at the end, so names must be unique
// and made of letters and digits. Neighbouring rows often differ in one condition. With AmpB
// remembered as 00030005 and really answering 0x30005, it is taken without a port scan; remembered
// as 00030007 while it answers 0x30006, it is passed over, the ports are scanned and pick 0 takes
// AmpA. In the wireless row the unit is remembered as 0x190014, but the chooser's 0x190005 becomes
// the current id.
INSTANTIATE_TEST_SUITE_P(Scans, DeviceScanTest,
                         ::testing::Values(ScanCase{.name = "OneUSBDeviceAtStartUpIsTakenUnasked",
                                                    .world = UnitOnUSB(),
                                                    .known = {0xC0001},
                                                    .startUp = true,
                                                    .result = true,
                                                    .currentId = 0xC0001},
                                           ScanCase{.name = "FromTheMainWindowTheListIsAlwaysAsked",
                                                    .world = UnitOnUSB(),
                                                    .known = {0xC0001},
                                                    .startUp = false,
                                                    .pick = 0,
                                                    .result = true,
                                                    .currentId = 0xC0001,
                                                    .asked = {"devices C0001"}},
                                           ScanCase{.name = "AListLeftWithoutAChoiceTakesNone",
                                                    .world = UnitOnUSB(),
                                                    .known = {0xC0001},
                                                    .startUp = false,
                                                    .asked = {"devices C0001"}},
                                           ScanCase{.name = "AUSBAmplifierOnPlatformPortsIsOfferedOverUSBAndOverMIDI",
                                                    .world = AmpOnUSB(),
                                                    .known = {0x30005},
                                                    .startUp = true,
                                                    .pick = 1,
                                                    .result = true,
                                                    .currentId = 0x30005,
                                                    .asked = {"devices 30005 30005 startup"}},
                                           ScanCase{.name = "OfTwoPreferredTheLaterIsTaken",
                                                    .world = MIDIDevice("AmpA", 0x30005) + MIDIDevice("AmpB", 0x30005),
                                                    .known = {0x30005},
                                                    .startUp = true,
                                                    .preferred = 0x30005,
                                                    .result = true,
                                                    .currentId = 0x30005,
                                                    .currentInPort = "AmpB"},
                                           ScanCase{.name = "NoneOfThePreferredIdAsksTheList",
                                                    .world = MIDIDevice("AmpA", 0x30005) + MIDIDevice("AmpB", 0x30006),
                                                    .known = {0x30005, 0x30006},
                                                    .startUp = true,
                                                    .preferred = 0x3000A,
                                                    .pick = 1,
                                                    .result = true,
                                                    .currentId = 0x30006,
                                                    .asked = {"devices 30005 30006 startup"}},
                                           ScanCase{.name = "NoCandidateForcesThePreferredId",
                                                    .world = "",
                                                    .known = {0x30006},
                                                    .startUp = true,
                                                    .preferred = 0x30006,
                                                    .result = true,
                                                    .currentId = 0x30006},
                                           ScanCase{.name = "NoCandidateAsksTheNoDeviceDialog",
                                                    .world = "",
                                                    .known = {0x30005},
                                                    .startUp = true,
                                                    .asked = {"no-devices startup"}},
                                           ScanCase{.name = "KELzrPortsAreSkipped",
                                                    .world = MIDIDevice("Quorvel KELzr", 0x30005),
                                                    .known = {0x30005},
                                                    .startUp = false,
                                                    .asked = {"no-devices"}},
                                           ScanCase{.name = "FamiliesReachedOverUSBAreSkippedOnMIDI",
                                                    .world = MIDIDevice("Pod", 0x80005) + MIDIDevice("Box", 0xC0001) +
                                                             MIDIDevice("Pedal", 0x140003),
                                                    .known = {0x80005, 0xC0001, 0x140003},
                                                    .startUp = false,
                                                    .asked = {"no-devices"}},
                                           ScanCase{.name = "UnknownMIDIDevicesAreNotOffered",
                                                    .world = MIDIDevice("AmpA", 0x30005),
                                                    .known = {},
                                                    .startUp = false,
                                                    .asked = {"no-devices"}},
                                           ScanCase{.name = "ARememberedMIDIDeviceIsTakenAtOnce",
                                                    .world = MIDIDevice("AmpA", 0x30005) + MIDIDevice("AmpB", 0x30005),
                                                    .known = {0x30005},
                                                    .startUp = true,
                                                    .last = {"midi", "00030005", "AmpB"},
                                                    .portScan = false,
                                                    .result = true,
                                                    .currentId = 0x30005,
                                                    .currentInPort = "AmpB"},
                                           ScanCase{.name = "ARememberedMIDIDeviceUnderAnotherIdIsNotTaken",
                                                    .world = MIDIDevice("AmpA", 0x30005) + MIDIDevice("AmpB", 0x30006),
                                                    .known = {0x30005, 0x30006},
                                                    .startUp = true,
                                                    .last = {"midi", "00030007", "AmpB"},
                                                    .pick = 0,
                                                    .result = true,
                                                    .currentId = 0x30005,
                                                    .asked = {"devices 30005 30006 startup"}},
                                           ScanCase{.name = "ARememberedUSBDeviceIsTakenAtOnce",
                                                    .world = UnitOnUSB() + MIDIDevice("AmpC", 0x30006),
                                                    .known = {0xC0001, 0x30006},
                                                    .startUp = true,
                                                    .last = {"usb", "000C0001", ""},
                                                    .portScan = false,
                                                    .result = true,
                                                    .currentId = 0xC0001},
                                           ScanCase{.name = "ARememberedWirelessUnitGoesToItsChooser",
                                                    .world = USBDevice(0x5741, 0x14500000),
                                                    .known = {0x190014, 0x190005},
                                                    .startUp = true,
                                                    .last = {"usb", "00190014", ""},
                                                    .wirelessChoice = 0x190005,
                                                    .result = true,
                                                    .currentId = 0x190005,
                                                    .asked = {"wireless 5741"}},
                                           ScanCase{.name = "ACancelledWirelessChoiceTakesNone",
                                                    .world = USBDevice(0x5741, 0x14500000),
                                                    .known = {0x190014},
                                                    .startUp = true,
                                                    .asked = {"wireless 5741"}}),
                         [](const auto& info) { return std::string(info.param.name); });

using DeviceScanWindowTest = DeviceScanTest;

// The exact comparison also proves that each step is reported once. The world has a single known
// USB device, so no list comes up between the steps.
TEST_F(DeviceScanWindowTest, ReportsItsProgressBeforeUSBAndBeforeMIDI)
{
    world.emplace(UnitOnUSB(), std::initializer_list<u32>{0xC0001});
    ASSERT_TRUE(world->Started()) << world->Error();
    ASSERT_TRUE(Scan(true, true));
    EXPECT_EQ(progress, (std::vector<u32>{QvTndrHWMgr::kProgressUSB, QvTndrHWMgr::kProgressMIDI}));
}

// Identity inquiries each device of the world heard, by the world's device id.
std::map<std::string, int> InquiriesHeard(SimWorld& world)
{
    // A device that heard no inquiry gets no entry, rather than a zero.
    std::map<std::string, int> heard;
    for (const std::string& line : world.HostLog()) {
        const size_t colon = line.find(':');
        // The rfind from position 0 is a test for the prefix "to ", which keeps only what the host
        // sent. The bytes are MIDI's universal identity request addressed to all devices;
        // searching from the colon on keeps the device's name out of the match. A line beginning
        // "to AmpA:" has its colon at 7, so the key is the 4 characters from position 3, "AmpA".
        if (line.rfind("to ", 0) == 0 && colon != std::string::npos &&
            line.find("F0 7E 7F 06 01 F7", colon) != std::string::npos)
            ++heard[line.substr(3, colon - 3)];
    }
    return heard;
}

// Pins the cost of a scan: an extra inquiry to any device makes start-up slower and fails the
// count, and a missing one fails it as well.
TEST_F(DeviceScanWindowTest, AScanAsksEachDeviceOnlyTheInquiriesItNeeds)
{
    // Four USB devices on their USB MIDI ports and four MIDI-only devices:
    // eight port pairs. None of them runs its boot code, which would add the
    // boot code's re-detections.
    QvSystemUtils::SetDeviceNameProvider(GetMIDIDeviceName);
    struct Unit {
        u16 product;
        u32 id;
    };
    const Unit units[] = {{0x4250, 0x30006}, {0x4252, 0x30007}, {0x4642, 0x3000B}, {0x4750, 0x80001}};
    std::string devices;
    u32 location = 0x14100000;
    for (const Unit& unit : units) {
        // Takes the port's name from the product id through the name provider installed above, so
        // the provider has to be set before this loop runs.
        const QvStringEx port = QvSystemUtils::GetAudioMIDIUSBName(unit.product, eQv_DEVNAME_MIDI);
        devices += USBDevice(unit.product, location, MIDIElement(std::string(port), unit.id));
        // Gives each unit a location of its own, from 0x14100000 to 0x14400000. The log names USB
        // devices by location, so the expected keys below repeat the same arithmetic.
        location += 0x00100000;
    }
    for (const char* port : {"AmpA", "AmpB", "AmpC", "AmpD"})
        devices += MIDIDevice(port, 0x30005);
    // The MIDI-only devices share 0x30005, so one entry covers them. Leaving out an id would take
    // that device out of the candidates.
    world.emplace(devices, std::initializer_list<u32>{0x30005, 0x30006, 0x30007, 0x3000B, 0x80001});
    ASSERT_TRUE(world->Started()) << world->Error();
    host.ui.pick = 0;
    ASSERT_TRUE(Scan(true, true));
    // One question shows that the scan gathered its candidates and offered them in a single list,
    // so the inquiries counted below belong to one pass.
    ASSERT_EQ(host.ui.asked.size(), 1u);

    // A USB device: the one that makes its device, then the port scan's
    // probe and the detection of the pair that answered (the platform lists
    // the ports under names of their own, so the scan sends no wake-up
    // first). A MIDI-only device: the probe and the detection.
    std::map<std::string, int> expected;
    for (u32 n = 0; n < 4; ++n) {
        char id[16];
        // For n = 2 this gives "usb-14300000", 12 characters and the terminator, which fits the
        // buffer.
        std::snprintf(id, sizeof id, "usb-%X", 0x14100000 + n * 0x00100000);
        expected[id] = 3;
    }
    for (const char* port : {"AmpA", "AmpB", "AmpC", "AmpD"})
        expected[port] = 2;
    // Comparing whole maps also catches an inquiry to a device that isn't expected. In total that
    // is 4 times 3 plus 4 times 2, or 20 inquiries.
    EXPECT_EQ(InquiriesHeard(world->World()), expected);
}

TEST_F(DeviceScanWindowTest, ASecondGenerationReceiverHandedToTheScanGoesToItsChooser)
{
    // Its id is not known, so only the no-device dialog can hand it over.
    world.emplace(USBDevice(0x5742, 0x14600000), std::initializer_list<u32>{});
    ASSERT_TRUE(world->Started()) << world->Error();
    // A plain pointer into the world, which keeps the receiver; the devices made from it below
    // don't own it.
    QvUSBDevice* receiver = world->USBDevice(0x5742);
    ASSERT_NE(receiver, nullptr);
    // Runs when the no-device dialog is asked, and hands over a device on the receiver with empty
    // port names. Ownership passes to the scan through the unique_ptr.
    host.ui.setUpDevice = [receiver] {
        return std::make_unique<QvTandrelDevice>(receiver, QvStringEx(), QvStringEx(), nullptr,
                                                 PzMIDI::eMIDISys_CoreMIDI);
    };
    host.ui.wirelessChoice = 0x190017;
    EXPECT_TRUE(Scan(false, true));
    // The order shows the path: the scan finds no candidate, the dialog supplies the receiver, and
    // the receiver then leads to the second chooser, recorded as "wireless2" where product 5741
    // gives "wireless".
    EXPECT_EQ(host.ui.asked, (std::vector<std::string>{"no-devices", "wireless2 5742"}));
    ASSERT_NE(manager->GetCurrentDevice(), nullptr);
    // The current device carries the id picked in the chooser.
    EXPECT_EQ(manager->GetCurrentDevice()->GetDeviceID(), 0x190017u);
}

// Takes the same path as the test above, but sets no wireless choice.
TEST_F(DeviceScanWindowTest, TheNoDeviceDialogsDeviceIsDroppedWhenItsChoiceIsCancelled)
{
    world.emplace(USBDevice(0x5742, 0x14600000), std::initializer_list<u32>{});
    ASSERT_TRUE(world->Started()) << world->Error();
    QvUSBDevice* receiver = world->USBDevice(0x5742);
    ASSERT_NE(receiver, nullptr);
    host.ui.setUpDevice = [receiver] {
        return std::make_unique<QvTandrelDevice>(receiver, QvStringEx(), QvStringEx(), nullptr,
                                                 PzMIDI::eMIDISys_CoreMIDI);
    };
    // The scan fails although the dialog did supply a device, so getting a device from the dialog
    // isn't enough for success.
    EXPECT_FALSE(Scan(false, true));
    EXPECT_EQ(manager->GetCurrentDevice(), nullptr);
}

TEST_F(DeviceScanWindowTest, ADeviceInBootCodeAsksForItsModel)
{
    // The device answers as 0x30002 and is marked as being in update mode, so its own id doesn't
    // settle which model it is.
    world.emplace(MIDIDevice("Boot", 0x30002, " update-mode=\"true\""), std::initializer_list<u32>{0x30002});
    ASSERT_TRUE(world->Started()) << world->Error();
    driver->ExpectModal(kScanWindow, [](GtkWindow*) {});
    // Both windows open inside the one RunModal call below, so both are registered up front, in
    // the order they appear. That is why this test doesn't go through Scan.
    driver->ExpectModal(kModelWindow, [this](GtkWindow* window) {
        // Item 3 of the list stands for the model whose id is expected below, 0x30006; a change to
        // the order of the list changes that id.
        EXPECT_TRUE(driver->SelectItem(driver->FindControl(window, "XCDV.3"), 3));
        EXPECT_TRUE(driver->Click(driver->FindControl(window, "XCDV.4")));
    });
    const int found = driver->RunModal([&] { return manager->ScanDevices(nullptr, nullptr, nullptr, true); });
    EXPECT_EQ(found, 1);
    ASSERT_NE(manager->GetCurrentDevice(), nullptr);
    // The device itself reports 0x30002, so 0x30006 can only come from the choice in the window.
    // The forced attribute checked next marks the current device accordingly.
    EXPECT_EQ(manager->GetCurrentDevice()->GetDeviceID(), 0x30006u);
    EXPECT_TRUE(manager->GetCurrentDevice()->HasAttr(kQvDevAttr_Forced));
}

TEST_F(DeviceScanWindowTest, ACancelledModelChoiceFailsTheScan)
{
    world.emplace(MIDIDevice("Boot", 0x30002, " update-mode=\"true\""), std::initializer_list<u32>{0x30002});
    ASSERT_TRUE(world->Started()) << world->Error();
    driver->ExpectModal(kScanWindow, [](GtkWindow*) {});
    driver->ExpectModal(kModelWindow, [this](GtkWindow* window) {
        // Leaves through the other button without selecting a model, which has to end the whole
        // scan.
        EXPECT_TRUE(driver->Click(driver->FindControl(window, "XCDV.5")));
    });
    const int found = driver->RunModal([&] { return manager->ScanDevices(nullptr, nullptr, nullptr, true); });
    EXPECT_EQ(found, 0);
    // The device in boot code must not remain as the current one under its reported id 0x30002.
    EXPECT_EQ(manager->GetCurrentDevice(), nullptr);
}

}  // namespace
