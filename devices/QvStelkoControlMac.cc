/*
 * Adds an ESN, read from the secure element's memory, to the directly opened USB control, and
 * builds the unique id from it. The base Init must succeed first, since the read acquires a
 * service of this same control and gives it back.
 */
#include "QvStelkoControlMac.h"

#include "QvDeviceCodes.h"
#include "services/QvDirectMidiMac.h"
#include "services/QvStelkoService.h"

#include <cinttypes>

QvStelkoControlMac::QvStelkoControlMac(std::shared_ptr<QvIORegistryEntry> serviceIn)
    : QvDirectUSBControlMac(std::move(serviceIn))
{
}

QvResult QvStelkoControlMac::Init()
{
    const QvResult result = QvDirectUSBControlMac::Init();
    if (QvFailed(result))
        return result;
    // A device whose ESN cannot be read is still usable; its id says ESN 0.
    static_cast<void>(GetUniqueIDfromDevice());
    return result;
}

QvResult QvStelkoControlMac::GetESNfromDevice()
{
    QvResult status = kQvErrFailure;
    auto* secureElement = dynamic_cast<QvStelkoService*>(AcquireService(kQvServiceSecureElement, &status));
    // Without a service the answer is always a failure, even if status reports success.
    if (secureElement == nullptr)
        return QvFailed(status) ? status : kQvDevErrUnavailable;
    u8 bytes[4] = {};
    u32 count = sizeof bytes;
    const QvResult result = secureElement->ReadEEProm(kESNAddress, bytes, &count);
    // Released before the result is looked at, so a failed or short read gives the service back
    // too.
    static_cast<void>(ReleaseService(kQvServiceSecureElement));
    if (QvFailed(result))
        return result;
    if (count != sizeof bytes)
        return kQvDevErrReadRefused;
    // Lowest byte first: 78 56 34 12 becomes 0x12345678.
    esn = u32(bytes[0]) | u32(bytes[1]) << 8 | u32(bytes[2]) << 16 | u32(bytes[3]) << 24;
    return kQvOK;
}

QvResult QvStelkoControlMac::GetUniqueIDfromDevice()
{
    const QvResult result = GetESNfromDevice();
    QvStringEx serial;
    // Decimal, padded with zeros to eight digits: 42 gives ": 00000042". The id is built even when
    // the read failed, and that failure is still returned.
    serial.FormatSPrint(": %08" PRIu32, esn);
    uniqueId = QvDeviceTextJoin("Quorvel ", static_cast<const char*>(name), static_cast<const char*>(serial));
    return result;
}

std::unique_ptr<QvDirectMidiMac> QvStelkoControlMac::MakeDirectMidi(QvIOUSBInterface& usbInterface)
{
    return std::make_unique<QvDirectMidiMac>(&usbInterface, kMidiAlternateSetting);
}
