/*
 * Matches a USB device record to one of the device manager's descriptions by its ids, the caller's
 * rule and the location of the description's current control. The search sorts each candidate into
 * connected at this location, connected elsewhere or idle, and relies on the location helper's
 * false result to recognise idle ones.
 */
#include "usb/QvUSBDescriptionBinding.h"

#include "QvDeviceControlBaseMac.h"
#include "QvDeviceDescription.h"
#include "QvDeviceMgrBase.h"
#include "QvIORegistry.h"

bool QvConnectedLocation(const QvDeviceDescription& description, u32& location)
{
    const std::shared_ptr<QvDeviceControlBase> control = description.GetDeviceControl();
    if (!control)
        return false;
    auto* usbControl = dynamic_cast<QvDeviceControlBaseMac*>(control.get());
    // A control of another type counts as connected at location 0, so only a record whose
    // locationId is 0 can match it.
    if (usbControl == nullptr) {
        location = 0;
        return true;
    }
    // The registry terminates a leaving device's entries before the device
    // manager, on its own thread, drops the control that stands for them.
    if (const std::shared_ptr<QvIORegistryEntry> service = usbControl->Service(); service && service->IsTerminated())
        return false;
    location = usbControl->GetUSBLocation();
    return true;
}

QvDeviceDescription* QvBindDescription(const QvDeviceMgrBase& manager, const QvUSBINFO& info, QvDescriptionRule rule)
{
    QvDeviceDescription* firstIdle = nullptr;
    for (u32 index = 0;; ++index) {
        QvDeviceDescription* description = manager.GetDeviceDesc(index);
        if (description == nullptr)
            break;
        if (description->GetVendorID() != info.vendorId || description->GetProductID() != info.productId ||
            !rule(*description, info))
            continue;
        u32 location = 0;
        if (!QvConnectedLocation(*description, location)) {
            // The search goes on after an idle match, since a later description may be connected
            // at the exact location: with index 0 idle and index 2 at info.locationId, index 2 is
            // returned.
            if (firstIdle == nullptr)
                firstIdle = description;
        } else if (location == info.locationId) {
            return description;
        }
    }
    return firstIdle;
}
