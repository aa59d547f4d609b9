/*
 * Adds the driver message pipe to the kernel MIDI service: opening runs the base steps first, then
 * takes one use of the pipe through UsePipe, and input also registers with the driver. Sends are
 * marshalled into a fixed buffer and go out on the caller's thread, while input arrives through
 * DriverMidiInput and is handed to the base. pipeMutex keeps opening, registering and closing in
 * turn and is taken before serviceMutex, which guards the state that sends and detaching share.
 */
#include "services/QvKDirectMidiServiceMac_ch.h"

#include "QvMIDICodes.h"
#include "QvTrace.h"

QvKDirectMidiServiceMac_ch::QvKDirectMidiServiceMac_ch(const std::shared_ptr<QvIORegistryEntry>& subService,
                                                       u32 appId)
    : QvKernelDirectMidiServiceMac(subService, appId)
{
}

QvKDirectMidiServiceMac_ch::~QvKDirectMidiServiceMac_ch()
{
    const std::lock_guard<std::mutex> pipeHold(pipeMutex);
    QvDrvMsgServiceMac* pipe = nullptr;
    bool withdraw = false;
    bool close = false;
    {
        const std::lock_guard<std::mutex> hold(serviceMutex);
        pipe = service;
        withdraw = registered;
        close = pipeOpened;
    }
    // Null when no pipe was handed in or it has detached, and then there is nothing to give back.
    // Otherwise the registration is withdrawn before the use of the pipe it was made under is
    // closed.
    if (pipe != nullptr) {
        pipe->SetKernelDirectMidi(nullptr);
        // Whatever the driver answers, this object is gone for the pipe.
        if (withdraw)
            static_cast<void>(pipe->UnRegisterCallback(nullptr, nullptr, kMidiRegistrationFlag));
        if (close)
            static_cast<void>(pipe->ClosePipe());
    }
}

void QvKDirectMidiServiceMac_ch::InitDrvMsg(QvDrvMsgServiceMac* pipe)
{
    // Only stores the pointer; the pipe is opened by the first OpenMidiIn or OpenMidiOut.
    const std::lock_guard<std::mutex> hold(serviceMutex);
    service = pipe;
}

QvDrvMsgServiceMac* QvKDirectMidiServiceMac_ch::UsePipe()
{
    QvDrvMsgServiceMac* pipe = nullptr;
    {
        const std::lock_guard<std::mutex> hold(serviceMutex);
        // Covers two cases: null when there is no pipe, or the pipe already in use, so that input
        // and output together hold one use and the destructor's single ClosePipe matches it.
        if (service == nullptr || pipeOpened)
            return service;
        pipe = service;
    }
    // Not under serviceMutex: opening may detach this sink from the pipe.
    if (QvFailed(pipe->OpenPipe(nullptr))) {
        // pipeOpened stays false, so the next OpenMidiIn or OpenMidiOut tries again.
        _Trace("Kernel direct MIDI: the driver message pipe did not open.\n", 2);
        return nullptr;
    }
    const std::lock_guard<std::mutex> hold(serviceMutex);
    pipeOpened = true;
    return pipe;
}

QvResult QvKDirectMidiServiceMac_ch::OpenMidiIn(QvMidiShortMessageCallback shortMessageCallback,
                                                QvMidiSysExCallback sysExCallback, void* context)
{
    const QvResult result = QvKernelDirectMidiServiceMac::OpenMidiIn(shortMessageCallback, sysExCallback, context);
    const std::lock_guard<std::mutex> pipeHold(pipeMutex);
    QvDrvMsgServiceMac* const pipe = UsePipe();
    // Opening input again while registered has already passed the new callbacks to the base; the
    // driver keeps the one registration.
    if (pipe == nullptr || registered)
        return result;
    if (QvFailed(pipe->RegisterCallback(nullptr, nullptr, kMidiRegistrationFlag))) {
        _Trace("Kernel direct MIDI: the driver refused the MIDI registration.\n", 2);
        return result;
    }
    const std::lock_guard<std::mutex> hold(serviceMutex);
    registered = true;
    return result;
}

QvResult QvKDirectMidiServiceMac_ch::OpenMidiOut()
{
    const QvResult result = QvKernelDirectMidiServiceMac::OpenMidiOut();
    const std::lock_guard<std::mutex> pipeHold(pipeMutex);
    static_cast<void>(UsePipe());  // traced there; sends answer a pipe that did not open
    return result;
}

QvResult QvKDirectMidiServiceMac_ch::CloseMidiIn()
{
    // Delivery ends first, so messages the driver still sends before the withdrawal below no
    // longer reach the callbacks.
    static_cast<void>(QvKernelDirectMidiServiceMac::CloseMidiIn());  // always 0
    const std::lock_guard<std::mutex> pipeHold(pipeMutex);
    QvDrvMsgServiceMac* pipe = nullptr;
    {
        const std::lock_guard<std::mutex> hold(serviceMutex);
        if (!registered)
            return kQvOK;
        // Cleared before the driver is asked: even if it refuses, the next OpenMidiIn registers
        // anew and the destructor does not withdraw a second time.
        registered = false;
        pipe = service;
    }
    if (QvFailed(pipe->UnRegisterCallback(nullptr, nullptr, kMidiRegistrationFlag)))
        _Trace("Kernel direct MIDI: the driver refused to withdraw the MIDI registration.\n", 2);
    return kQvOK;
}

QvResult QvKDirectMidiServiceMac_ch::SendMIDIBytes(const u8* bytes, u32 length)
{
    if (length > kMaxSendLength)
        return kQvMIDIErrInvalidParameter;
    // Folds the different failures of BuildAndSendMidi into one code. Null bytes with length 0
    // pass the check above and end here as kQvMIDIErrSendFailed.
    return QvSucceeded(BuildAndSendMidi(bytes, length)) ? kQvOK : kQvMIDIErrSendFailed;
}

QvResult QvKDirectMidiServiceMac_ch::BuildAndSendMidi(const u8* bytes, u32 length)
{
    if (bytes == nullptr || length == 0)
        return kQvErrOutOfMemory;
    if (length > kMaxSendLength)
        return kQvMIDIErrInvalidParameter;
    // Held to the end because the message buffer is shared: a second sender waits instead of
    // overwriting it, and a detach waits until the pipe has answered.
    const std::lock_guard<std::mutex> hold(serviceMutex);
    if (service == nullptr)
        return kQvErrFailure;
    // Marshalled into the object's own buffer, so a send allocates nothing.
    const void* params[] = {bytes};
    const u32 sizes[] = {length};
    // On success the result is the message's length, which is passed on as the size to send. The
    // buffer has 12 bytes beyond kMaxSendLength for the id, count and size, so the longest
    // accepted send has room.
    const QvResult marshalled = QvDriverMessageService::Marshal(message.data(), message.size(), kQvDrvMsgKernelMidiOut,
                                                                1, params, sizes);
    if (QvFailed(marshalled))
        return marshalled;
    return service->SendMessageMarshaled(message.data(), u32(marshalled));
}

void QvKDirectMidiServiceMac_ch::DriverMidiInput(const u8* bytes, u32 count)
{
    HandleInput(bytes, count);
}

void QvKDirectMidiServiceMac_ch::DriverMessagesDetached()
{
    // The three are reset together, so a later CloseMidiIn returns early, the destructor leaves
    // the pipe alone and sends fail until InitDrvMsg hands in a pipe again.
    const std::lock_guard<std::mutex> hold(serviceMutex);
    service = nullptr;
    pipeOpened = false;
    registered = false;
}
