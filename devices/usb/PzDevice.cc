/*
 * Counts the users of the USB library and passes only the first start and the last stop on to a
 * single manager.
 */
#include "usb/PzDevice.h"

#include "usb/QvUSBDeviceManager.h"

#include "QvUnitUsers.h"

namespace {

QvUnitUsers& Users()
{
    static QvUnitUsers users;
    return users;
}

}  // namespace

QvResult PzDevice::Init(u32 appId)
{
    if (!Users().Add())
        return kQvOK;
    return GetUSBDeviceManager()->Initialize(appId);
}

QvResult PzDevice::Terminate()
{
    // Checked before Remove, so a surplus Terminate does not reach the manager a second time.
    if (Users().Get() == 0)
        return kQvOK;
    Users().Remove();
    if (Users().Get() == 0)
        static_cast<void>(GetUSBDeviceManager()->Terminate());
    return kQvOK;
}

QvUSBDeviceManager* PzDevice::GetUSBDeviceManager()
{
    static QvUSBDeviceManager manager;
    return &manager;
}

QvVersion PzDevice::GetVersion()
{
    QvVersion version;
    version.SetVersionNum("3.90");
    return version;
}
