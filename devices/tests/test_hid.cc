/*
 * Runs the HID object against a simulated USB world and checks what its callers can observe. A
 * test starts a world from a scenario string, makes an object with matching ids and opens it.
 * SendReport then carries bytes to the simulated unit, the unit echoes them, and a thread other
 * than the caller's puts them in the object's queue, from which GetReport takes them. The
 * fixture's hook counts reports queued and dropped, so that a test can wait for arrivals before it
 * looks at the queue. Other tests replace the unit with a fake, or hold or refuse the input-report
 * thread. The world must exist before Open is called.
 */
#include "QvDeviceCodes.h"
#include "hid/QvHIDImpl_Mac.h"

#include "QvIOBackend.h"
#include "QvIORegistry.h"

#include "QvBoundedThread.h"
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvDMSyncEvent.h"
#include "QvSimTestWorld.h"
#include "QvThreadCreateHook.h"
#include "QvThreadTable.h"
#include "QvWaitUntil.h"
#include "SimUsbBus.h"
#include "support/QvThreadExitNotice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// These ids go into both the scenario and UnitInfo. Open finds the unit because the two agree, so
// they have to change together.
constexpr u16 kVendor = 0x046D;
constexpr u16 kProduct = 0xC52B;
constexpr u32 kLocation = 0x14400000;

// A world with one USB device, "unit", holding the elements given.
std::string UnitScenario(const std::string& elements)
{
    // The formatted element comes to 77 characters with these ids and this name. A much longer
    // name would be cut off by snprintf and leave broken markup.
    char usb[160];
    std::snprintf(usb, sizeof usb, R"(<usb vendor="0x%04X" product="0x%04X" location="0x%08X" name="Receiver"/>)",
                  kVendor, kProduct, kLocation);
    // The elements follow the usb element as its siblings inside the device, so an empty string
    // gives a unit with nothing but its USB part.
    return std::string("<quorvel-sim><device id=\"unit\">") + usb + elements + "</device></quorvel-sim>";
}

// A unit whose HID model sends every output report back.
std::string HidScenario(u32 inSize, u32 outSize)
{
    return UnitScenario("<hid in-size=\"" + std::to_string(inSize) + "\" out-size=\"" + std::to_string(outSize) +
                        "\" model=\"echo\"/>");
}

QvUSBINFO UnitInfo()
{
    QvUSBINFO info;
    info.vendorId = kVendor;
    info.productId = kProduct;
    info.locationId = kLocation;
    return info;
}

// The object counts its references and deletes itself when the count reaches 0, so a handle gives
// its reference back with Release instead of using delete.
struct ReleaseItf {
    void operator()(QvDeviceItf* itf) const { itf->Release(); }
};
using HidHandle = std::unique_ptr<QvHIDImpl_Mac, ReleaseItf>;

HidHandle MakeHid(const QvUSBINFO& info = UnitInfo())
{
    // A new object already counts one reference, which the handle takes over without AddRef.
    return HidHandle(new QvHIDImpl_Mac(info));
}

// Counts the input reports the objects queued and dropped, and notes one
// handled on the test's own thread (which must never happen).
std::atomic<int> gQueued{0};
std::atomic<int> gDropped{0};
std::atomic<bool> gOnTestThread{false};
// Not atomic: SetUp writes it before it installs the hook, so no report can be counted while it
// changes.
std::thread::id gTestThread;

void CountReport(bool queued)
{
    // Both branches are atomics of the same type, so the conditional yields the counter itself and
    // the increment is atomic.
    ++(queued ? gQueued : gDropped);
    if (std::this_thread::get_id() == gTestThread)
        gOnTestThread = true;
}

class HidTest : public QvClockScaleTest {
protected:
    void SetUp() override
    {
        // The counters are globals and outlast a test, so they go back to zero before the hook
        // that raises them is installed.
        gQueued = 0;
        gDropped = 0;
        gOnTestThread = false;
        gTestThread = std::this_thread::get_id();
        QvHIDImpl_Mac::SetInputReportHook(CountReport);
    }
    void TearDown() override
    {
        // The hook goes first, then the flag it may have set is read.
        QvHIDImpl_Mac::SetInputReportHook(nullptr);
        EXPECT_FALSE(gOnTestThread) << "an input report was handled on the caller's thread";
    }

    // Returns void because a fatal gtest assertion returns from the function it stands in. Both
    // sizes become the unit's report limits, from which the object takes its own on Open.
    void StartWorld(u32 inSize, u32 outSize)
    {
        world = std::make_unique<QvSimTestWorld>(HidScenario(inSize, outSize));
        ASSERT_TRUE(world->Started()) << world->Error();
    }

    static bool WaitHandled(int reports)
    {
        // A report raises one of the two counters, so their sum is the number handled. The
        // counters run from SetUp on: after waiting for 300, a test that sends 2 more waits for
        // 302.
        return QvWaitUntil([reports] { return gQueued + gDropped >= reports; });
    }

    // Sends reports whose first two bytes number them from first on.
    static void SendNumbered(QvHIDItf& hid, int first, int count)
    {
        for (int i = first; i < first + count; ++i) {
            // Low byte first: 1000 is 0x03E8 and goes out as E8 03. TakeNumbered puts it together
            // again as 0xE8 | 0x03 << 8. Two bytes hold numbers up to 65535.
            const u8 number[2] = {u8(i), u8(i >> 8)};
            ASSERT_EQ(hid.SendReport(1, number, 2), kQvOK) << i;
        }
    }

    // Takes the next report and answers its number, or -1 for none.
    static int TakeNumbered(QvHIDItf& hid)
    {
        u8 id = 0;
        Bytes buffer(64);
        // Length goes in as the room in the buffer and comes back as the length of the report.
        // GetReport refuses a buffer below the input maximum, so 64 bytes serve worlds with an
        // input size of up to 64.
        u32 length = u32(buffer.size());
        if (hid.GetReport(id, buffer.data(), length) != kQvOK)
            return -1;
        return buffer[0] | (buffer[1] << 8);
    }

    // The queue is empty: GetReport waits out a short time-out.
    static void ExpectNoReport(QvHIDItf& hid)
    {
        // If a report is there after all, the call below takes it out of the queue and the check
        // fails. A short time-out keeps the expected case quick.
        hid.SetReadWriteTimeout(100);
        u8 id = 0;
        Bytes buffer(64);
        u32 length = u32(buffer.size());
        EXPECT_EQ(hid.GetReport(id, buffer.data(), length), kQvErrWaitTimeout);
        // Back to the default, because a test may go on to wait for a real report with the same
        // object.
        hid.SetReadWriteTimeout(QvHIDImpl_Mac::kDefaultTimeoutMs);
    }

    // Owned by the fixture, while the handles are locals of the test bodies. The objects are
    // therefore released before the world they use is destroyed.
    std::unique_ptr<QvSimTestWorld> world;
};

// --- Reports that come back -------------------------------------------------

struct EchoCase {
    const char* name;
    u32 inSize;
    // The length to which the object pads a shorter report before it leaves.
    u32 outSize;
    u8 reportId;
    Bytes sent;
    Bytes received;  // what the unit receives and GetReport gives back
};

// gtest finds this by argument-dependent lookup and prints the row's name in messages instead of
// its raw bytes.
void PrintTo(const EchoCase& row, std::ostream* out)
{
    *out << row.name;
}

Bytes Padded(Bytes start, u32 size)
{
    // Resize fills just the bytes it adds. A start longer than size would be cut, so the rows
    // below keep theirs shorter.
    start.resize(size, 0xFF);
    return start;
}

// In these rows the output size is at most the input size. The echo has the full padded length,
// and one above the input maximum would be dropped instead of returned.
const EchoCase kEchoCases[] = {
    {"ThreeByteReportWithIdFiveComesBackWhole", 64, 3, 5, {0x10, 0x00, 0xFE}, {0x10, 0x00, 0xFE}},
    {"ShortReportIsPaddedWithFFToTheOutputMaximum", 64, 64, 0, {0xA1, 0xA2}, Padded({0xA1, 0xA2}, 64)},
    {"EmptyReportIsAllPadding", 64, 64, 7, {}, Padded({}, 64)},
    {"LargerMaximaFromTheDevice", 1024, 1024, 9, {1, 2, 3, 4}, Padded({1, 2, 3, 4}, 1024)},
};

class HidEchoTest : public HidTest, public testing::WithParamInterface<EchoCase> {};

// Checks the report at two places: as GetReport returns it and as the simulated bus recorded it.
// The second shows that the padding is added on the way out, not on the way back.
TEST_P(HidEchoTest, ReportComesBackAsSent)
{
    const EchoCase& row = GetParam();
    StartWorld(row.inSize, row.outSize);
    HidHandle hid = MakeHid();
    ASSERT_EQ(hid->Open(), kQvOK);
    // An empty vector may give a null data pointer, and SendReport has a refusal for null data.
    // The empty row therefore passes the address of a real byte with length 0.
    const u8 none = 0;
    ASSERT_EQ(hid->SendReport(row.reportId, row.sent.empty() ? &none : row.sent.data(), u32(row.sent.size())), kQvOK);

    u8 id = 0xEE;
    // Eight bytes more than the input maximum, all 0xEE, so that buffer[length] below is within
    // the buffer and shows a write past the report.
    Bytes buffer(row.inSize + 8, 0xEE);
    u32 length = u32(buffer.size());
    ASSERT_EQ(hid->GetReport(id, buffer.data(), length), kQvOK);
    EXPECT_EQ(id, row.reportId);
    ASSERT_EQ(length, row.received.size());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), row.received);
    EXPECT_EQ(buffer[length], 0xEE) << "nothing is written past the report";

    // The unit received what it sent back.
    const std::vector<SimHidReport> atUnit = SimUsbBus::Current()->OutputReports("unit");
    ASSERT_EQ(atUnit.size(), 1u);
    EXPECT_EQ(atUnit[0].id, row.reportId);
    EXPECT_EQ(atUnit[0].bytes, row.received);
    EXPECT_EQ(hid->Close(), kQvOK);
}

// The row's name becomes the end of the test's name, so it must be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HidEchoTest, testing::ValuesIn(kEchoCases),
                         [](const testing::TestParamInfo<EchoCase>& info) { return info.param.name; });

TEST_F(HidTest, ReportsComeBackInArrivalOrder)
{
    StartWorld(64, 64);
    HidHandle hid = MakeHid();
    ASSERT_EQ(hid->Open(), kQvOK);
    // All 40 are sent before the first is taken, so the queue has to keep their order. That is far
    // below the 255 reports it holds.
    SendNumbered(*hid, 0, 40);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(TakeNumbered(*hid), i);
}

// --- Waiting and argument checks ---------------------------------------------

struct WaitCase {
    const char* name;
    u32 setTimeoutMs;  // 0: leave the default
    u32 bufferSize;
    QvResult expected;
    u64 minClockMs;
    // The waiting rows allow ten times the time-out, so a late wake-up still passes.
    u64 maxClockMs;
};

void PrintTo(const WaitCase& row, std::ostream* out)
{
    *out << row.name;
}

// The last row's upper bound of 4999 lies just under the 5000 of the default time-out, so a call
// that waited first and then refused the buffer would fail.
const WaitCase kWaitCases[] = {
    {"EmptyQueueWaitsTheDefaultTimeout", 0, 64, kQvErrWaitTimeout, 5000, 50000},
    {"EmptyQueueWaitsTheTimeoutSet", 20000, 64, kQvErrWaitTimeout, 20000, 200000},
    // At once: well before the time-out it would otherwise wait.
    {"BufferOneByteShortAnswersAtOnce", 0, 63, kQvErrInvalidParameter, 0, 4999},
};

class HidWaitTest : public HidTest, public testing::WithParamInterface<WaitCase> {};

TEST_P(HidWaitTest, GetReportOnAnEmptyQueue)
{
    const WaitCase& row = GetParam();
    StartWorld(64, 64);
    HidHandle hid = MakeHid();
    ASSERT_EQ(hid->Open(), kQvOK);
    if (row.setTimeoutMs != 0)
        hid->SetReadWriteTimeout(row.setTimeoutMs);

    // A value that no path writes: a time-out must turn it into 0, and a refused call must leave
    // it as it is.
    u8 id = 0x33;
    Bytes buffer(row.bufferSize);
    u32 length = row.bufferSize;
    // Started right before the call, so that the time spent in Open does not count towards the
    // lower bound.
    const QvStopwatch watch;
    EXPECT_EQ(hid->GetReport(id, buffer.data(), length), row.expected);
    EXPECT_GE(watch.ClockMs(), row.minClockMs);
    EXPECT_LE(watch.ClockMs(), row.maxClockMs);
    if (row.expected == kQvErrWaitTimeout) {
        EXPECT_EQ(id, 0);
        EXPECT_EQ(length, 0u);
    } else {
        EXPECT_EQ(id, 0x33) << "a refused call changes nothing";
        EXPECT_EQ(length, row.bufferSize);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HidWaitTest, testing::ValuesIn(kWaitCases),
                         [](const testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

// Every call answers in its order of checks: arguments first, then whether
// there is an open device.
enum class Call { kOpen, kSendNull, kSendTooLong, kSendGood, kGetNull, kGetShort, kGetGood };

struct CheckCase {
    const char* name;
    // When false, the object is given another location and finds no unit.
    bool matchingEntry;  // the world's unit has the object's ids
    bool open;           // Open is called first (and must succeed)
    Call call;
    QvResult expected;
};

void PrintTo(const CheckCase& row, std::ostream* out)
{
    *out << row.name;
}

// The NoEntry rows with bad arguments have two reasons to fail, and the expected answer tells
// which check comes first. With 65 bytes and no device the answer is kQvErrInvalidParameter, so a
// 64-byte limit applies even before Open has read one from the device.
const CheckCase kCheckCases[] = {
    {"NoEntryOpen", false, false, Call::kOpen, kQvDevErrNoDevice},
    {"NoEntrySendNullData", false, false, Call::kSendNull, kQvErrInvalidParameter},
    {"NoEntrySendTooLong", false, false, Call::kSendTooLong, kQvErrInvalidParameter},
    {"NoEntrySend", false, false, Call::kSendGood, kQvDevErrNoDevice},
    {"NoEntryGetNullBuffer", false, false, Call::kGetNull, kQvErrInvalidParameter},
    {"NoEntryGetShortBuffer", false, false, Call::kGetShort, kQvErrInvalidParameter},
    {"NoEntryGet", false, false, Call::kGetGood, kQvDevErrNoDevice},
    {"NotOpenSend", true, false, Call::kSendGood, kQvDevErrNoDevice},
    {"NotOpenGet", true, false, Call::kGetGood, kQvDevErrNoDevice},
    {"OpenSendNullData", true, true, Call::kSendNull, kQvErrInvalidParameter},
    {"OpenSendOneByteTooLong", true, true, Call::kSendTooLong, kQvErrInvalidParameter},
    {"OpenGetNullBuffer", true, true, Call::kGetNull, kQvErrInvalidParameter},
};

class HidCheckTest : public HidTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(HidCheckTest, AnswersInOrderOfChecks)
{
    const CheckCase& row = GetParam();
    StartWorld(64, 64);
    QvUSBINFO info = UnitInfo();
    // Vendor and product still match and just the location differs, 0x14500000 against 0x14400000.
    // Open must compare the location too, or it would find the unit.
    if (!row.matchingEntry)
        info.locationId = kLocation + 0x100000;  // the same unit on another port
    HidHandle hid = MakeHid(info);
    if (row.open) {
        ASSERT_EQ(hid->Open(), kQvOK);
    }

    // One byte more than the output maximum of 64. The good call sends the first 2 bytes of it.
    const Bytes data(65, 0x42);
    Bytes buffer(64);
    u8 id = 0x33;
    u32 length = 0;
    QvResult result = kQvOK;
    switch (row.call) {
    case Call::kOpen: result = hid->Open(); break;
    case Call::kSendNull: result = hid->SendReport(1, nullptr, 2); break;
    case Call::kSendTooLong: result = hid->SendReport(1, data.data(), 65); break;
    case Call::kSendGood: result = hid->SendReport(1, data.data(), 2); break;
    case Call::kGetNull:
        length = 64;
        result = hid->GetReport(id, nullptr, length);
        break;
    case Call::kGetShort:
        // One byte under the input maximum of 64. The buffer itself has 64, so the length passed
        // is what gets refused.
        length = 63;
        result = hid->GetReport(id, buffer.data(), length);
        break;
    case Call::kGetGood:
        length = 64;
        result = hid->GetReport(id, buffer.data(), length);
        break;
    }
    EXPECT_EQ(result, row.expected);
    // With valid arguments but no open device, GetReport clears both outputs, just as it does on a
    // time-out.
    if (row.call == Call::kGetGood) {
        EXPECT_EQ(id, 0);
        EXPECT_EQ(length, 0u);
    }
    // Close succeeds for an object that was not opened as well.
    EXPECT_EQ(hid->Close(), kQvOK);
}

INSTANTIATE_TEST_SUITE_P(Cases, HidCheckTest, testing::ValuesIn(kCheckCases),
                         [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// --- What the device says about itself --------------------------------------------

// An HID unit whose properties the test chooses, added below the world's USB
// device through the bus's entry hook. It takes every open and records the
// length of each output report; its set result is the test's.
class FakeHidTarget : public QvIOHIDTarget {
public:
    // The handler is not kept, so the fake delivers no input reports and the queue of an object
    // opened on it stays empty.
    QvIOReturn Open(std::uint64_t, bool, ReportHandler) override { return kQvIOReturnSuccess; }
    void Close(std::uint64_t) override {}
    QvIOReturn SetReport(std::uint64_t, QvIOHIDReportType, std::uint32_t, std::vector<std::uint8_t> report) override
    {
        lastLength = report.size();
        return setResult;
    }

    // What SetReport answers. Open does not look at it, so a test can open the unit and still have
    // its output reports refused.
    std::atomic<QvIOReturn> setResult{kQvIOReturnSuccess};
    std::atomic<std::size_t> lastLength{0};
};

struct MaximaCase {
    const char* name;
    // Without a value the property is not set on the entry at all, which differs from setting it
    // to 0.
    std::optional<QvIOPropertyValue> maxInput;
    std::optional<QvIOPropertyValue> maxOutput;
    u32 expectedInput;
    u32 expectedOutput;
};

void PrintTo(const MaximaCase& row, std::ostream* out)
{
    *out << row.name;
}

// 64 * 1024 = 65536 is the largest maximum taken from the device; 65537 already falls back to the
// default of 64. The value 1 << 40 does not even fit in a u32.
const MaximaCase kMaximaCases[] = {
    {"Given", u64(16), u64(100), 16, 100},
    {"AbsentKeepsTheDefault", std::nullopt, std::nullopt, 64, 64},
    {"ZeroCountsAsAbsent", u64(0), u64(0), 64, 64},
    {"LargestAccepted", u64(64 * 1024), u64(64 * 1024), 64 * 1024, 64 * 1024},
    {"AboveTheLargestCountsAsAbsent", u64(64 * 1024 + 1), u64(1) << 40, 64, 64},
    {"TextWhereANumberIsWantedCountsAsAbsent", std::string("32"), std::string("32"), 64, 64},
};

class HidFakeUnitTest : public HidTest {
protected:
    void TearDown() override
    {
        // The hook holds a pointer to this fixture, so it has to be gone before the fixture is.
        SimUsbBus::SetEntryHook(nullptr);
        HidTest::TearDown();
    }

    // Starts a world whose unit is the fake, with the properties given.
    void StartFakeWorld(const std::optional<QvIOPropertyValue>& maxInput,
                        const std::optional<QvIOPropertyValue>& maxOutput)
    {
        // Must be set before the world is made below, since the bus calls it while adding the
        // device. The two properties are captured by copy, so the hook does not depend on the
        // caller's arguments.
        SimUsbBus::SetEntryHook([this, maxInput, maxOutput](const SimDeviceEntry&,
                                                            const std::shared_ptr<QvIORegistryEntry>& usbDevice) {
            auto entry = QvIORegistryEntry::Create(kQvIOHIDDeviceClass, "Fake");
            // The same ids as in UnitInfo, so that Open matches this entry.
            entry->SetProperty(kQvHIDVendorID, u64(kVendor));
            entry->SetProperty(kQvHIDProductID, u64(kProduct));
            entry->SetProperty(kQvHIDLocationID, u64(kLocation));
            if (maxInput)
                entry->SetProperty(kQvHIDMaxInputReportSize, *maxInput);
            if (maxOutput)
                entry->SetProperty(kQvHIDMaxOutputReportSize, *maxOutput);
            entry->SetTarget(fake);
            usbDevice->AddChild(entry);
        });
        // No hid element in the scenario, so the fake is the one HID unit below the USB device.
        world = std::make_unique<QvSimTestWorld>(UnitScenario(""));
        ASSERT_TRUE(world->Started()) << world->Error();
    }

    // Shared with the registry entry, so a test can set the result and read the recorded length
    // while the world uses the fake.
    const std::shared_ptr<FakeHidTarget> fake = std::make_shared<FakeHidTarget>();
};

class HidMaximaTest : public HidFakeUnitTest, public testing::WithParamInterface<MaximaCase> {};

// The maxima bound what SendReport accepts and how long an output report is,
// and the smallest buffer GetReport takes.
TEST_P(HidMaximaTest, MaximaComeFromTheDeviceWhenUsable)
{
    const MaximaCase& row = GetParam();
    StartFakeWorld(row.maxInput, row.maxOutput);
    HidHandle hid = MakeHid();
    ASSERT_EQ(hid->Open(), kQvOK);

    // One byte more than the maximum. For the row "Given", 101 bytes are refused, while 1 byte is
    // accepted and reaches the fake as 100.
    const Bytes data(row.expectedOutput + 1, 0x42);
    EXPECT_EQ(hid->SendReport(1, data.data(), row.expectedOutput + 1), kQvErrInvalidParameter);
    ASSERT_EQ(hid->SendReport(1, data.data(), 1), kQvOK);
    EXPECT_EQ(fake->lastLength, row.expectedOutput);

    // The queue stays empty here, so the last call runs into this time-out.
    hid->SetReadWriteTimeout(10);
    u8 id = 0;
    Bytes buffer(row.expectedInput);
    // One byte short must be refused. The exact size then ends in a time-out, which shows that it
    // passed the argument check: 15 and 16 for the row "Given".
    u32 length = row.expectedInput - 1;
    EXPECT_EQ(hid->GetReport(id, buffer.data(), length), kQvErrInvalidParameter);
    length = row.expectedInput;
    EXPECT_EQ(hid->GetReport(id, buffer.data(), length), kQvErrWaitTimeout);
}

INSTANTIATE_TEST_SUITE_P(Cases, HidMaximaTest, testing::ValuesIn(kMaximaCases),
                         [](const testing::TestParamInfo<MaximaCase>& info) { return info.param.name; });

TEST_F(HidFakeUnitTest, RefusedOutputReportAnswersNotSent)
{
    StartFakeWorld(std::nullopt, std::nullopt);
    // Set before the send. Open still succeeds, and the bus error comes back as the object's own
    // code.
    fake->setResult = kQvIOReturnNotResponding;
    HidHandle hid = MakeHid();
    ASSERT_EQ(hid->Open(), kQvOK);
    const u8 two[2] = {1, 2};
    EXPECT_EQ(hid->SendReport(1, two, 2), kQvDevErrReportNotSent);
}

// --- The queue ------------------------------------------------------------------

// With 64-byte reports the queue holds 256 × 64 + 1280 bytes: 256 records of
// 69 bytes would fill it exactly, so the 256th is dropped.
constexpr int kReportsAQueueHolds = 255;

TEST_F(HidTest, FullQueueDropsReportsUntilGetReportFreesRoom)
{
    StartWorld(64, 64);
    HidHandle hid = MakeHid();
    ASSERT_EQ(hid->Open(), kQvOK);
    SendNumbered(*hid, 0, 300);
    // All 300 must be handled before one is taken. An earlier take would free room while reports
    // still arrive, and the counts below would change.
    ASSERT_TRUE(WaitHandled(300));
    EXPECT_EQ(gQueued, kReportsAQueueHolds);
    EXPECT_EQ(gDropped, 300 - kReportsAQueueHolds);

    ASSERT_EQ(TakeNumbered(*hid), 0);
    // The take freed one record of 69 bytes. Report 1000 fills it and 1001 is dropped, which
    // brings the totals to 256 queued and 46 dropped.
    SendNumbered(*hid, 1000, 2);  // room for one
    ASSERT_TRUE(WaitHandled(302));
    EXPECT_EQ(gQueued, kReportsAQueueHolds + 1);

    // Reports 1 to 254 are left from the first batch, followed by 1000. The dropped ones leave no
    // gap or partial record between them.
    for (int i = 1; i < kReportsAQueueHolds; ++i)
        ASSERT_EQ(TakeNumbered(*hid), i);
    EXPECT_EQ(TakeNumbered(*hid), 1000);
    ExpectNoReport(*hid);
}

TEST_F(HidTest, ReportLongerThanTheInputMaximumIsDropped)
{
    StartWorld(32, 64);  // the unit echoes 64-byte reports into 32-byte input reports
    HidHandle hid = MakeHid();
    ASSERT_EQ(hid->Open(), kQvOK);
    hid->SetReadWriteTimeout(500);
    const u8 two[2] = {1, 2};
    ASSERT_EQ(hid->SendReport(1, two, 2), kQvOK);
    u8 id = 0;
    Bytes buffer(32);
    u32 length = 32;
    EXPECT_EQ(hid->GetReport(id, buffer.data(), length), kQvErrWaitTimeout);
    // The time-out alone could also mean a late report; the counter shows that none entered the
    // queue.
    EXPECT_EQ(gQueued, 0);
}

TEST_F(HidTest, SecondOpenClosesFirstAndLosesQueuedReports)
{
    StartWorld(64, 64);
    HidHandle hid = MakeHid();
    ASSERT_EQ(hid->Open(), kQvOK);
    SendNumbered(*hid, 0, 3);
    // The reports must be in the queue before the second Open, otherwise the test would not show
    // that queued reports are lost.
    ASSERT_TRUE(WaitHandled(3));

    ASSERT_EQ(hid->Open(), kQvOK);
    ExpectNoReport(*hid);
    SendNumbered(*hid, 7, 1);
    EXPECT_EQ(TakeNumbered(*hid), 7);
}

TEST_F(HidTest, CloseEndsUseAndMayBeRepeated)
{
    StartWorld(64, 64);
    HidHandle hid = MakeHid();
    ASSERT_EQ(hid->Open(), kQvOK);
    SendNumbered(*hid, 0, 2);
    // Both echoes are handled first, so Close meets a queue that still holds reports.
    ASSERT_TRUE(WaitHandled(2));
    EXPECT_EQ(hid->Close(), kQvOK);
    EXPECT_EQ(hid->Close(), kQvOK);
    const u8 two[2] = {1, 2};
    EXPECT_EQ(hid->SendReport(1, two, 2), kQvDevErrNoDevice);
}

// --- Holding the device ---------------------------------------------------------

TEST_F(HidTest, AnotherObjectCannotOpenWhileOneHoldsTheDevice)
{
    StartWorld(64, 64);
    HidHandle first = MakeHid();
    HidHandle second = MakeHid();
    ASSERT_EQ(first->Open(), kQvOK);
    // A refused Open leaves the second object usable: it opens once the first has closed.
    EXPECT_EQ(second->Open(), kQvDevErrUnavailable);
    ASSERT_EQ(first->Close(), kQvOK);
    ASSERT_EQ(second->Open(), kQvOK);
    SendNumbered(*second, 5, 1);
    EXPECT_EQ(TakeNumbered(*second), 5);
}

TEST_F(HidTest, ReleasingAnOpenObjectFreesTheDevice)
{
    StartWorld(64, 64);
    HidHandle first = MakeHid();
    ASSERT_EQ(first->Open(), kQvOK);
    SendNumbered(*first, 0, 2);
    // Gives back the last reference while the object is open and echoes may still be on their way.
    // Deletion alone has to free the device, as no Close comes first.
    first.reset();
    HidHandle second = MakeHid();
    EXPECT_EQ(second->Open(), kQvOK);
}

// --- The input-report thread ----------------------------------------------------

int RefuseCreation()
{
    // The error pthread_create gives when the system lacks the resources for another thread.
    return EAGAIN;
}

TEST_F(HidTest, ThreadThatCannotStartFailsOpen)
{
    StartWorld(64, 64);
    HidHandle hid = MakeHid();
    QvSetThreadCreateHook(RefuseCreation);
    const QvResult opened = hid->Open();
    // Removed before any check can leave the test body, since the hook is global and the second
    // Open below needs a real thread.
    QvSetThreadCreateHook(nullptr);
    EXPECT_EQ(opened, kQvErrThreadCreation);
    EXPECT_EQ(hid->Close(), kQvOK);
    // The failed Open must not keep the device, or this one would be refused.
    ASSERT_EQ(hid->Open(), kQvOK);
    SendNumbered(*hid, 3, 1);
    EXPECT_EQ(TakeNumbered(*hid), 3);
}

// Holds each input-report thread at its start until the test lets it go
// (or a minute of real time has passed).
std::promise<void> gLetGo;
// A shared future, so that several held threads could wait for the same promise.
std::shared_future<void> gLetGoSeen;
std::shared_ptr<QvDMSyncEvent> gHeldThreadEnded;

void HoldThread()
{
    // Registered before the wait, so the event reports the thread's end whether it was let go or
    // its minute ran out.
    NotifyAtThreadExit(gHeldThreadEnded);
    static_cast<void>(gLetGoSeen.wait_for(std::chrono::minutes(1)));
}

// The held thread makes Open give up, then Close give up, and at last outlives the object. The
// order of the steps matters: the object is destroyed first, and the thread runs on after that.
TEST_F(HidTest, ThreadThatDoesNotStartInTimeIsLeftToEndOnItsOwn)
{
    StartWorld(64, 64);
    // A promise can be fulfilled once, so a repeated run of this test needs a new one.
    gLetGo = {};
    gLetGoSeen = gLetGo.get_future().share();
    gHeldThreadEnded = MakeThreadExitEvent();
    QvCaptureSink traces;
    HidHandle hid = MakeHid();
    QvHIDImpl_Mac::SetThreadStartHook(HoldThread);

    QvStopwatch opening;
    EXPECT_EQ(hid->Open(), kQvErrWaitTimeout);
    EXPECT_GE(opening.ClockMs(), QvClock::GiveUpMs(QvHIDImpl_Mac::kThreadStartMs));
    // Threads started from here on, such as the one for the last Open, are not held.
    QvHIDImpl_Mac::SetThreadStartHook(nullptr);

    QvStopwatch closing;
    EXPECT_EQ(hid->Close(), kQvOK);
    // Close waits its full time for the thread, then leaves it running and still answers kQvOK.
    // The trace line searched for below is the sign of that.
    EXPECT_GE(closing.ClockMs(), QvClock::GiveUpMs(QvHIDImpl_Mac::kThreadEndMs));
    bool detached = false;
    for (const std::string& line : traces.LinesAtLevel(2))
        detached = detached || line.find("did not end in time") != std::string::npos;
    EXPECT_TRUE(detached);

    // The object goes before its thread does; the thread must touch nothing
    // of it (the sanitizer build checks).
    hid.reset();
    gLetGo.set_value();
    // The thread has to end within the test, as it still uses globals that the next run replaces.
    ASSERT_TRUE(gHeldThreadEnded->Wait(QvClock::GiveUpMs(30000)));

    // The device is free again.
    HidHandle again = MakeHid();
    EXPECT_EQ(again->Open(), kQvOK);
}

// --- References -----------------------------------------------------------------

TEST_F(HidTest, ReferencesFromManyThreadsStayExact)
{
    StartWorld(64, 64);
    // A plain pointer, because the test gives back the last reference itself and a handle would
    // release it a second time.
    auto* hid = new QvHIDImpl_Mac(UnitInfo());
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    {
        // Lets the threads begin together, so that their changes of the count overlap. The lambdas
        // refer to it, and it is declared before the threads so that it is destroyed after them.
        std::latch go(kThreads);
        std::vector<std::unique_ptr<QvBoundedThread>> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.push_back(std::make_unique<QvBoundedThread>([&] {
                go.arrive_and_wait();
                for (int round = 0; round < kRounds; ++round) {
                    hid->AddRef();
                    hid->Release();
                }
            }));
        }
    }
    EXPECT_EQ(hid->GetRefCount(), 1u);

    // Each thread then holds one reference and gives it back at the same
    // moment as the others: exactly one release reaches 0 and deletes.
    for (int i = 0; i < kThreads; ++i)
        hid->AddRef();
    // 1 + 8 references less the test's own leaves 8, one for each thread. From here on the test
    // itself must not touch the object.
    EXPECT_EQ(hid->Release(), u32(kThreads));
    std::atomic<int> reachedZero{0};
    {
        std::latch go(kThreads);
        std::vector<std::unique_ptr<QvBoundedThread>> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.push_back(std::make_unique<QvBoundedThread>([&] {
                go.arrive_and_wait();
                if (hid->Release() == 0)
                    ++reachedZero;
            }));
        }
    }
    // Two releases that both saw 0 would give 2 and delete twice; a lost decrement would give 0
    // and leak the object.
    EXPECT_EQ(reachedZero, 1);
}

}  // namespace
