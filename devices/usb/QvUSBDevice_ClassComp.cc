#include "usb/QvUSBDevice_ClassComp.h"

#include "hid/QvHIDImpl_Mac.h"

#include "QvIOHID.h"
#include "QvIORegistry.h"
#include "QvIOUSB.h"

#include <cstdint>
#include <new>

namespace {

bool HasEntry(const char* className, const char* vendorKey, const char* productKey, const char* locationKey,
              const QvUSBINFO& info)
{
    const QvIOMatching matching = QvIOMatching::Class(className)
                                      .Set(vendorKey, std::uint64_t{info.vendorId})
                                      .Set(productKey, std::uint64_t{info.productId})
                                      .Set(locationKey, std::uint64_t{info.locationId});
    return QvIORegistry::Get().GetMatchingService(matching) != nullptr;
}

bool HasHidEntry(const QvUSBINFO& info)
{
    return HasEntry(kQvIOHIDDeviceClass, kQvHIDVendorID, kQvHIDProductID, kQvHIDLocationID, info);
}

}  // namespace

bool QvUSBDevice_ClassComp::IsConnected()
{
    return HasEntry(kQvIOUSBDeviceClass, kQvUSBVendorID, kQvUSBProductID, kQvUSBLocationID, info);
}

bool QvUSBDevice_ClassComp::IsInterfaceSupported(eQvItfType type)
{
    return type == kItfHID && HasHidEntry(info);
}

QvResult QvUSBDevice_ClassComp::QueryInterface(eQvItfType type, QvDeviceItf** out)
{
    if (out == nullptr)
        return kQvErrInvalidParameter;
    *out = nullptr;
    if (!IsInterfaceSupported(type))
        return kQvErrNotImplemented;
    QvHIDImpl_Mac* hid = new (std::nothrow) QvHIDImpl_Mac(info);
    if (hid == nullptr)
        return kQvErrOutOfMemory;
    *out = hid;
    return kQvOK;
}
