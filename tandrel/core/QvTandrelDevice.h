// QvTandrelDevice: the updater's record of one of the maker's devices it can
// talk to, over USB (through the maker's driver), over a pair of MIDI ports,
// both, or neither (a device named by hand). It holds the device id, the
// attribute flags the windows and update flows test, the versions and serial
// number and the hardware objects they are read through.
//
// Made and owned by the device manager; used on the user-interface thread.
// The MIDI replies of its queries arrive on the MIDI thread and reach it only
// through its QvMIDIDeviceIO and the brand event.
#pragma once

#include "IQvTndrHardwareFactory.h"
#include "PzMIDI.h"
#include "QvMIDIDeviceRecord.h"
#include "QvStringEx.h"
#include "QvSyncEvent.h"
#include "QvTypes.h"

#include <memory>
#include <vector>

class IQvMIDIInPort;
class IQvMIDIOutPort;
class QvMIDIDeviceIO;
class QvUSBDevice;

// The attribute flags; DumpInfo names each set one.
enum eQvTandrelDeviceAttr : u32 {
    kQvDevAttr_USB = 0x0001,
    kQvDevAttr_StandardMIDI = 0x0002,
    kQvDevAttr_USBMIDI = 0x0004,
    kQvDevAttr_BootCode = 0x0008,
    kQvDevAttr_ACPower = 0x0010,
    kQvDevAttr_Forced = 0x0020,
    kQvDevAttr_ServerUSBFirmware = 0x0040,
    kQvDevAttr_AutoReboot = 0x0080,
    kQvDevAttr_ESN = 0x0200,
    kQvDevAttr_PatchBundles = 0x0400,
    kQvDevAttr_AlternateDevice = 0x0800,
    kQvDevAttr_USBFlash = 0x1000,
};

// The secure element gave no serial number.
constexpr QvResult kQvTndrDevErrNoSerialNumber = QvFailureCode(0x8000710Bu);

class QvTandrelDevice {
public:
    static constexpr u32 kUnknownId = 0xFFFFFFFF;
    static constexpr u32 kComputerId = 0x80000001;
    static constexpr u32 kLyrantGuitarId = 0x70005;
    // Brand of a guitar whose brand query went unanswered (or of any other device).
    static constexpr u32 kBrandUnknown = 0;

    // usbDevice may be null and is not owned (the USB device list owns it);
    // the ports are acquired by name from the MIDI system of sysType (an
    // empty or unknown name leaves that port null); record may be null.
    // Reads the versions over USB and computes the flags.
    QvTandrelDevice(QvUSBDevice* usbDevice, const QvStringEx& inPortName, const QvStringEx& outPortName,
                    const _QvMIDI_DEVICE* record, PzMIDI::eMIDISysType sysType);
    ~QvTandrelDevice();
    QvTandrelDevice(const QvTandrelDevice&) = delete;
    QvTandrelDevice& operator=(const QvTandrelDevice&) = delete;

    // Recomputes the flags from the connection, the id and the MIDI record;
    // forced adds kQvDevAttr_Forced. For the modelling guitar it then runs
    // QueryBrand.
    void InitAttrFlags(bool forced);
    // Makes the hardware objects afresh and reads serial number and versions
    // over USB; the result is kept as the communication error.
    void RefreshFirmwareVersions();
    // Re-detects the device over its MIDI ports, looked up again by name
    // (after a 2000 ms wait), then reads the versions again over the existing
    // hardware objects.
    void QueryVersions();
    // The DSP firmware version through driver message 0x10007, after a
    // 1000 ms wait. kQvDevErrNoDevice without a driver-message interface,
    // kQvDevErrReadRefused for an answer shorter than 4 bytes; version is
    // set only on success.
    [[nodiscard]] QvResult GetSharcFirmwareVersion(u32& version);
    // The wireless unit's identify version; kQvErrFailure for an id that is
    // not a wireless unit's. version is 0 unless the unit was identified.
    [[nodiscard]] QvResult GetWirelessFirmwareVersion(u32& version);
    // Asks the modelling guitar for its brand and waits up to 1000 ms for it;
    // the send's result.
    [[nodiscard]] QvResult QueryBrand();
    bool IsConnected() const;
    // The kernel driver's version of the USB device (an unknown version reads
    // as 0 and true); false and 0 without a USB device.
    bool GetDriverVersion(u32& version) const;
    // Closes the hardware objects that exist (they stay); for a USB device
    // that went away.
    void ReleaseServices();
    // Traces the description block at level 0.
    void DumpInfo() const;
    // The text DumpInfo traces.
    QvStringEx GetInfoText() const;
    // Sets the id and recomputes the flags as forced.
    void ForceID(u32 deviceId);
    // Sets the id as chosen by hand for a wireless unit; the caller then
    // recomputes the flags.
    void SetDeviceID(u32 deviceId) { deviceID = deviceId; }
    // Forgets the USB description (the USB device list still owns it), for a
    // device that will be found again by a re-scan.
    void ForgetUSBDevice() { usbDevice = nullptr; }
    // Whether the id is in the known-hardware list.
    bool IsKnownHardware() const;

    u32 GetDeviceID() const { return deviceID; }
    u32 GetBrand() const { return brand; }
    u32 GetAttrFlags() const { return attrFlags; }
    bool HasAttr(eQvTandrelDeviceAttr attr) const { return (attrFlags & attr) != 0; }
    QvUSBDevice* GetUSBDevice() const { return usbDevice; }
    // Null after a failed connection through a wireless receiver.
    void SetUSBDevice(QvUSBDevice* device) { usbDevice = device; }
    const _QvMIDI_DEVICE& GetMIDIRecord() const { return midiRecord; }
    // The firmware version every window shows: the MIDI record's.
    u32 GetFirmwareVersion() const { return midiRecord.version; }
    u32 GetESN() const { return serialNumber; }
    u32 GetUSBFirmwareVersion() const { return usbFirmwareVersion; }
    QvResult GetCommError() const { return commError; }
    IQvMIDIInPort* GetMIDIInPort() const { return midiIn; }
    IQvMIDIOutPort* GetMIDIOutPort() const { return midiOut; }
    PzMIDI::eMIDISysType GetMIDISysType() const { return midiSysType; }
    // The port slots, for an engine that takes the ports again while it runs
    // and for a flow that takes them again by name; the device releases
    // whatever they hold when it goes.
    IQvMIDIInPort** GetMIDIInPortSlot() { return &midiIn; }
    IQvMIDIOutPort** GetMIDIOutPortSlot() { return &midiOut; }
    // The access objects of the secure element and of the USB-interface
    // unit, for the USB update engines; null when the device has none.
    QvStelkoHW* GetSecureElementHW() const { return secureElement ? secureElement->GetStelkoHW() : nullptr; }
    QvSeaTandrelHW* GetInterfaceHW() const
    {
        return interfaceHardware ? interfaceHardware->GetSeaTandrelHW() : nullptr;
    }

private:
    void ReadSecureElement(bool checkSerialNumber);
    void ReadInterfaceHardware();
    // A version of 0 was not read: an error unless an earlier one stands.
    void TakeUSBFirmwareVersion(u32 version);
    void ReadWirelessVersion();
    void TraceCommError() const;
    // Looks both ports up again by their names. A device that left and came
    // back is listed under fresh endpoints, on which the objects taken before
    // never work again; they are kept only when the names are not listed.
    void RefreshPorts();
    [[nodiscard]] QvResult DetectOverMIDI();
    // Copies the version and boot flag of the first detected record of this
    // device; kQvMIDIErrPortNotFound when none is.
    [[nodiscard]] QvResult TakeDetectedRecord(const std::vector<_QvMIDI_DEVICE>& detected);
    static bool OnBrandReply(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length);

    u32 deviceID = kUnknownId;
    u32 brand = kBrandUnknown;
    u32 attrFlags = 0;
    QvUSBDevice* usbDevice = nullptr;
    _QvMIDI_DEVICE midiRecord;
    u32 serialNumber = 0;
    u32 usbFirmwareVersion = 0;
    QvResult commError = 0;
    IQvMIDIInPort* midiIn = nullptr;
    IQvMIDIOutPort* midiOut = nullptr;
    PzMIDI::eMIDISysType midiSysType = PzMIDI::eMIDISys_CoreMIDI;
    std::unique_ptr<IQvTndrSecureElement> secureElement;
    std::unique_ptr<IQvTndrInterfaceHardware> interfaceHardware;
    QvSyncEvent brandEvent;
};
