// The simulated USB bus's device models through the device layer's USB calls:
// string descriptors, the secure element behind vendor request 0x67,
// exclusive opens, alternate settings and pipes, interrupt reads and writes
// that reach the device's MIDI model, aborts, unplugs, stalls, OTP mode and
// the bus's faults.
#include "QvIOHID.h"
#include "QvIOUSB.h"

#include "QvClock.h"
#include "QvClockScale.h"
#include "QvRunLoopThread.h"
#include "QvSimTestWorld.h"
#include "QvWaitUntil.h"
#include "SimScenarioLoader.h"
#include "SimSecureElementModels.h"
#include "SimUsbBus.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// The tests depend on these values. The box's max-packet of 8 cuts pipe traffic into 8-byte
// pieces, its busy-polls of 2 is the number of 0xFF answers before a result, and the bytes at
// 0x0100 are what the vendor read fetches. The studio is served by a driver, so a client's open of
// the device is refused. The hub has neither a secure element nor MIDI and serves the entry hook
// test.
const char kScenario[] = R"(<quorvel-sim>
<device id="box">
  <usb product="0x534D" location="0x14300000" name="Quorvel Guitar Box" serial="GB0001" serial-index="3" max-packet="8"/>
  <secure-element esn="0x54321" version="2.05" status="1" iop-version="0.31" iop-checksum="0x1234" busy-polls="2">
    <bytes at="0x0100">11 22 33 44 55 66 77 88</bytes>
  </secure-element>
  <midi model="loopback"/>
</device>
<device id="pedal">
  <usb product="0x5057" location="0x14200000" name="Quorvel Pedal"/>
  <secure-element esn="2" version="1.10" status="3" iop-version="0.20" iop-checksum="0x4C2A"/>
  <midi device-id="0x50002" version="1.10"/>
</device>
<device id="studio">
  <usb product="0x4650" location="0x14100000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="S1"/>
  <guitar-interface><midi model="loopback"/></guitar-interface>
</device>
<device id="hub">
  <usb vendor="0x05E3" product="0x0610" location="0x14000000" name="USB2.0 Hub" class="9"/>
</device>
</quorvel-sim>
)";

// The request's value field selects the operation in its low byte: 0x21 starts a read, 0x22
// writes, 0x12 polls, 0x13 fetches what was read, 0x11 gives version and status. For 0x21 the high
// byte is the count and the index field is the address, so a read of 8 bytes at 0x0100 has value
// 0x0821 and index 0x0100.
constexpr u8 kSecureElement = 0x67;
// Pipe numbers count the pipes of the interface's current setting and are not endpoint addresses:
// pipe 1 of the box is endpoint 2, which a control request addresses as 0x82.
constexpr u8 kInPipe = 1;
constexpr u8 kOutPipe = 2;

// What a reader's completions delivered, in order, with their threads.
struct Piece {
    // A failed read is recorded as well, so tests can count aborted, stalled and unplugged reads
    // as pieces.
    QvIOReturn result = 0;
    Bytes bytes;
    // The thread the completion ran on, compared with the loop thread to show that deliveries stay
    // on the run loop the interface was added to.
    std::thread::id thread;
};

// Keeps reads outstanding on an interface's in pipe, as a MIDI reader does:
// each successful completion re-arms its buffer; a failure ends its cycle.
// Its state lives as long as a read may complete into it, and a completion
// holds the interface while it re-arms, so the test may let go of either.
class PipeReader {
public:
    // The size is the length asked of each read and must not exceed 64, the length of the buffers
    // in State.
    PipeReader(const std::shared_ptr<QvIOUSBInterface>& interface, u32 size)
        : state(std::make_shared<State>(interface, size))
    {
    }

    // The buffer is 0 or 1, and each may have one read outstanding at a time. The result covers
    // this first read; later ones are started from the completions.
    QvIOReturn Arm(size_t buffer) { return State::Arm(state, buffer); }

    // Returns a copy taken under the lock, because completions append on the loop thread while the
    // test thread looks.
    std::vector<Piece> Pieces() const
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        return state->pieces;
    }
    // Joins the pieces in the order they completed, which is how a test sees whether two
    // outstanding reads kept the stream in order.
    Bytes AllBytes() const
    {
        Bytes all;
        for (const Piece& piece : Pieces())
            all.insert(all.end(), piece.bytes.begin(), piece.bytes.end());
        return all;
    }
    // Waits for at least this many pieces, so a test that needs an exact number must check the
    // sizes or contents afterwards.
    bool WaitForPieces(size_t count) const
    {
        return QvWaitUntil([&] { return Pieces().size() >= count; });
    }

private:
    // Owned jointly by the reader and by the completion of each outstanding read, so the buffers
    // stay valid even if the PipeReader is destroyed while a read is pending.
    struct State {
        State(const std::shared_ptr<QvIOUSBInterface>& interfaceIn, u32 sizeIn) : interface(interfaceIn), size(sizeIn)
        {
        }

        // Static with a shared pointer instead of a plain member, so that the completion can
        // capture ownership of the state and not just a bare this.
        static QvIOReturn Arm(const std::shared_ptr<State>& self, size_t buffer)
        {
            // The local shared pointer keeps the interface alive for the length of the call. If
            // the test has already let go of it, the lock yields null and the cycle ends here.
            const std::shared_ptr<QvIOUSBInterface> interface = self->interface.lock();
            if (!interface)
                return kQvIOReturnNotOpen;
            return interface->ReadPipeAsync(
                kInPipe, self->buffers[buffer].data(), self->size, [self, buffer](QvIOReturn result, u32 count) {
                    {
                        // The lock covers the append and is released before the re-arm. The mutex
                        // is not recursive, so holding it across Arm would deadlock if the next
                        // read completed within that call.
                        std::lock_guard<std::mutex> lock(self->mutex);
                        const u8* start = self->buffers[buffer].data();
                        // The bytes are copied out before the buffer is handed to the next read,
                        // which may overwrite it.
                        self->pieces.push_back({result, Bytes(start, start + count), std::this_thread::get_id()});
                    }
                    // Re-arming after a failure would loop without end on an unplugged device,
                    // where each new read fails again.
                    if (result == kQvIOReturnSuccess)
                        static_cast<void>(Arm(self, buffer));  // a failure shows as missing pieces
                });
        }

        // Weak because the completion handed to the interface owns this state; a strong pointer
        // back could keep the two alive through each other.
        const std::weak_ptr<QvIOUSBInterface> interface;
        const u32 size;
        // Two buffers let one read stay pending while the other's completion is being handled. 64
        // bytes hold the largest packet of the devices here.
        std::array<std::array<u8, 64>, 2> buffers{};
        // Guards pieces, which the loop thread writes and the test thread reads.
        std::mutex mutex;
        std::vector<Piece> pieces;
    };

    const std::shared_ptr<State> state;
};

// Gives each test a fresh world with the four devices, the bus behind it and a thread whose run
// loop takes the pipe completions. Tests reach a device by its scenario id through the bus's
// registry entries and change its behaviour through world.World().
class SimUsbTest : public QvClockScaleTest {
protected:
    // The assertions are fatal, and googletest skips the test body after a fatal failure here, so
    // the bodies may use bus without checking it.
    void SetUp() override
    {
        ASSERT_TRUE(world.Started()) << world.Error();
        bus = SimUsbBus::Current();
        ASSERT_TRUE(bus);
    }

    // Makes a new client that is not yet open. Two calls with one id give two clients of the same
    // device, which is how the exclusive open is tested.
    std::shared_ptr<QvIOUSBDevice> Device(const std::string& id)
    {
        std::shared_ptr<QvIOUSBDevice> device;
        EXPECT_EQ(QvIOUSBDevice::Create(bus->DeviceEntry(id), device), kQvIOReturnSuccess);
        return device;
    }
    std::shared_ptr<QvIOUSBDevice> OpenDevice(const std::string& id)
    {
        std::shared_ptr<QvIOUSBDevice> device = Device(id);
        EXPECT_EQ(device->Open(), kQvIOReturnSuccess);
        return device;
    }
    // The device's first interface, opened, in the setting given and on the test's loop.
    std::shared_ptr<QvIOUSBInterface> OpenInterface(const std::string& id, u8 setting)
    {
        std::shared_ptr<QvIOUSBInterface> interface;
        // Takes the first child of the device's entry as the interface; at() throws for a device
        // without children, such as the hub before a hook adds one.
        EXPECT_EQ(QvIOUSBInterface::Create(bus->DeviceEntry(id)->Children().at(0), interface), kQvIOReturnSuccess);
        EXPECT_EQ(interface->Open(), kQvIOReturnSuccess);
        // Setting 0 has no pipes, so the setting must be chosen before a pipe is used. Another
        // setting than the device's own is answered with a stall: the box and the studio take 1,
        // the pedal 5.
        EXPECT_EQ(interface->SetAlternateInterface(setting), kQvIOReturnSuccess);
        // Asynchronous reads complete on this loop, so the test thread is free to wait for them.
        EXPECT_EQ(interface->AddToRunLoop(loopThread.Loop()), kQvIOReturnSuccess);
        return interface;
    }

    // Members are destroyed in reverse order: the loop thread goes first, then the bus pointer,
    // and the world last.
    QvSimTestWorld world{kScenario};
    std::shared_ptr<SimUsbBus> bus;
    QvRunLoopThread loopThread;
};

// Fills in the setup fields and leaves lengthDone for the transfer to report. The data pointer is
// stored as it is, so the caller's buffer must live until the request is done.
QvIOUSBDeviceRequest Request(u8 type, u8 request, u16 value, u16 index, u16 length, void* data)
{
    QvIOUSBDeviceRequest made;
    made.requestType = type;
    made.request = request;
    made.value = value;
    made.index = index;
    made.length = length;
    made.data = data;
    return made;
}

// The data is taken by value because the request needs a pointer to writable bytes. Without data
// the request has length 0, as for starting a read or switching a mode.
QvIOReturn VendorOut(QvIOUSBDevice& device, u16 value, u16 index, Bytes data = {})
{
    QvIOUSBDeviceRequest request =
        Request(kQvUSBRequestVendorDeviceOut, kSecureElement, value, index, u16(data.size()), data.data());
    return device.DeviceRequest(request);
}

QvIOReturn VendorIn(QvIOUSBDevice& device, u16 value, u16 length, Bytes& data)
{
    // The filler makes bytes the device did not write stand out. Afterwards the vector is cut to
    // lengthDone, so its size tells the caller how much arrived.
    data.assign(length, 0xEE);
    QvIOUSBDeviceRequest request = Request(kQvUSBRequestVendorDeviceIn, kSecureElement, value, 0, length, data.data());
    const QvIOReturn result = device.DeviceRequest(request);
    data.resize(request.lengthDone);
    return result;
}

// Asks once how the running operation stands: 0xFF means busy, another value is the number of
// bytes done. With 2 busy polls, a read of 8 bytes gives 0xFF, 0xFF, 8. A reply that is not one
// byte long comes out as 0.
u8 Poll(QvIOUSBDevice& device)
{
    Bytes status;
    EXPECT_EQ(VendorIn(device, 0x12, 1, status), kQvIOReturnSuccess);
    return status.size() == 1 ? status[0] : 0;
}

TEST_F(SimUsbTest, SerialStringDescriptorIgnoresTheIndexField)
{
    const std::shared_ptr<QvIOUSBDevice> box = OpenDevice("box");
    u8 serialIndex = 0;
    ASSERT_EQ(box->USBGetSerialNumberStringIndex(serialIndex), kQvIOReturnSuccess);
    EXPECT_EQ(serialIndex, 3);
    // A string descriptor is its own length, the type 3, then the text in UTF-16 little-endian: 2
    // bytes of header and 6 characters of 2 bytes give 14.
    const Bytes serial = {14, 3, 'G', 0, 'B', 0, '0', 0, '0', 0, '0', 0, '1', 0};
    struct Case {
        const char* what;
        u16 value;
        u16 index;
        u16 length;
        QvIOReturn result;
        Bytes bytes;
    };
    // The value field holds the descriptor type 3 in its high byte and the string index in its low
    // byte, so 0x0303 asks for string 3. The cut read of 6 bytes still begins with 14, the full
    // length, which tells a host how much to ask for next time.
    const Case cases[] = {
        {"wIndex holds the string index", 0x0303, 3, 32, kQvIOReturnSuccess, serial},
        {"wIndex holds a language id", 0x0303, 0x0409, 32, kQvIOReturnSuccess, serial},
        {"a short buffer takes the start", 0x0303, 3, 6, kQvIOReturnSuccess, Bytes(serial.begin(), serial.begin() + 6)},
        {"the language list", 0x0300, 0, 32, kQvIOReturnSuccess, {4, 3, 0x09, 0x04}},
        {"a string the device lacks", 0x0305, 5, 32, kQvIOUSBPipeStalled, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // Longer than the 32 bytes asked for at most, so that the byte just past the request
        // exists and can be checked.
        Bytes buffer(64, 0xEE);
        QvIOUSBDeviceRequest request = Request(kQvUSBRequestStandardDeviceIn, kQvUSBRequestGetDescriptor, test.value,
                                               test.index, test.length, buffer.data());
        EXPECT_EQ(box->DeviceRequest(request), test.result);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + request.lengthDone), test.bytes);
        EXPECT_EQ(buffer[test.length], 0xEE);  // nothing written past the length asked for
    }
}

TEST_F(SimUsbTest, SecureElementReadsWritesAndReportsThroughVendorRequests)
{
    const std::shared_ptr<QvIOUSBDevice> box = OpenDevice("box");
    // A read of 8 bytes at 0x0100: busy for the scenario's 2 polls, then the count.
    ASSERT_EQ(VendorOut(*box, 0x21 + 8 * 256, 0x0100), kQvIOReturnSuccess);
    EXPECT_EQ(Poll(*box), 0xFF);
    EXPECT_EQ(Poll(*box), 0xFF);
    EXPECT_EQ(Poll(*box), 8);
    Bytes fetched;
    // The bytes are fetched after a poll has given the count; until then the device is still busy
    // with the read.
    ASSERT_EQ(VendorIn(*box, 0x13, 8, fetched), kQvIOReturnSuccess);
    EXPECT_EQ(fetched, (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));

    // A write, then the poll; the bytes are in the memory.
    ASSERT_EQ(VendorOut(*box, 0x22, 0x0200, {0xA1, 0xA2, 0xA3}), kQvIOReturnSuccess);
    EXPECT_EQ(Poll(*box), 0xFF);
    EXPECT_EQ(Poll(*box), 0xFF);
    EXPECT_EQ(Poll(*box), 3);
    Bytes memory(3);
    // Looks into the memory behind the model directly, so the check of the write does not depend
    // on the vendor read path.
    ASSERT_TRUE(world.World().Memory("box")->Read(0x0200, memory.data(), 3));
    EXPECT_EQ(memory, (Bytes{0xA1, 0xA2, 0xA3}));

    // The guitar box keeps its version high byte first at 0xFF00, its status at 0xFF02.
    ASSERT_EQ(VendorOut(*box, 0x21 + 3 * 256, 0xFF00), kQvIOReturnSuccess);
    while (Poll(*box) == 0xFF) {
    }
    ASSERT_EQ(VendorIn(*box, 0x13, 3, fetched), kQvIOReturnSuccess);
    EXPECT_EQ(fetched, (Bytes{0x02, 0x05, 0x01}));

    // The link counted the data of every transfer, not the polls: 3 bytes
    // written, 8 and 3 read.
    const SimSecureElementModel::LinkBytes counted = world.World().SecureElement("box")->CountedLinkBytes();
    EXPECT_EQ(counted.toDevice, 3u);
    EXPECT_EQ(counted.fromDevice, 11u);

    // Version and status in three bytes: version low, version high, status.
    const std::shared_ptr<QvIOUSBDevice> pedal = OpenDevice("pedal");
    Bytes versionAndStatus;
    ASSERT_EQ(VendorIn(*pedal, 0x11, 3, versionAndStatus), kQvIOReturnSuccess);
    // The pedal's version 1.10 is the number 0x1100 here, sent low byte first as 00 11, followed
    // by the status 3.
    EXPECT_EQ(versionAndStatus, (Bytes{0x00, 0x11, 0x03}));
}

// The link's rate holds the host back by every byte, both ways, however the
// transfers are cut: 1,600 bytes at 16,000 bytes/s take 100 ms of clock time.
// A sleep that wakes late is paid back on the next transfers; the late time
// is read in whole milliseconds, so the total may come out a little short.
TEST_F(SimUsbTest, SecureElementLinkPacesEveryByte)
{
    // Drives the model without the USB layer, so the time measured is that of the link and not of
    // polls or control requests.
    SimSecureElementEntry settings;
    settings.linkBytesPerSecond = 16000;
    std::string error;
    const std::unique_ptr<SimSecureElementMemory> memory = SimSecureElementMemory::Open(settings, 0x5057, error);
    ASSERT_TRUE(memory) << error;
    SimFaultSwitches faults;
    struct Case {
        const char* what;
        u32 transferBytes;
        bool write;
    };
    const Case cases[] = {{"8-byte writes", 8, true}, {"8-byte reads", 8, false}, {"3-byte reads", 3, false}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        // A new model for each case starts its byte counts at zero and carries no pacing over from
        // the case before. The memory and the fault switches are passed by reference and outlive
        // it.
        const std::unique_ptr<SimSecureElementModel> element =
            SimSecureElementModel::Make(settings, *memory, faults, nullptr, nullptr);
        Bytes bytes(test.transferBytes, 0x5A);
        const u64 start = QvClock::NowMs();
        u32 moved = 0;
        // Whole transfers are made until 1,600 bytes are reached. With 3 bytes each that is 534
        // transfers and 1,602 bytes, so the counts below are compared with moved and not with
        // 1,600.
        for (; moved < 1600; moved += test.transferBytes) {
            ASSERT_TRUE(test.write ? element->Write(0x100, bytes.data(), test.transferBytes)
                                   : element->Read(0x100, bytes.data(), test.transferBytes));
        }
        EXPECT_GE(QvClock::NowMs() - start, 90u);
        const SimSecureElementModel::LinkBytes counted = element->CountedLinkBytes();
        EXPECT_EQ(counted.toDevice, test.write ? moved : 0u);
        EXPECT_EQ(counted.fromDevice, test.write ? 0u : moved);
    }
}

// Status bit 2 asks for the date. Only 4 bytes landing at 0x80C6 are a
// date: the device records it and clears the bit, which date-request-every
// clock seconds later asks again (never with 0).
TEST_F(SimUsbTest, ADateAt80C6AnswersTheDateRequestUntilItIsDueAgain)
{
    struct Write {
        const char* what;
        u32 at;
        Bytes bytes;
    };
    // Each write misses in one respect, its length or its address. The 8-byte one even covers the
    // four date bytes and still does not count.
    const Write notDates[] = {
        {"2 bytes at 0x80C6", 0x80C6, {1, 2}},
        {"8 bytes at 0x80C6", 0x80C6, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"4 bytes at 0x80C5", 0x80C5, {1, 2, 3, 4}},
        {"4 bytes at 0x80C7", 0x80C7, {1, 2, 3, 4}},
    };
    // Little-endian, so these bytes are the number 0x61A2B3C4 that Dates() gives back below.
    const Bytes date = {0xC4, 0xB3, 0xA2, 0x61};
    for (const u32 every : {0u, 60u}) {
        SCOPED_TRACE(every);
        SimSecureElementEntry settings;
        // Bits 0 and 2. Once a date has landed, bit 2 is gone and bit 0 must be left, which gives
        // 0x01.
        settings.status = 0x05;
        settings.dateRequestEvery = every;
        std::string error;
        const std::unique_ptr<SimSecureElementMemory> memory = SimSecureElementMemory::Open(settings, 0x5057, error);
        ASSERT_TRUE(memory) << error;
        SimFaultSwitches faults;
        const std::unique_ptr<SimSecureElementModel> element =
            SimSecureElementModel::Make(settings, *memory, faults, nullptr, nullptr);
        for (const Write& write : notDates) {
            ASSERT_TRUE(element->Write(write.at, write.bytes.data(), u32(write.bytes.size()))) << write.what;
            EXPECT_EQ(element->Status(), 0x05) << write.what;
        }
        // A date the device refuses does not land.
        faults.Set(kSimFaultSeRefuseWrite, 5);
        // The fault refuses this one write. The same date goes through right after it, with no
        // call to clear the fault in between.
        EXPECT_FALSE(element->Write(0x80C6, date.data(), 4));
        EXPECT_EQ(element->Status(), 0x05);
        EXPECT_TRUE(element->Dates().empty());

        ASSERT_TRUE(element->Write(0x80C6, date.data(), 4));
        EXPECT_EQ(element->Status(), 0x01);
        Bytes stored(4);
        ASSERT_TRUE(memory->Read(0x80C6, stored.data(), 4));
        EXPECT_EQ(stored, date);
        // One clock second beyond the interval of 60. The pass with 0 sleeps just as long to show
        // that its bit stays clear.
        QvClock::SleepMs(61000);
        EXPECT_EQ(element->Status(), every == 0 ? 0x01 : 0x05);
        // The temporary vector lives until the end of the full expression, so its pointer is valid
        // during the call.
        ASSERT_TRUE(element->Write(0x80C6, Bytes{0xC5, 0xB3, 0xA2, 0x61}.data(), 4));
        EXPECT_EQ(element->Status(), 0x01);
        // Both dates are listed in order in both passes. With an interval of 0 the second one is
        // recorded although the device was not asking for it.
        EXPECT_EQ(element->Dates(), (std::vector<u32>{0x61A2B3C4, 0x61A2B3C5}));
    }
}

TEST_F(SimUsbTest, BusyPollsFaultCountsOrSticks)
{
    const std::shared_ptr<QvIOUSBDevice> pedal = OpenDevice("pedal");
    struct Case {
        u32 value;
        int busy;
    };
    // With 0 the first poll already gives the count, with 4 the fifth does. The stuck value has no
    // end to wait for, so 50 busy answers stand for it and no count is expected.
    for (const Case test : {Case{0, 0}, Case{4, 4}, Case{kSimBusyPollsStuck, 50}}) {
        SCOPED_TRACE(test.value);
        ASSERT_TRUE(world.World().SetFault("pedal", kSimFaultBusyPolls, test.value));
        // Value 0x0121: a read of one byte at address 0, which is why the final poll gives 1.
        ASSERT_EQ(VendorOut(*pedal, 0x21 + 256, 0x0000), kQvIOReturnSuccess);
        for (int i = 0; i < test.busy; ++i)
            ASSERT_EQ(Poll(*pedal), 0xFF) << "poll " << i;
        if (test.value != kSimBusyPollsStuck) {
            EXPECT_EQ(Poll(*pedal), 1);
        }
    }
}

TEST_F(SimUsbTest, OnlyOneClientOpensADeviceAndNoneADriverServedOne)
{
    const std::shared_ptr<QvIOUSBDevice> first = OpenDevice("box");
    const std::shared_ptr<QvIOUSBDevice> second = Device("box");
    EXPECT_EQ(second->Open(), kQvIOReturnExclusiveAccess);
    EXPECT_EQ(first->Open(), kQvIOReturnExclusiveAccess);  // no nesting either
    EXPECT_EQ(first->Close(), kQvIOReturnSuccess);
    EXPECT_EQ(second->Open(), kQvIOReturnSuccess);
    EXPECT_EQ(Device("studio")->Open(), kQvIOReturnExclusiveAccess);
    // Requests need an open device.
    Bytes status(1);
    // The other client still has the device open at this point, so the refusal shows that being
    // open belongs to the client and not to the device. Poll is not used here because it expects
    // success.
    QvIOUSBDeviceRequest poll = Request(kQvUSBRequestVendorDeviceIn, kSecureElement, 0x12, 0, 1, status.data());
    EXPECT_EQ(first->DeviceRequest(poll), kQvIOReturnNotOpen);
}

TEST_F(SimUsbTest, AlternateSettingsGiveTheInterruptPipes)
{
    struct Case {
        const char* device;
        u8 setting;
        u8 endpoint;
        u16 maxPacket;
    };
    // The studio is in the list because its interface can be opened by a client even though its
    // device is held by a driver.
    for (const Case test : {Case{"box", 1, 2, 8}, Case{"pedal", 5, 4, 64}, Case{"studio", 1, 6, 64}}) {
        SCOPED_TRACE(test.device);
        std::shared_ptr<QvIOUSBInterface> interface;
        ASSERT_EQ(QvIOUSBInterface::Create(bus->DeviceEntry(test.device)->Children().at(0), interface),
                  kQvIOReturnSuccess);
        ASSERT_EQ(interface->Open(), kQvIOReturnSuccess);
        // Starts at a value no setting here has, so the 0 expected below must have been written by
        // the call.
        u8 count = 0xFF;
        ASSERT_EQ(interface->GetNumEndpoints(count), kQvIOReturnSuccess);
        EXPECT_EQ(count, 0);  // setting 0 has no pipes
        // Asks for the setting the device lacks: 5 where it has 1, and 1 where it has 5.
        EXPECT_EQ(interface->SetAlternateInterface(test.setting == 1 ? 5 : 1), kQvIOUSBPipeStalled);
        ASSERT_EQ(interface->SetAlternateInterface(test.setting), kQvIOReturnSuccess);
        ASSERT_EQ(interface->GetNumEndpoints(count), kQvIOReturnSuccess);
        ASSERT_EQ(count, 2);
        QvIOUSBPipeProperties in;
        QvIOUSBPipeProperties out;
        ASSERT_EQ(interface->GetPipeProperties(kInPipe, in), kQvIOReturnSuccess);
        ASSERT_EQ(interface->GetPipeProperties(kOutPipe, out), kQvIOReturnSuccess);
        EXPECT_EQ(in.direction, kQvUSBDirectionIn);
        EXPECT_EQ(out.direction, kQvUSBDirectionOut);
        for (const QvIOUSBPipeProperties& pipe : {in, out}) {
            EXPECT_EQ(pipe.transferType, kQvUSBTransferInterrupt);
            // The in and out pipes share one endpoint number and differ in direction.
            EXPECT_EQ(pipe.number, test.endpoint);
            EXPECT_EQ(pipe.maxPacketSize, test.maxPacket);
        }
        QvIOUSBPipeProperties none;
        EXPECT_EQ(interface->GetPipeProperties(3, none), kQvIOReturnBadArgument);
        // A second client cannot open the interface.
        std::shared_ptr<QvIOUSBInterface> other;
        ASSERT_EQ(QvIOUSBInterface::Create(interface->Service(), other), kQvIOReturnSuccess);
        EXPECT_EQ(other->Open(), kQvIOReturnExclusiveAccess);
    }
}

TEST_F(SimUsbTest, TwoOutstandingReadsCarryTheDevicesMidiInMaximumPacketPieces)
{
    const std::shared_ptr<QvIOUSBInterface> interface = OpenInterface("box", 1);
    PipeReader reader(interface, 64);
    // Both reads are started on the loop thread in one piece of work, so no completion can run on
    // that loop between them.
    ASSERT_TRUE(loopThread.RunAndWait([&] {
        EXPECT_EQ(reader.Arm(0), kQvIOReturnSuccess);
        EXPECT_EQ(reader.Arm(1), kQvIOReturnSuccess);
    }));
    // 20 bytes written through the out pipe reach the loopback model in
    // pieces of 8 and come back in pieces of 8.
    Bytes sent(20);
    // The values run from 0x90 to 0xA3 without repeating, so a lost or swapped piece shows in the
    // comparison.
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = u8(0x90 + i);
    ASSERT_TRUE(loopThread.RunAndWait([&] {
        EXPECT_EQ(interface->WritePipe(kOutPipe, sent.data(), 20), kQvIOReturnSuccess);
    }));
    ASSERT_TRUE(reader.WaitForPieces(3));
    std::vector<size_t> sizes;
    for (const Piece& piece : reader.Pieces()) {
        EXPECT_EQ(piece.result, kQvIOReturnSuccess);
        EXPECT_EQ(piece.thread, loopThread.Id());
        sizes.push_back(piece.bytes.size());
    }
    // 20 bytes make two full packets of 8 and a rest of 4. Each read asks for 64 bytes, yet ends
    // with the one packet it receives.
    EXPECT_EQ(sizes, (std::vector<size_t>{8, 8, 4}));
    EXPECT_EQ(reader.AllBytes(), sent);
    std::vector<std::string> writes;
    // The host log has one line for each packet the device took, which shows the cutting on the
    // out side separately from the in side.
    for (const std::string& line : world.World().HostLog()) {
        if (line.rfind("to box:", 0) == 0)
            writes.push_back(line);
    }
    EXPECT_EQ(writes, (std::vector<std::string>{"to box: 90 91 92 93 94 95 96 97", "to box: 98 99 9A 9B 9C 9D 9E 9F",
                                                "to box: A0 A1 A2 A3"}));
}

TEST_F(SimUsbTest, TheDevicesOutputFaultsReachItsPipes)
{
    const std::shared_ptr<QvIOUSBInterface> interface = OpenInterface("box", 1);
    PipeReader reader(interface, 64);
    ASSERT_TRUE(loopThread.RunAndWait([&] {
        EXPECT_EQ(reader.Arm(0), kQvIOReturnSuccess);
        EXPECT_EQ(reader.Arm(1), kQvIOReturnSuccess);
    }));
    ASSERT_TRUE(world.World().SetFault("box", kSimFaultRealtime, 4));
    Bytes sent(64);
    // The values are 0x00 to 0x3F, below the inserted realtime bytes 0xF8 and 0xFE, so the filter
    // further down removes nothing that was sent.
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = u8(i & 0x7F);
    ASSERT_TRUE(loopThread.RunAndWait([&] {
        EXPECT_EQ(interface->WritePipe(kOutPipe, sent.data(), 64), kQvIOReturnSuccess);
    }));
    // Asked again at each use, because the device goes on inserting bytes while the data is on its
    // way.
    const auto inserted = [&] { return world.World().InsertedBytes("box"); };
    ASSERT_TRUE(QvWaitUntil([&] { return reader.AllBytes().size() >= sent.size() + inserted().size(); }));
    ASSERT_FALSE(inserted().empty());
    const Bytes all = reader.AllBytes();
    Bytes withoutRealtime;
    for (const u8 byte : all) {
        if (byte != 0xF8 && byte != 0xFE)
            withoutRealtime.push_back(byte);
    }
    EXPECT_EQ(withoutRealtime, sent);
    // A position counts from the start of the device's output, inserted bytes included, so it
    // indexes the unfiltered stream.
    for (const SimInsertedByte& byte : inserted()) {
        ASSERT_LT(byte.position, all.size());
        EXPECT_EQ(all[byte.position], byte.byte);
    }
}

TEST_F(SimUsbTest, AFullDeviceRefusesWritesUntilItIsReadAndLosesNothing)
{
    const std::shared_ptr<QvIOUSBInterface> interface = OpenInterface("box", 1);
    constexpr u32 kHeld = 0x10000;
    Bytes sent(kHeld + 8);
    // i * 13 alone would repeat every 256 bytes, as 13 * 256 is a multiple of 256. Adding the
    // block number i >> 8 makes the 256 blocks of the held data differ, so a lost or swapped block
    // is noticed.
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = u8(i * 13 + (i >> 8));
    // Nobody reads: the device takes 64 KiB, then refuses the next packet
    // until the write gives up.
    ASSERT_EQ(interface->WritePipe(kOutPipe, sent.data(), kHeld), kQvIOReturnSuccess);
    QvStopwatch stopwatch;
    EXPECT_EQ(interface->WritePipe(kOutPipe, sent.data() + kHeld, 8), kQvIOReturnNotResponding);
    // The write holds its caller for at least 5 seconds of clock time before it reports the
    // refusal.
    EXPECT_GE(stopwatch.ClockMs(), 5000u);

    // Reading frees the room: every byte held comes back in order, then the
    // refused packet goes through.
    PipeReader reader(interface, 64);
    ASSERT_TRUE(loopThread.RunAndWait([&] {
        EXPECT_EQ(reader.Arm(0), kQvIOReturnSuccess);
        EXPECT_EQ(reader.Arm(1), kQvIOReturnSuccess);
    }));
    EXPECT_EQ(interface->WritePipe(kOutPipe, sent.data() + kHeld, 8), kQvIOReturnSuccess);
    // The comparison below also shows that the refused attempt left nothing behind: its 8 bytes
    // arrive once, from the second write.
    ASSERT_TRUE(QvWaitUntil([&] { return reader.AllBytes().size() >= sent.size(); }));
    EXPECT_EQ(reader.AllBytes(), sent);
    // Ends the reader's cycle. An aborted read is not armed again, so none stays outstanding past
    // the test.
    ASSERT_TRUE(loopThread.RunAndWait([&] { EXPECT_EQ(interface->AbortPipe(kInPipe), kQvIOReturnSuccess); }));
}

TEST_F(SimUsbTest, AbortAndUnplugCompletePendingReads)
{
    const std::shared_ptr<QvIOUSBInterface> interface = OpenInterface("box", 1);
    PipeReader reader(interface, 64);
    ASSERT_TRUE(loopThread.RunAndWait([&] {
        EXPECT_EQ(reader.Arm(0), kQvIOReturnSuccess);
        EXPECT_EQ(reader.Arm(1), kQvIOReturnSuccess);
        // Called in the same piece of loop work as the two reads, so both are still pending when
        // the abort comes.
        EXPECT_EQ(interface->AbortPipe(kInPipe), kQvIOReturnSuccess);
    }));
    ASSERT_TRUE(reader.WaitForPieces(2));
    for (const Piece& piece : reader.Pieces())
        EXPECT_EQ(piece.result, kQvIOReturnAborted);

    // A new reader, because the abort ended the first one's cycle and its pieces would count in
    // the wait.
    PipeReader again(interface, 64);
    ASSERT_TRUE(loopThread.RunAndWait([&] { EXPECT_EQ(again.Arm(0), kQvIOReturnSuccess); }));
    ASSERT_TRUE(world.World().Unplug("box"));
    ASSERT_TRUE(again.WaitForPieces(1));
    EXPECT_EQ(again.Pieces().at(0).result, kQvIOReturnNoDevice);
    // The client still holds its open interface after the unplug; each further call must report
    // the missing device instead of waiting for it.
    ASSERT_TRUE(loopThread.RunAndWait([&] {
        Bytes byte{0x90};
        EXPECT_EQ(again.Arm(1), kQvIOReturnNoDevice);
        EXPECT_EQ(interface->WritePipe(kOutPipe, byte.data(), 1), kQvIOReturnNoDevice);
        EXPECT_EQ(interface->SetAlternateInterface(1), kQvIOReturnNoDevice);
    }));
}

TEST_F(SimUsbTest, StalledInPipeAnswersUntilItsHaltIsCleared)
{
    const std::shared_ptr<QvIOUSBDevice> box = OpenDevice("box");
    const std::shared_ptr<QvIOUSBInterface> interface = OpenInterface("box", 1);
    for (const bool throughControlPipe : {false, true}) {
        SCOPED_TRACE(throughControlPipe ? "CLEAR_FEATURE on the control pipe" : "ClearPipeStall");
        // Set again for each pass, since the pass before has cleared the halt.
        ASSERT_TRUE(world.World().SetFault("box", kSimFaultStallIn, 0));
        PipeReader stalled(interface, 64);
        ASSERT_TRUE(loopThread.RunAndWait([&] { EXPECT_EQ(stalled.Arm(0), kQvIOReturnSuccess); }));
        ASSERT_TRUE(stalled.WaitForPieces(1));
        EXPECT_EQ(stalled.Pieces().at(0).result, kQvIOUSBPipeStalled);
        if (throughControlPipe) {
            // The request names the endpoint by address: 0x82 is endpoint 2 with the direction bit
            // for in. The value 0 is the endpoint halt feature. ClearPipeStall does the same by
            // pipe number.
            QvIOUSBDeviceRequest clear =
                Request(kQvUSBRequestStandardEndpointOut, kQvUSBRequestClearFeature, 0, 0x82, 0, nullptr);
            ASSERT_EQ(interface->ControlRequest(clear), kQvIOReturnSuccess);
        } else {
            ASSERT_TRUE(loopThread.RunAndWait([&] {
                EXPECT_EQ(interface->ClearPipeStall(kInPipe), kQvIOReturnSuccess);
            }));
        }
        // The stalled reader does not re-arm after its failure, so a fresh one shows that data
        // flows again.
        PipeReader cleared(interface, 64);
        ASSERT_TRUE(loopThread.RunAndWait([&] {
            EXPECT_EQ(cleared.Arm(0), kQvIOReturnSuccess);
            const Bytes note = {0x90, 0x40, 0x7F};
            EXPECT_EQ(interface->WritePipe(kOutPipe, note.data(), 3), kQvIOReturnSuccess);
        }));
        ASSERT_TRUE(cleared.WaitForPieces(1));
        EXPECT_EQ(cleared.Pieces().at(0).result, kQvIOReturnSuccess);
        EXPECT_EQ(cleared.Pieces().at(0).bytes, (Bytes{0x90, 0x40, 0x7F}));
        // Takes back the read that the successful completion armed again. Left pending, it would
        // still be there when the next pass sets its stall and starts its own reads.
        ASSERT_TRUE(loopThread.RunAndWait([&] { EXPECT_EQ(interface->AbortPipe(kInPipe), kQvIOReturnSuccess); }));
    }
}

TEST_F(SimUsbTest, OtpModeMarksAndMovesChannelMessagesUntilTheIdentityReply)
{
    const std::shared_ptr<QvIOUSBDevice> pedal = OpenDevice("pedal");
    const std::shared_ptr<QvIOUSBInterface> interface = OpenInterface("pedal", 5);
    PipeReader reader(interface, 64);
    ASSERT_TRUE(loopThread.RunAndWait([&] {
        EXPECT_EQ(reader.Arm(0), kQvIOReturnSuccess);
        EXPECT_EQ(reader.Arm(1), kQvIOReturnSuccess);
    }));
    const Bytes note = {0x93, 0x40, 0x7F};
    // In OTP mode a channel message is preceded by 91 00 00 and its channel nibble becomes 2: 93
    // 40 7F turns into 92 40 7F, and C5 07 below into C2 07.
    const Bytes marked = {0x91, 0x00, 0x00, 0x92, 0x40, 0x7F};
    size_t got = 0;
    // Waits for as many new bytes as wanted, then compares everything received since the last
    // check, so surplus bytes already there fail too. It then moves got to the end, which ties the
    // calls to the order of the injections.
    const auto expectNext = [&](const Bytes& wanted) {
        ASSERT_TRUE(QvWaitUntil([&] { return reader.AllBytes().size() >= got + wanted.size(); }));
        const Bytes all = reader.AllBytes();
        EXPECT_EQ(Bytes(all.begin() + long(got), all.end()), wanted);
        got = all.size();
    };
    ASSERT_TRUE(world.World().InjectOutput("pedal", note));
    expectNext(note);  // not in OTP mode: unchanged

    ASSERT_EQ(VendorOut(*pedal, 0x0101, 0), kQvIOReturnSuccess);
    // Three messages: a note, a second note 41 00 that reuses the status 93, and a program change.
    ASSERT_TRUE(world.World().InjectOutput("pedal", {0x93, 0x40, 0x7F, 0x41, 0x00, 0xC5, 0x07}));
    // Running status is written out; a program change has one data byte.
    expectNext({0x91, 0x00, 0x00, 0x92, 0x40, 0x7F, 0x91, 0x00, 0x00, 0x92, 0x41, 0x00, 0x91, 0x00, 0x00, 0xC2, 0x07});

    // The identity reply passes whole, and from then on nothing is changed.
    const Bytes inquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    ASSERT_TRUE(loopThread.RunAndWait([&] {
        EXPECT_EQ(interface->WritePipe(kOutPipe, inquiry.data(), 6), kQvIOReturnSuccess);
    }));
    // Waits for the closing F7 rather than for a length. The bytes received before end in 07, so
    // the wait cannot be satisfied by old data.
    ASSERT_TRUE(QvWaitUntil([&] { return !reader.AllBytes().empty() && reader.AllBytes().back() == 0xF7; }));
    const Bytes all = reader.AllBytes();
    EXPECT_EQ(Bytes(all.begin() + long(got), all.begin() + long(got) + 5), (Bytes{0xF0, 0x7E, 0x00, 0x06, 0x02}));
    got = all.size();
    // The mode has not been left by a request here; the identity reply alone ended the marking.
    ASSERT_TRUE(world.World().InjectOutput("pedal", note));
    expectNext(note);

    // Entering OTP mode again starts the rule anew; leaving it ends it.
    ASSERT_EQ(VendorOut(*pedal, 0x0001, 0), kQvIOReturnSuccess);
    // High byte 1 switches the mode on and 0 switches it off, so the pair of requests leaves and
    // enters it again.
    ASSERT_EQ(VendorOut(*pedal, 0x0101, 0), kQvIOReturnSuccess);
    ASSERT_TRUE(world.World().InjectOutput("pedal", note));
    expectNext(marked);
    ASSERT_EQ(VendorOut(*pedal, 0x0001, 0), kQvIOReturnSuccess);
    ASSERT_TRUE(world.World().InjectOutput("pedal", note));
    expectNext(note);
    // The guitar box has no OTP mode.
    EXPECT_EQ(VendorOut(*OpenDevice("box"), 0x0101, 0), kQvIOUSBPipeStalled);
}

TEST_F(SimUsbTest, FaultsOfTheBus)
{
    // open-fails counts down: the first open fails, the retry succeeds.
    ASSERT_TRUE(world.World().SetFault("box", kSimFaultOpenFails, 1));
    std::shared_ptr<QvIOUSBDevice> box = Device("box");
    EXPECT_EQ(box->Open(), kQvIOReturnNotResponding);
    EXPECT_EQ(box->Open(), kQvIOReturnSuccess);

    // control-fails counts down too.
    ASSERT_TRUE(world.World().SetFault("box", kSimFaultControlFails, 2));
    Bytes status;
    EXPECT_EQ(VendorIn(*box, 0x12, 1, status), kQvIOReturnNotResponding);
    EXPECT_EQ(VendorIn(*box, 0x12, 1, status), kQvIOReturnNotResponding);
    EXPECT_EQ(VendorIn(*box, 0x12, 1, status), kQvIOReturnSuccess);

    // short-transfer: the next vendor write moves one byte less, once.
    ASSERT_TRUE(world.World().SetFault("box", kSimFaultShortTransfer, 0));
    // The short write still returns success, so lengthDone is the one sign of it: 7 of 8 bytes the
    // first time, 8 the next.
    for (const u32 moved : {7u, 8u}) {
        Bytes bytes(8, 0x5A);
        QvIOUSBDeviceRequest write =
            Request(kQvUSBRequestVendorDeviceOut, kSecureElement, 0x22, 0x0300, 8, bytes.data());
        EXPECT_EQ(box->DeviceRequest(write), kQvIOReturnSuccess);
        EXPECT_EQ(write.lengthDone, moved);
    }

    // plugin-fails refuses the device and its interfaces while it is set.
    ASSERT_TRUE(world.World().SetFault("pedal", kSimFaultPlugInFails, 0));
    std::shared_ptr<QvIOUSBDevice> refused;
    std::shared_ptr<QvIOUSBInterface> refusedInterface;
    EXPECT_EQ(QvIOUSBDevice::Create(bus->DeviceEntry("pedal"), refused), kQvIOReturnError);
    EXPECT_EQ(QvIOUSBInterface::Create(bus->DeviceEntry("pedal")->Children().at(0), refusedInterface),
              kQvIOReturnError);
    EXPECT_FALSE(refused);
    ASSERT_TRUE(world.World().ClearFault("pedal", kSimFaultPlugInFails));
    EXPECT_EQ(QvIOUSBDevice::Create(bus->DeviceEntry("pedal"), refused), kQvIOReturnSuccess);
}

TEST_F(SimUsbTest, AnotherSimulatorAddsEntriesThroughTheBusHook)
{
    // The world has already started, so the hub's present entry was made without the hook. The
    // replug below has the bus build a new one, to which the hook adds its driver.
    SimUsbBus::SetEntryHook([](const SimDeviceEntry& device, const std::shared_ptr<QvIORegistryEntry>& usbDevice) {
        auto driver = QvIORegistryEntry::Create("com_test_simulator", device.id + " driver");
        driver->SetProperty("UniqueID", std::string("U-") + device.id);
        usbDevice->AddChild(driver);
    });
    ASSERT_TRUE(world.World().Replug("hub", 0x14600000));
    // Checks the location as well as the entry, because the old entry at 0x14000000 could
    // otherwise pass for the new one.
    ASSERT_TRUE(QvWaitUntil([&] {
        const std::shared_ptr<QvIORegistryEntry> hub = bus->DeviceEntry("hub");
        return hub && hub->NumberProperty(kQvUSBLocationID) == 0x14600000u;
    }));
    // The hook is set on the class and not on this world, so it would still act on the buses of
    // later tests.
    SimUsbBus::SetEntryHook(nullptr);
    const std::shared_ptr<QvIORegistryEntry> driver =
        QvIORegistry::Get().GetMatchingService(QvIOMatching::Class("com_test_simulator"));
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->Name(), "hub driver");
    EXPECT_EQ(driver->Parent(), bus->DeviceEntry("hub"));
    // The driver entry has no product name of its own; the search climbs to the hub's entry and
    // finds it there.
    EXPECT_EQ(driver->SearchProperty(kQvUSBProductName, QvIOSearch::kParents),
              QvIOPropertyValue{std::string("USB2.0 Hub")});
    // A hub has no interfaces of its own.
    EXPECT_EQ(bus->DeviceEntry("hub")->Children().size(), 1u);
}

TEST(SimUsbScenarioTest, ScenarioNamesTheBusFaults)
{
    SimScenario scenario;
    std::string error;
    ASSERT_TRUE(SimScenarioLoader::LoadText(R"(<quorvel-sim><device id="d">
  <usb product="0x5057" location="1" name="D"/>
  <fault kind="busy-polls" value="stuck"/><fault kind="busy-polls" value="3"/><fault kind="open-fails" value="2"/>
  <fault kind="control-fails" value="1"/><fault kind="plugin-fails"/><fault kind="short-transfer"/>
  <fault kind="stall-in"/>
</device></quorvel-sim>)",
                                            "faults.xml", scenario, error))
        << error;
    std::vector<std::string> faults;
    for (const SimFaultEntry& fault : scenario.devices.at(0).faults)
        faults.push_back(fault.kind + "=" + std::to_string(fault.value));
    // The word stuck loads as 4294967295, the largest u32, and a fault without a value as 0. Two
    // faults of the same kind both stay, in the order written.
    EXPECT_EQ(faults,
              (std::vector<std::string>{"busy-polls=4294967295", "busy-polls=3", "open-fails=2", "control-fails=1",
                                        "plugin-fails=0", "short-transfer=0", "stall-in=0"}));
    // The word stuck is accepted for busy-polls but makes the whole scenario fail to load for
    // open-fails, which takes a count.
    EXPECT_FALSE(SimScenarioLoader::LoadText(
        R"(<quorvel-sim><device id="d"><fault kind="open-fails" value="stuck"/></device></quorvel-sim>)", "bad.xml",
        scenario, error));
}

// An HID unit with a link rate holds the sender for its report's bytes on the
// link, the part of a millisecond left over carried into the next report, and
// counts every output report it took.
TEST(SimHidPacingTest, AnOutputReportHoldsItsSenderForItsTimeOnTheLink)
{
    // This test has no fixture, so it sets up its own time scale, before the world that runs on
    // it.
    QvScopedTimeScale scale;
    QvSimTestWorld world(R"(<quorvel-sim>
<device id="unit">
  <usb vendor="0x046D" product="0xC52C" location="0x14500000" name="Paced"/>
  <hid in-size="8" out-size="8" link-bytes-per-second="8000"/>
</device>
</quorvel-sim>
)");
    ASSERT_TRUE(world.Started()) << world.Error();
    QvRunLoopThread loopThread;
    const std::shared_ptr<QvIOHIDDevice> device = QvIOHIDDevice::Create(QvIORegistry::Get().GetMatchingService(
        QvIOMatching::Class(kQvIOHIDDeviceClass).Set(kQvHIDProductID, std::uint64_t{0xC52C})));
    ASSERT_TRUE(device);
    // The echoes that come back; the counter outlives every delivery.
    auto echoes = std::make_shared<std::atomic<u32>>(0);
    // The device writes incoming reports into this buffer, so it is declared here to outlive the
    // registration and the open device.
    std::array<u8, 8> buffer{};
    device->RegisterInputReportCallback(buffer.data(), buffer.size(),
                                        [echoes](QvIOReturn, QvIOHIDReportType, u32, const u8*, size_t) { ++*echoes; });
    device->ScheduleWithRunLoop(loopThread.Loop());
    ASSERT_EQ(device->Open(kQvIOHIDOptionsNone), kQvIOReturnSuccess);
    const QvScopedClockLedger ledger;
    const std::vector<u8> half = {1, 2, 3, 4};  // half a millisecond at 8,000 bytes/s
    const std::vector<u8> whole = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Step {
        const std::vector<u8>* report;
        u64 sleptMs;  // by the sender, after the report
    };
    // The sleeps are totals. At 8 bytes a millisecond the reports take 0.5, 0.5, 1 and 0.5 ms, so
    // the running time is 0.5, 1, 2 and 2.5 ms, and its whole milliseconds are 0, 1, 2 and 2.
    const Step steps[] = {{&half, 0}, {&half, 1}, {&whole, 2}, {&half, 2}};
    // The ledger belongs to the calling thread, so sleeps on the loop thread do not enter the
    // difference.
    const u64 before = QvClock::ThisThreadLedger().sleptMs;
    for (const Step& step : steps) {
        ASSERT_EQ(device->SetReport(QvIOHIDReportType::kOutput, 0, step.report->data(), step.report->size()),
                  kQvIOReturnSuccess);
        EXPECT_EQ(QvClock::ThisThreadLedger().sleptMs - before, step.sleptMs);
    }
    // The unit returns one echo for each report, delivered on the loop thread; the wait ends when
    // all four have come.
    EXPECT_TRUE(QvWaitUntil([&] { return *echoes == std::size(steps); }));
    EXPECT_EQ(SimUsbBus::Current()->OutputCount("unit"), std::size(steps));
    ASSERT_EQ(device->Close(), kQvIOReturnSuccess);
}

}  // namespace
