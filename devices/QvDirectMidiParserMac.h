// The input parser of the plain USB direct MIDI object: cuts the device's
// bytes into messages and hands a short message to the short-message callback
// as one packed word (first byte in bits 24-31) and a SysEx message to the
// SysEx callback, in chunks of up to 256 bytes when it is longer. In OTP mode
// it passes only channel messages on MIDI channel 3, as channel 1, until the
// device identifies itself as family 3, model 2. Created by its owner when
// MIDI input opens and fed on the owner's I/O thread, where the callbacks run.
#pragma once

#include "QvMidiCallbacks.h"
#include "QvMidiParser.h"

class QvDirectMidiParserMac : public QvMidiParser {
public:
    // Either callback may be null.
    QvDirectMidiParserMac(QvMidiShortMessageCallback shortMessageCallback, QvMidiSysExCallback sysExCallback,
                          void* context, bool otpMode);

    void EmitPacketList(u8 cable, MIDIPacketList& list) override;

private:
    // Leaves OTP mode for good on the identity reply of family 3, model 2.
    void CheckForOTPMode(const MIDIPacket& packet);

    QvMidiShortMessageCallback shortMessageCallback;
    QvMidiSysExCallback sysExCallback;
    void* context;
    bool otpMode;
    // The SysEx callback took the first chunk of a SysEx that has more to come.
    bool deliveringSysEx = false;
};
