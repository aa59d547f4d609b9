/*
 * Passes the reading and setting of hardware key actions to the key-event service, held from the
 * first Open to the last Close. Both calls fetch the service pointer anew, and a null one means
 * not open. The target then picks the maker's or the third-party call, with the action's bytes
 * going through a local record of the service's type.
 */
#include "itf/QvKernelEventImpl_DevMgr.h"

#include "QvDeviceCodes.h"
#include "QvDeviceControlBase.h"
#include "services/QvKEvService.h"

#include <cstring>

QvKernelEventImpl_DevMgr::QvKernelEventImpl_DevMgr(QvDeviceDescription* description,
                                                   std::shared_ptr<QvInterfaceInstance> record)
    : QvSharedCountItf(std::move(record)), services(description, {kQvServiceKeyEvents})
{
}

QvResult QvKernelEventImpl_DevMgr::Open()
{
    return services.Open();
}

QvResult QvKernelEventImpl_DevMgr::Close()
{
    return services.Close();
}

QvKEvService* QvKernelEventImpl_DevMgr::Events() const
{
    return services.Get<QvKEvService>(0);
}

QvResult QvKernelEventImpl_DevMgr::SetAction(eEventTarget target, u32 index, const QvKEVENT& action)
{
    QvKEvService* events = Events();
    if (!events)
        return kQvDevErrUnavailable;
    _QvKEvActionStruct copy;
    // The interface asserts that both records have the same size, so this fills the whole struct.
    std::memcpy(copy.bytes, action.bytes, sizeof copy.bytes);
    switch (target) {
    case kTargetMaker: return events->SetRDKEvAction(index, copy);
    case kTargetThirdParty: return events->Set3rdPartyKEvAction(index, copy);
    }
    // The enum's base is u32, so a value such as 2 can arrive; it matches no case and the service
    // is not called.
    return kQvErrInvalidParameter;
}

QvResult QvKernelEventImpl_DevMgr::GetAction(eEventTarget target, u32 index, QvKEVENT& action)
{
    QvKEvService* events = Events();
    if (!events)
        return kQvDevErrUnavailable;
    _QvKEvActionStruct copy;
    QvResult result = kQvErrInvalidParameter;
    switch (target) {
    case kTargetMaker: result = events->GetRDKEvAction(index, copy); break;
    case kTargetThirdParty: result = events->Get3rdPartyKEvAction(index, copy); break;
    default: return kQvErrInvalidParameter;
    }
    if (QvSucceeded(result))
        std::memcpy(action.bytes, copy.bytes, sizeof action.bytes);
    return result;
}
