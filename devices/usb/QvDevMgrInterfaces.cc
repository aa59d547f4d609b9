// The driver-served interface object of each type.
#include "usb/QvUSBDevice_DevMgr.h"

QvDeviceItf* QvMakeDevMgrInterface(QvUSBDevice::eQvItfType, QvDeviceDescription*,
                                   const std::shared_ptr<QvInterfaceInstance>&)
{
    return nullptr;
}
