/*
 * Manages the two service slots of a directly opened USB device. The secure element lives from
 * Init to Destroy, while the MIDI object is made and deleted with its use count, under the
 * control's lock.
 */
#include "QvDirectUSBControlMac.h"

#include "QvDeviceCodes.h"

#include "QvLockHold.h"
#include "services/QvDirectMidiMac.h"
#include "services/QvStelkoServiceMac.h"

QvResult QvDirectUSBControlMac::Init()
{
    const QvResult result = QvDeviceControlBaseMac::Init();
    if (QvFailed(result))
        return result;
    QvLockHold hold(lock);
    DeleteService(kQvServiceSecureElement);
    // Needs the base's Init to have succeeded, since it takes the device from it.
    services[kQvServiceSecureElement] = std::make_unique<QvStelkoServiceMac>(device.get(), &open);
    DeleteService(kQvServiceDirectMidi);
    return kQvOK;
}

QvResult QvDirectUSBControlMac::Destroy()
{
    {
        QvLockHold hold(lock);
        for (const u32 id : {kQvServiceSecureElement, kQvServiceDirectMidi}) {
            // A service still in use is left for the base's Destroy to deal with.
            if (useCounts[id] == 0)
                DeleteService(id);
        }
    }
    return QvDeviceControlBaseMac::Destroy();
}

bool QvDirectUSBControlMac::IsServiceSupported(u32 id)
{
    return id == kQvServiceSecureElement || id == kQvServiceDirectMidi;
}

QvBaseService* QvDirectUSBControlMac::AcquireService(u32 id, QvResult* status)
{
    QvLockHold hold(lock);
    if (id == kQvServiceDirectMidi && useCounts[id] == 0) {
        DeleteService(id);
        if (interface) {
            std::unique_ptr<QvDirectMidiMac> midi = MakeDirectMidi(*interface);
            // When Init fails the slot stays empty, and the base's AcquireService reports that to
            // the caller.
            if (QvSucceeded(midi->Init()))
                services[id] = std::move(midi);
        }
    }
    return QvDeviceControlBaseMac::AcquireService(id, status);
}

QvResult QvDirectUSBControlMac::ReleaseService(u32 id)
{
    QvLockHold hold(lock);
    if (!HasUse(id))
        return kQvDevErrUnavailable;
    // The secure element stays in its slot after its last release, ready for the next use.
    if (DropUse(id) && id == kQvServiceDirectMidi)
        DeleteService(id);
    return kQvOK;
}
