// The device controls of USB devices opened directly and of guitar
// interfaces, against the simulated bus: the USB set-up with its retry, the
// unique ids from the serial descriptor and from the secure element's ESN,
// service 1 made at its first use and deleted at its last release, and the
// texts cut at a character boundary.
#include "QvClockScale.h"
#include "QvDeviceCodes.h"
#include "QvIOUSB.h"
#include "QvSeaTandrelControlMac.h"
#include "QvSimTestWorld.h"
#include "QvStelkoControlMac.h"
#include "QvWaitUntil.h"
#include "SimFaultSwitches.h"
#include "SimUsbBus.h"
#include "services/QvDirectMidiMac.h"
#include "services/QvSTDirectMidiMac.h"
#include "services/QvStelkoServiceMac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// 127 two-byte characters: 254 bytes.
std::string LongName()
{
    // Each pass adds the two bytes C3 A9, one character, so a cut at an odd byte count would split
    // a character. At 254 bytes plus a terminator the whole name still fits the 256-byte buffers
    // used below.
    std::string name;
    for (int i = 0; i < 127; ++i)
        name += "\xC3\xA9";
    return name;
}

// The raw string is split in two so that LongName() can be spliced into the name attribute of
// "long-name". The ids are what the tests pass to Make, Plug and SetFault calls, and the expected
// texts and numbers below come from these attributes.
std::string Scenario()
{
    return R"(<quorvel-sim>
<device id="box">
  <usb product="0x534D" location="0x14300000" name="Quorvel Guitar Box" serial="GB0001"/>
  <secure-element esn="0x54321" version="2.05" iop-version="0.31" iop-checksum="0x1234"/>
</device>
<device id="box-without-serial">
  <usb product="0x534D" location="0x14310000" name="Quorvel Guitar Box"/>
  <secure-element esn="1" version="2.05" iop-version="0.31" iop-checksum="0x1234"/>
</device>
<device id="pedal">
  <usb product="0x5057" location="0x14200000" name="Quorvel Pedal"/>
  <secure-element esn="0x12345" version="1.10" iop-version="0.20" iop-checksum="0x4C2A"/>
</device>
<device id="high-esn">
  <usb product="0x5044" location="0x14210000" name="Quorvel Floor"/>
  <secure-element esn="0xFFFFFFFF" version="1.10" iop-version="0.20" iop-checksum="0x4C2A"/>
</device>
<device id="long-name">
  <usb product="0x5050" location="0x14220000" name=")" +
           LongName() + R"("/>
  <secure-element esn="7" version="1.10" iop-version="0.20" iop-checksum="0x4C2A"/>
</device>
</quorvel-sim>
)";
}

std::string UniqueID(QvDeviceControlBaseMac& control)
{
    char buffer[256];
    EXPECT_EQ(control.GetUniqueID(buffer, sizeof buffer), kQvOK);
    return buffer;
}

std::string DeviceName(QvDeviceControlBaseMac& control)
{
    char buffer[256];
    EXPECT_EQ(control.GetDeviceName(buffer, sizeof buffer), kQvOK);
    return buffer;
}

// Walks the text one character at a time: the lead byte gives the length, and that many bytes must
// be present and well formed. For C3 A9, C3 >> 5 is 6, so the length is 2 and the walk moves on by
// two. It checks the byte structure, not which code point is encoded. Empty text is valid.
bool IsValidUtf8(const std::string& text)
{
    size_t at = 0;
    while (at < text.size()) {
        const u8 lead = u8(text[at]);
        const size_t length = lead < 0x80         ? 1
                              : (lead >> 5) == 6  ? 2
                              : (lead >> 4) == 14 ? 3
                              : (lead >> 3) == 30 ? 4
                                                  : 0;
        // A length of 0 means the byte cannot start a character, as when A9 stands alone. The
        // second test catches a character cut off by the end of the text: a final lone C3 needs 2
        // bytes and has 1.
        if (length == 0 || at + length > text.size())
            return false;
        for (size_t i = 1; i < length; ++i) {
            // A continuation byte has 10 as its top two bits: A9 & C0 is 80.
            if ((u8(text[at + i]) & 0xC0) != 0x80)
                return false;
        }
        at += length;
    }
    return true;
}

class DeviceControlTest : public QvClockScaleTest {
protected:
    // A fatal failure here keeps the test body from running against a world that did not start.
    void SetUp() override { ASSERT_TRUE(world.Started()) << world.Error(); }

    std::shared_ptr<QvIORegistryEntry> Entry(const std::string& id) { return SimUsbBus::Current()->DeviceEntry(id); }

    // The product id of the registry entry picks the class: the guitar interface's id gives a
    // QvSeaTandrelControlMac, any other a QvStelkoControlMac. The control comes back without its
    // set-up, so a test can arrange faults or unplug the device before it calls Init.
    std::unique_ptr<QvDeviceControlBaseMac> Make(const std::string& id)
    {
        const std::shared_ptr<QvIORegistryEntry> entry = Entry(id);
        EXPECT_TRUE(entry) << id;
        if (entry->NumberProperty(kQvUSBProductID) == QvSeaTandrelControlMac::kProductId)
            return std::make_unique<QvSeaTandrelControlMac>(entry);
        return std::make_unique<QvStelkoControlMac>(entry);
    }

    // Each test gets its own fixture and so its own world. The controls are locals of the test
    // bodies, so they are destroyed before the world they use.
    QvSimTestWorld world{Scenario()};
};

TEST_F(DeviceControlTest, TheGuitarBoxIsKnownByItsNameAndSerialNumber)
{
    std::unique_ptr<QvDeviceControlBaseMac> control = Make("box");
    ASSERT_TRUE(dynamic_cast<QvSeaTandrelControlMac*>(control.get()));
    ASSERT_EQ(control->Init(), kQvOK);
    EXPECT_EQ(UniqueID(*control), "Quorvel Guitar Box:GB0001");
    EXPECT_EQ(DeviceName(*control), "Quorvel Guitar Box");
    // The scenario gives this box an ESN of 0x54321, yet the control reports 0: its identity comes
    // from the serial descriptor, not from the secure element.
    EXPECT_EQ(control->GetESN(), 0u);
    EXPECT_EQ(control->GetUSBVendorID(), 0x3F2A);
    EXPECT_EQ(control->GetUSBProductID(), 0x534D);
    EXPECT_EQ(control->GetUSBLocation(), 0x14300000u);
}

// Init reports the failure, but the unique id is still filled in, with nothing after the colon.
TEST_F(DeviceControlTest, AGuitarBoxThatRefusesTheSerialRequestIsKnownByItsNameAlone)
{
    ASSERT_TRUE(world.World().SetFault("box", kSimFaultControlFails, 1));
    std::unique_ptr<QvDeviceControlBaseMac> control = Make("box");
    EXPECT_EQ(control->Init(), kQvDevErrNoDevice);  // the device did not respond
    EXPECT_EQ(UniqueID(*control), "Quorvel Guitar Box:");
}

// The unique id is the same text as after a refused request. The difference is Init, which
// succeeds here because a missing serial number is no error.
TEST_F(DeviceControlTest, AGuitarBoxWithoutSerialNumberIsNotAskedForTheLanguageTable)
{
    std::unique_ptr<QvDeviceControlBaseMac> control = Make("box-without-serial");
    ASSERT_EQ(control->Init(), kQvOK);
    EXPECT_EQ(UniqueID(*control), "Quorvel Guitar Box:");
}

TEST_F(DeviceControlTest, ASecureElementDeviceIsKnownByItsESN)
{
    // The ESN is printed in decimal, padded to at least eight digits: 0x12345 is 74565 and becomes
    // 00074565. 0xFFFFFFFF needs ten digits and must come out unsigned as 4294967295. "Quorvel"
    // appears twice because it is put before a product name that already starts with it.
    const struct {
        const char* id;
        u32 esn;
        const char* uniqueId;
    } cases[] = {
        {"pedal", 0x12345, "Quorvel Quorvel Pedal: 00074565"},
        {"high-esn", 0xFFFFFFFF, "Quorvel Quorvel Floor: 4294967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::unique_ptr<QvDeviceControlBaseMac> control = Make(c.id);
        ASSERT_TRUE(dynamic_cast<QvStelkoControlMac*>(control.get()));
        ASSERT_EQ(control->Init(), kQvOK);
        EXPECT_EQ(control->GetESN(), c.esn);
        EXPECT_EQ(UniqueID(*control), c.uniqueId);
        // The ESN read gave service 0 back.
        EXPECT_EQ(control->UseCount(kQvServiceSecureElement), 0);
    }
}

// The secure element stays busy, so the ESN cannot be read. Init succeeds all the same, the ESN
// stays 0 and the unique id shows eight zeros.
TEST_F(DeviceControlTest, AnUnreadableESNLeavesTheSetUpStanding)
{
    ASSERT_TRUE(world.World().SetFault("pedal", kSimFaultBusyPolls, kSimBusyPollsStuck));
    std::unique_ptr<QvDeviceControlBaseMac> control = Make("pedal");
    ASSERT_EQ(control->Init(), kQvOK);
    EXPECT_EQ(control->GetESN(), 0u);
    EXPECT_EQ(UniqueID(*control), "Quorvel Quorvel Pedal: 00000000");
}

TEST_F(DeviceControlTest, TheSetUpRetriesTheOpenOnceAfterAPause)
{
    // Each pause is 200 ms. With no failure only the pause before the interface occurs; one
    // failure adds the pause before the retry, making 400. After two failures the set-up never
    // gets as far as the interface, so only the retry's 200 remains.
    const struct {
        u32 openFailures;
        QvResult result;
        u64 atLeastMs;  // the pause before the interface, and one before the retry
    } cases[] = {
        {0, kQvOK, 200}, {1, kQvOK, 400}, {2, kQvDevErrNoDevice, 200},  // the device did not respond, twice
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.openFailures);
        if (c.openFailures > 0) {
            ASSERT_TRUE(world.World().SetFault("pedal", kSimFaultOpenFails, c.openFailures));
        }
        std::unique_ptr<QvDeviceControlBaseMac> control = Make("pedal");
        // Started after Make, so that only Init is timed. The check is a lower bound, which a slow
        // machine cannot break.
        const QvStopwatch stopwatch;
        EXPECT_EQ(control->Init(), c.result);
        EXPECT_GE(stopwatch.ClockMs(), c.atLeastMs);
        // The cases share one world, so a fault left set would spill into the next case.
        world.World().ClearFault("pedal", kSimFaultOpenFails);
    }
}

// The error differs from that of an open that fails twice, which gives kQvDevErrNoDevice.
TEST_F(DeviceControlTest, ADeviceThatCannotBeReachedFailsTheSetUp)
{
    ASSERT_TRUE(world.World().SetFault("pedal", kSimFaultPlugInFails, 0));
    std::unique_ptr<QvDeviceControlBaseMac> control = Make("pedal");
    EXPECT_EQ(control->Init(), kQvDevErrNotOpen);
}

TEST_F(DeviceControlTest, ADeviceThatLeavesBeforeItsSetUpFailsItAndLeavesNothing)
{
    // Compared as a difference, so controls alive elsewhere do not matter. The inner block
    // destroys the control before the last count.
    const i64 before = QvDeviceControlBase::LiveCount();
    {
        std::unique_ptr<QvDeviceControlBaseMac> control = Make("pedal");
        EXPECT_EQ(QvDeviceControlBase::LiveCount(), before + 1);
        ASSERT_TRUE(world.World().Unplug("pedal"));
        // The removal reaches the service object on its own time, so the test waits for it before
        // calling Init.
        ASSERT_TRUE(QvWaitUntil([&] { return control->Service()->IsTerminated(); }));
        EXPECT_EQ(control->Init(), kQvDevErrNoDevice);
        EXPECT_EQ(control->AcquireService(kQvServiceSecureElement, nullptr), nullptr);
    }
    EXPECT_EQ(QvDeviceControlBase::LiveCount(), before);
}

TEST_F(DeviceControlTest, ServiceOneIsMadeAtItsFirstUseAndGoesAtItsLastRelease)
{
    const struct {
        const char* id;
        bool routeParser;  // the guitar box's MIDI keeps running status
    } cases[] = {{"box", true}, {"pedal", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::unique_ptr<QvDeviceControlBaseMac> control = Make(c.id);
        ASSERT_EQ(control->Init(), kQvOK);
        // Starts as a failure, so that kQvOK can only come from the call.
        QvResult status = kQvErrFailure;
        QvBaseService* first = control->AcquireService(kQvServiceDirectMidi, &status);
        ASSERT_EQ(status, kQvOK);
        ASSERT_TRUE(dynamic_cast<QvDirectMidiMac*>(first));
        // Both kinds of control serve a QvDirectMidiMac, but only the guitar box's is the derived
        // QvSTDirectMidiMac.
        EXPECT_EQ(dynamic_cast<QvSTDirectMidiMac*>(first) != nullptr, c.routeParser);
        EXPECT_EQ(control->AcquireService(kQvServiceDirectMidi, nullptr), first);
        EXPECT_EQ(control->UseCount(kQvServiceDirectMidi), 2);

        EXPECT_EQ(control->ReleaseService(kQvServiceDirectMidi), kQvOK);
        EXPECT_EQ(control->UseCount(kQvServiceDirectMidi), 1);
        EXPECT_EQ(control->ReleaseService(kQvServiceDirectMidi), kQvOK);
        EXPECT_EQ(control->ReleaseService(kQvServiceDirectMidi), kQvDevErrUnavailable);  // once too often
        // The refused third release must not take the count below zero.
        EXPECT_EQ(control->UseCount(kQvServiceDirectMidi), 0);
        // Made anew, its interface given back and taken again.
        ASSERT_TRUE(control->AcquireService(kQvServiceDirectMidi, nullptr));
        EXPECT_EQ(control->ReleaseService(kQvServiceDirectMidi), kQvOK);
    }
}

TEST_F(DeviceControlTest, ServiceZeroIsTheSecureElementOverTheOpenDevice)
{
    std::unique_ptr<QvDeviceControlBaseMac> control = Make("pedal");
    ASSERT_EQ(control->Init(), kQvOK);
    QvResult status = kQvErrFailure;
    auto* secureElement = dynamic_cast<QvStelkoServiceMac*>(control->AcquireService(kQvServiceSecureElement, &status));
    ASSERT_NE(secureElement, nullptr);
    EXPECT_EQ(status, kQvOK);
    u16 version = 0;
    EXPECT_EQ(secureElement->GetVersion(version), kQvOK);
    // The scenario's version "1.10" is reported as 0x1100.
    EXPECT_EQ(version, 0x1100);
    EXPECT_EQ(control->ReleaseService(kQvServiceSecureElement), kQvOK);
    // Service 0 stays with the control between uses.
    EXPECT_EQ(control->AcquireService(kQvServiceSecureElement, nullptr), secureElement);
    EXPECT_EQ(control->ReleaseService(kQvServiceSecureElement), kQvOK);
}

TEST_F(DeviceControlTest, UnsupportedServicesAreRefused)
{
    std::unique_ptr<QvDeviceControlBaseMac> control = Make("pedal");
    ASSERT_EQ(control->Init(), kQvOK);
    // The largest u32 checks that an id far out of range is refused by every call, including the
    // release and the use count.
    for (const u32 id : {2u, 4u, 11u, 12u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        // Starts as kQvOK, so the refusal has to be written by the call.
        QvResult status = kQvOK;
        EXPECT_EQ(control->AcquireService(id, &status), nullptr);
        EXPECT_EQ(status, kQvDevErrUnavailable);
        EXPECT_EQ(control->ReleaseService(id), kQvDevErrUnavailable);
        EXPECT_EQ(control->UseCount(id), 0);
    }
}

// The full id would need 8 bytes of "Quorvel ", 254 of name and 10 of ": 00000007", 272 in all.
// With a limit of 255 at most 237 are left for the name, and whole two-byte characters can fill
// only 236 of them. The name is what gets shortened, never the ESN, which tells units apart.
TEST_F(DeviceControlTest, ALongNameKeepsTheESNAndEndsOnACharacterBoundary)
{
    std::unique_ptr<QvDeviceControlBaseMac> control = Make("long-name");
    ASSERT_EQ(control->Init(), kQvOK);
    EXPECT_EQ(DeviceName(*control), LongName());
    const std::string uniqueId = UniqueID(*control);
    EXPECT_LE(uniqueId.size(), 255u);
    EXPECT_TRUE(IsValidUtf8(uniqueId));
    EXPECT_EQ(uniqueId.substr(0, 8), "Quorvel ");
    EXPECT_EQ(uniqueId.substr(uniqueId.size() - 10), ": 00000007");
}

TEST_F(DeviceControlTest, TextGettersCutToTheCallersBuffer)
{
    std::unique_ptr<QvDeviceControlBaseMac> control = Make("long-name");
    ASSERT_EQ(control->Init(), kQvOK);
    // One byte always goes to the terminator. Size 2 leaves one byte, half a character, so the
    // text is empty; size 4 leaves three, room for one character of 2 bytes; size 256 holds all
    // 254.
    const struct {
        u32 size;
        size_t bytes;  // whole characters only
    } cases[] = {{1, 0}, {2, 0}, {3, 2}, {4, 2}, {256, 254}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[256];
        // The fill removes any earlier zero byte, so the measured length depends on the terminator
        // the getter writes.
        std::memset(buffer, 'x', sizeof buffer);
        ASSERT_EQ(control->GetDeviceName(buffer, c.size), kQvOK);
        EXPECT_EQ(std::strlen(buffer), c.bytes);
    }
    // With a size of 0 there is no room even for a terminator, so the buffer must keep its
    // contents.
    char untouched[4] = "abc";
    EXPECT_EQ(control->GetDeviceName(nullptr, 16), kQvErrInvalidParameter);
    EXPECT_EQ(control->GetUniqueID(untouched, 0), kQvErrInvalidParameter);
    EXPECT_STREQ(untouched, "abc");
}

}  // namespace
