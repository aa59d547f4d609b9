/*
 * Opens and closes the MIDI directions and turns a byte stream into whole-message driver calls.
 * The parser writes into event, which SendBytes passes on as the block. Both are members and
 * SendBytes does not reset them on entry, so a message may span two calls.
 */
#include "kio/QvKIOMIDI.h"

QvKIOMIDI::QvKIOMIDI(u8 midiPort) : port(midiPort)
{
    parser.Init(&event);
    parser.DisablePartialSysex();
}

bool QvKIOMIDI::OpenMIDIIn(QvKIOCallback callback, void* context)
{
    const u64 in[] = {port};
    return CallAsync(kOpenMIDIIn, callback, context, in) == kQvIOReturnSuccess;
}

bool QvKIOMIDI::CloseMIDIIn()
{
    return CallScalar(kCloseMIDIIn) == kQvIOReturnSuccess;
}

bool QvKIOMIDI::OpenMIDIOut()
{
    return CallScalar(kOpenMIDIOut) == kQvIOReturnSuccess;
}

bool QvKIOMIDI::CloseMIDIOut()
{
    return CallScalar(kCloseMIDIOut) == kQvIOReturnSuccess;
}

bool QvKIOMIDI::SendBytes(const u8* bytes, std::size_t length)
{
    if (bytes == nullptr)
        return false;
    QvIOReturn last = kQvIOReturnSuccess;
    for (std::size_t i = 0; i < length; ++i) {
        if (parser.Process(bytes[i])) {
            last = CallMethod(kSendBytes, {.blockIn = event.Data(), .blockInSize = event.Size()});
            parser.Reset(false);
        } else if (event.AvalibleSpace() == 0) {
            // The event is full without a complete message, so the parser starts over.
            parser.Reset(true);
        }
    }
    return last == kQvIOReturnSuccess;
}
