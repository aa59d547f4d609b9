/*
 * Wraps the DSP client's calls so that a null client or a failed call yields a fixed fallback
 * value instead of an error code.
 */
#include "services/QvDSPClientCalls.h"

#include "services/QvSPService.h"

#include "kio/QvKIODSP.h"

QvVersion QvDSPVersionFromDriver(u32 value)
{
    // kQvDSPNoVersion, 0xFFFFFFFF, also passes this test and is wrapped unchanged.
    if (value >= kQvDSPFirstPackedVersion)
        return QvVersion(value);
    QvVersion version;
    // 0x01020304 gives major 1, minor tens 2, minor units 3 and build 4.
    version.SetVersionNum(u8(value >> 24), u8(value >> 16), u8(value >> 8), u8(value), 0);
    return version;
}

QvVersion QvDSPGetVersion(QvKIODSP* client)
{
    u32 value = kQvDSPNoVersion;
    if (client != nullptr && !client->GetQvSPVersion(&value))
        value = kQvDSPNoVersion;
    return QvDSPVersionFromDriver(value);
}

u32 QvDSPSendCMessage(QvKIODSP* client, const QvC_MESSAGE& message)
{
    u32 reply = 0;
    // After a failed call, whatever reply holds is ignored.
    if (client == nullptr || !client->SendQvCMessage(&message, &reply))
        return QvSPService::kNoReply;
    return reply;
}

u32 QvDSPSendBlock(QvKIODSP* client, const void* data, u32 length)
{
    u32 reply = 0;
    if (client == nullptr || !client->SendQvSPBlockMessage(data, length, &reply))
        return QvSPService::kNoReply;
    return reply;
}
