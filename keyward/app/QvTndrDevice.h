// QvTndrDevice: one entry of the second program's device list, led by the
// information block the flat interface copies out: the computer's own entry,
// or a device reached over USB (a description of the device library), over
// MIDI ports, or both. An entry reads its ESN and versions through the
// device's secure element and its DSP version through the driver's message
// service; it is built and refreshed on the device manager's worker. The
// process-wide list of supported models is filled by the release list reader
// (under its own lock, any thread).
#pragma once

#include "QvMIDIDeviceRecord.h"
#include "QvTndrCoreApi.h"

#include <vector>

class IQvMIDIInPort;
class IQvMIDIOutPort;
class IQvMIDISys;
class QvDeviceDescription;
class QvDriverMessageService;
class QvStelkoHW;

// An ESN of 0xFFFFFFFF: the device's secure store is blank.
constexpr QvResult kQvTndrErrBlankESN = QvFailureCode(0x8000710Bu);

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
    static constexpr u32 kSysExRingBytes = 0x20000;
    static constexpr u32 kRedetectWaitMs = 2000;
    static constexpr u32 kInquiryMs = 1000;
    static constexpr u32 kDSPWaitMs = 1000;

    // The computer's entry at index.
    explicit QvTndrDevice(u32 index);
    // A USB or MIDI entry: the description (or null) is not owned; with a
    // MIDI system the two ports are acquired by name (either may be
    // missing); the record (or null) is what a MIDI inquiry found. Reads the
    // secure element and, for a device in boot code behind a guitar
    // interface, takes the model of the USB product id.
    QvTndrDevice(u32 index, QvDeviceDescription* description, IQvMIDISys* midiSystem, const char* inPortName,
                 const char* outPortName, const _QvMIDI_DEVICE* record);
    // Gives the MIDI ports back to their system.
    virtual ~QvTndrDevice();
    QvTndrDevice(const QvTndrDevice&) = delete;
    QvTndrDevice& operator=(const QvTndrDevice&) = delete;

    // Rebuilds the flags from the entry's state; forced adds kQvAttrForced.
    void InitAttrFlags(bool forced);
    // Takes the model id as forced and rebuilds the flags.
    void ForceID(u32 id);
    // Reads ESN, firmware version and the second version through the secure
    // element and the driver; failures end in the communication error.
    void SetupHWInterfaces();
    // Asks the MIDI ports again who answers there (after 2000 ms), then reads
    // as SetupHWInterfaces does.
    void RefreshFirmwareVersions();
    // The DSP version from the driver's message service, after 1000 ms.
    [[nodiscard]] QvResult GetSharcFirmwareVersion(QvVersion& version);
    // One DSP version query on an open-able message service: only a full
    // 4-byte answer counts (else kQvDevErrReadRefused and version 0).
    [[nodiscard]] static QvResult ReadDSPVersion(QvDriverMessageService& service, QvVersion& version);
    bool IsSupported() const;
    // The description says so, or, without one, both MIDI ports are there.
    bool IsConnected() const;
    // Traces the entry as a block of lines (level 1).
    void DumpInfo() const;

    QvDeviceDescription* GetDescription() const { return fDescription; }
    IQvMIDIInPort* GetMIDIInPort() const { return fMIDIIn; }
    IQvMIDIOutPort* GetMIDIOutPort() const { return fMIDIOut; }
    QvStelkoHW* GetStelko() const { return fStelko; }

    QvTC_DEVICEINFO fInfo{};
    u32 fAttributes = 0;
    // The MIDI record of the entry (kQvMIDINoDevice: not found over MIDI).
    u32 fMIDIKind = 0;
    u32 fMIDIDeviceId = kQvTC_NoDeviceId;
    QvVersion fMIDIVersion;
    bool fUpdateMode = false;
    u32 fMIDIWord1 = 0;
    u32 fMIDIWord2 = 0;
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

private:
    // Reads through the secure element (opened here when closed, closed
    // again then) into ESN, firmware version and the second version.
    void ReadSecureElement();
    void TraceCommError() const;

    QvDeviceDescription* fDescription = nullptr;
    IQvMIDISys* fMIDISystem = nullptr;
    IQvMIDIInPort* fMIDIIn = nullptr;
    IQvMIDIOutPort* fMIDIOut = nullptr;
    QvStelkoHW* fStelko = nullptr;
};
