// The USB device list against the simulated bus and the device manager: the
// first list and the kind of each object, the library unit's counting, the
// callbacks, unplug and replug, the order within a pass, a served device
// unplugged and back before the device manager hears of it, and the objects
// retired when a device's description appears late or another unit takes
// the port.
#include "QvClockScale.h"
#include "QvDeviceDescription.h"
#include "QvDeviceManagerMac.h"
#include "QvDeviceMgrBase.h"
#include "QvSimTestWorld.h"
#include "QvThreadCreateHook.h"
#include "QvUsbVendorId.h"
#include "SimUsbBus.h"
#include "support/QvUSBDeviceEvents.h"
#include "support/QvUSBListWorld.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDescriptionBinding.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"
#include "usb/QvUSBDevice_ClassComp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

constexpr u32 kAppId = PzDevice::kUpdaterAppId;

// These must match the location attributes in the scenarios, since the tests look devices up by
// port.
constexpr u32 kStudio = 0x14100000;
constexpr u32 kPedal = 0x14200000;
constexpr u32 kGuitarBox = 0x14300000;
constexpr u32 kForeign = 0x14400000;
constexpr u32 kHub = 0x14500000;
constexpr u32 kNameless = 0x14600000;
constexpr u32 kOdd = 0x14700000;
constexpr u32 kLate = 0x14800000;
constexpr u32 kForeignDriven = 0x14900000;
// No device in the scenario sits here; tests move a unit to this port to see how the list treats a
// change of place.
constexpr u32 kElsewhere = 0x14A00000;
constexpr u32 kNewcomer = 0x14B00000;

// The units differ in what decides their kind: whether a driver serves them, the vendor, the
// product and the device class. The lookalike has the studio's product number under another
// vendor. Late and newcomer start absent so that tests can plug them in, and only newcomer has a
// driver and therefore a description that can arrive after it.
const char* const kScenario = R"(<quorvel-sim>
<driver-bundle id="com.quorvel.driver.zraudio" version="4.2.1"/>
<device id="studio">
  <usb product="0x414B" location="0x14100000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="QV-STUDIO-1"/>
  <guitar-interface unique-id="QV-GUITAR-1"/>
</device>
<device id="pedal">
  <usb product="0x5057" location="0x14200000" name="Quorvel Pedal"/>
  <secure-element esn="0x00012345" version="1.10" iop-version="0.20" iop-checksum="0x4C2A"/>
</device>
<device id="guitar-box">
  <usb product="0x534D" location="0x14300000" name="Quorvel Guitar Box"/>
  <secure-element esn="0x00054321" version="2.05" iop-version="0.31" iop-checksum="0x1234"/>
</device>
<device id="foreign">
  <usb vendor="0x046D" product="0xC52B" location="0x14400000" name="Receiver"/>
  <hid in-size="32" out-size="32"/>
</device>
<device id="hub">
  <usb vendor="0x05E3" product="0x0608" location="0x14500000" name="USB Hub" class="9"/>
</device>
<device id="nameless">
  <usb vendor="0x046D" product="0xC077" location="0x14600000" name=""/>
</device>
<device id="odd">
  <usb product="0x415B" location="0x14700000" name="Quorvel Odd" served="driver"/>
  <driver unique-id="QV-ODD-1"/>
</device>
<device id="late" present="false">
  <usb product="0x5044" location="0x14800000" name="Quorvel Late"/>
</device>
<device id="foreign-driven">
  <usb vendor="0x046D" product="0x414B" location="0x14900000" name="Lookalike" served="driver"/>
  <driver unique-id="QV-LOOKALIKE"/>
</device>
<device id="newcomer" present="false">
  <usb product="0x4144" location="0x14B00000" name="Quorvel Rack" served="driver"/>
  <driver unique-id="QV-RACK-1"/>
</device>
</quorvel-sim>
)";

class UsbDeviceListTest : public QvUSBListWorldTest {
protected:
    // Takes the scenario as an argument so that a derived fixture can run the same setup on other
    // devices.
    explicit UsbDeviceListTest(const char* scenario = kScenario) : QvUSBListWorldTest(scenario) {}

    // Where the device manager's notifications arrive: holding it makes the
    // detector's pass come first.
    static std::shared_ptr<QvIONotificationPort> DeviceManagerPort()
    {
        // Gives null when there is no device manager of this class, so the tests that hold the
        // port assert it first.
        auto* deviceManager = dynamic_cast<QvDeviceManagerMac*>(QvDeviceMgrBase::GetInstance());
        return deviceManager ? deviceManager->NotificationPort() : nullptr;
    }
};

TEST_F(UsbDeviceListTest, TheFirstListHoldsEveryDeviceButHubsWithItsKind)
{
    QvVersion installed;
    // The same version as the driver bundle in the scenario, which rows with a driver are expected
    // to report.
    installed.SetVersionNum("4.2.1");
    struct Row {
        u32 location;
        const char* name;
        // Stands for two checks at once: the object has a description, and it is not the
        // class-compliant type. It does not follow from the driver version, since the odd unit and
        // the lookalike report one without being served.
        bool driverServed;
        u32 driverVersion;
    };
    const Row rows[] = {
        {kStudio, "Quorvel Studio", true, installed.GetVersion()},
        // The guitar box's description carries the guitar family, yet serves it.
        {kGuitarBox, "Quorvel Guitar Box", true, 0xFFFFFFFF},
        // No description of the pedal: the device manager does not watch it.
        {kPedal, "Quorvel Pedal", false, 0},
        {kForeign, "Receiver", false, 0},
        {kNameless, "", false, 0},
        // Described with a device id the detector's table does not give 0x415B.
        {kOdd, "Quorvel Odd", false, installed.GetVersion()},
        // Another vendor's device stays class-compliant even with a description.
        {kForeignDriven, "Lookalike", false, installed.GetVersion()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QvUSBDevice* device = At(row.location);
        ASSERT_NE(device, nullptr);
        EXPECT_STREQ(device->info.name, row.name);
        EXPECT_EQ(device->GetDescription() != nullptr, row.driverServed);
        EXPECT_EQ(dynamic_cast<QvUSBDevice_ClassComp*>(device) == nullptr, row.driverServed);
        EXPECT_EQ(device->info.driverVersion.GetVersion(), row.driverVersion);
    }
    EXPECT_EQ(At(kHub), nullptr);
    EXPECT_EQ(At(kLate), nullptr);
    // With every row found above, an equal size also rules out extra entries and duplicates.
    EXPECT_EQ(List().size(), std::size(rows));
}

TEST_F(UsbDeviceListTest, GetDeviceListReplacesWhatTheArrayHeld)
{
    QvUSBINFO info;
    QvUSBDevice_ClassComp outsider(info);
    QvArray<QvUSBDevice*> array(8, 8);
    // Two entries are put in beforehand; the call has to discard both and not append the list
    // after them.
    array.Append(&outsider);
    array.Append(&outsider);
    manager.GetDeviceList(array);
    const std::vector<QvUSBDevice*> expected = List();
    ASSERT_EQ(array.GetCount(), expected.size());
    for (u32 i = 0; i < array.GetCount(); ++i)
        EXPECT_EQ(*array.Get(i), expected[i]);
    // Passing through the array must not make a device connected that the manager never listed.
    EXPECT_FALSE(outsider.IsConnected());
}

TEST_F(UsbDeviceListTest, OneCallbackRegisteredTwiceIsCalledTwice)
{
    QvUSBDeviceEvents events;
    const u32 first = manager.RegisterCallback(QvUSBDeviceEvents::Record, &events);
    const u32 second = manager.RegisterCallback(QvUSBDeviceEvents::Record, &events);
    EXPECT_GE(first, 1u);
    EXPECT_EQ(second, first + 1);
    // An id that was never given out must remove nothing, which the two events after the next plug
    // confirm.
    manager.UnregisterCallback(second + 100);

    ASSERT_TRUE(world.World().Plug("late"));
    // One plug gives two events, one for each registration, though function and context are the
    // same.
    ASSERT_TRUE(events.WaitFor(2));
    QvUSBDevice* late = At(kLate);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(events.Events(), (std::vector<QvUSBDeviceEvent>{{late, true}, {late, true}}));

    manager.UnregisterCallback(first);
    ASSERT_TRUE(world.World().Unplug("late"));
    // With one registration left the unplug adds a single event, so the total is 3 and not 4.
    ASSERT_TRUE(events.WaitFor(3));
    ASSERT_TRUE(QvWaitUntil([&] { return At(kLate) == nullptr; }));
    EXPECT_EQ(events.Events().back(), (QvUSBDeviceEvent{late, false}));
    manager.UnregisterCallback(second);
    // Nothing more may arrive once the second registration is gone.
    EXPECT_EQ(events.Events().size(), 3u);
}

TEST_F(UsbDeviceListTest, AReturningDeviceKeepsItsObjectOnlyInTheSamePort)
{
    QvUSBDeviceEvents events;
    const u32 id = manager.RegisterCallback(QvUSBDeviceEvents::Record, &events);
    QvUSBDevice* pedal = At(kPedal);
    ASSERT_NE(pedal, nullptr);

    ASSERT_TRUE(world.World().Unplug("pedal"));
    ASSERT_TRUE(events.WaitFor(1));
    ASSERT_TRUE(world.World().Plug("pedal"));
    ASSERT_TRUE(events.WaitFor(2));
    EXPECT_EQ(events.Events(), (std::vector<QvUSBDeviceEvent>{{pedal, false}, {pedal, true}}));
    // The same pointer comes back after the unplug and replug, so a client that kept it can go on
    // using it.
    EXPECT_EQ(At(kPedal), pedal);

    // Seen from the list a move is a removal at the old port and an arrival at the new one, which
    // brings the total to four events.
    ASSERT_TRUE(world.World().Replug("pedal", kElsewhere));
    ASSERT_TRUE(events.WaitFor(4));
    QvUSBDevice* moved = At(kElsewhere);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, pedal);
    EXPECT_EQ(At(kPedal), nullptr);
    const std::vector<QvUSBDeviceEvent> seen = events.Events();
    // Skips the two events of the first round and compares only the pair caused by the move.
    EXPECT_EQ(std::vector<QvUSBDeviceEvent>(seen.begin() + 2, seen.end()),
              (std::vector<QvUSBDeviceEvent>{{pedal, false}, {moved, true}}));
    // The old object stays owned: its record is still readable.
    EXPECT_EQ(pedal->info.locationId, kPedal);
    manager.UnregisterCallback(id);
}

TEST_F(UsbDeviceListTest, APassReportsRemovalsBeforeArrivals)
{
    QvUSBDeviceEvents events;
    const u32 id = manager.RegisterCallback(QvUSBDeviceEvents::Record, &events);
    QvUSBDevice* pedal = At(kPedal);
    const std::shared_ptr<SimUsbBus> bus = SimUsbBus::Current();
    ASSERT_TRUE(bus);
    const std::shared_ptr<QvIONotificationPort> port = manager.DetectorPort();
    ASSERT_TRUE(port);
    // The device manager's port is held too: its "connected" notice for the
    // newcomer would otherwise start a pass between the two changes. A pass
    // still queued from start-up may run between them all the same; the
    // unplug comes first so that such a split cannot reorder the reports.
    const std::shared_ptr<QvIONotificationPort> managerPort = DeviceManagerPort();
    ASSERT_TRUE(managerPort);
    // While the ports are held the unplug and the plug pile up, so that one pass can find both
    // changes and has to choose the order in which it reports them.
    bus->HoldNotifications(port, true);
    bus->HoldNotifications(managerPort, true);
    ASSERT_TRUE(world.World().Unplug("pedal"));
    ASSERT_TRUE(world.World().Plug("late"));
    bus->HoldNotifications(port, false);
    bus->HoldNotifications(managerPort, false);
    ASSERT_TRUE(events.WaitFor(2));
    const std::vector<QvUSBDeviceEvent> seen = events.Events();
    // The pedal's removal comes first; if arrivals were reported before removals, the late device
    // would stand here.
    EXPECT_EQ(seen[0], (QvUSBDeviceEvent{pedal, false}));
    EXPECT_EQ(seen[1], (QvUSBDeviceEvent{At(kLate), true}));
    manager.UnregisterCallback(id);
}

TEST_F(UsbDeviceListTest, ADeviceSeenBeforeItsDescriptionIsServedOnceTheDescriptionAppears)
{
    QvUSBDeviceEvents events;
    const u32 id = manager.RegisterCallback(QvUSBDeviceEvents::Record, &events);
    const std::shared_ptr<SimUsbBus> bus = SimUsbBus::Current();
    const std::shared_ptr<QvIONotificationPort> port = DeviceManagerPort();
    ASSERT_TRUE(port);
    // The device manager hears of the unit only after the detector's pass.
    bus->HoldNotifications(port, true);
    ASSERT_TRUE(world.World().Plug("newcomer"));
    ASSERT_TRUE(events.WaitFor(1));
    // This object was made while no description existed, so it is not served by the driver. It is
    // kept to check later that another object takes its place.
    QvUSBDevice* early = events.Events()[0].device;
    EXPECT_EQ(early->info.locationId, kNewcomer);
    EXPECT_EQ(early->GetDescription(), nullptr);
    bus->HoldNotifications(port, false);
    // Three events in all: the early object's arrival, its removal and the arrival of the served
    // one.
    ASSERT_TRUE(events.WaitFor(3));

    const std::vector<QvUSBDeviceEvent> seen = events.Events();
    QvUSBDevice* served = seen[2].device;
    // The old object is reported gone before its successor arrives, so a client following the
    // events never counts two devices at one port.
    EXPECT_EQ(seen[1], (QvUSBDeviceEvent{early, false}));
    EXPECT_EQ(seen[2], (QvUSBDeviceEvent{served, true}));
    EXPECT_EQ(QvServedUniqueId(served), "QV-RACK-1");
    EXPECT_TRUE(served->IsConnected());
    EXPECT_EQ(At(kNewcomer), served);
    // The retired object stays owned until Terminate.
    EXPECT_EQ(early->info.locationId, kNewcomer);
    manager.UnregisterCallback(id);
}

TEST_F(UsbDeviceListTest, AUnitBackInAnotherPortBeforeItsDescriptionReconnectsIsServedAtOnceAndReportedOnceItIs)
{
    QvUSBDeviceEvents events;
    const u32 id = manager.RegisterCallback(QvUSBDeviceEvents::Record, &events);
    const std::shared_ptr<SimUsbBus> bus = SimUsbBus::Current();
    const std::shared_ptr<QvIONotificationPort> port = DeviceManagerPort();
    ASSERT_TRUE(port);
    // Taken while the unit is connected. The description outlives the unplug, so it can be asked
    // below whether it has lost its connection.
    const QvDeviceDescription* description = At(kStudio)->GetDescription();
    ASSERT_NE(description, nullptr);
    ASSERT_TRUE(world.World().Unplug("studio"));
    ASSERT_TRUE(events.WaitFor(1));
    // The device manager must have handled the unplug before its port is held, or the description
    // would still count as connected when the unit returns.
    ASSERT_TRUE(QvWaitUntil([&] { return !description->IsConnected(); }));
    bus->HoldNotifications(port, true);
    ASSERT_TRUE(world.World().Replug("studio", kElsewhere));
    // Waits on the list and not on the events, because the arrival is not reported while the
    // description has no control.
    ASSERT_TRUE(QvWaitUntil([&] { return At(kElsewhere) != nullptr; }));
    QvUSBDevice* back = At(kElsewhere);
    // The unit is matched to its description by its unique id, so it is served by the right one
    // although the port is new.
    EXPECT_EQ(QvServedUniqueId(back), "QV-STUDIO-1");
    // Not usable before the device manager gives its description a control:
    // its arrival waits for that.
    EXPECT_FALSE(back->IsConnected());
    EXPECT_EQ(events.Events().size(), 1u);
    bus->HoldNotifications(port, false);
    ASSERT_TRUE(events.WaitFor(2));
    EXPECT_EQ(events.Events()[1], (QvUSBDeviceEvent{back, true}));
    EXPECT_TRUE(back->IsConnected());
    EXPECT_EQ(At(kElsewhere), back);
    manager.UnregisterCallback(id);
    // Still two after the callback is removed: the removal and one arrival, with no second report
    // when the description reconnected.
    EXPECT_EQ(events.Events().size(), 2u);
}

TEST_F(UsbDeviceListTest, AServedDeviceOutAndBackBeforeTheDeviceManagerHearsKeepsItsObject)
{
    QvUSBDeviceEvents events;
    const u32 id = manager.RegisterCallback(QvUSBDeviceEvents::Record, &events);
    QvUSBDevice* studio = At(kStudio);
    ASSERT_NE(studio, nullptr);
    ASSERT_TRUE(studio->IsConnected());
    QvDeviceDescription* description = studio->GetDescription();
    const std::shared_ptr<SimUsbBus> bus = SimUsbBus::Current();
    const std::shared_ptr<QvIONotificationPort> port = DeviceManagerPort();
    ASSERT_TRUE(port);
    // The device manager's thread hears of the unplug and the plug only after
    // the list has reported both: its description still holds the control of
    // the unit that left.
    bus->HoldNotifications(port, true);
    ASSERT_TRUE(world.World().Unplug("studio"));
    ASSERT_TRUE(events.WaitFor(1));
    EXPECT_EQ(events.Events()[0], (QvUSBDeviceEvent{studio, false}));
    // The two states differ here on purpose of the hold: the description still counts as
    // connected, while the list already knows that the unit has left.
    EXPECT_TRUE(description->IsConnected());
    EXPECT_FALSE(studio->IsConnected());
    ASSERT_TRUE(world.World().Plug("studio"));
    ASSERT_TRUE(events.WaitFor(2));
    EXPECT_EQ(events.Events()[1], (QvUSBDeviceEvent{studio, true}));
    // The unit is back in the same port with the same identity, so the object is kept and its
    // description need not have caught up.
    EXPECT_EQ(At(kStudio), studio);
    bus->HoldNotifications(port, false);
    ASSERT_TRUE(QvWaitUntil([&] {
        u32 location = 0;
        // The location is compared only when the call says there is one, since otherwise the
        // variable holds just its initial 0.
        return QvConnectedLocation(*description, location) && location == kStudio;
    }));
    EXPECT_TRUE(studio->IsConnected());
    EXPECT_EQ(At(kStudio), studio);
    manager.UnregisterCallback(id);
    // When the device manager catches up it must not cause another removal or arrival.
    EXPECT_EQ(events.Events().size(), 2u);
}

TEST_F(UsbDeviceListTest, WithoutANotificationThreadTheFirstListIsStillBuilt)
{
    // The fixture has already started the list with its thread, so it is ended first to make
    // Initialize create a thread again.
    manager.Terminate();
    // EAGAIN is what pthread_create returns when the system has no resources for another thread.
    QvSetThreadCreateHook([] { return EAGAIN; });
    const QvResult initialized = manager.Initialize(kAppId);
    // Taken out straight after the call so that threads created later start normally.
    QvSetThreadCreateHook(nullptr);
    EXPECT_EQ(initialized, kQvOK);
    // Without the thread there is no port and so no later notifications, but Initialize still
    // succeeds and the devices present are listed.
    EXPECT_EQ(manager.DetectorPort(), nullptr);
    EXPECT_NE(At(kPedal), nullptr);
}

// Two units of one product with the same name, so only unique id, serial data and port tell them
// apart. Matching by product alone could give a unit the other's description.
const char* const kTwoUnits = R"(<quorvel-sim>
<device id="unit-a">
  <usb product="0x414B" location="0x14100000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="QV-UNIT-A"/>
  <secure-element esn="0x0000A001" version="1.00" iop-version="0.10" iop-checksum="0x1111"/>
</device>
<device id="unit-b">
  <usb product="0x414B" location="0x14200000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="QV-UNIT-B"/>
  <secure-element esn="0x0000B002" version="1.00" iop-version="0.10" iop-checksum="0x2222"/>
</device>
</quorvel-sim>
)";

// Adds only the other scenario. The tests of the base fixture are not run again for a derived one.
class TwoUnitsTest : public UsbDeviceListTest {
protected:
    TwoUnitsTest() : UsbDeviceListTest(kTwoUnits) {}
};

TEST_F(TwoUnitsTest, EachUnitIsServedThroughItsOwnDescription)
{
    EXPECT_EQ(QvServedUniqueId(At(0x14100000)), "QV-UNIT-A");
    EXPECT_EQ(QvServedUniqueId(At(0x14200000)), "QV-UNIT-B");
}

TEST_F(TwoUnitsTest, AnotherUnitInTheSamePortGetsItsOwnObject)
{
    QvUSBDeviceEvents events;
    const u32 id = manager.RegisterCallback(QvUSBDeviceEvents::Record, &events);
    QvUSBDevice* first = At(0x14100000);
    ASSERT_TRUE(world.World().Unplug("unit-a"));
    ASSERT_TRUE(events.WaitFor(1));
    // Unit B leaves its own port before it appears in unit A's, so both objects are out of use
    // when the swap happens.
    ASSERT_TRUE(world.World().Unplug("unit-b"));
    ASSERT_TRUE(events.WaitFor(2));
    ASSERT_TRUE(world.World().Replug("unit-b", 0x14100000));
    // Waits for the identity at the port and not for a number of events, because an object can be
    // replaced when its description turns up late.
    ASSERT_TRUE(QvWaitUntil([&] { return QvServedUniqueId(At(0x14100000)) == "QV-UNIT-B"; }));
    QvUSBDevice* swapped = At(0x14100000);
    // The port alone is not enough to reuse an object: a different unit gets a new one, while the
    // first keeps unit A's identity, as checked at the end.
    EXPECT_NE(swapped, first);
    EXPECT_TRUE(swapped->IsConnected());
    // The last word on the port is the new unit's arrival.
    ASSERT_TRUE(QvWaitUntil([&] { return events.Events().back() == QvUSBDeviceEvent{swapped, true}; }));
    EXPECT_EQ(QvServedUniqueId(first), "QV-UNIT-A");
    manager.UnregisterCallback(id);
}

// Starts only the simulated world and leaves the list alone, because the test makes every Init and
// Terminate call itself and needs the count to begin at none.
class UnitCountTest : public QvClockScaleTest {
protected:
    void SetUp() override { ASSERT_TRUE(world.Started()) << world.Error(); }
    QvSimTestWorld world{kScenario};
};

TEST_F(UnitCountTest, OnlyTheLastTerminateEndsTheList)
{
    QvUSBDeviceManager& manager = *PzDevice::GetUSBDeviceManager();
    EXPECT_EQ(PzDevice::GetVersion().GetVersion(), [] {
        QvVersion version;
        version.SetVersionNum("3.90");
        return version.GetVersion();
    }());
    // Two calls bring the count to 2. The first Terminate lowers it to 1, and both the list and
    // the notification port stay; the second lowers it to 0 and ends both.
    EXPECT_EQ(PzDevice::Init(kAppId), kQvOK);
    EXPECT_EQ(PzDevice::Init(kAppId), kQvOK);
    EXPECT_FALSE(QvListedDevices(manager).empty());
    EXPECT_EQ(PzDevice::Terminate(), kQvOK);
    EXPECT_FALSE(QvListedDevices(manager).empty());
    EXPECT_NE(manager.DetectorPort(), nullptr);
    EXPECT_EQ(PzDevice::Terminate(), kQvOK);
    EXPECT_TRUE(QvListedDevices(manager).empty());
    EXPECT_EQ(manager.DetectorPort(), nullptr);
    // One call too many still returns kQvOK and must not push the count below none, or the next
    // Init would only bring it back to zero.
    EXPECT_EQ(PzDevice::Terminate(), kQvOK);
    // The count stayed at none: one Init starts the list again.
    EXPECT_EQ(PzDevice::Init(kAppId), kQvOK);
    EXPECT_FALSE(QvListedDevices(manager).empty());
    EXPECT_EQ(PzDevice::Terminate(), kQvOK);
    EXPECT_TRUE(QvListedDevices(manager).empty());
}

}  // namespace
