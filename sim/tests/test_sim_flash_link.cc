// The flash device's link rate: a bytes-per-second limit paces both ways.
#include "QvClockScale.h"
#include "support/SimFlashRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// --- link rate ----------------------------------------------------------------

struct Completion {
    // Zero stands for not yet done, which is what the test polls for. The field is atomic because
    // the callback may store it from another thread than the one that polls.
    std::atomic<u64> atMs{0};
    static void Done(QvMidiSysExRequest* request)
    {
        static_cast<Completion*>(request->completionContext)->atMs = QvClock::NowMs();
    }
};

class SimFlashLink : public QvClockScaleTest {};

TEST_F(SimFlashLink, ABytesPerSecondLimitPacesBothWaysAndCompletesWithTheLastByte)
{
    QvSimTestWorld sim(Scenario("device-id=\"0xE0001\" version=\"1.02\" update-mode=\"true\"", "",
                                "link-bytes-per-second=\"3125\""));
    ASSERT_TRUE(sim.Started()) << sim.Error();
    SimMidiWorld midi;
    SimMidiHost host(midi);
    ASSERT_TRUE(host.Connect("Flash In", "Flash Out"));
    QvMidiRef client = 0;
    QvMidiRef out = 0;
    ASSERT_EQ(midi.ClientCreate("sender", client), kQvMidiOK);
    ASSERT_EQ(midi.OutputPortCreate(client, "out", out), kQvMidiOK);
    QvMidiRef destination = 0;
    // The loop ends on the last destination listed; with none listed the variable stays 0.
    for (u32 i = 0; i < midi.GetNumberOfDestinations(); ++i)
        destination = midi.GetDestination(i);

    const Bytes message = Data(0x0E, 0x01, 0, Counting(120));
    // 13 framing bytes and two for each of the 120 data bytes make 253, the length from which the
    // times below are worked out.
    ASSERT_EQ(message.size(), 253u);
    Completion completion;
    QvMidiSysExRequest request{};
    request.destination = destination;
    request.data = message.data();
    request.bytesToSend = u32(message.size());
    request.completionProc = Completion::Done;
    request.completionContext = &completion;
    const u64 startMs = QvClock::NowMs();
    ASSERT_EQ(midi.SendSysEx(&request), kQvMidiOK);
    ASSERT_TRUE(host.WaitForBytes(10));
    // Read before the wait for the completion, so that wait cannot lengthen the reply's time.
    const u64 replyMs = QvClock::NowMs() - startMs;
    ASSERT_TRUE(QvWaitUntil([&] { return completion.atMs.load() != 0; }));
    EXPECT_EQ(host.Received(), kOk);
    // 253 bytes at 3125 bytes/s take 80.96 ms; the 10-byte reply 3.2 ms more.
    EXPECT_GE(completion.atMs - startMs, 81u);
    EXPECT_LT(completion.atMs - startMs, 81u + 20000u);
    // 80.96 ms and 3.2 ms end at 84.16 ms, rounded up here as 81 + 4: the reply may not start
    // before the whole message is in. The 20 seconds on the upper bounds leave room for a slow
    // machine.
    EXPECT_GE(replyMs, 81u + 4u);
    EXPECT_LT(replyMs, 85u + 20000u);
}

TEST_F(SimFlashLink, ALongReplyArrivesNoFasterThanTheRate)
{
    // The reply size equals the rate, so the reply alone fills one second.
    QvSimTestWorld sim(R"(<quorvel-sim><device id="echo"><midi model="sysex-echo" reply-size="3125">
<platform-port device="Echo" source="Echo Out" destination="Echo In" link-bytes-per-second="3125"/>
</midi></device></quorvel-sim>)");
    ASSERT_TRUE(sim.Started()) << sim.Error();
    SimMidiWorld midi;
    SimMidiHost host(midi);
    ASSERT_TRUE(host.Connect("Echo In", "Echo Out"));
    const QvStopwatch watch;
    ASSERT_TRUE(host.Send({0xF0, 0x00, 0x3F, 0x2A, 0x05, 0x11, 0x22, 0xF7}));
    ASSERT_TRUE(host.WaitForBytes(3125));
    // 8 bytes there, 3125 back: 2.56 ms and one second.
    EXPECT_GE(watch.ClockMs(), 1003u);
    EXPECT_EQ(host.Received().size(), 3125u);
}

}  // namespace
