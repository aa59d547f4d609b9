// The driver message interface over its proxy, against the simulated driver:
// messages from the driver reach every callback in registration order on the
// proxy's thread, records that do not fit are dropped, sends need an open
// interface, nested opens keep the pipe, a slow callback holds up nobody, a
// refused thread start undoes the open, a thread that outlives Close keeps
// its buffers, a callback may release the interface's last reference, and
// the pipe stays shared with direct MIDI.
#include "support/QvItfTestWorld.h"
#include "support/QvThreadExitNotice.h"

#include "itf/QvDirectMIDIImpl_DevMgr.h"
#include "itf/QvDriverMsgImpl_DevMgr.h"

#include "QvCaptureSink.h"
#include "QvClock.h"
#include "QvDeviceCodes.h"
#include "QvDeviceControlBase.h"
#include "QvDriverMessageService.h"
#include "QvThreadCreateHook.h"
#include "QvThreadManager.h"
#include "QvThreadTable.h"
#include "QvWaitUntil.h"
#include "SimDriverMessages.h"
#include "SimKernelDriver.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

constexpr u32 kMessage = 0x00123456;
constexpr u32 kMarker = 0x00654321;

const char kScenario[] = R"(<quorvel-sim>
<device id="rack">
  <usb product="0x4144" location="0x14100000" name="Quorvel Rack" served="driver"/>
  <driver unique-id="RACK" dsp-version="0x01020304"/>
  <midi model="loopback"/>
</device>
</quorvel-sim>
)";

// One call of a callback: which registration heard what, on which thread.
struct Heard {
    int who;
    u32 id;
    std::vector<Bytes> params;
    std::thread::id thread;
};

// Every call of the callbacks registered with it, in call order. A gate, when
// closed, holds each call until it opens.
class Collector {
public:
    struct Listener {
        Collector* collector;
        int who;
    };

    static void Callback(u32 id, void* context, u32 count, const void* const* params, const u32* sizes)
    {
        const Listener& listener = *static_cast<Listener*>(context);
        Collector& self = *listener.collector;
        {
            std::unique_lock hold(self.mutex);
            ++self.entered;
            self.changed.notify_all();
            self.changed.wait(hold, [&] { return self.gateOpen; });
        }
        // Read after the wait: the bytes must still be there.
        Heard heard{listener.who, id, {}, std::this_thread::get_id()};
        for (u32 i = 0; i < count; ++i) {
            const auto* bytes = static_cast<const u8*>(params[i]);
            heard.params.emplace_back(bytes, bytes + sizes[i]);
        }
        std::lock_guard hold(self.mutex);
        self.heard.push_back(std::move(heard));
    }

    void CloseGate()
    {
        std::lock_guard hold(mutex);
        gateOpen = false;
    }
    void OpenGate()
    {
        std::lock_guard hold(mutex);
        gateOpen = true;
        changed.notify_all();
    }
    // True once a call waits at the gate (bounded).
    bool WaitEntered(u32 calls)
    {
        std::unique_lock hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return entered >= calls; });
    }
    std::vector<Heard> Calls()
    {
        std::lock_guard hold(mutex);
        return heard;
    }
    // The ids heard, in order.
    std::vector<u32> Ids()
    {
        std::vector<u32> ids;
        for (const Heard& call : Calls())
            ids.push_back(call.id);
        return ids;
    }
    bool WaitForCalls(size_t calls)
    {
        return QvWaitUntil([&] { return Calls().size() >= calls; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool gateOpen = true;
    u32 entered = 0;
    std::vector<Heard> heard;
};

class DriverMsgInterfaceTest : public QvItfWorldTest {
protected:
    DriverMsgInterfaceTest() : QvItfWorldTest(kScenario) {}

    void SetUp() override
    {
        QvItfWorldTest::SetUp();
        rack = Description("RACK");
        messages = QvMakeItf<QvDriverMsgImpl_DevMgr>(rack);
    }
    void TearDown() override
    {
        messages.reset();
        QvItfWorldTest::TearDown();
    }

    static SimDriverMessages& Host()
    {
        return dynamic_cast<SimDriverMessages&>(SimKernelDriver::Of("rack")->MessageHandler());
    }
    // The registrations of the proxy (flag 3).
    static std::vector<SimDriverMessages::Registration> ProxyRegistrations()
    {
        std::vector<SimDriverMessages::Registration> found;
        for (const auto& registration : Host().Registrations()) {
            if (registration.flag == kSimDrvFlagMessagesToo)
                found.push_back(registration);
        }
        return found;
    }
    // The message from the driver to the proxy; false when it did not go out.
    static bool FromDriver(u32 id, const std::vector<Bytes>& params)
    {
        const auto registrations = ProxyRegistrations();
        if (registrations.size() != 1)
            return false;
        const auto channel = registrations[0].channel.lock();
        return channel && Host().SendBlock(channel, registrations[0].callback, registrations[0].context,
                                           SimMarshalDriverMessage(id, params)) != 0;
    }
    // Every message sent has been taken from the pipe.
    static bool PipeDrained()
    {
        return QvWaitUntil([] { return Host().PendingTokens().empty(); });
    }

    QvDeviceDescription* rack = nullptr;
    QvItfRef<QvDriverMsgImpl_DevMgr> messages;
    Collector collector;
    Collector::Listener first{&collector, 1};
    Collector::Listener second{&collector, 2};
};

TEST_F(DriverMsgInterfaceTest, AMessageReachesEveryCallbackOnceInRegistrationOrder)
{
    EXPECT_EQ(messages->RegisterCallback(&Collector::Callback, &first), 1u);
    EXPECT_EQ(messages->RegisterCallback(&Collector::Callback, &second), 2u);
    ASSERT_EQ(messages->Open(), kQvOK);
    const Bytes four = {1, 2, 3, 4};
    const Bytes sixteen(16, 0xA5);
    ASSERT_TRUE(FromDriver(kMessage, {four, sixteen}));

    ASSERT_TRUE(collector.WaitForCalls(2));
    const std::vector<Heard> calls = collector.Calls();
    ASSERT_EQ(calls.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(calls[i].who, i + 1);
        EXPECT_EQ(calls[i].id, kMessage);
        EXPECT_EQ(calls[i].params, (std::vector<Bytes>{four, sixteen}));
        EXPECT_NE(calls[i].thread, std::this_thread::get_id());
    }
}

TEST_F(DriverMsgInterfaceTest, ARecordOfMoreThan8192BytesIsDropped)
{
    messages->RegisterCallback(&Collector::Callback, &first);
    ASSERT_EQ(messages->Open(), kQvOK);
    // Header 8, one size 4: 8180 bytes of parameter make a record of 8192.
    const Bytes largest(8180, 0x11);
    const Bytes tooLarge(8181, 0x22);
    ASSERT_TRUE(FromDriver(kMessage, {tooLarge}));
    ASSERT_TRUE(FromDriver(kMessage, {largest}));
    // 2047 empty parameters: 8196 bytes of sizes alone.
    ASSERT_TRUE(FromDriver(kMessage, std::vector<Bytes>(2047)));
    ASSERT_TRUE(FromDriver(kMarker, {}));

    ASSERT_TRUE(collector.WaitForCalls(2));
    const std::vector<Heard> calls = collector.Calls();
    ASSERT_EQ(collector.Ids(), (std::vector<u32>{kMessage, kMarker}));
    EXPECT_EQ(calls[0].params, std::vector<Bytes>{largest});
    EXPECT_TRUE(calls[1].params.empty());
}

TEST_F(DriverMsgInterfaceTest, SendsNeedAnOpenInterface)
{
    u8 reply[4] = {};
    EXPECT_EQ(messages->SendMsg(kQvDrvMsgDspVersion, 0, nullptr, nullptr), kQvDevErrNotOpen);
    EXPECT_EQ(messages->SendGetMsg(kQvDrvMsgDspVersion, 0, nullptr, nullptr, reply, 4), kQvDevErrNotOpen);

    ASSERT_EQ(messages->Open(), kQvOK);
    ASSERT_EQ(messages->SendGetMsg(kQvDrvMsgDspVersion, 0, nullptr, nullptr, reply, 4), kQvOK);
    EXPECT_EQ(Bytes(reply, reply + 4), (Bytes{0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(messages->Close(), kQvOK);

    EXPECT_EQ(messages->SendMsg(kQvDrvMsgDspVersion, 0, nullptr, nullptr), kQvDevErrNotOpen);
    EXPECT_EQ(messages->SendGetMsg(kQvDrvMsgDspVersion, 0, nullptr, nullptr, reply, 4), kQvDevErrNotOpen);
}

TEST_F(DriverMsgInterfaceTest, ACallbackRegisteredTwiceIsCalledTwiceUntilOneIdGoes)
{
    const u32 once = messages->RegisterCallback(&Collector::Callback, &first);
    const u32 twice = messages->RegisterCallback(&Collector::Callback, &first);
    EXPECT_NE(once, twice);
    ASSERT_EQ(messages->Open(), kQvOK);
    ASSERT_TRUE(FromDriver(kMessage, {}));
    ASSERT_TRUE(collector.WaitForCalls(2));

    messages->UnregisterCallback(once);
    messages->UnregisterCallback(0x7777);  // never issued
    ASSERT_TRUE(FromDriver(kMarker, {}));
    ASSERT_TRUE(collector.WaitForCalls(3));
    ASSERT_TRUE(FromDriver(kMarker, {}));
    ASSERT_TRUE(collector.WaitForCalls(4));
    EXPECT_EQ(collector.Ids(), (std::vector<u32>{kMessage, kMessage, kMarker, kMarker}));
}

TEST_F(DriverMsgInterfaceTest, OnlyTheLastCloseLetsThePipeGo)
{
    messages->RegisterCallback(&Collector::Callback, &first);
    ASSERT_EQ(messages->Open(), kQvOK);
    ASSERT_EQ(messages->Open(), kQvOK);
    EXPECT_EQ(rack->ServiceCount(), 1u);
    EXPECT_EQ(messages->Close(), kQvOK);
    ASSERT_TRUE(FromDriver(kMessage, {}));
    ASSERT_TRUE(collector.WaitForCalls(1));

    EXPECT_EQ(messages->Close(), kQvOK);
    EXPECT_TRUE(ProxyRegistrations().empty());
    EXPECT_EQ(rack->ServiceCount(), 0u);
    EXPECT_EQ(messages->Close(), kQvOK);
}

TEST_F(DriverMsgInterfaceTest, MessagesArrivingDuringASlowCallbackFollowItInOrder)
{
    messages->RegisterCallback(&Collector::Callback, &first);
    ASSERT_EQ(messages->Open(), kQvOK);
    collector.CloseGate();
    ASSERT_TRUE(FromDriver(1000, {}));
    ASSERT_TRUE(collector.WaitEntered(1));
    for (u32 id = 1001; id <= 1004; ++id)
        ASSERT_TRUE(FromDriver(id, {Bytes{u8(id)}}));
    // The pipe took every one while the callback still ran.
    EXPECT_TRUE(PipeDrained());
    // A send from the caller's side is not held up either.
    u8 reply[4];
    EXPECT_EQ(messages->SendGetMsg(kQvDrvMsgDspVersion, 0, nullptr, nullptr, reply, 4), kQvOK);

    collector.OpenGate();
    ASSERT_TRUE(collector.WaitForCalls(5));
    EXPECT_EQ(collector.Ids(), (std::vector<u32>{1000, 1001, 1002, 1003, 1004}));
}

int RefuseThreads()
{
    return EAGAIN;
}

TEST_F(DriverMsgInterfaceTest, ARefusedThreadStartUndoesTheOpen)
{
    // The pipe's own thread runs already, for another user of it.
    QvResult status = kQvErrFailure;
    auto* pipe = static_cast<QvDriverMessageService*>(rack->AcquireService(kQvServiceDriverMessages, &status));
    ASSERT_EQ(status, kQvOK);
    ASSERT_TRUE(QvSucceeded(pipe->OpenPipe(nullptr)));

    QvSetThreadCreateHook(&RefuseThreads);
    const QvResult refused = messages->Open();
    QvSetThreadCreateHook(nullptr);
    EXPECT_EQ(refused, kQvErrThreadCreation);
    EXPECT_TRUE(ProxyRegistrations().empty());
    EXPECT_EQ(rack->ServiceCount(), 1u);  // the other user's
    EXPECT_EQ(messages->SendMsg(kMessage, 0, nullptr, nullptr), kQvDevErrNotOpen);

    // Nothing left behind: the next Open works as the first would.
    messages->RegisterCallback(&Collector::Callback, &first);
    ASSERT_EQ(messages->Open(), kQvOK);
    EXPECT_EQ(ProxyRegistrations().size(), 1u);
    ASSERT_TRUE(FromDriver(kMessage, {}));
    ASSERT_TRUE(collector.WaitForCalls(1));
    EXPECT_EQ(messages->Close(), kQvOK);

    EXPECT_TRUE(QvSucceeded(pipe->ClosePipe()));
    EXPECT_EQ(rack->ReleaseService(kQvServiceDriverMessages), kQvOK);
}

TEST_F(DriverMsgInterfaceTest, AThreadOutlivingCloseKeepsItsBuffersAndTheNextOpenGetsANewOne)
{
    QvCaptureSink traces;
    messages->RegisterCallback(&Collector::Callback, &first);
    ASSERT_EQ(messages->Open(), kQvOK);
    collector.CloseGate();
    const Bytes bytes = {9, 8, 7, 6, 5};
    ASSERT_TRUE(FromDriver(kMessage, {bytes}));
    ASSERT_TRUE(collector.WaitEntered(1));

    QvStopwatch watch;
    EXPECT_EQ(messages->Close(), kQvOK);
    EXPECT_GE(watch.ClockMs(), QvClock::GiveUpMs(QvDrvMsgProxy::kThreadEndMs));
    // One event, one line: the thread manager's.
    const std::vector<std::string> warnings = traces.LinesAtLevel(2);
    ASSERT_EQ(warnings.size(), 1u) << testing::PrintToString(warnings);
    EXPECT_NE(warnings[0].find("did not end in time; detached"), std::string::npos) << warnings[0];

    ASSERT_EQ(messages->Open(), kQvOK);
    ASSERT_TRUE(FromDriver(kMarker, {}));
    EXPECT_TRUE(PipeDrained());
    collector.OpenGate();
    ASSERT_TRUE(collector.WaitForCalls(2));
    const std::vector<Heard> calls = collector.Calls();
    EXPECT_EQ(collector.Ids(), (std::vector<u32>{kMessage, kMarker}));
    EXPECT_EQ(calls[0].params, std::vector<Bytes>{bytes});
    EXPECT_NE(calls[0].thread, calls[1].thread);
}

// A callback held at the collector's gate that, once let through, sends.
struct SendingListener {
    Collector::Listener listener;
    QvDriverMsgImpl_DevMgr* messages;
    std::atomic<QvResult> sent{kQvErrFailure};

    static void Callback(u32 id, void* context, u32 count, const void* const* params, const u32* sizes)
    {
        auto* self = static_cast<SendingListener*>(context);
        Collector::Callback(id, &self->listener, count, params, sizes);
        self->sent = self->messages->SendMsg(kMarker, 0, nullptr, nullptr);
    }
};

TEST_F(DriverMsgInterfaceTest, ACallbackSendingWhileCloseRunsLetsCloseEndWithoutTheGiveUpBound)
{
    QvCaptureSink traces;
    SendingListener sender{{&collector, 1}, messages.get()};
    messages->RegisterCallback(&SendingListener::Callback, &sender);
    ASSERT_EQ(messages->Open(), kQvOK);
    collector.CloseGate();
    ASSERT_TRUE(FromDriver(kMessage, {}));
    ASSERT_TRUE(collector.WaitEntered(1));

    // The gate opens once Close has begun: the callback then sends.
    std::atomic<bool> closing{false};
    std::thread opener([&] {
        if (QvWaitUntil([&] { return closing.load(); }))
            collector.OpenGate();
    });
    QvStopwatch watch;
    closing = true;
    EXPECT_EQ(messages->Close(), kQvOK);
    const u64 took = watch.ClockMs();
    opener.join();
    EXPECT_LT(took, QvClock::GiveUpMs(QvDrvMsgProxy::kThreadEndMs));
    EXPECT_TRUE(traces.LinesAtLevel(2).empty());
    // The send answered (not open, or sent before Close took the pipe).
    EXPECT_TRUE(QvWaitUntil([&] { return sender.sent.load() != kQvErrFailure; }));
}

// A callback that releases the interface's last reference on the kReleaseAt-th
// message it hears (a single message of its own could be dropped from a full
// queue), and notes whether its thread was then given up.
struct ReleasingListener {
    static constexpr u32 kReleaseAt = 5;

    QvDriverMsgImpl_DevMgr* messages;
    std::shared_ptr<QvDMSyncEvent> threadEnded = MakeThreadExitEvent();
    u32 heard = 0;  // on the proxy's thread only
    std::atomic<bool> stopRequestedAfterRelease{false};
    std::atomic<bool> released{false};

    static void Callback(u32, void* context, u32, const void* const*, const u32*)
    {
        auto* self = static_cast<ReleasingListener*>(context);
        if (++self->heard != kReleaseAt)
            return;
        NotifyAtThreadExit(self->threadEnded);
        self->messages->Release();
        self->stopRequestedAfterRelease = QvThreadManager::IsStopRequested();
        self->released = true;
    }
};

TEST_F(DriverMsgInterfaceTest, ACallbackReleasingTheLastReferenceEndsTheDeliveryWhileMessagesKeepArriving)
{
    QvCaptureSink traces;
    const auto record = std::make_shared<QvInterfaceInstance>();
    messages = QvMakeItf<QvDriverMsgImpl_DevMgr>(rack, record);
    ReleasingListener releaser{messages.get()};
    messages->RegisterCallback(&Collector::Callback, &first);
    messages->RegisterCallback(&ReleasingListener::Callback, &releaser);
    messages->RegisterCallback(&Collector::Callback, &second);
    ASSERT_EQ(messages->Open(), kQvOK);
    // From here the releasing callback holds the only reference.
    static_cast<void>(messages.release());

    std::atomic<bool> stop{false};
    std::thread flood([&] {
        while (!stop)
            static_cast<void>(FromDriver(kMessage, {Bytes{1, 2, 3}}));
    });
    EXPECT_TRUE(QvWaitUntil([&] { return releaser.released.load(); }));
    // Everything the proxy's thread did after the callback is done.
    EXPECT_TRUE(releaser.threadEnded->Wait(QvClock::GiveUpMs(30000)));
    stop = true;
    flood.join();

    // The thread gave itself up: asked to stop, and quietly, as a normal end.
    EXPECT_TRUE(releaser.stopRequestedAfterRelease.load());
    EXPECT_TRUE(traces.LinesAtLevel(2).empty()) << testing::PrintToString(traces.LinesAtLevel(2));
    EXPECT_EQ(record->count.Get(), 0);
    EXPECT_EQ(rack->ServiceCount(), 0u);
    // Later messages go nowhere: the registration is gone with the interface.
    EXPECT_TRUE(ProxyRegistrations().empty());
    EXPECT_FALSE(FromDriver(kMarker, {}));
    // The releasing message was the last one heard, by the first listener only:
    // it heard kReleaseAt messages, the listener after the releaser one fewer.
    const std::vector<Heard> calls = collector.Calls();
    ASSERT_EQ(calls.size(), 2 * ReleasingListener::kReleaseAt - 1);
    EXPECT_EQ(calls.back().who, 1);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].id, kMessage);
        EXPECT_EQ(calls[i].who, i % 2 == 0 ? 1 : 2) << i;
    }
}

// Service 1 of this device reads its MIDI from the same pipe.
TEST_F(DriverMsgInterfaceTest, TheDSPVersionReadWhileMidiInputIsOpenLeavesMidiFlowing)
{
    auto midi = QvMakeItf<QvDirectMIDIImpl_DevMgr>(rack);
    struct Notes {
        static void Callback(u8 status, u8, u8, void* context)
        {
            static_cast<std::atomic<u32>*>(context)->fetch_add(status == 0x90 ? 1 : 0);
        }
    };
    std::atomic<u32> notes = 0;
    ASSERT_EQ(midi->Open(), kQvOK);
    ASSERT_EQ(midi->OpenMIDIIn(&Notes::Callback, nullptr, &notes), kQvOK);
    ASSERT_EQ(midi->OpenMIDIOut(), kQvOK);

    ASSERT_EQ(messages->Open(), kQvOK);
    u8 reply[4] = {};
    ASSERT_EQ(messages->SendGetMsg(kQvDrvMsgDspVersion, 0, nullptr, nullptr, reply, 4), kQvOK);
    EXPECT_EQ(reply[3], 0x01);
    EXPECT_EQ(messages->Close(), kQvOK);

    const u8 note[] = {0x90, 0x40, 0x7F};
    ASSERT_EQ(midi->SendMIDIBytes(note, sizeof note), kQvOK);
    EXPECT_TRUE(QvWaitUntil([&] { return notes.load() == 1; }));
}

}  // namespace
