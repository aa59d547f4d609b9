// QvKIOMIDI: the user client of the kernel MIDI sub-service for one of its
// ports (0-4, fixed at construction): opens and closes MIDI input and
// output, and sends bytes as whole messages, assembled by its own route
// parser. Owned by the kernel direct MIDI service, which registers it on its
// I/O thread's loop; there device MIDI arrives, one whole message per
// notification: args[0] the address of the bytes, args[1] their count.
#pragma once

#include "kio/QvKIORunLoopAsync.h"

#include "QvMidiRouteAndParse.h"

#include <cstddef>

class QvKIOMIDI : public QvKIORunLoopAsync {
public:
    enum Selector : u32 {
        kCloseMIDIIn = 3,
        kOpenMIDIOut = 4,
        kCloseMIDIOut = 5,
        kSendBytes = 6,
        kOpenMIDIIn = 7,
    };

    explicit QvKIOMIDI(u8 port);

    u8 Port() const { return port; }

    // Calls go to the driver whatever the client's state; true when the call
    // answered 0.

    // Asynchronous: needs RegisterOnRunLoop first.
    [[nodiscard]] virtual bool OpenMIDIIn(QvKIOCallback callback, void* context);
    [[nodiscard]] virtual bool CloseMIDIIn();
    [[nodiscard]] virtual bool OpenMIDIOut();
    [[nodiscard]] virtual bool CloseMIDIOut();
    // One call per message the parser completes from the bytes. False for
    // null bytes; true for length 0, or when the last call made answered 0
    // or none was made.
    [[nodiscard]] virtual bool SendBytes(const u8* bytes, std::size_t length);

private:
    const u8 port;
    QvMidiRPEvent event;
    QvMidiRouteAndParse parser;
};
