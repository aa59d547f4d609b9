// QvStelkoControlMac: the control of a device with a secure element opened
// directly over USB (the plain USB devices of the secure-element set).
// Service 0 is the secure element over the USB device, service 1 the MIDI
// over the first interface's pipes (QvDirectMidiMac, alternate setting 5).
// Its ESN is read from the secure element and its unique id is
// "Quorvel <name>: <ESN, at least 8 decimal digits>". Threads as QvDeviceControlBaseMac.
#pragma once

#include "QvDirectUSBControlMac.h"

class QvStelkoControlMac final : public QvDirectUSBControlMac {
public:
    static constexpr u8 kMidiAlternateSetting = 5;
    // Where the secure element keeps the ESN, 4 bytes little-endian.
    static constexpr u32 kESNAddress = 0x80D0;

    explicit QvStelkoControlMac(std::shared_ptr<QvIORegistryEntry> service);

    // The USB set-up, service 0, then the ESN and unique id, whose failure
    // leaves the ESN 0 and is not answered: the set-up's result.
    [[nodiscard]] QvResult Init() override;

    // Reads the ESN through service 0: 0, or kQvDevErrReadRefused (or the
    // service's code) with the ESN left as it was.
    [[nodiscard]] QvResult GetESNfromDevice();
    // The ESN, then the unique id from the name and the ESN; the ESN's result.
    [[nodiscard]] QvResult GetUniqueIDfromDevice();

protected:
    std::unique_ptr<QvDirectMidiMac> MakeDirectMidi(QvIOUSBInterface& usbInterface) override;
};
