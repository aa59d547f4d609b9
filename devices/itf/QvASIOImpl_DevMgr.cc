/*
 * Passes each ASIO settings call to a single service, looked up again for every call in the
 * service list that Open and Close manage. No service pointer is kept between calls.
 */
#include "itf/QvASIOImpl_DevMgr.h"

#include "services/QvASIOService.h"

// Service 8 has no name among the control's numbers: no control serves it.
constexpr u32 kASIOService = 8;

QvASIOImpl_DevMgr::QvASIOImpl_DevMgr(QvDeviceDescription* description, std::shared_ptr<QvInterfaceInstance> record)
    : QvSharedCountItf(std::move(record)), services(description, {kASIOService})
{
}

QvResult QvASIOImpl_DevMgr::Open()
{
    return services.Open();
}

QvResult QvASIOImpl_DevMgr::Close()
{
    return services.Close();
}

QvASIOService* QvASIOImpl_DevMgr::ASIO() const
{
    // Slot 0 is the position in the constructor's list, not the service number 8.
    return services.Get<QvASIOService>(0);
}

QvResult QvASIOImpl_DevMgr::GetClient(char* buffer, u32 size)
{
    // Tested before the lookup, so a null buffer gets this answer even while the interface is
    // closed.
    if (!buffer)
        return kQvErrInvalidParameter;
    return QvForward(ASIO(), &QvASIOService::GetClient, buffer, size);
}

QvResult QvASIOImpl_DevMgr::GetPreferedFormat(u32& first, u32& second)
{
    return QvForward(ASIO(), &QvASIOService::GetPreferedFormat, first, second);
}

QvResult QvASIOImpl_DevMgr::SetPreferedFormat(u32 first, u32 second)
{
    return QvForward(ASIO(), &QvASIOService::SetPreferedFormat, first, second);
}

QvResult QvASIOImpl_DevMgr::SetLatencyReampMode(bool on)
{
    return QvForward(ASIO(), &QvASIOService::SetLatencyReampMode, on);
}
