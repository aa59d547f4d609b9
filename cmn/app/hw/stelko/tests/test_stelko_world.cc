// The secure element's access object over the simulated driver, through the
// program's USB device list as the device object reaches it: ESN per
// product, the date at Open only while the device asks for it, a transfer
// there and back, and the device unplugged.
#include "QvStelkoHW.h"

#include "QvClockScale.h"
#include "QvDeviceCodes.h"
#include "QvListedUsbDevice.h"
#include "QvSimTestWorld.h"
#include "QvWaitUntil.h"
#include "SimSecureElementModels.h"
#include "services/QvStelkoElement.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

// The two devices differ where the tests look: the rack's element has a status of 4 and is
// expected to take a date, while the floor's has no status and is expected to take none. The
// floor's element does have an ESN, yet the access object is expected to report 0 for that
// product.
const char kScenario[] = R"(<quorvel-sim>
<device id="rack">
  <usb product="0x4650" location="0x14100000" name="Quorvel Rack" served="driver"/>
  <driver unique-id="RACK"/>
  <secure-element esn="0x0A0B0C0D" version="2.05" status="4" iop-version="0.31" iop-checksum="0x1234"/>
</device>
<device id="floor">
  <usb product="0x5057" location="0x14200000" name="Quorvel Floor" served="driver"/>
  <driver unique-id="FLOOR"/>
  <secure-element esn="0x01020304" version="2.05" iop-version="0.31" iop-checksum="0x1234"/>
</device>
</quorvel-sim>
)";

class StelkoWorldTest : public QvClockScaleTest {
protected:
    void SetUp() override
    {
        // The simulated world has to be running before the manager is initialised against it.
        ASSERT_TRUE(world.Started()) << world.Error();
        ASSERT_EQ(manager.Initialize(PzDevice::kUpdaterAppId), kQvOK);
    }
    void TearDown() override { manager.Terminate(); }

    QvUSBDevice* Product(u16 product) { return QvListedUsbDevice(manager, product); }

    // Declared before the manager, so the manager is destroyed first, while the world it talks to
    // still exists.
    QvSimTestWorld world{kScenario};
    QvUSBDeviceManager manager;
};

TEST_F(StelkoWorldTest, ESNAndDateThroughTheDriver)
{
    // A pinned calendar makes the written date predictable: 0x61A2B3C4 is read back low byte first
    // as C4 B3 A2 61.
    QvClock::PinCalendarTime(0x61A2B3C4);
    struct Row {
        const char* id;
        u16 product;
        u32 esn;
        std::vector<u8> date;
        std::vector<u32> dates;  // as the device took them
    };
    const Row rows[] = {
        {"rack", 0x4650, 0x0A0B0C0D, {0xC4, 0xB3, 0xA2, 0x61}, {0x61A2B3C4}},
        // No date asked for: the erased bytes stay.
        {"floor", 0x5057, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {}},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message, as both rows run through the same checks.
        SCOPED_TRACE(row.id);
        QvUSBDevice* device = Product(row.product);
        ASSERT_NE(device, nullptr);
        // The simulator's own view of the element, against which the results that came through the
        // driver are checked.
        const SimSecureElementModel* element = world.World().SecureElement(row.id);
        ASSERT_NE(element, nullptr);
        QvStelkoHW hw(device, 10);
        ASSERT_EQ(hw.Open(), kQvOK);
        EXPECT_TRUE(hw.IsPresent());
        EXPECT_EQ(hw.GetESN(false), row.esn);
        EXPECT_NE(hw.GetVersion(false).GetVersion(), 0u);
        u8 date[4] = {};
        u32 count = 0;
        ASSERT_EQ(hw.ReadFirmware(QvStelkoElement::kDateAddress, date, 4, count, nullptr, nullptr, false), kQvOK);
        EXPECT_EQ(std::vector<u8>(date, date + 4), row.date);
        // Compares the whole list of dates the device took, so a second write of the same date
        // would fail here too.
        EXPECT_EQ(element->Dates(), row.dates);
        ASSERT_EQ(hw.Close(), kQvOK);
        // The date took the request away: opening again writes none.
        ASSERT_EQ(hw.Open(), kQvOK);
        ASSERT_EQ(hw.Close(), kQvOK);
        EXPECT_EQ(element->Dates(), row.dates);
    }
    QvClock::PinCalendarTime(0);
}

TEST_F(StelkoWorldTest, ATransferThereAndBack)
{
    QvStelkoHW hw(Product(0x4650), 10);
    ASSERT_EQ(hw.Open(), kQvOK);
    std::vector<u8> data(100);
    // The bytes run from 7 to 106 with no wrap and no zero, so a buffer left at its initial zeros
    // cannot pass for the data read back.
    std::iota(data.begin(), data.end(), u8(7));
    u32 count = 0;
    ASSERT_EQ(hw.WriteFirmwareAndVerify(0x1000, data.data(), 100, count, nullptr, nullptr, false), kQvOK);
    EXPECT_EQ(count, 100u);
    std::vector<u8> back(100);
    ASSERT_EQ(hw.ReadFirmware(0x1000, back.data(), 100, count, nullptr, nullptr, false), kQvOK);
    EXPECT_EQ(back, data);
}

TEST_F(StelkoWorldTest, AnUnpluggedDeviceIsNotPresent)
{
    QvUSBDevice* device = Product(0x4650);
    QvStelkoHW hw(device, 10);
    ASSERT_EQ(hw.Open(), kQvOK);
    ASSERT_TRUE(world.World().Unplug("rack"));
    // Polled rather than checked once, because the removal may reach the object some time after
    // Unplug returns.
    ASSERT_TRUE(QvWaitUntil([&] { return !hw.IsPresent(); }));
    u8 buffer[8] = {};
    u32 count = 0;
    // The object was opened while the device was there; a read after the removal has to report the
    // missing device and not a lock or transfer error.
    EXPECT_EQ(hw.ReadFirmware(0, buffer, 8, count, nullptr, nullptr, false), kQvDevErrNoDevice);
}

}  // namespace
