/*
 * Matches by object identity when the current device has a USB object, otherwise by an arrival's
 * vendor and mapped product id.
 */
#include "QvTndrPlugFilter.h"

#include "QvDeviceIds.h"
#include "QvUsbVendorId.h"

namespace QvTndrPlugFilter {

bool Concerns(const QvTndrPlug& plug)
{
    if (plug.currentUSB != nullptr)
        return plug.device == plug.currentUSB;
    if (!plug.added || plug.currentConnected || plug.vendorId != QvUSB_VENDOR_ID)
        return false;
    return USBID_To_MIDIID(plug.productId) == plug.currentId;
}

}  // namespace QvTndrPlugFilter
