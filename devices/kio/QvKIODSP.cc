/*
 * Exchanges versions and messages with a DSP sub-service. Short messages travel inside the call
 * itself, while blocks go through the shared buffer that open maps. Arguments and state are
 * checked before the driver is called, and results reach the caller only after success.
 */
#include "kio/QvKIODSP.h"

#include <cstring>

QvKIODSP::QvKIODSP()
{
    // The base msg refuses to send while its selector is 0, so it is set before the client can be
    // used.
    setMsgIndex(kMsg);
}

bool QvKIODSP::open()
{
    if (!QvKIO::open())
        return false;
    // Without the buffer only the block message fails, which checks for it.
    static_cast<void>(MapSharedBuffer());
    return true;
}

bool QvKIODSP::GetQvSPVersion(u32* version)
{
    if (version == nullptr || !IsOpened())
        return false;
    u64 answer[1] = {};
    if (CallScalar(kGetQvSPVersion, {}, answer) != kQvIOReturnSuccess)
        return false;
    *version = u32(answer[0]);
    return true;
}

bool QvKIODSP::SendQvCMessage(const QvC_MESSAGE* message, u32* reply)
{
    if (message == nullptr || reply == nullptr || !IsOpened())
        return false;
    // Received in a local: a reply shorter than these four bytes counts as failed in CallMethod
    // and leaves *reply alone.
    u32 answer = 0;
    if (CallMethod(kSendQvCMessage, {.blockIn = message,
                                     .blockInSize = sizeof *message,
                                     .blockOut = &answer,
                                     .blockOutSize = sizeof answer}) != kQvIOReturnSuccess)
        return false;
    *reply = answer;
    return true;
}

bool QvKIODSP::SendQvSPBlockMessage(const void* data, std::size_t length, u32* reply)
{
    if (data == nullptr || reply == nullptr || !IsOpened() || SharedBuffer() == nullptr || SharedBufferSize() < length)
        return false;
    // The call carries only the length, so the data must be in place before it. Each block
    // overwrites the previous one from the start.
    std::memcpy(SharedBuffer(), data, length);
    const u64 in[] = {length};
    u64 answer[1] = {};
    if (CallScalar(kSendQvSPBlockMessage, in, answer) != kQvIOReturnSuccess)
        return false;
    *reply = u32(answer[0]);
    return true;
}
