/*
 * Hands the client to the QvDSP helper functions, which also supply the fallback answers. The raw
 * pointer may be null, when construction got no entry, so the helpers must accept that; the
 * methods make no test of their own.
 */
#include "services/QvKernelDSPServiceMac.h"

#include "services/QvDSPClientCalls.h"

#include "kio/QvKIODSP.h"

QvKernelDSPServiceMac::QvKernelDSPServiceMac(const std::shared_ptr<QvIORegistryEntry>& subService)
    : client(subService != nullptr ? std::make_unique<QvKIODSP>() : nullptr)
{
    // A client that does not connect or open fails each call instead.
    if (client != nullptr && client->connect(subService))
        static_cast<void>(client->open());
}

QvKernelDSPServiceMac::~QvKernelDSPServiceMac() = default;

QvVersion QvKernelDSPServiceMac::GetQvSPVersion()
{
    return QvDSPGetVersion(client.get());
}

u32 QvKernelDSPServiceMac::SendQvCMessage(const QvC_MESSAGE& message)
{
    return QvDSPSendCMessage(client.get(), message);
}

u32 QvKernelDSPServiceMac::SendQvSPBlock(const void* data, u32 length)
{
    return QvDSPSendBlock(client.get(), data, length);
}
