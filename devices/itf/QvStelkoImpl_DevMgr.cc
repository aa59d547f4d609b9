/*
 * Passes each secure-element request to one service looked up in the interface's service set. Open
 * and Close act on the whole set, while each other call repeats the lookup, so no service pointer
 * is kept between calls.
 */
#include "itf/QvStelkoImpl_DevMgr.h"

#include "QvDeviceCodes.h"
#include "QvDeviceControlBase.h"
#include "services/QvStelkoService.h"

// The list has a single entry, and SecureElement finds it by position 0: an entry placed ahead of
// it would shift that index.
QvStelkoImpl_DevMgr::QvStelkoImpl_DevMgr(QvDeviceDescription* description, std::shared_ptr<QvInterfaceInstance> record)
    : QvSharedCountItf(std::move(record)), services(description, {kQvServiceSecureElement})
{
}

QvResult QvStelkoImpl_DevMgr::Open()
{
    return services.Open();
}

QvResult QvStelkoImpl_DevMgr::Close()
{
    return services.Close();
}

namespace {

QvStelkoService* SecureElement(const QvItfServices& services)
{
    return services.Get<QvStelkoService>(0);
}

}  // namespace

QvResult QvStelkoImpl_DevMgr::ReadEEProm(u32 address, u8* buffer, u32 length)
{
    if (!buffer)
        return kQvErrInvalidParameter;
    // Looked up after the argument check, so a null buffer is reported as such even when there is
    // no service.
    QvStelkoService* service = SecureElement(services);
    if (!service)
        return kQvDevErrUnavailable;
    // The service takes the count by pointer, so it gets a local copy to write to.
    u32 count = length;
    return service->ReadEEProm(address, buffer, &count);
}

QvResult QvStelkoImpl_DevMgr::WriteEEProm(u32 address, const u8* data, u32 length)
{
    if (!data)
        return kQvErrInvalidParameter;
    QvStelkoService* service = SecureElement(services);
    if (!service)
        return kQvDevErrUnavailable;
    u32 count = length;
    return service->WriteEEProm(address, data, &count);
}

QvResult QvStelkoImpl_DevMgr::GetStatus(u8& status)
{
    // The pointer may be null here and is handed on unchecked, unlike in the two memory calls.
    return QvForward(SecureElement(services), &QvStelkoService::GetStatus, status);
}

QvResult QvStelkoImpl_DevMgr::GetVersion(u16& version)
{
    return QvForward(SecureElement(services), &QvStelkoService::GetVersion, version);
}

QvResult QvStelkoImpl_DevMgr::GetIOPVersion(u16& version)
{
    return QvForward(SecureElement(services), &QvStelkoService::GetIOPVersion, version);
}

QvResult QvStelkoImpl_DevMgr::GetIOPChecksum(u16& checksum)
{
    return QvForward(SecureElement(services), &QvStelkoService::GetIOPChecksum, checksum);
}
