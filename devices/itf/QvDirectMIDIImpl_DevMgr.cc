/*
 * Bridges the MIDI service's callbacks to the caller's. Opening input stores the caller's
 * callbacks and context here and registers two static functions with this object as their context;
 * these hand each arriving message on. A flag for each direction refuses a second open and tells
 * the last Close what is still to be shut. Sending uses none of this state.
 */
#include "itf/QvDirectMIDIImpl_DevMgr.h"

#include "QvDeviceCodes.h"
#include "QvDeviceControlBase.h"
#include "QvMIDICodes.h"
#include "services/QvDirectMidiService.h"

QvDirectMIDIImpl_DevMgr::QvDirectMIDIImpl_DevMgr(QvDeviceDescription* description,
                                                 std::shared_ptr<QvInterfaceInstance> record)
    : QvSharedCountItf(std::move(record)), services(description, {kQvServiceDirectMidi})
{
}

QvDirectMIDIImpl_DevMgr::~QvDirectMIDIImpl_DevMgr()
{
    // Goes through this class's own Close, so the last round also shuts MIDI input; the service
    // holds a bare pointer to this object.
    while (services.OpenCount() > 0)
        static_cast<void>(Close());
}

QvResult QvDirectMIDIImpl_DevMgr::Open()
{
    return services.Open();
}

QvResult QvDirectMIDIImpl_DevMgr::Close()
{
    // Passed in as a step to run while the service can still be looked up: CloseMIDIIn and
    // CloseMIDIOut return early without it and would leave their flags set.
    return services.Close([this] {
        // The service goes with this close: its answers change nothing here.
        if (inputOpen)
            static_cast<void>(CloseMIDIIn());
        if (outputOpen)
            static_cast<void>(CloseMIDIOut());
    });
}

QvDirectMidiService* QvDirectMIDIImpl_DevMgr::Midi() const
{
    return services.Get<QvDirectMidiService>(0);
}

QvResult QvDirectMIDIImpl_DevMgr::OpenMIDIIn(ShortMessageCallback shortIn, SysExCallback sysExIn, void* context)
{
    if (inputOpen)
        return kQvMIDIErrPortInUse;
    QvDirectMidiService* midi = Midi();
    if (!midi)
        return kQvDevErrUnavailable;
    // Stored first: input may arrive before OpenMidiIn returns.
    shortCallback = shortIn;
    sysExCallback = sysExIn;
    callbackContext = context;
    const QvResult result = midi->OpenMidiIn(&ShortMessageIn, &SysExIn, this);
    if (QvSucceeded(result)) {
        inputOpen = true;
    } else {
        // A refused open leaves nothing behind, and since inputOpen is still false the caller may
        // try again.
        shortCallback = nullptr;
        sysExCallback = nullptr;
        callbackContext = nullptr;
    }
    return result;
}

QvResult QvDirectMIDIImpl_DevMgr::OpenMIDIOut()
{
    if (outputOpen)
        return kQvMIDIErrPortInUse;
    QvDirectMidiService* midi = Midi();
    if (!midi)
        return kQvDevErrUnavailable;
    const QvResult result = midi->OpenMidiOut();
    outputOpen = QvSucceeded(result);
    return result;
}

QvResult QvDirectMIDIImpl_DevMgr::CloseMIDIIn()
{
    QvDirectMidiService* midi = Midi();
    if (!midi)
        return kQvDevErrUnavailable;
    // The service closes input before the fields are cleared, because its thread reads them
    // without a lock.
    const QvResult result = midi->CloseMidiIn();
    inputOpen = false;
    shortCallback = nullptr;
    sysExCallback = nullptr;
    callbackContext = nullptr;
    return result;
}

QvResult QvDirectMIDIImpl_DevMgr::CloseMIDIOut()
{
    QvDirectMidiService* midi = Midi();
    if (!midi)
        return kQvDevErrUnavailable;
    const QvResult result = midi->CloseMidiOut();
    outputOpen = false;
    return result;
}

QvResult QvDirectMIDIImpl_DevMgr::SendMIDIBytes(const u8* bytes, u32 length)
{
    return QvForward(Midi(), &QvDirectMidiService::SendMIDIBytes, bytes, length);
}

void QvDirectMIDIImpl_DevMgr::ShortMessageIn(u32 message, void* self)
{
    const auto* object = static_cast<const QvDirectMIDIImpl_DevMgr*>(self);
    // The status is the top byte and the lowest byte is dropped: 0x903C6400 arrives as 0x90, 0x3C,
    // 0x64.
    if (object->shortCallback)
        object->shortCallback(u8(message >> 24), u8(message >> 16), u8(message >> 8), object->callbackContext);
}

void QvDirectMIDIImpl_DevMgr::SysExIn(const u8* bytes, u32 length, void* self)
{
    const auto* object = static_cast<const QvDirectMIDIImpl_DevMgr*>(self);
    if (object->sysExCallback)
        object->sysExCallback(bytes, length, object->callbackContext);
}
