// A MIDI link on the ALSA backend's ports of the kernel's "Midi Through"
// port, which sends back whatever reaches it. Runs only where the sequencer
// and that port exist; elsewhere it reports itself skipped with what is
// missing. QUORVEL_SIM stays unset, so the platform is the real one.
#include "PzMIDI.h"
#include "QvClock.h"
#include "QvClockScale.h"
#include "QvMIDIDeviceIO.h"
#include "QvScopedVariables.h"
#include "QvWaitUntil.h"
#include "support/QvMIDILinkBytes.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

// The test requires this exact name in the port list and then uses it for both directions of the
// link.
constexpr char kThroughName[] = "Midi Through:Midi Through Port-0";
constexpr u32 kReturnBoundMs = 10'000;

// What the link hands its callbacks: whole SysEx messages and short events.
struct Returned {
    // The link passes a packet handle and a length, not the bytes, so the message is copied out
    // through the link while the callback runs. The mutex is taken only after that copy.
    static bool SysEx(QvMIDIDeviceIO* io, void* context, u32, u32, u32 packet, u32 length)
    {
        auto* self = static_cast<Returned*>(context);
        QvBytes message(length);
        const u32 copied = io->SyxBuf_GetPacket(packet, message.data(), length);
        std::lock_guard<std::mutex> hold(self->mutex);
        // A short copy is stored as an empty message: the wait for a SysEx still ends, and the
        // comparison with what was sent then fails.
        self->messages.push_back(copied == length ? message : QvBytes{});
        return true;
    }
    static bool Event(void* context, const _QvMIDIEvent& event)
    {
        auto* self = static_cast<Returned*>(context);
        std::lock_guard<std::mutex> hold(self->mutex);
        self->events.push_back({event.status, event.data1, event.data2});
        return true;
    }
    template <class Condition>
    bool WaitFor(Condition condition)
    {
        return QvWaitUntil(
            [&] {
                // The mutex is held while the condition runs, so a condition may read both vectors
                // directly but must not lock the mutex itself, as std::mutex is not recursive.
                std::lock_guard<std::mutex> hold(mutex);
                return condition();
            },
            QvClock::GiveUpMs(kReturnBoundMs));
    }

    std::mutex mutex;
    std::vector<QvBytes> messages;
    std::vector<QvBytes> events;
};

class AlsaLinkLiveTest : public QvClockScaleTest {
protected:
    void SetUp() override
    {
        if (::access("/dev/snd/seq", F_OK) != 0)
            GTEST_SKIP() << "needs /dev/snd/seq (modules snd-seq and snd-seq-dummy)";
        ASSERT_EQ(PzMIDI::Init(), kQvOK);
        system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
        QvArray<QvStringEx> names(8, 8);
        system->GetMIDIOutPortNames(names);
        bool listed = false;
        for (u32 i = 0; i < names.GetCount(); ++i)
            listed = listed || *names.Get(i) == QvStringEx(kThroughName);
        // This skip comes after the system was acquired. GoogleTest still runs TearDown after a
        // skip in SetUp, so the system is released there.
        if (!listed)
            GTEST_SKIP() << "needs the kernel's \"Midi Through\" port (module snd-seq-dummy)";
    }
    void TearDown() override
    {
        // Null when SetUp stopped before acquiring the system; neither call is made then.
        if (system != nullptr) {
            PzMIDI::ReleaseMIDISystem(system);
            EXPECT_EQ(PzMIDI::Terminate(), kQvOK);
        }
    }

    // As a member it takes effect before SetUp calls Init and lasts until after TearDown.
    const QvScopedVariables real{"QUORVEL_SIM", std::nullopt};
    IQvMIDISys* system = nullptr;
};

TEST_F(AlsaLinkLiveTest, ShortMessagesRealTimeBytesAndALargeSysExComeBackWhole)
{
    QvMIDIDeviceIO link(kQvMIDISysExRingSize);
    Returned returned;
    link.RegisterSysExCallback(0x30005, kQvMIDIAnyKey, &Returned::SysEx, &returned);
    link.RegisterMIDIEventCallback(&Returned::Event, &returned);
    const QvStringEx name(kThroughName);
    ASSERT_EQ(link.AttachSysIOPorts(&name, &name), kQvOK);
    ASSERT_EQ(link.OpenIOPorts(), kQvOK);

    const std::vector<QvBytes> events = {
        {0x90, 0x3C, 0x64}, {0xF8, 0x00, 0x00}, {0xC1, 0x05, 0x00}, {0xFE, 0x00, 0x00}, {0xE0, 0x00, 0x40}};
    for (const QvBytes& event : events)
        ASSERT_EQ(link.SendMIDIEvent({event[0], event[1], event[2], 0}), kQvOK);
    // Waiting for at least five events lets a surplus one end the wait too; the exact comparison
    // at the end then rejects it.
    EXPECT_TRUE(returned.WaitFor([&] { return returned.events.size() >= events.size(); }));

    QvBytes body = {0x03, 0x21, 0x05};
    // The filler starts with 03 at index 3 and wraps from 7F to 00 at index 128, since SysEx data
    // bytes must keep their top bit clear. The body ends at 102395 bytes.
    while (body.size() + 5 < 100 * 1024)
        body.push_back(u8(body.size() % 0x80));
    const QvBytes sysEx = MakerMessage(body);
    ASSERT_EQ(link.SendSysexMessage(sysEx.data(), u32(sysEx.size()), 30'000), kQvOK);
    EXPECT_TRUE(returned.WaitFor([&] { return !returned.messages.empty(); }));
    link.UnRegisterSysExCallback(&Returned::SysEx, kQvMIDIAnyKey, 0);
    link.UnRegisterMIDIEventCallback(&Returned::Event);
    EXPECT_EQ(link.ReleaseIOPorts(), kQvOK);

    std::lock_guard<std::mutex> hold(returned.mutex);
    EXPECT_EQ(returned.events, events);
    ASSERT_EQ(returned.messages.size(), 1u);
    EXPECT_TRUE(returned.messages.front() == sysEx) << "the SysEx came back changed";
}

}  // namespace
