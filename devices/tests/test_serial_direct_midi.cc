// The guitar interface's serial-interface MIDI object against the simulated
// driver: what a send puts into message 0x90000, the pause after it, the
// sends it refuses, its registration with the driver, and an object whose
// pipe goes first.
#include "services/QvDirectMidiMac_SPSI.h"
#include "support/QvDriverMidiRig.h"
#include "support/QvMidiInbox.h"

#include "QvClock.h"
#include "QvClockScale.h"
#include "QvDeviceCodes.h"
#include "QvSimTestWorld.h"
#include "QvWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace qvmiditest;

// Puts the word together from its lowest byte up, whatever the byte order of the host: 00 00 09 00
// reads as 0x90000. Each byte is widened before the shift so that the top one cannot overflow a
// signed int.
u32 ReadWord(const u8* at)
{
    return u32(at[0]) | u32(at[1]) << 8 | u32(at[2]) << 16 | u32(at[3]) << 24;
}

// The one parameter of each message 0x90000 the driver received.
std::vector<Bytes> PacketsReceived()
{
    std::vector<Bytes> packets;
    for (const SimDriverMessageRecorder::Received& received : DriverMessagesHost().Messages()) {
        const Bytes& message = received.message;
        // A message starts with three words: its number, the count of parameters and the length of
        // the first one. The parameter's bytes follow from offset 12, so anything shorter is
        // skipped before those words are read.
        if (message.size() < 12 || ReadWord(message.data()) != 0x90000)
            continue;
        EXPECT_EQ(ReadWord(message.data() + 4), 1u);
        EXPECT_EQ(message.size(), 12 + size_t(ReadWord(message.data() + 8)));
        packets.emplace_back(message.begin() + 12, message.end());
    }
    return packets;
}

class SerialMidiTest : public QvClockScaleTest {
protected:
    void SetUp() override { ASSERT_TRUE(world.Started()) << world.Error(); }

    // The cast is to a reference, so it throws if the rig made another kind of MIDI object, and
    // the test fails instead of going on with the wrong class.
    QvDirectMidiMac_SPSI& Serial(DriverMidiRig& rig) { return dynamic_cast<QvDirectMidiMac_SPSI&>(rig.Midi()); }

    // As a member of the fixture the world outlives the rigs, which are local to the test bodies
    // and take their driver connection down first.
    QvSimTestWorld world{DriverMidiScenario(DriverMidiPath::kSerialInterface, "model=\"loopback\"")};
};

TEST_F(SerialMidiTest, ASendIsAHeaderWordAndOneWordPerByteInOneMessage)
{
    DriverMidiRig rig(DriverMidiPath::kSerialInterface);
    ASSERT_TRUE(rig.Made());
    const Bytes note = {0x90, 0x40, 0x7F};
    ASSERT_EQ(rig.Midi().SendMIDIBytes(note.data(), 3), kQvOK);
    // The header word is 0x42810003 with its low byte first; its low half is the count of MIDI
    // bytes, here 3. Each MIDI byte then fills the low byte of a word of its own, so three bytes
    // make a packet of 16.
    const Bytes packet = {0x03, 0x00, 0x81, 0x42, 0x90, 0x00, 0x00, 0x00,
                          0x40, 0x00, 0x00, 0x00, 0x7F, 0x00, 0x00, 0x00};
    EXPECT_EQ(PacketsReceived(), std::vector<Bytes>{packet});
    // The recorder above shows what the driver received; this waits until the note has also come
    // out at the device.
    ASSERT_TRUE(QvWaitUntil([&] {
        const std::vector<std::string> log = world.World().HostLog();
        return std::find(log.begin(), log.end(), "to dev: 90 40 7F") != log.end();
    }));
}

TEST_F(SerialMidiTest, EachSendPausesOneMillisecondOrTwoHundredAboveOneHundredTwentyEightWords)
{
    DriverMidiRig rig(DriverMidiPath::kSerialInterface);
    ASSERT_TRUE(rig.Made());
    // A send of n bytes is n + 1 words with the header word.
    const struct {
        u32 bytes;
        u64 pauseMs;
    } cases[] = {{1, 1}, {127, 1}, {128, 200}, {1000, 200}};
    // The figures used below are kept per thread, so sleeps on other threads do not disturb them.
    const QvScopedClockLedger ledger;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        // The rows sit on both sides of the limit: 127 bytes make 128 words and pause 1 ms, 128
        // bytes make 129 words and pause 200 ms.
        const Bytes message = FilledSysEx(c.bytes);
        const u64 sleeps = QvClock::SleepsOnThisThread();
        const u64 slept = QvClock::ThisThreadLedger().sleptMs;
        const u64 start = QvClock::NowMs();
        ASSERT_EQ(rig.Midi().SendMIDIBytes(message.data(), c.bytes), kQvOK);
        // Only a lower bound, because the send itself takes time. The exact pause is checked
        // against the ledger two lines on.
        EXPECT_GE(QvClock::NowMs() - start, c.pauseMs);
        EXPECT_EQ(QvClock::SleepsOnThisThread() - sleeps, 1u);
        EXPECT_EQ(QvClock::ThisThreadLedger().sleptMs - slept, c.pauseMs);
    }
}

TEST_F(SerialMidiTest, SendsItCannotCarryAreRefused)
{
    // The order of the checks shows in the results: 0x10000 does not fit the header's 16-bit count
    // and is refused for that before its size as a message matters. For 32764 bytes the packet is
    // 32765 words, or 131060 bytes, and with the 12 bytes in front the message is exactly 131072.
    // One MIDI byte more goes past that.
    const struct {
        const char* name;
        bool wirePipe;
        bool nullBytes;
        u32 length;
        QvResult expected;
    } cases[] = {
        {"no bytes", true, true, 3, kQvErrOutOfMemory},
        {"empty", true, false, 0, kQvErrOutOfMemory},
        {"no pipe", false, false, 3, kQvErrFailure},
        {"more than the header counts", true, false, 0x10000, kQvErrInvalidParameter},
        {"longer than a message", true, false, 32765, kQvErrOutOfMemory},
        {"the longest message", true, false, 32764, kQvOK},
    };
    // As long as the largest length in the table, so no row points past the end of the buffer.
    const Bytes bytes = FilledSysEx(0x10000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverMidiRig rig(DriverMidiPath::kSerialInterface, c.wirePipe);
        ASSERT_TRUE(rig.Made());
        // The recorder keeps the messages of earlier rows, so each row compares with the count
        // before its own send.
        const size_t before = PacketsReceived().size();
        EXPECT_EQ(rig.Midi().SendMIDIBytes(c.nullBytes ? nullptr : bytes.data(), c.length), c.expected);
        EXPECT_EQ(PacketsReceived().size(), before + (c.expected == kQvOK ? 1 : 0));
    }

    DriverMidiRig rig(DriverMidiPath::kSerialInterface);
    ASSERT_TRUE(rig.Made());
    // The length is in bytes and must be whole words: 4 covers a single word and is refused like a
    // null pointer, 10 is not a multiple of 4, and 12 takes all three words.
    u32 words[3] = {};
    EXPECT_EQ(Serial(rig).BuildAndSendLyrantMidi(nullptr, 8), kQvErrOutOfMemory);
    EXPECT_EQ(Serial(rig).BuildAndSendLyrantMidi(words, 4), kQvErrOutOfMemory);
    EXPECT_EQ(Serial(rig).BuildAndSendLyrantMidi(words, 10), kQvErrInvalidParameter);
    EXPECT_EQ(Serial(rig).BuildAndSendLyrantMidi(words, 12), kQvOK);
}

TEST_F(SerialMidiTest, TheObjectRegistersForTheGuitarOnceAndLeavesThePipeClean)
{
    DriverMidiRig rig(DriverMidiPath::kSerialInterface);
    ASSERT_TRUE(rig.Made());
    EXPECT_EQ(DriverRegistrations(5), 1u);
    // The object registered when the rig made it. A second call is refused even with the same
    // pipe, and the count of registrations stays at 1.
    EXPECT_EQ(Serial(rig).InitDrvMsg(rig.Pipe()), kQvErrInvalidParameter);
    EXPECT_EQ(Serial(rig).InitDrvMsg(nullptr), kQvErrInvalidParameter);
    EXPECT_EQ(DriverRegistrations(5), 1u);
    // Dropping the object has to remove both its registration and its channels, so the two lists
    // are read only after this.
    rig.DropMidi();
    EXPECT_TRUE(DriverMessagesHost().Registrations().empty());
    EXPECT_TRUE(DriverMessagesHost().Channels().empty());
}

TEST_F(SerialMidiTest, AnObjectWhosePipeWentFirstSendsFailuresAndGetsNothing)
{
    MidiInbox inbox;
    DriverMidiRig rig(DriverMidiPath::kSerialInterface);
    ASSERT_TRUE(rig.Made());
    ASSERT_EQ(rig.Midi().OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inbox), kQvOK);
    // The pipe goes while input is still open on the MIDI object, which from here on must do
    // without it.
    rig.DropPipe();
    const Bytes note = {0x90, 0x40, 0x7F};
    EXPECT_EQ(rig.Midi().SendMIDIBytes(note.data(), 3), kQvErrFailure);
    ASSERT_TRUE(world.World().InjectOutput(kDriverMidiDevice, note));
    ServerThread(world.World());
    rig.DropMidi();
    // Read last, after the injected note and the end of the object, so a delivery during either
    // step would show.
    EXPECT_TRUE(inbox.Shorts().empty());
}

}  // namespace
