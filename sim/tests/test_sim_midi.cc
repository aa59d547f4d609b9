/*
 * Drives a simulated MIDI platform through its host-side calls and checks what arrives, in which
 * order, on which thread and under which handles. Most tests share a fixture that starts one
 * scenario and opens a client, an output port and an input port. A test sends through the output
 * port, the simulated device answers, and the input port's read procedure stores the bytes in a
 * collector guarded by a mutex. Sources must be connected to the input port first. Replies come on
 * another thread, so tests wait for a condition or for the server to pass a point before checking.
 */
#include "SimMidiWorld.h"

#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvScopedVariables.h"
#include "QvSim.h"
#include "QvSimTestWorld.h"
#include "QvTempFolder.h"
#include "QvWaitUntil.h"
#include "support/SimServerPassed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

const Bytes kInquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

// Four devices give three platform ports, because amp and amp2 name the same one: what is sent to
// Interface In reaches both. Only unit has a usb element, so only its endpoints go when it is
// unplugged. A packet-split of 5 cuts a 17-byte reply into packets of 5, 5, 5 and 2 bytes.
const char kScenario[] = R"(<quorvel-sim>
<device id="unit">
  <usb product="0x414B" location="0x14100000" name="Unit" served="driver"/>
  <driver unique-id="U1"/>
  <guitar-interface>
    <midi device-id="0x70001" version="1.02b">
      <platform-port device="Guitar Link" source="Guitar Out" destination="Guitar In"
                     driver="com.quorvel.midi.driver.KELzr"/>
    </midi>
  </guitar-interface>
</device>
<device id="amp">
  <midi device-id="0x30005" version="2.03" packet-split="5" reply-delay-ms="100">
    <platform-port device="Interface" source="Interface Out" destination="Interface In"/>
  </midi>
</device>
<device id="amp2">
  <midi device-id="0x30006" version="2.03" packet-split="5">
    <platform-port device="Interface" source="Interface Out" destination="Interface In"/>
  </midi>
</device>
<device id="loop">
  <midi model="loopback">
    <platform-port device="Loop" source="Loop Out" destination="Loop In" unique-id="L1" offline="true"/>
  </midi>
</device>
</quorvel-sim>
)";

// Collects what a read procedure receives, with the thread it ran on.
struct Received {
    // Copies the data out under the lock, since tests poll these fields from their own thread
    // while this runs on another. It adds one size per packet but one connection and one thread
    // per call, so the vectors differ in length when a call brings several packets.
    void Add(const QvMidiPlatformPacket* packets, std::uint32_t count, void* connection)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (std::uint32_t i = 0; i < count; ++i) {
            sizes.push_back(packets[i].length);
            bytes.insert(bytes.end(), packets[i].data, packets[i].data + packets[i].length);
        }
        connections.push_back(connection);
        threads.push_back(std::this_thread::get_id());
    }
    // The pointer given to InputPortCreate comes back as self, and the one given to
    // PortConnectSource as connection, so one collector can tell its sources apart.
    static void Read(const QvMidiPlatformPacket* packets, std::uint32_t count, void* self, void* connection)
    {
        static_cast<Received*>(self)->Add(packets, count, connection);
    }
    // Takes the lock itself, so it must not be called by code that already holds the mutex, which
    // is not recursive. Such code reads bytes directly.
    size_t ByteCount() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes.size();
    }

    // Mutable so that the const ByteCount can lock it.
    mutable std::mutex mutex;
    std::vector<u16> sizes;
    Bytes bytes;
    std::vector<void*> connections;
    std::vector<std::thread::id> threads;
};

// A failed lookup gives "?", so a handle without a readable name shows up in a compared list
// instead of vanishing from it.
std::string Name(QvMidiPlatform& midi, QvMidiRef ref)
{
    std::string name;
    return midi.GetStringProperty(ref, kQvMidiPropertyName, name) == kQvMidiOK ? name : "?";
}

// Keeps the platform's own order, so comparing the result with a list checks the order as well as
// the names.
std::vector<std::string> SourceNames(QvMidiPlatform& midi)
{
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < midi.GetNumberOfSources(); ++i)
        names.push_back(Name(midi, midi.GetSource(i)));
    return names;
}

std::vector<std::string> DestinationNames(QvMidiPlatform& midi)
{
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < midi.GetNumberOfDestinations(); ++i)
        names.push_back(Name(midi, midi.GetDestination(i)));
    return names;
}

// A test gets a running world and open ports, but no connected source: it connects the ones it
// wants to hear, with a tag of its own choice.
class SimMidiTest : public QvClockScaleTest {
protected:
    // A failed assertion here makes googletest skip the test body, so the tests can rely on valid
    // ports.
    void SetUp() override
    {
        ASSERT_TRUE(sim.Started()) << sim.Error();
        ASSERT_EQ(midi.ClientCreate("test", client), kQvMidiOK);
        ASSERT_EQ(midi.OutputPortCreate(client, "out", out), kQvMidiOK);
        ASSERT_EQ(midi.InputPortCreate(client, "in", Received::Read, &received, in), kQvMidiOK);
    }

    // Searches anew on each call, because a device that leaves and comes back gets new handles. A
    // name that is not listed gives 0.
    QvMidiRef Destination(const std::string& name)
    {
        for (std::uint32_t i = 0; i < midi.GetNumberOfDestinations(); ++i) {
            if (Name(midi, midi.GetDestination(i)) == name)
                return midi.GetDestination(i);
        }
        return 0;
    }
    QvMidiRef Source(const std::string& name)
    {
        for (std::uint32_t i = 0; i < midi.GetNumberOfSources(); ++i) {
            if (Name(midi, midi.GetSource(i)) == name)
                return midi.GetSource(i);
        }
        return 0;
    }
    // Sends everything as one packet, so the bytes must fit the packet's data array. The name is
    // resolved at the time of the call, which picks the endpoint's current handle.
    QvMidiResult SendBytes(const std::string& destination, const Bytes& bytes)
    {
        QvMidiPlatformPacket packet;
        packet.length = u16(bytes.size());
        std::copy(bytes.begin(), bytes.end(), packet.data);
        return midi.Send(out, Destination(destination), &packet, 1);
    }

    // Declared before midi, so the world is started before the platform object is built and
    // outlives it.
    QvSimTestWorld sim{kScenario};
    SimMidiWorld midi;
    QvMidiRef client = 0;
    QvMidiRef out = 0;
    QvMidiRef in = 0;
    Received received;
};

TEST_F(SimMidiTest, EndpointsAreListedInFileOrderWithTheirEntityAndDevice)
{
    // The port that amp and amp2 share is listed once, at the place of the first of them.
    EXPECT_EQ(SourceNames(midi), (std::vector<std::string>{"Guitar Out", "Interface Out", "Loop Out"}));
    EXPECT_EQ(DestinationNames(midi), (std::vector<std::string>{"Guitar In", "Interface In", "Loop In"}));
    ASSERT_EQ(midi.GetNumberOfDevices(), 3u);
    EXPECT_EQ(Name(midi, midi.GetDevice(1)), "Interface");
    QvMidiRef entity = 0;
    QvMidiRef device = 0;
    ASSERT_EQ(midi.EndpointGetEntity(Source("Loop Out"), entity), kQvMidiOK);
    ASSERT_EQ(midi.EntityGetDevice(entity, device), kQvMidiOK);
    EXPECT_EQ(device, midi.GetDevice(2));
    EXPECT_EQ(Name(midi, device), "Loop");
    // A handle of the wrong kind is refused: a device is neither an endpoint nor an entity.
    EXPECT_EQ(midi.EndpointGetEntity(device, entity), kQvMidiErrInvalidRef);
    EXPECT_EQ(midi.EntityGetDevice(device, device), kQvMidiErrInvalidRef);
    // Valid indices are 0 to 2; one past the end gives the null handle.
    EXPECT_EQ(midi.GetSource(3), 0u);
}

// The guitar's endpoints come back under fresh handles; the interface, which
// amp2 kept listed while amp was away, and the loop keep theirs.
TEST_F(SimMidiTest, UnplugRemovesADevicesEndpointsAndPlugBringsThemBack)
{
    // Taken before the unplug, to compare with the handles found afterwards.
    const QvMidiRef guitarOut = Source("Guitar Out");
    const QvMidiRef interfaceOut = Source("Interface Out");
    const QvMidiRef loopIn = Destination("Loop In");
    ASSERT_TRUE(sim.World().Unplug("unit"));
    ASSERT_TRUE(sim.World().Unplug("amp"));  // no USB: its interface stays
    EXPECT_EQ(SourceNames(midi), (std::vector<std::string>{"Interface Out", "Loop Out"}));
    EXPECT_EQ(midi.GetNumberOfDevices(), 2u);
    ASSERT_TRUE(sim.World().Plug("unit"));
    ASSERT_TRUE(sim.World().Plug("amp"));
    // Guitar Out is first again: the place in the list follows the scenario, not the order in
    // which devices came back.
    EXPECT_EQ(SourceNames(midi), (std::vector<std::string>{"Guitar Out", "Interface Out", "Loop Out"}));
    EXPECT_NE(Source("Guitar Out"), 0u);
    EXPECT_NE(Source("Guitar Out"), guitarOut);
    EXPECT_EQ(Source("Interface Out"), interfaceOut);
    EXPECT_EQ(Destination("Loop In"), loopIn);
}

struct Completion {
    // Runs on the thread that completes the request. The atomic count is raised last, so a test
    // that has seen it rise may read thread and clockMs without a lock.
    static void Done(QvMidiSysExRequest* request)
    {
        auto* self = static_cast<Completion*>(request->completionContext);
        self->thread = std::this_thread::get_id();
        self->clockMs = self->watch.ClockMs();
        ++self->calls;
    }
    // Runs from the construction of this object, so clockMs is roughly the time since the send
    // when the object is built just before it.
    QvStopwatch watch;
    std::atomic<int> calls{0};
    std::thread::id thread;
    u64 clockMs = 0;
};

// A write to a port that left with its device fails, short and SysEx alike,
// and reaches nobody; a port that stays takes writes; after the plug the
// endpoint taken again by name works.
TEST_F(SimMidiTest, ASendToAnEndpointWhoseDeviceLeftFails)
{
    // Taken while the guitar is plugged in; the sends below use it after the guitar has left.
    const QvMidiRef guitarIn = Destination("Guitar In");
    ASSERT_NE(guitarIn, 0u);
    ASSERT_TRUE(sim.World().Unplug("unit"));
    ASSERT_TRUE(sim.World().Unplug("amp"));
    QvMidiPlatformPacket packet;
    packet.length = u16(kInquiry.size());
    std::copy(kInquiry.begin(), kInquiry.end(), packet.data);
    EXPECT_EQ(midi.Send(out, guitarIn, &packet, 1), kQvMidiErrSendFailed);
    Completion completion;
    // The request and its completion live on this stack frame, and an accepted request refers to
    // both until it completes.
    QvMidiSysExRequest request{guitarIn, kInquiry.data(), u32(kInquiry.size()), false, Completion::Done, &completion};
    EXPECT_EQ(midi.SendSysEx(&request), kQvMidiErrSendFailed);
    EXPECT_EQ(SendBytes("Interface In", {0x90, 0x40, 0x7F}), kQvMidiOK);
    // A completion queued by mistake would come from the server thread, so the server has to pass
    // this point before a count of 0 means anything.
    ASSERT_TRUE(SimServerPassed(sim.World(), 0));
    EXPECT_EQ(completion.calls, 0);
    EXPECT_FALSE(request.complete);
    // The refused sends leave no line. The accepted one is logged for both devices on the shared
    // port, amp included although it was unplugged.
    EXPECT_EQ(sim.World().HostLog(), (std::vector<std::string>{"unplug unit", "unplug amp", "to amp: 90 40 7F",
                                                               "to amp2: 90 40 7F"}));

    ASSERT_TRUE(sim.World().Plug("unit"));
    // Only the destination needs renewing: the refused request was not completed, as checked
    // above, so its other fields still serve.
    request.destination = Destination("Guitar In");
    EXPECT_EQ(midi.Send(out, request.destination, &packet, 1), kQvMidiOK);
    ASSERT_EQ(midi.SendSysEx(&request), kQvMidiOK);
    // Besides checking the completion, this keeps the request and its context alive until the
    // server is done with them.
    ASSERT_TRUE(QvWaitUntil([&] { return completion.calls == 1; }));
}

// However the device leaves and comes back, handles taken before are dead:
// sends fail, connections are gone and nothing arrives on them, while the
// handles taken again by name work and other devices' handles are untouched.
TEST_F(SimMidiTest, HandlesTakenBeforeTheDeviceLeftStayDeadAfterItComesBack)
{
    // The ways of leaving differ, but the checks after them are the same, so each case supplies
    // just the step and a name for the failure trace.
    struct Case {
        const char* how;
        std::function<bool(SimWorld&)> leaveAndComeBack;
    };
    const std::vector<Case> cases = {
        {"unplug and plug", [](SimWorld& world) { return world.Unplug("unit") && world.Plug("unit"); }},
        {"replug", [](SimWorld& world) { return world.Replug("unit", 0x14200000); }},
        {"reboot",
         [](SimWorld& world) {
             // Reboot returns before the device is back, so the case waits until it is plugged in
             // again; otherwise the lookups by name below could find nothing.
             return world.Reboot("unit", 50) && QvWaitUntil([&] { return world.IsPlugged("unit"); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        int oldConnection = 0;
        int newConnection = 0;
        int loopConnection = 0;
        // Looked up in each round, because the round before has left its first guitar handles
        // dead.
        const QvMidiRef oldIn = Destination("Guitar In");
        const QvMidiRef oldOut = Source("Guitar Out");
        const QvMidiRef loopOut = Source("Loop Out");
        // The integers' values are not used. Their addresses are tags that tell which connection a
        // delivery came through.
        ASSERT_EQ(midi.PortConnectSource(in, oldOut, &oldConnection), kQvMidiOK);
        ASSERT_EQ(midi.PortConnectSource(in, loopOut, &loopConnection), kQvMidiOK);
        ASSERT_TRUE(c.leaveAndComeBack(sim.World()));

        QvMidiPlatformPacket packet;
        packet.length = u16(kInquiry.size());
        std::copy(kInquiry.begin(), kInquiry.end(), packet.data);
        // A dead destination makes sends fail as sends, while the property lookup and the connect
        // further down report an invalid handle.
        EXPECT_EQ(midi.Send(out, oldIn, &packet, 1), kQvMidiErrSendFailed);
        Completion completion;
        QvMidiSysExRequest request{oldIn, kInquiry.data(), u32(kInquiry.size()), false, Completion::Done, &completion};
        EXPECT_EQ(midi.SendSysEx(&request), kQvMidiErrSendFailed);
        std::string name;
        EXPECT_EQ(midi.GetStringProperty(oldOut, kQvMidiPropertyName, name), kQvMidiErrInvalidRef);
        EXPECT_EQ(midi.PortConnectSource(in, oldOut, &oldConnection), kQvMidiErrInvalidRef);

        // The device answers on its new source only, which nothing is connected to yet.
        const QvMidiRef newIn = Destination("Guitar In");
        const QvMidiRef newOut = Source("Guitar Out");
        ASSERT_NE(newIn, 0u);
        EXPECT_NE(newIn, oldIn);
        EXPECT_NE(newOut, oldOut);
        ASSERT_EQ(midi.Send(out, newIn, &packet, 1), kQvMidiOK);
        // Leaves time for the reply to come, so that zero bytes shows the old connection is gone
        // and not merely that the answer is late. The count starts from zero because the previous
        // round cleared the bytes.
        ASSERT_TRUE(SimServerPassed(sim.World(), 100));
        EXPECT_EQ(received.ByteCount(), 0u);
        ASSERT_EQ(midi.PortConnectSource(in, newOut, &newConnection), kQvMidiOK);
        ASSERT_EQ(midi.Send(out, newIn, &packet, 1), kQvMidiOK);
        // The identity reply whole, so the loop's three bytes are counted alone.
        ASSERT_TRUE(QvWaitUntil([&] {
            // Reads bytes directly under the lock; calling ByteCount here would lock the same
            // mutex twice.
            std::lock_guard<std::mutex> lock(received.mutex);
            return !received.bytes.empty() && received.bytes.back() == 0xF7;
        }));

        EXPECT_EQ(Source("Loop Out"), loopOut);
        // The reply has ended by now, so exactly three more bytes are due from the loop.
        const size_t before = received.ByteCount();
        ASSERT_EQ(SendBytes("Loop In", {0x90, 0x40, 0x7F}), kQvMidiOK);
        ASSERT_TRUE(QvWaitUntil([&] { return received.ByteCount() == before + 3; }));
        {
            std::lock_guard<std::mutex> lock(received.mutex);
            // No delivery of this round carries the old tag, and the last one carries the loop's.
            EXPECT_EQ(std::count(received.connections.begin(), received.connections.end(), &oldConnection), 0);
            EXPECT_EQ(received.connections.back(), &loopConnection);
            // The next round expects to start from zero bytes and no tags. The sizes and threads
            // may pile up, since this test does not read them.
            received.bytes.clear();
            received.connections.clear();
        }
        // The input port outlives the round and the loop's handle stays the same, so both sources
        // are disconnected before the next round connects again.
        ASSERT_EQ(midi.PortDisconnectSource(in, newOut), kQvMidiOK);
        ASSERT_EQ(midi.PortDisconnectSource(in, loopOut), kQvMidiOK);
    }
}

TEST_F(SimMidiTest, AChainHearsTheHostAndAnswersInOrderInSplitPacketsOnTheServerThread)
{
    int connection = 0;
    ASSERT_EQ(midi.PortConnectSource(in, Source("Interface Out"), &connection), kQvMidiOK);
    const QvStopwatch watch;
    ASSERT_EQ(SendBytes("Interface In", kInquiry), kQvMidiOK);
    // Two identity replies of 17 bytes each make 34.
    ASSERT_TRUE(QvWaitUntil([&] { return received.ByteCount() >= 34; }));
    // The scenario delays amp's reply by 100 ms, so the full count cannot be there sooner.
    EXPECT_GE(watch.ClockMs(), 100u);
    std::lock_guard<std::mutex> lock(received.mutex);
    // amp2 answers at once, amp after its delay.
    EXPECT_EQ(received.bytes, (Bytes{0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x03, 0x00, 0x06, 0x00,
                                     0x00, '2',  '0',  '3',  0xF7, 0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x3F,
                                     0x2A, 0x03, 0x00, 0x05, 0x00, 0x00, '2',  '0',  '3',  0xF7}));
    // Splitting starts afresh with each reply: 17 bytes give 5, 5, 5, 2, and the second reply does
    // not fill up the short packet of the first.
    EXPECT_EQ(received.sizes, (std::vector<u16>{5, 5, 5, 2, 5, 5, 5, 2}));
    // Two entries against eight packets: each reply came in a single call of the read procedure.
    EXPECT_EQ(received.connections, (std::vector<void*>{&connection, &connection}));
    for (const std::thread::id thread : received.threads)
        EXPECT_NE(thread, std::this_thread::get_id());
    // Both devices on the port hear the inquiry, logged in scenario order whatever the order of
    // their answers.
    EXPECT_EQ(sim.World().HostLog(),
              (std::vector<std::string>{"to amp: F0 7E 7F 06 01 F7", "to amp2: F0 7E 7F 06 01 F7"}));
}

TEST_F(SimMidiTest, SysExCompletesOnceAtOnceLaterOrNeverAsTheFaultsSay)
{
    const Bytes sysex = {0xF0, 0x01, 0x02, 0xF7};
    // The expected number of completions and the earliest time for one. A null fault means that
    // none is set.
    struct Case {
        const char* fault;
        u32 value;
        int calls;
        u64 atLeastMs;
    };
    // Without a fault the request completes with no minimum delay, with the second it takes at
    // least 300 ms, and with the third it must still be open at the end of the wait.
    for (const Case& c : {Case{nullptr, 0, 1, 0}, Case{kSimFaultSysExCompleteMs, 300, 1, 300},
                          Case{kSimFaultSysExNeverCompletes, 0, 0, 0}}) {
        if (c.fault != nullptr) {
            ASSERT_TRUE(sim.World().SetFault("loop", c.fault, c.value));
        }
        Completion completion;
        QvMidiSysExRequest request{Destination("Loop In"), sysex.data(), u32(sysex.size()), false, Completion::Done,
                                   &completion};
        ASSERT_EQ(midi.SendSysEx(&request), kQvMidiOK);
        // 600 is well past the 300 ms of the delayed case, so a late completion is in before the
        // request goes out of scope, and a second one would show in the count.
        ASSERT_TRUE(SimServerPassed(sim.World(), 600));
        EXPECT_EQ(completion.calls, c.calls);
        if (c.calls > 0) {
            EXPECT_TRUE(request.complete);
            EXPECT_EQ(request.bytesToSend, 0u);
            EXPECT_GE(completion.clockMs, c.atLeastMs);
            EXPECT_NE(completion.thread, std::this_thread::get_id());
        } else {
            EXPECT_FALSE(request.complete);
        }
        if (c.fault != nullptr) {
            // Cleared so that the next case runs under its own fault alone.
            ASSERT_TRUE(sim.World().ClearFault("loop", c.fault));
        }
    }
}

TEST_F(SimMidiTest, TaggingPropertiesRoundTripAndRestartIsCounted)
{
    const QvMidiRef guitar = midi.GetDevice(0);
    const QvMidiRef loop = midi.GetDevice(2);
    std::string text;
    std::int32_t number = -1;
    ASSERT_EQ(midi.GetStringProperty(guitar, kQvMidiPropertyDriver, text), kQvMidiOK);
    EXPECT_EQ(text, "com.quorvel.midi.driver.KELzr");
    // The guitar's platform-port has no unique-id. The one on its driver element is not reported
    // here, and the lookup fails instead of giving empty text.
    EXPECT_EQ(midi.GetStringProperty(guitar, kQvMidiPropertyUniqueId, text), kQvMidiErrNoProperty);
    ASSERT_EQ(midi.GetStringProperty(loop, kQvMidiPropertyUniqueId, text), kQvMidiOK);
    EXPECT_EQ(text, "L1");
    // An offline attribute left out of the scenario reads as 0, unlike a missing unique ID, which
    // is an error.
    ASSERT_EQ(midi.GetIntegerProperty(guitar, kQvMidiPropertyOffline, number), kQvMidiOK);
    EXPECT_EQ(number, 0);
    ASSERT_EQ(midi.GetIntegerProperty(loop, kQvMidiPropertyOffline, number), kQvMidiOK);
    EXPECT_EQ(number, 1);
    // This property does not exist until it is set, so reading it first fails; after the set, the
    // value 1 comes back.
    EXPECT_EQ(midi.GetIntegerProperty(guitar, kQvMidiPropertyInUse, number), kQvMidiErrNoProperty);
    ASSERT_EQ(midi.SetIntegerProperty(guitar, kQvMidiPropertyInUse, 1), kQvMidiOK);
    ASSERT_EQ(midi.GetIntegerProperty(guitar, kQvMidiPropertyInUse, number), kQvMidiOK);
    EXPECT_EQ(number, 1);
    // The property exists but holds text, which is told apart from a missing one.
    EXPECT_EQ(midi.GetIntegerProperty(guitar, kQvMidiPropertyDriver, number), kQvMidiErrWrongType);
    EXPECT_EQ(midi.SetIntegerProperty(0, kQvMidiPropertyInUse, 1), kQvMidiErrInvalidRef);

    EXPECT_EQ(midi.RestartCount(), 0u);
    ASSERT_EQ(midi.Restart(), kQvMidiOK);
    ASSERT_EQ(midi.Restart(), kQvMidiOK);
    EXPECT_EQ(midi.RestartCount(), 2u);
}

TEST_F(SimMidiTest, ADisposedPortGetsNothingMore)
{
    // The tag may be null; this test only counts bytes.
    ASSERT_EQ(midi.PortConnectSource(in, Source("Loop Out"), nullptr), kQvMidiOK);
    ASSERT_EQ(SendBytes("Loop In", {0x90, 0x40, 0x7F}), kQvMidiOK);
    ASSERT_TRUE(QvWaitUntil([&] { return received.ByteCount() == 3; }));
    ASSERT_EQ(midi.PortDispose(in), kQvMidiOK);
    ASSERT_EQ(SendBytes("Loop In", {0x80, 0x40, 0x00}), kQvMidiOK);
    // Gives the server the chance to deliver the second message, so an unchanged count of 3 means
    // it was dropped.
    ASSERT_TRUE(SimServerPassed(sim.World(), 0));
    EXPECT_EQ(received.ByteCount(), 3u);
    // The handle is dead after the first disposal: neither a second disposal nor a new connection
    // accepts it.
    EXPECT_EQ(midi.PortDispose(in), kQvMidiErrInvalidRef);
    EXPECT_EQ(midi.PortConnectSource(in, Source("Loop Out"), nullptr), kQvMidiErrInvalidRef);
}

TEST(SimMidiPacedLink, MessagesFromTwoThreadsArriveWholeAndInTheirOrder)
{
    // Declared first, so it is in force before the world starts and ends after the world has gone.
    QvScopedTimeScale scale;
    QvSimTestWorld sim(R"(<quorvel-sim><device id="loop"><midi model="loopback">
<platform-port device="Loop" source="Loop Out" destination="Loop In" link-bytes-per-second="31250"/>
</midi></device></quorvel-sim>)");
    ASSERT_TRUE(sim.Started()) << sim.Error();
    SimMidiWorld midi;
    QvMidiRef client = 0;
    QvMidiRef out = 0;
    QvMidiRef in = 0;
    Received received;
    ASSERT_EQ(midi.ClientCreate("test", client), kQvMidiOK);
    ASSERT_EQ(midi.OutputPortCreate(client, "out", out), kQvMidiOK);
    ASSERT_EQ(midi.InputPortCreate(client, "in", Received::Read, &received, in), kQvMidiOK);
    ASSERT_EQ(midi.PortConnectSource(in, midi.GetSource(0), nullptr), kQvMidiOK);
    const QvMidiRef destination = midi.GetDestination(0);

    // Thread t sends messages of 1, 2 and 3 bytes in turn, every byte of message
    // i being t * 128 + i; each byte takes 32 µs, less than the clock's millisecond.
    constexpr u8 kMessages = 100;
    // Taking the remainder by 128 first gives both threads the same pattern: 0, 1, 2 and 128, 129,
    // 130 both have lengths 1, 2, 3. Without it 128 % 3 = 2 would start the second thread at
    // length 3.
    const auto length = [](u8 value) { return size_t(value % 128 % 3 + 1); };
    const auto send = [&](u8 first) {
        // The bound is computed as an int: 128 + 100 = 228, which a u8 can reach. With 128
        // messages it would be 256 and the loop would not end, so kMessages has to stay below 128.
        for (u8 value = first; value < first + kMessages; ++value) {
            QvMidiPlatformPacket packet;
            packet.length = u16(length(value));
            std::fill_n(packet.data, packet.length, value);
            EXPECT_EQ(midi.Send(out, destination, &packet, 1), kQvMidiOK);
        }
    };
    size_t total = 0;
    // Both threads send the same lengths, hence the factor of 2. Values 0 to 99 give 34, 33 and 33
    // messages of 1, 2 and 3 bytes, or 199 bytes per thread and 398 in all.
    for (u8 value = 0; value < kMessages; ++value)
        total += 2 * length(value);
    // The other thread sends 128 to 227 while this one sends 0 to 99, so the two compete for the
    // same port.
    std::thread other(send, u8(128));
    send(0);
    other.join();
    ASSERT_TRUE(QvWaitUntil([&] { return received.ByteCount() == total; }));

    std::lock_guard<std::mutex> lock(received.mutex);
    // The next value due from each thread, indexed by value / 128. The threads may interleave in
    // any way, but within one thread the values must rise by one.
    std::vector<u8> next = {0, 128};
    size_t at = 0;
    // Each packet must hold exactly one message, so the sizes mark the message bounds in bytes.
    for (const u16 size : received.sizes) {
        // The first byte names the message, and with it the sending thread and the expected
        // length.
        const u8 value = received.bytes[at];
        ASSERT_EQ(value, next[value / 128]) << "out of order at byte " << at;
        ASSERT_EQ(size, length(value)) << "message " << int(value) << " not whole";
        // Equal bytes throughout show that nothing from the other thread got in between.
        ASSERT_TRUE(std::all_of(received.bytes.begin() + std::ptrdiff_t(at),
                                received.bytes.begin() + std::ptrdiff_t(at + size),
                                [&](u8 byte) { return byte == value; }));
        ++next[value / 128];
        at += size;
    }
}

TEST(SimMidiNoDevice, NothingPluggedGivesNoDevice)
{
    QvScopedTimeScale scale;
    // The device is declared in full but marked as not present, so neither it nor its source may
    // be listed.
    QvSimTestWorld sim(R"(<quorvel-sim><device id="a" present="false">
<usb product="1" location="1" name="A"/>
<midi model="loopback"><platform-port device="A" source="A Out"/></midi>
</device></quorvel-sim>)");
    ASSERT_TRUE(sim.Started()) << sim.Error();
    SimMidiWorld midi;
    EXPECT_EQ(midi.GetNumberOfDevices(), 0u);
    EXPECT_EQ(midi.GetNumberOfSources(), 0u);
}

// The demo scenario's endpoints; nothing, said once, for a missing or invalid file.
TEST(SimMidiSelection, QuorvelSimChoosesTheWorldAndABadFileListsNothingSayingWhyOnce)
{
    QvSim::Register();
    QvTempFolder folder;
    ASSERT_TRUE(QvWriteTestFile(folder / "bad.xml", "<quorvel-sim><oops/></quorvel-sim>"));
    // The traced lines are compared in full, so both the wording and the number of messages count.
    struct Case {
        std::string file;
        u32 sources;
        std::vector<std::string> traced;
    };
    for (const Case& c :
         {Case{QV_SIM_DEMO, 3, {}},
          Case{folder / "missing.xml", 0,
               {"Simulated world not started: " + folder / "missing.xml" +
                ": cannot be read: No such file or directory\n"}},
          Case{folder / "bad.xml", 0,
               {"Simulated world not started: " + folder / "bad.xml" + ":1: unknown element <oops> in <quorvel-sim>\n"}}}) {
        // Has to be set before the platform is chosen below, and lasts for one round.
        QvScopedVariables variable(kSimScenarioVariable, c.file);
        // Set up before the choice, so that it catches what is traced while the world fails to
        // start.
        QvCaptureSink sink;
        {
            // The inner scope destroys the platform before the trace is compared and the world
            // stopped. Several calls are made on it, yet a bad file may be reported only once.
            const std::unique_ptr<QvMidiPlatform> chosen = QvMidiPlatform::Choose();
            EXPECT_EQ(chosen->GetNumberOfSources(), c.sources);
            if (c.sources > 0) {
                std::string name;
                EXPECT_EQ(chosen->GetStringProperty(chosen->GetSource(1), kQvMidiPropertyName, name), kQvMidiOK);
                EXPECT_EQ(name, "USB MIDI Interface Out");
            }
            EXPECT_EQ(chosen->GetNumberOfDestinations(), c.sources);
            QvMidiRef client = 0;
            // Without a world the counts are simply zero, but creating a client fails with an
            // error of its own.
            EXPECT_EQ(chosen->ClientCreate("test", client), c.sources > 0 ? kQvMidiOK : kQvMidiErrNoBackend);
        }
        EXPECT_EQ(sink.LinesAtLevel(2), c.traced);
        // Ends this round's world, so that the next one starts from its own file.
        SimWorld::Stop();
    }
}

}  // namespace
