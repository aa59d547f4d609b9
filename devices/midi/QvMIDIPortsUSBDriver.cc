/*
 * Runs MIDI input and output through the direct MIDI service of a device description instead of
 * platform ports. Open acquires the service and starts one direction on it, and Close stops that
 * direction and gives the service back, so acquisitions and releases stay paired. A non-null
 * service pointer, guarded by the port's lock, is what open means. Input arrives through static
 * callbacks that take no lock and look only at the atomics capturing and receiver; output calls
 * the service with the lock held.
 */
#include "QvMIDIPortsUSBDriver.h"

#include "QvDeviceCodes.h"
#include "QvDeviceControlBase.h"
#include "QvDeviceDescription.h"
#include "QvLockHold.h"
#include "QvMIDIOutPortCoreMIDI.h"
#include "services/QvDirectMidiService.h"

namespace {

// Service 1 of the description, acquired: null with the failure in result.
QvDirectMidiService* AcquireDirectMidi(QvDeviceDescription& description, QvResult& result)
{
    result = kQvErrFailure;
    QvBaseService* service = description.AcquireService(kQvServiceDirectMidi, &result);
    if (QvFailed(result))
        return nullptr;
    auto* midi = dynamic_cast<QvDirectMidiService*>(service);
    // A service of another type is released here, so a caller owes a release only when it gets a
    // non-null pointer. A null service reported as success also ends as kQvDevErrUnavailable.
    if (midi == nullptr) {
        if (service != nullptr)
            static_cast<void>(description.ReleaseService(kQvServiceDirectMidi));
        result = kQvDevErrUnavailable;
    }
    return midi;
}

// Fixed for both directions, whereas a platform port works its flags out from its name.
constexpr u32 kDriverPortFlags = kQvMIDIPortFlagPresent | kQvMIDIPortFlagQvUSB;

}  // namespace

// ---- in port

QvMIDIInPortUSBDriver::QvMIDIInPortUSBDriver(QvDeviceDescription* descriptionIn, QvStringEx nameIn)
    : description(descriptionIn), name(std::move(nameIn))
{
}

QvMIDIInPortUSBDriver::~QvMIDIInPortUSBDriver()
{
    static_cast<void>(Close());
}

QvStringEx QvMIDIInPortUSBDriver::GetName()
{
    return name;
}

bool QvMIDIInPortUSBDriver::IsOpen()
{
    QvLockHold hold(lock);
    return service != nullptr;
}

QvResult QvMIDIInPortUSBDriver::Open(IQvMIDIInputCallback* receiverIn)
{
    QvResult result = kQvOK;
    {
        QvLockHold hold(lock);
        // A port already open is left as it is: the receiver passed to this call is not stored.
        if (service != nullptr)
            return kQvOK;
        QvDirectMidiService* midi = AcquireDirectMidi(*description, result);
        if (midi == nullptr)
            return result;
        result = midi->OpenMidiIn(MIDIEventCallback, MIDISysExCallback, this);
        if (QvFailed(result)) {
            // The acquisition succeeded even though opening the input did not, so it must be given
            // back before leaving.
            static_cast<void>(description->ReleaseService(kQvServiceDirectMidi));
            return result;
        }
        service = midi;
    }
    // After an earlier Close the receiver is null until this store, so a callback that comes
    // before it returns without delivering.
    receiver.store(receiverIn);
    return result;
}

QvResult QvMIDIInPortUSBDriver::Close()
{
    // Both are cleared ahead of the lock and of CloseMidiIn because the callbacks read them
    // without locking; one that loads the receiver after this delivers nothing.
    capturing.store(false);
    receiver.store(nullptr);
    QvLockHold hold(lock);
    if (service == nullptr)
        return kQvOK;
    // The port ends up closed whatever CloseMidiIn returns: the service is still released and the
    // failure only passed on, so a second Close returns kQvOK.
    const QvResult result = service->CloseMidiIn();
    service = nullptr;
    static_cast<void>(description->ReleaseService(kQvServiceDirectMidi));
    return result;
}

QvResult QvMIDIInPortUSBDriver::BeginInputCapture()
{
    QvLockHold hold(lock);
    if (service == nullptr)
        return kQvMIDIErrNotOpen;
    // Only the flag changes; the service got its callbacks in Open, and they drop their input
    // while this is false.
    capturing.store(true);
    return kQvOK;
}

QvResult QvMIDIInPortUSBDriver::StopInputCapture()
{
    QvLockHold hold(lock);
    if (service == nullptr)
        return kQvMIDIErrNotOpen;
    capturing.store(false);
    return kQvOK;
}

u32 QvMIDIInPortUSBDriver::GetDescriptorFlags()
{
    return kDriverPortFlags;
}

u32 QvMIDIInPortUSBDriver::GetQvUSBDriverID()
{
    return description != nullptr ? description->GetProductID() : 0;
}

void QvMIDIInPortUSBDriver::MIDIEventCallback(u32 packedEvent, void* context)
{
    auto* port = static_cast<QvMIDIInPortUSBDriver*>(context);
    // Loaded once, so that the null test and the call use the same pointer even if Close clears
    // receiver in between.
    IQvMIDIInputCallback* const to = port->receiver.load();
    if (!port->capturing.load() || to == nullptr)
        return;
    // The status sits in the top byte: 0x903C4000 unpacks to 90, 3C, 40, and the lowest byte is
    // ignored.
    const _QvMIDIEvent event{u8(packedEvent >> 24), u8(packedEvent >> 16), u8(packedEvent >> 8), 0};
    static_cast<void>(to->ProcMIDIEvent(port, event));
}

void QvMIDIInPortUSBDriver::MIDISysExCallback(const u8* bytes, u32 length, void* context)
{
    auto* port = static_cast<QvMIDIInPortUSBDriver*>(context);
    IQvMIDIInputCallback* const to = port->receiver.load();
    if (!port->capturing.load() || to == nullptr)
        return;
    static_cast<void>(to->ProcSysexMessage(port, bytes, length));
}

// ---- out port

QvMIDIOutPortUSBDriver::QvMIDIOutPortUSBDriver(QvDeviceDescription* descriptionIn, QvStringEx nameIn)
    : description(descriptionIn), name(std::move(nameIn))
{
}

QvMIDIOutPortUSBDriver::~QvMIDIOutPortUSBDriver()
{
    static_cast<void>(Close());
}

QvStringEx QvMIDIOutPortUSBDriver::GetName()
{
    return name;
}

bool QvMIDIOutPortUSBDriver::IsOpen()
{
    QvLockHold hold(lock);
    return service != nullptr;
}

QvResult QvMIDIOutPortUSBDriver::Open()
{
    QvLockHold hold(lock);
    if (service != nullptr)
        return kQvOK;
    QvResult result = kQvOK;
    QvDirectMidiService* midi = AcquireDirectMidi(*description, result);
    if (midi == nullptr)
        return result;
    result = midi->OpenMidiOut();
    if (QvFailed(result)) {
        static_cast<void>(description->ReleaseService(kQvServiceDirectMidi));
        return result;
    }
    // Set only after OpenMidiOut succeeded, so the send methods cannot find a service whose output
    // was refused.
    service = midi;
    return result;
}

QvResult QvMIDIOutPortUSBDriver::Close()
{
    QvLockHold hold(lock);
    if (service == nullptr)
        return kQvOK;
    const QvResult result = service->CloseMidiOut();
    service = nullptr;
    static_cast<void>(description->ReleaseService(kQvServiceDirectMidi));
    return result;
}

QvResult QvMIDIOutPortUSBDriver::SendSysEx(const u8* data, u32 length)
{
    // Held across the send, so a Close on another thread waits and cannot release the service
    // while it is in use.
    QvLockHold hold(lock);
    if (service == nullptr)
        return kQvMIDIErrNotOpen;
    return service->SendMIDIBytes(data, length);
}

QvResult QvMIDIOutPortUSBDriver::SendEvent(const _QvMIDIEvent& event)
{
    // The status is checked before the port, so a bad one gives kQvMIDIErrInvalidParameter even
    // when the port is closed. For C0 05 the length is 2, and data2 stays unsent.
    const u32 length = QvMIDIOutPortCoreMIDI::ShortMessageLength(event.status);
    if (length == 0)
        return kQvMIDIErrInvalidParameter;
    const u8 bytes[3] = {event.status, event.data1, event.data2};
    QvLockHold hold(lock);
    if (service == nullptr)
        return kQvMIDIErrNotOpen;
    return service->SendMIDIBytes(bytes, length);
}

u32 QvMIDIOutPortUSBDriver::GetDescriptorFlags()
{
    return kDriverPortFlags;
}

u32 QvMIDIOutPortUSBDriver::GetQvUSBDriverID()
{
    // Needs no open port, since the id comes from the description and not the service; 0 means
    // there is no description.
    return description != nullptr ? description->GetProductID() : 0;
}
