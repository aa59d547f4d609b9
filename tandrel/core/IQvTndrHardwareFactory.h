// IQvTndrHardwareFactory: where a device object gets the hardware objects
// it reads its serial number and versions through: the secure element of a
// USB device, the USB-interface unit's hardware, and a wireless unit's
// identify. Each kind is a role interface here; the classes that implement
// them bind themselves to the factory. While no factory is registered (or
// the registered one makes nothing of a kind) the device has no such object
// and its versions read 0 without a communication error. The application
// registers one at start-up; tests register fakes. UI thread.
#pragma once

#include "QvTypes.h"

#include <memory>

class QvHWUpdateEngineWLR63;
class QvSeaTandrelHW;
class QvStelkoHW;
class QvUSBDevice;

// The secure element of a driver-served USB device (interface type 256).
// Opened only for the duration of one query.
class IQvTndrSecureElement {
public:
    virtual ~IQvTndrSecureElement() = default;
    [[nodiscard]] virtual QvResult Open() = 0;
    [[nodiscard]] virtual QvResult Close() = 0;
    virtual bool IsOpen() = 0;
    // The electronic serial number, 0xFFFFFFFF when the device gave none.
    // force: read again from the device; else the cached value (read when 0).
    virtual u32 GetESN(bool force) = 0;
    // Packed QvVersion of the USB firmware; 0 when it could not be read.
    virtual u32 GetVersion(bool force) = 0;
    // Packed QvVersion of the I/O processor's firmware.
    virtual u32 GetIOPVersion(bool force) = 0;
    // The access object behind it, which the USB update engines are built
    // on; null for an element that has none (a test's fake).
    virtual QvStelkoHW* GetStelkoHW() { return nullptr; }
};

// The hardware of the USB-interface unit (USB product id 0x534D).
class IQvTndrInterfaceHardware {
public:
    virtual ~IQvTndrInterfaceHardware() = default;
    [[nodiscard]] virtual QvResult Open() = 0;
    [[nodiscard]] virtual QvResult Close() = 0;
    virtual bool IsOpen() = 0;
    // Packed QvVersion of the active firmware; 0 when it could not be read.
    virtual u32 GetActiveVersion(bool force) = 0;
    // The access object behind it, which the unit's update engine is built
    // on; null for hardware that has none (a test's fake).
    virtual QvSeaTandrelHW* GetSeaTandrelHW() { return nullptr; }
};

// A wireless unit's update engine, used only to identify the unit.
class IQvTndrWirelessUnit {
public:
    enum class eGeneration : u8 { kFirst, kSecond };

    virtual ~IQvTndrWirelessUnit() = default;
    // timeoutMs 0xFFFFFFFF: no limit.
    [[nodiscard]] virtual QvResult Open(u32 timeoutMs) = 0;
    [[nodiscard]] virtual QvResult Close() = 0;
    // Identifies the unit as deviceId; on success version is the identify
    // record's firmware version (the main version of a first-generation
    // unit, the reported version of a second-generation one).
    [[nodiscard]] virtual QvResult IdentifyDevice(u32 deviceId, u32& version) = 0;
    // The first generation's engine behind the unit, for the receiver
    // controller's restore; null for a unit of the second.
    virtual QvHWUpdateEngineWLR63* GetFirstGenerationEngine() { return nullptr; }
};

class IQvTndrHardwareFactory {
public:
    virtual ~IQvTndrHardwareFactory() = default;
    // Each answers null when it has no implementation of that kind.
    virtual std::unique_ptr<IQvTndrSecureElement> MakeSecureElement(QvUSBDevice& device) = 0;
    virtual std::unique_ptr<IQvTndrInterfaceHardware> MakeInterfaceHardware(QvUSBDevice& device) = 0;
    virtual std::unique_ptr<IQvTndrWirelessUnit> MakeWirelessUnit(IQvTndrWirelessUnit::eGeneration generation,
                                                                  QvUSBDevice& device, u32 deviceId) = 0;
};

// The factory every device object uses; null (the start) makes nothing. The
// caller keeps it alive while registered.
void QvTndrSetHardwareFactory(IQvTndrHardwareFactory* factory);
IQvTndrHardwareFactory* QvTndrGetHardwareFactory();
