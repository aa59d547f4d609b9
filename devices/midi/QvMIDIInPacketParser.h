// Splits the platform's MIDI packets into SysEx pieces and short messages for
// an in port's receiver. A SysEx spread over packets arrives as one piece per
// packet; a real-time byte (F8-FF) is delivered as its own event wherever it
// comes, and inside a SysEx it ends the piece before it, a new piece starting
// after it, so pieces hold only SysEx bytes. Channel messages follow running
// status; system common messages (F1-F6) are dropped with their data. Owned
// by an in port (or a test); one thread at a time.
#pragma once

#include "IQvMIDISys.h"
#include "QvMidiPlatform.h"

class QvMIDIInPacketParser {
public:
    // Parses one packet, delivering to the receiver (with port as the
    // sender) when it is not null; without one the state still follows the
    // bytes.
    void Parse(const QvMidiPlatformPacket& packet, IQvMIDIInputCallback* receiver, IQvMIDIInPort* port);
    // Forgets any open SysEx and short message.
    void Reset();

private:
    // The event of the short message collected so far, when it is whole.
    bool IsShortMsgComplete(_QvMIDIEvent& event) const;

    u8 runningStatus = 0;
    u8 currentStatus = 0;
    u8 data[2] = {};
    u32 count = 0;  // bytes of the current short message, its status included
    bool sysExOpen = false;
};
