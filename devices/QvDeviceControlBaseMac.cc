/*
 * Takes one USB device from its registry entry to an opened and configured state, and answers
 * questions about it. Init makes the device object, opens it, sets a configuration and takes the
 * first interface found; Destroy closes the device and drops these references again.
 */
#include "QvDeviceControlBaseMac.h"

#include "QvClock.h"
#include "QvDeviceCodes.h"
#include "QvErrorTranslatorMac.h"
#include "QvIOUSB.h"
#include "QvLockHold.h"

QvDeviceControlBaseMac::QvDeviceControlBaseMac(std::shared_ptr<QvIORegistryEntry> serviceIn)
    : service(std::move(serviceIn))
{
}

QvDeviceControlBaseMac::~QvDeviceControlBaseMac()
{
    // The slots must be emptied first, because Destroy returns without closing the device while
    // one of them is filled.
    DeleteAllServices();
    static_cast<void>(QvDeviceControlBaseMac::Destroy());
}

QvResult QvDeviceControlBaseMac::Init()
{
    // Taken before the steps that can fail, so the name is kept even when the device does not
    // open.
    name = service ? QvDeviceText(service->Name()) : QvStringEx();
    if (!service)
        return kQvDevErrNotOpen;
    std::shared_ptr<QvIOUSBDevice> made;
    QvIOReturn io = QvIOUSBDevice::Create(service, made);
    if (io != kQvIOReturnSuccess)
        return QvErrorTranslatorMac(io, kQvDevErrNotOpen);
    device = std::move(made);

    QvResult result = Open();
    // A first failure is retried once after a pause; if the second attempt fails too, its code is
    // the one returned.
    if (QvFailed(result)) {
        QvClock::SleepMs(kSetUpPauseMs);
        result = Open();
        if (QvFailed(result))
            return result;
    }

    u8 configurations = 0;
    u8 value = 0;
    io = device->GetNumberOfConfigurations(configurations);
    // Each request runs only if the one before it succeeded, so io keeps the first failure and one
    // test below covers all three.
    if (io == kQvIOReturnSuccess)
        io = device->GetConfigurationValue(0, value);
    // A USB device is configured by a configuration's value, not its index, so index 0 was first
    // turned into that value.
    if (io == kQvIOReturnSuccess)
        io = device->SetConfiguration(value);
    if (io != kQvIOReturnSuccess) {
        static_cast<void>(Close());
        // With no slot filled this drops the registry entry too, so a later Init on this object
        // stops at its null test.
        static_cast<void>(Destroy());
        return QvErrorTranslatorMac(io, kQvDevErrNotOpen);
    }

    QvClock::SleepMs(kSetUpPauseMs);
    std::shared_ptr<QvIOIterator> interfaces;
    io = device->CreateInterfaceIterator(interfaces);
    if (io != kQvIOReturnSuccess)
        return QvErrorTranslatorMac(io, kQvDevErrNotOpen);
    interfaceService = interfaces->Next();
    if (!interfaceService)
        return kQvDevErrNotOpen;
    std::shared_ptr<QvIOUSBInterface> madeInterface;
    io = QvIOUSBInterface::Create(interfaceService, madeInterface);
    if (io != kQvIOReturnSuccess)
        return QvErrorTranslatorMac(io, kQvDevErrNotOpen);
    interface = std::move(madeInterface);
    return kQvOK;
}

QvResult QvDeviceControlBaseMac::Open()
{
    // A second Open does not reach the device, so one Close ends it however many times Open was
    // called.
    if (open)
        return kQvOK;
    if (!device)
        return kQvDevErrIOFailed;
    const QvIOReturn io = device->Open();
    if (io != kQvIOReturnSuccess)
        return QvErrorTranslatorMac(io, kQvDevErrIOFailed);
    open = true;
    return kQvOK;
}

QvResult QvDeviceControlBaseMac::Close()
{
    if (open) {
        // Closing only fails for a device that is gone, which is closed then.
        static_cast<void>(device->Close());
        open = false;
    }
    return kQvOK;
}

QvResult QvDeviceControlBaseMac::Destroy()
{
    QvLockHold hold(lock);
    // One filled slot, even with a use count of 0, keeps the device open and the references held.
    // The answer is 0 in that case too, so it does not tell that the device was closed.
    for (const auto& held : services) {
        // A service in use still talks to the device: the destructor ends it.
        if (held)
            return kQvOK;
    }
    // Must come before the resets, since Close calls through device while open is set.
    static_cast<void>(Close());
    interface.reset();
    device.reset();
    service.reset();
    interfaceService.reset();
    return kQvOK;
}

std::shared_ptr<QvIORegistryEntry> QvDeviceControlBaseMac::Service()
{
    // The pointer is copied under the lock because Destroy resets it under the same lock; the
    // caller's copy keeps the entry alive afterwards.
    QvLockHold hold(lock);
    return service;
}

u32 QvDeviceControlBaseMac::GetESN()
{
    return esn;
}

QvResult QvDeviceControlBaseMac::GetDeviceName(char* buffer, u32 size)
{
    return QvCopyDeviceText(name, buffer, size);
}

QvResult QvDeviceControlBaseMac::GetUniqueID(char* buffer, u32 size)
{
    return QvCopyDeviceText(uniqueId, buffer, size);
}

u32 QvDeviceControlBaseMac::GetUSBLocation()
{
    return AskUSB(device, &QvIOUSBDevice::GetLocationID);
}

u16 QvDeviceControlBaseMac::GetUSBVendorID()
{
    return AskUSB(device, &QvIOUSBDevice::GetDeviceVendor);
}

u16 QvDeviceControlBaseMac::GetUSBProductID()
{
    return AskUSB(device, &QvIOUSBDevice::GetDeviceProduct);
}

void QvDeviceControlBaseMac::DeleteAllServices()
{
    // DeleteService needs the lock held; keeping it over the whole loop also lets no acquisition
    // in between two slots. Service 0 is deleted first and 11 last.
    QvLockHold hold(lock);
    for (u32 id = 0; id < kQvServiceSlots; ++id)
        DeleteService(id);
}
