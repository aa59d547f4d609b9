// The meaning of the driver messages in the simulated kernel driver, driven
// through raw user-client calls on its kqvdrvmsg sub-service as the kernel
// user client makes them: registration, the answers, acknowledgements, MIDI and packets
// to the device's models, and the notifications the host sends back.
#include "QvIOUserClient.h"

#include "QvClockScale.h"
#include "QvRunLoopThread.h"
#include "QvSimTestWorld.h"
#include "QvWaitUntil.h"
#include "SimDriverMessages.h"
#include "SimKernelDriver.h"
#include "support/SimDrvMsgChannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace simdrvmsg;

// The scenario holds one device that is served by the driver. Its driver-id 9 and dsp-version
// 0x02030405 are the numbers the first test reads back. Both the device itself and its guitar
// interface run loopback models, so MIDI sent to either returns to the tests.
const char kScenario[] = R"(<quorvel-sim>
<device id="studio">
  <usb product="0x414B" location="0x14100000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="QV-STUDIO-0417" driver-id="9" dsp-version="0x02030405"/>
  <midi model="loopback"/>
  <guitar-interface><midi model="loopback"/></guitar-interface>
</device>
</quorvel-sim>
)";

// The MIDI sub-service's input on port 0, opened through raw calls (0, then
// 7): the whole messages it was given.
class MidiInput {
public:
    // The object hands its own address to the connection as the callback context, so it must stay
    // where it was built for as long as notifications can arrive.
    MidiInput(const std::shared_ptr<QvIORegistryEntry>& entry, const std::shared_ptr<QvRunLoop>& loop)
        : connection(entry, loop, 7, {0}, &MidiInput::Notified, this)
    {
    }

    bool Opened() const { return connection.opened; }
    // Returns a copy taken under the lock, because Notified may append a message while the test
    // thread is reading.
    std::vector<Bytes> Messages() const
    {
        std::lock_guard guard(mutex);
        return messages;
    }

private:
    // Turns one notification into one stored message. The first argument points to the bytes and
    // the second is their count, carried in the pointer value itself, so it is cast and not
    // followed. The bytes are copied during the call. A notification with fewer than two arguments
    // or a null pointer adds nothing.
    static void Notified(void* context, QvIOReturn, void** args, u32 count)
    {
        auto& self = *static_cast<MidiInput*>(context);
        if (count < 2 || args[0] == nullptr)
            return;
        const u8* bytes = static_cast<const u8*>(args[0]);
        std::lock_guard guard(self.mutex);
        self.messages.emplace_back(bytes, bytes + reinterpret_cast<uintptr_t>(args[1]));
    }

    AsyncConnection connection;
    mutable std::mutex mutex;
    std::vector<Bytes> messages;
};

class SimDrvMsgTest : public QvClockScaleTest {
protected:
    // A fatal failure here keeps the test body from running, so the tests use driver and host
    // without checking them again. The host pointer is the driver's own message handler seen as
    // its concrete type; it is borrowed, and the shared driver member keeps its owner alive.
    void SetUp() override
    {
        ASSERT_TRUE(world.Started()) << world.Error();
        driver = SimKernelDriver::Of("studio");
        ASSERT_NE(driver, nullptr);
        host = dynamic_cast<SimDriverMessages*>(&driver->MessageHandler());
        ASSERT_NE(host, nullptr);
    }

    // Uses EXPECT and not ASSERT because a fatal assertion needs a function returning void. A
    // channel that did not open is still returned, with the test already marked as failed.
    std::unique_ptr<Channel> OpenChannel()
    {
        auto channel = std::make_unique<Channel>(driver->SubServiceEntry(kSimDriverMessages), loop.Loop());
        EXPECT_TRUE(channel->Opened());
        return channel;
    }

    // Declared first, so the world starts before the loop and ends after the loop and the driver
    // pointer have gone.
    QvSimTestWorld world{kScenario};
    QvRunLoopThread loop;
    std::shared_ptr<SimKernelDriver> driver;
    SimDriverMessages* host = nullptr;
};

// The unique-id question is answered with the number in driver-id, 9, and not with the text of
// unique-id. The version check gives no number back, so its effect is looked for in the host's
// log, where the line starts with the device's id.
TEST_F(SimDrvMsgTest, TheHostAnswersTheUniqueIdAndTheDspVersion)
{
    auto channel = OpenChannel();
    u32 answer = 0;
    EXPECT_EQ(channel->Ask(SimMarshalDriverMessage(kSimDrvMsgUniqueId, {}), answer), kQvIOReturnSuccess);
    EXPECT_EQ(answer, 9u);
    EXPECT_EQ(channel->Ask(SimMarshalDriverMessage(kSimDrvMsgDspVersion, {}), answer), kQvIOReturnSuccess);
    EXPECT_EQ(answer, 0x02030405u);
    EXPECT_EQ(channel->Send(SimMarshalDriverMessage(kSimDrvMsgVersionCheck, {Word(0)})), kQvIOReturnSuccess);
    const auto log = SimWorld::Current()->HostLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "studio: version check 0"), log.end());
}

// Registers four pairs with the flags 0, 3, 1 and 5 and expects one packet to reach two of them,
// in the order of registration. Inside a block the pair's two words stand at bytes 4 and 8, and
// the marshalled message follows from byte 12.
TEST_F(SimDrvMsgTest, DevicePacketsGoToPairsOfFlagZeroAndThreeAsCallbackBlocks)
{
    auto channel = OpenChannel();
    ASSERT_EQ(channel->Send(Registration(kSimDrvMsgRegister, 0x11, 0x22, 0)), kQvIOReturnSuccess);
    ASSERT_EQ(channel->Send(Registration(kSimDrvMsgRegister, 0x33, 0x44, 3)), kQvIOReturnSuccess);
    ASSERT_EQ(channel->Send(Registration(kSimDrvMsgRegister, 0x55, 0x66, 1)), kQvIOReturnSuccess);
    ASSERT_EQ(channel->Send(Registration(kSimDrvMsgRegister, 0x77, 0x88, 5)), kQvIOReturnSuccess);

    const Bytes packet = {0x01, 0x00, 0x0A, 0x02, 0x01, 0x02, 0x40, 0x07};
    EXPECT_EQ(host->SendDevicePacket(packet), 2u);
    ASSERT_TRUE(channel->WaitFor(2));
    const auto notices = channel->Notices();
    ASSERT_EQ(notices.size(), 2u);
    const Bytes message = SimMarshalDriverMessage(kSimDrvMsgDevicePacket, {packet});
    const u32 pairs[][2] = {{0x11, 0x22}, {0x33, 0x44}};
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(notices[i].args.size(), 2u);
        ASSERT_EQ(notices[i].block.size(), 12 + message.size());
        EXPECT_EQ(ReadWord(notices[i].block.data() + 4), pairs[i][0]);
        EXPECT_EQ(ReadWord(notices[i].block.data() + 8), pairs[i][1]);
        EXPECT_EQ(Bytes(notices[i].block.begin() + 12, notices[i].block.end()), message);
    }
    // Both notices carry the same packet but have tokens of their own, and a token stays pending
    // until it is acknowledged.
    EXPECT_NE(notices[0].Token(), notices[1].Token());
    EXPECT_EQ(host->PendingTokens(), (std::set<u32>{notices[0].Token(), notices[1].Token()}));

    for (const Notice& notice : notices)
        EXPECT_EQ(channel->Acknowledge(notice.Token()), kQvIOReturnSuccess);
    EXPECT_TRUE(host->PendingTokens().empty());
    // Acknowledging the same token a second time still returns success; the repeat shows only in
    // the count of unknown acknowledgements.
    EXPECT_EQ(channel->Acknowledge(notices[0].Token()), kQvIOReturnSuccess);
    EXPECT_EQ(host->UnknownAcknowledgements(), 1u);
}

// Registering the same pair twice gives two entries. Unregistering with another flag is refused
// and removes nothing, and the matching call removes one, so 2 - 1 = 1 is left for Close to drop.
// A packet sent after that reaches nobody and leaves no token pending.
TEST_F(SimDrvMsgTest, UnregisteringRemovesOnePairAndAClosedChannelLosesItsPairs)
{
    auto channel = OpenChannel();
    ASSERT_EQ(channel->Send(Registration(kSimDrvMsgRegister, 0x11, 0x22, 0)), kQvIOReturnSuccess);
    ASSERT_EQ(channel->Send(Registration(kSimDrvMsgRegister, 0x11, 0x22, 0)), kQvIOReturnSuccess);
    EXPECT_EQ(channel->Send(Registration(kSimDrvMsgUnregister, 0x11, 0x22, 3)), kQvIOReturnBadArgument);
    EXPECT_EQ(channel->Send(Registration(kSimDrvMsgUnregister, 0x11, 0x22, 0)), kQvIOReturnSuccess);
    EXPECT_EQ(host->Registrations().size(), 1u);

    ASSERT_EQ(channel->Close(), kQvIOReturnSuccess);
    EXPECT_TRUE(host->Registrations().empty());
    EXPECT_TRUE(host->Channels().empty());
    EXPECT_EQ(host->SendDevicePacket(Bytes{1, 0, 0x0A, 2}), 0u);
    EXPECT_TRUE(host->PendingTokens().empty());
}

TEST_F(SimDrvMsgTest, BytesThatClaimMoreThanTheyHoldAreNoMessage)
{
    auto channel = OpenChannel();
    // Read as little-endian words, the first entry claims 0xFFFFFFFF parameters and holds none,
    // and the second claims a parameter of 9 bytes with 4 present. The third is too short for even
    // one word.
    const std::vector<Bytes> unread = {
        {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},              // count past the end
        {0, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 1, 2, 3, 4},  // parameter past the end
        {0, 0, 0},
    };
    for (const Bytes& bytes : unread)
        EXPECT_EQ(channel->Send(bytes), kQvIOReturnSuccess);
    EXPECT_TRUE(host->Registrations().empty());
    // Unreadable bytes are accepted by the call and kept in the list of messages. The log line is
    // what tells them from messages that were understood.
    EXPECT_EQ(host->Messages().size(), unread.size());
    const auto log = SimWorld::Current()->HostLog();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) { return line.find("driver message unread") != line.npos; }),
              3);
}

// Unlike bytes that cannot be read at all, these messages are well formed, and the call itself
// returns a bad-argument error. The guitar packet gives a count of 3, which needs 4 + 3 * 4 = 16
// bytes, but holds 8.
TEST_F(SimDrvMsgTest, MessagesWithTheWrongParametersAreRefused)
{
    auto channel = OpenChannel();
    struct Case {
        const char* fault;
        Bytes message;
    };
    const std::vector<Case> cases = {
        {"registration without its flag", SimMarshalDriverMessage(kSimDrvMsgRegister, {Word(1), Word(2)})},
        {"registration with a wide flag", SimMarshalDriverMessage(kSimDrvMsgRegister, {Word(1), Word(2), Word(0)})},
        {"guitar packet shorter than its count",
         SimMarshalDriverMessage(kSimDrvMsgPacketOut, {{3, 0, 0x81, 0x42, 0x90, 0, 0, 0}})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(channel->Send(c.message), kQvIOReturnBadArgument) << c.fault;
    EXPECT_TRUE(host->Registrations().empty());
}

TEST_F(SimDrvMsgTest, DeviceMidiComesBackAsMessageOneOnlyToPairsOfFlagOne)
{
    auto channel = OpenChannel();
    MidiInput input(driver->SubServiceEntry(kSimDriverMidi), loop.Loop());
    ASSERT_TRUE(input.Opened());
    // Everything the world's server and then the test's loop had to pass on has arrived.
    const auto settle = [&] {
        // The server is passed first and the loop second, because the server feeds the loop. In
        // the other order a notification could still be on its way when the test looks. The time
        // limit turns a stalled server into a failure instead of a hang.
        std::promise<void> passed;
        ASSERT_TRUE(world.World().Server().Post([&passed] { passed.set_value(); }));
        ASSERT_EQ(passed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        ASSERT_TRUE(loop.RunAndWait([] {}));
    };

    // A pair of flag 0 does not take the device's MIDI: the MIDI
    // sub-service's open input has it, whole.
    ASSERT_EQ(channel->Send(Registration(kSimDrvMsgRegister, 0x11, 0x22, 0)), kQvIOReturnSuccess);
    const Bytes controller = {0xB0, 0x07, 0x64};
    ASSERT_EQ(channel->Send(SimMarshalDriverMessage(kSimDrvMsgDeviceMidi, {controller})), kQvIOReturnSuccess);
    settle();
    EXPECT_EQ(input.Messages(), std::vector<Bytes>{controller});
    EXPECT_TRUE(channel->Notices().empty());

    // With a pair of flag 1, bytes for the device's loopback model come back
    // from it whole as message 1, and the open input gets nothing: never both.
    ASSERT_EQ(channel->Send(Registration(kSimDrvMsgRegister, 0, 0, 1)), kQvIOReturnSuccess);
    const Bytes sysex = {0xF0, 0x00, 0x3F, 0x2A, 0x01, 0x02, 0xF7};
    const Bytes noteOn = {0x90, 0x40, 0x7F};
    // Two messages travel in one send, 3 bytes of note-on and 7 of SysEx, to show that they come
    // back as two notices, split at the message boundary.
    Bytes both = noteOn;
    both.insert(both.end(), sysex.begin(), sysex.end());
    ASSERT_EQ(channel->Send(SimMarshalDriverMessage(kSimDrvMsgDeviceMidi, {both})), kQvIOReturnSuccess);
    settle();
    const auto notices = channel->Notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(Bytes(notices[0].block.begin() + 12, notices[0].block.end()),
              SimMarshalDriverMessage(kSimDrvMsgMidiIn, {noteOn}));
    EXPECT_EQ(Bytes(notices[1].block.begin() + 12, notices[1].block.end()),
              SimMarshalDriverMessage(kSimDrvMsgMidiIn, {sysex}));
    EXPECT_EQ(input.Messages(), std::vector<Bytes>{controller});
}

TEST_F(SimDrvMsgTest, GuitarMidiGoesToItsModelAndComesBackToPairsOfFlagFive)
{
    auto channel = OpenChannel();
    ASSERT_EQ(channel->Send(Registration(kSimDrvMsgRegister, 0, 0, 5)), kQvIOReturnSuccess);
    // This pair of flag 0 is there to receive nothing: a notice to it would raise the count above
    // the two expected below.
    ASSERT_EQ(channel->Send(Registration(kSimDrvMsgRegister, 0x11, 0x22, 0)), kQvIOReturnSuccess);

    // A 300-byte SysEx: header word {count, 0x81, 0x42}, one word per byte.
    Bytes sysex(300, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    // The count goes low byte first: 300 is 0x012C, so the header reads 2C 01 81 42. In the words
    // that follow, the byte sits lowest and the 0xEE filler shows that the upper three bytes are
    // ignored. The packet is 4 + 300 * 4 = 1204 bytes long.
    Bytes packet = {u8(sysex.size()), u8(sysex.size() >> 8), 0x81, 0x42};
    for (const u8 byte : sysex)
        packet.insert(packet.end(), {byte, 0xEE, 0xEE, 0xEE});
    ASSERT_EQ(channel->SendByReference(SimMarshalDriverMessage(kSimDrvMsgPacketOut, {packet})), kQvIOReturnSuccess);

    // Back from the loopback model in pieces of at most 256 bytes, framed as
    // [token, 0, bytes..., five zeros].
    ASSERT_TRUE(channel->WaitFor(2));
    const auto notices = channel->Notices();
    ASSERT_EQ(notices.size(), 2u);
    Bytes returned;
    for (const Notice& notice : notices) {
        ASSERT_GE(notice.args.size(), 8u);
        EXPECT_EQ(notice.args[1], 0u);
        // Two leading arguments and five trailing zeros surround the bytes, so the count is the
        // size less 7. The 300 bytes arrive as 256 and then 44.
        const size_t count = notice.args.size() - 7;
        EXPECT_LE(count, 256u);
        for (size_t i = 0; i < count; ++i)
            returned.push_back(u8(notice.args[2 + i]));
        EXPECT_EQ(std::vector<u64>(notice.args.end() - 5, notice.args.end()), std::vector<u64>(5, 0));
    }
    EXPECT_EQ(notices[0].args.size() - 7, 256u);
    EXPECT_EQ(returned, sysex);
}

TEST_F(SimDrvMsgTest, OtherPacketsGoToThePacketHookWhoseAnswersComeBackAsMessageThree)
{
    auto channel = OpenChannel();
    ASSERT_EQ(channel->Send(Registration(kSimDrvMsgRegister, 0x11, 0x22, 3)), kQvIOReturnSuccess);
    std::vector<Bytes> seen;
    // The hook answers from inside the call by sending a device packet of its own. It holds
    // references to locals of this test, so it is removed again before they go out of scope.
    host->SetPacketHook([&](std::span<const u8> packet) {
        seen.emplace_back(packet.begin(), packet.end());
        Bytes answer(packet.begin(), packet.end());
        // Exchanging bytes 3 and 4 turns 40 02 into 02 40, so the answer differs from the request
        // and an echoed request would not pass for it.
        std::swap(answer[3], answer[4]);
        host->SendDevicePacket(answer);
    });
    const Bytes request = {0x01, 0x00, 0x0A, 0x40, 0x02, 0x00, 0x00, 0x05, 0x07, 0x00, 0x00, 0x00};
    ASSERT_EQ(channel->Send(SimMarshalDriverMessage(kSimDrvMsgPacketOut, {request})), kQvIOReturnSuccess);
    host->SetPacketHook(nullptr);
    EXPECT_EQ(seen, std::vector<Bytes>{request});
    ASSERT_TRUE(channel->WaitFor(1));
    Bytes answer = request;
    std::swap(answer[3], answer[4]);
    const Notice notice = channel->Notices()[0];
    EXPECT_EQ(Bytes(notice.block.begin() + 12, notice.block.end()),
              SimMarshalDriverMessage(kSimDrvMsgDevicePacket, {answer}));
}

}  // namespace
