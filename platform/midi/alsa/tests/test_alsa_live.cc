// The ALSA backend against the kernel's "Midi Through" port, which sends
// back whatever reaches it. Runs only where the sequencer and that port
// exist; elsewhere it reports itself skipped with what is missing.
#include "QvAlsaMidiSystem.h"
#include "QvScopedVariables.h"
#include "QvWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Find builds the same form from a device name, a colon and an endpoint name.
constexpr char kThroughName[] = "Midi Through:Midi Through Port-0";
// At the pacer's default wire rate the 100 KiB SysEx below would need about 33 seconds, so this
// bound also demands that the through port is not paced.
constexpr std::uint32_t kReturnBoundMs = 10'000;

// What came back on the input port, packet by packet.
struct Returned {
    // Read is called on the client's read thread while the test polls from its own, so both sides
    // take this lock.
    std::mutex mutex;
    Bytes bytes;
    std::size_t longestPacket = 0;

    static void Read(const QvMidiPlatformPacket* packets, std::uint32_t count, void* context, void*)
    {
        auto* self = static_cast<Returned*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        for (std::uint32_t i = 0; i < count; ++i) {
            // Packet borders are dropped here: the tests compare the byte stream, however it was
            // divided on the way.
            self->bytes.insert(self->bytes.end(), packets[i].data, packets[i].data + packets[i].length);
            self->longestPacket = std::max<std::size_t>(self->longestPacket, packets[i].length);
        }
    }
    std::size_t Size()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes.size();
    }
};

// Records that a SysEx completion was called; the request carries a pointer to it as its context.
struct Completion {
    std::mutex mutex;
    bool called = false;

    static void Done(QvMidiSysExRequest* request)
    {
        auto* self = static_cast<Completion*>(request->completionContext);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->called = true;
    }
    bool Called()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return called;
    }
};

// Runs at the real time scale: its only waits are bounds on the kernel.
class AlsaLiveTest : public ::testing::Test {
protected:
    // A skip or a failed assertion leaves this method early; the test body is then not run, but
    // TearDown is.
    void SetUp() override
    {
        if (::access("/dev/snd/seq", F_OK) != 0)
            GTEST_SKIP() << "needs /dev/snd/seq (modules snd-seq and snd-seq-dummy)";
        source = Find(&QvMidiPlatform::GetNumberOfSources, &QvMidiPlatform::GetSource);
        destination = Find(&QvMidiPlatform::GetNumberOfDestinations, &QvMidiPlatform::GetDestination);
        if (source == 0 || destination == 0)
            GTEST_SKIP() << "needs the kernel's \"Midi Through\" port (module snd-seq-dummy)";
        ASSERT_EQ(alsa.ClientCreate("Qv_CoreMIDIClient", client), kQvMidiOK);
        ASSERT_EQ(alsa.InputPortCreate(client, "QvMIDI_IN", &Returned::Read, &returned, in), kQvMidiOK);
        ASSERT_EQ(alsa.OutputPortCreate(client, "QvMIDI_OUT", out), kQvMidiOK);
        // The input is connected before a test body sends anything, so no returned byte is missed.
        ASSERT_EQ(alsa.PortConnectSource(in, source, nullptr), kQvMidiOK);
    }

    // Disposes the client while returned still exists: that member is declared after alsa and so
    // destroyed before it, yet the input port holds a pointer to it. The client is 0 when SetUp
    // skipped before creating it.
    void TearDown() override
    {
        if (client != 0) {
            EXPECT_EQ(alsa.ClientDispose(client), kQvMidiOK);
        }
    }

    // The endpoint listed under the through port's composed name.
    QvMidiRef Find(std::uint32_t (QvMidiPlatform::*count)(), QvMidiRef (QvMidiPlatform::*at)(std::uint32_t))
    {
        // The pointers to members let one search serve both sources and destinations. An endpoint
        // for which a step fails is passed over, and 0 means that none matched.
        for (std::uint32_t i = 0; i < (alsa.*count)(); ++i) {
            const QvMidiRef endpoint = (alsa.*at)(i);
            QvMidiRef entity = 0;
            QvMidiRef device = 0;
            std::string deviceName;
            std::string endpointName;
            // The order matters: the entity found first leads to the device, and the device to its
            // name.
            if (alsa.EndpointGetEntity(endpoint, entity) == kQvMidiOK &&
                alsa.EntityGetDevice(entity, device) == kQvMidiOK &&
                alsa.GetStringProperty(device, kQvMidiPropertyName, deviceName) == kQvMidiOK &&
                alsa.GetStringProperty(endpoint, kQvMidiPropertyName, endpointName) == kQvMidiOK &&
                deviceName + ":" + endpointName == kThroughName)
                return endpoint;
        }
        return 0;
    }

    // Waits for as many bytes as were sent, then asks for equality, so surplus bytes that have
    // arrived by then fail as well. The bytes gather over the whole test and are not cleared, so
    // what is sent must be all that the test sends.
    bool ComesBack(const Bytes& sent)
    {
        if (!QvWaitUntil([&] { return returned.Size() >= sent.size(); }, kReturnBoundMs))
            return false;
        // Size has released the lock by now, and the comparison needs it again because deliveries
        // may still come in.
        std::lock_guard<std::mutex> lock(returned.mutex);
        return returned.bytes == sent;
    }

    // Declared before alsa so that it is in force when the system is constructed and outlasts its
    // destruction.
    const QvScopedVariables real{"QUORVEL_SIM", std::nullopt};
    QvAlsaMidiSystem alsa;
    QvMidiRef source = 0;
    QvMidiRef destination = 0;
    QvMidiRef client = 0;
    QvMidiRef in = 0;
    QvMidiRef out = 0;
    Returned returned;
};

TEST_F(AlsaLiveTest, ShortMessagesAndRealTimeBytesComeBackWhole)
{
    QvMidiPlatformPacket packet;
    // Every channel message carries its own status byte, so the bytes can return unchanged even
    // from a decoder that writes each status out. The single real time bytes stand between whole
    // messages, where their place in the order is fixed.
    const Bytes sent = {0x90, 0x3C, 0x64, 0xF8, 0x80, 0x3C, 0x00, 0xC1, 0x05, 0xFA, 0xE0, 0x00, 0x40, 0xFE};
    packet.length = std::uint16_t(sent.size());
    std::copy(sent.begin(), sent.end(), packet.data);
    ASSERT_EQ(alsa.Send(out, destination, &packet, 1), kQvMidiOK);
    EXPECT_TRUE(ComesBack(sent));
}

TEST_F(AlsaLiveTest, ALargeSysExComesBackWholeAfterItsCompletion)
{
    // F0, data up to 102399 bytes and a closing F7 make exactly 102400. The remainder by 0x80
    // keeps the filling in the data range, since a byte with the top bit set would be a status
    // byte inside the SysEx.
    Bytes sent = {0xF0};
    while (sent.size() < 100 * 1024 - 1)
        sent.push_back(std::uint8_t(sent.size() % 0x80));
    sent.push_back(0xF7);
    Completion completion;
    // The request points into sent and completion, and the sender keeps a pointer to the request,
    // so all three must live until the completion has been called.
    QvMidiSysExRequest request{destination, sent.data(),       std::uint32_t(sent.size()),
                               false,       &Completion::Done, &completion};
    QvMidiResult started = kQvMidiStatusBusy;
    // A busy answer means that nothing was queued, so the same request can be offered again until
    // it is taken.
    ASSERT_TRUE(QvWaitUntil([&] { return (started = alsa.SendSysEx(&request)) != kQvMidiStatusBusy; },
                            kReturnBoundMs));
    ASSERT_EQ(started, kQvMidiOK);
    // The request is read only after this: its fields are set before the completion is called, and
    // the lock in Called makes them visible to this thread.
    ASSERT_TRUE(QvWaitUntil([&] { return completion.Called(); }, kReturnBoundMs));
    EXPECT_TRUE(request.complete);
    EXPECT_EQ(request.bytesToSend, 0u);
    EXPECT_TRUE(ComesBack(sent));
    EXPECT_LE(returned.longestPacket, QvMidiPlatformPacket::kMaxBytes);
}

// The client's read thread, its ports and its shared state must outlive the
// delivery in progress when its read procedure disposes the client.
TEST_F(AlsaLiveTest, AClientDisposedFromItsOwnReadProcedureEndsCleanly)
{
    struct Disposer {
        QvAlsaMidiSystem* alsa = nullptr;
        QvMidiRef client = 0;
        std::atomic<bool> called{false};
        // The starting value doubles as "no answer yet": the wait below ends once another result
        // is stored.
        std::atomic<QvMidiResult> result{kQvMidiErrBadArgument};

        static void Read(const QvMidiPlatformPacket*, std::uint32_t, void* context, void*)
        {
            auto* self = static_cast<Disposer*>(context);
            // The exchange lets just the first delivery dispose the client, should a second one
            // arrive.
            if (!self->called.exchange(true)) {
                // The result is stored after ClientDispose has returned, so seeing it proves that
                // the call did not hang on its own thread.
                self->result.store(self->alsa->ClientDispose(self->client));
            }
        }
    } disposer;
    // Set before the port is connected, because a delivery may use it from then on.
    disposer.alsa = &alsa;
    QvMidiRef port = 0;
    ASSERT_EQ(alsa.ClientCreate("Qv_CoreMIDIClient", disposer.client), kQvMidiOK);
    ASSERT_EQ(alsa.InputPortCreate(disposer.client, "QvMIDI_IN", &Disposer::Read, &disposer, port), kQvMidiOK);
    // Two clients now listen to the same source, this one and the fixture's, and a single send
    // reaches both.
    ASSERT_EQ(alsa.PortConnectSource(port, source, nullptr), kQvMidiOK);

    QvMidiPlatformPacket packet;
    const Bytes sent = {0x90, 0x3C, 0x64};
    packet.length = std::uint16_t(sent.size());
    std::copy(sent.begin(), sent.end(), packet.data);
    ASSERT_EQ(alsa.Send(out, destination, &packet, 1), kQvMidiOK);
    // The wait also keeps disposer, a local that the read procedure writes to, alive until its
    // result is in.
    ASSERT_TRUE(QvWaitUntil([&] { return disposer.result.load() != kQvMidiErrBadArgument; }, kReturnBoundMs));
    EXPECT_EQ(disposer.result.load(), kQvMidiOK);
    EXPECT_TRUE(ComesBack(sent)) << "the other client reads on";
}

}  // namespace
