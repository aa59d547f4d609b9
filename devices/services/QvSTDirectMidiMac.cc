/*
 * Turns incoming USB bytes into MIDI callbacks. Each byte goes to the router, and when that
 * reports a completed event, the event is delivered if input is open and then reset for the next
 * one. Callbacks, parser and event are used under the delivery lock, so the callbacks cannot be
 * exchanged by another thread in the middle of a block.
 */
#include "services/QvSTDirectMidiMac.h"

QvSTDirectMidiMac::QvSTDirectMidiMac(QvIOUSBInterface* interface, u8 alternateSetting)
    : QvDirectMidiMac(interface, alternateSetting)
{
    router.Init(&event);
}

QvSTDirectMidiMac::~QvSTDirectMidiMac()
{
    static_cast<void>(Close());  // always 0
}

QvResult QvSTDirectMidiMac::OpenMidiIn(QvMidiShortMessageCallback shortCallback, QvMidiSysExCallback sysEx,
                                       void* callbackContext)
{
    {
        // Stored before the base class opens input, so the first message delivered already finds
        // its callbacks.
        const std::lock_guard<std::recursive_mutex> hold(DeliveryLock());
        shortMessageCallback = shortCallback;
        sysExCallback = sysEx;
        context = callbackContext;
    }
    return QvDirectMidiMac::OpenMidiIn(shortCallback, sysEx, callbackContext);
}

void QvSTDirectMidiMac::HandleInput(IOBuffer& buffer, u32 count)
{
    HandleInput(buffer.Data(), count);
}

void QvSTDirectMidiMac::HandleInput(const u8* bytes, u32 count)
{
    const std::lock_guard<std::recursive_mutex> hold(DeliveryLock());
    for (u32 i = 0; i < count; ++i) {
        if (!router.Process(bytes[i]))
            continue;
        if (IsMidiInOpen())
            Deliver();
        // Reset even while input is closed, so an undelivered event does not run into the next
        // one.
        event.Reset();
    }
}

void QvSTDirectMidiMac::Deliver()
{
    if (event.IsSysEx() || shortMessageCallback == nullptr) {
        if (sysExCallback != nullptr)
            sysExCallback(event.Data(), event.Size(), context);
    } else {
        shortMessageCallback(event.ShortMessage(), context);
    }
}
