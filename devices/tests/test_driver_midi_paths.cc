// The direct MIDI paths through the simulated kernel driver, end to end: the
// kernel object on its MIDI sub-service, the kernel object on the driver
// message pipe and the guitar interface's serial-interface object. An
// identity inquiry reaches the device's model and the reply the callbacks on
// the right thread; long SysEx replies with real-time bytes among them arrive
// byte for byte, with no real-time byte inside a delivered SysEx.
#include "support/QvDriverMidiRig.h"
#include "support/QvMidiInbox.h"

#include "QvClockScale.h"
#include "QvHexBytes.h"
#include "QvSimTestWorld.h"
#include "QvWaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qvmiditest;

struct PathCase {
    const char* name;
    DriverMidiPath path;
    // Where the callbacks run: the pipe's I/O thread, else the object's own.
    bool onPipeThread;
    // The most bytes one SysEx delivery carries; 0: whole messages.
    size_t piece;
};

const PathCase kPaths[] = {
    {"KernelClient", DriverMidiPath::kKernelClient, false, 0},
    {"KernelPipe", DriverMidiPath::kKernelPipe, true, 0},
    {"SerialInterface", DriverMidiPath::kSerialInterface, true, 256},
};

class DriverMidiPathTest : public QvClockScaleTest, public testing::WithParamInterface<PathCase> {};

TEST_P(DriverMidiPathTest, AnIdentityInquiryReachesTheModelAndItsReplyTheRightThread)
{
    const PathCase& path = GetParam();
    QvSimTestWorld world(DriverMidiScenario(path.path, "device-id=\"0x20008\" version=\"1.23\""));
    ASSERT_TRUE(world.Started()) << world.Error();
    MidiInbox inbox;
    std::thread::id pipeThread;
    {
        DriverMidiRig rig(path.path);
        ASSERT_TRUE(rig.Made());
        ASSERT_EQ(rig.Midi().OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inbox), kQvOK);
        ASSERT_EQ(rig.Midi().OpenMidiOut(), kQvOK);
        ASSERT_EQ(rig.Midi().SendMIDIBytes(kInquiry.data(), u32(kInquiry.size())), kQvOK);
        ASSERT_TRUE(inbox.WaitForSysExBytes(17));
        if (path.onPipeThread)
            pipeThread = rig.PipeThread();
    }
    EXPECT_EQ(HostLines(world.World(), "to dev:"), std::vector<std::string>{"to dev: F0 7E 7F 06 01 F7"});
    const Bytes reply = inbox.SysExBytes();
    ASSERT_EQ(reply.size(), 17u) << HexBytes(reply.data(), reply.size());
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 12),
              (Bytes{0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x02, 0x00, 0x08, 0x00}));
    EXPECT_EQ(reply.back(), 0xF7);
    const std::set<std::thread::id> threads = inbox.Threads();
    ASSERT_EQ(threads.size(), 1u);
    const std::thread::id delivered = *threads.begin();
    EXPECT_NE(delivered, std::this_thread::get_id());
    EXPECT_NE(delivered, ServerThread(world.World()));
    if (path.onPipeThread) {
        EXPECT_EQ(delivered, pipeThread);
    }
}

TEST_P(DriverMidiPathTest, LongSysExRepliesArriveByteExactWithoutTheRealTimeBytesAmongThem)
{
    const PathCase& path = GetParam();
    for (const u32 size : {1024u, 8192u, 65536u}) {
        SCOPED_TRACE(size);
        QvSimTestWorld world(DriverMidiScenario(path.path,
                                                "model=\"sysex-echo\" reply-size=\"" + std::to_string(size) + "\""));
        ASSERT_TRUE(world.Started()) << world.Error();
        ASSERT_TRUE(world.World().SetFault(kDriverMidiDevice, kSimFaultRealtime, 16));
        MidiInbox inbox;
        DriverMidiRig rig(path.path);
        ASSERT_TRUE(rig.Made());
        ASSERT_EQ(rig.Midi().OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inbox), kQvOK);
        ASSERT_EQ(rig.Midi().OpenMidiOut(), kQvOK);
        ASSERT_EQ(rig.Midi().SendMIDIBytes(kEchoRequest.data(), u32(kEchoRequest.size())), kQvOK);
        ASSERT_TRUE(inbox.WaitForSysExBytes(size));
        EXPECT_FALSE(world.World().InsertedBytes(kDriverMidiDevice).empty());
        const Bytes received = inbox.SysExBytes();
        EXPECT_TRUE(received == EchoReply(kEchoRequest, size)) << "received " << received.size() << " bytes";
        const std::vector<Bytes> pieces = inbox.Pieces();
        if (path.piece == 0) {
            EXPECT_EQ(pieces.size(), 1u);
        }
        for (const Bytes& piece : pieces) {
            EXPECT_LE(piece.size(), path.piece == 0 ? size : path.piece);
            EXPECT_TRUE(std::none_of(piece.begin(), piece.end(), [](u8 byte) { return byte >= 0xF8; }));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, DriverMidiPathTest, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

}  // namespace
