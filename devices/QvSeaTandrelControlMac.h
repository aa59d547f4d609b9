// QvSeaTandrelControlMac: the control of the guitar interface box (USB
// product 0x534D), opened directly. Service 0 is its secure element over the
// USB device, service 1 its MIDI over the first interface's pipes
// (QvSTDirectMidiMac, alternate setting 1). Its unique id is its name, a
// colon and its serial-number string descriptor. Threads as QvDeviceControlBaseMac.
#pragma once

#include "QvDirectUSBControlMac.h"

class QvSeaTandrelControlMac final : public QvDirectUSBControlMac {
public:
    static constexpr u16 kProductId = 0x534D;
    static constexpr u8 kMidiAlternateSetting = 1;
    // The most the serial-number request asks for.
    static constexpr u16 kSerialRequestLength = 32;

    explicit QvSeaTandrelControlMac(std::shared_ptr<QvIORegistryEntry> service);

    // The USB set-up, service 0, then the unique id: its result.
    [[nodiscard]] QvResult Init() override;

    // "name:" and the low byte of each character of the serial-number
    // string descriptor (as Latin-1). A refused request leaves "name:" and
    // answers the translated result (kQvDevErrIOFailed by default).
    [[nodiscard]] QvResult GetUniqueIDfromDevice();

protected:
    std::unique_ptr<QvDirectMidiMac> MakeDirectMidi(QvIOUSBInterface& usbInterface) override;
};
