// The asynchronous user clients against the simulated kernel driver: their
// registration on a run loop, device MIDI and meter notifications on the
// registered loop's thread, and the kernel MIDI client's send, which cuts a
// byte stream into one call per whole message.
#include "kio/QvKIOMIDI.h"
#include "kio/QvKIOMeterSys.h"

#include "SimFaultSwitches.h"
#include "support/QvKIONotificationLog.h"
#include "support/QvKIOTestWorld.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// Used both in the driver's configuration string and in the expected payload size, so the two stay
// in step.
constexpr u32 kMeterCount = 4;
constexpr u32 kMeterPeriodMs = 40;

class KIOAsyncTest : public QvKIOTest {
protected:
    KIOAsyncTest()
        : QvKIOTest("meter-count=\"" + std::to_string(kMeterCount) + "\" meter-period-ms=\"" +
                    std::to_string(kMeterPeriodMs) + "\"")
    {
    }

    // Declared before the loop threads, which stop before it goes.
    QvKIONotificationLog log;
    QvDMRunLoopThread loopThread;
    QvDMRunLoopThread otherLoopThread;
};

TEST_F(KIOAsyncTest, CloseAnswersTrueInEveryState)
{
    QvKIOMeterSys client;
    EXPECT_TRUE(client.close());  // not connected
    ASSERT_TRUE(client.connect(world.Entry(kSimDriverMeter)));
    // Forget the calls made while connecting, so the empty list below speaks for close() alone.
    world.ClearCalls();
    EXPECT_TRUE(client.close());  // never opened, never registered
    EXPECT_TRUE(world.Calls(kSimDriverMeter).empty());
    // No second connect() comes first: closing a client that was connected but never opened leaves
    // its connection usable.
    ASSERT_TRUE(client.open());
    EXPECT_TRUE(client.close());
    EXPECT_FALSE(client.IsOpened());
}

TEST_F(KIOAsyncTest, AsynchronousCallsNeedARegistration)
{
    QvKIOMeterSys client;
    // Open without Register: the client is ready for plain calls but has no loop to deliver
    // notifications on. The refusal happens in the client, which is why the driver records
    // nothing.
    Open(client, kSimDriverMeter);
    world.ClearCalls();
    EXPECT_FALSE(client.OpenMeteringChannel(QvKIONotificationLog::Callback, &log));
    EXPECT_TRUE(world.Calls(kSimDriverMeter).empty());
}

TEST_F(KIOAsyncTest, MetersArriveEveryPeriodOnTheFirstRegisteredLoop)
{
    QvKIOMeterSys client;
    Open(client, kSimDriverMeter);
    const std::thread::id loopId = Register(client, loopThread);
    // A second registration is refused and leaves the first in place.
    EXPECT_NE(otherLoopThread.Open([&client](QvRunLoop& loop) {
        return client.RegisterOnRunLoop(loop.shared_from_this()) ? kQvOK : kQvErrFailure;
    }),
              kQvOK);

    // Started before the channel opens, so the first notification cannot arrive before the clock
    // runs.
    const QvStopwatch watch;
    ASSERT_TRUE(client.OpenMeteringChannel(QvKIONotificationLog::Callback, &log));
    ASSERT_TRUE(log.WaitFor(4));
    // Four notifications have three gaps between them: 3 * 40 = 120 ms at least, even if the first
    // came at once. There is no upper limit, so a slow machine does not fail the test.
    EXPECT_GE(watch.ClockMs(), 3 * kMeterPeriodMs);
    for (const QvKIONotificationLog::Notification& notification : log.Notifications()) {
        EXPECT_EQ(notification.thread, loopId);
        EXPECT_EQ(notification.result, kQvIOReturnSuccess);
        // Must stop the test when it fails, since args[0] and args[1] are read next.
        ASSERT_GE(notification.count, 2u);
        EXPECT_EQ(notification.args[1], kMeterCount);
        EXPECT_NE(notification.args[0], 0u);
        EXPECT_EQ(notification.payload.size(), kMeterCount);
    }
    EXPECT_TRUE(client.CloseMeteringChannel());
}

TEST_F(KIOAsyncTest, DeviceMidiArrivesWholeOnTheRegisteredLoop)
{
    QvKIOMIDI client(0);
    Open(client, kSimDriverMidi);
    const std::thread::id loopId = Register(client, loopThread);
    ASSERT_TRUE(client.OpenMIDIIn(QvKIONotificationLog::Callback, &log));
    // Only the opening call is picked out, and its kind shows that it was made as an asynchronous
    // call.
    const std::vector<SimDriverCall> opens = world.CallsOf(kSimDriverMidi, QvKIOMIDI::kOpenMIDIIn);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].kind, SimDriverCallKind::kAsync);

    // Twelve bytes injected at once: a 3-byte note on, a 6-byte system exclusive and a 3-byte
    // controller message. They must come out as three notifications, split at message borders.
    const Bytes stream = {0x90, 0x40, 0x7F, 0xF0, 0x00, 0x3F, 0x2A, 0x01, 0xF7, 0xB0, 0x07, 0x64};
    ASSERT_TRUE(world.World().InjectOutput(QvKIOTestWorld::kDevice, stream));
    ASSERT_TRUE(log.WaitFor(3));
    const std::vector<QvKIONotificationLog::Notification> notes = log.Notifications();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].payload, (Bytes{0x90, 0x40, 0x7F}));
    EXPECT_EQ(notes[1].payload, (Bytes{0xF0, 0x00, 0x3F, 0x2A, 0x01, 0xF7}));
    EXPECT_EQ(notes[2].payload, (Bytes{0xB0, 0x07, 0x64}));
    for (const QvKIONotificationLog::Notification& note : notes) {
        EXPECT_EQ(note.thread, loopId);
        // The second argument carries the message's length in bytes.
        EXPECT_EQ(note.args[1], note.payload.size());
    }
}

// Each stream goes out as one call per message the route parser completes;
// the device's loopback sends the messages back as device MIDI.
TEST_F(KIOAsyncTest, SendBytesMakesOneCallPerWholeMessage)
{
    QvKIOMIDI client(1);
    Open(client, kSimDriverMidi);
    // Registration has to come before OpenMIDIIn, which makes an asynchronous call.
    Register(client, loopThread);
    ASSERT_TRUE(client.OpenMIDIIn(QvKIONotificationLog::Callback, &log));
    ASSERT_TRUE(client.OpenMIDIOut());

    struct Case {
        const char* name;
        Bytes stream;
        std::vector<Bytes> messages;
    };
    // 302 bytes in all: the start byte, 300 data bytes and the end byte.
    Bytes longSysEx = {0xF0};
    longSysEx.insert(longSysEx.end(), 300, 0x11);
    longSysEx.push_back(0xF7);
    // All cases go through one client, whose parser keeps an unfinished message between sends, so
    // a case ending in a partial message would spill into the next. When a status byte ends a
    // system exclusive, F0 05 80 40 00 gives F0 05 F7: the end byte is added, the 80 is used up,
    // and 40 00 is dropped as data without status.
    const Case cases[] = {
        {"note on", {0x90, 0x40, 0x7F}, {{0x90, 0x40, 0x7F}}},
        // Each completed message resets the parser, running status with it.
        {"running status is not kept", {0x91, 0x40, 0x7F, 0x41, 0x00}, {{0x91, 0x40, 0x7F}}},
        {"program change", {0xC2, 0x05}, {{0xC2, 0x05}}},
        {"channel pressure is not passed on", {0xD0, 0x10}, {}},
        {"real time is not passed on", {0xF8, 0xFE}, {}},
        {"system exclusive", {0xF0, 0x01, 0x02, 0xF7}, {{0xF0, 0x01, 0x02, 0xF7}}},
        {"real time inside system exclusive", {0xF0, 0x01, 0xF8, 0x02, 0xF7}, {{0xF0, 0x01, 0x02, 0xF7}}},
        {"system exclusive longer than the event is dropped", longSysEx, {}},
        {"a status byte ends system exclusive", {0xF0, 0x05, 0x80, 0x40, 0x00}, {{0xF0, 0x05, 0xF7}}},
        {"data without status", {0x40, 0x7F}, {}},
        {"nothing", {}, {}},
    };
    std::vector<Bytes> sent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        world.ClearCalls();
        // An empty vector's data() may be null, and SendBytes refuses a null pointer with a
        // length. A real address keeps the empty case about the length only.
        const u8 none = 0;
        EXPECT_TRUE(client.SendBytes(c.stream.empty() ? &none : c.stream.data(), c.stream.size()));
        const std::vector<SimDriverCall> calls = world.CallsOf(kSimDriverMidi, QvKIOMIDI::kSendBytes);
        // Also guards the loop below, which indexes the expected messages by call.
        ASSERT_EQ(calls.size(), c.messages.size());
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(calls[i].structIn, c.messages[i].size());
        // Only lengths are compared per call. The bytes are collected here in sending order and
        // compared once, after the loopback has returned them.
        sent.insert(sent.end(), c.messages.begin(), c.messages.end());
    }

    // Six messages are expected over all cases. They arrive on the loop's thread, so the test has
    // to wait before it reads the log.
    ASSERT_TRUE(log.WaitFor(sent.size()));
    std::vector<Bytes> back;
    for (const QvKIONotificationLog::Notification& note : log.Notifications())
        back.push_back(note.payload);
    EXPECT_EQ(back, sent);
}

TEST_F(KIOAsyncTest, SendBytesAnswersTheLastCall)
{
    QvKIOMIDI client(1);
    // Neither Register nor OpenMIDIOut is called here: SendBytes reaches the driver without them.
    Open(client, kSimDriverMidi);
    EXPECT_FALSE(client.SendBytes(nullptr, 3));

    const Bytes two = {0x90, 0x40, 0x7F, 0x80, 0x40, 0x00};
    ASSERT_TRUE(world.SetFault(kSimFaultCallFails, SimDriverCallFault(kSimDriverMidi, QvKIOMIDI::kSendBytes)));
    world.ClearCalls();
    EXPECT_FALSE(client.SendBytes(two.data(), two.size()));
    // Both messages were tried, so a failed call does not cut the rest of the stream short.
    EXPECT_EQ(world.CallsOf(kSimDriverMidi, QvKIOMIDI::kSendBytes).size(), 2u);
    // No message completed: no call, and true.
    EXPECT_TRUE(client.SendBytes(two.data(), 1));
    EXPECT_EQ(world.CallsOf(kSimDriverMidi, QvKIOMIDI::kSendBytes).size(), 2u);
    ASSERT_TRUE(world.ClearFault(kSimFaultCallFails));
    // Sends only 40 7F, yet a call is made: the parser still holds the 90 from the one-byte send
    // above, and the two data bytes complete it. The call list was not cleared in between, so the
    // count goes from 2 to 3.
    EXPECT_TRUE(client.SendBytes(two.data() + 1, 2));
    EXPECT_EQ(world.CallsOf(kSimDriverMidi, QvKIOMIDI::kSendBytes).size(), 3u);
}

}  // namespace
