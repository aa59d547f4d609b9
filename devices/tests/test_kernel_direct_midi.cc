// The kernel direct MIDI services against the simulated driver: the port an
// application id chooses, input delivered by the length of each message the
// driver cuts, the 256-byte send limit, sends that fail or have no pipe, the
// MIDI registration on the driver message pipe, closing input while a
// delivery runs, and an object whose pipe goes first.
#include "services/QvKDirectMidiServiceMac_ch.h"
#include "services/QvKernelDirectMidiServiceMac.h"
#include "support/QvDriverMidiRig.h"
#include "support/QvMidiInbox.h"

#include "QvBoundedThread.h"
#include "QvClockScale.h"
#include "QvDeviceCodes.h"
#include "QvMIDICodes.h"
#include "QvSimTestWorld.h"
#include "QvWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace qvmiditest;

TEST(KernelMidiPortTest, TheApplicationIdChoosesTheDriverPort)
{
    const struct {
        u32 appId;
        u8 port;
    } cases[] = {
        {0x7D010006, 0}, {0x7D010008, 3}, {0x7D030000, 1}, {0x7D030002, 1}, {0x7D030004, 1},
        {0x7D030005, 4}, {0x7D010000, 4}, {0x7D010007, 4}, {0, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QvKernelDirectMidiServiceMac::PortForAppId(c.appId), c.port) << std::hex << c.appId;
        EXPECT_EQ(QvKernelDirectMidiServiceMac(nullptr, c.appId).Port(), c.port) << std::hex << c.appId;
    }
}

struct KernelPathCase {
    const char* name;
    DriverMidiPath path;
};

const KernelPathCase kKernelPaths[] = {
    {"KernelClient", DriverMidiPath::kKernelClient},
    {"KernelPipe", DriverMidiPath::kKernelPipe},
};

class KernelMidiPathTest : public QvClockScaleTest, public testing::WithParamInterface<KernelPathCase> {
protected:
    QvSimTestWorld world{DriverMidiScenario(GetParam().path, "model=\"loopback\"")};
};

TEST_P(KernelMidiPathTest, InputIsDeliveredByTheLengthOfEachMessage)
{
    ASSERT_TRUE(world.Started()) << world.Error();
    MidiInbox inbox;
    DriverMidiRig rig(GetParam().path);
    ASSERT_TRUE(rig.Made());
    ASSERT_EQ(rig.Midi().OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inbox), kQvOK);
    // One byte alone (a real-time or tune request) delivers nothing; two and
    // three pack into a word; a SysEx comes whole. The last marks the end.
    const Bytes stream = {0xF8, 0x90, 0x40, 0x7F, 0xF6, 0xC5, 0x07, 0xF0, 0x01, 0x02, 0xF7, 0xB0, 0x07, 0x64};
    ASSERT_TRUE(world.World().InjectOutput(kDriverMidiDevice, stream));
    ASSERT_TRUE(inbox.WaitForShorts(3));
    EXPECT_EQ(inbox.Shorts(), (std::vector<u32>{0x90407F00, 0xC5070000, 0xB0076400}));
    EXPECT_EQ(inbox.Pieces(), (std::vector<Bytes>{{0xF0, 0x01, 0x02, 0xF7}}));
}

TEST_P(KernelMidiPathTest, SendsOfMoreThan256BytesAreRefusedAndOf256Accepted)
{
    ASSERT_TRUE(world.Started()) << world.Error();
    MidiInbox inbox;
    DriverMidiRig rig(GetParam().path);
    ASSERT_TRUE(rig.Made());
    ASSERT_EQ(rig.Midi().OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inbox), kQvOK);
    ASSERT_EQ(rig.Midi().OpenMidiOut(), kQvOK);
    const Bytes tooLong = FilledSysEx(257);
    const Bytes longest = FilledSysEx(256);
    EXPECT_EQ(rig.Midi().SendMIDIBytes(tooLong.data(), u32(tooLong.size())), kQvMIDIErrInvalidParameter);
    EXPECT_EQ(rig.Midi().SendMIDIBytes(longest.data(), u32(longest.size())), kQvOK);
    // The device echoes what it got: the 256 bytes alone.
    ASSERT_TRUE(inbox.WaitForSysExBytes(256));
    EXPECT_EQ(inbox.Pieces(), std::vector<Bytes>{longest});
}

TEST_P(KernelMidiPathTest, CloseMidiInReturnsOnceTheDeliveryInProgressHasEnded)
{
    ASSERT_TRUE(world.Started()) << world.Error();
    BlockingInbox inbox;
    MidiInbox probe;
    DriverMidiRig rig(GetParam().path);
    ASSERT_TRUE(rig.Made());
    ASSERT_EQ(rig.Midi().OpenMidiIn(&BlockingInbox::OnShort, nullptr, &inbox), kQvOK);
    ASSERT_TRUE(world.World().InjectOutput(kDriverMidiDevice, Bytes{0x90, 0x40, 0x7F}));
    ASSERT_TRUE(QvWaitUntil([&] { return inbox.entered.load(); }));
    {
        QvBoundedThread closer([&] {
            inbox.closing = true;
            EXPECT_EQ(rig.Midi().CloseMidiIn(), kQvOK);
            inbox.closed = true;
        });
    }
    EXPECT_FALSE(inbox.closedDuringDelivery);
    // Input closed, nothing more arrives; the output still goes out.
    ASSERT_EQ(rig.Midi().OpenMidiOut(), kQvOK);
    const Bytes note = {0x90, 0x41, 0x7F};
    ASSERT_EQ(rig.Midi().SendMIDIBytes(note.data(), 3), kQvOK);
    ASSERT_TRUE(QvWaitUntil([&] {
        const std::vector<std::string> log = world.World().HostLog();
        return std::find(log.begin(), log.end(), "to dev: 90 41 7F") != log.end();
    }));
    ASSERT_TRUE(world.World().InjectOutput(kDriverMidiDevice, Bytes{0x90, 0x42, 0x7F}));
    ServerThread(world.World());
    // A probe after it takes the same way: once the probe is in, the message
    // injected while closed is either delivered or dropped for good.
    ASSERT_EQ(rig.Midi().OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &probe), kQvOK);
    ASSERT_TRUE(world.World().InjectOutput(kDriverMidiDevice, Bytes{0xB0, 0x08, 0x01}));
    ASSERT_TRUE(probe.WaitForShorts(1));
    EXPECT_EQ(probe.Shorts(), std::vector<u32>{0xB0080100});
    EXPECT_EQ(inbox.deliveries, 1u);
}

INSTANTIATE_TEST_SUITE_P(Paths, KernelMidiPathTest, testing::ValuesIn(kKernelPaths),
                         [](const testing::TestParamInfo<KernelPathCase>& info) { return info.param.name; });

class KernelMidiPipeTest : public QvClockScaleTest {
protected:
    void SetUp() override { ASSERT_TRUE(world.Started()) << world.Error(); }

    QvSimTestWorld world{DriverMidiScenario(DriverMidiPath::kKernelPipe, "model=\"loopback\"")};
};

TEST_F(KernelMidiPipeTest, ASendThatFailsOrHasNoPipeAnswersSendFailedAfterTheLengthCheck)
{
    const struct {
        const char* name;
        bool wirePipe;
        bool driverRefuses;
        u32 length;
        QvResult expected;
    } cases[] = {
        {"sent", true, false, 3, kQvOK},
        {"no pipe", false, false, 3, kQvMIDIErrSendFailed},
        {"no pipe, too long", false, false, 257, kQvMIDIErrInvalidParameter},
        {"driver refuses", true, true, 3, kQvMIDIErrSendFailed},
        {"driver refuses, too long", true, true, 257, kQvMIDIErrInvalidParameter},
        {"no bytes", true, false, 0, kQvMIDIErrSendFailed},
    };
    const Bytes bytes = FilledSysEx(257);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DriverMidiRig rig(DriverMidiPath::kKernelPipe, c.wirePipe);
        ASSERT_TRUE(rig.Made());
        ASSERT_EQ(rig.Midi().OpenMidiOut(), kQvOK);
        if (c.driverRefuses) {
            ASSERT_TRUE(world.World().SetFault(kDriverMidiDevice, kSimFaultCallFails,
                                               SimDriverCallFault(kSimDriverMessages, QvKIODrvMsg::kSendDrvMsg)));
        }
        EXPECT_EQ(rig.Midi().SendMIDIBytes(bytes.data(), c.length), c.expected);
        ASSERT_TRUE(world.World().ClearFault(kDriverMidiDevice, kSimFaultCallFails));
    }
}

TEST_F(KernelMidiPipeTest, InputRegistersOnceWhileOpenAndTheObjectLeavesThePipeClean)
{
    MidiInbox inbox;
    DriverMidiRig rig(DriverMidiPath::kKernelPipe);
    ASSERT_TRUE(rig.Made());
    ASSERT_EQ(rig.Midi().OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inbox), kQvOK);
    ASSERT_EQ(rig.Midi().OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inbox), kQvOK);
    ASSERT_EQ(rig.Midi().OpenMidiOut(), kQvOK);
    EXPECT_EQ(DriverRegistrations(1), 1u);
    ASSERT_TRUE(world.World().InjectOutput(kDriverMidiDevice, Bytes{0x90, 0x40, 0x7F, 0xB0, 0x07, 0x64}));
    ASSERT_TRUE(inbox.WaitForShorts(2));

    // Closed, the registration goes and the pipe stays for output.
    ASSERT_EQ(rig.Midi().CloseMidiIn(), kQvOK);
    EXPECT_EQ(DriverRegistrations(1), 0u);
    const Bytes note = {0x80, 0x40, 0x00};
    EXPECT_EQ(rig.Midi().SendMIDIBytes(note.data(), 3), kQvOK);
    ASSERT_TRUE(world.World().InjectOutput(kDriverMidiDevice, Bytes{0x90, 0x41, 0x7F}));
    // The echo of the note and the injected message have passed the driver.
    ServerThread(world.World());

    // Opened again, input comes again, once, and nothing of the closed time.
    ASSERT_EQ(rig.Midi().OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inbox), kQvOK);
    EXPECT_EQ(DriverRegistrations(1), 1u);
    ASSERT_TRUE(world.World().InjectOutput(kDriverMidiDevice, Bytes{0xB0, 0x08, 0x01}));
    ASSERT_TRUE(QvWaitUntil([&] { return inbox.Shorts().size() >= 3 && inbox.Shorts().back() == 0xB0080100; }));
    EXPECT_EQ(inbox.Shorts(), (std::vector<u32>{0x90407F00, 0xB0076400, 0xB0080100}));

    rig.DropMidi();
    EXPECT_TRUE(DriverMessagesHost().Registrations().empty());
    EXPECT_TRUE(DriverMessagesHost().Channels().empty());
}

TEST_F(KernelMidiPipeTest, AnObjectWhosePipeWentFirstSendsFailuresAndNothingMore)
{
    MidiInbox inbox;
    DriverMidiRig rig(DriverMidiPath::kKernelPipe);
    ASSERT_TRUE(rig.Made());
    ASSERT_EQ(rig.Midi().OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inbox), kQvOK);
    ASSERT_EQ(rig.Midi().OpenMidiOut(), kQvOK);
    rig.DropPipe();
    const Bytes note = {0x90, 0x40, 0x7F};
    EXPECT_EQ(rig.Midi().SendMIDIBytes(note.data(), 3), kQvMIDIErrSendFailed);
    EXPECT_EQ(rig.Midi().CloseMidiIn(), kQvOK);
    rig.DropMidi();
    EXPECT_TRUE(DriverMessagesHost().Channels().empty());
}

TEST_F(KernelMidiPipeTest, AnotherUserClosingThePipeFirstLeavesTheObjectItsPipe)
{
    MidiInbox inbox;
    DriverMidiRig rig(DriverMidiPath::kKernelPipe);
    ASSERT_TRUE(rig.Made());
    // Another user opens and closes the pipe before the object first uses it.
    ASSERT_EQ(rig.Pipe()->OpenPipe(nullptr), kQvOK);
    ASSERT_EQ(rig.Pipe()->ClosePipe(), 1);

    ASSERT_EQ(rig.Midi().OpenMidiOut(), kQvOK);
    const Bytes note = {0x90, 0x40, 0x7F};
    EXPECT_EQ(rig.Midi().SendMIDIBytes(note.data(), 3), kQvOK);
    EXPECT_TRUE(QvWaitUntil([&] {
        const std::vector<std::string> log = world.World().HostLog();
        return std::find(log.begin(), log.end(), "to dev: 90 40 7F") != log.end();
    }));
    // The device's echo of the note may still be on its way when input
    // opens, so the injected message is looked for, not taken as the last.
    ASSERT_EQ(rig.Midi().OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inbox), kQvOK);
    ASSERT_TRUE(world.World().InjectOutput(kDriverMidiDevice, Bytes{0xB0, 0x07, 0x64}));
    ASSERT_TRUE(QvWaitUntil([&] {
        const std::vector<u32> shorts = inbox.Shorts();
        return std::find(shorts.begin(), shorts.end(), 0xB0076400) != shorts.end();
    }));
}

TEST(KernelMidiTest, WithoutItsSubServiceNothingOpensAndNothingIsSent)
{
    QvKernelDirectMidiServiceMac midi(nullptr, QvKernelDirectMidiServiceMac::kDefaultAppId);
    MidiInbox inbox;
    EXPECT_EQ(midi.OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inbox), kQvDevErrIOFailed);
    EXPECT_EQ(midi.OpenMidiOut(), kQvDevErrIOFailed);
    const Bytes note = {0x90, 0x40, 0x7F};
    EXPECT_EQ(midi.SendMIDIBytes(note.data(), 3), kQvMIDIErrSendFailed);
    EXPECT_EQ(midi.CloseMidiIn(), kQvOK);
    EXPECT_EQ(midi.CloseMidiOut(), kQvOK);
}

}  // namespace
