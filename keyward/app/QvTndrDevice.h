// QvTndrDevice: one entry of the second program's device list, led by the
// information block the flat interface copies out. This frame builds the
// computer's own entry, the attribute flags and the process-wide list of
// supported models; the device manager owns the entries, the release list
// reader fills the supported list (under its own lock, any thread).
#pragma once

#include "QvTndrCoreApi.h"

#include <vector>

// Attribute flags of an entry.
enum eQvTandrelDeviceAttr : u32 {
    kQvAttrUSB = 0x1,
    kQvAttrDINMIDI = 0x2,
    kQvAttrUSBMIDI = 0x4,
    kQvAttrBootCode = 0x8,
    kQvAttrACPower = 0x10,
    kQvAttrForced = 0x20,
    kQvAttrServerUSBFirmware = 0x40,
    kQvAttrAutoReboot = 0x80,
    kQvAttrHasESN = 0x200,
    kQvAttrPatchBundles = 0x400,
    kQvAttrAlternateDevice = 0x800,
    kQvAttrFlashOverUSB = 0x1000,
};

// The computer's name: the host name cut at the first ".", at most 255 bytes
// and NUL-terminated in a 256-byte buffer. Answers 0.
[[nodiscard]] QvResult QvGetComputerName(char (&name)[256]);

class QvTndrDevice {
public:
    // The computer's entry at index.
    explicit QvTndrDevice(u32 index);
    virtual ~QvTndrDevice() = default;

    // Rebuilds the flags from the entry's state; forced adds kQvAttrForced.
    void InitAttrFlags(bool forced);
    bool IsSupported() const;

    QvTC_DEVICEINFO fInfo{};
    u32 fAttributes = 0;
    bool fHasDescription = false;  // a USB description (entries of the device-list issue)
    bool fBothMIDIPorts = false;
    u32 fMIDIDeviceId = kQvTC_NoDeviceId;
    bool fUpdateMode = false;
    u32 fUSBProductMIDIId = kQvTC_NoDeviceId;  // the description's product id as a model id
    QvResult fCommError = kQvOK;

    // The supported models: ids of the built-in table that the current
    // release list names, each once.
    static void AddSupportedDevice(u32 id);
    static bool IsDeviceSupported(u32 id);
    static u32 GetSupportedDevice(u32 index);  // 0xFFFFFFFF past the end
    static u32 GetSupportedDeviceCount();
    static void ClearSupportedDevices();
    // Replaces the whole list at once, as a fresh release list gives it
    // (ids outside the built-in table are dropped, repeats kept once).
    static void ReplaceSupportedDevices(const std::vector<u32>& ids);
    // The built-in table of the 65 models this program knows.
    static const std::vector<u32>& LocalSupportedDevices();
};
