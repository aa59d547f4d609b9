// The secure element of a USB device opened directly, against the simulated
// bus's device models: the guitar box's version and status in its memory,
// the three-byte request of the others, reads and writes of 1 to 8 bytes,
// the bounded busy poll, short transfers and devices not open.
#include "services/QvStelkoServiceMac.h"

#include "QvClockScale.h"
#include "QvDeviceCodes.h"
#include "QvIOUSB.h"
#include "QvSimTestWorld.h"
#include "SimUsbBus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// The box's element states version 2.05 and status 1, while its memory at 0xFF00 holds 12 34 07.
// Because the two differ, a test can tell which of them the service has read. The pedal has no
// such bytes.
const char kScenario[] = R"(<quorvel-sim>
<device id="box">
  <usb product="0x534D" location="0x14300000" name="Quorvel Guitar Box" serial="GB0001"/>
  <secure-element esn="0x54321" version="2.05" status="1" iop-version="0.31" iop-checksum="0x1234">
    <bytes at="0xFF00">12 34 07</bytes>
  </secure-element>
</device>
<device id="pedal">
  <usb product="0x5057" location="0x14200000" name="Quorvel Pedal"/>
  <secure-element esn="2" version="1.10" status="3" iop-version="0.20" iop-checksum="0x4C2A"/>
</device>
</quorvel-sim>
)";

class StelkoUsbServiceTest : public QvClockScaleTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(world.Started()) << world.Error();
        // The steps depend on each other: the bus has to be running before a device entry can be
        // looked up, and the device is opened before a service is built on its raw pointer.
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_EQ(QvIOUSBDevice::Create(SimUsbBus::Current()->DeviceEntry(kIds[i]), devices[i]),
                      kQvIOReturnSuccess);
            ASSERT_EQ(devices[i]->Open(), kQvIOReturnSuccess);
            services[i] = std::make_unique<QvStelkoServiceMac>(devices[i].get(), &open);
        }
    }

    QvStelkoServiceMac& Box() { return *services[0]; }
    QvStelkoServiceMac& Pedal() { return *services[1]; }

    // Reads the simulated device's memory directly, not through the service, so a write can be
    // checked without relying on ReadEEProm.
    Bytes Memory(const char* id, u32 at, u32 count)
    {
        Bytes bytes(count);
        EXPECT_TRUE(world.World().Memory(id)->Read(at, bytes.data(), count));
        return bytes;
    }

    // The order fixes the indices that Box() and Pedal() use.
    static constexpr const char* kIds[2] = {"box", "pedal"};
    QvSimTestWorld world{kScenario};
    std::shared_ptr<QvIOUSBDevice> devices[2];
    bool open = true;  // the control's open flag
    // Declared last and so destroyed first: the services hold raw pointers to the devices and to
    // the open flag above, and the world they all run in goes last.
    std::unique_ptr<QvStelkoServiceMac> services[2];
};

TEST_F(StelkoUsbServiceTest, TheGuitarBoxKeepsVersionAndStatusInItsMemory)
{
    u16 version = 0;
    ASSERT_EQ(Box().GetVersion(version), kQvOK);
    // The two bytes at 0xFF00 are read high byte first, so 12 34 gives 0x1234; the third byte, 07,
    // is the status.
    EXPECT_EQ(version, 0x1234);
    u8 status = 0;
    ASSERT_EQ(Box().GetStatus(status), kQvOK);
    EXPECT_EQ(status, 0x07);
}

TEST_F(StelkoUsbServiceTest, OtherProductsAnswerTheThreeByteRequest)
{
    QvStelkoServiceMac& service = Pedal();
    u16 version = 0;
    ASSERT_EQ(service.GetVersion(version), kQvOK);
    // The version "1.10" in the scenario arrives as 0x1100, and the status is the 3 given there.
    EXPECT_EQ(version, 0x1100);
    u8 status = 0;
    ASSERT_EQ(service.GetStatus(status), kQvOK);
    EXPECT_EQ(status, 3);
    // The defaults stay for what the USB path does not offer.
    u16 unused = 0;
    EXPECT_EQ(service.GetIOPVersion(unused), kQvErrNotImplemented);
    EXPECT_EQ(service.GetIOPChecksum(unused), kQvErrNotImplemented);
}

TEST_F(StelkoUsbServiceTest, ReadsAndWritesOfOneToEightBytesRoundTrip)
{
    for (const char* id : {"box", "pedal"}) {
        QvStelkoServiceMac& service = id == std::string("box") ? Box() : Pedal();
        for (u32 count = 1; count <= QvStelkoService::kMostBytes; ++count) {
            SCOPED_TRACE(std::string(id) + ", " + std::to_string(count) + " bytes");
            // Every count has its own block, from 0x0110 for one byte to 0x0180 for eight. The
            // blocks lie 16 bytes apart and do not overlap, so bytes left by an earlier round
            // cannot make a later one pass.
            const u32 address = 0x0100 + 0x10 * count;
            Bytes written(count);
            // The values differ by place and by count, running from 0xA8 to 0xAF for eight bytes,
            // and none equals the 0xEE filler used for the read.
            for (u32 i = 0; i < count; ++i)
                written[i] = u8(0xA0 + count + i);
            u32 asked = count;
            ASSERT_EQ(service.WriteEEProm(address, written.data(), &asked), kQvOK);
            EXPECT_EQ(asked, count);
            // Checked in the device's memory before reading back, so a write and a read that were
            // wrong in the same way would not cancel out.
            EXPECT_EQ(Memory(id, address, count), written);

            // One byte longer than the largest read, so that the byte just past the count exists
            // and can be checked.
            Bytes read(QvStelkoService::kMostBytes + 1, 0xEE);
            asked = count;
            ASSERT_EQ(service.ReadEEProm(address, read.data(), &asked), kQvOK);
            EXPECT_EQ(asked, count);
            EXPECT_EQ(Bytes(read.begin(), read.begin() + count), written);
            EXPECT_EQ(read[count], 0xEE);  // nothing past the count
        }
    }
}

TEST_F(StelkoUsbServiceTest, BadArgumentsAndDevicesNotOpenAreRefusedBeforeAnyRequest)
{
    u8 data[9] = {};
    struct Case {
        const char* what;
        u32 count;
        bool open;
        bool withDevice;
        u8* buffer;
        QvResult result;
    };
    // The arguments are checked before the device: nine bytes on a closed device give the
    // parameter error, not the one for a device that is not open. A null buffer is refused even
    // when the count is 0.
    const Case cases[] = {
        {"nine bytes", 9, true, true, data, kQvErrInvalidParameter},
        {"nine bytes, device closed", 9, false, true, data, kQvErrInvalidParameter},
        {"null with count 0", 0, true, true, nullptr, kQvErrInvalidParameter},
        {"device closed", 8, false, true, data, kQvDevErrNotOpen},
        {"no device", 8, true, false, data, kQvDevErrNotOpen},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        open = test.open;
        QvStelkoServiceMac service(test.withDevice ? devices[1].get() : nullptr, &open);
        u32 count = test.count;
        EXPECT_EQ(service.ReadEEProm(0, test.buffer, &count), test.result);
        // A refused call leaves the caller's count as it was, so the same variable serves for the
        // write that follows.
        EXPECT_EQ(count, test.count);
        EXPECT_EQ(service.WriteEEProm(0, test.buffer, &count), test.result);
        // The version and status calls take no buffer or count, so only the rows with a closed or
        // absent device apply to them.
        if (test.result == kQvDevErrNotOpen) {
            u16 version = 0;
            u8 status = 0;
            EXPECT_EQ(service.GetVersionAndStatus(version, status), kQvDevErrNotOpen);
            EXPECT_EQ(service.GetVersion(version), kQvDevErrNotOpen);
            EXPECT_EQ(service.GetStatus(status), kQvDevErrNotOpen);
        }
    }
    // The fixture's services were given the same flag, and the last rows must not decide whether
    // the pedal counts as open.
    open = true;
    u32 count = 1;
    EXPECT_EQ(Pedal().ReadEEProm(0, nullptr, &count), kQvErrInvalidParameter);
    EXPECT_EQ(Pedal().WriteEEProm(0, data, nullptr), kQvErrInvalidParameter);
}

TEST_F(StelkoUsbServiceTest, AWriteThatFallsShortIsRefused)
{
    ASSERT_TRUE(world.World().SetFault("pedal", kSimFaultShortTransfer, 1));
    const Bytes written = {1, 2, 3, 4};
    u32 count = 4;
    EXPECT_EQ(Pedal().WriteEEProm(0x0200, written.data(), &count), kQvDevErrWriteRefused);
    // The count still names the four bytes asked for and does not report how much was transferred,
    // so the call can be repeated with it unchanged.
    EXPECT_EQ(count, 4u);
    // The fault takes one write; the next goes through.
    EXPECT_EQ(Pedal().WriteEEProm(0x0200, written.data(), &count), kQvOK);
    EXPECT_EQ(Memory("pedal", 0x0200, 4), written);
}

TEST_F(StelkoUsbServiceTest, TheBusyPollIsBoundedAndPausesOnlyWhileBusy)
{
    const Bytes written = {9, 8};
    Bytes read(2);
    struct Case {
        const char* what;
        u32 busyPolls;
        u32 address;
        QvResult readResult;
        QvResult writeResult;
        u64 readPauses;
        u64 writePauses;
    };
    // A pause lies between two polls and none follows the last, so giving up after kMostPolls
    // polls takes one pause fewer.
    constexpr u64 kStuckPauses = QvStelkoService::kMostPolls - 1;
    const Case cases[] = {
        {"never busy", 0, 0x0300, kQvOK, kQvOK, 0, 0},
        // The write's first poll finds the device ready, its second busy.
        {"busy for four polls", 4, 0x0310, kQvOK, kQvOK, 4, 4},
        // A write to a device that stays busy gives up before writing.
        {"stuck", kSimBusyPollsStuck, 0x0320, kQvDevErrReadRefused, kQvDevErrWriteRefused, kStuckPauses, kStuckPauses},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // The fault is set once per row and covers both calls: with four busy polls the read
        // pauses four times, and so does the write after it.
        ASSERT_TRUE(world.World().SetFault("pedal", kSimFaultBusyPolls, test.busyPolls));

        // Counts only this thread's sleeps, so the expected number of pauses can be exact while
        // the time elapsed is only a lower bound.
        u64 sleeps = QvClock::SleepsOnThisThread();
        const QvStopwatch watch;
        u32 count = 2;
        EXPECT_EQ(Pedal().ReadEEProm(test.address, read.data(), &count), test.readResult);
        EXPECT_EQ(QvClock::SleepsOnThisThread() - sleeps, test.readPauses);
        EXPECT_GE(watch.ClockMs(), test.readPauses * QvStelkoService::kPollPauseMs);

        sleeps = QvClock::SleepsOnThisThread();
        count = 2;
        EXPECT_EQ(Pedal().WriteEEProm(test.address, written.data(), &count), test.writeResult);
        EXPECT_EQ(QvClock::SleepsOnThisThread() - sleeps, test.writePauses);
        // The memory holds the new bytes exactly when the write succeeded. Each row uses its own
        // address, so the 9 and 8 written by an earlier row cannot be mistaken for this one's.
        EXPECT_EQ(Memory("pedal", test.address, 2) == written, test.writeResult == kQvOK);
    }
}

}  // namespace
