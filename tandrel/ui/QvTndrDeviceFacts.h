// QvTndrDeviceFacts: what the main window reads of the current device (or
// the device manager's built-in default device) to build its updates list,
// its panels and its texts, taken in one copy so that every refresh of one
// pass sees the same device. IQvTndrDeviceSource hands the window that copy
// and makes the few changes an update's end makes to the device.
// A plain value; UI thread.
#pragma once

#include "QvTypes.h"

struct QvTndrDeviceFacts {
    static constexpr u32 kNoDevice = 0xFFFFFFFFu;
    // Attribute flags.
    static constexpr u32 kAttrUSB = 0x1;
    static constexpr u32 kAttrMIDI = 0x2;
    static constexpr u32 kAttrUSBMIDI = 0x4;
    static constexpr u32 kAttrBootCode = 0x8;
    static constexpr u32 kAttrACPower = 0x10;
    static constexpr u32 kAttrForced = 0x20;
    static constexpr u32 kAttrUSBFirmwareFromServer = 0x40;
    static constexpr u32 kAttrAutoReboot = 0x80;
    static constexpr u32 kAttrSerialNumber = 0x200;
    static constexpr u32 kAttrBundles = 0x400;
    static constexpr u32 kAttrThroughOtherDevice = 0x800;
    static constexpr u32 kAttrFlashOverUSB = 0x1000;

    u32 deviceId = kNoDevice;
    u32 edition = 0;  // edition code of 0x70005
    u32 attributes = 0;
    u32 esn = 0;
    u32 firmwareVersion = 0;     // packed QvVersion
    u32 usbFirmwareVersion = 0;  // packed QvVersion
    i32 lastQueryResult = 0;     // negative: the versions could not be read
    bool connected = false;
    bool hasUSBDevice = false;
    u16 usbProductId = 0;
    i32 driverVersion = 0;         // 0 none, -1 installed with no version, else packed
    bool onMakersUSBPort = false;  // the MIDI output port's descriptor flag 0x2

    bool Has(u32 attribute) const { return (attributes & attribute) != 0; }
};

class IQvTndrDeviceSource {
public:
    virtual ~IQvTndrDeviceSource() = default;
    // The current device, or the built-in default device when none is current.
    virtual QvTndrDeviceFacts GetCurrentDevice() = 0;

    // What the end of an update changes on the current device: its id (a
    // wireless unit that goes on under its receiver's id), its USB
    // description (forgotten before a re-scan) and its versions (read again
    // from the device). A source that only shows a device ignores them.
    virtual void SetCurrentDeviceId(u32 /*deviceId*/) {}
    virtual void ForgetCurrentUSBDevice() {}
    virtual void QueryCurrentVersions() {}
};
