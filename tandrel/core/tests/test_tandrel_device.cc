// The device object: its attribute flags, the versions it reads over fake
// hardware objects and a fake driver-message interface, its MIDI re-detection
// and brand query against simulated devices on platform MIDI ports, and its
// description block.
#include "DeviceNameTable.h"
#include "PzMIDI.h"
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvDeviceIds.h"
#include "QvErrorText.h"
#include "QvKnownHardware.h"
#include "QvMIDICodes.h"
#include "QvSimTestWorld.h"
#include "QvTandrelDevice.h"
#include "QvWaitUntil.h"
#include "support/QvFakeDeviceHardware.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace {

// Long enough that a simulated device answers within the device's own
// 1000 ms reply waits on a loaded machine.
constexpr double kReplyTimeScale = kQvTestTimeScale > 0.1 ? kQvTestTimeScale : 0.1;

// A port name is the device name, a colon and the port's own name. The directions are seen from
// the host: it listens on the unit's source and sends to the unit's destination, so "Unit Out" is
// the input here.
const QvStringEx kInName("Unit:Unit Out");
const QvStringEx kOutName("Unit:Unit In");

// Puts the given elements into a world with a single device. A fault element may stand in front of
// the MIDI element, as the silent fixtures do.
std::string WorldWith(const std::string& midiElement)
{
    return "<quorvel-sim>\n<device id=\"unit\">\n" + midiElement + "</device>\n</quorvel-sim>\n";
}

// The attributes choose the simulated model and its answers. The port names in the body must agree
// with kInName and kOutName, or a device built with those names would find no ports.
std::string Midi(const std::string& attributes)
{
    return "<midi " + attributes +
           ">\n<platform-port device=\"Unit\" source=\"Unit Out\" destination=\"Unit In\"/>\n</midi>\n";
}

// Builds what an earlier detection would have found. Versions are packed with the major number in
// the top byte and the minor below it, so 0x01000000 reads as 1.00 and 0x02100000 as 2.10.
_QvMIDI_DEVICE Record(u32 id, u32 version = 0x01000000, bool boot = false)
{
    _QvMIDI_DEVICE record;
    record.kind = kQvMIDIRecordIdentityReply;
    record.deviceId = id;
    record.version = version;
    record.updateMode = boot ? 1 : 0;
    return record;
}

// Whether the host sent the guitar a brand query.
bool BrandAsked(SimWorld& world)
{
    // Only lines that begin with "to " were sent by the host, so the same bytes in a reply do not
    // count as a question.
    const std::vector<std::string> log = world.HostLog();
    return std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.rfind("to ", 0) == 0 && line.find("07 05 18 00 00 F7") != std::string::npos;
    });
}

// Matches a whole line, newline included, at exactly the given level. Part of a line, or the same
// text at another level, does not count.
bool Traced(const QvCaptureSink& sink, const std::string& text, u32 level)
{
    const std::vector<std::string> lines = sink.LinesAtLevel(level);
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// The line the device traces when its communication error is set, built from the same error text
// function so that the wording is not repeated in the tests.
std::string CommErrorLine(QvResult code)
{
    return "Hardware communication error: " + std::string(QvErrorToString(code)) + "\n";
}

// A world whose unit sits on the platform ports "Unit", with the MIDI unit
// initialised for the test's devices.
class DeviceWorldTest : public ::testing::Test {
protected:
    explicit DeviceWorldTest(const std::string& midiElement) : world(WorldWith(midiElement)) {}
    void SetUp() override
    {
        // The world comes first so that its ports exist by the time the MIDI unit starts. Its
        // error text is added because a broken description shows up here.
        ASSERT_TRUE(world.Started()) << world.Error();
        ASSERT_EQ(PzMIDI::Init(), kQvOK);
    }
    // Runs before the members are destroyed, so the MIDI unit ends while the simulated world still
    // exists.
    void TearDown() override { EXPECT_EQ(PzMIDI::Terminate(), kQvOK); }

    // Declared before the world, so the time scale is already set when the world starts and is
    // restored only after the world has gone.
    QvScopedTimeScale scale{kReplyTimeScale};
    QvSimTestWorld world;
};

// ---------------------------------------------------------------------------
// Attribute flags

struct FlagsCase {
    const char* name;
    // No value means that the device is built with a null USB device.
    std::optional<u16> productId;  // a USB device with this product id
    bool ports;                    // both MIDI ports exist
    // With kQvMIDINoDevice the device is given a null record, not a record that carries this id.
    u32 recordId;                  // the MIDI record's id; kQvMIDINoDevice for none
    bool boot;
    // Applied once the constructor has derived its own flags, so these cases also check that
    // forcing an id derives them again.
    std::optional<u32> forcedId;  // ForceID after construction
    u32 version;
    u32 flags;
};

// GoogleTest finds this by overload and prints the case's name instead of the bytes of the struct.
void PrintTo(const FlagsCase& c, std::ostream* out)
{
    *out << c.name;
}

constexpr u32 kUSB = kQvDevAttr_USB;
constexpr u32 kStd = kQvDevAttr_StandardMIDI;
constexpr u32 kUSBMIDI = kQvDevAttr_USBMIDI;
constexpr u32 kBoot = kQvDevAttr_BootCode;
constexpr u32 kAC = kQvDevAttr_ACPower;
constexpr u32 kForced = kQvDevAttr_Forced;
constexpr u32 kServer = kQvDevAttr_ServerUSBFirmware;
constexpr u32 kReboot = kQvDevAttr_AutoReboot;
constexpr u32 kESN = kQvDevAttr_ESN;
constexpr u32 kBundles = kQvDevAttr_PatchBundles;
constexpr u32 kAlt = kQvDevAttr_AlternateDevice;
constexpr u32 kFlash = kQvDevAttr_USBFlash;
constexpr u32 kNone = kQvMIDINoDevice;

// Neighbouring rows differ in the one thing they test. Ports alone give no standard MIDI flag, as
// it takes a record or a forced id as well. For 0xC0001 patch bundles start above 0x00340000: that
// version has no kBundles and 0x00340001 has it, while 0xC0002 has it even at 0x00100000. In
// UsbReachingAnotherId the product stands for 0x80001 but the record says 0x30005, so the flags
// follow the record and kAlt is added.
const FlagsCase kFlagsCases[] = {
    {"DefaultDevice", {}, false, kNone, false, {}, 0, kAC},
    {"PortsWithoutRecord", {}, true, kNone, false, {}, 0, kAC},
    {"MidiOnlyAmplifier", {}, true, 0x30002, false, {}, 0x02000000, kStd | kAC | kESN | kBundles},
    {"ForcedMidiOnly", {}, true, kNone, false, 0x30005, 0, kForced | kStd | kAC | kESN | kBundles},
    {"ForcedWithoutPorts", {}, false, kNone, false, 0x30005, 0, kForced | kAC | kESN | kBundles},
    {"BootCode", {}, true, 0x30002, true, {}, 0, kStd | kBoot | kAC | kESN | kBundles},
    // 0x4750 is the unit 0x80001, which runs on batteries.
    {"UsbWithoutMidi", 0x4750, false, kNone, false, {}, 0, kUSB | kServer | kESN},
    {"UsbMidi", 0x4750, true, 0x80001, false, {}, 0, kUSB | kUSBMIDI | kServer | kESN},
    {"UsbWithoutServerFirmware", 0x4146, true, kNone, false, {}, 0, kUSB | kAC},
    {"UsbReachingAnotherId",
     0x4750,
     true,
     0x30005,
     false,
     {},
     0,
     kUSB | kUSBMIDI | kAC | kServer | kESN | kBundles | kAlt},
    {"Family0CAtBundleVersion", {}, true, 0xC0001, false, {}, 0x00340000, kStd | kAC | kESN | kFlash},
    {"Family0CAboveBundleVersion", {}, true, 0xC0001, false, {}, 0x00340001, kStd | kAC | kESN | kBundles | kFlash},
    {"C0002AtAnyVersion", {}, true, 0xC0002, false, {}, 0x00100000, kStd | kAC | kESN | kBundles | kFlash},
    {"BatteryUnit", {}, true, 0x80004, false, {}, 0, kStd | kESN | kFlash},
    {"BatteryRange", {}, true, 0x8000D, false, {}, 0, kStd | kESN},
    {"ACBetweenBatteryRanges", {}, true, 0x80009, false, {}, 0, kStd | kAC | kReboot | kESN | kFlash},
    {"BatteryPair", {}, true, 0x110002, false, {}, 0, kStd | kReboot},
    {"Battery700001", {}, true, 0x700001, false, {}, 0, kStd},
    {"PedalFamily", {}, true, 0x70003, false, {}, 0, kStd | kAC | kReboot},
    {"WirelessFamily", {}, true, 0x190003, false, {}, 0, kStd | kAC | kReboot | kFlash},
    {"ESNRangeEnd", {}, true, 0x140006, false, {}, 0, kStd | kAC | kESN | kFlash},
    {"FlashOnly", {}, true, 0x160000, false, {}, 0, kStd | kAC | kFlash},
};

class DeviceFlagsTest : public DeviceWorldTest, public ::testing::WithParamInterface<FlagsCase> {
protected:
    // The simulated unit is the same for each row. The ids and versions under test come from the
    // record handed to the constructor, not from an inquiry.
    DeviceFlagsTest() : DeviceWorldTest(Midi("device-id=\"0x30002\" version=\"1.00\"")) {}
};

TEST_P(DeviceFlagsTest, FlagsFollowConnectionIdAndRecord)
{
    const FlagsCase& c = GetParam();
    // Lives outside the if and is declared before the device, because the device keeps using the
    // pointer it is given.
    std::optional<QvFakeUSBDevice> usb;
    if (c.productId)
        usb.emplace(*c.productId);
    // Built in each case, but its address is passed only when the row has a record id.
    const _QvMIDI_DEVICE record = Record(c.recordId, c.version, c.boot);
    QvTandrelDevice device(usb ? &*usb : nullptr, c.ports ? kInName : "", c.ports ? kOutName : "",
                           c.recordId != kNone ? &record : nullptr, PzMIDI::eMIDISys_CoreMIDI);
    if (c.forcedId)
        device.ForceID(*c.forcedId);
    EXPECT_EQ(device.GetAttrFlags(), c.flags) << std::hex << device.GetAttrFlags() << " != " << c.flags;
}

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceFlagsTest, ::testing::ValuesIn(kFlagsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceDefaultTest, TheDefaultDeviceIsUnknownAndNotConnected)
{
    QvTandrelDevice device(nullptr, "", "", nullptr, PzMIDI::eMIDISys_CoreMIDI);
    EXPECT_EQ(device.GetDeviceID(), 0xFFFFFFFFu);
    EXPECT_EQ(device.GetAttrFlags(), u32(kQvDevAttr_ACPower));
    EXPECT_FALSE(device.IsConnected());
    EXPECT_EQ(device.GetCommError(), kQvOK);
    // Starts at a value that is neither the answer nor zero, which shows that the call writes zero
    // even when it returns false.
    u32 driver = 7;
    EXPECT_FALSE(device.GetDriverVersion(driver));
    EXPECT_EQ(driver, 0u);
}

TEST(DeviceDefaultTest, ForceIDTracesTheIdInDecimal)
{
    QvCaptureSink sink;
    QvTandrelDevice device(nullptr, "", "", nullptr, PzMIDI::eMIDISys_CoreMIDI);
    // The trace prints the id in decimal: 0x30005 is 3 * 65536 + 5 = 196613.
    device.ForceID(0x30005);
    EXPECT_EQ(device.GetDeviceID(), 0x30005u);
    EXPECT_TRUE(Traced(sink, "Forcing MIDI product ID:196613\n", 2));
    // Without ports a forced device is still not connected.
    EXPECT_FALSE(device.IsConnected());
}

TEST(DeviceDefaultTest, TheComputerProductGivesTheComputerId)
{
    QvFakeUSBDevice usb(0xFFFE);
    QvTandrelDevice device(&usb, "", "", nullptr, PzMIDI::eMIDISys_CoreMIDI);
    EXPECT_EQ(device.GetDeviceID(), QvTandrelDevice::kComputerId);
    EXPECT_TRUE(device.IsConnected());
    // The device has no MIDI ports, so its connection is that of the USB device, asked for at each
    // call and not remembered from construction.
    usb.connected = false;
    EXPECT_FALSE(device.IsConnected());
}

TEST(DeviceDefaultTest, DriverVersionUnknownReadsAsZeroAndTrue)
{
    struct Case {
        u32 driver;
        bool answer;
        u32 version;
    };
    // Three driver values, three outcomes: all ones means that a driver is there but its version
    // is not known, so the call succeeds with 0. Plain 0 means no version and fails, and any other
    // value is passed through.
    for (const Case c : {Case{0xFFFFFFFF, true, 0}, Case{0, false, 0}, Case{0x04020100, true, 0x04020100}}) {
        QvFakeUSBDevice usb(QvFakeUSBInfo(0x4750, c.driver), false);
        QvTandrelDevice device(&usb, "", "", nullptr, PzMIDI::eMIDISys_CoreMIDI);
        // Preset to 99 so that an output left unwritten would be noticed, also in the two cases
        // that expect 0.
        u32 version = 99;
        EXPECT_EQ(device.GetDriverVersion(version), c.answer) << std::hex << c.driver;
        EXPECT_EQ(version, c.version) << std::hex << c.driver;
    }
}

// ---------------------------------------------------------------------------
// Versions over USB

class DeviceVersionTest : public QvClockScaleTest {
protected:
    // Supplies the fake secure element, interface and wireless objects. The device's constructor
    // already reads versions, so a test sets their answers before it builds the device.
    QvFakeHardwareFactory factory;
    QvCaptureSink sink;
};

TEST_F(DeviceVersionTest, WithoutAFactoryVersionsReadZeroWithoutAnError)
{
    // Takes away the fixture's fake factory. A device that can have no hardware objects is not
    // treated as failing, so no error is set.
    QvTndrSetHardwareFactory(nullptr);
    QvFakeUSBDevice usb(0x5057, true);
    QvTandrelDevice device(&usb, "", "", nullptr, PzMIDI::eMIDISys_CoreMIDI);
    EXPECT_EQ(device.GetCommError(), kQvOK);
    EXPECT_EQ(device.GetESN(), 0u);
    EXPECT_EQ(device.GetUSBFirmwareVersion(), 0u);
}

TEST_F(DeviceVersionTest, TheSecureElementGivesSerialNumberAndVersionsAndIsClosedAgain)
{
    // Differs from the record's 0x01000000, so the firmware version expected below can only have
    // come from the secure element.
    factory.secure.iopVersion = 0x00310000;
    QvFakeUSBDevice usb(0x4750, true);  // the unit 0x80001
    const _QvMIDI_DEVICE record = Record(0x80004, 0x01000000);
    QvTandrelDevice device(&usb, "", "", &record, PzMIDI::eMIDISys_CoreMIDI);
    EXPECT_EQ(device.GetCommError(), kQvOK);
    EXPECT_EQ(device.GetESN(), 0x00012345u);
    EXPECT_EQ(device.GetUSBFirmwareVersion(), 0x01100000u);
    // The I/O processor's version is the firmware version of 0x80004.
    EXPECT_EQ(device.GetFirmwareVersion(), 0x00310000u);
    // The constructor leaves nothing open: one open and one close, and no interface object is made
    // for this product.
    EXPECT_EQ(factory.secure.opens, 1);
    EXPECT_EQ(factory.secure.closes, 1);
    EXPECT_EQ(factory.interface.made, 0);
}

TEST_F(DeviceVersionTest, SecureElementAnswersBecomeTheCommunicationError)
{
    struct Case {
        const char* name;
        QvResult openResult;
        u32 esn;
        u32 version;
        QvResult error;
        // A refused serial number is still stored as 0xFFFFFFFF. Only a failed open leaves 0,
        // because nothing was read then.
        u32 esnRead;
    };
    const Case cases[] = {
        {"no serial number", kQvOK, 0xFFFFFFFF, 0x01100000, kQvTndrDevErrNoSerialNumber, 0xFFFFFFFF},
        {"firmware 0", kQvOK, 0x00012345, 0, kQvDevErrReadRefused, 0x00012345},
        // The serial number's error stands before the firmware's.
        {"both", kQvOK, 0xFFFFFFFF, 0, kQvTndrDevErrNoSerialNumber, 0xFFFFFFFF},
        {"open fails", kQvDevErrLockTimeout, 0x00012345, 0x01100000, kQvDevErrLockTimeout, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning the whole object also puts its counters back to their defaults, so the closes
        // checked below belong to this case alone.
        factory.secure = {.openResult = c.openResult, .esn = c.esn, .version = c.version};
        QvCaptureSink lines;
        QvFakeUSBDevice usb(0x5057, true);
        QvTandrelDevice device(&usb, "", "", nullptr, PzMIDI::eMIDISys_CoreMIDI);
        EXPECT_EQ(device.GetCommError(), c.error);
        EXPECT_EQ(device.GetESN(), c.esnRead);
        // A close is owed only for an open that succeeded.
        EXPECT_EQ(factory.secure.closes, QvSucceeded(c.openResult) ? 1 : 0);
        EXPECT_TRUE(Traced(lines, CommErrorLine(c.error), 2));
    }
}

TEST_F(DeviceVersionTest, ReleaseServicesClosesTheHardwareObjectsAndKeepsThem)
{
    QvFakeUSBDevice usb(0x5057, true);
    QvTandrelDevice device(&usb, "", "", nullptr, PzMIDI::eMIDISys_CoreMIDI);
    // The one close so far belongs to the version read in the constructor.
    ASSERT_EQ(factory.secure.closes, 1);
    device.ReleaseServices();
    EXPECT_EQ(factory.secure.closes, 2);
    // The count of made objects stays at one: the device closes its object but keeps it for the
    // next read instead of asking the factory again.
    EXPECT_EQ(factory.secure.made, 1);
}

TEST_F(DeviceVersionTest, AFailedOpenOnARefreshClearsWhatAnEarlierOneRead)
{
    QvFakeUSBDevice usb(0x5057, true);
    QvTandrelDevice device(&usb, "", "", nullptr, PzMIDI::eMIDISys_CoreMIDI);
    // Makes sure there is something to clear, or the zeros at the end would prove nothing.
    ASSERT_EQ(device.GetESN(), 0x00012345u);
    // Changed after construction, so the first read succeeds and only the refresh meets the
    // failure.
    factory.secure.openResult = kQvDevErrLockTimeout;
    device.RefreshFirmwareVersions();
    EXPECT_EQ(device.GetCommError(), kQvDevErrLockTimeout);
    EXPECT_EQ(device.GetESN(), 0u);
    EXPECT_EQ(device.GetUSBFirmwareVersion(), 0u);
}

TEST_F(DeviceVersionTest, KnownHardwareIsTheListsWord)
{
    // The list is shared by the whole process. It is emptied here and again at the end, so that
    // entries pass neither into this test nor out of it.
    ClearKnownHardwareIDs();
    QvTandrelDevice device(nullptr, "", "", nullptr, PzMIDI::eMIDISys_CoreMIDI);
    device.ForceID(0x30005);
    EXPECT_FALSE(device.IsKnownHardware());
    // The id is added after ForceID, and the answer changes without touching the device, so the
    // list is consulted at each call.
    AddKnownHardwareID(0x30005);
    EXPECT_TRUE(device.IsKnownHardware());
    ClearKnownHardwareIDs();
}

TEST_F(DeviceVersionTest, TheDSPVersionComesFromDriverMessage10007AfterASecondsWait)
{
    // The ledger counts the time this thread asks to sleep, so the wait can be checked exactly
    // without measuring real time.
    QvScopedClockLedger ledger;
    QvFakeUSBDevice usb(0x5057, true);
    // The reference stays valid after construction, because the USB device holds the interface.
    // That lets the test look at the last message and the reference count afterwards.
    QvFakeDriverMsgItf& messages = usb.AddDriverMsg();
    messages.answer = 0x02030000;
    const _QvMIDI_DEVICE record = Record(0x80009);
    const u64 sleptBefore = QvClock::ThisThreadLedger().sleptMs;
    QvTandrelDevice device(&usb, "", "", &record, PzMIDI::eMIDISys_CoreMIDI);
    EXPECT_EQ(QvClock::ThisThreadLedger().sleptMs - sleptBefore, 1000u);
    EXPECT_EQ(messages.lastId, 0x10007u);
    // The driver's answer replaces the record's version, which is 0x01000000 by Record's default.
    EXPECT_EQ(device.GetFirmwareVersion(), 0x02030000u);
    EXPECT_EQ(device.GetCommError(), kQvOK);
    EXPECT_EQ(messages.GetRefCount(), 1u);  // the device gave its reference back
}

TEST_F(DeviceVersionTest, DSPVersionFailures)
{
    struct Case {
        const char* name;
        bool driverMsg;
        QvResult openResult;
        // A version is four bytes long, so an answer of two bytes is refused even though the
        // message itself went through.
        u32 answerBytes;
        QvResult error;
    };
    const Case cases[] = {
        {"no driver-message interface", false, kQvOK, 4, kQvDevErrNoDevice},
        {"interface does not open", true, kQvDevErrNotOpen, 4, kQvDevErrNotOpen},
        {"short answer", true, kQvOK, 2, kQvDevErrReadRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvCaptureSink lines;
        QvFakeUSBDevice usb(0x5057, true);
        if (c.driverMsg) {
            QvFakeDriverMsgItf& messages = usb.AddDriverMsg();
            messages.openResult = c.openResult;
            messages.answer = 0x02030000;
            messages.answerBytes = c.answerBytes;
        }
        // The record does carry a version, so the 0 expected below shows that a failed read does
        // not fall back on it.
        const _QvMIDI_DEVICE record = Record(0xC0001, 0x01000000);
        QvTandrelDevice device(&usb, "", "", &record, PzMIDI::eMIDISys_CoreMIDI);
        EXPECT_EQ(device.GetCommError(), c.error);
        EXPECT_EQ(device.GetFirmwareVersion(), 0u);
        EXPECT_TRUE(Traced(lines, "Failed to get DSP firmware version.\n", 2));
        EXPECT_TRUE(Traced(lines, CommErrorLine(c.error), 2));
    }
}

TEST_F(DeviceVersionTest, GetSharcFirmwareVersionLeavesItsOutputOnFailure)
{
    QvFakeUSBDevice usb(0x5057);
    QvFakeDriverMsgItf& messages = usb.AddDriverMsg();
    messages.answer = 0x02030000;
    // Three of the four bytes, so the call reaches the interface and fails only on the length of
    // the answer.
    messages.answerBytes = 3;
    QvTandrelDevice device(&usb, "", "", nullptr, PzMIDI::eMIDISys_CoreMIDI);
    // This call leaves its output alone on failure, unlike GetDriverVersion, which sets it to
    // zero.
    u32 version = 77;
    EXPECT_EQ(device.GetSharcFirmwareVersion(version), kQvDevErrReadRefused);
    EXPECT_EQ(version, 77u);
}

TEST_F(DeviceVersionTest, TheInterfaceUnitReadsItsActiveFirmware)
{
    factory.interface.version = 0x02050000;
    QvFakeUSBDevice usb(0x534D, true);
    QvTandrelDevice device(&usb, "", "", nullptr, PzMIDI::eMIDISys_CoreMIDI);
    // This product is read through the interface object alone. No secure element is made, which is
    // why the serial number below is 0 and no error is set.
    EXPECT_EQ(factory.secure.made, 0);
    EXPECT_EQ(device.GetUSBFirmwareVersion(), 0x02050000u);
    EXPECT_EQ(device.GetESN(), 0u);
    EXPECT_EQ(device.GetCommError(), kQvOK);
    EXPECT_EQ(factory.interface.closes, 1);

    // A version of 0 counts as a refused read, the same rule as for the secure element. The
    // refresh asks the same fake again, so changing its answer is enough.
    factory.interface.version = 0;
    device.RefreshFirmwareVersions();
    EXPECT_EQ(device.GetCommError(), kQvDevErrReadRefused);
}

TEST_F(DeviceVersionTest, WirelessUnitsReadTheirIdentifyVersion)
{
    struct Case {
        u16 productId;
        u32 deviceId;
        u32 version;
    };
    // Each product has its own wireless object, 0x5741 the first and 0x5742 the second. The
    // record's 0x09000000 matches neither expected version, so a version taken from the record
    // would be caught.
    for (const Case c : {Case{0x5741, 0x190003, 0x01050000}, Case{0x5742, 0x190017, 0x02010000}}) {
        QvFakeUSBDevice usb(c.productId);
        const _QvMIDI_DEVICE record = Record(c.deviceId, 0x09000000);
        QvTandrelDevice device(&usb, "", "", &record, PzMIDI::eMIDISys_CoreMIDI);
        EXPECT_EQ(device.GetFirmwareVersion(), c.version) << std::hex << c.deviceId;
        EXPECT_EQ(device.GetCommError(), kQvOK);
    }
    // Counted after the loop: each object was opened for its own product alone and closed again.
    EXPECT_EQ(factory.firstWireless.closes, 1);
    EXPECT_EQ(factory.secondWireless.closes, 1);
}

TEST_F(DeviceVersionTest, AWirelessUnitThatIsNotIdentifiedReadsZero)
{
    // Any failure code would do. The point is that the device reports this very code and does not
    // replace it with a general one.
    factory.firstWireless.identifyResult = QvFailureCode(0x80007202u);
    QvFakeUSBDevice usb(0x5741);
    const _QvMIDI_DEVICE record = Record(0x190003, 0x09000000);
    QvTandrelDevice device(&usb, "", "", &record, PzMIDI::eMIDISys_CoreMIDI);
    // Again the record's version is not used as a substitute when the unit cannot be read.
    EXPECT_EQ(device.GetFirmwareVersion(), 0u);
    EXPECT_EQ(device.GetCommError(), QvFailureCode(0x80007202u));
    EXPECT_TRUE(Traced(sink, "Failed to get wireless device firmware version.\n", 2));
    // The object is closed even though identifying failed after the open.
    EXPECT_EQ(factory.firstWireless.closes, 1);

    // Without a USB device the call fails and leaves its output as it was.
    u32 version = 5;
    const QvTandrelDevice other(nullptr, "", "", nullptr, PzMIDI::eMIDISys_CoreMIDI);
    EXPECT_EQ(const_cast<QvTandrelDevice&>(other).GetWirelessFirmwareVersion(version), kQvErrFailure);
    EXPECT_EQ(version, 5u);
}

// ---------------------------------------------------------------------------
// The description block

TEST_F(DeviceVersionTest, DumpInfoOfAUSBDevice)
{
    // Forces a communication error so that the dump has its last line. The dump shows the missing
    // serial number as 00000000 even though the value read was 0xFFFFFFFF.
    factory.secure.esn = 0xFFFFFFFF;
    QvFakeUSBDevice usb(0x4750, true);
    const _QvMIDI_DEVICE record = Record(0x80001, 0x01020000);
    QvTandrelDevice device(&usb, "", "", &record, PzMIDI::eMIDISys_CoreMIDI);
    // Some lines show a value in another form: 336592896 is 0x14100000 in decimal, the record's
    // 0x01020000 becomes 1.02, and the firmware's 0x01100000 becomes 1.10. Device names, the
    // vendor id and the error text come from the program's own functions, so this text need not
    // follow changes to them.
    const std::string expected = std::string("##########################\n"
                                             "Device: ") +
                                 GetMIDIDeviceName(0x80001) +
                                 "\n"
                                 "Attributes:\n"
                                 "   USB Connection\n"
                                 "   Uses Server USB Firmware updates\n"
                                 "   Has ESN\n"
                                 "USB Connection Info: \n"
                                 "   Name: Quorvel Test Unit\n"
                                 "   VID: " +
                                 std::string(QvStringEx().AppendHex(u16(QvUSB_VENDOR_ID))) +
                                 "\n"
                                 "   PID: 4750\n"
                                 "   Instance ID: 336592896\n"
                                 "   Driver Version: 4.0.2\n"
                                 "MIDI Connection Info: \n"
                                 "   Detected Device: " +
                                 GetMIDIDeviceName(0x80001) +
                                 "\n"
                                 "   Device Version: 1.02\n"
                                 "ESN: 00000000\n"
                                 "USB Firmware Version: 1.10\n"
                                 "Comm Error: " +
                                 std::string(QvErrorToString(kQvTndrDevErrNoSerialNumber)) +
                                 "\n"
                                 "##########################\n";
    EXPECT_EQ(std::string(device.GetInfoText()), expected);

    // Created after the device, so the lines traced during construction are not mixed with those
    // of the dump.
    QvCaptureSink lines;
    device.DumpInfo();
    EXPECT_EQ(lines.Text(), expected);
    // One trace call for each line of the block, all at level 0. A change to the expected text
    // usually changes this count too.
    EXPECT_EQ(lines.LinesAtLevel(0).size(), 19u);
}

TEST(DeviceInfoTest, DumpInfoOfAMidiOnlyDevice)
{
    QvTandrelDevice device(nullptr, "", "", nullptr, PzMIDI::eMIDISys_CoreMIDI);
    device.ForceID(0x30005);
    // A missing connection is written as "None" on the heading's own line. The lines for the USB
    // firmware version and the communication error are left out altogether, and there is no
    // standard MIDI attribute because the device has no ports.
    const std::string expected = std::string("##########################\n"
                                             "Device: ") +
                                 GetMIDIDeviceName(0x30005) +
                                 "\n"
                                 "Attributes:\n"
                                 "   Uses AC Power\n"
                                 "   Using Forced Connection\n"
                                 "   Has ESN\n"
                                 "   Supports patch bundles\n"
                                 "USB Connection Info: None\n"
                                 "MIDI Connection Info: None\n"
                                 "ESN: 00000000\n"
                                 "##########################\n";
    EXPECT_EQ(std::string(device.GetInfoText()), expected);
}

// ---------------------------------------------------------------------------
// Re-detection over MIDI

class DeviceQueryTest : public DeviceWorldTest {
protected:
    // Derived fixtures pass another MIDI element to change how the unit answers. By default it is
    // 0x30002 at version 2.10, which the tests set against records that say 1.00.
    explicit DeviceQueryTest(const std::string& midi = Midi("device-id=\"0x30002\" version=\"2.10\""))
        : DeviceWorldTest(midi)
    {
    }

    QvCaptureSink sink;
};

TEST_F(DeviceQueryTest, AMatchingReplyCopiesVersionAfterTwoSecondsWait)
{
    // The record is out of date in two ways, an older version and boot mode, so both have to be
    // replaced by the unit's reply.
    const _QvMIDI_DEVICE record = Record(0x30002, 0x01000000, true);
    QvTandrelDevice device(nullptr, kInName, kOutName, &record, PzMIDI::eMIDISys_CoreMIDI);
    ASSERT_TRUE(device.HasAttr(kQvDevAttr_BootCode));
    ASSERT_TRUE(device.IsConnected());
    // Started after construction, and compared with a reading taken just before the query, so only
    // the query's own sleeps count.
    QvScopedClockLedger ledger;
    const u64 sleptBefore = QvClock::ThisThreadLedger().sleptMs;
    device.QueryVersions();
    // The wait before the inquiry; the amplifier's guitar-link probe pauses too.
    EXPECT_GE(QvClock::ThisThreadLedger().sleptMs - sleptBefore, 2000u);
    EXPECT_EQ(device.GetCommError(), kQvOK);
    EXPECT_EQ(device.GetFirmwareVersion(), 0x02100000u);
    EXPECT_FALSE(device.HasAttr(kQvDevAttr_BootCode));
    EXPECT_FALSE(device.HasAttr(kQvDevAttr_Forced));
}

TEST_F(DeviceQueryTest, AReplyUnderTheRecordsIdRederivesTheFlagsAsForced)
{
    const _QvMIDI_DEVICE record = Record(0x30002, 0x01000000);
    QvTandrelDevice device(nullptr, kInName, kOutName, &record, PzMIDI::eMIDISys_CoreMIDI);
    // The device's id is now 0x30006 while its record still says 0x30002, the id that the unit
    // answers with.
    device.ForceID(0x30006);
    // Derives the flags again without the forced one but keeps the forced id. The flag seen after
    // the query must therefore have been set by the query.
    device.InitAttrFlags(false);
    ASSERT_FALSE(device.HasAttr(kQvDevAttr_Forced));
    device.QueryVersions();
    EXPECT_EQ(device.GetCommError(), kQvOK);
    EXPECT_EQ(device.GetDeviceID(), 0x30006u);
    // The reply was matched against the record's id and not against the device's, and neither of
    // them was changed.
    EXPECT_EQ(device.GetMIDIRecord().deviceId, 0x30002u);
    EXPECT_EQ(device.GetFirmwareVersion(), 0x02100000u);
    EXPECT_TRUE(device.HasAttr(kQvDevAttr_Forced));
}

TEST_F(DeviceQueryTest, AReplyOfAnotherDeviceIsNoMatch)
{
    // The unit on these ports answers as 0x30002, so a record for 0x30005 makes its reply a
    // foreign one.
    const _QvMIDI_DEVICE record = Record(0x30005, 0x01000000);
    QvTandrelDevice device(nullptr, kInName, kOutName, &record, PzMIDI::eMIDISys_CoreMIDI);
    device.QueryVersions();
    EXPECT_EQ(device.GetCommError(), kQvMIDIErrPortNotFound);
    // Still the record's own version: the 2.10 of the other device was not taken over.
    EXPECT_EQ(device.GetFirmwareVersion(), 0x01000000u);
    EXPECT_TRUE(Traced(sink, CommErrorLine(kQvMIDIErrPortNotFound), 2));
}

class DeviceSilentQueryTest : public DeviceQueryTest {
protected:
    DeviceSilentQueryTest()
        : DeviceQueryTest("<fault kind=\"silent\" value=\"0\"/>\n" + Midi("device-id=\"0x30002\" version=\"2.10\""))
    {
    }
};

// The same device is queried twice on ports that never answer, and only the forced id changes the
// outcome.
TEST_F(DeviceSilentQueryTest, SilentPortsFailAnUnforcedDeviceButNotAForcedOne)
{
    const _QvMIDI_DEVICE record = Record(0x30002, 0x01000000);
    QvTandrelDevice device(nullptr, kInName, kOutName, &record, PzMIDI::eMIDISys_CoreMIDI);
    device.QueryVersions();
    EXPECT_EQ(device.GetCommError(), kQvMIDIErrPortNotFound);
    EXPECT_TRUE(Traced(sink, CommErrorLine(kQvMIDIErrPortNotFound), 2));

    // The id does not change, only the fact that it is forced. A forced device may be silent: the
    // query succeeds and the version stays that of the record.
    device.ForceID(0x30002);
    device.QueryVersions();
    EXPECT_EQ(device.GetCommError(), kQvOK);
    EXPECT_EQ(device.GetFirmwareVersion(), 0x01000000u);
}

TEST_F(DeviceQueryTest, WithoutPortsNothingIsAskedAndNothingWaited)
{
    // Only the input port is named. Both are needed, so the device counts as not connected.
    QvTandrelDevice device(nullptr, kInName, "", nullptr, PzMIDI::eMIDISys_CoreMIDI);
    QvScopedClockLedger ledger;
    const u64 sleptBefore = QvClock::ThisThreadLedger().sleptMs;
    device.QueryVersions();
    // Exactly zero: the missing port is noticed before the two-second wait and not after it.
    EXPECT_EQ(QvClock::ThisThreadLedger().sleptMs - sleptBefore, 0u);
    EXPECT_EQ(device.GetCommError(), kQvOK);
    EXPECT_FALSE(device.IsConnected());
}

TEST_F(DeviceQueryTest, AFailedRedetectionSkipsTheSecureElement)
{
    QvFakeHardwareFactory factory;
    QvFakeUSBDevice usb(0x5057, true);
    // The unit answers as 0x30002, so this record's id makes the re-detection fail although the
    // secure element would answer.
    const _QvMIDI_DEVICE record = Record(0x30005, 0x01000000);
    QvTandrelDevice device(&usb, kInName, kOutName, &record, PzMIDI::eMIDISys_CoreMIDI);
    // This open belongs to the constructor. The count has to stay there after the failed query.
    ASSERT_EQ(factory.secure.opens, 1);
    device.QueryVersions();
    EXPECT_EQ(device.GetCommError(), kQvMIDIErrPortNotFound);
    EXPECT_EQ(factory.secure.opens, 1);
}

class DeviceQueryBootTest : public DeviceQueryTest {
protected:
    // The unit reports boot mode for its first two inquiries and normal running from the third on.
    DeviceQueryBootTest()
        : DeviceQueryTest(Midi("model=\"identity-boot\" device-id=\"0x140000\" version=\"2.10\" boot-inquiries=\"2\""))
    {
    }
};

TEST_F(DeviceQueryBootTest, TheBootFlagClearsOnceTheDeviceHasStarted)
{
    QvFakeHardwareFactory factory;
    QvFakeUSBDevice usb(0x5057, true);
    // The record itself is not in boot mode, so the flag seen in the loop comes from the replies.
    const _QvMIDI_DEVICE record = Record(0x140000, 0x01000000);
    QvTandrelDevice device(&usb, kInName, kOutName, &record, PzMIDI::eMIDISys_CoreMIDI);
    ASSERT_EQ(factory.secure.opens, 1);
    // An answer in boot mode is still a match: the query succeeds and sets the flag again each
    // time.
    for (int inquiry = 0; inquiry < 2; ++inquiry) {
        device.QueryVersions();
        EXPECT_EQ(device.GetCommError(), kQvOK);
        EXPECT_TRUE(device.HasAttr(kQvDevAttr_BootCode)) << inquiry;
    }
    // The third inquiry. With the constructor's read, the three queries bring the secure element
    // to 1 + 3 = 4 opens.
    device.QueryVersions();
    EXPECT_FALSE(device.HasAttr(kQvDevAttr_BootCode));
    // Every successful re-detection reads the secure element again.
    EXPECT_EQ(factory.secure.opens, 4);
    EXPECT_EQ(factory.secure.closes, 4);
}

// ---------------------------------------------------------------------------
// The modelling guitar's brand

class DeviceBrandTest : public DeviceQueryTest {
protected:
    // The extra text goes in front of the MIDI element, which is how the silent fixture adds its
    // fault.
    explicit DeviceBrandTest(const std::string& extra = "")
        : DeviceQueryTest(extra + Midi("model=\"lyrant-guitar\" device-id=\"0x70005\" version=\"1.05\" brand=\"5\""))
    {
    }
};

TEST_F(DeviceBrandTest, TheGuitarsBrandIsStored)
{
    const _QvMIDI_DEVICE record = Record(0x70005, 0x01050000);
    QvTandrelDevice device(nullptr, kInName, kOutName, &record, PzMIDI::eMIDISys_CoreMIDI);
    // The brand is already known here without any call by the test, since the constructor asks for
    // it when the record is the guitar's.
    EXPECT_EQ(device.GetBrand(), 5u);
    EXPECT_TRUE(BrandAsked(world.World()));
    EXPECT_FALSE(Traced(sink, "Failed to determine Hallam Lyrant brand\n", 2));
    // The ports stay the device's, usable again.
    EXPECT_EQ(device.QueryBrand(), kQvOK);
    EXPECT_EQ(device.GetBrand(), 5u);
}

TEST_F(DeviceBrandTest, ARedetectedGuitarStillHearsItsBrand)
{
    // Older than the unit's 1.05, so the version below shows that the reply was taken. The brand
    // must come through that step unharmed.
    const _QvMIDI_DEVICE record = Record(0x70005, 0x01000000);
    QvTandrelDevice device(nullptr, kInName, kOutName, &record, PzMIDI::eMIDISys_CoreMIDI);
    ASSERT_EQ(device.GetBrand(), 5u);
    device.QueryVersions();
    EXPECT_EQ(device.GetCommError(), kQvOK);
    EXPECT_EQ(device.GetFirmwareVersion(), 0x01050000u);
    EXPECT_EQ(device.GetBrand(), 5u);
    EXPECT_FALSE(Traced(sink, "Failed to determine Hallam Lyrant brand\n", 2));
}

TEST_F(DeviceBrandTest, OtherDevicesAreNotAsked)
{
    // One below the guitar's id 0x70005. The simulated unit is a guitar that would answer, so a
    // brand of 0 means that nothing was asked.
    const _QvMIDI_DEVICE record = Record(0x70004, 0x01050000);
    QvTandrelDevice device(nullptr, kInName, kOutName, &record, PzMIDI::eMIDISys_CoreMIDI);
    EXPECT_EQ(device.GetBrand(), 0u);
    EXPECT_FALSE(BrandAsked(world.World()));
}

class DeviceSilentBrandTest : public DeviceBrandTest {
protected:
    // The fault makes the unit receive but not answer, so the brand query runs out of time.
    DeviceSilentBrandTest() : DeviceBrandTest("<fault kind=\"silent\" value=\"0\"/>\n") {}
};

TEST_F(DeviceSilentBrandTest, ASilentGuitarLeavesTheBrandUnknown)
{
    const _QvMIDI_DEVICE record = Record(0x70005, 0x01050000);
    QvTandrelDevice device(nullptr, kInName, kOutName, &record, PzMIDI::eMIDISys_CoreMIDI);
    EXPECT_EQ(device.GetBrand(), 0u);
    EXPECT_TRUE(Traced(sink, "Failed to determine Hallam Lyrant brand\n", 2));
}

TEST(DeviceBadBrandTest, MalformedRepliesAreIgnored)
{
    // Set here because this test builds its own worlds and does not use the fixture that would
    // otherwise do it.
    QvScopedTimeScale scale{kReplyTimeScale};
    struct Case {
        const char* name;
        const char* reply;
    };
    // The rows bend the reply F0 00 3F 2A 07 05 18 05 F7, nine bytes with the brand before the end
    // byte. The first row has eight bytes and the second ten. The value 85 has its top bit set,
    // which a MIDI data byte may not have. In the last row 7E takes the place of the
    // manufacturer's id.
    const Case cases[] = {
        {"cut short", "F0 00 3F 2A 07 05 18 F7"},
        {"one byte too many", "F0 00 3F 2A 07 05 18 05 00 F7"},
        {"another command", "F0 00 3F 2A 07 05 19 05 F7"},
        {"brand byte not data", "F0 00 3F 2A 07 05 18 85 F7"},
        {"another manufacturer", "F0 00 20 33 07 05 18 05 F7"},
        {"another product", "F0 00 3F 2A 07 06 18 05 F7"},
        {"a universal message", "F0 7E 7F 07 05 18 05 00 F7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply is part of the world's description, so each case needs a world of its own.
        QvSimTestWorld world(WorldWith(Midi(std::string("model=\"lyrant-guitar\" device-id=\"0x70005\" "
                                                        "version=\"1.05\" brand-reply=\"") +
                                            c.reply + "\"")));
        ASSERT_TRUE(world.Started()) << world.Error();
        ASSERT_EQ(PzMIDI::Init(), kQvOK);
        {
            // The inner block ends the device before the MIDI unit is terminated below.
            QvCaptureSink sink;
            const _QvMIDI_DEVICE record = Record(0x70005, 0x01050000);
            QvTandrelDevice device(nullptr, kInName, kOutName, &record, PzMIDI::eMIDISys_CoreMIDI);
            EXPECT_EQ(device.GetBrand(), 0u);
            EXPECT_TRUE(Traced(sink, "Failed to determine Hallam Lyrant brand\n", 2));
        }
        // Must come before the next turn of the loop, which calls Init again for a new world.
        EXPECT_EQ(PzMIDI::Terminate(), kQvOK);
    }
}

TEST_F(DeviceBrandTest, WithoutPortsTheQueryFails)
{
    QvTandrelDevice device(nullptr, "", "", nullptr, PzMIDI::eMIDISys_CoreMIDI);
    device.ForceID(0x70005);
    // Forcing the guitar's id is not enough: with no ports to ask over, the brand stays unknown.
    EXPECT_EQ(device.GetBrand(), 0u);
    // Failures are negative result codes, and the test does not depend on which one is returned.
    EXPECT_LT(device.QueryBrand(), 0);
}

// ---------------------------------------------------------------------------
// Re-detection of the guitar on a unit's driver MIDI ports

// A unit served by the maker's driver whose guitar interface carries the
// modelling guitar: its MIDI runs through the driver's ports.
const char kGuitarOnDriverPorts[] = R"(<quorvel-sim>
<driver-bundle id="com.quorvel.driver.zraudio" version="4.2.1"/>
<device id="studio">
  <usb product="0x414B" location="0x14100000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="QV-STUDIO-1"/>
  <guitar-interface>
    <midi model="lyrant-guitar" device-id="0x70005" version="1.05" brand="5"/>
  </guitar-interface>
</device>
</quorvel-sim>
)";

TEST(DeviceDriverPortsTest, ARedetectedGuitarOnDriverPortsStillHearsItsBrand)
{
    QvScopedTimeScale scale{kReplyTimeScale};
    QvSimTestWorld world(kGuitarOnDriverPorts);
    ASSERT_TRUE(world.Started()) << world.Error();
    ASSERT_EQ(PzMIDI::Init(), kQvOK);
    // The device library's unit starts the device manager the driver's
    // ports are listed from.
    ASSERT_EQ(PzDevice::Init(PzDevice::kUpdaterAppId), kQvOK);
    // Borrowed only to list the port names. It is given back near the end, before the MIDI unit is
    // terminated.
    IQvMIDISys* driver = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_USBDriver);
    ASSERT_NE(driver, nullptr);
    // The driver uses one name for both directions, so the device below gets it as input and as
    // output.
    const QvStringEx port("QvDM@Quorvel Studio Lyrant Interface@Lyrant");
    // The ports appear some time after the device manager has started, so the test polls for them.
    // The list is new on each turn, and the count is checked first so that the first name is read
    // only when it exists.
    EXPECT_TRUE(QvWaitUntil([&] {
        QvArray<QvStringEx> names(4, 4);
        driver->GetMIDIOutPortNames(names);
        return names.GetCount() == 1 && *names.Get(0) == port;
    }));
    {
        // The block ends the device, and with it its hold on the ports, before the driver's MIDI
        // system is released.
        QvCaptureSink sink;
        const _QvMIDI_DEVICE record = Record(0x70005, 0x01000000);
        QvTandrelDevice device(nullptr, port, port, &record, PzMIDI::eMIDISys_USBDriver);
        ASSERT_TRUE(device.IsConnected());
        // Asked for during construction over ports nobody else was using, so a failure after the
        // query points to the re-detection.
        ASSERT_EQ(device.GetBrand(), 5u);
        // The re-detection takes the guitar's record again, which asks for
        // the brand over the same ports: the inquiry's link must have let
        // them go first, or the driver keeps that link's listener and the
        // brand reply goes unheard.
        device.QueryVersions();
        EXPECT_EQ(device.GetCommError(), kQvOK);
        EXPECT_EQ(device.GetFirmwareVersion(), 0x01050000u);
        EXPECT_EQ(device.GetBrand(), 5u);
        EXPECT_FALSE(Traced(sink, "Failed to determine Hallam Lyrant brand\n", 2));
    }
    // The units are taken down in the reverse order of their start: the MIDI system, then the
    // device library, then MIDI.
    PzMIDI::ReleaseMIDISystem(driver);
    EXPECT_EQ(PzDevice::Terminate(), kQvOK);
    EXPECT_EQ(PzMIDI::Terminate(), kQvOK);
}

// ---------------------------------------------------------------------------
// The DSP version from the simulated driver

TEST(DeviceDriverTest, TheDSPVersionIsTheDriversAnswer)
{
    QvScopedTimeScale scale;
    // The driver element's dsp-version is what the driver answers, so no fake message interface is
    // needed here.
    QvSimTestWorld world(R"(<quorvel-sim>
<driver-bundle id="com.quorvel.driver.zraudio" version="4.2.1"/>
<device id="studio">
  <usb product="0x414B" location="0x14100000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="QV-STUDIO-1" dsp-version="0x01020300"/>
</device>
</quorvel-sim>
)");
    ASSERT_TRUE(world.Started()) << world.Error();
    QvUSBDeviceManager manager;
    ASSERT_EQ(manager.Initialize(PzDevice::kUpdaterAppId), kQvOK);
    QvArray<QvUSBDevice*> list(8, 8);
    // The list holds pointers to the manager's own devices, which must not be used once the
    // manager has been terminated.
    manager.GetDeviceList(list);
    ASSERT_EQ(list.GetCount(), 1u);
    {
        // The inner block ends this object before the manager, whose USB device it points to.
        QvTandrelDevice device(*list.Get(0), "", "", nullptr, PzMIDI::eMIDISys_CoreMIDI);
        u32 version = 0;
        EXPECT_EQ(device.GetSharcFirmwareVersion(version), kQvOK);
        EXPECT_EQ(version, 0x01020300u);
    }
    EXPECT_EQ(manager.Terminate(), kQvOK);
}

}  // namespace
