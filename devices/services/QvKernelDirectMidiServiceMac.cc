/*
 * Carries MIDI between the program's callbacks and a driver client. The constructor only connects;
 * the first OpenMidiIn or OpenMidiOut opens the client and starts the I/O thread, and both
 * directions then share them until Close. Input travels from the client through MIDIInputCallback
 * to HandleInput, which picks a callback under deliveryLock. Output skips the thread and goes
 * straight to the client.
 */
#include "services/QvKernelDirectMidiServiceMac.h"

#include "QvDeviceCodes.h"
#include "QvMIDICodes.h"
#include "QvRunLoop.h"

#include <cstdint>

namespace {

constexpr u8 kSysExStart = 0xF0;

}  // namespace

// Tests exact ids before the range. For example 0x7D030002 gives port 1, while kDefaultAppId,
// 0x7D010000, matches nothing and gives 4.
u8 QvKernelDirectMidiServiceMac::PortForAppId(u32 appId)
{
    if (appId == 0x7D010006)
        return 0;
    if (appId == 0x7D010008)
        return 3;
    if (appId >= 0x7D030000 && appId <= 0x7D030004)
        return 1;
    return 4;
}

QvKernelDirectMidiServiceMac::QvKernelDirectMidiServiceMac(const std::shared_ptr<QvIORegistryEntry>& subService,
                                                           u32 appId)
    : client(std::make_unique<QvKIOMIDI>(PortForAppId(appId)))
{
    if (subService != nullptr)
        static_cast<void>(client->connect(subService));  // unconnected, opening fails
}

QvKernelDirectMidiServiceMac::~QvKernelDirectMidiServiceMac()
{
    static_cast<void>(Close());  // always 0
    client->disconnect();
}

QvResult QvKernelDirectMidiServiceMac::Open()
{
    if (!client->open())
        return kQvDevErrIOFailed;
    const QvResult started = ioThread.Open([this](QvRunLoop& loop) {
        return client->RegisterOnRunLoop(loop.shared_from_this()) ? kQvOK : kQvDevErrIOFailed;
    });
    if (QvFailed(started)) {
        // opened is still false here, so Close would return early and leave the client open; it
        // has to be closed on this path.
        client->close();
        return started;
    }
    opened = true;
    return kQvOK;
}

QvResult QvKernelDirectMidiServiceMac::Close()
{
    if (!opened)
        return kQvOK;
    // Closing the client ends its notifications; the thread goes after.
    client->close();
    ioThread.Stop();
    opened = false;
    midiOutOpen = false;
    midiInOpen = false;
    return kQvOK;
}

QvResult QvKernelDirectMidiServiceMac::OpenMidiIn(QvMidiShortMessageCallback shortCallback,
                                                  QvMidiSysExCallback sysEx, void* context)
{
    {
        // Functions and context change together under the lock, so a delivery cannot pair a new
        // function with an old context. They are set before the input opens, ready for the first
        // message.
        const std::lock_guard<std::recursive_mutex> hold(deliveryLock);
        shortMessageCallback = shortCallback;
        sysExCallback = sysEx;
        callbackContext = context;
    }
    if (!opened) {
        if (const QvResult result = Open(); QvFailed(result))
            return result;
    }
    if (!midiInOpen)
        midiInOpen = client->OpenMIDIIn(&MIDIInputCallback, this);
    return midiInOpen ? kQvOK : kQvErrFailure;
}

QvResult QvKernelDirectMidiServiceMac::CloseMidiIn()
{
    static_cast<void>(client->CloseMIDIIn());  // delivery stops here whatever the driver says
    // Cleared before the lock is taken: a delivery that gets the lock later sees false and drops
    // its message. The mutex is recursive, so a callback may call this on its own thread without
    // deadlock.
    midiInOpen = false;
    // Waits for a delivery in progress.
    const std::lock_guard<std::recursive_mutex> hold(deliveryLock);
    return kQvOK;
}

QvResult QvKernelDirectMidiServiceMac::OpenMidiOut()
{
    if (!opened) {
        if (const QvResult result = Open(); QvFailed(result))
            return result;
    }
    if (!midiOutOpen)
        midiOutOpen = client->OpenMIDIOut();
    return midiOutOpen ? kQvOK : kQvErrFailure;
}

QvResult QvKernelDirectMidiServiceMac::CloseMidiOut()
{
    static_cast<void>(client->CloseMIDIOut());  // the output counts as closed whatever the driver says
    midiOutOpen = false;
    return kQvOK;
}

QvResult QvKernelDirectMidiServiceMac::SendMIDIBytes(const u8* bytes, u32 length)
{
    if (length > kMaxSendLength)
        return kQvMIDIErrInvalidParameter;
    return client->SendBytes(bytes, length) ? kQvOK : kQvMIDIErrSendFailed;
}

void QvKernelDirectMidiServiceMac::MIDIInputCallback(void* self, QvIOReturn, void** args, u32 count)
{
    if (count < 2)
        return;
    const auto* bytes = static_cast<const u8*>(args[0]);
    // The second argument is the length itself carried in a pointer, not an address to read from.
    const u64 length = u64(reinterpret_cast<std::uintptr_t>(args[1]));
    if (bytes == nullptr || length > UINT32_MAX)
        return;
    static_cast<QvKernelDirectMidiServiceMac*>(self)->HandleInput(bytes, u32(length));
}

void QvKernelDirectMidiServiceMac::HandleInput(const u8* bytes, u32 length)
{
    if (length < 2 || bytes == nullptr)
        return;
    const std::lock_guard<std::recursive_mutex> hold(deliveryLock);
    // Tested under the lock, so a message that waited while the input was being closed is not
    // delivered.
    if (!midiInOpen)
        return;
    if (bytes[0] == kSysExStart) {
        if (sysExCallback != nullptr)
            sysExCallback(bytes, length, callbackContext);
        return;
    }
    u32 message = 0;
    if (length == 2 || length == 3) {
        // The first byte goes in the top bits and the lowest byte stays 0: 90 3C 64 becomes
        // 0x903C6400, and the two bytes C0 05 become 0xC0050000.
        message = u32(bytes[0]) << 24 | u32(bytes[1]) << 16;
        if (length == 3)
            message |= u32(bytes[2]) << 8;
    }
    if (message != 0 && shortMessageCallback != nullptr)
        shortMessageCallback(message, callbackContext);
}
