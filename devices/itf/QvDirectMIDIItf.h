// QvDirectMIDIItf: MIDI to and from a driver-served USB device, or the guitar
// attached to it, without the platform MIDI services (types 261 and 262 of
// the device objects). Input arrives on the MIDI service's thread through the
// caller's two callbacks; sends run on the caller's thread. Obtained from a
// device object with one reference and released by its holder (see
// QvDeviceItf); one thread at a time opens, uses and closes it.
#pragma once

#include "usb/QvDeviceItf.h"

class QvDirectMIDIItf : public QvDeviceItf {
public:
    // A short message as its three bytes.
    using ShortMessageCallback = void (*)(u8 status, u8 data1, u8 data2, void* context);
    using SysExCallback = void (*)(const u8* bytes, u32 length, void* context);

    // kQvMIDIErrPortInUse when input is already open. Either callback may be null.
    [[nodiscard]] virtual QvResult OpenMIDIIn(ShortMessageCallback shortCallback, SysExCallback sysExCallback,
                                              void* context) = 0;
    // kQvMIDIErrPortInUse when output is already open.
    [[nodiscard]] virtual QvResult OpenMIDIOut() = 0;
    // Input counts as closed afterwards, whatever the service answered.
    [[nodiscard]] virtual QvResult CloseMIDIIn() = 0;
    [[nodiscard]] virtual QvResult CloseMIDIOut() = 0;
    [[nodiscard]] virtual QvResult SendMIDIBytes(const u8* bytes, u32 length) = 0;
};
