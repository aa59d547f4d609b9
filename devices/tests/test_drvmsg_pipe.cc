// The driver message pipe against the simulated kernel driver: opening the
// channel, sends by block and by reference, registration, notifications and
// their acknowledgements, the MIDI sinks, the counted open and close, and
// what the driver hands back that the pipe must bound.
#include "QvDrvMsgHandles.h"
#include "QvDrvMsgServiceMac.h"

#include "QvBoundedThread.h"
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvSimTestWorld.h"
#include "QvWaitUntil.h"
#include "SimDriverMessages.h"
#include "SimKernelDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// Runs the driver message pipe against a simulated kernel driver and checks both ends of it. The
// pipe side is seen through return codes, recorded callbacks and MIDI sinks; the driver side
// through its call log, channels, registrations and pending tokens. A notification travels from
// the host to the pipe's own thread, then to a callback or sink, and its token comes back as the
// acknowledgement. Tests therefore wait for a delivery or a token before they compare, and the
// recorders lock their data. The logged selectors show the route of a call: 2 for a block, 6 by
// reference, 3 with a reply, 5 for the close.
constexpr u32 kAppId = 0x7D010006;
// This value and kDspVersion repeat the driver-id and dsp-version of the studio device in
// kScenario. Replies are compared with them, so a change in one place needs the same change in the
// other.
constexpr u32 kDriverId = 7;
constexpr u32 kDspVersion = 0x01020304;

// Two devices let a test show that traffic stays with its own device. The guitar interface and the
// dsp-version are given for the studio device alone, so tests of those must use it.
const char kScenario[] = R"(<quorvel-sim>
<device id="studio">
  <usb product="0x414B" location="0x14100000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="QV-STUDIO-0417" driver-id="7" dsp-version="0x01020304"/>
  <midi model="loopback"/>
  <guitar-interface><midi model="loopback"/></guitar-interface>
</device>
<device id="second">
  <usb product="0x414C" location="0x14200000" name="Quorvel Studio 2" served="driver"/>
  <driver unique-id="QV-STUDIO-0002" driver-id="8"/>
  <midi model="loopback"/>
</device>
</quorvel-sim>
)";

// What a registered callback received, with the thread it ran on.
struct Delivery {
    eQvDrvMsg id;
    void* context;
    // Copies of the parameter bytes, so a test can compare them after the callback has returned,
    // whatever became of the message block.
    std::vector<Bytes> params;
    std::thread::id thread;
};

// Records what a callback receives. The object's own address is registered as the context, which
// is how the static callback finds its recorder.
class Deliveries {
public:
    static void Callback(eQvDrvMsg id, void* context, u32 count, const void* const* params, const u32* sizes)
    {
        // The context must point to a Deliveries. A registration made by OpenPipe has a null
        // context, so no message may be sent to this callback through such a registration.
        Deliveries& self = *static_cast<Deliveries*>(context);
        Delivery delivery{id, context, {}, std::this_thread::get_id()};
        for (u32 i = 0; i < count; ++i) {
            const u8* bytes = static_cast<const u8*>(params[i]);
            delivery.params.emplace_back(bytes, bytes + sizes[i]);
        }
        std::lock_guard guard(self.mutex);
        self.received.push_back(std::move(delivery));
    }

    // Returns a copy made under the lock, so the caller can walk it while the pipe's thread goes
    // on appending.
    std::vector<Delivery> Received() const
    {
        std::lock_guard guard(mutex);
        return received;
    }
    size_t Count() const { return Received().size(); }

private:
    mutable std::mutex mutex;
    std::vector<Delivery> received;
};

// Records MIDI input in the order it comes, one entry per call, so a message split in two would
// show as two entries. The sink must outlive the pipe it is set on, because the pipe's destructor
// calls DriverMessagesDetached.
class MidiSink : public QvDrvMsgMidiSink {
public:
    void DriverMidiInput(const u8* bytes, u32 count) override
    {
        std::lock_guard guard(mutex);
        inputs.emplace_back(bytes, bytes + count);
    }
    void DriverMessagesDetached() override { detached = true; }

    std::vector<Bytes> Inputs() const
    {
        std::lock_guard guard(mutex);
        return inputs;
    }

    // Atomic because it is read without the mutex that guards the inputs.
    std::atomic<bool> detached = false;

private:
    mutable std::mutex mutex;
    std::vector<Bytes> inputs;
};

class DrvMsgPipeTest : public QvClockScaleTest {
protected:
    // Host casts the message handler to a reference, and such a cast throws std::bad_cast when the
    // type is wrong. Checking the pointer form here turns that into a plain assertion failure
    // before a test body starts.
    void SetUp() override
    {
        ASSERT_TRUE(world.Started()) << world.Error();
        ASSERT_NE(Driver(), nullptr);
        ASSERT_NE(dynamic_cast<SimDriverMessages*>(&Driver()->MessageHandler()), nullptr);
    }

    static std::shared_ptr<SimKernelDriver> Driver(const std::string& device = "studio")
    {
        return SimKernelDriver::Of(device);
    }
    static SimDriverMessages& Host(const std::string& device = "studio")
    {
        return dynamic_cast<SimDriverMessages&>(Driver(device)->MessageHandler());
    }
    // Gives a new pipe that is not open yet. Pipes made for the same device share the application
    // id, so a test with two of them must tell them apart by channel.
    static std::unique_ptr<QvDrvMsgServiceMac> MakePipe(const std::string& device = "studio")
    {
        return std::make_unique<QvDrvMsgServiceMac>(Driver(device)->SubServiceEntry(kSimDriverMessages), kAppId);
    }
    static std::vector<SimDriverCall> Calls(const std::string& device = "studio")
    {
        return Driver(device)->Log().Calls(kSimDriverMessages);
    }
    static std::vector<u32> Selectors(const std::vector<SimDriverCall>& calls)
    {
        std::vector<u32> selectors;
        for (const SimDriverCall& call : calls)
            selectors.push_back(call.selector);
        return selectors;
    }
    // Gives null when there is no channel or more than one, so callers assert on the result before
    // they use it.
    static std::shared_ptr<SimDriverMessageChannel> OnlyChannel(const std::string& device = "studio")
    {
        const auto channels = Host(device).Channels();
        return channels.size() == 1 ? channels[0] : nullptr;
    }
    // Every token the host sent has come back.
    static bool AllAcknowledged(const std::string& device = "studio")
    {
        // The count of unknown acknowledgements is read after the wait has succeeded, so it covers
        // what came back up to the last pending token. If the wait times out, the count is not
        // looked at.
        return QvWaitUntil([&] { return Host(device).PendingTokens().empty(); }) &&
               Host(device).UnknownAcknowledgements() == 0;
    }
    // Waits for one token of the studio device. A token that was never pending also counts as
    // acknowledged, so this alone does not prove that a notification was sent.
    static bool Acknowledged(u32 token)
    {
        return QvWaitUntil([&] { return !Host().PendingTokens().contains(token); });
    }

    // A fixture member outlives the test body, so pipes held as locals there are destroyed while
    // the simulated driver still exists.
    QvSimTestWorld world{kScenario};
};

// The lines of the host log that name a driver message.
std::vector<std::string> MessageLines()
{
    std::vector<std::string> lines;
    for (const std::string& line : SimWorld::Current()->HostLog()) {
        // The text up to and including the first colon and space is cut off, so a line such as "x:
        // version check 0" is kept as "version check 0" and the expected strings need no prefix.
        if (line.find("driver message") != std::string::npos || line.find("version check") != std::string::npos)
            lines.push_back(line.substr(line.find(": ") + 2));
    }
    return lines;
}

TEST_F(DrvMsgPipeTest, OpenPipeAsksTheUniqueIdSendsTheVersionCheckAndRegistersWithFlagZero)
{
    Deliveries deliveries;
    auto pipe = MakePipe();
    ASSERT_EQ(pipe->Init(0x414B), kQvOK);
    ASSERT_EQ(pipe->OpenPipe(&Deliveries::Callback), kQvOK);

    // The unique id is asked for with 0xA0001, the version check goes out as 0xA0004, and message
    // 0x0 is the registration with its three parameters. The version check gives two lines in the
    // host log but is one call, hence four lines here for three messages.
    EXPECT_EQ(MessageLines(), (std::vector<std::string>{"driver message 0xA0001 with 0 parameters",
                                                        "driver message 0xA0004 with 1 parameters", "version check 0",
                                                        "driver message 0x0 with 3 parameters"}));
    // Open, open the channel, ask (block in and out), then two sends.
    EXPECT_EQ(Selectors(Calls()), (std::vector<u32>{0, 8, 3, 2, 2}));
    const auto channel = OnlyChannel();
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->AppId(), kAppId);

    const auto registrations = Host().Registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].flag, 0);
    // OpenPipe registers its callback with a null context, and null has the handle 0.
    EXPECT_EQ(registrations[0].context, 0u);
    // The driver holds a 32-bit handle and not the pointer itself, so the handle must go back
    // through the table before it can be compared.
    EXPECT_EQ(QvDrvMsgHandles::ResolveFunction<QvDrvMsgCallback>(registrations[0].callback), &Deliveries::Callback);
    // ClosePipe answers 1 when it gives up an opening. A pipe that is not open answers kQvOK
    // instead, so the two results must not be mixed up.
    EXPECT_EQ(pipe->ClosePipe(), 1);
}

TEST_F(DrvMsgPipeTest, ADevicePacketReachesTheRegisteredPairOnThePipesThread)
{
    Deliveries deliveries;
    auto pipe = MakePipe();
    ASSERT_EQ(pipe->OpenPipe(nullptr), kQvOK);
    // The pipe was opened without a callback, so this pair is the one receiver. That is why the
    // host reports 1 for each packet while the pair is registered and 0 after it is taken away.
    ASSERT_EQ(pipe->RegisterCallback(&Deliveries::Callback, &deliveries, 3), kQvOK);

    const Bytes first = {0x03, 0x00, 0x0A, 0x02, 0x01, 0x02, 0x40, 0x07};
    // Nine bytes, not a multiple of four, so padding or rounding of the size on the way would make
    // the comparison fail.
    const Bytes second = {0x01, 0x00, 0x0A, 0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    EXPECT_EQ(Host().SendDevicePacket(first), 1u);
    EXPECT_EQ(Host().SendDevicePacket(second), 1u);
    ASSERT_TRUE(QvWaitUntil([&] { return deliveries.Count() == 2; }));
    const auto received = deliveries.Received();
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(received[i].id, kQvDrvMsgDevicePacket);
        EXPECT_EQ(received[i].context, &deliveries);
        EXPECT_NE(received[i].thread, std::this_thread::get_id());
        // Both deliveries must share one thread, and that thread is not the one running the test.
        EXPECT_EQ(received[i].thread, received[0].thread);
    }
    EXPECT_EQ(received[0].params, std::vector<Bytes>{first});
    EXPECT_EQ(received[1].params, std::vector<Bytes>{second});
    EXPECT_TRUE(AllAcknowledged());

    ASSERT_EQ(pipe->UnRegisterCallback(&Deliveries::Callback, &deliveries, 3), kQvOK);
    EXPECT_EQ(Host().SendDevicePacket(first), 0u);
    EXPECT_EQ(pipe->ClosePipe(), 1);
}

TEST_F(DrvMsgPipeTest, APairThisPipeDidNotRegisterIsNotCalledButAcknowledged)
{
    Deliveries mine;
    Deliveries theirs;
    auto pipe = MakePipe();
    auto other = MakePipe();
    ASSERT_EQ(pipe->OpenPipe(nullptr), kQvOK);
    ASSERT_EQ(other->OpenPipe(nullptr), kQvOK);
    ASSERT_EQ(pipe->RegisterCallback(&Deliveries::Callback, &mine, 0), kQvOK);
    ASSERT_EQ(other->RegisterCallback(&Deliveries::Callback, &theirs, 0), kQvOK);
    // The test takes channels[0] to be the channel of the pipe that was opened first, so all three
    // blocks below are sent there.
    const auto channels = Host().Channels();
    ASSERT_EQ(channels.size(), 2u);

    // The other pipe's pair, and a pair nobody registered, on this pipe's channel.
    const u32 callback = QvDrvMsgHandles::AcquireFunction(&Deliveries::Callback);
    // Acquiring a pointer that is already in the table returns its existing handle and adds a use.
    // These are therefore the same numbers the pipes registered, and each use taken here is given
    // back below.
    const u32 theirContext = QvDrvMsgHandles::Acquire(&theirs);
    const u32 myContext = QvDrvMsgHandles::Acquire(&mine);
    const Bytes message = SimMarshalDriverMessage(kSimDrvMsgDevicePacket, {{1, 2, 3, 4}});
    const u32 foreign = Host().SendBlock(channels[0], callback, theirContext, message);
    const u32 unknown = Host().SendBlock(channels[0], 0x7FFFFFF0, 0x7FFFFFF1, message);
    const u32 own = Host().SendBlock(channels[0], callback, myContext, message);
    // A block is acknowledged whether or not its pair is known. Without that, the token of a
    // foreign or unknown pair would stay pending at the driver.
    ASSERT_TRUE(Acknowledged(foreign) && Acknowledged(unknown) && Acknowledged(own));
    for (const u32 handle : {callback, theirContext, myContext})
        QvDrvMsgHandles::Release(handle);

    // Three blocks came in on this pipe's channel, and the one that named its own pair was
    // delivered. The other pipe's recorder stays empty although its handles were valid in the
    // process.
    EXPECT_EQ(mine.Count(), 1u);
    EXPECT_EQ(theirs.Count(), 0u);
    EXPECT_TRUE(AllAcknowledged());
    EXPECT_EQ(other->ClosePipe(), 1);
    EXPECT_EQ(pipe->ClosePipe(), 1);
}

TEST_F(DrvMsgPipeTest, TheDspVersionComesBackThroughThePipe)
{
    auto pipe = MakePipe();
    ASSERT_EQ(pipe->OpenPipe(nullptr), kQvOK);
    u32 version = 0;
    // The reply buffer is exactly one u32, and the value must match the scenario's dsp-version.
    ASSERT_EQ(pipe->SendGetMessage(kQvDrvMsgDspVersion, 0, nullptr, nullptr, &version, sizeof version), kQvOK);
    EXPECT_EQ(version, kDspVersion);
    u32 uniqueId = 0;
    ASSERT_EQ(pipe->GetUniqueIdFromDriver(uniqueId), kQvOK);
    EXPECT_EQ(uniqueId, kDriverId);
    EXPECT_EQ(pipe->ClosePipe(), 1);
}

// A message whose marshalled form has this many bytes: one parameter of the
// rest, numbered so that the host's copy can be checked.
Bytes MessageOfLength(u32 length)
{
    // The 12 bytes are the id, the count and the one size word, four bytes each. A length of 4084
    // gives a parameter of 4072 bytes and 12 gives an empty one; anything below 12 would wrap
    // round to a huge size.
    Bytes param(length - 12);
    for (size_t i = 0; i < param.size(); ++i)
        param[i] = u8(i * 31 + 7);
    return param;
}

TEST_F(DrvMsgPipeTest, MessagesUpTo4084BytesGoInABlockLongerOnesByReference)
{
    auto pipe = MakePipe();
    ASSERT_EQ(pipe->OpenPipe(nullptr), kQvOK);
    struct Case {
        u32 length;
        u32 selector;
    };
    // The cases stand on both sides of the limits. 4084 marshalled bytes still go out with
    // selector 2, 4085 is the first length to use selector 6, and 0x20000 is the longest that is
    // accepted.
    const Case cases[] = {{12, 2}, {4084, 2}, {4085, 6}, {0x20000, 6}};
    for (const Case& c : cases) {
        const Bytes param = MessageOfLength(c.length);
        const void* params[] = {param.data()};
        const u32 sizes[] = {u32(param.size())};
        // Clearing the log for each case lets the test demand exactly one call, so a long message
        // may not be cut into several sends.
        Driver()->Log().Clear();
        ASSERT_EQ(pipe->SendMessage(eQvDrvMsg(0x12345), 1, params, sizes), kQvOK) << c.length;
        const auto calls = Calls();
        ASSERT_EQ(calls.size(), 1u) << c.length;
        EXPECT_EQ(calls[0].selector, c.selector) << c.length;
        EXPECT_EQ(calls[0].result, 0) << c.length;
        EXPECT_EQ(MessageLines().back(), "driver message 0x12345 with 1 parameters") << c.length;
    }
    EXPECT_EQ(pipe->ClosePipe(), 1);
}

TEST_F(DrvMsgPipeTest, MoreThan0x20000BytesAreRefusedBeforeAnyCall)
{
    auto pipe = MakePipe();
    ASSERT_EQ(pipe->OpenPipe(nullptr), kQvOK);
    // The limit applies to the marshalled length and not to the parameter. The parameter here has
    // 0x1FFF5 bytes, and the 12 bytes around it bring the message to 0x20001, one too many.
    const Bytes param = MessageOfLength(0x20001);
    const void* params[] = {param.data()};
    const u32 sizes[] = {u32(param.size())};
    u32 reply = 0;
    // Opening the pipe made calls of its own, so the log is emptied first; after that an empty log
    // proves that both refusals came before the driver was reached.
    Driver()->Log().Clear();
    EXPECT_EQ(pipe->SendMessage(eQvDrvMsg(0x12345), 1, params, sizes), kQvErrOutOfMemory);
    EXPECT_EQ(pipe->SendGetMessage(eQvDrvMsg(0x12345), 1, params, sizes, &reply, 4), kQvErrOutOfMemory);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(pipe->ClosePipe(), 1);
}

TEST_F(DrvMsgPipeTest, AReplyLongerThanABlockIsRefusedBeforeAnyCall)
{
    auto pipe = MakePipe();
    ASSERT_EQ(pipe->OpenPipe(nullptr), kQvOK);
    // The buffer is larger than both sizes tried, so the stated size alone decides. The fill value
    // shows that the refused call wrote nothing at its start.
    Bytes reply(8192, 0xEE);
    Driver()->Log().Clear();
    EXPECT_EQ(pipe->SendGetMessage(kQvDrvMsgDspVersion, 0, nullptr, nullptr, reply.data(), 4085),
              kQvErrInvalidParameter);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(reply[0], 0xEE);
    // One byte less is accepted, which puts the limit for a reply at 4084, the same number as for
    // a message sent in a block.
    EXPECT_EQ(pipe->SendGetMessage(kQvDrvMsgDspVersion, 0, nullptr, nullptr, reply.data(), 4084), kQvOK);
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_EQ(pipe->ClosePipe(), 1);
}

TEST_F(DrvMsgPipeTest, NothingIsSentBeforeOpenPipe)
{
    auto pipe = MakePipe();
    const u8 byte = 1;
    const void* params[] = {&byte};
    const u32 sizes[] = {1};
    u32 reply = 0;
    const u8 marshalled[8] = {};
    EXPECT_EQ(pipe->SendMessage(eQvDrvMsg(0x12345), 1, params, sizes), kQvErrFailure);
    EXPECT_EQ(pipe->SendGetMessage(kQvDrvMsgDspVersion, 0, nullptr, nullptr, &reply, 4), kQvErrFailure);
    EXPECT_EQ(pipe->SendMessageMarshaled(marshalled, sizeof marshalled), kQvErrFailure);
    EXPECT_EQ(pipe->RegisterCallback(&Deliveries::Callback, nullptr, 0), kQvErrFailure);
    EXPECT_EQ(pipe->UnRegisterCallback(&Deliveries::Callback, nullptr, 0), kQvErrFailure);
    EXPECT_EQ(pipe->SendVersionCheck(0), kQvErrFailure);
    // Closing a pipe that was not opened is no error and makes no call.
    EXPECT_EQ(pipe->ClosePipe(), kQvOK);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(DrvMsgPipeTest, ALateNotificationAfterCloseIsNeitherDeliveredNorAcknowledged)
{
    // The first delivery holds the pipe's thread until the pipe is closing,
    // so the second notification is still waiting when Close begins. The
    // closed channel already stops it; the closing flag is a second guard.
    struct Gate {
        std::promise<void> entered;
        std::promise<void> release;
        // Made from the release promise, so it must stay declared after it: members are
        // initialised in the order of their declaration.
        std::shared_future<void> released = release.get_future().share();
        std::atomic<int> calls = 0;
    } gate;
    const QvDrvMsgCallback holding = [](eQvDrvMsg, void* context, u32, const void* const*, const u32*) {
        auto& gate = *static_cast<Gate*>(context);
        // A promise can be set once, and a second set_value would throw on the pipe's thread. Only
        // the first call touches the gate, and a wrongly delivered second one would just raise the
        // count.
        if (gate.calls++ == 0) {
            gate.entered.set_value();
            // The wait has a limit so that a test which fails before it opens the gate does not
            // hold the pipe's thread for good.
            gate.released.wait_for(std::chrono::seconds(30));
        }
    };
    auto pipe = MakePipe();
    ASSERT_EQ(pipe->OpenPipe(nullptr), kQvOK);
    ASSERT_EQ(pipe->RegisterCallback(holding, &gate, 0), kQvOK);
    const Bytes packet = {0x01, 0x00, 0x0A, 0x02, 0x01, 0x02, 0x40, 0x07};
    ASSERT_EQ(Host().SendDevicePacket(packet), 1u);
    ASSERT_EQ(gate.entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(Host().SendDevicePacket(packet), 1u);
    // The first token is still out because its callback has not returned, and the second because
    // its notification is waiting behind it.
    const std::set<u32> bothTokens = Host().PendingTokens();
    ASSERT_EQ(bothTokens.size(), 2u);

    // Close runs on a second thread so that this one can watch the channel go and then open the
    // gate.
    QvBoundedThread closer([&] { EXPECT_EQ(pipe->Close(), kQvOK); });
    // The gate may be opened only once the channel is gone. Opened earlier, the pipe's thread
    // could still deliver and acknowledge the second notification.
    ASSERT_TRUE(QvWaitUntil([&] { return Host().Channels().empty(); }));
    gate.release.set_value();
    closer.Join();

    EXPECT_EQ(gate.calls, 1);
    // Even the first token stays pending, although its callback ran, since the channel was already
    // closed when the callback returned. ClosePipe behaves differently and lets that
    // acknowledgement out.
    EXPECT_EQ(Host().PendingTokens(), bothTokens);
    EXPECT_EQ(Host().UnknownAcknowledgements(), 0u);
}

TEST_F(DrvMsgPipeTest, GuitarMidiReachesThisPipesSinkAndSevenArgumentsCarryNothing)
{
    MidiSink sink;
    auto pipe = MakePipe();
    ASSERT_EQ(pipe->OpenPipe(nullptr), kQvOK);
    pipe->SetLyrantDirectMidi(&sink);
    // A null callback is enough here, because guitar MIDI goes to the sink that was set on the
    // pipe and not to a registered function.
    ASSERT_EQ(pipe->RegisterCallback(nullptr, nullptr, 5), kQvOK);
    const auto channel = OnlyChannel();
    ASSERT_NE(channel, nullptr);

    const u32 empty = Host().SendGuitarNotification(channel, {});
    // Checked first because waiting for a token that was never pending succeeds at once.
    ASSERT_NE(empty, 0u);
    ASSERT_TRUE(Acknowledged(empty));
    EXPECT_TRUE(sink.Inputs().empty());

    const Bytes noteOn = {0x90, 0x40, 0x7F};
    // Three bytes make ten arguments. The sink is read straight after the wait, which relies on
    // the acknowledgement being sent after the sink was called.
    ASSERT_TRUE(Acknowledged(Host().SendGuitarNotification(channel, noteOn)));
    EXPECT_EQ(sink.Inputs(), std::vector<Bytes>{noteOn});

    // 257 bytes make 264 arguments: refused, still acknowledged.
    ASSERT_TRUE(Acknowledged(Host().SendGuitarNotification(channel, Bytes(257, 0x41))));
    EXPECT_EQ(sink.Inputs().size(), 1u);
    EXPECT_TRUE(AllAcknowledged());
    EXPECT_EQ(pipe->ClosePipe(), 1);
}

TEST_F(DrvMsgPipeTest, GuitarMidiFromTheModelArrivesWholeThroughThePipe)
{
    MidiSink sink;
    auto pipe = MakePipe();
    ASSERT_EQ(pipe->OpenPipe(nullptr), kQvOK);
    pipe->SetLyrantDirectMidi(&sink);
    ASSERT_EQ(pipe->RegisterCallback(nullptr, nullptr, 5), kQvOK);

    // The guitar interface's send: a header word {count, 0x81, 0x42}, then
    // one word per byte; its loopback model sends them back.
    const Bytes noteOn = {0x90, 0x40, 0x7F};
    // The packet ends up with 16 bytes: 03 00 81 42, then 90 00 00 00, 40 00 00 00 and 7F 00 00
    // 00. The count in the first byte is that of the MIDI bytes, not of the packet.
    Bytes packet = {u8(noteOn.size()), 0x00, 0x81, 0x42};
    for (const u8 byte : noteOn)
        packet.insert(packet.end(), {byte, 0, 0, 0});
    const void* params[] = {packet.data()};
    const u32 sizes[] = {u32(packet.size())};
    ASSERT_EQ(pipe->SendMessage(kQvDrvMsgDevicePacketOut, 1, params, sizes), kQvOK);
    ASSERT_TRUE(QvWaitUntil([&] { return !sink.Inputs().empty(); }));
    EXPECT_EQ(sink.Inputs(), std::vector<Bytes>{noteOn});
    EXPECT_TRUE(AllAcknowledged());
    EXPECT_EQ(pipe->ClosePipe(), 1);
}

TEST_F(DrvMsgPipeTest, TwoUsersOpenOneClosesAndTheOtherStillReceives)
{
    Deliveries deliveries;
    MidiSink sink;
    auto pipe = MakePipe();
    ASSERT_EQ(pipe->OpenPipe(nullptr), kQvOK);  // a DSP version reader, say
    ASSERT_EQ(pipe->OpenPipe(nullptr), kQvOK);  // a running update
    ASSERT_EQ(pipe->RegisterCallback(&Deliveries::Callback, &deliveries, 0), kQvOK);
    pipe->SetKernelDirectMidi(&sink);
    // The first ClosePipe just lowers the count of openings. The channel, the registration and the
    // sink stay as they were, which the checks below confirm.
    EXPECT_EQ(pipe->ClosePipe(), 1);

    EXPECT_EQ(Host().SendDevicePacket(Bytes{1, 0, 0x0A, 2}), 1u);
    ASSERT_TRUE(QvWaitUntil([&] { return deliveries.Count() == 1; }));
    EXPECT_FALSE(sink.detached);
    EXPECT_EQ(Host().Channels().size(), 1u);
    EXPECT_TRUE(AllAcknowledged());

    EXPECT_EQ(pipe->ClosePipe(), 1);
    EXPECT_FALSE(sink.detached);  // kept for the next user; only the pipe going detaches it
    EXPECT_TRUE(Host().Channels().empty());
    EXPECT_EQ(pipe->ClosePipe(), kQvOK);  // not open any more
    // Selector 5 is the close of the channel. Nothing follows it in the log, so the extra
    // ClosePipe did not reach the driver.
    EXPECT_EQ(Selectors(Calls()).back(), 5u);
    pipe.reset();
    EXPECT_TRUE(sink.detached);
}

TEST_F(DrvMsgPipeTest, TheLastClosePipeWaitsForTheNotificationBeingDelivered)
{
    // The delivery holds the pipe's thread while the last ClosePipe starts:
    // the acknowledgement still goes out, before the close.
    struct Gate {
        std::promise<void> entered;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
    } gate;
    const QvDrvMsgCallback holding = [](eQvDrvMsg, void* context, u32, const void* const*, const u32*) {
        auto& gate = *static_cast<Gate*>(context);
        // Set without a guard, so this test may send one packet only; a second delivery would
        // throw on the promise.
        gate.entered.set_value();
        gate.released.wait_for(std::chrono::seconds(30));
    };
    auto pipe = MakePipe();
    ASSERT_EQ(pipe->OpenPipe(nullptr), kQvOK);
    ASSERT_EQ(pipe->RegisterCallback(holding, &gate, 0), kQvOK);
    ASSERT_EQ(Host().SendDevicePacket(Bytes{1, 0, 0x0A, 2}), 1u);
    ASSERT_EQ(gate.entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

    std::atomic<bool> closed = false;
    // ClosePipe is expected to wait for the running delivery, so it needs a thread of its own
    // while this one opens the gate.
    QvBoundedThread closer([&] {
        EXPECT_EQ(pipe->ClosePipe(), 1);
        closed = true;
    });
    EXPECT_FALSE(closed);
    gate.release.set_value();
    closer.Join();

    EXPECT_TRUE(closed);
    // Here the token did come back, unlike after Close, because the last ClosePipe lets the
    // delivery finish before the channel is closed.
    EXPECT_TRUE(Host().PendingTokens().empty());
    EXPECT_EQ(Host().UnknownAcknowledgements(), 0u);
    EXPECT_EQ(Selectors(Calls()).back(), 5u);
}

TEST_F(DrvMsgPipeTest, ACallbackOpenedTwiceIsRegisteredAndCalledOnce)
{
    // OpenPipe registers its callback with a null context.
    static std::atomic<int> calls;
    // The counter is static because the callback has a null context and captures nothing. It is
    // reset since it would keep its value if the test were run again in the same process.
    calls = 0;
    const QvDrvMsgCallback counting = [](eQvDrvMsg, void*, u32, const void* const*, const u32*) { ++calls; };
    auto pipe = MakePipe();
    ASSERT_EQ(pipe->OpenPipe(counting), kQvOK);
    ASSERT_EQ(pipe->OpenPipe(counting), kQvOK);
    // The second OpenPipe adds an opening but no second registration for the same callback and
    // context. This is why one UnRegisterCallback is matched by two ClosePipe calls below.
    EXPECT_EQ(Host().Registrations().size(), 1u);

    ASSERT_EQ(Host().SendDevicePacket(Bytes{1, 0, 0x0A, 2}), 1u);
    // The callback has run by the time its token is back, so the count can be compared without
    // another wait.
    ASSERT_TRUE(AllAcknowledged());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(pipe->UnRegisterCallback(counting, nullptr, 0), kQvOK);
    EXPECT_EQ(pipe->ClosePipe(), 1);
    EXPECT_EQ(pipe->ClosePipe(), 1);
}

TEST_F(DrvMsgPipeTest, DestroyingThePipeDetachesItsSinks)
{
    // Both sinks are declared before the pipe, so they would still outlive it if the test ended
    // early.
    MidiSink guitar;
    MidiSink kernel;
    auto pipe = MakePipe();
    ASSERT_EQ(pipe->OpenPipe(nullptr), kQvOK);
    pipe->SetLyrantDirectMidi(&guitar);
    pipe->SetKernelDirectMidi(&kernel);
    // The pipe is destroyed while still open, without a ClosePipe first, and must tell both sinks
    // by itself.
    pipe.reset();
    EXPECT_TRUE(guitar.detached);
    EXPECT_TRUE(kernel.detached);
}

TEST_F(DrvMsgPipeTest, AClosePipeThatTheDriverRefusesIsAFailure)
{
    auto pipe = MakePipe();
    ASSERT_EQ(pipe->OpenPipe(nullptr), kQvOK);
    // From here on the simulated driver fails each call with selector 5, the close, while other
    // calls go on working.
    ASSERT_TRUE(world.World().SetFault("studio", "call-fails", SimDriverCallFault(kSimDriverMessages, 5)));
    EXPECT_EQ(pipe->ClosePipe(), kQvErrFailure);
    // The same failure a second time shows that the refused close did not use up the opening. Had
    // it done so, this call would find the pipe not open and return kQvOK.
    EXPECT_EQ(pipe->ClosePipe(), kQvErrFailure);
    EXPECT_EQ(Host().Channels().size(), 1u);  // still open, still answering
    u32 version = 0;
    EXPECT_EQ(pipe->SendGetMessage(kQvDrvMsgDspVersion, 0, nullptr, nullptr, &version, sizeof version), kQvOK);
    EXPECT_EQ(version, kDspVersion);
    ASSERT_TRUE(world.World().ClearFault("studio", "call-fails"));
    EXPECT_EQ(pipe->ClosePipe(), 1);
    EXPECT_TRUE(Host().Channels().empty());
    EXPECT_EQ(pipe->ClosePipe(), kQvOK);
}

TEST_F(DrvMsgPipeTest, EachDevicesMidiReachesItsOwnSink)
{
    MidiSink studioSink;
    MidiSink secondSink;
    auto studio = MakePipe("studio");
    auto second = MakePipe("second");
    for (auto* pipe : {studio.get(), second.get()}) {
        ASSERT_EQ(pipe->OpenPipe(nullptr), kQvOK);
        ASSERT_EQ(pipe->RegisterCallback(nullptr, nullptr, 1), kQvOK);
    }
    studio->SetKernelDirectMidi(&studioSink);
    second->SetKernelDirectMidi(&secondSink);

    const Bytes studioNote = {0x90, 0x3C, 0x40};
    const Bytes secondNote = {0x80, 0x3E, 0x00};
    ASSERT_TRUE(world.World().InjectOutput("studio", studioNote));
    ASSERT_TRUE(world.World().InjectOutput("second", secondNote));
    // Both sinks must have input before either is compared. The exact comparison then also shows
    // that neither note reached the other device's sink.
    ASSERT_TRUE(QvWaitUntil([&] { return !studioSink.Inputs().empty() && !secondSink.Inputs().empty(); }));
    EXPECT_EQ(studioSink.Inputs(), std::vector<Bytes>{studioNote});
    EXPECT_EQ(secondSink.Inputs(), std::vector<Bytes>{secondNote});
    EXPECT_TRUE(AllAcknowledged("studio"));
    EXPECT_TRUE(AllAcknowledged("second"));
    EXPECT_EQ(studio->ClosePipe(), 1);
    EXPECT_EQ(second->ClosePipe(), 1);
}

TEST_F(DrvMsgPipeTest, RefusedNotificationsAreTracedAndAcknowledgedWhenTheirTokenCouldBeRead)
{
    QvCaptureSink trace;
    Deliveries deliveries;
    auto pipe = MakePipe();
    ASSERT_EQ(pipe->OpenPipe(nullptr), kQvOK);
    ASSERT_EQ(pipe->RegisterCallback(&Deliveries::Callback, &deliveries, 0), kQvOK);
    const auto channel = OnlyChannel();
    ASSERT_NE(channel, nullptr);
    // The handles are real and belong to the registered pair, so an empty recorder at the end can
    // be put down to the refusal and not to an unknown pair.
    const u32 callback = QvDrvMsgHandles::AcquireFunction(&Deliveries::Callback);
    const u32 context = QvDrvMsgHandles::Acquire(&deliveries);

    // No block at all: nothing to read, nothing to acknowledge.
    const u64 nullBlock[] = {0, 64};
    // This one has no token to wait for. It is sent first, so the waits for the two later tokens
    // are taken to cover it as well.
    ASSERT_TRUE(channel->Notify(nullBlock));
    // A message whose count runs past the block, and a block above 12 + 0x20000 bytes.
    const Bytes pastTheEnd = {3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const u32 badCount = Host().SendBlock(channel, callback, context, pastTheEnd);
    // The parameter has 0x1FFF5 bytes, which makes a message of 0x20001. With the token and the
    // two handles in front, the block has 0x2000D bytes, one above the limit of 0x2000C.
    Bytes huge = SimMarshalDriverMessage(kSimDrvMsgDevicePacket, {Bytes(0x20000 - 12 + 1, 0x55)});
    const u32 oversized = Host().SendBlock(channel, callback, context, huge);
    ASSERT_TRUE(Acknowledged(badCount) && Acknowledged(oversized));
    QvDrvMsgHandles::Release(callback);
    QvDrvMsgHandles::Release(context);

    EXPECT_EQ(deliveries.Count(), 0u);
    EXPECT_TRUE(AllAcknowledged());
    // One warning is expected for each refusal: the null block, the bad count and the oversized
    // block.
    const std::vector<std::string> warnings = trace.LinesAtLevel(2);
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& line) { return line.find("refused a notification") != line.npos; }),
              3);
    EXPECT_EQ(pipe->ClosePipe(), 1);
}

}  // namespace
