// The direct MIDI services of a driver-served device, each made and wired as
// its device control does, over the simulated world's driver: the kernel
// object alone (its MIDI sub-service carries output and input), the kernel
// object on the device's driver message pipe, and the guitar interface's
// serial-interface object on the pipe. The rig owns the pipe and the object
// and lets the object go first. The device of a world from DriverMidiScenario
// is "dev". On the test's main thread.
#pragma once

#include "QvDrvMsgServiceMac.h"
#include "services/QvDirectMidiMac_SPSI.h"
#include "services/QvKDirectMidiServiceMac_ch.h"
#include "services/QvKernelDirectMidiServiceMac.h"

#include "QvIOUSB.h"
#include "QvMidiInbox.h"
#include "QvWaitUntil.h"
#include "SimDriverMessages.h"
#include "SimKernelDriver.h"
#include "SimUsbBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qvmiditest {

enum class DriverMidiPath { kKernelClient, kKernelPipe, kSerialInterface };

inline constexpr char kDriverMidiDevice[] = "dev";
inline constexpr u32 kDriverMidiAppId = 0x7D010006;

// A world with the device "dev" for the path, whose MIDI unit (the guitar
// interface's on the serial path) has the attributes given.
inline std::string DriverMidiScenario(DriverMidiPath path, const std::string& midiAttributes)
{
    const bool serial = path == DriverMidiPath::kSerialInterface;
    const std::string midi = "<midi " + midiAttributes + "/>";
    return std::string("<quorvel-sim>\n<device id=\"") + kDriverMidiDevice + "\">\n  <usb product=\"" +
           (serial ? "0x414B" : "0x4141") +
           "\" location=\"0x14100000\" name=\"Quorvel Studio\" served=\"driver\"/>\n"
           "  <driver unique-id=\"QV-MIDI-0001\" driver-id=\"5\"/>\n  " +
           (serial ? "<guitar-interface>" + midi + "</guitar-interface>" : midi) + "\n</device>\n</quorvel-sim>\n";
}

inline SimDriverMessages& DriverMessagesHost()
{
    return dynamic_cast<SimDriverMessages&>(SimKernelDriver::Of(kDriverMidiDevice)->MessageHandler());
}

// How many registrations of a flag the device's driver holds.
inline size_t DriverRegistrations(u8 flag)
{
    const std::vector<SimDriverMessages::Registration> all = DriverMessagesHost().Registrations();
    return size_t(std::count_if(all.begin(), all.end(),
                                [flag](const SimDriverMessages::Registration& r) { return r.flag == flag; }));
}

// A SysEx of size bytes: F0, then 0x11 bytes, then F7.
inline std::vector<u8> FilledSysEx(size_t size)
{
    std::vector<u8> message(size, 0x11);
    message.front() = 0xF0;
    message.back() = 0xF7;
    return message;
}

class DriverMidiRig {
public:
    explicit DriverMidiRig(DriverMidiPath path, bool wirePipe = true)
    {
        const std::shared_ptr<SimKernelDriver> driver = SimKernelDriver::Of(kDriverMidiDevice);
        if (driver == nullptr) {
            ADD_FAILURE() << "no driver for the device";
            return;
        }
        if (path != DriverMidiPath::kKernelClient && wirePipe) {
            pipe = std::make_unique<QvDrvMsgServiceMac>(driver->SubServiceEntry(kSimDriverMessages), kDriverMidiAppId);
            EXPECT_EQ(pipe->Init(0x4141), kQvOK);
        }
        switch (path) {
        case DriverMidiPath::kKernelClient:
            midi = std::make_unique<QvKernelDirectMidiServiceMac>(driver->SubServiceEntry(kSimDriverMidi),
                                                                  kDriverMidiAppId);
            break;
        case DriverMidiPath::kKernelPipe: {
            auto kernel =
                std::make_unique<QvKDirectMidiServiceMac_ch>(driver->SubServiceEntry(kSimDriverMidi), kDriverMidiAppId);
            if (pipe) {
                kernel->InitDrvMsg(pipe.get());
                pipe->SetKernelDirectMidi(kernel.get());
            }
            midi = std::move(kernel);
            break;
        }
        case DriverMidiPath::kSerialInterface: {
            interface = GuitarInterface();
            if (!interface)
                return;
            auto serial = std::make_unique<QvDirectMidiMac_SPSI>(interface.get());
            if (pipe) {
                EXPECT_EQ(serial->InitDrvMsg(pipe.get()), kQvOK);
                pipe->SetLyrantDirectMidi(serial.get());
            }
            EXPECT_EQ(serial->Init(), kQvOK);
            midi = std::move(serial);
            break;
        }
        }
    }
    ~DriverMidiRig()
    {
        midi.reset();
        pipe.reset();
    }
    DriverMidiRig(const DriverMidiRig&) = delete;
    DriverMidiRig& operator=(const DriverMidiRig&) = delete;

    bool Made() const { return midi != nullptr; }
    QvDirectMidiService& Midi() { return *midi; }
    QvDrvMsgServiceMac* Pipe() { return pipe.get(); }
    // Lets the object go, before the pipe as a control does.
    void DropMidi() { midi.reset(); }
    // Closes and deletes the pipe under the object, as only a fault would.
    void DropPipe() { pipe.reset(); }

    // The pipe's I/O thread: a probe callback registered on the pipe gets a
    // device packet from the driver there.
    std::thread::id PipeThread()
    {
        Probed(std::nullopt);
        EXPECT_EQ(pipe->OpenPipe(&Probe), kQvOK);
        EXPECT_GT(DriverMessagesHost().SendDevicePacket(std::vector<u8>{0x01, 0x00, 0x0A, 0x02}), 0u);
        EXPECT_TRUE(QvWaitUntil([] { return Probed().has_value(); }));
        EXPECT_EQ(pipe->UnRegisterCallback(&Probe, nullptr, 0), kQvOK);
        EXPECT_EQ(pipe->ClosePipe(), 1);
        return Probed().value_or(std::thread::id());
    }

private:
    static std::shared_ptr<QvIOUSBInterface> GuitarInterface()
    {
        const std::shared_ptr<QvIORegistryEntry> device = SimUsbBus::Current()->DeviceEntry(kDriverMidiDevice);
        if (device == nullptr) {
            ADD_FAILURE() << "the device is not on the bus";
            return nullptr;
        }
        for (const std::shared_ptr<QvIORegistryEntry>& child : device->Children()) {
            std::shared_ptr<QvIOUSBInterface> interface;
            if (child->ClassName() == kQvIOUSBInterfaceClass &&
                QvIOUSBInterface::Create(child, interface) == kQvIOReturnSuccess)
                return interface;
        }
        ADD_FAILURE() << "the device has no guitar interface";
        return nullptr;
    }

    // The thread the probe ran on, kept for one rig at a time.
    struct ProbeRecord {
        std::mutex mutex;
        std::optional<std::thread::id> thread;
    };
    static ProbeRecord& Record()
    {
        static ProbeRecord record;
        return record;
    }
    static void Probed(std::optional<std::thread::id> thread)
    {
        const std::lock_guard<std::mutex> hold(Record().mutex);
        Record().thread = thread;
    }
    static std::optional<std::thread::id> Probed()
    {
        const std::lock_guard<std::mutex> hold(Record().mutex);
        return Record().thread;
    }
    static void Probe(eQvDrvMsg, void*, u32, const void* const*, const u32*) { Probed(std::this_thread::get_id()); }

    std::unique_ptr<QvDrvMsgServiceMac> pipe;
    std::shared_ptr<QvIOUSBInterface> interface;
    std::unique_ptr<QvDirectMidiService> midi;
};

}  // namespace qvmiditest
