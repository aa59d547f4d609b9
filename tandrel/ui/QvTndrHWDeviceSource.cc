/*
 * Reads the application's current device into a plain copy of facts, and passes the few changes an
 * update makes back to that device. Each call asks the hardware manager for the device anew, so it
 * acts on whichever one is current at that moment. A copy taken earlier does not follow such
 * changes and has to be read again.
 */
#include "QvTndrHWDeviceSource.h"

#include "IQvMIDISys.h"
#include "QvTandrelDevice.h"
#include "TandrelApp.h"
#include "usb/QvUSBDevice.h"

namespace {

// The maker's own USB MIDI port reports this descriptor flag.
constexpr u32 kMakersUSBPortFlag = 0x2;

}  // namespace

QvTndrDeviceFacts QvTndrHWDeviceSource::GetCurrentDevice()
{
    return FactsOf(application.GetHWMgr().GetDevice());
}

void QvTndrHWDeviceSource::SetCurrentDeviceId(u32 deviceId)
{
    application.GetHWMgr().GetDevice().SetDeviceID(deviceId);
}

void QvTndrHWDeviceSource::ForgetCurrentUSBDevice()
{
    application.GetHWMgr().GetDevice().ForgetUSBDevice();
}

void QvTndrHWDeviceSource::QueryCurrentVersions()
{
    application.GetHWMgr().GetDevice().QueryVersions();
}

QvTndrDeviceFacts QvTndrHWDeviceSource::FactsOf(const QvTandrelDevice& device)
{
    QvTndrDeviceFacts facts;
    facts.deviceId = device.GetDeviceID();
    facts.edition = device.GetBrand();
    facts.attributes = device.GetAttrFlags();
    facts.esn = device.GetESN();
    facts.firmwareVersion = device.GetFirmwareVersion();
    facts.usbFirmwareVersion = device.GetUSBFirmwareVersion();
    facts.lastQueryResult = device.GetCommError();
    facts.connected = device.IsConnected();
    // Without a USB device the product id and driver version keep their 0, so driverVersion 0 also
    // covers a device that is not on USB.
    if (const QvUSBDevice* usb = device.GetUSBDevice()) {
        facts.hasUSBDevice = true;
        facts.usbProductId = usb->info.productId;
        u32 driver = 0;
        // Installed with a version that cannot be told: the driver reads 0.
        if (device.GetDriverVersion(driver))
            facts.driverVersion = driver == 0 ? -1 : static_cast<i32>(driver);
    }
    // With no MIDI output port the flag stays false.
    if (IQvMIDIOutPort* out = device.GetMIDIOutPort())
        facts.onMakersUSBPort = (out->GetDescriptorFlags() & kMakersUSBPortFlag) != 0;
    return facts;
}
