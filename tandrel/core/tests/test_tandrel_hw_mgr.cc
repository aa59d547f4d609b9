// The device manager without its scan: the remembered device in the
// preferences (read, written, kept by a second UnInit), the identity
// inquiry, the devices made for one USB device, and connecting a device, in
// simulated worlds whose MIDI replies arrive on the world's MIDI thread.
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvDocPatch.h"
#include "QvKnownHardware.h"
#include "QvMIDICodes.h"
#include "QvMIDIDeviceIO.h"
#include "QvNetwork.h"
#include "QvTolvexSystem.h"
#include "QvWaitUntil.h"
#include "QvXMLTree.h"
#include "support/QvDeviceManagerTest.h"
#include "usb/QvUSBDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// Devices answer within the inquiries' reply times at this scale.
constexpr double kReplyScale = kQvTestTimeScale > 0.1 ? kQvTestTimeScale : 0.1;

// The device's USB product number and its device id are separate values; the preferences hold the
// id as eight hex digits, 00030005.
constexpr u16 kAmpProduct = 0x5050;
constexpr u32 kAmpId = 0x30005;
constexpr const char* kAmpPort = "Tessaly T3 Pro";

// Called with an empty string, it gives the same USB device with nothing answering on MIDI. The
// location given here reappears in the name usb-14100000 by which a test unplugs it.
std::string AmpOnUSB(const std::string& midi = MIDIElement(kAmpPort, kAmpId))
{
    return USBDevice(kAmpProduct, 0x14100000, midi);
}

// Compares whole lines, so the text must include its line end and the level must be the exact one.
bool Traced(const QvCaptureSink& sink, const std::string& text, u32 level)
{
    const std::vector<std::string> lines = sink.LinesAtLevel(level);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class DeviceManagerTest : public ::testing::Test {
protected:
    // The world outlives the manager, whose devices hold its ports.
    QvDeviceTestWorld& StartWorld(const std::string& devices, std::initializer_list<u32> knownIds)
    {
        // Emplacing destroys any world started earlier in the test, so references to that one end
        // here.
        return world.emplace(devices, knownIds);
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The time scale holds before anything else starts, the host exists before the
    // manager that is given it, and the manager goes first.
    QvScopedTimeScale scale{kReplyScale};
    QvTestDeviceHost host;
    std::optional<QvDeviceTestWorld> world;
    QvTndrHWMgr manager{host};
};

// --- The remembered device ---------------------------------------------------

struct LastDeviceText {
    // What last_device holds and the record it must give. The two lists are ordered differently:
    // values go connection, id, in, out, while the record goes connection, in, out, id.
    const char* name;
    // connection, id, midi_in, midi_out; null: the child is missing.
    const char* values[4];
    QvTndrHWMgr::LASTDEVICE expected;
};

class LastDeviceLoadTest : public DeviceManagerTest, public ::testing::WithParamInterface<LastDeviceText> {};

TEST_P(LastDeviceLoadTest, ReadsWhatThePreferencesHold)
{
    // Same order as the values array, since one index serves both.
    static const char* const kChildren[] = {"connection", "id", "midi_in", "midi_out"};
    QvXMLObject* last = CreateXMLChild(host.main.get(), "last_device");
    for (int i = 0; i < 4; ++i) {
        // A null leaves the child out altogether, which is not the same as a child with empty
        // text.
        if (const char* value = GetParam().values[i])
            CreateXMLChild(last, kChildren[i])->SetData(value);
    }
    QvTndrHWMgr::LASTDEVICE record;
    // No case expects 7, so the loader must set the connection itself even when the child is
    // missing.
    record.connection = 7;
    manager.LoadLastDevice(record);
    EXPECT_EQ(record.connection, GetParam().expected.connection);
    EXPECT_EQ(record.deviceId, GetParam().expected.deviceId);
    EXPECT_EQ(std::string(record.midiIn), std::string(GetParam().expected.midiIn));
    EXPECT_EQ(std::string(record.midiOut), std::string(GetParam().expected.midiOut));
}

// The connection word is read without regard to case: usb gives 1, midi 2, anything else 0, and
// the id is still read after an unknown word. Ids are hex without a prefix, so 0003000A gives
// 0x3000A. Unreadable hex gives 0, whereas a missing id gives 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Values, LastDeviceLoadTest,
    ::testing::Values(LastDeviceText{"Usb", {"USB", "0003000A", nullptr, nullptr}, {1, "", "", 0x3000A}},
                      LastDeviceText{
                          "Midi", {"Midi", "00030005", "A:A Out", "A:A In"}, {2, "A:A Out", "A:A In", 0x30005}},
                      LastDeviceText{"Unknown", {"unknown", "00030005", nullptr, nullptr}, {0, "", "", 0x30005}},
                      LastDeviceText{"OtherKind", {"bluetooth", "00030005", nullptr, nullptr}, {0, "", "", 0x30005}},
                      LastDeviceText{"BadHexReadsZero", {"usb", "zz", nullptr, nullptr}, {1, "", "", 0}},
                      LastDeviceText{"NoId", {"midi", nullptr, "A:A Out", nullptr}, {2, "A:A Out", "", 0xFFFFFFFF}},
                      LastDeviceText{"Empty", {nullptr, nullptr, nullptr, nullptr}, {0, "", "", 0xFFFFFFFF}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceManagerTest, WithoutLastDeviceTheRecordIsEmpty)
{
    // Filled beforehand, so the test can tell a record that was reset from one that was left
    // alone.
    QvTndrHWMgr::LASTDEVICE record{2, "x", "y", 5};
    manager.LoadLastDevice(record);
    EXPECT_EQ(record.connection, 0u);
    EXPECT_EQ(record.deviceId, 0xFFFFFFFFu);
    EXPECT_TRUE(record.midiIn.IsEmpty());
}

TEST_F(DeviceManagerTest, AUSBDeviceIsRememberedAndReadBack)
{
    // This local reference hides the fixture's optional of the same name for the rest of the test.
    QvDeviceTestWorld& world = StartWorld(AmpOnUSB(), {kAmpId});
    ASSERT_TRUE(world.Started()) << world.Error();
    std::vector<std::unique_ptr<QvTandrelDevice>> made;
    manager.CreateDevice(world.USBDevice(kAmpProduct), made);
    ASSERT_EQ(made.size(), 1u);
    // The manager takes ownership, and the vector's element is null from here on.
    manager.ConnectDevice(std::move(made.front()));
    // UnInit both writes last_device and lets the device go, so the values can be read only after
    // it and the current device must then be null.
    manager.UnInit();
    EXPECT_EQ(manager.GetCurrentDevice(), nullptr);
    EXPECT_EQ(host.LastDeviceValue("connection"), "usb");
    EXPECT_EQ(host.LastDeviceValue("id"), "00030005");
    EXPECT_EQ(host.LastDeviceValue("midi_in"), std::string(InName(kAmpPort)));
    EXPECT_EQ(host.LastDeviceValue("midi_out"), std::string(OutName(kAmpPort)));
    // Reads the written text back through the loader, so a change to only one side of the format
    // shows up.
    QvTndrHWMgr::LASTDEVICE record;
    manager.LoadLastDevice(record);
    EXPECT_EQ(record.connection, QvTndrHWMgr::LASTDEVICE::kUSB);
    EXPECT_EQ(record.deviceId, kAmpId);
}

TEST_F(DeviceManagerTest, AMIDIDeviceIsRememberedWithItsPorts)
{
    QvDeviceTestWorld& world = StartWorld(MIDIDevice("Amp", kAmpId), {kAmpId});
    ASSERT_TRUE(world.Started()) << world.Error();
    // The identity record is filled by hand, so no inquiry is needed to give the device its id.
    _QvMIDI_DEVICE record;
    record.kind = kQvMIDIRecordIdentityReply;
    record.deviceId = kAmpId;
    // With a null USB device the connection is remembered as MIDI, and the two port names are what
    // identifies it.
    manager.ConnectDevice(std::make_unique<QvTandrelDevice>(nullptr, InName("Amp"), OutName("Amp"), &record,
                                                            PzMIDI::eMIDISys_CoreMIDI));
    manager.UnInit();
    QvTndrHWMgr::LASTDEVICE last;
    manager.LoadLastDevice(last);
    EXPECT_EQ(last.connection, QvTndrHWMgr::LASTDEVICE::kMIDI);
    EXPECT_EQ(last.deviceId, kAmpId);
    EXPECT_EQ(std::string(last.midiIn), std::string(InName("Amp")));
    EXPECT_EQ(std::string(last.midiOut), std::string(OutName("Amp")));
}

TEST_F(DeviceManagerTest, ASecondUnInitKeepsWhatTheFirstRemembered)
{
    // The main window's close and the exit sequence both call UnInit.
    QvDeviceTestWorld& world = StartWorld(AmpOnUSB(), {kAmpId});
    ASSERT_TRUE(world.Started()) << world.Error();
    std::vector<std::unique_ptr<QvTandrelDevice>> made;
    manager.CreateDevice(world.USBDevice(kAmpProduct), made);
    ASSERT_EQ(made.size(), 1u);
    manager.ConnectDevice(std::move(made.front()));
    manager.UnInit();
    // The first call has already let the device go, so this one finds none. It must not treat that
    // like a session that never had a device, where last_device is removed.
    manager.UnInit();
    EXPECT_EQ(host.LastDeviceValue("connection"), "usb");
    EXPECT_EQ(host.LastDeviceValue("id"), "00030005");
}

TEST_F(DeviceManagerTest, UnInitWithoutAConnectedDeviceForgetsTheRememberedOne)
{
    QvXMLObject* last = CreateXMLChild(host.main.get(), "last_device");
    // Something must be there to forget, or the check at the end would pass without UnInit doing
    // anything.
    CreateXMLChild(last, "connection")->SetData("usb");
    // A MIDI device whose ports are gone is not connected.
    QvDeviceTestWorld& world = StartWorld("", {kAmpId});
    ASSERT_TRUE(world.Started()) << world.Error();
    _QvMIDI_DEVICE record;
    record.deviceId = kAmpId;
    // The object has an id and port names, but the empty world offers no such ports. An
    // unconnected device counts as none, so the old entry is dropped rather than replaced.
    manager.ConnectDevice(std::make_unique<QvTandrelDevice>(nullptr, InName("Amp"), OutName("Amp"), &record,
                                                            PzMIDI::eMIDISys_CoreMIDI));
    manager.UnInit();
    EXPECT_EQ(FindXMLChild(host.main.get(), "last_device"), nullptr);
}

TEST_F(DeviceManagerTest, UnInitWithNoDeviceAtAllForgetsTheRememberedOne)
{
    CreateXMLChild(host.main.get(), "last_device");
    // Nothing was ever connected, so this call removes the entry that
    // ASecondUnInitKeepsWhatTheFirstRemembered expects to stay.
    manager.UnInit();
    EXPECT_EQ(FindXMLChild(host.main.get(), "last_device"), nullptr);
}

// --- The identity inquiry ------------------------------------------------------

struct InquiryCase {
    const char* name;
    const char* port;
    // 0xFFFFFFFF accepts whichever device answers.
    u32 wantedId;
    // Loosens the match from the exact id to the family: a reply of 0x30006 then satisfies a
    // wanted 0x30005, but not 0x80005.
    bool familyOnly;
    QvResult expected;
    // Looked at only when the expected result is a success; the failing cases carry 0 as a filler.
    u32 selectedId;
};

class QueryMIDIDeviceTest : public DeviceManagerTest, public ::testing::WithParamInterface<InquiryCase> {};

TEST_P(QueryMIDIDeviceTest, SelectsTheFirstMatchingReply)
{
    // One device answers behind "Amp", none behind "Quiet".
    QvDeviceTestWorld& world =
        StartWorld(MIDIDevice("Amp", 0x30006) + MIDIDevice("Quiet", 0x30005, " answers=\"0\""), {});
    ASSERT_TRUE(world.Started()) << world.Error();
    QvMIDIDeviceIO io(kQvMIDISysExRingSize);
    const QvStringEx in = InName(GetParam().port);
    const QvStringEx out = OutName(GetParam().port);
    // The result is dropped on purpose: for ports that do not exist, the error is expected from
    // the inquiry that follows.
    static_cast<void>(io.AttachSysIOPorts(&out, &in));
    EXPECT_EQ(QueryMIDIDevice(io, 1000, GetParam().wantedId, GetParam().familyOnly), GetParam().expected);
    if (QvSucceeded(GetParam().expected)) {
        EXPECT_EQ(io.GetCurDetectedDevice().deviceId, GetParam().selectedId);
    }
}

// A reply with the wrong id and no reply at all are told apart: the first gives the signature
// error, the second a timeout. Ports that cannot be found give a third error.
INSTANTIATE_TEST_SUITE_P(
    Values, QueryMIDIDeviceTest,
    ::testing::Values(InquiryCase{"AnyId", "Amp", 0xFFFFFFFF, false, kQvOK, 0x30006},
                      InquiryCase{"ExactId", "Amp", 0x30006, false, kQvOK, 0x30006},
                      InquiryCase{"OtherModel", "Amp", 0x30005, false, kQvMIDIErrInquirySignature, 0},
                      InquiryCase{"SameFamily", "Amp", 0x30005, true, kQvOK, 0x30006},
                      InquiryCase{"OtherFamily", "Amp", 0x80005, true, kQvMIDIErrInquirySignature, 0},
                      InquiryCase{"SilentPorts", "Quiet", 0xFFFFFFFF, false, kQvMIDIErrTimeout, 0},
                      InquiryCase{"NoSuchPorts", "Gone", 0xFFFFFFFF, false, kQvMIDIErrPortNotFound, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The devices of one USB device ---------------------------------------------

struct CreateCase {
    // The known ids are registered before the call, and madeIds lists the devices in the order
    // they must be made.
    const char* name;
    std::string world;
    u16 product;
    std::vector<u32> known;
    std::vector<u32> madeIds;
    const char* trace;  // a line expected at its level; null: none checked
    u32 traceLevel;
};

class CreateDeviceTest : public DeviceManagerTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(CreateDeviceTest, MakesTheDevicesOfOneUSBDevice)
{
    const CreateCase& test = GetParam();
    QvDeviceTestWorld& world = StartWorld(test.world, {});
    ASSERT_TRUE(world.Started()) << world.Error();
    for (const u32 id : test.known)
        AddKnownHardwareID(id);
    // Set up after the world has started, so only lines traced from here on are searched.
    QvCaptureSink sink;
    std::vector<std::unique_ptr<QvTandrelDevice>> made;
    // A leftover device that CreateDevice must clear away; if it stayed, its id would stand first
    // in the list and the comparison would fail.
    made.push_back(std::make_unique<QvTandrelDevice>(nullptr, QvStringEx(), QvStringEx(), nullptr,
                                                     PzMIDI::eMIDISys_CoreMIDI));  // emptied first
    QvUSBDevice* usb = world.USBDevice(test.product);
    ASSERT_NE(usb, nullptr);
    manager.CreateDevice(usb, made);
    std::vector<u32> ids;
    for (const auto& device : made)
        ids.push_back(device->GetDeviceID());
    EXPECT_EQ(ids, test.madeIds);
    if (test.trace != nullptr) {
        EXPECT_TRUE(Traced(sink, test.trace, test.traceLevel)) << test.trace;
    }
}

// A supported product is made even if its MIDI stays silent, but an id not registered as known is
// dropped. The class compliant product yields nothing although its id is known. The last case has
// the amplifier's product number under another vendor number, so the product alone does not
// decide.
INSTANTIATE_TEST_SUITE_P(
    Values, CreateDeviceTest,
    ::testing::Values(CreateCase{"AmpOnItsPorts",
                                 AmpOnUSB(),
                                 kAmpProduct,
                                 {kAmpId},
                                 {kAmpId},
                                 "Created Tandrel device: Tessaly T3 Pro\n",
                                 1},
                      CreateCase{"SilentAmpIsMadeWithoutMIDI",
                                 AmpOnUSB(""),
                                 kAmpProduct,
                                 {kAmpId},
                                 {kAmpId},
                                 "MIDI dev inquiry failed to find anything on USB device.\n",
                                 2},
                      CreateCase{"UnknownIdIsDropped", AmpOnUSB(), kAmpProduct, {}, {}, "Device not supported.\n", 2},
                      CreateCase{"ClassCompliantProduct",
                                 USBDevice(0x5054, 0x14200000),
                                 0x5054,
                                 {0x140000},
                                 {},
                                 "MIDI Class compliant Qv USB device!\n",
                                 2},
                      CreateCase{
                          "AnotherMakersDevice",
                          "<device id=\"other\"><usb vendor=\"0x046D\" product=\"0x5050\" location=\"0x14300000\" "
                          "name=\"Other\"/></device>\n",
                          kAmpProduct,
                          {kAmpId},
                          {},
                          nullptr,
                          0}),
    [](const auto& info) { return std::string(info.param.name); });

// Floor units: their MIDI runs through the driver's ports. The driver lists
// no ports of these products, so the unit is made without MIDI, its guitar
// included, and the device keeps the driver's port system.
struct DriverPortCase {
    const char* name;
    u16 product;
    u32 id;
    // The element's text is placed as it stands into the world description.
    const char* guitar;  // the guitar interface's <midi>; empty: none
};

class DriverPortProductTest : public DeviceManagerTest, public ::testing::WithParamInterface<DriverPortCase> {};

TEST_P(DriverPortProductTest, TheUnitIsMadeOverTheDriversPorts)
{
    const DriverPortCase& test = GetParam();
    // Tests the first character, so an empty string leaves out the whole guitar-interface element.
    const std::string guitar =
        *test.guitar != 0 ? std::string("<guitar-interface>") + test.guitar + "</guitar-interface>" : "";
    // Holds 0x, four hex digits and the terminating null, seven characters in all.
    char product[8];
    std::snprintf(product, sizeof product, "0x%04X", test.product);
    // The guitar's id is registered in both cases, so getting a single device is not the effect of
    // an unknown id.
    QvDeviceTestWorld& world =
        StartWorld(std::string("<driver-bundle id=\"com.quorvel.driver.zraudio\" version=\"4.2.1\"/>"
                               "<device id=\"floor\"><usb product=\"") +
                       product +
                       "\" location=\"0x14400000\" name=\"Quorvel Floor\" served=\"driver\"/>"
                       "<driver unique-id=\"FLOOR\"/>" +
                       guitar + "</device>\n",
                   {test.id, QvTandrelDevice::kLyrantGuitarId});
    ASSERT_TRUE(world.Started()) << world.Error();
    QvUSBDevice* usb = world.USBDevice(test.product);
    ASSERT_NE(usb, nullptr);
    QvCaptureSink sink;
    std::vector<std::unique_ptr<QvTandrelDevice>> made;
    manager.CreateDevice(usb, made);
    ASSERT_EQ(made.size(), 1u);
    const QvTandrelDevice& device = *made.front();
    // The id cannot stem from a MIDI reply, since the record checked below still says that no
    // device was found.
    EXPECT_EQ(device.GetDeviceID(), test.id);
    EXPECT_EQ(device.GetMIDISysType(), PzMIDI::eMIDISys_USBDriver);
    EXPECT_EQ(device.GetMIDIInPort(), nullptr);
    EXPECT_EQ(device.GetMIDIOutPort(), nullptr);
    EXPECT_EQ(device.GetMIDIRecord().deviceId, kQvMIDINoDevice);
    EXPECT_TRUE(device.HasAttr(kQvDevAttr_USB));
    // No port of the unit was listed, so none was asked.
    EXPECT_FALSE(Traced(sink, "MIDI dev inquiry failed to find anything on USB device.\n", 2));
}

INSTANTIATE_TEST_SUITE_P(Values, DriverPortProductTest,
                         ::testing::Values(
                             DriverPortCase{
                                 "FloorUnitWithItsGuitar", 0x5057, 0x140000,
                                 "<midi model=\"lyrant-guitar\" device-id=\"0x70005\" version=\"1.05\" brand=\"5\"/>"},
                             DriverPortCase{"SecondFloorUnit", 0x5058, 0x140001, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BootCase {
    const char* name;
    // Compared with the four repeats allowed: up to 4 the unit still starts in time, while 100
    // outlasts them all.
    u32 bootInquiries;  // answers given from the boot code before the unit has started
    u32 inquiries;      // identity inquiries the unit then hears
    bool stillBooting;
};

class BootCodeTest : public DeviceManagerTest, public ::testing::WithParamInterface<BootCase> {};

TEST_P(BootCodeTest, AUnitInItsBootCodeIsAskedAgainAtMostFourTimes)
{
    QvDeviceTestWorld& world = StartWorld(USBDevice(0x414B, 0x14100000,
                                                    MIDIElement("Palomir P6", 0xC0001,
                                                                " model=\"identity-boot\" boot-inquiries=\"" +
                                                                    std::to_string(GetParam().bootInquiries) + "\"")),
                                          {0xC0001});
    ASSERT_TRUE(world.Started()) << world.Error();
    std::vector<std::unique_ptr<QvTandrelDevice>> made;
    // A unit that never leaves its boot code is still made; only its boot attribute tells the
    // difference.
    manager.CreateDevice(world.USBDevice(0x414B), made);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made.front()->HasAttr(kQvDevAttr_BootCode), GetParam().stillBooting);
    const std::vector<std::string> log = world.World().HostLog();
    // Counts the host's outgoing lines that carry the universal MIDI identity request; replies and
    // other traffic are not counted.
    const auto inquiries = std::count_if(log.begin(), log.end(), [](const std::string& line) {
        return line.rfind("to ", 0) == 0 && line.find("F0 7E 7F 06 01 F7") != std::string::npos;
    });
    EXPECT_EQ(static_cast<u32>(inquiries), GetParam().inquiries);
}

// The count is one first inquiry plus a repeat for each boot answer, with at most four repeats: 2
// boot answers give 3 inquiries, 4 give 5, and 100 also stop at 5.
INSTANTIATE_TEST_SUITE_P(
    Values, BootCodeTest,
    ::testing::Values(BootCase{"StartedAtOnce", 0, 1, false}, BootCase{"StartsAtTheSecondTry", 2, 3, false},
                      BootCase{"StartsAtTheLastTry", 4, 5, false}, BootCase{"NeverStarts", 100, 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceManagerTest, AnUnpluggedUSBDeviceMakesNoDevice)
{
    QvDeviceTestWorld& world = StartWorld(AmpOnUSB(), {kAmpId});
    ASSERT_TRUE(world.Started()) << world.Error();
    // Fetched while the device is still plugged in; the same pointer is handed to CreateDevice
    // after the unplugging.
    QvUSBDevice* usb = world.USBDevice(kAmpProduct);
    ASSERT_NE(usb, nullptr);
    ASSERT_TRUE(world.World().Unplug("usb-14100000"));
    // The object may learn of the unplugging only some time later, so CreateDevice is held back
    // until it reports the loss.
    ASSERT_TRUE(QvWaitUntil([&] { return !usb->IsConnected(); }));
    QvCaptureSink sink;
    std::vector<std::unique_ptr<QvTandrelDevice>> made;
    manager.CreateDevice(usb, made);
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(Traced(sink, "Device not present ?!?!\n", 2));
}

// --- Connecting ----------------------------------------------------------------

TEST_F(DeviceManagerTest, ConnectingTracesTheDeviceAndMakesItTheTranslationTarget)
{
    QvDeviceTestWorld& world = StartWorld(AmpOnUSB(), {kAmpId});
    ASSERT_TRUE(world.Started()) << world.Error();
    std::vector<std::unique_ptr<QvTandrelDevice>> made;
    manager.CreateDevice(world.USBDevice(kAmpProduct), made);
    ASSERT_EQ(made.size(), 1u);
    // Copied now, because the device is moved into the manager below.
    const std::string info(made.front()->GetInfoText());
    // The translation target is static and shared by all tests in the process. Setting it to no
    // device first ensures that the id read later was set by ConnectDevice.
    QvDocPatch::SetTranslateTargetProps(0xFFFFFFFF, QvVersion(0));
    QvCaptureSink sink;
    manager.ConnectDevice(std::move(made.front()));
    std::string traced;
    // The info text may be traced as several lines, so the level 0 lines are joined before
    // comparing. Any other line at this level would break the match.
    for (const std::string& line : sink.LinesAtLevel(0))
        traced += line;
    EXPECT_EQ(traced, info);
    u32 target = 0;
    QvVersion version;
    QvDocPatch::GetTranslateTargetProps(target, version);
    EXPECT_EQ(target, kAmpId);
    // The expected version is built from text and both are compared through GetVersion's return
    // value.
    QvVersion shipped;
    shipped.SetVersionNum("1.00");
    EXPECT_EQ(version.GetVersion(nullptr, 0), shipped.GetVersion(nullptr, 0));
    EXPECT_EQ(&manager.GetDevice(), manager.GetCurrentDevice());
    // Puts the shared target back, so that later tests do not inherit this device.
    QvDocPatch::SetTranslateTargetProps(0xFFFFFFFF, QvVersion(0));
}

TEST_F(DeviceManagerTest, ConnectingADeviceEndsTheTolvexSession)
{
    QvDeviceTestWorld& world = StartWorld(AmpOnUSB(), {kAmpId});
    ASSERT_TRUE(world.Started()) << world.Error();
    QvNetwork* network = QvNetwork::Create();
    {
        // Lives in an inner block so that it is destroyed before the network it uses is released.
        QvTolvexSystem tolvex(network, "TNDR", 0x03900000, 3, 3);
        host.tolvex = &tolvex;
        // Sets a session by hand, so there is one to lose without any server being asked.
        network->SetSessionIdString("tolvexs://localhost:8443/tolvex/", "SESSION_ID=abc123");
        // Letting the device go keeps the session.
        manager.ConnectDevice(nullptr);
        EXPECT_EQ(std::string(network->GetSessionIdString()), "SESSION_ID=abc123");
        std::vector<std::unique_ptr<QvTandrelDevice>> made;
        manager.CreateDevice(world.USBDevice(kAmpProduct), made);
        ASSERT_EQ(made.size(), 1u);
        manager.ConnectDevice(std::move(made.front()));
        // Connecting a real device clears the session id and makes the system ask for
        // authorisation again; the null connection before did neither.
        EXPECT_EQ(std::string(network->GetSessionIdString()), "");
        EXPECT_TRUE(tolvex.NeedsAuth());
        // The device is let go while the host's pointer is still valid; the pointer is then
        // cleared before the object behind it is destroyed.
        manager.ConnectDevice(nullptr);
        host.tolvex = nullptr;
    }
    QvNetwork::Release(network);
}

TEST_F(DeviceManagerTest, WithoutACurrentDeviceReadersGetTheDefaultDevice)
{
    QvDeviceTestWorld& world = StartWorld("", {});
    ASSERT_TRUE(world.Started()) << world.Error();
    QvTandrelDevice& device = manager.GetDevice();
    EXPECT_EQ(&device, &manager.GetDefaultDevice());
    EXPECT_EQ(device.GetDeviceID(), 0xFFFFFFFFu);
    EXPECT_FALSE(device.IsConnected());
    manager.UnInit();
}

struct RestoreCase {
    const char* name;
    u32 currentId;
    // A zero passes a null pointer to ConnectDevice, which only lets the current device go.
    u32 nextId;  // 0: no next device
    bool restores;
};

class WirelessRestoreTest : public DeviceManagerTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(WirelessRestoreTest, ReplacingAFirstGenerationUnitRestoresTheReceiver)
{
    QvFakeWirelessFactory factory;
    QvDeviceTestWorld& world = StartWorld(USBDevice(0x5741, 0x14500000), {0x190014});
    ASSERT_TRUE(world.Started()) << world.Error();
    std::vector<std::unique_ptr<QvTandrelDevice>> made;
    manager.CreateDevice(world.USBDevice(0x5741), made);
    ASSERT_EQ(made.size(), 1u);
    // Overrides the id the device was made with, so one simulated USB product serves for every
    // current id in the table.
    made.front()->SetDeviceID(GetParam().currentId);
    // Nothing was connected before, so this first connection replaces no unit; the question can
    // only arise at the next one.
    manager.ConnectDevice(std::move(made.front()));
    std::unique_ptr<QvTandrelDevice> next;
    if (GetParam().nextId != 0) {
        _QvMIDI_DEVICE record;
        record.deviceId = GetParam().nextId;
        // Has neither a USB device nor port names, as only its id bears on the decision.
        next =
            std::make_unique<QvTandrelDevice>(nullptr, QvStringEx(), QvStringEx(), &record, PzMIDI::eMIDISys_CoreMIDI);
    }
    manager.ConnectDevice(std::move(next));
    // Compares the whole list, so a restore asked twice or any other question fails the case.
    EXPECT_EQ(host.ui.asked, GetParam().restores ? std::vector<std::string>{"restore"} : std::vector<std::string>{});
    manager.ConnectDevice(nullptr);
}

// With 0x190005 current, the restore is asked when it is replaced by nothing, by an amplifier or
// by 0x190014, but not by 0x190003, another wireless unit. With 0x190014 or 0x190016 current it is
// not asked, even when nothing follows.
INSTANTIATE_TEST_SUITE_P(Values, WirelessRestoreTest,
                         ::testing::Values(RestoreCase{"ByNone", 0x190005, 0, true},
                                           RestoreCase{"ByAnAmplifier", 0x190005, kAmpId, true},
                                           RestoreCase{"ByTheSharedUnit", 0x190005, 0x190014, true},
                                           RestoreCase{"ByAnotherWirelessUnit", 0x190005, 0x190003, false},
                                           RestoreCase{"TheSharedUnitItself", 0x190014, 0, false},
                                           RestoreCase{"ASecondGenerationUnit", 0x190016, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
