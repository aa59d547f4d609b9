// Service 1: MIDI between the programs and one device without the platform
// MIDI services, over the device's USB interrupt pipes, the kernel driver's
// MIDI sub-service or driver messages. Input opens with two callbacks, which
// each implementation calls on its I/O thread (or the driver message pipe's);
// sends run on the caller's thread. Owned by the device's control.
#pragma once

#include "services/QvBaseService.h"

#include "QvMidiCallbacks.h"
#include "QvTypes.h"

class QvDirectMidiService : public QvBaseService {
public:
    // Either callback may be null.
    [[nodiscard]] virtual QvResult OpenMidiIn(QvMidiShortMessageCallback shortMessageCallback,
                                              QvMidiSysExCallback sysExCallback, void* context) = 0;
    [[nodiscard]] virtual QvResult OpenMidiOut() = 0;
    [[nodiscard]] virtual QvResult CloseMidiIn() = 0;
    [[nodiscard]] virtual QvResult CloseMidiOut() = 0;
    [[nodiscard]] virtual QvResult SendMIDIBytes(const u8* bytes, u32 length) = 0;
};
