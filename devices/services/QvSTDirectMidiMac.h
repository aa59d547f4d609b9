// QvSTDirectMidiMac: the direct MIDI service of the guitar box and of the
// guitar interfaces on pipes (alternate setting 1). As QvDirectMidiMac, but
// its input goes through a route parser that keeps running status between
// messages and hands long SysEx messages on in pieces of up to 256 bytes.
// Threads and ownership as QvDirectMidiMac: the callbacks run on the I/O
// thread.
#pragma once

#include "services/QvDirectMidiMac.h"

#include "QvMidiRouteAndParse.h"

class QvSTDirectMidiMac : public QvDirectMidiMac {
public:
    QvSTDirectMidiMac(QvIOUSBInterface* interface, u8 alternateSetting);
    // Ends I/O before the parser goes.
    ~QvSTDirectMidiMac() override;

    [[nodiscard]] QvResult OpenMidiIn(QvMidiShortMessageCallback shortMessageCallback,
                                      QvMidiSysExCallback sysExCallback, void* context) override;

    // Feeds bytes to the route parser and delivers each completed message
    // while input is open: SysEx (or any message when no short-message
    // callback is set) to the SysEx callback, the rest packed into a word.
    void HandleInput(const u8* bytes, u32 count);

protected:
    void HandleInput(IOBuffer& buffer, u32 count) override;

private:
    void Deliver();

    // Guarded by the delivery lock.
    QvMidiShortMessageCallback shortMessageCallback = nullptr;
    QvMidiSysExCallback sysExCallback = nullptr;
    void* context = nullptr;
    QvMidiRPEvent event;
    QvMidiRouteAndParse router;
};
