/*
 * Sends MIDI through the driver message pipe as 32-bit words and passes the pipe's input on to the
 * base class. InitDrvMsg has to come first, since it stores, opens and registers on the pipe; a
 * send then widens its bytes into words, gets its header filled in, is marshalled and goes out.
 * sendMutex covers the word buffer and is taken before serviceMutex, which covers the pipe pointer
 * that DriverMessagesDetached may clear at any time.
 */
#include "services/QvDirectMidiMac_SPSI.h"

#include "QvClock.h"

#include <cstring>

namespace {

// The guitar interfaces on the serial interface skip the setting anyway.
constexpr u8 kGuitarSetting = 1;
constexpr u32 kWordSize = 4;
constexpr u32 kMostMidiBytes = 0xFFFF;  // what the header word's count holds

}  // namespace

QvDirectMidiMac_SPSI::QvDirectMidiMac_SPSI(QvIOUSBInterface* interface) : QvSTDirectMidiMac(interface, kGuitarSetting)
{
}

QvDirectMidiMac_SPSI::~QvDirectMidiMac_SPSI()
{
    QvDrvMsgServiceMac* pipe = nullptr;
    bool close = false;
    {
        // Copied out so that the calls below run without serviceMutex, which
        // DriverMessagesDetached needs when the pipe detaches its sinks.
        const std::lock_guard<std::mutex> hold(serviceMutex);
        pipe = service;
        close = pipeOpened;
    }
    if (pipe == nullptr)
        return;
    pipe->SetLyrantDirectMidi(nullptr);
    // Whatever the driver answers, this object is gone for the pipe.
    if (close) {
        static_cast<void>(pipe->UnRegisterCallback(nullptr, nullptr, kGuitarRegistrationFlag));
        static_cast<void>(pipe->ClosePipe());
    }
}

QvResult QvDirectMidiMac_SPSI::InitDrvMsg(QvDrvMsgServiceMac* pipe)
{
    {
        const std::lock_guard<std::mutex> hold(serviceMutex);
        // A pipe whose opening failed stays stored, so a second call is refused after a failure
        // too, until the pipe detaches.
        if (pipe == nullptr || service != nullptr)
            return kQvErrInvalidParameter;
        service = pipe;
    }
    // Not under serviceMutex: the pipe may detach its sinks meanwhile.
    if (const QvResult opened = pipe->OpenPipe(nullptr); QvFailed(opened))
        return opened;
    {
        const std::lock_guard<std::mutex> hold(serviceMutex);
        // If the pipe detached this sink while it was opening, service is null by now and the flag
        // stays false, so the destructor has no use to close.
        pipeOpened = service == pipe;
    }
    return pipe->RegisterCallback(nullptr, nullptr, kGuitarRegistrationFlag);
}

QvResult QvDirectMidiMac_SPSI::SendMIDIBytes(const u8* bytes, u32 length)
{
    if (bytes == nullptr || length == 0)
        return kQvErrOutOfMemory;
    if (length > kMostMidiBytes)
        return kQvErrInvalidParameter;
    const u32 wordCount = length + 1;
    QvResult result = kQvOK;
    {
        const std::lock_guard<std::mutex> hold(sendMutex);
        // Grows to the longest send and stays, so sends allocate nothing after.
        if (words.size() < wordCount)
            words.resize(wordCount);
        // Word 0 is left for the header. Words from an earlier, longer send may remain behind
        // these, but the size passed on leaves them out.
        for (u32 i = 0; i < length; ++i)
            words[i + 1] = bytes[i];
        result = BuildAndSendLyrantMidi(words.data(), wordCount * kWordSize);
    }
    // Runs after sendMutex is released, and after failed sends too. The header word counts: 127
    // bytes make 128 words and pause 1 ms, 128 bytes make 129 words and pause 200 ms.
    QvClock::SleepMs(wordCount > kLongSendWords ? kLongPauseMs : kShortPauseMs);
    return result;
}

QvResult QvDirectMidiMac_SPSI::BuildAndSendLyrantMidi(u32* buffer, u32 size)
{
    if (buffer == nullptr || size < 2 * kWordSize)
        return kQvErrOutOfMemory;
    if (size % kWordSize != 0 || size / kWordSize - 1 > kMostMidiBytes)
        return kQvErrInvalidParameter;
    const std::lock_guard<std::mutex> hold(serviceMutex);
    if (service == nullptr)
        return kQvErrFailure;
    // The check above keeps this cast from truncating. Three MIDI bytes arrive as 16 bytes, 16 / 4
    // - 1 = 3, and the header word becomes 03 00 81 42 in memory on a little-endian Mac.
    const u16 count = u16(size / kWordSize - 1);
    auto* header = reinterpret_cast<u8*>(buffer);
    std::memcpy(header, &count, sizeof count);
    header[2] = kHeaderMark[0];
    header[3] = kHeaderMark[1];
    return SendMarshaled(buffer, size);
}

QvResult QvDirectMidiMac_SPSI::SendMarshaled(const u32* buffer, u32 size)
{
    // The caller holds serviceMutex, which keeps service non-null and the message buffer unshared
    // until the send returns.
    const void* params[] = {buffer};
    const u32 sizes[] = {size};
    const u64 length = QvDriverMessageService::GetMarshalLength(1, sizes);
    if (length > QvDriverMessageService::kMaxMessageLength)
        return kQvErrOutOfMemory;
    // Marshalled into the object's own buffer, which grows to the longest
    // message and stays, so sends allocate nothing after.
    if (message.size() < length)
        message.resize(length);
    const QvResult marshalled =
        QvDriverMessageService::Marshal(message.data(), message.size(), kQvDrvMsgDevicePacketOut, 1, params, sizes);
    if (QvFailed(marshalled))
        return marshalled;
    return service->SendMessageMarshaled(message.data(), u32(marshalled));
}

void QvDirectMidiMac_SPSI::DriverMidiInput(const u8* bytes, u32 count)
{
    HandleInput(bytes, count);
}

void QvDirectMidiMac_SPSI::DriverMessagesDetached()
{
    // Waits for a send in progress, so the pointer is not cleared under it. Later sends answer
    // kQvErrFailure.
    const std::lock_guard<std::mutex> hold(serviceMutex);
    service = nullptr;
    pipeOpened = false;
}
