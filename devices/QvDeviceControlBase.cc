/*
 * Counts the uses of each service slot under the control's lock. AcquireService hands out only
 * what is already in a slot, and ReleaseService lowers the count without deleting the service, so
 * a subclass creates services itself and can delete them through DropUse and DeleteService.
 */
#include "QvDeviceControlBase.h"

#include "QvDeviceCodes.h"
#include "QvLockHold.h"

std::atomic<i64> QvDeviceControlBase::live{0};

QvDeviceControlBase::QvDeviceControlBase()
{
    ++live;
}

QvDeviceControlBase::~QvDeviceControlBase()
{
    --live;
}

bool QvDeviceControlBase::IsServiceSupported(u32)
{
    return false;
}

QvBaseService* QvDeviceControlBase::AcquireService(u32 id, QvResult* status)
{
    QvBaseService* service = nullptr;
    // The range test keeps an id of 12 or more from reaching past the arrays, even if a subclass
    // calls it supported.
    if (IsServiceSupported(id) && id < kQvServiceSlots) {
        QvLockHold hold(lock);
        service = services[id].get();
        if (service != nullptr)
            ++useCounts[id];
    }
    if (status != nullptr)
        *status = service != nullptr ? kQvOK : kQvDevErrUnavailable;
    return service;
}

QvResult QvDeviceControlBase::ReleaseService(u32 id)
{
    QvLockHold hold(lock);
    if (!HasUse(id))
        return kQvDevErrUnavailable;
    static_cast<void>(DropUse(id));
    return kQvOK;
}

bool QvDeviceControlBase::HasUse(u32 id) const
{
    return id < kQvServiceSlots && useCounts[id] > 0;
}

bool QvDeviceControlBase::DropUse(u32 id)
{
    if (!HasUse(id))
        return false;
    // From a count of 2 this leaves 1 and answers false; the next call leaves 0 and answers true.
    return --useCounts[id] == 0;
}

QvResult QvDeviceControlBase::GetUniqueID(char*, u32)
{
    return kQvErrNotImplemented;
}

i32 QvDeviceControlBase::UseCount(u32 id)
{
    if (id >= kQvServiceSlots)
        return 0;
    QvLockHold hold(lock);
    return useCounts[id];
}

i64 QvDeviceControlBase::LiveCount()
{
    return live.load();
}

void QvDeviceControlBase::DeleteService(u32 id)
{
    services[id].reset();
    useCounts[id] = 0;
}
