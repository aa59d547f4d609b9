// What the service base classes share: the secure element's argument check
// and busy poll, and the answers of operations a service does not offer.
#include "services/QvKEvService.h"
#include "services/QvStelkoService.h"

#include "QvClock.h"

QvResult QvStelkoService::CheckTransferArguments(const u8* data, const u32* count)
{
    // The null test on count must come before its value is read. A count of 0 passes.
    if (data == nullptr || count == nullptr || *count > kMostBytes)
        return kQvErrInvalidParameter;
    return kQvOK;
}

u8 QvStelkoService::PollWhileBusy(const std::function<bool(u8& status)>& poll)
{
    // Starting as busy lets a first poll that fails look the same to the caller as an element that
    // never became ready.
    u8 status = kBusy;
    // The poll must run before status is tested. The pause is the loop's step, so it happens only
    // when another poll follows: an element that stays busy gets 100 polls and 99 pauses of 10 ms,
    // about a second in all.
    for (u32 polls = 1; poll(status) && status == kBusy && polls < kMostPolls; ++polls)
        QvClock::SleepMs(kPollPauseMs);
    return status;
}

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
