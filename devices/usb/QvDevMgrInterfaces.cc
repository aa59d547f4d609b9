// The driver-served interface object of each type.
#include "usb/QvUSBDevice_DevMgr.h"

#include "itf/QvASIOImpl_DevMgr.h"
#include "itf/QvAudioEngineImpl_DevMgr.h"
#include "itf/QvDirectMIDIImpl_DevMgr.h"
#include "itf/QvDriverMsgImpl_DevMgr.h"
#include "itf/QvKernelEventImpl_DevMgr.h"
#include "itf/QvPluginDSPImpl_DevMgr.h"
#include "itf/QvSidemonImpl_DevMgr.h"
#include "itf/QvStelkoImpl_DevMgr.h"

#include <new>

namespace {

// Impl must derive from QvDeviceItf and have a constructor that takes the description and the
// record.
template <class Impl>
QvDeviceItf* Make(QvDeviceDescription* description, const std::shared_ptr<QvInterfaceInstance>& record)
{
    // The nothrow form answers null when memory runs out, so a null result can mean that as well
    // as an unserved type.
    return new (std::nothrow) Impl(description, record);
}

}  // namespace

QvDeviceItf* QvMakeDevMgrInterface(QvUSBDevice::eQvItfType type, QvDeviceDescription* description,
                                   const std::shared_ptr<QvInterfaceInstance>& record)
{
    switch (type) {
    case QvUSBDevice::kItfStelko:
        return Make<QvStelkoImpl_DevMgr>(description, record);
    case QvUSBDevice::kItfAudioEngine:
        return Make<QvAudioEngineImpl_DevMgr>(description, record);
    case QvUSBDevice::kItfSidemon:
        return Make<QvSidemonImpl_DevMgr>(description, record);
    case QvUSBDevice::kItfDriverMsg:
        return Make<QvDriverMsgImpl_DevMgr>(description, record);
    case QvUSBDevice::kItfASIO:
        return Make<QvASIOImpl_DevMgr>(description, record);
    case QvUSBDevice::kItfDirectMIDI:
    // Both types build the same class and the type itself is not passed on, so only the
    // description and record given by the caller set the two objects apart.
    case QvUSBDevice::kItfGuitarDirectMIDI:
        return Make<QvDirectMIDIImpl_DevMgr>(description, record);
    case QvUSBDevice::kItfKernelEvent:
        return Make<QvKernelEventImpl_DevMgr>(description, record);
    case QvUSBDevice::kItfPluginDSP:
        return Make<QvPluginDSPImpl_DevMgr>(description, record);
    // HID has no driver-served class here, so it leaves the switch and answers null, as does a
    // value that matches no case.
    case QvUSBDevice::kItfHID:
        break;
    }
    return nullptr;
}
