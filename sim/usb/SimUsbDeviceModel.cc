/*
 * Plays the device side of a simulated USB device's control pipe: opening, configuration, string
 * descriptors and vendor requests. DeviceRequest checks that the device is still there, applies
 * the control fault, then picks a handler by request type; what matches none stalls. Vendor
 * requests either switch the plug's OTP flag or go on to the world's secure element. Exclusive
 * access is kept in owner under the mutex, apart from the requests, which do not check it.
 */
#include "SimUsbDeviceModel.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr u16 kStringDescriptor = 0x03;
constexpr u16 kEnterOtp = 0x0101;
constexpr u16 kLeaveOtp = 0x0001;
constexpr u8 kConfigurationValue = 1;

}  // namespace

SimUsbDeviceModel::SimUsbDeviceModel(std::shared_ptr<SimUsbPlug> plugIn) : plug(std::move(plugIn))
{
    // Left empty for devices served by a driver, which makes VendorRequest stall their element
    // transfers.
    if (plug->entry.secureElement && plug->entry.usb && plug->entry.usb->served == SimServed::kDirect)
        secureElement.emplace(*plug->entry.secureElement);
}

QvIOReturn SimUsbDeviceModel::OpenFault(SimUsbPlug& plug)
{
    const std::shared_ptr<SimWorld> world = plug.Live();
    if (!world)
        return kQvIOReturnNoDevice;
    return plug.Faults(*world).TakeCounted(kSimFaultOpenFails) ? kQvIOReturnNotResponding : kQvIOReturnSuccess;
}

QvIOReturn SimUsbDeviceModel::PlugInFault(SimUsbPlug& plug)
{
    const std::shared_ptr<SimWorld> world = plug.Live();
    if (!world)
        return kQvIOReturnNoDevice;
    return plug.Faults(*world).Value(kSimFaultPlugInFails) ? kQvIOReturnError : kQvIOReturnSuccess;
}

// An owner of 0 means free, so client ids must not be 0. A second open is refused even for the
// client that holds the device.
QvIOReturn SimUsbDeviceModel::Open(std::uint64_t client)
{
    if (plug->entry.usb->served == SimServed::kDriver)
        return kQvIOReturnExclusiveAccess;  // its kernel driver holds it
    std::lock_guard<std::mutex> lock(mutex);
    if (owner != 0)
        return kQvIOReturnExclusiveAccess;
    // Asked only once the device is known to be free, so that an open refused as exclusive does
    // not use up a counted fault.
    const QvIOReturn fault = OpenFault(*plug);
    if (fault == kQvIOReturnSuccess)
        owner = client;
    return fault;
}

void SimUsbDeviceModel::Close(std::uint64_t client)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A close from a client that does not hold the device changes nothing.
    if (owner == client)
        owner = 0;
}

QvIOReturn SimUsbDeviceModel::CreatePlugIn()
{
    return PlugInFault(*plug);
}

std::uint8_t SimUsbDeviceModel::SerialNumberStringIndex()
{
    // Index 0 tells a USB host that there is no such string, in line with StringDescriptor, which
    // stalls when the serial is empty.
    return plug->entry.usb->serial.empty() ? 0 : plug->entry.usb->serialIndex;
}

std::uint8_t SimUsbDeviceModel::NumberOfConfigurations()
{
    return 1;
}

QvIOReturn SimUsbDeviceModel::ConfigurationValue(std::uint8_t index, std::uint8_t& value)
{
    if (!plug->Live())
        return kQvIOReturnNoDevice;
    if (index != 0)
        return kQvIOReturnBadArgument;
    value = kConfigurationValue;
    return kQvIOReturnSuccess;
}

QvIOReturn SimUsbDeviceModel::SetConfiguration(std::uint8_t value)
{
    if (!plug->Live())
        return kQvIOReturnNoDevice;
    // Value 0 is the unconfigured state in USB. The choice is accepted but not recorded.
    return value == 0 || value == kConfigurationValue ? kQvIOReturnSuccess : kQvIOUSBPipeStalled;
}

QvIOReturn SimUsbDeviceModel::DeviceRequest(QvIOUSBDeviceRequest& request)
{
    // Cleared first, so that every early failure reports no bytes moved.
    request.lengthDone = 0;
    const std::shared_ptr<SimWorld> world = plug->Live();
    if (!world)
        return kQvIOReturnNoDevice;
    if (plug->Faults(*world).TakeCounted(kSimFaultControlFails))
        return kQvIOReturnNotResponding;
    // The high byte of value is the descriptor type and the low byte the index: 0x0301 asks for
    // string 1.
    if (request.requestType == kQvUSBRequestStandardDeviceIn && request.request == kQvUSBRequestGetDescriptor &&
        request.value >> 8 == kStringDescriptor)
        return StringDescriptor(request);
    // Feature 0 of an endpoint is its halt. Clearing it for an IN address such as 0x84 also ends
    // the stall fault; for an OUT address such as 0x02 it just succeeds.
    if (request.requestType == kQvUSBRequestStandardEndpointOut && request.request == kQvUSBRequestClearFeature &&
        request.value == 0) {
        if ((request.index & 0x80) != 0)
            world->ClearFault(plug->entry.id, kSimFaultStallIn);
        return kQvIOReturnSuccess;
    }
    // Bits 5 and 6 hold the request's type, and 0x40 there means vendor. Direction and recipient
    // are ignored, so 0x40 and 0xC0 both pass.
    if ((request.requestType & 0x60) == 0x40 && request.request == kSimSecureElementRequest)
        return VendorRequest(request, *world);
    return kQvIOUSBPipeStalled;  // a request the device does not know
}

QvIOReturn SimUsbDeviceModel::StringDescriptor(QvIOUSBDeviceRequest& request) const
{
    const u8 index = request.value & 0xFF;
    const SimUsbEntry& usb = *plug->entry.usb;
    std::vector<u8> descriptor;
    if (index == 0) {
        descriptor = {4, 3, 0x09, 0x04};  // US English
    } else if (index == usb.serialIndex && !usb.serial.empty()) {
        // The length byte counts the two header bytes and two per character: 126 characters give
        // 254, while 127 would give 256 and wrap to 0.
        const size_t characters = std::min<size_t>(usb.serial.size(), 126);
        descriptor = {u8(2 + 2 * characters), 3};
        for (size_t i = 0; i < characters; ++i) {
            // Strings go out as UTF-16 little-endian, so each serial byte is followed by a zero.
            descriptor.push_back(u8(usb.serial[i]));
            descriptor.push_back(0);
        }
    } else {
        return kQvIOUSBPipeStalled;
    }
    // A short request gets only the start of the descriptor. Its first byte still gives the full
    // length, so a host can read 2 bytes first and then ask for the rest.
    const u32 count = std::min<u32>(request.length, u32(descriptor.size()));
    std::memcpy(request.data, descriptor.data(), count);
    request.lengthDone = count;
    return kQvIOReturnSuccess;
}

QvIOReturn SimUsbDeviceModel::VendorRequest(QvIOUSBDeviceRequest& request, SimWorld& world)
{
    const bool toDevice = (request.requestType & 0x80) == 0;
    // Only requests without data count as OTP switches; the same values with a length go to the
    // element as transfers.
    if (toDevice && request.length == 0 && (request.value == kEnterOtp || request.value == kLeaveOtp)) {
        if (!plug->entry.secureElement || plug->entry.usb->product == kSimGuitarBoxProductId)
            return kQvIOUSBPipeStalled;
        // The exchange counts only a change from off to on, so entering twice in a row adds one
        // entry, though both are logged.
        if (request.value == kEnterOtp && !plug->otp.exchange(true))
            ++plug->otpEntries;
        if (request.value == kLeaveOtp)
            plug->otp = false;
        world.LogHost(plug->entry.id + (request.value == kEnterOtp ? ": OTP mode on" : ": OTP mode off"));
        return kQvIOReturnSuccess;
    }
    SimSecureElementModel* element = world.SecureElement(plug->entry.id);
    if (!secureElement || element == nullptr)
        return kQvIOUSBPipeStalled;
    return secureElement->Request(request, *element, plug->Faults(world));
}
