// The two ports of the driver MIDI system, over one device description's
// direct MIDI service (service 1), which each port acquires at Open and
// releases at Close. Made by QvMIDISys_USBDriver's acquire calls and deleted
// by its release calls, which close them first. Open, Close and sends are
// serialised by the port's lock; input arrives on the service's thread,
// without that lock, and reaches the receiver only while capturing (the flag
// and the receiver are atomics). Descriptor flags are always 3; the driver id
// is the description's USB product id.
#pragma once

#include "IQvMIDISys.h"
#include "QvLock.h"

#include <atomic>

class QvDeviceDescription;
class QvDirectMidiService;

class QvMIDIInPortUSBDriver : public IQvMIDIInPort {
public:
    QvMIDIInPortUSBDriver(QvDeviceDescription* description, QvStringEx name);
    // Closes.
    ~QvMIDIInPortUSBDriver() override;
    QvMIDIInPortUSBDriver(const QvMIDIInPortUSBDriver&) = delete;
    QvMIDIInPortUSBDriver& operator=(const QvMIDIInPortUSBDriver&) = delete;

    QvStringEx GetName() override;
    bool IsOpen() override;
    // 0 when open already; else acquires service 1 (its failure, or
    // kQvDevErrUnavailable without a service) and opens its input.
    [[nodiscard]] QvResult Open(IQvMIDIInputCallback* receiver) override;
    // Stops delivery, closes the service's input (its result) and releases
    // the service. 0 when not open.
    [[nodiscard]] QvResult Close() override;
    // kQvMIDIErrNotOpen when not open.
    [[nodiscard]] QvResult BeginInputCapture() override;
    [[nodiscard]] QvResult StopInputCapture() override;
    u32 GetDescriptorFlags() override;
    u32 GetQvUSBDriverID() override;

    // The service's callbacks, on its input thread.
    static void MIDIEventCallback(u32 packedEvent, void* port);
    static void MIDISysExCallback(const u8* bytes, u32 length, void* port);

private:
    QvDeviceDescription* const description;
    const QvStringEx name;
    QvLock lock;
    QvDirectMidiService* service = nullptr;  // under the lock; null: not open
    std::atomic<bool> capturing{false};
    std::atomic<IQvMIDIInputCallback*> receiver{nullptr};
};

class QvMIDIOutPortUSBDriver : public IQvMIDIOutPort {
public:
    QvMIDIOutPortUSBDriver(QvDeviceDescription* description, QvStringEx name);
    // Closes.
    ~QvMIDIOutPortUSBDriver() override;
    QvMIDIOutPortUSBDriver(const QvMIDIOutPortUSBDriver&) = delete;
    QvMIDIOutPortUSBDriver& operator=(const QvMIDIOutPortUSBDriver&) = delete;

    QvStringEx GetName() override;
    bool IsOpen() override;
    // 0 when open already; else acquires service 1 (its failure, or
    // kQvDevErrUnavailable without a service) and opens its output.
    [[nodiscard]] QvResult Open() override;
    // Closes the service's output (its result) and releases the service.
    // 0 when not open.
    [[nodiscard]] QvResult Close() override;
    // The service's answer; kQvMIDIErrNotOpen when not open.
    [[nodiscard]] QvResult SendSysEx(const u8* data, u32 length) override;
    // 1 to 3 bytes as the status says (kQvMIDIErrInvalidParameter for a
    // status that starts none); kQvMIDIErrNotOpen when not open.
    [[nodiscard]] QvResult SendEvent(const _QvMIDIEvent& event) override;
    u32 GetDescriptorFlags() override;
    u32 GetQvUSBDriverID() override;

private:
    QvDeviceDescription* const description;
    const QvStringEx name;
    QvLock lock;
    QvDirectMidiService* service = nullptr;  // under the lock; null: not open
};
