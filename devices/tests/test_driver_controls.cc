// The controls of devices served by the maker's driver and of guitar
// interfaces, the capability record and the control choice: texts from the
// registry, services made over the driver's sub-services, service 1 wired to
// the driver message pipe, and the guitar interface's MIDI over that pipe
// or over its own pipes.
#include "QvBoundedThread.h"
#include "QvClockScale.h"
#include "QvDeviceCodes.h"
#include "QvDeviceControlChoice.h"
#include "QvDeviceFactory.h"
#include "QvDrvMsgServiceMac.h"
#include "QvIOUSB.h"
#include "QvLQControlMac.h"
#include "QvSeaTandrelControlMac.h"
#include "QvSimTestWorld.h"
#include "QvStelkoControlMac.h"
#include "QvZRAudioControlMac.h"
#include "SimKernelDriver.h"
#include "SimUsbBus.h"
#include "services/QvDirectMidiMac_SPSI.h"
#include "services/QvKDirectMidiServiceMac_ch.h"
#include "services/QvKHBConfigSvcMac.h"
#include "services/QvKernelStelkoServiceMac.h"
#include "services/QvSTDirectMidiMac.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr u32 kAppId = 0x7D010006;

// Appends whole pieces, so a multi-byte character is never split; a count of 0 gives an empty
// string.
std::string Repeated(const char* piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// 127 two-byte characters: 254 bytes.
const std::string kLongText = Repeated("\xC3\xA9", 127);

// Simulated devices, found by the id that Driver and Guitar are given. "studio" and "bass-amp"
// both have a guitar interface but differ in how its MIDI travels; "rack" has no recording
// configuration; the driver of "no-messages" lists just the sub-services 0, 1 and 4; "long"
// carries kLongText as its name and as both unique ids. The function is called when a fixture is
// built, by which time kLongText has been initialised.
std::string Scenario()
{
    return R"(<quorvel-sim>
<device id="studio">
  <usb product="0x414B" location="0x14100000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="QV-STUDIO-1"/>
  <guitar-interface unique-id="QV-GUITAR-1"><midi model="loopback"/></guitar-interface>
</device>
<device id="bass-amp">
  <usb product="0x4650" location="0x14200000" name="Quorvel Bass Amp" served="driver"/>
  <driver unique-id="QV-BASS-1"/>
  <guitar-interface unique-id="QV-BASS-GUITAR"><midi model="loopback"/></guitar-interface>
</device>
<device id="rack">
  <usb product="0x4144" location="0x14300000" name="Quorvel Rack" served="driver"/>
  <driver unique-id="QV-RACK-1"/>
</device>
<device id="no-messages">
  <usb product="0x4141" location="0x14400000" name="Quorvel Desk" served="driver"/>
  <driver unique-id="QV-DESK-1" sub-services="0 1 4"/>
</device>
<device id="long">
  <usb product="0x414C" location="0x14500000" name=")" +
           kLongText + R"(" served="driver"/>
  <driver unique-id=")" +
           kLongText + R"("/>
  <guitar-interface unique-id=")" +
           kLongText + R"("/>
</device>
</quorvel-sim>
)";
}

// Calls a text getter through a member pointer. The buffer starts as "untouched", so a getter that
// returns kQvOK without writing shows up in the caller's comparison.
std::string Text(QvResult (QvDeviceControlBaseMac::*getter)(char*, u32), QvDeviceControlBaseMac& control)
{
    char buffer[256] = "untouched";
    EXPECT_EQ((control.*getter)(buffer, sizeof buffer), kQvOK);
    return buffer;
}

// Also called on controls whose Init has failed, so GetUniqueID must return kQvOK and write a
// terminated string in that state too.
std::string UniqueID(QvDeviceControlBaseMac& control)
{
    char buffer[256];
    EXPECT_EQ(control.GetUniqueID(buffer, sizeof buffer), kQvOK);
    return buffer;
}

// A driver instance that is not published: its properties as given.
std::shared_ptr<QvIORegistryEntry> DriverEntry(std::vector<std::pair<std::string, QvIOPropertyValue>> properties)
{
    // Tests use such an entry to leave out a property, give it the wrong type or choose a product
    // id that no simulated device has.
    auto entry = QvIORegistryEntry::Create(QvZRAudioControlMac::kDriverClass, QvZRAudioControlMac::kDriverClass);
    for (auto& [key, value] : properties)
        entry->SetProperty(key, value);
    return entry;
}

// Builds a new simulated world for each test. The world is a member, so controls that live in a
// test's body are destroyed before it; a control kept in the fixture would have to be declared
// after the world to keep that order.
class DriverControlTest : public QvClockScaleTest {
protected:
    void SetUp() override { ASSERT_TRUE(world.Started()) << world.Error(); }

    // Shared ownership is needed because a guitar control given this driver through SetDrvMsg may
    // keep it alive beyond the test's own pointer.
    std::shared_ptr<QvZRAudioControlMac> Driver(const std::string& id)
    {
        const std::shared_ptr<SimKernelDriver> driver = SimKernelDriver::Of(id);
        EXPECT_TRUE(driver) << id;
        auto control = std::make_shared<QvZRAudioControlMac>(driver->Entry(), kAppId);
        EXPECT_EQ(control->Init(), kQvOK);
        return control;
    }

    // Looks through the device's direct children for the USB interface with number 1. ADD_FAILURE
    // marks the test as failed but does not stop it, so the function still has to return
    // something.
    std::shared_ptr<QvIORegistryEntry> GuitarInterface(const std::string& id)
    {
        for (const auto& child : SimUsbBus::Current()->DeviceEntry(id)->Children()) {
            if (child->ClassName() == kQvIOUSBInterfaceClass && child->NumberProperty(kQvUSBInterfaceNumber) == 1u)
                return child;
        }
        ADD_FAILURE() << "no guitar interface on " << id;
        return nullptr;
    }

    // The control comes back initialised but without a driver pipe; tests that want one call
    // SetDrvMsg themselves.
    std::unique_ptr<QvLQControlMac> Guitar(const std::string& id)
    {
        auto control = std::make_unique<QvLQControlMac>(GuitarInterface(id));
        EXPECT_EQ(control->Init(), kQvOK);
        return control;
    }

    QvSimTestWorld world{Scenario()};
};

// The names, product id and location expected here are those of "studio" in Scenario. The vendor
// id is not written in that text.
TEST_F(DriverControlTest, TheDriverControlTakesItsTextsAndIdsFromTheRegistry)
{
    std::shared_ptr<QvZRAudioControlMac> control = Driver("studio");
    EXPECT_EQ(Text(&QvDeviceControlBaseMac::GetDeviceName, *control), "Quorvel Studio");
    EXPECT_EQ(UniqueID(*control), "QV-STUDIO-1");
    EXPECT_EQ(control->GetUSBVendorID(), 0x3F2A);
    EXPECT_EQ(control->GetUSBProductID(), 0x414B);
    EXPECT_EQ(control->GetUSBLocation(), 0x14100000u);
    EXPECT_EQ(control->GetESN(), 0u);
    EXPECT_TRUE(control->Factory().IsKnownProduct());
}

TEST_F(DriverControlTest, ADriverInstanceWithoutItsTextsFailsInit)
{
    const std::string name = kQvUSBProductName;
    const std::string uid = QvZRAudioControlMac::kUniqueIDProperty;
    // A property of the wrong type counts like a missing one: the number 7 as a name gives
    // kQvDevErrNoDevice, just as no name at all does. Both the name and the unique id are needed
    // for Init to succeed.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, QvIOPropertyValue>> properties;
        QvResult result;
        const char* uniqueId;
    } cases[] = {
        {"both", {{name, std::string("Unit")}, {uid, std::string("U1")}}, kQvOK, "U1"},
        {"no name", {{uid, std::string("U1")}}, kQvDevErrNoDevice, ""},
        {"no unique id", {{name, std::string("Unit")}}, kQvDevErrNoDevice, ""},
        {"a number for a name", {{name, std::uint64_t{7}}, {uid, std::string("U1")}}, kQvDevErrNoDevice, ""},
        {"a number for a unique id", {{name, std::string("Unit")}, {uid, std::uint64_t{7}}}, kQvDevErrNoDevice, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QvZRAudioControlMac control(DriverEntry(c.properties), kAppId);
        EXPECT_EQ(control.Init(), c.result);
        EXPECT_EQ(UniqueID(control), c.uniqueId);
    }
}

TEST_F(DriverControlTest, AnUnknownProductHasOnlyTheCommonServices)
{
    // An unknown product id is no error: Init succeeds, and the control falls back to the services
    // that do not depend on the product record.
    for (const u16 productId : {u16(0x4146), u16(0x1234)}) {
        SCOPED_TRACE(productId);
        QvZRAudioControlMac control(DriverEntry({{kQvUSBProductID, std::uint64_t{productId}},
                                                 {kQvUSBProductName, std::string("Unit")},
                                                 {QvZRAudioControlMac::kUniqueIDProperty, std::string("U")}}),
                                    kAppId);
        ASSERT_EQ(control.Init(), kQvOK);
        EXPECT_FALSE(control.Factory().IsKnownProduct());
        std::vector<u32> supported;
        // Scanning past 11, the highest id expected, also catches a service that is offered by
        // mistake.
        for (u32 id = 0; id < 16; ++id) {
            if (control.IsServiceSupported(id))
                supported.push_back(id);
        }
        EXPECT_EQ(supported, (std::vector<u32>{0, 7, 11}));
    }
}

TEST_F(DriverControlTest, ServicesComeFromTheDriverInstanceWithTheControlsUniqueId)
{
    // Both rows describe the same product and name, so the unique id alone decides: QV-RACK-1 is
    // the id of the published "rack" driver, while QV-RACK-9 belongs to no device in Scenario.
    const struct {
        const char* uniqueId;
        bool found;
    } cases[] = {{"QV-RACK-1", true}, {"QV-RACK-9", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uniqueId);
        // An instance without sub-services, standing in for one that has gone.
        QvZRAudioControlMac control(DriverEntry({{kQvUSBProductID, std::uint64_t{0x4144}},
                                                 {kQvUSBProductName, std::string("Quorvel Rack")},
                                                 {QvZRAudioControlMac::kUniqueIDProperty, std::string(c.uniqueId)}}),
                                    kAppId);
        ASSERT_EQ(control.Init(), kQvOK);
        QvResult status = kQvOK;
        const bool made = control.AcquireService(kQvServiceSecureElement, &status) != nullptr;
        EXPECT_EQ(made, c.found);
        EXPECT_EQ(status, c.found ? kQvOK : kQvDevErrUnavailable);
        // After a match the control has moved from its own bare instance to the published entry of
        // the rack; without a match it must not point there.
        EXPECT_EQ(control.Service() == SimKernelDriver::Of("rack")->Entry(), c.found);
        if (made) {
            EXPECT_EQ(control.ReleaseService(kQvServiceSecureElement), kQvOK);
        }
    }
}

// The search goes depth first through a, b, b's a, b's c and c, and the last match wins. So "a"
// gives the one below b, although the instance has an "a" of its own, while "c" gives the
// instance's own child, which comes after the whole of b.
TEST(DriverControlRegistryTest, TheLastEntryOfANameBelowTheInstanceIsFound)
{
    // instance: a, b (below it: a, c), c
    auto top = DriverEntry({});
    const auto add = [](const std::shared_ptr<QvIORegistryEntry>& parent, const char* name) {
        auto child = QvIORegistryEntry::Create(name, name);
        parent->AddChild(child);
        return child;
    };
    add(top, "a");
    const auto b = add(top, "b");
    const auto a2 = add(b, "a");
    add(b, "c");
    const auto c2 = add(top, "c");
    QvZRAudioControlMac control(top, kAppId);
    EXPECT_EQ(control.FindServiceNamed("a"), a2);
    EXPECT_EQ(control.FindServiceNamed("b"), b);
    EXPECT_EQ(control.FindServiceNamed("c"), c2);
    EXPECT_EQ(control.FindServiceNamed(QvZRAudioControlMac::kDriverClass),
              nullptr);  // the instance itself is not below
    EXPECT_EQ(control.FindServiceNamed("d"), nullptr);
    EXPECT_EQ(control.FindServiceNamed(nullptr), nullptr);
}

// Follows two counts side by side. Two acquires of the MIDI service make its count 2 but take the
// pipe once; GetDrvMsgService adds a use of its own, for 2, which the test gives back itself. The
// pipe's count falls to 0 only with the second release of the MIDI service.
TEST_F(DriverControlTest, ServiceOneHoldsOnePipeAndGivesItBackWithItsLastRelease)
{
    std::shared_ptr<QvZRAudioControlMac> control = Driver("rack");
    // Starts as a failure, so that a call which succeeds without setting the status is noticed.
    // Tests that expect an error start from kQvOK for the same reason.
    QvResult status = kQvErrFailure;
    QvBaseService* midi = control->AcquireService(kQvServiceDirectMidi, &status);
    ASSERT_EQ(status, kQvOK);
    ASSERT_TRUE(dynamic_cast<QvKDirectMidiServiceMac_ch*>(midi));
    EXPECT_EQ(control->AcquireService(kQvServiceDirectMidi, &status), midi);
    EXPECT_EQ(control->UseCount(kQvServiceDirectMidi), 2);
    EXPECT_EQ(control->UseCount(kQvServiceDriverMessages), 1);  // one pipe, taken once

    QvDrvMsgServiceMac* pipe = control->GetDrvMsgService();
    ASSERT_NE(pipe, nullptr);
    // GetDrvMsgService counts as an acquire, so whoever calls it owes one release of
    // kQvServiceDriverMessages.
    EXPECT_EQ(control->UseCount(kQvServiceDriverMessages), 2);
    EXPECT_EQ(control->ReleaseService(kQvServiceDriverMessages), kQvOK);

    EXPECT_EQ(control->ReleaseService(kQvServiceDirectMidi), kQvOK);
    EXPECT_EQ(control->UseCount(kQvServiceDriverMessages), 1);
    EXPECT_EQ(control->ReleaseService(kQvServiceDirectMidi), kQvOK);
    EXPECT_EQ(control->UseCount(kQvServiceDirectMidi), 0);
    EXPECT_EQ(control->UseCount(kQvServiceDriverMessages), 0);
    // Once too often: refused, and nothing more is given back.
    EXPECT_EQ(control->ReleaseService(kQvServiceDirectMidi), kQvDevErrUnavailable);
    EXPECT_EQ(control->UseCount(kQvServiceDriverMessages), 0);
}

// Two threads use the MIDI service and one the pipe, 20 rounds each. As the MIDI service takes the
// pipe for itself, making and dropping one service touches the count of the other, and a lost or
// doubled update would leave a count other than 0 at the end.
TEST_F(DriverControlTest, ThreadsAcquiringAndReleasingShareTheServices)
{
    std::shared_ptr<QvZRAudioControlMac> control = Driver("rack");
    const auto user = [&](u32 id) {
        for (int round = 0; round < 20; ++round) {
            QvResult status = kQvErrFailure;
            QvBaseService* service = control->AcquireService(id, &status);
            EXPECT_NE(service, nullptr);
            EXPECT_EQ(status, kQvOK);
            EXPECT_EQ(control->ReleaseService(id), kQvOK);
        }
    };
    {
        QvBoundedThread midi([&] { user(kQvServiceDirectMidi); });
        QvBoundedThread pipe([&] { user(kQvServiceDriverMessages); });
        // The test's own thread is the second MIDI user. The inner scope ends before the counts
        // are read, so the two thread objects are gone by then.
        user(kQvServiceDirectMidi);
    }
    EXPECT_EQ(control->UseCount(kQvServiceDirectMidi), 0);
    EXPECT_EQ(control->UseCount(kQvServiceDriverMessages), 0);
}

TEST_F(DriverControlTest, ServicesAreMadeOverTheDriversSubServices)
{
    std::shared_ptr<QvZRAudioControlMac> control = Driver("studio");
    QvResult status = kQvErrFailure;
    EXPECT_TRUE(dynamic_cast<QvKernelStelkoServiceMac*>(control->AcquireService(kQvServiceSecureElement, &status)));
    EXPECT_EQ(status, kQvOK);
    EXPECT_EQ(control->ReleaseService(kQvServiceSecureElement), kQvOK);

    // The recording configuration stays once made.
    QvBaseService* config = control->AcquireService(kQvServiceRecordingConfig, &status);
    ASSERT_TRUE(dynamic_cast<QvKHBConfigSvcMac*>(config));
    EXPECT_EQ(control->ReleaseService(kQvServiceRecordingConfig), kQvOK);
    // A count of 0 does not discard this service, unlike what its count might suggest: the next
    // acquire must hand out the same object again.
    EXPECT_EQ(control->UseCount(kQvServiceRecordingConfig), 0);
    EXPECT_EQ(control->AcquireService(kQvServiceRecordingConfig, &status), config);
    EXPECT_EQ(control->ReleaseService(kQvServiceRecordingConfig), kQvOK);
}

// Two different reasons lead to the same answer. The rack's product has no such capability,
// whereas the desk's product 0x4141 is a known one and fails because its driver does not publish
// the sub-service. In both cases the caller gets a null pointer, kQvDevErrUnavailable and no use
// to release.
TEST_F(DriverControlTest, AServiceWithoutItsSubServiceOrCapabilityIsUnavailable)
{
    const struct {
        const char* device;
        u32 id;
    } cases[] = {
        {"rack", kQvServiceRecordingConfig},        // 0x4144 has no recording configuration
        {"no-messages", kQvServiceDriverMessages},  // the driver offers no message pipe
        {"no-messages", kQvServiceDSPFactory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device + std::string(" ") + std::to_string(c.id));
        std::shared_ptr<QvZRAudioControlMac> control = Driver(c.device);
        QvResult status = kQvOK;
        EXPECT_EQ(control->AcquireService(c.id, &status), nullptr);
        EXPECT_EQ(status, kQvDevErrUnavailable);
        EXPECT_EQ(control->UseCount(c.id), 0);
    }
}

// The missing pipe must not make the MIDI service fail. Its release must then not give back a pipe
// that was never taken, hence the second check of the count.
TEST_F(DriverControlTest, MidiWithoutAPipeStillComesFromTheDriver)
{
    std::shared_ptr<QvZRAudioControlMac> control = Driver("no-messages");
    QvResult status = kQvErrFailure;
    ASSERT_TRUE(control->AcquireService(kQvServiceDirectMidi, &status));
    EXPECT_EQ(control->UseCount(kQvServiceDriverMessages), 0);
    EXPECT_EQ(control->ReleaseService(kQvServiceDirectMidi), kQvOK);
    EXPECT_EQ(control->UseCount(kQvServiceDriverMessages), 0);
}

// The name is that of the USB device with a suffix, while the unique id is the interface's own,
// QV-GUITAR-1, also with a suffix. Product id and location are those of the device.
TEST_F(DriverControlTest, TheGuitarInterfaceIsNamedAfterItsDevice)
{
    std::unique_ptr<QvLQControlMac> guitar = Guitar("studio");
    EXPECT_EQ(Text(&QvDeviceControlBaseMac::GetDeviceName, *guitar), "Quorvel Studio Lyrant Interface");
    EXPECT_EQ(UniqueID(*guitar), "QV-GUITAR-1 LQ");
    EXPECT_EQ(guitar->GetUSBProductID(), 0x414B);
    EXPECT_EQ(guitar->GetUSBLocation(), 0x14100000u);
    EXPECT_EQ(guitar->GetESN(), 0u);
}

// Passing a driver to SetDrvMsg makes the guitar take one use of its pipe and share ownership of
// the driver. A repeated call succeeds without adding a use, so the count stays at 1.
TEST_F(DriverControlTest, ASerialInterfaceGuitarHoldsTheDriversPipeWhileItLives)
{
    std::shared_ptr<QvZRAudioControlMac> driver = Driver("studio");
    std::unique_ptr<QvLQControlMac> guitar = Guitar("studio");
    ASSERT_EQ(guitar->SetDrvMsg(driver), kQvOK);
    ASSERT_NE(guitar->DrvMsg(), nullptr);
    EXPECT_EQ(driver->UseCount(kQvServiceDriverMessages), 1);
    EXPECT_EQ(guitar->SetDrvMsg(driver), kQvOK);  // a second pipe is not taken
    EXPECT_EQ(driver->UseCount(kQvServiceDriverMessages), 1);

    QvResult status = kQvErrFailure;
    EXPECT_TRUE(dynamic_cast<QvDirectMidiMac_SPSI*>(guitar->AcquireService(kQvServiceDirectMidi, &status)));
    EXPECT_EQ(status, kQvOK);
    EXPECT_EQ(guitar->ReleaseService(kQvServiceDirectMidi), kQvOK);

    // Observes the driver without keeping it alive; a second shared pointer here would hide
    // whether the guitar holds one.
    const std::weak_ptr<QvZRAudioControlMac> watched = driver;
    driver.reset();  // the description let go; the guitar keeps it for its pipe
    ASSERT_FALSE(watched.expired());
    guitar.reset();
    // Destroying the guitar drops the last reference. Were the driver still alive here, the guitar
    // or its pipe would have left an owner behind.
    EXPECT_TRUE(watched.expired());
}

TEST_F(DriverControlTest, ASerialInterfaceGuitarWithoutAPipeCannotSend)
{
    std::unique_ptr<QvLQControlMac> guitar = Guitar("studio");
    // The status pointer may be null for callers who only look at the returned service.
    auto* midi = dynamic_cast<QvDirectMidiMac_SPSI*>(guitar->AcquireService(kQvServiceDirectMidi, nullptr));
    ASSERT_NE(midi, nullptr);
    // Opening succeeds even without a pipe; the lack of one is reported when bytes are sent.
    ASSERT_EQ(midi->OpenMidiOut(), kQvOK);
    // A MIDI note-on message for channel 1: note 64 at velocity 127.
    const u8 note[] = {0x90, 0x40, 0x7F};
    EXPECT_EQ(midi->SendMIDIBytes(note, sizeof note), kQvErrFailure);
    EXPECT_EQ(guitar->ReleaseService(kQvServiceDirectMidi), kQvOK);
}

// SetDrvMsg answers kQvOK here too, although this guitar does not use the pipe and keeps none. A
// caller can therefore offer the driver to any guitar control and has to look at DrvMsg to learn
// whether it was taken.
TEST_F(DriverControlTest, APipeGuitarGetsThePlainInterfaceMidiEvenWhenAPipeIsKnown)
{
    std::shared_ptr<QvZRAudioControlMac> driver = Driver("bass-amp");
    std::unique_ptr<QvLQControlMac> guitar = Guitar("bass-amp");
    EXPECT_EQ(guitar->SetDrvMsg(driver), kQvOK);
    EXPECT_EQ(guitar->DrvMsg(), nullptr);
    EXPECT_EQ(driver->UseCount(kQvServiceDriverMessages), 0);  // nothing taken that nobody gives back

    QvBaseService* midi = guitar->AcquireService(kQvServiceDirectMidi, nullptr);
    EXPECT_TRUE(dynamic_cast<QvSTDirectMidiMac*>(midi));
    // The cast above would also accept a class derived from QvSTDirectMidiMac, so the serial
    // variant is ruled out separately.
    EXPECT_FALSE(dynamic_cast<QvDirectMidiMac_SPSI*>(midi));
    EXPECT_EQ(guitar->ReleaseService(kQvServiceDirectMidi), kQvOK);
}

// The cut is made in the registry's text and not in the suffix, and it falls between characters,
// so the result stays valid UTF-8.
TEST_F(DriverControlTest, LongRegistryTextsAreCutKeepingTheirSuffixes)
{
    std::shared_ptr<QvZRAudioControlMac> driver = Driver("long");
    EXPECT_EQ(Text(&QvDeviceControlBaseMac::GetDeviceName, *driver), kLongText);
    EXPECT_EQ(UniqueID(*driver), kLongText);

    std::unique_ptr<QvLQControlMac> guitar = Guitar("long");
    const std::string suffix = " Lyrant Interface";
    // The suffix has 17 bytes. With 119 characters of 2 bytes that makes 238 + 17 = 255, which
    // together with the terminator fills the 256-byte buffer; one more character would need 258.
    const std::string name = Text(&QvDeviceControlBaseMac::GetDeviceName, *guitar);
    // 127 characters of 2 bytes do not fit beside the suffix: 119 do.
    EXPECT_EQ(name, Repeated("\xC3\xA9", 119) + suffix);
    // The id's suffix has 3 bytes, so 126 characters fit: 252 + 3 = 255, plus the terminator.
    EXPECT_EQ(UniqueID(*guitar), Repeated("\xC3\xA9", 126) + " LQ");
    // Both ids begin with the same long text. Cutting the end instead would drop the suffix and
    // leave the guitar and the driver with the same id.
    EXPECT_NE(UniqueID(*guitar), UniqueID(*driver));
}

// Init takes ids it does not know without reporting an error. The record then keeps the product id
// but holds zeros and false otherwise, so IsKnownProduct has to be asked before the other values
// mean anything.
TEST(DeviceFactoryTest, TheRecordFollowsTheProductId)
{
    const struct {
        u16 productId;
        bool known;
        u32 swappedId;
        u32 sampleRate;
        bool recordingConfig;
    } cases[] = {
        {0x4141, true, 0x00020008, 48000, true},
        {0x4149, true, 0x00090008, 96000, true},
        {0x4155, true, 0x000E0008, 96000, true},
        {0x4144, true, 0x00050008, 48000, false},
        {0x4642, true, 0x000B0003, 48000, false},
        {0x415A, true, 0x00060014, 48000, true},
        {0x4146, false, 0, 0, false},
        {0x534D, false, 0, 0, false},
        {0xFFFF, false, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.productId);
        // A new factory for each row, so that no value from the row before can make an unknown
        // product look known.
        QvDeviceFactory factory;
        factory.Init(c.productId);
        EXPECT_EQ(factory.ProductId(), c.productId);
        EXPECT_EQ(factory.IsKnownProduct(), c.known);
        EXPECT_EQ(factory.SwappedDeviceId(), c.swappedId);
        EXPECT_EQ(factory.SampleRate(), c.sampleRate);
        EXPECT_EQ(factory.HasRecordingConfig(), c.recordingConfig);
    }
}

enum class Kind { kNone, kSeaTandrel, kStelko, kZRAudio, kLQ };

// The casts are tried in turn and the first match wins; if one control class came to derive from
// another, the derived one would have to be asked first. A new control class needs its own Kind
// here, because an unmatched control gives kNone, just like a null pointer.
Kind KindOf(const QvDeviceControlBaseMac* control)
{
    if (control == nullptr)
        return Kind::kNone;
    if (dynamic_cast<const QvSeaTandrelControlMac*>(control))
        return Kind::kSeaTandrel;
    if (dynamic_cast<const QvStelkoControlMac*>(control))
        return Kind::kStelko;
    if (dynamic_cast<const QvZRAudioControlMac*>(control))
        return Kind::kZRAudio;
    return dynamic_cast<const QvLQControlMac*>(control) ? Kind::kLQ : Kind::kNone;
}

// The product id alone does not decide. 0x4141 gives a QvStelkoControlMac as a USB device, a
// QvZRAudioControlMac as a driver instance and no control as a guitar interface. Nor does the
// choice follow the capability record: 0x534D is unknown to QvDeviceFactory, yet gets a control
// when it arrives as a USB device.
TEST(DeviceControlChoiceTest, TheArrivalAndProductIdChooseTheControl)
{
    using A = QvDeviceArrival;
    const struct {
        A arrival;
        u16 productId;
        Kind kind;
    } cases[] = {
        {A::kUSBDevice, 0x534D, Kind::kSeaTandrel},   {A::kUSBDevice, 0x5044, Kind::kStelko},
        {A::kUSBDevice, 0x4141, Kind::kStelko},       {A::kUSBDevice, 0x5058, Kind::kStelko},
        {A::kUSBDevice, 0x4642, Kind::kNone},         {A::kUSBDevice, 0x4146, Kind::kNone},
        {A::kDriverInstance, 0x4141, Kind::kZRAudio}, {A::kDriverInstance, 0x4642, Kind::kZRAudio},
        {A::kDriverInstance, 0x4650, Kind::kZRAudio}, {A::kDriverInstance, 0x534D, Kind::kNone},
        {A::kDriverInstance, 0x4146, Kind::kNone},    {A::kGuitarInterface, 0x414B, Kind::kLQ},
        {A::kGuitarInterface, 0x4642, Kind::kLQ},     {A::kGuitarInterface, 0x415A, Kind::kLQ},
        {A::kGuitarInterface, 0x4156, Kind::kNone},   {A::kGuitarInterface, 0x4141, Kind::kNone},
    };
    for (const auto& c : cases) {
        // The arrival is cast to int because a scoped enum has no stream output. It is written
        // before std::hex, so just the product id appears in hexadecimal.
        SCOPED_TRACE(testing::Message() << int(c.arrival) << " " << std::hex << c.productId);
        // The registry entry is null and Init is not called: choosing and constructing a control
        // must work from the arrival and the product id alone.
        EXPECT_EQ(KindOf(QvMakeDeviceControl(c.arrival, c.productId, nullptr, kAppId).get()), c.kind);
    }
}

// Which services each control supports, by control and product id.
TEST(DeviceControlServicesTest, EachControlSupportsItsServices)
{
    // Driver controls need a registry entry and a successful Init, since their services depend on
    // the product id read there. The result is returned as a base pointer so that it fits in one
    // table with the other kinds.
    const auto driver = [](u16 productId) {
        auto control = std::make_unique<QvZRAudioControlMac>(
            DriverEntry({{kQvUSBProductID, std::uint64_t{productId}},
                         {kQvUSBProductName, std::string("Unit")},
                         {QvZRAudioControlMac::kUniqueIDProperty, std::string("U")}}),
            kAppId);
        EXPECT_EQ(control->Init(), kQvOK);
        return std::unique_ptr<QvDeviceControlBaseMac>(std::move(control));
    };
    // Each row owns its control, which lives until the test ends. The first three are made without
    // an entry and not initialised, so their answers cannot depend on a product id.
    const struct {
        const char* what;
        std::unique_ptr<QvDeviceControlBaseMac> control;
        std::vector<u32> supported;
    } cases[] = {
        {"guitar box", std::make_unique<QvSeaTandrelControlMac>(nullptr), {0, 1}},
        {"secure element", std::make_unique<QvStelkoControlMac>(nullptr), {0, 1}},
        {"guitar interface", std::make_unique<QvLQControlMac>(nullptr), {1}},
        {"driver 0x4141", driver(0x4141), {0, 1, 2, 3, 4, 5, 7, 11}},
        {"driver 0x4142", driver(0x4142), {0, 1, 2, 3, 4, 5, 6, 7, 11}},
        {"driver 0x4144", driver(0x4144), {0, 1, 2, 3, 5, 7, 11}},
        {"driver 0x414A", driver(0x414A), {0, 2, 4, 7, 11}},
        {"driver 0x414B", driver(0x414B), {0, 2, 4, 7, 11}},
        {"driver 0x4642", driver(0x4642), {0, 1, 2, 7, 11}},
        {"driver 0x4750", driver(0x4750), {0, 1, 2, 3, 5, 7, 11}},
        {"driver 0x5057", driver(0x5057), {0, 1, 2, 7, 11}},
        {"driver 0x4146", driver(0x4146), {0, 7, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u32> supported;
        // The range goes well beyond 11, the highest id in the table, so that an extra service
        // fails the comparison as surely as a missing one.
        for (u32 id = 0; id < 40; ++id) {
            if (c.control->IsServiceSupported(id))
                supported.push_back(id);
        }
        EXPECT_EQ(supported, c.supported);
    }
}

}  // namespace
