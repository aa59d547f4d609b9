// The defaults of the service base classes: operations a service does not offer.
#include "services/QvKEvService.h"
#include "services/QvStelkoService.h"

QvResult QvStelkoService::GetStatus(u8&)
{
    return kQvErrNotImplemented;
}

QvResult QvStelkoService::GetVersion(u16&)
{
    return kQvErrNotImplemented;
}

QvResult QvStelkoService::GetIOPVersion(u16&)
{
    return kQvErrNotImplemented;
}

QvResult QvStelkoService::GetIOPChecksum(u16&)
{
    return kQvErrNotImplemented;
}

QvResult QvKEvService::SetRDKEvAction(u32, _QvKEvActionStruct&)
{
    return kQvErrNotImplemented;
}

QvResult QvKEvService::GetRDKEvAction(u32, _QvKEvActionStruct&)
{
    return kQvErrNotImplemented;
}

QvResult QvKEvService::Set3rdPartyKEvAction(u32, _QvKEvActionStruct&)
{
    return kQvErrNotImplemented;
}

QvResult QvKEvService::Get3rdPartyKEvAction(u32, _QvKEvActionStruct&)
{
    return kQvErrNotImplemented;
}
