/*
 * Forwards the four key-action calls unchanged to one user client that the constructor makes,
 * connects and opens. The client exists even for a null entry, so the calls use the pointer
 * without a null test, and callers get the client's own failure when it is not open.
 */
#include "services/QvKEvServiceMac.h"

#include "kio/QvKIOKEv.h"

QvKEvServiceMac::QvKEvServiceMac(const std::shared_ptr<QvIORegistryEntry>& subService)
    : client(std::make_unique<QvKIOKEv>())
{
    // A client that does not connect or open fails each call instead.
    if (subService != nullptr && client->connect(subService))
        static_cast<void>(client->open());
}

QvKEvServiceMac::~QvKEvServiceMac() = default;

QvResult QvKEvServiceMac::Init(u16)
{
    return kQvOK;
}

QvResult QvKEvServiceMac::SetRDKEvAction(u32 key, _QvKEvActionStruct& action)
{
    return client->SetRDKEvAction(key, action);
}

QvResult QvKEvServiceMac::GetRDKEvAction(u32 key, _QvKEvActionStruct& action)
{
    return client->GetRDKEvAction(key, action);
}

QvResult QvKEvServiceMac::Set3rdPartyKEvAction(u32 key, _QvKEvActionStruct& action)
{
    return client->Set3rdPartyKEvAction(key, action);
}

QvResult QvKEvServiceMac::Get3rdPartyKEvAction(u32 key, _QvKEvActionStruct& action)
{
    return client->Get3rdPartyKEvAction(key, action);
}
