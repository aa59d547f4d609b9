/*
 * Runs memory transfers and version queries on the driver's client. A transfer is checked and put
 * in a record by NewRecord before any waiting, then UnderLock holds the device lock around the
 * whole sequence of driver calls and polls, so that another lock holder cannot come between its
 * steps. GetStatus and GetVersion share one locked query, and the two IOP queries share
 * GetIOPWord, which bypasses the lock.
 */
#include "services/QvKernelStelkoServiceMac.h"

#include "kio/QvKIOStelko.h"

#include "QvDeviceCodes.h"
#include "QvScopeExit.h"

#include <algorithm>

QvKernelStelkoServiceMac::QvKernelStelkoServiceMac(const std::shared_ptr<QvIORegistryEntry>& subService,
                                                   const QvStringEx& uniqueId)
    : client(subService != nullptr ? std::make_unique<QvKIOStelko>() : nullptr)
{
    if (client == nullptr)
        return;
    // A client that does not connect or open fails each call instead.
    if (client->connect(subService))
        static_cast<void>(client->open());
    // A lock file that does not open fails each transfer's wait instead.
    static_cast<void>(lock.Open(uniqueId));
}

QvKernelStelkoServiceMac::~QvKernelStelkoServiceMac() = default;

// The guard is made only after a successful wait, so a lock that was not obtained is not posted.
// From there it posts on every way out of the transfer, early returns included.
template <typename Transfer>
QvResult QvKernelStelkoServiceMac::UnderLock(Transfer transfer)
{
    const QvResult waited = lock.Wait(QvDeviceLock::kTransferWaitMs);
    if (QvFailed(waited))
        return waited;
    const QvScopeExit post([this] { lock.Post(); });
    return transfer();
}

// A missing client reads as busy, so callers have one value to test for both cases.
u8 QvKernelStelkoServiceMac::PollForNotBusy()
{
    if (client == nullptr)
        return kBusy;
    return PollWhileBusy([this](u8& status) { return client->Poll(&status); });
}

QvResult QvKernelStelkoServiceMac::NewRecord(u32 address, const u8* data, const u32* count,
                                             struct_memAccessStruct& record) const
{
    if (client == nullptr)
        return kQvDevErrNotOpen;
    if (const QvResult checked = CheckTransferArguments(data, count); QvFailed(checked))
        return checked;
    record.address = u16(address);
    // The check above limits the count to 8, so narrowing it to a byte loses nothing.
    record.count = u8(*count);
    return kQvOK;
}

QvResult QvKernelStelkoServiceMac::ReadEEProm(u32 address, u8* data, u32* count)
{
    struct_memAccessStruct record;
    const QvResult accepted = NewRecord(address, data, count, record);
    if (QvFailed(accepted))
        return accepted;
    return UnderLock([&] {
        if (!client->MMRead(&record))
            return kQvDevErrDriverCall;
        const u8 status = PollForNotBusy();
        if (status == kBusy)
            return kQvDevErrReadRefused;
        // When not busy, the status is the number of bytes ready. If 8 were asked and 5 are
        // reported, the read fails before the fetch, leaving data and *count untouched.
        if (status != *count)
            return kQvDevErrDriverCall;
        // The fetch takes the length by pointer and may change it, so it works on a copy that
        // reaches *count only on success.
        u16 fetched = u16(*count);
        if (!client->Fetch(data, &fetched))
            return kQvDevErrDriverCall;
        *count = fetched;
        return kQvOK;
    });
}

QvResult QvKernelStelkoServiceMac::WriteEEProm(u32 address, const u8* data, u32* count)
{
    struct_memAccessStruct record;
    const QvResult accepted = NewRecord(address, data, count, record);
    if (QvFailed(accepted))
        return accepted;
    // Within bounds because NewRecord has accepted the count; done before the lock to keep the
    // time it is held short.
    std::copy_n(data, *count, record.data);
    return UnderLock([&] {
        // The first poll lets earlier work finish before the write starts. The last one keeps the
        // lock until the element has finished this write, so the next holder does not meet it
        // busy.
        if (PollForNotBusy() == kBusy)
            return kQvDevErrWriteRefused;
        if (!client->MMWrite(&record))
            return kQvDevErrDriverCall;
        return PollForNotBusy() == kBusy ? kQvDevErrWriteRefused : kQvOK;
    });
}

QvResult QvKernelStelkoServiceMac::GetVersionAndStatus(u16* version, u8* status)
{
    if (client == nullptr)
        return kQvDevErrDriverCall;
    if (version == nullptr || status == nullptr)
        return kQvErrInvalidParameter;
    return UnderLock([&] { return client->GetVersionStatus(version, status) ? kQvOK : kQvDevErrDriverCall; });
}

QvResult QvKernelStelkoServiceMac::GetStatus(u8& status)
{
    // A throwaway variable, since the shared query refuses null pointers.
    u16 version = 0;
    return GetVersionAndStatus(&version, &status);
}

QvResult QvKernelStelkoServiceMac::GetVersion(u16& version)
{
    u8 status = 0;
    return GetVersionAndStatus(&version, &status);
}

QvResult QvKernelStelkoServiceMac::GetIOPVersion(u16& version)
{
    return GetIOPWord(&QvKIOStelko::GetIOPVersion, version);
}

QvResult QvKernelStelkoServiceMac::GetIOPChecksum(u16& checksum)
{
    return GetIOPWord(&QvKIOStelko::GetIOPChecksum, checksum);
}

QvResult QvKernelStelkoServiceMac::GetIOPWord(QvResult (QvKIOStelko::*get)(u16&), u16& value)
{
    if (client == nullptr)
        return kQvDevErrNotOpen;
    // The client stores a value even when its call failed; ours stays then.
    u16 answer = 0;
    // The method to call comes as a pointer to member, and its own result code is returned as it
    // is.
    const QvResult result = (client.get()->*get)(answer);
    if (QvSucceeded(result))
        value = answer;
    return result;
}
