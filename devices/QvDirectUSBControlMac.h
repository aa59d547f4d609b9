// QvDirectUSBControlMac: what the two controls of USB devices opened directly
// share: service 0, the secure element over the USB device (made by Init),
// and service 1, a direct MIDI object over the first interface, made at its
// first use and deleted at its last release. The subclass names the MIDI
// object. Threads as QvDeviceControlBaseMac.
#pragma once

#include "QvDeviceControlBaseMac.h"

#include <memory>

class QvDirectMidiMac;

class QvDirectUSBControlMac : public QvDeviceControlBaseMac {
public:
    using QvDeviceControlBaseMac::QvDeviceControlBaseMac;

    // The USB set-up; on success service 0 over the device, slot 1 empty.
    [[nodiscard]] QvResult Init() override;
    // Deletes the services of slots 0 and 1 not in use, then the base's.
    [[nodiscard]] QvResult Destroy() override;

    // Services 0 and 1.
    bool IsServiceSupported(u32 id) override;
    // Service 1 at its first use: the MIDI object, kept when its Init
    // succeeds (else kQvDevErrUnavailable).
    QvBaseService* AcquireService(u32 id, QvResult* status) override;
    // Deletes the MIDI object at its last release.
    [[nodiscard]] QvResult ReleaseService(u32 id) override;

protected:
    // A new MIDI object over the interface (not yet initialised).
    virtual std::unique_ptr<QvDirectMidiMac> MakeDirectMidi(QvIOUSBInterface& usbInterface) = 0;
};
