// The HID calls against the simulated bus's "echo" unit: seizing, properties,
// output reports that come back as input reports on the scheduled loop, and
// what happens to reports that do not fit or arrive after the owner left.
#include "QvIOHID.h"
#include "QvIORegistry.h"

#include "QvClockScale.h"
#include "QvRunLoopThread.h"
#include "QvSimTestWorld.h"
#include "QvWaitUntil.h"
#include "SimUsbBus.h"

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// The ids and the location must equal those SetUp matches on, and the two sizes are what the first
// test reads back as properties.
const char kScenario[] = R"(<quorvel-sim>
<device id="unit">
  <usb vendor="0x046D" product="0xC52B" location="0x14400000" name="Receiver"/>
  <hid in-size="8" out-size="8"/>
</device>
</quorvel-sim>
)";

// One callback's arguments and the thread it ran on, kept for checks on the test's thread.
struct Report {
    QvIOReturn result = 0;
    QvIOHIDReportType type = QvIOHIDReportType::kFeature;
    u32 id = 0;
    Bytes bytes;
    std::thread::id thread;
};

// Receives input reports into its buffer, as an HID reader does. Its state
// outlives the reader, since a callback may still be on its way.
class ReportReader {
public:
    // The device is told the given size, not the 64 bytes the buffer really has, so a test can
    // make a report too long for its reader. The size must not go above 64.
    void Register(QvIOHIDDevice& device, size_t size)
    {
        device.RegisterInputReportCallback(
            state->buffer.data(), size,
            [state = state](QvIOReturn result, QvIOHIDReportType type, u32 id, const u8* report, size_t length) {
                std::lock_guard<std::mutex> lock(state->mutex);
                // The bytes are copied, because the next report may overwrite the registered
                // buffer.
                state->reports.push_back({result, type, id, Bytes(report, report + length),
                                          std::this_thread::get_id()});
            });
    }
    std::vector<Report> Reports() const
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->reports;
    }
    // True once at least that many reports have come. More may follow, so a test that needs an
    // exact number checks the size afterwards.
    bool WaitFor(size_t count) const
    {
        return QvWaitUntil([&] { return Reports().size() >= count; });
    }

private:
    struct State {
        std::array<u8, 64> buffer{};
        std::mutex mutex;
        std::vector<Report> reports;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

class HidTest : public QvClockScaleTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(world.Started()) << world.Error();
        service = QvIORegistry::Get().GetMatchingService(QvIOMatching::Class(kQvIOHIDDeviceClass)
                                                             .Set(kQvHIDVendorID, std::uint64_t{0x046D})
                                                             .Set(kQvHIDProductID, std::uint64_t{0xC52B})
                                                             .Set(kQvHIDLocationID, std::uint64_t{0x14400000}));
        ASSERT_TRUE(service);
    }

    // Declared first and so destroyed last: the entry and the loop thread are gone before the
    // simulated world is.
    QvSimTestWorld world{kScenario};
    QvRunLoopThread loopThread;
    std::shared_ptr<QvIORegistryEntry> service;
};

// Follows one report out and back: refused before Open, then sent, echoed by the unit and
// delivered on the loop's thread rather than the test's. The reader is registered and scheduled
// before Open, so the echo cannot come before there is someone to take it.
TEST_F(HidTest, OutputReportsComeBackAsInputReportsOnTheScheduledLoop)
{
    const std::shared_ptr<QvIOHIDDevice> device = QvIOHIDDevice::Create(service);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->NumberProperty(kQvHIDMaxInputReportSize), 8u);
    EXPECT_EQ(device->NumberProperty(kQvHIDMaxOutputReportSize), 8u);
    EXPECT_FALSE(device->NumberProperty("Product"));
    const Bytes report = {5, 6, 7};
    EXPECT_EQ(device->SetReport(QvIOHIDReportType::kOutput, 1, report.data(), 3), kQvIOReturnNotOpen);

    ReportReader reader;
    reader.Register(*device, 8);
    device->ScheduleWithRunLoop(loopThread.Loop());
    ASSERT_EQ(device->Open(kQvIOHIDOptionsSeizeDevice), kQvIOReturnSuccess);
    ASSERT_EQ(device->SetReport(QvIOHIDReportType::kOutput, 5, report.data(), 3), kQvIOReturnSuccess);
    ASSERT_TRUE(reader.WaitFor(1));
    const Report got = reader.Reports().at(0);
    EXPECT_EQ(got.result, kQvIOReturnSuccess);
    EXPECT_EQ(got.type, QvIOHIDReportType::kInput);
    // The id and the payload are compared apart: the id returns as 5 and the payload as the same
    // three bytes, with no id byte put in front.
    EXPECT_EQ(got.id, 5u);
    EXPECT_EQ(got.bytes, report);
    EXPECT_EQ(got.thread, loopThread.Id());

    const std::vector<SimHidReport> outputs = SimUsbBus::Current()->OutputReports("unit");
    // Just one, so the call refused before Open did not reach the unit.
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].id, 5);
    EXPECT_EQ(outputs[0].bytes, report);
    EXPECT_EQ(device->SetReport(QvIOHIDReportType::kFeature, 5, report.data(), 3), kQvIOReturnBadArgument);
}

// Checks exclusion from both sides: a seize keeps out shared and seizing opens alike, and a shared
// open keeps out a seize. Closing the first client in between gives the device back.
TEST_F(HidTest, ASeizedDeviceTakesNoOtherClient)
{
    const std::shared_ptr<QvIOHIDDevice> first = QvIOHIDDevice::Create(service);
    const std::shared_ptr<QvIOHIDDevice> second = QvIOHIDDevice::Create(service);
    ASSERT_EQ(first->Open(kQvIOHIDOptionsSeizeDevice), kQvIOReturnSuccess);
    EXPECT_EQ(second->Open(kQvIOHIDOptionsNone), kQvIOReturnExclusiveAccess);
    EXPECT_EQ(second->Open(kQvIOHIDOptionsSeizeDevice), kQvIOReturnExclusiveAccess);
    ASSERT_EQ(first->Close(), kQvIOReturnSuccess);
    // Shared opens go together, but then nobody may seize it.
    ASSERT_EQ(second->Open(kQvIOHIDOptionsNone), kQvIOReturnSuccess);
    ASSERT_EQ(first->Open(kQvIOHIDOptionsNone), kQvIOReturnSuccess);
    const std::shared_ptr<QvIOHIDDevice> third = QvIOHIDDevice::Create(service);
    EXPECT_EQ(third->Open(kQvIOHIDOptionsSeizeDevice), kQvIOReturnExclusiveAccess);
    // Nothing but an HID entry makes an HID device.
    EXPECT_FALSE(QvIOHIDDevice::Create(service->Parent()));
    EXPECT_FALSE(QvIOHIDDevice::Create(nullptr));
}

// Covers a report too long for its buffer and reports sent while the reader is unscheduled or
// closed. A missing report cannot be waited for, so each part sends something later that does
// arrive and then counts what the reader got.
TEST_F(HidTest, ReportsThatDoNotFitOrComeLateAreDropped)
{
    const std::shared_ptr<QvIOHIDDevice> device = QvIOHIDDevice::Create(service);
    ReportReader reader;
    // Four bytes is less than the unit's input size of 8, so the unit can send a report that this
    // client has no room for.
    reader.Register(*device, 4);
    device->ScheduleWithRunLoop(loopThread.Loop());
    ASSERT_EQ(device->Open(kQvIOHIDOptionsSeizeDevice), kQvIOReturnSuccess);
    const std::shared_ptr<SimUsbBus> bus = SimUsbBus::Current();
    // Longer than the registered buffer: dropped; the next one comes whole.
    ASSERT_TRUE(bus->SendInputReport("unit", 1, Bytes(5, 0xAA)));
    // Exactly the registered size, which shows that the limit itself still fits.
    ASSERT_TRUE(bus->SendInputReport("unit", 2, Bytes(4, 0xBB)));
    ASSERT_TRUE(reader.WaitFor(1));
    // An empty task through the loop lets callbacks queued before it finish, so that the exact
    // count below would include a stray one.
    ASSERT_TRUE(loopThread.RunAndWait([] {}));
    ASSERT_EQ(reader.Reports().size(), 1u);
    EXPECT_EQ(reader.Reports()[0].id, 2u);
    EXPECT_EQ(reader.Reports()[0].bytes, Bytes(4, 0xBB));

    // After unscheduling and after closing nothing more arrives.
    device->UnscheduleFromRunLoop();
    // Report 3 is sent to a device that is open but unscheduled, report 4 to one that is scheduled
    // but closed. Either state alone has to stop delivery.
    ASSERT_TRUE(bus->SendInputReport("unit", 3, Bytes(1, 1)));
    ASSERT_EQ(device->Close(), kQvIOReturnSuccess);
    device->ScheduleWithRunLoop(loopThread.Loop());
    ASSERT_TRUE(bus->SendInputReport("unit", 4, Bytes(1, 1)));
    // A marker through the unit's thread and the loop: anything sent before it has arrived.
    const std::shared_ptr<QvIOHIDDevice> probe = QvIOHIDDevice::Create(service);
    ReportReader probeReader;
    probeReader.Register(*probe, 8);
    probe->ScheduleWithRunLoop(loopThread.Loop());
    // A shared open succeeds here only because the seizing client has closed.
    ASSERT_EQ(probe->Open(kQvIOHIDOptionsNone), kQvIOReturnSuccess);
    ASSERT_TRUE(bus->SendInputReport("unit", 9, Bytes(1, 9)));
    ASSERT_TRUE(probeReader.WaitFor(1));
    // Still only report 2 from the first part.
    EXPECT_EQ(reader.Reports().size(), 1u);

    // An unplugged unit answers no device.
    ASSERT_TRUE(world.World().Unplug("unit"));
    // Termination may show in the registry a little after the unplug, so it is waited for. The
    // probe is still open at that point, and its next call has to report the lost device.
    ASSERT_TRUE(QvWaitUntil([&] { return service->IsTerminated(); }));
    const Bytes report = {1};
    EXPECT_EQ(probe->SetReport(QvIOHIDReportType::kOutput, 1, report.data(), 1), kQvIOReturnNoDevice);
    EXPECT_FALSE(QvIOHIDDevice::Create(service));
}

// Two reports are sent, and the callback closes the device while handling the first, so the second
// must reach nobody. The seize at the end shows that a close made from inside the callback really
// gave the device back.
TEST_F(HidTest, ACallbackMayCloseItsDevice)
{
    const std::shared_ptr<QvIOHIDDevice> device = QvIOHIDDevice::Create(service);
    std::array<u8, 8> buffer{};
    std::promise<u32> first;
    // Changed on the loop's thread; the test reads it only after RunAndWait has gone through that
    // loop.
    int calls = 0;
    device->RegisterInputReportCallback(buffer.data(), buffer.size(),
                                        [&](QvIOReturn, QvIOHIDReportType, u32 id, const u8*, size_t) {
                                            // A promise takes a value only once and would throw on
                                            // a second call, so later calls are just counted and
                                            // left to the check at the end.
                                            if (++calls == 1)
                                                first.set_value(id);
                                            // Closing from inside drops the callback that runs now.
                                            EXPECT_EQ(device->Close(), kQvIOReturnSuccess);
                                            // Replacing the registration from inside its own
                                            // callback has to work too.
                                            device->RegisterInputReportCallback(nullptr, 0, nullptr);
                                        });
    device->ScheduleWithRunLoop(loopThread.Loop());
    ASSERT_EQ(device->Open(kQvIOHIDOptionsSeizeDevice), kQvIOReturnSuccess);
    const std::shared_ptr<SimUsbBus> bus = SimUsbBus::Current();
    ASSERT_TRUE(bus->SendInputReport("unit", 1, Bytes(2, 1)));
    ASSERT_TRUE(bus->SendInputReport("unit", 2, Bytes(2, 2)));
    // The future may be taken after the callback has run, since the promise keeps the value.
    std::future<u32> got = first.get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(got.get(), 1u);
    // A second callback already waiting on the loop would run before this returns and be counted.
    ASSERT_TRUE(loopThread.RunAndWait([] {}));
    EXPECT_EQ(calls, 1);
    // Another client may seize it now.
    EXPECT_EQ(QvIOHIDDevice::Create(service)->Open(kQvIOHIDOptionsSeizeDevice), kQvIOReturnSuccess);
}

}  // namespace
