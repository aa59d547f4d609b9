/*
 * Adds a unique id to the directly opened USB control. The base Init runs first, because the id is
 * built from the device's name and read through its USB device; the serial number then takes two
 * steps, its string index and the string itself.
 */
#include "QvSeaTandrelControlMac.h"

#include "QvDeviceCodes.h"
#include "QvErrorTranslatorMac.h"
#include "QvIOUSB.h"
#include "services/QvSTDirectMidiMac.h"

namespace {

constexpr u16 kStringDescriptorType = 0x03;

}  // namespace

QvSeaTandrelControlMac::QvSeaTandrelControlMac(std::shared_ptr<QvIORegistryEntry> serviceIn)
    : QvDirectUSBControlMac(std::move(serviceIn))
{
}

QvResult QvSeaTandrelControlMac::Init()
{
    const QvResult result = QvDirectUSBControlMac::Init();
    if (QvFailed(result))
        return result;
    esn = 0;
    return GetUniqueIDfromDevice();
}

QvResult QvSeaTandrelControlMac::GetUniqueIDfromDevice()
{
    QvStringEx serial(":");
    // Stored before the first call that can fail, so each early return leaves an id made of the
    // name and a colon.
    uniqueId = QvDeviceTextJoin({}, static_cast<const char*>(name), static_cast<const char*>(serial));
    if (!device)
        return kQvDevErrIOFailed;
    u8 index = 0;
    QvIOReturn io = device->USBGetSerialNumberStringIndex(index);
    if (io != kQvIOReturnSuccess)
        return QvErrorTranslatorMac(io, kQvDevErrIOFailed);
    // String 0 is the language table, not a serial number.
    if (index == 0)
        return kQvOK;

    u8 descriptor[kSerialRequestLength] = {};
    QvIOUSBDeviceRequest request;
    request.requestType = kQvUSBRequestStandardDeviceIn;
    request.request = kQvUSBRequestGetDescriptor;
    // The descriptor type fills the high byte and the string index the low one: index 2 gives
    // 0x0302.
    request.value = u16(kStringDescriptorType << 8 | index);
    request.index = index;
    request.length = kSerialRequestLength;
    request.data = descriptor;
    io = device->DeviceRequest(request);
    if (io != kQvIOReturnSuccess)
        return QvErrorTranslatorMac(io, kQvDevErrIOFailed);
    // The low byte of each UTF-16 character, read as Latin-1.
    for (u32 at = 2; at < request.lengthDone && at < kSerialRequestLength; at += 2) {
        if (descriptor[at] != 0)
            serial += wchar_t(descriptor[at]);
    }
    uniqueId = QvDeviceTextJoin({}, static_cast<const char*>(name), static_cast<const char*>(serial));
    return kQvOK;
}

std::unique_ptr<QvDirectMidiMac> QvSeaTandrelControlMac::MakeDirectMidi(QvIOUSBInterface& usbInterface)
{
    return std::make_unique<QvSTDirectMidiMac>(&usbInterface, kMidiAlternateSetting);
}
