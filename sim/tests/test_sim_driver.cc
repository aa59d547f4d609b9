// The simulated kernel driver through the device layer's user-client calls:
// its registry entries, the rules every sub-service shares (opening, counts
// and sizes, faults, unplugging), the call log, and each sub-service's calls
// and notifications.
#include "QvIOUSB.h"
#include "QvIOUserClient.h"

#include "QvBoundedThread.h"
#include "QvClockScale.h"
#include "QvRunLoopThread.h"
#include "QvSimTestWorld.h"
#include "QvWaitUntil.h"
#include "SimDriverDspService.h"
#include "SimDriverMeterService.h"
#include "SimDriverMidiCutter.h"
#include "SimDriverStateServices.h"
#include "SimKernelDriver.h"
#include "SimUsbBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<u8>;
using Scalars = std::vector<u64>;

// Many expected values below come from here: busy-polls="2" gives two busy answers before a
// result, meter-period-ms="100" the factor 100 in the waits, meter-count="4" the size of a meter
// notice. The studio names no sub-services and gets the full set; the lean device lists two and
// has no secure element.
const char kScenario[] = R"(<quorvel-sim>
<device id="studio">
  <usb product="0x4650" location="0x14100000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="QV-STUDIO-1" product-name="Quorvel Studio X" dsp-version="0x01020304" meter-count="4" meter-period-ms="100"/>
  <secure-element esn="7" version="2.05" status="1" iop-version="0.31" iop-checksum="0x1234" busy-polls="2">
    <bytes at="0x0100">11 22 33 44 55 66 77 88</bytes>
  </secure-element>
  <midi model="loopback"/>
  <guitar-interface unique-id="GI-1"><midi model="loopback"/></guitar-interface>
</device>
<device id="lean">
  <usb product="0x4642" location="0x14200000" name="Quorvel Lean" served="driver"/>
  <driver unique-id="QV-LEAN" sub-services="0 11"/>
</device>
</quorvel-sim>
)";

// A driver message block: 12 bytes of header and up to 4084 of message.
constexpr size_t kBlock = 4096;

// One call's outcome: the result and what came back.
struct Answer {
    QvIOReturn result = 0;
    Scalars scalars;
    Bytes block;
};

// Makes one plain call with output room of the sizes given, so a case can also offer too much or
// too little of it.
Answer Call(QvIOConnect& connect, u32 selector, Scalars in = {}, u32 scalarsOut = 0, Bytes block = {},
            size_t blockOut = 0)
{
    Answer answer;
    answer.scalars.assign(scalarsOut, 0);
    answer.block.assign(blockOut, 0);
    // count and size go in as the room offered and come back as what the call reports.
    u32 count = scalarsOut;
    size_t size = blockOut;
    answer.result = connect.CallMethod(selector, in.data(), u32(in.size()), block.data(), block.size(),
                                       answer.scalars.data(), &count, answer.block.data(), &size);
    // Cut to the reported sizes, so that comparing the contents checks the counts as well. After a
    // failed call there may be nothing left; at() then throws where [] would read past the end.
    answer.scalars.resize(count);
    answer.block.resize(size);
    return answer;
}

u32 Word(const Bytes& bytes, size_t at)
{
    // Copied, as the offset need not be aligned for a u32. The caller keeps at + 4 within the
    // bytes.
    u32 value = 0;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

void PutWord(Bytes& bytes, size_t at, u32 value)
{
    // Writes in the host's byte order and does not grow the vector, so the four bytes must already
    // exist.
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// What notifications brought, in order, with the thread they ran on.
class Notices {
public:
    // unit: the size of one of the args[1] entries at args[0].
    explicit Notices(size_t unitIn = 1) : unit(unitIn) {}

    // One notification as it came. args keeps the raw values, so args[0] is an address that is
    // good for nothing once the callback is over; payload is the copy to look at.
    struct Notice {
        std::thread::id thread;
        std::vector<u64> args;
        Bytes payload;  // args[1] entries at args[0]
    };

    static void Callback(void* context, QvIOReturn, void** args, std::uint32_t count)
    {
        // context is the third entry of Reference.
        auto* self = static_cast<Notices*>(context);
        Notice notice{std::this_thread::get_id(), {}, {}};
        for (std::uint32_t i = 0; i < count; ++i)
            notice.args.push_back(reinterpret_cast<std::uintptr_t>(args[i]));
        // With two or more arguments and a non-null first one, the pair is taken as address and
        // entry count.
        if (count >= 2 && args[0] != nullptr) {
            const auto* bytes = static_cast<const u8*>(args[0]);
            // Copied while the callback runs, so a notice does not depend on the sender's buffer
            // later. The length is entries times unit: 4 meters of 8 bytes give 32.
            notice.payload.assign(bytes, bytes + notice.args[1] * self->unit);
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        self->notices.push_back(std::move(notice));
        self->changed.notify_all();
    }

    // The first count notices, once they came within the bound.
    std::vector<Notice> WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // A timeout is not reported. What is returned is the whole list so far, longer than count
        // if more came and shorter if time ran out, so callers check the size or index with at().
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return notices.size() >= count; });
        return notices;
    }
    std::vector<Notice> Now()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return notices;
    }

    // Entry 1 is the function to call and entry 2 its context. The object's address travels as a
    // plain number and keeps nothing alive, so a Notices has to outlive the source it is given to.
    Scalars Reference() { return {0, reinterpret_cast<std::uintptr_t>(&Callback), reinterpret_cast<std::uintptr_t>(this)}; }

private:
    // Constant, so the callback reads it without the lock.
    const size_t unit;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Notice> notices;
};

// Gives each case a running world, the studio's driver, and a loop thread on whose port
// notifications arrive. Connections are made through driver, so after a replug they go to the new
// one.
class DriverHostTest : public QvClockScaleTest {
protected:
    void SetUp() override
    {
        // The factory belongs to the class and not to one driver, so it is put back to none here;
        // otherwise a handler type from another case could be given to a driver made by a later
        // replug.
        SimKernelDriver::SetMessageHandlerFactory(nullptr);
        ASSERT_TRUE(world.Started()) << world.Error();
        driver = SimKernelDriver::Of("studio");
        ASSERT_NE(driver, nullptr);
    }

    // A connection to a sub-service of the studio, opened by call 0 unless told.
    std::shared_ptr<QvIOConnect> Connect(u32 service, bool open = true)
    {
        std::shared_ptr<QvIOConnect> connect;
        // Opening the registry entry only makes the connection; the sub-service counts as open
        // after call 0. A failure is noted without ending the case, and the result may then be
        // null.
        EXPECT_EQ(QvIOConnect::Open(driver->SubServiceEntry(service), 0, connect), kQvIOReturnSuccess);
        if (connect && open) {
            EXPECT_EQ(Call(*connect, 0).result, kQvIOReturnSuccess);
        }
        return connect;
    }

    QvIOReturn CallAsync(QvIOConnect& connect, u32 selector, Scalars in, Notices& notices)
    {
        const Scalars reference = notices.Reference();
        // No output scalars are asked for. The notifications go through port and so run on
        // loopThread.
        return connect.CallAsyncScalarMethod(selector, port, reference.data(), u32(reference.size()), in.data(),
                                             u32(in.size()), nullptr, nullptr);
    }

    // Replugs the studio so that its new driver gets a handler of type Handler.
    template <class Handler>
    Handler& ReplugWithHandler()
    {
        // The factory has to be in place before the replug, because the new driver is given its
        // handler when it is made.
        SimKernelDriver::SetMessageHandlerFactory(
            [](SimDriverMessageContext&) -> std::unique_ptr<SimDriverMessageHandler> { return std::make_unique<Handler>(); });
        EXPECT_TRUE(world.World().Replug("studio", 0x14500000));
        std::shared_ptr<SimKernelDriver> replugged;
        EXPECT_TRUE(QvWaitUntil([&] {
            // The fixture still holds the old driver here, so its address cannot be reused and a
            // different pointer does mean a new driver.
            replugged = SimKernelDriver::Of("studio");
            return replugged && replugged != driver;
        }, 60'000));
        // Taken back only now that the new driver has its handler, so that drivers made later get
        // the standard one again.
        SimKernelDriver::SetMessageHandlerFactory(nullptr);
        if (replugged)
            driver = replugged;
        // The cast is to a reference: if the driver did not get a Handler, it throws and ends the
        // case. The handler is reached through driver, so the result is good while the fixture
        // holds that driver.
        return dynamic_cast<Handler&>(driver->MessageHandler());
    }

    // Lets the world's server run for delayMs clock milliseconds: work it
    // was to run by then has run when this answers true.
    bool ServerRuns(u32 delayMs)
    {
        // Shared, as the posted work may still run after a wait that timed out has returned.
        const auto ran = std::make_shared<std::atomic<bool>>(false);
        // False also when the server no longer takes work.
        return world.World().Server().PostAfter(delayMs, [ran] { *ran = true; }) &&
               QvWaitUntil([&] { return ran->load(); }, 60'000);
    }

    // Nothing reached the notices by the time the server ran for delayMs
    // and the loop ran what the server posted.
    void ExpectNoMoreNotices(Notices& notices, size_t before, u32 delayMs)
    {
        // The server goes first because it posts to the loop: the empty job then queues behind
        // whatever it posted, and once that job has run a late notice would have been counted.
        ASSERT_TRUE(ServerRuns(delayMs));
        ASSERT_TRUE(loopThread.RunAndWait([] {}));
        EXPECT_EQ(notices.Now().size(), before);
    }

    // Declared first and so destroyed last, after the port, the loop thread and the driver.
    QvSimTestWorld world{kScenario};
    std::shared_ptr<SimKernelDriver> driver;
    QvRunLoopThread loopThread;
    // Needs the loop of the member above, so the order of the two matters.
    const std::shared_ptr<QvIONotificationPort> port = QvIONotificationPort::Create(loopThread.Loop());
};

TEST_F(DriverHostTest, EntriesNameTheDeviceAndItsEnabledSubServices)
{
    const std::shared_ptr<QvIORegistryEntry> usb = SimUsbBus::Current()->DeviceEntry("studio");
    ASSERT_NE(usb, nullptr);
    const std::shared_ptr<QvIORegistryEntry> top = driver->Entry();
    EXPECT_EQ(top->Parent(), usb);
    EXPECT_EQ(top->ClassName(), kSimDriverServiceClass);
    EXPECT_EQ(top->TextProperty(kQvUSBProductName), "Quorvel Studio X");
    EXPECT_EQ(top->TextProperty(kSimDriverUniqueIdProperty), "QV-STUDIO-1");
    // Two devices publish this class; the studio, first in the scenario, is the one found.
    EXPECT_EQ(QvIORegistry::Get().GetMatchingService(QvIOMatching::Class(kSimDriverServiceClass)), top);

    std::vector<std::string> names;
    for (const std::shared_ptr<QvIORegistryEntry>& child : top->Children())
        names.push_back(child->Name());
    // The order of the children is compared too, not just their names.
    EXPECT_EQ(names, (std::vector<std::string>{"com_quorvel_driver_sharedzr", "com_quorvel_driver_midi",
                                               "com_quorvel_driver_cwaudio_stub", "com_quorvel_driver_kqvsp",
                                               "com_quorvel_driver_khbconfig", "com_quorvel_driver_meter",
                                               "com_quorvel_driver_kev", "com_quorvel_driver_kqvspf",
                                               "com_quorvel_driver_kqvdrvmsg"}));
    // A sub-service finds the device's properties among its parents.
    const std::shared_ptr<QvIORegistryEntry> midi = driver->SubServiceEntry(kSimDriverMidi);
    // The search climbs: the unique id sits on the driver's entry, one step up, and the location
    // on the USB device's.
    EXPECT_EQ(midi->SearchProperty(kSimDriverUniqueIdProperty, QvIOSearch::kParents), QvIOPropertyValue("QV-STUDIO-1"));
    EXPECT_EQ(midi->SearchProperty(kQvUSBLocationID, QvIOSearch::kParents), QvIOPropertyValue(u64{0x14100000}));

    // The guitar interface's unique id, found from its device.
    EXPECT_EQ(usb->SearchProperty(kSimDriverUniqueIdProperty, QvIOSearch::kChildren), QvIOPropertyValue("GI-1"));

    const std::shared_ptr<SimKernelDriver> lean = SimKernelDriver::Of("lean");
    ASSERT_NE(lean, nullptr);
    // A sub-service that the scenario leaves out has no entry, and asking for it gives null.
    EXPECT_EQ(lean->Entry()->Children().size(), 2u);
    EXPECT_EQ(lean->SubServiceEntry(kSimDriverMidi), nullptr);
    EXPECT_NE(lean->SubServiceEntry(kSimDriverMessages), nullptr);
}

TEST_F(DriverHostTest, CommonRulesAnswerBeforeAnySubServiceRuns)
{
    // One call and its expected result. Blocks are given by size alone, as zero bytes, because
    // these rules look at sizes and not at contents.
    struct Case {
        const char* what;
        u32 service;
        bool open;
        u32 selector;
        Scalars in;
        u32 scalarsOut;
        size_t blockIn;
        size_t blockOut;
        QvIOReturn result;
    };
    // The rows also fix the order of the checks. A well-formed call on an unopened connection is
    // refused as not open, but a wrong-sized block on an unopened one is refused as a bad
    // argument: sizes are checked first.
    const Case cases[] = {
        {"a call before opening", kSimDriverHBConfig, false, 5, {}, 1, 0, 0, kQvIOReturnNotOpen},
        {"closing before opening", kSimDriverHBConfig, false, 1, {}, 0, 0, 0, kQvIOReturnNotOpen},
        {"a scalar too many", kSimDriverHBConfig, true, 2, {1, 2}, 0, 0, 0, kQvIOReturnBadArgument},
        {"an output scalar missing", kSimDriverHBConfig, true, 5, {}, 0, 0, 0, kQvIOReturnBadArgument},
        {"a record a byte short", kSimDriverSharedZr, true, 3, {}, 0, 11, 12, kQvIOReturnBadArgument},
        {"a reply room a byte long", kSimDriverSharedZr, true, 3, {}, 0, 12, 13, kQvIOReturnBadArgument},
        {"a wrong-sized block, not opened", kSimDriverMessages, false, 2, {1}, 0, 100, 0, kQvIOReturnBadArgument},
        {"an unknown selector", kSimDriverMeter, true, 9, {}, 0, 0, 0, kQvIOReturnBadArgument},
        {"an asynchronous call made plainly", kSimDriverMeter, true, 4, {}, 0, 0, 0, kQvIOReturnBadArgument},
        {"a well-formed call", kSimDriverHBConfig, true, 5, {}, 1, 0, 0, kQvIOReturnSuccess},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const std::shared_ptr<QvIOConnect> connect = Connect(test.service, test.open);
        // Connect's own call 0 is logged as well; clearing here leaves the one call under test.
        driver->Log().Clear();
        const Answer answer = Call(*connect, test.selector, test.in, test.scalarsOut, Bytes(test.blockIn),
                                   test.blockOut);
        EXPECT_EQ(answer.result, test.result);
        const std::vector<SimDriverCall> calls = driver->Log().Calls();
        // Refused calls are logged like the others, with the sizes the client gave.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].service, test.service);
        EXPECT_EQ(calls[0].kind, SimDriverCallKind::kMethod);
        EXPECT_EQ(calls[0].selector, test.selector);
        EXPECT_EQ(calls[0].scalarsIn, test.in.size());
        EXPECT_EQ(calls[0].scalarsOut, test.scalarsOut);
        EXPECT_EQ(calls[0].structIn, test.blockIn);
        EXPECT_EQ(calls[0].structOut, test.blockOut);
        EXPECT_EQ(calls[0].result, test.result);
    }
}

TEST_F(DriverHostTest, OpeningAndClosingFollowCallsZeroAndOne)
{
    const std::shared_ptr<QvIOConnect> connect = Connect(kSimDriverHBConfig, false);
    EXPECT_EQ(Call(*connect, 5, {}, 1).result, kQvIOReturnNotOpen);
    EXPECT_EQ(Call(*connect, 0).result, kQvIOReturnSuccess);
    EXPECT_EQ(Call(*connect, 5, {}, 1).result, kQvIOReturnSuccess);
    EXPECT_EQ(Call(*connect, 1).result, kQvIOReturnSuccess);
    EXPECT_EQ(Call(*connect, 5, {}, 1).result, kQvIOReturnNotOpen);
    // A second close finds the connection already closed and fails like any other call.
    EXPECT_EQ(Call(*connect, 1).result, kQvIOReturnNotOpen);
    // Traps follow the same rule as calls.
    EXPECT_EQ(connect->Trap0(0), kQvIOReturnNotOpen);

    std::shared_ptr<QvIOConnect> other;
    // The second argument of Open is 1 here, where the other cases pass 0.
    EXPECT_EQ(QvIOConnect::Open(driver->SubServiceEntry(kSimDriverHBConfig), 1, other), kQvIOReturnUnsupported);
}

TEST_F(DriverHostTest, FaultsFailTheCallsAndMappingsTheyName)
{
    const std::shared_ptr<QvIOConnect> connect = Connect(kSimDriverAudio);
    // The fault names one selector of one sub-service. The next lines check both halves: selector
    // 16 of the same service and selector 5 of another still work.
    ASSERT_TRUE(world.World().SetFault("studio", kSimFaultCallFails, SimDriverCallFault(kSimDriverAudio, 5)));
    EXPECT_EQ(Call(*connect, 5, {}, 1).result, kQvIOReturnError);
    EXPECT_EQ(Call(*connect, 16, {}, 1).result, kQvIOReturnSuccess);
    const std::shared_ptr<QvIOConnect> config = Connect(kSimDriverHBConfig);
    EXPECT_EQ(Call(*config, 5, {}, 1).result, kQvIOReturnSuccess);

    ASSERT_TRUE(world.World().SetFault("studio", kSimFaultCallFails, SimDriverCallFault(kSimDriverAudio, 0)));
    // Opened by hand, because Connect would report the refused call 0 as a failure.
    const std::shared_ptr<QvIOConnect> refused = Connect(kSimDriverAudio, false);
    EXPECT_EQ(Call(*refused, 0).result, kQvIOReturnError);
    ASSERT_TRUE(world.World().ClearFault("studio", kSimFaultCallFails));

    void* address = nullptr;
    size_t size = 0;
    // The value names memory type 0, the one mapped here.
    ASSERT_TRUE(world.World().SetFault("studio", kSimFaultMapFails, 0));
    EXPECT_EQ(connect->MapMemory(0, kQvIOMapAnywhere, address, size), kQvIOReturnNoMemory);
    ASSERT_TRUE(world.World().ClearFault("studio", kSimFaultMapFails));
    // The connection that was refused a mapping gets it once the fault is cleared, without opening
    // again.
    EXPECT_EQ(connect->MapMemory(0, kQvIOMapAnywhere, address, size), kQvIOReturnSuccess);
    EXPECT_EQ(size, 4096u);
}

TEST_F(DriverHostTest, AfterAnUnplugEveryCallFailsAndNoNotificationFollows)
{
    const std::shared_ptr<QvIOConnect> meter = Connect(kSimDriverMeter);
    Notices notices;
    ASSERT_EQ(CallAsync(*meter, 4, {}, notices), kQvIOReturnSuccess);
    // One notice has to come first, or silence after the unplug would prove nothing.
    ASSERT_GE(notices.WaitFor(1).size(), 1u);
    const std::shared_ptr<QvIOConnect> audio = Connect(kSimDriverAudio);
    void* address = nullptr;
    size_t size = 0;
    ASSERT_EQ(audio->MapMemory(0, kQvIOMapAnywhere, address, size), kQvIOReturnSuccess);
    // Fetched while the device is present, for the attempt to open it afterwards.
    const std::shared_ptr<QvIORegistryEntry> entry = driver->SubServiceEntry(kSimDriverAudio);

    ASSERT_TRUE(world.World().Unplug("studio"));
    ASSERT_TRUE(QvWaitUntil([] { return SimKernelDriver::Of("studio") == nullptr; }, 60'000));
    ASSERT_TRUE(loopThread.RunAndWait([] {}));  // what was posted before the unplug has run
    // Counted after the loop has run dry, so any growth from here on was caused after the unplug.
    const size_t before = notices.Now().size();

    // The missing device outranks the other rules: even a trap that does not exist or has too many
    // arguments answers kQvIOReturnNoDevice and not a bad argument.
    EXPECT_EQ(Call(*meter, 3).result, kQvIOReturnNoDevice);
    EXPECT_EQ(Call(*audio, 16, {}, 1).result, kQvIOReturnNoDevice);
    EXPECT_EQ(Call(*audio, 1).result, kQvIOReturnNoDevice);
    EXPECT_EQ(audio->Trap0(0), kQvIOReturnNoDevice);
    EXPECT_EQ(audio->Trap0(3), kQvIOReturnNoDevice);     // no such trap
    EXPECT_EQ(audio->Trap1(0, 1), kQvIOReturnNoDevice);  // too many arguments
    EXPECT_EQ(audio->MapMemory(0, kQvIOMapAnywhere, address, size), kQvIOReturnNoDevice);
    std::shared_ptr<QvIOConnect> late;
    EXPECT_EQ(QvIOConnect::Open(entry, 0, late), kQvIOReturnNoDevice);
    static_cast<u8*>(address)[size - 1] = 1;  // the mapping lives as long as the connection

    ExpectNoMoreNotices(notices, before, 5 * 100);  // five meter periods
}

// Releasing a connection while one of its notification sources is open:
// what that source then does reaches nobody.
TEST_F(DriverHostTest, AReleasedConnectionGetsNoMoreNotifications)
{
    // One kind of source: the call that opens it, and what would make it speak after the release.
    struct Case {
        const char* what;
        u32 service;
        u32 selector;
        Scalars scalars;
        // Drives the source after the release; the channels open before it.
        std::function<void(const std::vector<std::shared_ptr<SimDriverMessageChannel>>&)> drive;
    };
    u8 buffer[4] = {};
    // The meter needs no push, as its period drives it. Injected MIDI is accepted by the world
    // though nobody is left to hear it, while a closed message channel says so by returning false.
    const Case cases[] = {
        {"midi input", kSimDriverMidi, 7, {0},
         [this](const auto&) { ASSERT_TRUE(world.World().InjectOutput("studio", {0x90, 0x40, 0x7F})); }},
        {"meter channel", kSimDriverMeter, 4, {}, [](const auto&) {}},
        {"message channel", kSimDriverMessages, 8, {reinterpret_cast<std::uintptr_t>(buffer), 0x7D010006, 42, 0},
         [](const auto& channels) {
             ASSERT_EQ(channels.size(), 1u);
             const u64 args[] = {0, 3};
             EXPECT_FALSE(channels[0]->Notify(args, {7, 8, 9}));
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Notices notices(test.service == kSimDriverMeter ? SimDriverMeterService::kMeterSize : 1);
        std::shared_ptr<QvIOConnect> connect = Connect(test.service);
        ASSERT_EQ(CallAsync(*connect, test.selector, test.scalars, notices), kQvIOReturnSuccess);
        // Keeps the channel object past the release, so that the driver's side of it can still be
        // tried. The list is empty for the two other sources.
        const std::vector<std::shared_ptr<SimDriverMessageChannel>> channels = driver->MessageContext().OpenChannels();
        // The last reference: dropping it releases the connection without a closing call.
        connect.reset();
        EXPECT_TRUE(driver->MessageContext().OpenChannels().empty());
        ASSERT_TRUE(loopThread.RunAndWait([] {}));  // what was posted before the release has run
        // Not necessarily 0, as the meter may have sent something before the release.
        const size_t before = notices.Now().size();
        test.drive(channels);
        ExpectNoMoreNotices(notices, before, 3 * 100);  // three meter periods
    }
}

// ---- sharedzr

Bytes Record(u16 address, u8 count, Bytes data = {})
{
    // The 12-byte record: address in bytes 0 and 1, count in byte 2, data in bytes 3 to 10, and a
    // count that the driver fills in at byte 11. The data may hold at most 8 bytes, or it would
    // run into that last one.
    Bytes record(12, 0);
    std::memcpy(record.data(), &address, 2);
    record[2] = count;
    std::copy(data.begin(), data.end(), record.begin() + 3);
    return record;
}

TEST_F(DriverHostTest, SecureElementReadsAfterTheBusyPollsAndFetchesIntoTheRecord)
{
    const std::shared_ptr<QvIOConnect> element = Connect(kSimDriverSharedZr);
    EXPECT_EQ(Call(*element, 3, {}, 0, Record(0x0100, 6), 12).result, kQvIOReturnSuccess);
    std::vector<u64> polls;
    for (int i = 0; i < 3; ++i)
        polls.push_back(Call(*element, 5, {}, 1).scalars.at(0) & 0xFF);
    // Two busy answers of 0xFF, as the scenario sets, and then the number of bytes read.
    EXPECT_EQ(polls, (std::vector<u64>{0xFF, 0xFF, 6}));
    // The address in this record is 0 and plays no part: the fetch delivers what the earlier read
    // at 0x0100 found.
    const Answer fetched = Call(*element, 4, {}, 0, Record(0, 6), 12);
    ASSERT_EQ(fetched.result, kQvIOReturnSuccess);
    // Six bytes were read, so the last two places are 0 although the memory goes on with 77 88.
    EXPECT_EQ(Bytes(fetched.block.begin() + 3, fetched.block.begin() + 11), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0}));
    EXPECT_EQ(fetched.block[11], 6);

    // The fault replaces the reported count in the fetch and in the poll. 9 is more than the 8
    // data bytes of a record, and 255 equals the busy answer 0xFF, so a client has to cope with
    // both.
    for (const u32 count : {9u, 255u}) {
        ASSERT_TRUE(world.World().SetFault("studio", kSimFaultPollCount, count));
        EXPECT_EQ(Call(*element, 4, {}, 0, Record(0, 6), 12).block.at(11), count);
        EXPECT_EQ(Call(*element, 5, {}, 1).scalars.at(0), count);
    }
    // One byte more than a record holds.
    EXPECT_EQ(Call(*element, 3, {}, 0, Record(0x0100, 9), 12).result, kQvIOReturnBadArgument);
    // 0xFFFC + 8 = 0x10004, past the end of a 16-bit address space.
    EXPECT_EQ(Call(*element, 3, {}, 0, Record(0xFFFC, 8), 12).result, kQvIOReturnBadArgument);
}

TEST_F(DriverHostTest, SecureElementWritesWhenTheBusyTimeIsOver)
{
    const std::shared_ptr<QvIOConnect> element = Connect(kSimDriverSharedZr);
    const Answer written = Call(*element, 2, {}, 0, Record(0x0200, 3, {0xA1, 0xA2, 0xA3}), 12);
    ASSERT_EQ(written.result, kQvIOReturnSuccess);
    // The count comes back at once, although nothing has been written yet, as the next read of the
    // memory shows.
    EXPECT_EQ(written.block.at(11), 3);
    u8 held[3] = {};
    ASSERT_TRUE(world.World().Memory("studio")->Read(0x0200, held, 3));
    // 0xFF is the content of memory that was never written, not the busy answer.
    EXPECT_EQ(Bytes(held, held + 3), (Bytes{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Call(*element, 5, {}, 1).scalars.at(0), 0xFFu);
    EXPECT_EQ(Call(*element, 5, {}, 1).scalars.at(0), 0xFFu);
    // The third poll ends the busy time, and from then on the bytes are in the memory.
    EXPECT_EQ(Call(*element, 5, {}, 1).scalars.at(0), 3u);
    ASSERT_TRUE(world.World().Memory("studio")->Read(0x0200, held, 3));
    EXPECT_EQ(Bytes(held, held + 3), (Bytes{0xA1, 0xA2, 0xA3}));

    ASSERT_TRUE(world.World().SetFault("studio", kSimFaultBusyPolls, kSimBusyPollsStuck));
    ASSERT_EQ(Call(*element, 3, {}, 0, Record(0x0200, 1), 12).result, kQvIOReturnSuccess);
    // Five polls go well past the scenario's two, so an ordinary busy time would have ended.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Call(*element, 5, {}, 1).scalars.at(0), 0xFFu);
}

TEST_F(DriverHostTest, SecureElementFetchesOnlyWhenReadyAndReportsTheReadsCount)
{
    const std::shared_ptr<QvIOConnect> element = Connect(kSimDriverSharedZr);
    ASSERT_EQ(Call(*element, 3, {}, 0, Record(0x0100, 2), 12).result, kQvIOReturnSuccess);
    // The read was started but not polled to its end, so there is nothing to fetch yet.
    EXPECT_EQ(Call(*element, 4, {}, 0, Record(0, 2), 12).result, kQvIOReturnNotReady);
    // Three polls: two busy ones and the one that reports the count.
    for (int i = 0; i < 3; ++i)
        static_cast<void>(Call(*element, 5, {}, 1));  // through the busy time
    ASSERT_EQ(Call(*element, 2, {}, 0, Record(0x0200, 5, {1, 2, 3, 4, 5}), 12).result, kQvIOReturnSuccess);
    // The write makes the element busy again, which holds back even the data of the finished read.
    EXPECT_EQ(Call(*element, 4, {}, 0, Record(0, 2), 12).result, kQvIOReturnNotReady);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Call(*element, 5, {}, 1).scalars.at(0), 0xFFu);
    EXPECT_EQ(Call(*element, 5, {}, 1).scalars.at(0), 5u);  // the write's count

    // The fetch still answers the earlier read, with its own count.
    const Answer fetched = Call(*element, 4, {}, 0, Record(0, 2), 12);
    ASSERT_EQ(fetched.result, kQvIOReturnSuccess);
    // 2 is the read's count; the write's 5 shows in the poll alone.
    EXPECT_EQ(fetched.block.at(2), 2);
    EXPECT_EQ(Bytes(fetched.block.begin() + 3, fetched.block.begin() + 5), (Bytes{0x11, 0x22}));
    EXPECT_EQ(fetched.block.at(11), 2);
}

TEST_F(DriverHostTest, SecureElementVersionsComeFromTheScenario)
{
    const std::shared_ptr<QvIOConnect> element = Connect(kSimDriverSharedZr);
    // Version 2.05 is packed by digits into 0x2050, followed by the status 1. The version 0.31 of
    // the next call becomes 0x0031.
    EXPECT_EQ(Call(*element, 6, {}, 2).scalars, (Scalars{0x2050, 1}));
    EXPECT_EQ(Call(*element, 7, {}, 1).scalars, (Scalars{0x0031}));
    EXPECT_EQ(Call(*element, 8, {}, 1).scalars, (Scalars{0x1234}));

    // A device without a secure element does not answer.
    std::shared_ptr<QvIOConnect> lean;
    // Opened by hand, as Connect goes to the studio's driver.
    ASSERT_EQ(QvIOConnect::Open(SimKernelDriver::Of("lean")->SubServiceEntry(kSimDriverSharedZr), 0, lean),
              kQvIOReturnSuccess);
    // Opening succeeds without an element; the failure comes with the first call that needs one.
    ASSERT_EQ(Call(*lean, 0).result, kQvIOReturnSuccess);
    EXPECT_EQ(Call(*lean, 6, {}, 2).result, kQvIOReturnNotResponding);
}

// ---- midi

TEST(DriverMidiCutterTest, CutsWholeMessages)
{
    // stream goes in a byte at a time; messages is what must come out, in order.
    struct Case {
        const char* what;
        Bytes stream;
        std::vector<Bytes> messages;
    };
    // The rules behind the rows: running status puts the missing 0x90 back into the second
    // message; a real-time byte comes out at once, ahead of the message it interrupts; a SysEx
    // broken off by a status byte is lost; and 0xF2 leaves no running status, so the 0x05 after
    // its two data bytes is dropped.
    const Case cases[] = {
        {"short messages", {0x90, 0x40, 0x7F, 0xC0, 0x05}, {{0x90, 0x40, 0x7F}, {0xC0, 0x05}}},
        {"running status", {0x90, 0x40, 0x7F, 0x41, 0x00}, {{0x90, 0x40, 0x7F}, {0x90, 0x41, 0x00}}},
        {"a real-time byte inside a message", {0x90, 0x40, 0xF8, 0x7F}, {{0xF8}, {0x90, 0x40, 0x7F}}},
        {"a SysEx with a real-time byte", {0xF0, 0x00, 0xFE, 0x3F, 0xF7}, {{0xFE}, {0xF0, 0x00, 0x3F, 0xF7}}},
        {"a SysEx cut short by a status", {0xF0, 0x01, 0x90, 0x40, 0x7F}, {{0x90, 0x40, 0x7F}}},
        {"stray data bytes", {0x40, 0x7F, 0xF6}, {{0xF6}}},
        {"system common", {0xF2, 0x01, 0x02, 0x05}, {{0xF2, 0x01, 0x02}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        SimDriverMidiCutter cutter;
        std::vector<Bytes> got;
        // Byte by byte, as a device may send them.
        for (const u8 byte : test.stream)
            cutter.Feed(std::span<const u8>(&byte, 1), [&](std::span<const u8> m) { got.emplace_back(m.begin(), m.end()); });
        EXPECT_EQ(got, test.messages);
    }
    // With room for 4 bytes the first SysEx, 7 bytes long, is dropped whole and not delivered in
    // part. The second, of 3 bytes, shows that the cutter finds its place again.
    SimDriverMidiCutter small(4);
    std::vector<Bytes> got;
    const Bytes stream = {0xF0, 1, 2, 3, 4, 5, 0xF7, 0xF0, 1, 0xF7};
    small.Feed(stream, [&](std::span<const u8> m) { got.emplace_back(m.begin(), m.end()); });
    EXPECT_EQ(got, (std::vector<Bytes>{{0xF0, 1, 0xF7}}));
}

TEST_F(DriverHostTest, MidiInputArrivesAsOneNotificationPerWholeMessage)
{
    const std::shared_ptr<QvIOConnect> midi = Connect(kSimDriverMidi);
    Notices notices;
    // 5 is out of range for this scalar, while 2 and 0 are accepted in this case.
    EXPECT_EQ(CallAsync(*midi, 7, {5}, notices), kQvIOReturnBadArgument);
    ASSERT_EQ(CallAsync(*midi, 7, {2}, notices), kQvIOReturnSuccess);
    // The SysEx begins in this call and ends in the next, so the cutter has to keep its state
    // between them.
    ASSERT_TRUE(world.World().InjectOutput("studio", {0x90, 0x40, 0xF8, 0x7F, 0xF0, 0x00, 0x3F}));
    ASSERT_TRUE(world.World().InjectOutput("studio", {0x2A, 0xF7}));
    const std::vector<Notices::Notice> got = notices.WaitFor(3);
    ASSERT_EQ(got.size(), 3u);
    // The clock byte comes before the note it was sent inside of.
    EXPECT_EQ(got[0].payload, (Bytes{0xF8}));
    EXPECT_EQ(got[1].payload, (Bytes{0x90, 0x40, 0x7F}));
    EXPECT_EQ(got[2].payload, (Bytes{0xF0, 0x00, 0x3F, 0x2A, 0xF7}));
    // An address and a byte count.
    EXPECT_EQ(got[2].args.size(), 2u);
    // Delivery is on the port's loop and not on the world's server thread.
    EXPECT_EQ(got[2].thread, loopThread.Id());

    // Call 6 reaches the device's model, a loopback, whose echo comes back.
    const Answer sent = Call(*midi, 6, {}, 0, {0xB0, 0x07, 0x64});
    EXPECT_EQ(sent.result, kQvIOReturnSuccess);
    EXPECT_EQ(notices.WaitFor(4).at(3).payload, (Bytes{0xB0, 0x07, 0x64}));
    // A message without bytes is refused and not sent as an empty one.
    EXPECT_EQ(Call(*midi, 6, {}, 0, {}).result, kQvIOReturnBadArgument);

    // A closed input gets nothing more, while another client's open one does.
    const std::shared_ptr<QvIOConnect> witness = Connect(kSimDriverMidi);
    Notices witnessed;
    ASSERT_EQ(CallAsync(*witness, 7, {0}, witnessed), kQvIOReturnSuccess);
    EXPECT_EQ(Call(*midi, 3).result, kQvIOReturnSuccess);
    EXPECT_EQ(Call(*midi, 4).result, kQvIOReturnSuccess);
    EXPECT_EQ(Call(*midi, 5).result, kQvIOReturnSuccess);
    ASSERT_TRUE(world.World().InjectOutput("studio", {0xC0, 0x01}));
    EXPECT_EQ(witnessed.WaitFor(1).at(0).payload, (Bytes{0xC0, 0x01}));
    // Runs the loop once more, so that a notice posted to the closed input right after the
    // witness's would be counted.
    ASSERT_TRUE(loopThread.RunAndWait([] {}));
    EXPECT_EQ(notices.Now().size(), 4u);
}

// ---- kqvdrvmsg

// Takes the device's MIDI and answers call 3 with a fixed reply.
class TakingHandler : public SimDriverMessageRecorder {
public:
    i32 Message(const std::shared_ptr<SimDriverMessageChannel>& channel, const SimDriverMessageHeader& header,
                std::span<const u8> message, std::span<u8> reply) override
    {
        // Calls that expect no answer come with an empty reply. A non-empty one must have at least
        // 5 bytes; the block of call 3 leaves 4084.
        if (!reply.empty())
            std::memcpy(reply.data(), "reply", 5);
        // The message is still recorded, and the recorder's result stays the result of the call.
        return SimDriverMessageRecorder::Message(channel, header, message, reply);
    }
    // Answering true claims the message, which keeps it from the MIDI clients.
    bool MidiFromDevice(SimDriverMidiUnit unit, std::span<const u8> message) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        taken.emplace_back(unit, Bytes(message.begin(), message.end()));
        return true;
    }

    // The case reads taken from its own thread while the device's bytes may still be arriving, so
    // both sides lock this.
    std::mutex mutex;
    std::vector<std::pair<SimDriverMidiUnit, Bytes>> taken;
};

// length is separate from the message, so a case can claim a length that does not match. The
// message itself must fit into the 4084 bytes after the header.
Bytes MessageBlock(u32 uniqueId, u32 appId, const Bytes& message, u32 length)
{
    Bytes block(kBlock, 0);
    PutWord(block, 0, uniqueId);
    PutWord(block, 4, appId);
    PutWord(block, 8, length);
    std::copy(message.begin(), message.end(), block.begin() + 12);
    return block;
}

TEST_F(DriverHostTest, DriverMessagesReachTheHandlerFromBlocksAndByReference)
{
    const std::shared_ptr<QvIOConnect> pipe = Connect(kSimDriverMessages);
    Notices notices;
    u8 buffer[4] = {};
    // The scalars are the client's buffer address, the app id and the unique id, as the checks
    // below read them back, and a last 0.
    ASSERT_EQ(CallAsync(*pipe, 8, {reinterpret_cast<std::uintptr_t>(buffer), 0x7D010006, 42, 0}, notices),
              kQvIOReturnSuccess);
    const std::vector<std::shared_ptr<SimDriverMessageChannel>> open = driver->MessageContext().OpenChannels();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]->AppId(), 0x7D010006u);
    EXPECT_EQ(open[0]->UniqueId(), 42u);
    EXPECT_EQ(open[0]->BufferAddress(), reinterpret_cast<std::uintptr_t>(buffer));

    const Bytes message = {1, 2, 3, 4, 5};
    // The unique id is given twice, as the scalar and in the block's header, and the two agree.
    EXPECT_EQ(Call(*pipe, 2, {42}, 0, MessageBlock(42, 7, message, 5)).result, kQvIOReturnSuccess);
    const Bytes largest(4084, 0xAB);
    EXPECT_EQ(Call(*pipe, 2, {42}, 0, MessageBlock(42, 7, largest, 4084)).result, kQvIOReturnSuccess);
    // 12 + 4085 = 4097, one byte more than the block has.
    EXPECT_EQ(Call(*pipe, 2, {42}, 0, MessageBlock(42, 7, message, 4085)).result, kQvIOReturnBadArgument);
    const Answer asked = Call(*pipe, 3, {}, 0, MessageBlock(42, 7, {9, 9}, 2), kBlock);
    ASSERT_EQ(asked.result, kQvIOReturnSuccess);
    EXPECT_EQ(Word(asked.block, 0), 42u);
    // The app id of the reply is that of the channel with unique id 42, not the 7 that the request
    // carried.
    EXPECT_EQ(Word(asked.block, 4), 0x7D010006u);
    // The reply is given the whole room after the header, and the recorder leaves it zero.
    EXPECT_EQ(Word(asked.block, 8), 4084u);
    EXPECT_EQ(Bytes(asked.block.begin() + 12, asked.block.end()), Bytes(4084, 0));
    const Bytes large(0x20000, 0x5C);
    // By reference: the call carries the address and length of memory that the driver reads
    // itself, so large has to live until it returns.
    EXPECT_EQ(Call(*pipe, 6, {42, reinterpret_cast<std::uintptr_t>(large.data()), large.size()}).result,
              kQvIOReturnSuccess);
    // 0x20000 bytes is the limit. The vector has no byte beyond that, so the length has to be
    // refused before anything is read.
    EXPECT_EQ(Call(*pipe, 6, {42, reinterpret_cast<std::uintptr_t>(large.data()), large.size() + 1}).result,
              kQvIOReturnBadArgument);
    EXPECT_EQ(Call(*pipe, 6, {42, 0, 4}).result, kQvIOReturnBadArgument);

    auto& recorder = dynamic_cast<SimDriverMessageRecorder&>(driver->MessageHandler());
    const std::vector<SimDriverMessageRecorder::Received> received = recorder.Messages();
    // Four of the seven calls: the refused ones never reached the handler.
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].message, message);
    // Selector, unique id, app id and length.
    EXPECT_EQ(received[0].header, (SimDriverMessageHeader{2, 42, 7, 5}));
    EXPECT_EQ(received[1].message, largest);
    EXPECT_EQ(received[2].message, (Bytes{9, 9}));
    EXPECT_EQ(received[2].header, (SimDriverMessageHeader{3, 42, 7, 2}));
    EXPECT_EQ(received[3].message, large);
    // A call by reference has no header to give an app id, so the channel's is used.
    EXPECT_EQ(received[3].header, (SimDriverMessageHeader{6, 42, 0x7D010006, 0x20000}));

    // A channel notifies its client until it closes.
    const u64 args[] = {0, 3};
    EXPECT_TRUE(open[0]->Notify(args, {7, 8, 9}));
    EXPECT_EQ(notices.WaitFor(1).at(0).payload, (Bytes{7, 8, 9}));
    // Closes by unique id. The pointer in open keeps the object alive, so its closed state can be
    // asked for.
    EXPECT_EQ(Call(*pipe, 5, {42}).result, kQvIOReturnSuccess);
    EXPECT_FALSE(open[0]->IsOpen());
    EXPECT_FALSE(open[0]->Notify(args, {7, 8, 9}));
    EXPECT_TRUE(driver->MessageContext().OpenChannels().empty());
}

TEST_F(DriverHostTest, AReplacedHandlerAnswersAndTakesTheDevicesMidi)
{
    auto& handler = ReplugWithHandler<TakingHandler>();

    const std::shared_ptr<QvIOConnect> pipe = Connect(kSimDriverMessages);
    // No channel with this id is open, and the handler is asked all the same.
    const Answer asked = Call(*pipe, 3, {}, 0, MessageBlock(1, 2, {1}, 1), kBlock);
    ASSERT_EQ(asked.result, kQvIOReturnSuccess);
    // The reply starts after the 12 bytes of header.
    EXPECT_EQ(std::string(asked.block.begin() + 12, asked.block.begin() + 17), "reply");

    const std::shared_ptr<QvIOConnect> midi = Connect(kSimDriverMidi);
    Notices notices;
    ASSERT_EQ(CallAsync(*midi, 7, {0}, notices), kQvIOReturnSuccess);
    ASSERT_TRUE(world.World().InjectOutput("studio", {0x90, 0x40, 0x7F}));
    // Waits for the handler first: while the message has not reached it, an empty list of notices
    // would say nothing.
    ASSERT_TRUE(QvWaitUntil([&] {
        std::lock_guard<std::mutex> lock(handler.mutex);
        return !handler.taken.empty();
    }, 60'000));
    // A notice sent in spite of the handler's claim would be on the loop by now and run before
    // this returns.
    ASSERT_TRUE(loopThread.RunAndWait([] {}));
    EXPECT_TRUE(notices.Now().empty());
    std::lock_guard<std::mutex> lock(handler.mutex);
    EXPECT_EQ(handler.taken.at(0), std::make_pair(SimDriverMidiUnit::kDevice, Bytes{0x90, 0x40, 0x7F}));
}

// Looks the driver up, which takes the bus's lock, when a channel closes.
class LookingHandler : public SimDriverMessageRecorder {
public:
    void ChannelClosed(const std::shared_ptr<SimDriverMessageChannel>&) override
    {
        // If the driver reported the close with that lock held, this lookup could block for good.
        // It is done before the handler takes its own mutex, so the two locks are not nested here.
        const bool listed = SimKernelDriver::Of("studio") != nullptr;
        std::lock_guard<std::mutex> lock(mutex);
        // What the lookup found is kept but not judged; the case below counts the closes and
        // thereby shows that the lookup returned.
        closes.push_back(listed);
    }
    std::vector<bool> Closes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return closes;
    }

private:
    std::mutex mutex;
    std::vector<bool> closes;
};

TEST_F(DriverHostTest, AHandlerMayLookTheDriverUpWhenTheUnplugClosesItsChannel)
{
    LookingHandler& handler = ReplugWithHandler<LookingHandler>();
    // Stays connected throughout, so that it is the unplug that closes the channel and not the
    // client.
    const std::shared_ptr<QvIOConnect> pipe = Connect(kSimDriverMessages);
    Notices notices;
    u8 buffer[4] = {};
    ASSERT_EQ(CallAsync(*pipe, 8, {reinterpret_cast<std::uintptr_t>(buffer), 0x7D010006, 42, 0}, notices),
              kQvIOReturnSuccess);
    ASSERT_TRUE(world.World().Unplug("studio"));
    ASSERT_TRUE(QvWaitUntil([&] { return !handler.Closes().empty(); }, 60'000));
    // The unplug reports the channel once, not once per path that might close it.
    EXPECT_EQ(handler.Closes().size(), 1u);
    EXPECT_TRUE(ServerRuns(0));  // the server thread goes on
}

// Channels opened on many connections while the device goes: none stays
// listed, and a channel opened after the unplugging is refused.
TEST_F(DriverHostTest, NoChannelStaysListedAfterAnUnplug)
{
    constexpr int kOpeners = 4;
    std::vector<std::shared_ptr<QvIOConnect>> pipes;
    // Connected before the threads start, as the sub-services can no longer be opened once the
    // device has gone.
    for (int i = 0; i < kOpeners; ++i)
        pipes.push_back(Connect(kSimDriverMessages));
    std::atomic<bool> unplugged{false};
    // Held by pointer because a Notices has a mutex and cannot be moved by a growing vector. They
    // also have to outlive the channels that point to them.
    std::vector<std::unique_ptr<Notices>> notices;
    for (int i = 0; i < kOpeners; ++i)
        notices.push_back(std::make_unique<Notices>());
    std::vector<std::unique_ptr<QvBoundedThread>> openers;
    for (int i = 0; i < kOpeners; ++i) {
        // i is captured by value, as the loop changes it. The rest is shared by reference, so the
        // threads have to end before this case does.
        openers.push_back(std::make_unique<QvBoundedThread>([&, i] {
            while (!unplugged) {
                // Each thread opens and closes its own channel without pause, so the unplug may
                // fall before, between or inside the two calls. The first refusal ends the thread.
                if (CallAsync(*pipes[i], 8, {0, 0x7D010006, u64(i), 0}, *notices[i]) != kQvIOReturnSuccess)
                    return;
                if (Call(*pipes[i], 5, {u64(i)}).result != kQvIOReturnSuccess)
                    return;
            }
        }));
    }
    ASSERT_TRUE(world.World().Unplug("studio"));
    ASSERT_TRUE(QvWaitUntil([] { return SimKernelDriver::Of("studio") == nullptr; }, 60'000));
    unplugged = true;
    // The threads go before the list is looked at; one still between its two calls could have a
    // channel open.
    openers.clear();
    // driver is still held by the fixture, so its context can be asked after the device has gone.
    EXPECT_TRUE(driver->MessageContext().OpenChannels().empty());
    EXPECT_EQ(CallAsync(*pipes[0], 8, {0, 0x7D010006, 0, 0}, *notices[0]), kQvIOReturnNoDevice);
}

TEST(DriverMessageRecorderTest, KeepsTheLatestMessagesWithinItsByteBudget)
{
    SimDriverMessageRecorder recorder;
    const Bytes large(0x20000, 0x5C);
    // How many messages of 128 KiB fit into the budget.
    constexpr size_t kFit = SimDriverMessageRecorder::kMaxBytes / 0x20000;
    // Two more than fit, so ids 0 and 1 are pushed out and 2 is the oldest one left. The recorder
    // needs neither a channel nor room for a reply.
    for (u32 id = 0; id < kFit + 2; ++id)
        EXPECT_EQ(recorder.Message(nullptr, {6, id, 0, u32(large.size())}, large, {}), 0);
    const std::vector<SimDriverMessageRecorder::Received> received = recorder.Messages();
    ASSERT_EQ(received.size(), kFit);
    EXPECT_EQ(received.front().header.uniqueId, 2u);
    EXPECT_EQ(received.back().header.uniqueId, kFit + 1);
    EXPECT_EQ(received.back().message, large);
}

// ---- meter

TEST_F(DriverHostTest, MeterNotificationsComeEveryPeriodWithTheMeterCount)
{
    const std::shared_ptr<QvIOConnect> meter = Connect(kSimDriverMeter);
    Notices notices(SimDriverMeterService::kMeterSize);
    // Started before the call, so the time measured cannot be shorter than the periods themselves.
    const QvStopwatch watch;
    ASSERT_EQ(CallAsync(*meter, 4, {}, notices), kQvIOReturnSuccess);
    const std::vector<Notices::Notice> got = notices.WaitFor(3);
    // Three notices take at least three periods, 300 clock milliseconds: the first comes a full
    // period after the call and not at once.
    EXPECT_GE(watch.ClockMs(), 3 * 100u);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0].args.at(1), 4u);
    EXPECT_EQ(got[0].payload, SimDriverMeterService::Meters(4));
    float level = 0;
    // Byte 28: an entry is 8 bytes, and this is the second float of the fourth, 3 * 8 + 4.
    std::memcpy(&level, got[0].payload.data() + 3 * 8 + 4, sizeof level);
    EXPECT_EQ(level, -3.0f);

    // Once call 3 has returned, what was posted before has run by the next
    // work on the loop, and nothing more comes over three periods.
    EXPECT_EQ(Call(*meter, 3).result, kQvIOReturnSuccess);
    ASSERT_TRUE(loopThread.RunAndWait([] {}));
    // The count is taken after the loop has been emptied, so notices that were already under way
    // are not held against the driver.
    ExpectNoMoreNotices(notices, notices.Now().size(), 3 * 100);
}

// ---- stored state

TEST_F(DriverHostTest, GettersAnswerWhatTheirSettersStored)
{
    const std::shared_ptr<QvIOConnect> config = Connect(kSimDriverHBConfig);
    EXPECT_EQ(Call(*config, 2, {3}).result, kQvIOReturnSuccess);
    EXPECT_EQ(Call(*config, 5, {}, 1).scalars, (Scalars{3}));
    EXPECT_EQ(Call(*config, 4, {0x102, 7}).result, kQvIOReturnSuccess);
    // Only the low byte of each scalar is kept: 0x102 comes back as 0x02.
    EXPECT_EQ(Call(*config, 7, {}, 0, {}, 2).block, (Bytes{0x02, 7}));
    EXPECT_EQ(Call(*config, 3, {1}).result, kQvIOReturnSuccess);
    EXPECT_EQ(Call(*config, 6, {0}).result, kQvIOReturnSuccess);

    const std::shared_ptr<QvIOConnect> audio = Connect(kSimDriverAudio);
    EXPECT_EQ(Call(*audio, 16, {}, 1).scalars, (Scalars{0}));
    EXPECT_EQ(Call(*audio, 2, {1, 48000}).result, kQvIOReturnSuccess);
    // Call 16 tells whether the audio is running: 0 at first, 1 after call 2, and 0 again after
    // call 3 below.
    EXPECT_EQ(Call(*audio, 16, {}, 1).scalars, (Scalars{1}));
    EXPECT_EQ(Call(*audio, 6, {128}).result, kQvIOReturnSuccess);
    EXPECT_EQ(Call(*audio, 5, {}, 1).scalars, (Scalars{128}));
    EXPECT_EQ(Call(*audio, 11, {1, 3}).result, kQvIOReturnSuccess);
    // Call 11 took the value first and the key second, so key 3 now answers 1 and key 2, never
    // set, answers 0.
    EXPECT_EQ(Call(*audio, 12, {3}, 1).scalars, (Scalars{1}));
    EXPECT_EQ(Call(*audio, 12, {2}, 1).scalars, (Scalars{0}));
    const std::array<u8, 28> format = SimDriverAudioService::StoredFormat();
    // The 0xEE bytes sent along leave no trace: the stored format is the answer.
    EXPECT_EQ(Call(*audio, 4, {}, 0, Bytes(28, 0xEE), 28).block, Bytes(format.begin(), format.end()));
    EXPECT_EQ(Call(*audio, 10, {1}, 0, Bytes(8)).result, kQvIOReturnSuccess);
    // This call takes a block of 8 bytes and no shorter one.
    EXPECT_EQ(Call(*audio, 10, {1}, 0, Bytes(4)).result, kQvIOReturnBadArgument);
    EXPECT_EQ(Call(*audio, 3).result, kQvIOReturnSuccess);
    EXPECT_EQ(Call(*audio, 16, {}, 1).scalars, (Scalars{0}));

    // Another client sees the same device.
    const std::shared_ptr<QvIOConnect> second = Connect(kSimDriverAudio);
    // The value set through the first connection: the state belongs to the driver and not to the
    // client.
    EXPECT_EQ(Call(*second, 5, {}, 1).scalars, (Scalars{128}));

    const std::shared_ptr<QvIOConnect> keys = Connect(kSimDriverKeyEvents);
    const Bytes action(264, 0x41);
    const Bytes other(264, 0x42);
    EXPECT_EQ(Call(*keys, 2, {9}, 0, action).result, kQvIOReturnSuccess);
    EXPECT_EQ(Call(*keys, 4, {9}, 0, other).result, kQvIOReturnSuccess);
    // Calls 2 and 3 share one store and calls 4 and 5 another, so the same key 9 holds two
    // different blocks. A key that was never set reads as zeros.
    EXPECT_EQ(Call(*keys, 3, {9}, 0, {}, 264).block, action);
    EXPECT_EQ(Call(*keys, 5, {9}, 0, {}, 264).block, other);
    EXPECT_EQ(Call(*keys, 3, {10}, 0, {}, 264).block, Bytes(264, 0));
}

TEST_F(DriverHostTest, AudioAuxDataCountsWordsOfTheSharedBuffer)
{
    const std::shared_ptr<QvIOConnect> audio = Connect(kSimDriverAudio);
    void* address = nullptr;
    size_t size = 0;
    ASSERT_EQ(audio->MapMemory(0, kQvIOMapAnywhere, address, size), kQvIOReturnSuccess);
    ASSERT_EQ(size, 4096u);
    u32 word = 0;
    // The word at byte 20 holds its own index, 5, so a client that counts in the wrong unit reads
    // another number.
    std::memcpy(&word, static_cast<u8*>(address) + 4 * 5, 4);
    EXPECT_EQ(word, 5u);
    // Bytes go in and words come out: 64 / 4 = 16. The 8192 below gives 2048 words, twice the size
    // of the buffer.
    EXPECT_EQ(Call(*audio, 15, {64}, 1).scalars, (Scalars{16}));
    // Unchecked against the buffer: a client must bound the copy itself.
    EXPECT_EQ(Call(*audio, 15, {8192}, 1).scalars, (Scalars{2048}));
}

TEST_F(DriverHostTest, DspCallsReadTheSharedBufferAndTheFactoryPreparesItsBuffers)
{
    const std::shared_ptr<QvIOConnect> dsp = Connect(kSimDriverDsp);
    EXPECT_EQ(Call(*dsp, 2, {}, 1).scalars, (Scalars{0x01020304}));
    EXPECT_EQ(Call(*dsp, 3, {}, 0, Bytes(8, 1), 4).block, Bytes(4, 0));
    void* address = nullptr;
    size_t size = 0;
    ASSERT_EQ(dsp->MapMemory(0, kQvIOMapAnywhere, address, size), kQvIOReturnSuccess);
    // Written straight into the shared memory; the call that follows passes just the length, and
    // the driver takes its 5 bytes from there.
    std::memcpy(address, "block", 5);
    EXPECT_EQ(Call(*dsp, 4, {5}, 1).result, kQvIOReturnSuccess);
    EXPECT_EQ(driver->DspBlock(kSimDriverDsp), (Bytes{'b', 'l', 'o', 'c', 'k'}));
    // One byte more than the shared buffer has.
    EXPECT_EQ(Call(*dsp, 4, {4097}, 1).result, kQvIOReturnBadArgument);
    EXPECT_EQ(dsp->Trap1(1, 64), kQvIOReturnSuccess);
    EXPECT_EQ(driver->ProcessSteps(kSimDriverDsp), 0u);  // only kqvspf counts process steps

    const std::shared_ptr<QvIOConnect> instance = Connect(kSimDriverDspFactory);
    Bytes message(572, 0);
    // Sends the one message buffer again with a new code and argument, so whatever a case puts at
    // other offsets goes along with later sends too.
    const auto send = [&](u32 code, u32 argument) {
        PutWord(message, 0, code);
        PutWord(message, 4, argument);
        return Call(*instance, 5, {}, 0, message, 572);
    };
    // The buffers exist between a prepare and its undoing; outside that span a valid type answers
    // "not ready".
    EXPECT_EQ(instance->MapMemory(0x10000, kQvIOMapAnywhere, address, size), kQvIOReturnNotReady);
    // The prepare record is kept as read: both arguments and two formats.
    PutWord(message, 8, 44100);
    // Bytes 60 to 115 are numbered 1 to 56. Each format takes 28 of them, so the first runs from 1
    // to 28 and the second from 29 to 56, and a shifted copy would show.
    for (size_t at = 0; at < 56; ++at)
        message[60 + at] = u8(at + 1);
    EXPECT_EQ(send(0x10000000, 2).result, kQvIOReturnSuccess);
    const SimDspPrepare prepare = driver->LastPrepare(kSimDriverDspFactory);
    EXPECT_EQ(prepare.code, 0x10000000u);
    EXPECT_EQ(prepare.firstArgument, 2u);
    EXPECT_EQ(prepare.secondArgument, 44100u);
    EXPECT_EQ(prepare.firstFormat.front(), 1);
    EXPECT_EQ(prepare.firstFormat.back(), 28);
    EXPECT_EQ(prepare.secondFormat.front(), 29);
    EXPECT_EQ(prepare.secondFormat.back(), 56);
    // Thirteen types, up to 0x1000C. The one after them is a bad argument even though the buffers
    // are ready.
    for (u32 type = 0x10000; type <= 0x1000C; ++type)
        EXPECT_EQ(instance->MapMemory(type, kQvIOMapAnywhere, address, size), kQvIOReturnSuccess) << type;
    EXPECT_EQ(instance->MapMemory(0x1000D, kQvIOMapAnywhere, address, size), kQvIOReturnBadArgument);

    Answer polled = send(0x1000000B, 2);
    ASSERT_EQ(polled.result, kQvIOReturnSuccess);
    EXPECT_EQ(Word(polled.block, 48), 0u);
    float level = 0;
    std::memcpy(&level, polled.block.data() + 60 + 4, 4);
    // The level is the second float after byte 60. It reads -2 here, and -300 after the code
    // 0x1000000A has been sent.
    EXPECT_EQ(level, -2.0f);
    EXPECT_EQ(send(0x1000000A, 0).result, kQvIOReturnSuccess);
    polled = send(0x1000000B, 2);
    std::memcpy(&level, polled.block.data() + 60 + 4, 4);
    EXPECT_EQ(level, -300.0f);
    // 30 is more than the poll accepts; 2 was accepted above.
    EXPECT_EQ(send(0x1000000B, 30).result, kQvIOReturnBadArgument);
    // Undoes the prepare, so mapping fails again as it did at the start.
    EXPECT_EQ(send(0x10000001, 0).result, kQvIOReturnSuccess);
    EXPECT_EQ(instance->MapMemory(0x10000, kQvIOMapAnywhere, address, size), kQvIOReturnNotReady);

    EXPECT_EQ(instance->Trap1(1, 64), kQvIOReturnSuccess);
    EXPECT_EQ(instance->Trap1(1, 64), kQvIOReturnSuccess);
    EXPECT_EQ(instance->Trap0(0), kQvIOReturnSuccess);
    EXPECT_EQ(instance->Trap2(2, 1, 2), kQvIOReturnSuccess);
    // The two calls of trap 1 count as steps; traps 0 and 2 do not.
    EXPECT_EQ(driver->ProcessSteps(kSimDriverDspFactory), 2u);
    EXPECT_EQ(driver->LastProcessArgument(kSimDriverDspFactory), 64u);
    const std::vector<SimDriverCall> traps = driver->Log().Calls(kSimDriverDspFactory);
    EXPECT_EQ(traps.back().kind, SimDriverCallKind::kTrap);
    // In the log a trap's index stands as the selector and its argument count as scalarsIn, so
    // Trap2(2, 1, 2) leaves 2 and 2.
    EXPECT_EQ(traps.back().selector, 2u);
    EXPECT_EQ(traps.back().scalarsIn, 2u);
}

}  // namespace

namespace {

// The driver's faults as a scenario names them, in force from the start.
TEST(DriverHostScenarioTest, ScenarioFaultsApplyFromTheStart)
{
    // There is no fixture here, so the time scale is set by hand, before the world that runs under
    // it.
    const QvScopedTimeScale scale;
    QvSimTestWorld world(R"(<quorvel-sim>
<device id="studio">
  <usb product="0x4650" location="0x14100000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="S1" sub-services="0 2"/>
  <secure-element esn="1" version="1.00" iop-version="0.10" iop-checksum="0x1"/>
  <fault kind="call-fails" value="0x20010"/>
  <fault kind="map-fails" value="0"/>
  <fault kind="poll-count" value="9"/>
</device>
</quorvel-sim>
)");
    ASSERT_TRUE(world.Started()) << world.Error();
    const std::vector<SimFaultEntry>& faults = world.World().Scenario().devices.at(0).faults;
    ASSERT_EQ(faults.size(), 3u);
    // 0x20010 in the scenario is what SimDriverCallFault makes of the audio service and selector
    // 16, which is 0x10.
    EXPECT_EQ(faults[0].value, SimDriverCallFault(kSimDriverAudio, 16));

    const std::shared_ptr<SimKernelDriver> driver = SimKernelDriver::Of("studio");
    ASSERT_NE(driver, nullptr);
    std::shared_ptr<QvIOConnect> audio;
    ASSERT_EQ(QvIOConnect::Open(driver->SubServiceEntry(kSimDriverAudio), 0, audio), kQvIOReturnSuccess);
    // Opening works, because the fault names selector 16 and not 0.
    ASSERT_EQ(Call(*audio, 0).result, kQvIOReturnSuccess);
    EXPECT_EQ(Call(*audio, 16, {}, 1).result, kQvIOReturnError);
    void* address = nullptr;
    size_t size = 0;
    EXPECT_EQ(audio->MapMemory(0, kQvIOMapAnywhere, address, size), kQvIOReturnNoMemory);
    std::shared_ptr<QvIOConnect> element;
    ASSERT_EQ(QvIOConnect::Open(driver->SubServiceEntry(kSimDriverSharedZr), 0, element), kQvIOReturnSuccess);
    ASSERT_EQ(Call(*element, 0).result, kQvIOReturnSuccess);
    // No read was started: the 9 comes from the fault alone.
    EXPECT_EQ(Call(*element, 5, {}, 1).scalars, (Scalars{9}));
}

}  // namespace
