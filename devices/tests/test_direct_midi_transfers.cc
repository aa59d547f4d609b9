// Direct MIDI over USB against a recording interface instead of the simulated
// bus, to see each transfer as the object makes it: the requests of Open and
// Close per product, writes in maximum-packet pieces, a read that fails, and
// CloseMidiIn waiting for a delivery in progress.
#include "services/QvDirectMidiMac.h"
#include "support/QvMidiInbox.h"

#include "QvBoundedThread.h"
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvIOBackend.h"
#include "QvIORegistry.h"
#include "QvIOUSB.h"
#include "QvMIDICodes.h"
#include "QvWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// Pipes() reports nothing until SetAlternateInterface has been called with this value, so an
// object that skips that step finds no MIDI pipes.
constexpr u8 kSetting = 5;
constexpr u16 kMaxPacket = 8;

// An interface with an interrupt in pipe (1) and out pipe (2) of 8 bytes in
// setting 5. It records control requests ("40 67 0101 0000": type, request,
// value, index) and write sizes, and keeps reads until the test completes them.
class RecordingInterface : public QvIOUSBInterfaceTarget {
public:
    QvIOReturn Open(std::uint64_t) override { return kQvIOReturnSuccess; }
    void Close(std::uint64_t) override { CompleteAll(kQvIOReturnAborted); }
    QvIOReturn CreatePlugIn() override { return kQvIOReturnSuccess; }
    // Keeps each request as one text line in the list that AbortPipe also writes to, so a test can
    // check the order of control requests and aborts together.
    QvIOReturn ControlRequest(QvIOUSBDeviceRequest& request) override
    {
        // A line such as "40 67 0101 0000" takes 15 characters and its terminator, well within 32.
        char line[32];
        std::snprintf(line, sizeof line, "%02X %02X %04X %04X", request.requestType, request.request, request.value,
                      request.index);
        const std::lock_guard<std::mutex> hold(mutex);
        requests.push_back(line);
        return kQvIOReturnSuccess;
    }
    QvIOReturn SetAlternateInterface(std::uint8_t wanted) override
    {
        const std::lock_guard<std::mutex> hold(mutex);
        setting = wanted;
        return kQvIOReturnSuccess;
    }
    std::vector<QvIOUSBPipeProperties> Pipes() override
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (setting != kSetting)
            return {};
        // The position in this list is the pipe number, counted from 1: the in pipe must come
        // first for the checks in ReadPipeAsync (1) and WritePipe (2) to hold.
        return {{kQvUSBDirectionIn, 4, kQvUSBTransferInterrupt, kMaxPacket, 1},
                {kQvUSBDirectionOut, 4, kQvUSBTransferInterrupt, kMaxPacket, 1}};
    }
    // Returns at once and leaves the read pending. It ends when a test calls Complete, or when
    // AbortPipe(1) or Close ends all pending reads as aborted.
    QvIOReturn ReadPipeAsync(std::uint64_t, std::uint8_t pipe, std::uint32_t, ReadDone done) override
    {
        if (pipe != 1)
            return kQvIOReturnBadArgument;
        const std::lock_guard<std::mutex> hold(mutex);
        reads.push_back(std::move(done));
        return kQvIOReturnSuccess;
    }
    QvIOReturn WritePipe(std::uint8_t pipe, const std::uint8_t* data, std::uint32_t size) override
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (pipe != 2 || refuseWrites)
            return kQvIOReturnNotResponding;
        // Copies the bytes, so the record stays valid whatever the caller does with its buffer
        // afterwards.
        writes.emplace_back(data, data + size);
        return kQvIOReturnSuccess;
    }
    QvIOReturn AbortPipe(std::uint64_t, std::uint8_t pipe) override
    {
        {
            // Held only for the record. CompleteAll below takes the same mutex, which is not
            // recursive, so keeping it here would deadlock.
            const std::lock_guard<std::mutex> hold(mutex);
            requests.push_back("abort " + std::to_string(pipe));
        }
        if (pipe == 1)
            CompleteAll(kQvIOReturnAborted);
        return kQvIOReturnSuccess;
    }
    QvIOReturn ClearPipeStall(std::uint8_t) override { return kQvIOReturnSuccess; }

    // Completes the oldest pending read.
    void Complete(QvIOReturn result, Bytes bytes = {})
    {
        // The callback is moved out under the lock but called after it is released, because a
        // callback may queue the next read and ReadPipeAsync takes the same mutex.
        ReadDone done;
        {
            const std::lock_guard<std::mutex> hold(mutex);
            // With no read pending this records a failure and returns from Complete only; the
            // calling test runs on.
            ASSERT_FALSE(reads.empty());
            done = std::move(reads.front());
            reads.pop_front();
        }
        done(result, std::move(bytes));
    }
    size_t PendingReads() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return reads.size();
    }
    std::vector<std::string> TakeRequests()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        // Empties the list as it hands it over, so a call reports only what came since the one
        // before.
        return std::exchange(requests, {});
    }
    std::vector<Bytes> Writes() const
    {
        const std::lock_guard<std::mutex> hold(mutex);
        return writes;
    }
    void RefuseWrites()
    {
        const std::lock_guard<std::mutex> hold(mutex);
        refuseWrites = true;
    }

private:
    void CompleteAll(QvIOReturn result)
    {
        // Swapping the queue out lets the callbacks run unlocked. A read queued from one of them
        // lands in the emptied member queue and is not completed in this pass, so the loop ends.
        std::deque<ReadDone> pending;
        {
            const std::lock_guard<std::mutex> hold(mutex);
            pending.swap(reads);
        }
        for (ReadDone& done : pending)
            done(result, {});
    }

    // Guards the fields below, which the test and the object under test may reach from different
    // threads. It is mutable so that the const readers can lock it.
    mutable std::mutex mutex;
    u8 setting = 0;
    std::deque<ReadDone> reads;
    std::vector<std::string> requests;
    std::vector<Bytes> writes;
    bool refuseWrites = false;
};

// One recording device serves every interface made in a test, so its records and pending reads
// carry over from one Interface() call to the next unless they are taken or completed.
class DirectMidiTransferTest : public QvClockScaleTest {
protected:
    // The interface of a device with the product id.
    std::shared_ptr<QvIOUSBInterface> Interface(u16 productId)
    {
        entry = QvIORegistryEntry::Create(kQvIOUSBInterfaceClass, "MIDI");
        entry->SetProperty(kQvUSBProductID, std::uint64_t{productId});
        entry->SetTarget(device);
        std::shared_ptr<QvIOUSBInterface> interface;
        // EXPECT rather than ASSERT, because gtest's fatal checks return without a value and
        // cannot stand in a function that returns one.
        EXPECT_EQ(QvIOUSBInterface::Create(entry, interface), kQvIOReturnSuccess);
        return interface;
    }

    const std::shared_ptr<RecordingInterface> device = std::make_shared<RecordingInterface>();
    // Kept as a member so that a test can change the properties under an interface already in use.
    // Each call of Interface() replaces it.
    std::shared_ptr<QvIORegistryEntry> entry;
};

struct Delivered {
    std::atomic<u32> shortMessages{0};
    std::atomic<u32> last{0};

    static void OnShort(u32 message, void* context)
    {
        auto* self = static_cast<Delivered*>(context);
        // Stored before the count goes up, so a test that has seen the new count also reads the
        // message belonging to it.
        self->last = message;
        ++self->shortMessages;
    }
};

TEST_F(DirectMidiTransferTest, OpenAndCloseMakeTheRequestsOfTheProduct)
{
    struct Case {
        u16 productId;
        std::vector<std::string> open;
        std::vector<std::string> close;
        // Reads expected to be pending after opening, one for each input buffer the object keeps
        // going.
        size_t reads;
    };
    // "02 01 0000 0084" is the standard USB request that clears the halt of an endpoint, here
    // 0x84, the in endpoint 4. Pipes() answers alike for all products, so the differing index
    // follows from the product id. 0x5050 adds a vendor request, sent last when opening with value
    // 0x0101 and first when closing with 0x0001, before the pipes are aborted.
    const Case cases[] = {
        {0x4141, {"02 01 0000 0084"}, {"abort 1", "abort 2"}, 2},
        {0x534D, {"02 01 0000 0082"}, {"abort 1", "abort 2"}, 2},
        {0x4650, {"02 01 0000 0086"}, {"abort 1", "abort 2"}, 2},
        {0x5050, {"02 01 0000 0084", "40 67 0101 0000"}, {"40 67 0001 0000", "abort 1", "abort 2"}, 2},
        // A serial-interface product's MIDI goes through driver messages.
        {0x4157, {}, {}, 0},
    };
    for (const Case& test : cases) {
        // Appears in decimal in a failure message: 0x4141 shows as 16705.
        SCOPED_TRACE(test.productId);
        const std::shared_ptr<QvIOUSBInterface> interface = Interface(test.productId);
        {
            // Lives in its own block so that its destructor does the closing before the checks
            // below it. It is given a raw pointer, so the interface has to outlive it.
            QvDirectMidiMac midi(interface.get(), kSetting);
            ASSERT_EQ(midi.Init(), kQvOK);
            ASSERT_EQ(midi.OpenMidiOut(), kQvOK);
            EXPECT_EQ(device->TakeRequests(), test.open);
            // Only output was opened, yet the reads are already pending: opening either direction
            // starts the whole transfer path.
            EXPECT_EQ(device->PendingReads(), test.reads);
            ASSERT_EQ(midi.OpenMidiIn(nullptr, nullptr, nullptr), kQvOK);  // opened once only
            EXPECT_TRUE(device->TakeRequests().empty());
        }
        // No close was called, so these requests come from the destructor alone.
        EXPECT_EQ(device->TakeRequests(), test.close);
        EXPECT_EQ(device->PendingReads(), 0u);
    }
}

TEST_F(DirectMidiTransferTest, WritesAreCutIntoMaximumPackets)
{
    const std::shared_ptr<QvIOUSBInterface> interface = Interface(0x4141);
    QvDirectMidiMac midi(interface.get(), kSetting);
    ASSERT_EQ(midi.Init(), kQvOK);
    ASSERT_EQ(midi.OpenMidiOut(), kQvOK);
    // Apart from the first, the bytes are 1 to 19, all below 0x80 and so data bytes. Only the
    // status 0x93 may change on the way out, to 0x90 for channel 1.
    Bytes twenty(20);
    for (size_t i = 0; i < twenty.size(); ++i)
        twenty[i] = u8(i);
    twenty[0] = 0x93;
    ASSERT_EQ(midi.SendMIDIBytes(twenty.data(), 20), kQvOK);
    Bytes expected = twenty;
    expected[0] = 0x90;
    // 20 bytes in packets of 8 give 8, 8 and 4.
    EXPECT_EQ(device->Writes(), (std::vector<Bytes>{Bytes(expected.begin(), expected.begin() + 8),
                                                    Bytes(expected.begin() + 8, expected.begin() + 16),
                                                    Bytes(expected.begin() + 16, expected.end())}));
    // Exactly two packets: no empty write after them.
    ASSERT_EQ(midi.SendMIDIBytes(twenty.data(), 16), kQvOK);
    // Three writes from the first send and two from 16 bytes; an empty closing write would make it
    // six.
    EXPECT_EQ(device->Writes().size(), 5u);

    // From here WritePipe answers not responding, which SendMIDIBytes has to turn into its own
    // send error.
    device->RefuseWrites();
    EXPECT_EQ(midi.SendMIDIBytes(twenty.data(), 3), kQvMIDIErrSendFailed);
}

TEST_F(DirectMidiTransferTest, AReadThatFailsIsTracedAndItsBufferRestsWhileTheOtherReads)
{
    const std::shared_ptr<QvIOUSBInterface> interface = Interface(0x4141);
    // Declared before the object, so it is destroyed after it and stays valid as callback context
    // until the object has closed.
    Delivered delivered;
    QvCaptureSink trace;
    QvDirectMidiMac midi(interface.get(), kSetting);
    ASSERT_EQ(midi.Init(), kQvOK);
    ASSERT_EQ(midi.OpenMidiIn(&Delivered::OnShort, nullptr, &delivered), kQvOK);
    ASSERT_EQ(device->PendingReads(), 2u);

    device->Complete(kQvIOReturnSuccess, {0x90, 0x40, 0x7F});
    // Waits for the second pending read as well, so that the count of 1 checked after the stall
    // can only come from the failed read not being queued again.
    ASSERT_TRUE(QvWaitUntil([&] { return delivered.shortMessages == 1 && device->PendingReads() == 2; }));
    // The bytes fill the word from the top: 90 40 7F becomes 0x90407F00, with the lowest byte
    // zero.
    EXPECT_EQ(delivered.last, 0x90407F00u);

    // Reads complete oldest first. The first buffer was queued again behind the second, so this
    // failure hits the second and the first one reads on.
    device->Complete(kQvIOUSBPipeStalled);
    ASSERT_TRUE(QvWaitUntil([&] { return !trace.LinesAtLevel(2).empty(); }));
    EXPECT_EQ(trace.LinesAtLevel(2), std::vector<std::string>{"Direct MIDI: a read ended with 0xE000404F\n"});
    EXPECT_EQ(device->PendingReads(), 1u);

    // The other buffer goes on reading; an abort ends it without a line.
    device->Complete(kQvIOReturnSuccess, {0x80, 0x40, 0x00});
    // Complete takes the last pending read, so a count of 1 means that the buffer has been queued
    // again after its delivery.
    ASSERT_TRUE(QvWaitUntil([&] { return delivered.shortMessages == 2 && device->PendingReads() == 1; }));
    device->Complete(kQvIOReturnAborted);
    EXPECT_EQ(trace.LinesAtLevel(2).size(), 1u);
}

TEST_F(DirectMidiTransferTest, InitAgainWhileReadsAreOutstandingKeepsTheirBuffers)
{
    const std::shared_ptr<QvIOUSBInterface> interface = Interface(0x4141);
    Delivered delivered;
    QvDirectMidiMac midi(interface.get(), kSetting);
    ASSERT_EQ(midi.Init(), kQvOK);
    ASSERT_EQ(midi.OpenMidiIn(&Delivered::OnShort, nullptr, &delivered), kQvOK);
    ASSERT_EQ(device->PendingReads(), 2u);
    // Both reads still refer to the buffers of the first Init. A second Init that replaced them
    // would leave those reads without the storage they were started for.
    EXPECT_EQ(midi.Init(), kQvOK);

    // The read lands in the buffer it was given, which is the one delivered.
    device->Complete(kQvIOReturnSuccess, {0x90, 0x40, 0x7F});
    ASSERT_TRUE(QvWaitUntil([&] { return delivered.shortMessages == 1; }));
    EXPECT_EQ(delivered.last, 0x90407F00u);
}

TEST_F(DirectMidiTransferTest, TheInterfaceIsGivenBackWhenTheProductIdCanNoLongerBeRead)
{
    const std::shared_ptr<QvIOUSBInterface> interface = Interface(0x4141);
    {
        QvDirectMidiMac midi(interface.get(), kSetting);
        ASSERT_EQ(midi.Init(), kQvOK);
        ASSERT_EQ(midi.OpenMidiOut(), kQvOK);
        // As when the device has gone: its product id is no number any more.
        entry->SetProperty(kQvUSBProductID, std::string("gone"));
    }
    // Closing has to end the reads without asking for the product id again, which is a string by
    // the time the destructor runs.
    EXPECT_EQ(device->PendingReads(), 0u);
    EXPECT_EQ(interface->Open(), kQvIOReturnSuccess);  // not held by the object any more
    EXPECT_EQ(interface->Close(), kQvIOReturnSuccess);
}

TEST_F(DirectMidiTransferTest, CloseMidiInReturnsOnceTheDeliveryInProgressHasEnded)
{
    const std::shared_ptr<QvIOUSBInterface> interface = Interface(0x4141);
    qvmiditest::BlockingInbox inbox;
    QvDirectMidiMac midi(interface.get(), kSetting);
    ASSERT_EQ(midi.Init(), kQvOK);
    ASSERT_EQ(midi.OpenMidiIn(&qvmiditest::BlockingInbox::OnShort, nullptr, &inbox), kQvOK);
    // Two messages in one read: the callback is held in the first while the second is still
    // waiting in the same buffer.
    device->Complete(kQvIOReturnSuccess, {0x90, 0x40, 0x7F, 0x90, 0x41, 0x7F});
    // CloseMidiIn must be called during a delivery to test anything, so the closer starts only
    // after the callback has been entered.
    ASSERT_TRUE(QvWaitUntil([&] { return inbox.entered.load(); }));
    {
        QvBoundedThread closer([&] {
            // Set before the call, with closed set only after it returns. A callback still running
            // when closed is set would mean that CloseMidiIn returned too early.
            inbox.closing = true;
            EXPECT_EQ(midi.CloseMidiIn(), kQvOK);
            inbox.closed = true;
        });
    }
    EXPECT_FALSE(inbox.closedDuringDelivery);
    // The delivery that was running finished its buffer; nothing comes after.
    const u32 delivered = inbox.deliveries;
    device->Complete(kQvIOReturnSuccess, {0x90, 0x42, 0x7F});
    // A buffer is queued again once its bytes have been handled, so two pending reads mean that
    // the late message has been processed, and the unchanged count shows it was dropped.
    ASSERT_TRUE(QvWaitUntil([&] { return device->PendingReads() == 2; }));
    EXPECT_EQ(inbox.deliveries, delivered);
}

// Opens input again from inside its own callback, twice, the first time a
// message arrives: the parser that is delivering stays alive and finishes
// the buffer it was given; the next buffer goes to the newest parser.
struct ReopeningInbox {
    // Filled in after construction: the inbox has to exist before the object in order to outlive
    // it, so it cannot be given the pointer at once.
    QvDirectMidiMac* midi = nullptr;
    std::atomic<u32> deliveries{0};
    std::atomic<bool> reopened{false};

    static void OnShort(u32, void* context)
    {
        auto* self = static_cast<ReopeningInbox*>(context);
        // exchange returns the old value, so only the first message reopens input; later ones are
        // just counted.
        if (!self->reopened.exchange(true)) {
            EXPECT_EQ(self->midi->OpenMidiIn(&OnShort, nullptr, self), kQvOK);
            EXPECT_EQ(self->midi->OpenMidiIn(&OnShort, nullptr, self), kQvOK);
        }
        ++self->deliveries;
    }
};

TEST_F(DirectMidiTransferTest, InputReopenedFromInsideItsCallbackKeepsTheDeliveringParser)
{
    const std::shared_ptr<QvIOUSBInterface> interface = Interface(0x4141);
    ReopeningInbox inbox;
    QvDirectMidiMac midi(interface.get(), kSetting);
    inbox.midi = &midi;
    ASSERT_EQ(midi.Init(), kQvOK);
    ASSERT_EQ(midi.OpenMidiIn(&ReopeningInbox::OnShort, nullptr, &inbox), kQvOK);
    device->Complete(kQvIOReturnSuccess, {0x90, 0x40, 0x7F, 0x90, 0x41, 0x7F});
    // Waiting for the buffer to be queued again shows that the delivering parser is done with it.
    // A count of 2 then proves that the second message was not lost when the first one replaced
    // the parser.
    ASSERT_TRUE(QvWaitUntil([&] { return device->PendingReads() == 2; }));
    EXPECT_EQ(inbox.deliveries, 2u);
    device->Complete(kQvIOReturnSuccess, {0x90, 0x42, 0x7F});
    ASSERT_TRUE(QvWaitUntil([&] { return inbox.deliveries == 3; }));
}

}  // namespace
