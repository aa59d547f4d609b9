/*
 * Gathers what can be learned of one unit, its id, versions, serial number and attribute flags,
 * from USB hardware objects and from a pair of MIDI ports. The constructor settles the id,
 * acquires the ports, reads the versions and then derives the flags, in that order because later
 * steps use earlier results. QueryVersions reads again later, detecting the unit over MIDI first.
 * Errors of these reads go to commError, where a later one can replace an earlier one. The ports
 * stay acquired between queries, while a MIDI link is opened for one query and closed again.
 */
#include "QvTandrelDevice.h"

#include "DeviceNameTable.h"
#include "QvClock.h"
#include "QvDeviceCodes.h"
#include "QvDeviceIds.h"
#include "QvErrorText.h"
#include "QvKnownHardware.h"
#include "QvMIDIDeviceIO.h"
#include "QvMidiManufacturerId.h"
#include "QvTrace.h"
#include "QvVersion.h"
#include "itf/QvDriverMsgItf.h"
#include "usb/QvUSBDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

// Both ends belong to the range, so a single id is written with the same value twice.
struct IdRange {
    u32 first;
    u32 last;
};

bool InRanges(u32 value, std::initializer_list<IdRange> ranges)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [value](const IdRange& range) { return value >= range.first && value <= range.last; });
}

constexpr u32 kFamilyPedal = 0x07;
constexpr u32 kFamilyWireless = 0x19;
constexpr u32 kFamilyBundles = 0x0C;
// Packed 0.34.0: a family-0x0C device above it takes tone bundles.
constexpr u32 kBundlesSinceVersion = 0x00340000;
constexpr u16 kInterfaceUnitProduct = 0x534D;
constexpr u32 kDriverMsgDSPVersion = 0x10007;
constexpr u32 kDSPWaitMs = 1000;
constexpr u32 kRedetectWaitMs = 2000;
constexpr u32 kDetectTimeoutMs = 1000;
constexpr u32 kBrandWaitMs = 1000;
constexpr u32 kBrandSendTimeoutMs = 5000;
constexpr u32 kBrandReplyKey = 0x7007F;
constexpr u8 kBrandCommand = 0x18;
// The seven bytes OnBrandReply compares, then the brand byte and the closing 0xF7.
constexpr u32 kBrandReplyLength = 9;

// For these ids ReadSecureElement takes the firmware version from the secure element and
// overwrites the one in the MIDI record.
bool HasIOPVersion(u32 id)
{
    return id == 0x80004 || id == 0x80007 || id == 0x8000C;
}

// For these ids the firmware version is asked of the USB driver through GetSharcFirmwareVersion.
// No id is in both this list and HasIOPVersion's, so the order of the two tests does not matter.
bool HasDSPVersion(u32 id)
{
    return InRanges(id, {{0x80009, 0x80009}, {0x8000E, 0x8000E}, {0xC0000, 0xC0002}, {0x140002, 0x140006}});
}

bool IsWirelessProduct(u16 productId)
{
    return productId >= 0x5741 && productId <= 0x5746;
}

bool UsesServerUSBFirmware(u16 productId)
{
    return InRanges(productId, {{0x4141, 0x4145},
                                {0x4147, 0x414D},
                                {0x4150, 0x4153},
                                {0x4155, 0x4157},
                                {0x4159, 0x415A},
                                {0x4250, 0x4250},
                                {0x4252, 0x4252},
                                {0x4642, 0x4642},
                                {0x4650, 0x4650},
                                {0x4750, 0x4750},
                                {0x5044, 0x5044},
                                {0x5050, 0x5050},
                                {0x5059, 0x5059}});
}

// The gaps count: 0x80009 and 0x8000E are in no range here and therefore get kQvDevAttr_ACPower.
bool RunsOnBattery(u32 id)
{
    return InRanges(id, {{0x80001, 0x80008}, {0x8000A, 0x8000D}, {0x110001, 0x110002}, {0x700001, 0x700001}});
}

bool RebootsItself(u32 id)
{
    const u32 family = QvMIDIFamily(id);
    return family == kFamilyPedal || family == kFamilyWireless ||
           InRanges(id, {{0x80009, 0x80009},
                         {0x8000E, 0x8000E},
                         {0x110001, 0x110002},
                         {0x120000, 0x120008},
                         {0xE0001, 0xE0002},
                         {0x140000, 0x140001},
                         {0x150000, 0x150004}});
}

// Decides the flag and the ESN line of GetInfoText, not whether the serial number is read.
bool HasSerialNumber(u32 id)
{
    return InRanges(id, {{0x30002, 0x30002},
                         {0x30005, 0x30007},
                         {0x3000A, 0x3000B},
                         {0x80001, 0x8000E},
                         {0xC0000, 0xC0002},
                         {0x140002, 0x140006}});
}

// Five ids qualify at any version. The rest of family 0x0C needs a version above 0.34.0; exactly
// 0.34.0 is not enough. The answer can therefore change once a version has been read.
bool TakesBundles(u32 id, u32 firmwareVersion)
{
    if (id == 0x30002 || id == 0x30003 || id == 0x30005 || id == 0x3000A || id == 0xC0002)
        return true;
    return QvMIDIFamily(id) == kFamilyBundles && firmwareVersion > kBundlesSinceVersion;
}

bool FlashesOverUSB(u32 id)
{
    return QvMIDIFamily(id) == kFamilyWireless || InRanges(id, {{0x80004, 0x80004},
                                                                {0x80007, 0x80007},
                                                                {0x80009, 0x80009},
                                                                {0x8000C, 0x8000C},
                                                                {0x8000E, 0x8000E},
                                                                {0xC0000, 0xC0002},
                                                                {0x140002, 0x140006},
                                                                {0x160000, 0x160000}});
}

// The wireless generation of a unit's id; false for any other id.
bool WirelessGeneration(u32 id, IQvTndrWirelessUnit::eGeneration& generation)
{
    // Together the two groups cover 0x190000 to 0x19001D without a gap or an overlap; a higher id
    // of the family belongs to neither.
    if (InRanges(id, {{0x190000, 0x190015}, {0x19001B, 0x19001C}})) {
        generation = IQvTndrWirelessUnit::eGeneration::kFirst;
        return true;
    }
    if (InRanges(id, {{0x190016, 0x19001A}, {0x19001D, 0x19001D}})) {
        generation = IQvTndrWirelessUnit::eGeneration::kSecond;
        return true;
    }
    return false;
}

QvStringEx VersionText(u32 packed, u32 form)
{
    char text[QvVersion::kTextSize];
    static_cast<void>(QvVersion(packed).GetVersion(text, form));
    return QvStringEx(text);
}

// A u32 has at most ten decimal digits, so the buffer holds it with its terminator. The format
// must take exactly one unsigned value.
QvStringEx DecimalText(u32 value, const char* format = "%u")
{
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return QvStringEx(text);
}

// Opens a hardware object for one query unless it is open already, and
// closes it again at the end when it opened it.
template <class Hardware>
class QueryOpen {
public:
    explicit QueryOpen(Hardware& hardware) : hardware(hardware)
    {
        // For an object that is already open, or one that fails to open, opened stays false, so
        // the destructor closes only what was opened here.
        if (!hardware.IsOpen()) {
            result = hardware.Open();
            opened = QvSucceeded(result);
        }
    }
    ~QueryOpen()
    {
        // The query's outcome is already recorded; a failed close changes nothing of it.
        if (opened)
            static_cast<void>(hardware.Close());
    }
    // A copy would close the same hardware a second time.
    QueryOpen(const QueryOpen&) = delete;
    QueryOpen& operator=(const QueryOpen&) = delete;

    QvResult Result() const { return result; }

private:
    Hardware& hardware;
    QvResult result = kQvOK;
    bool opened = false;
};

}  // namespace

QvTandrelDevice::QvTandrelDevice(QvUSBDevice* usbDevice, const QvStringEx& inPortName, const QvStringEx& outPortName,
                                 const _QvMIDI_DEVICE* record, PzMIDI::eMIDISysType sysType)
    : usbDevice(usbDevice), midiSysType(sysType)
{
    // Has to be ready before InitAttrFlags below, which may run QueryBrand and wait on it.
    static_cast<void>(brandEvent.InitManualReset());
    if (record != nullptr) {
        deviceID = record->deviceId;
        midiRecord = *record;
    }
    // The id of the MIDI record wins; the USB product is asked only when the record gave none.
    if (usbDevice != nullptr && deviceID == kUnknownId)
        deviceID = USBID_To_MIDIID(usbDevice->info.productId);

    if (!inPortName.IsEmpty() || !outPortName.IsEmpty()) {
        // Needed only to acquire the ports. They are kept after it is released, and the destructor
        // acquires the system again to give them back.
        IQvMIDISys* system = PzMIDI::AcquireMIDISystem(sysType);
        if (system != nullptr) {
            midiIn = system->AcquireMIDIInPort(inPortName);
            midiOut = system->AcquireMIDIOutPort(outPortName);
            PzMIDI::ReleaseMIDISystem(system);
        }
    }
    // The versions come first because the patch-bundle flag depends on midiRecord.version, which
    // this call may fill in.
    RefreshFirmwareVersions();
    InitAttrFlags(false);
}

QvTandrelDevice::~QvTandrelDevice()
{
    secureElement.reset();
    interfaceHardware.reset();
    if (midiIn == nullptr && midiOut == nullptr)
        return;
    IQvMIDISys* system = PzMIDI::AcquireMIDISystem(midiSysType);
    if (system == nullptr)
        return;
    if (midiIn != nullptr)
        system->ReleaseMIDIInPort(midiIn);
    if (midiOut != nullptr)
        system->ReleaseMIDIOutPort(midiOut);
    PzMIDI::ReleaseMIDISystem(system);
}

// Rebuilds all flags from the present state, so it has to run again after a change of the id, the
// ports or the record's id, version or update mode. The forced flag is set or cleared by the
// argument alone.
void QvTandrelDevice::InitAttrFlags(bool forced)
{
    const bool bothPorts = midiIn != nullptr && midiOut != nullptr;
    const bool recordHasId = midiRecord.deviceId != kQvMIDINoDevice;
    const bool knownId = deviceID != kUnknownId;
    u32 flags = forced ? u32(kQvDevAttr_Forced) : 0u;
    if (usbDevice != nullptr)
        flags |= kQvDevAttr_USB;
    // With a USB device the same pair of ports counts as USB MIDI instead. Without one, a forced
    // id can stand in for the id a detection would have given.
    if (usbDevice == nullptr && bothPorts && (recordHasId || (forced && knownId)))
        flags |= kQvDevAttr_StandardMIDI;
    if (usbDevice != nullptr && recordHasId && bothPorts)
        flags |= kQvDevAttr_USBMIDI;
    if (midiRecord.updateMode != 0)
        flags |= kQvDevAttr_BootCode;
    if (!RunsOnBattery(deviceID))
        flags |= kQvDevAttr_ACPower;
    if (usbDevice != nullptr && UsesServerUSBFirmware(usbDevice->info.productId))
        flags |= kQvDevAttr_ServerUSBFirmware;
    if (RebootsItself(deviceID))
        flags |= kQvDevAttr_AutoReboot;
    if (HasSerialNumber(deviceID))
        flags |= kQvDevAttr_ESN;
    if (TakesBundles(deviceID, midiRecord.version))
        flags |= kQvDevAttr_PatchBundles;
    // The USB product stands for one id while deviceID, from the MIDI record or ForceID, can name
    // another; the unit is then marked as reached through a different device.
    if (usbDevice != nullptr) {
        const u32 reachedId = USBID_To_MIDIID(usbDevice->info.productId);
        if (reachedId != kUnknownId && reachedId != deviceID)
            flags |= kQvDevAttr_AlternateDevice;
    }
    if (FlashesOverUSB(deviceID))
        flags |= kQvDevAttr_USBFlash;
    attrFlags = flags;

    // The query opens the device's own ports and can wait for a reply, so they must not be held by
    // another link at this point.
    if (deviceID == kLyrantGuitarId) {
        // An unanswered query is traced; the brand then stays unknown.
        static_cast<void>(QueryBrand());
    }
}

// Drops the hardware objects, makes the one that fits the USB product and reads through it.
// Without a USB device the versions stay as they are and no error is recorded.
void QvTandrelDevice::RefreshFirmwareVersions()
{
    secureElement.reset();
    interfaceHardware.reset();
    commError = kQvOK;
    if (usbDevice == nullptr)
        return;

    const u16 productId = usbDevice->info.productId;
    // The family test keeps GetWirelessFirmwareVersion from being asked about an id of no wireless
    // generation, which it would answer with a failure.
    if (IsWirelessProduct(productId) && QvMIDIFamily(deviceID) == kFamilyWireless)
        ReadWirelessVersion();

    IQvTndrHardwareFactory* factory = QvTndrGetHardwareFactory();
    // At most one of the two hardware objects is made. The other stays null, and its read method
    // then returns at once, so QueryVersions can call both.
    if (factory != nullptr && usbDevice->IsInterfaceSupported(QvUSBDevice::kItfStelko)) {
        if (productId == kInterfaceUnitProduct) {
            interfaceHardware = factory->MakeInterfaceHardware(*usbDevice);
            // ReadInterfaceHardware reads no serial number, so an earlier one is cleared here.
            serialNumber = 0;
            ReadInterfaceHardware();
        } else {
            secureElement = factory->MakeSecureElement(*usbDevice);
            ReadSecureElement(true);
        }
    }
    TraceCommError();
}

// Reads through the hardware objects that already exist instead of making new ones. Blocks for at
// least two seconds when the device has both MIDI ports.
void QvTandrelDevice::QueryVersions()
{
    commError = kQvOK;
    if (midiIn != nullptr && midiOut != nullptr) {
        QvClock::SleepMs(kRedetectWaitMs);
        RefreshPorts();
        commError = DetectOverMIDI();
        // A forced id need not be what the unit answers to, so a missed detection is no error for
        // it and the USB reads below still run.
        if (QvFailed(commError) && HasAttr(kQvDevAttr_Forced))
            commError = kQvOK;
    }
    // After a failed detection these reads are skipped, and the serial number and USB firmware
    // version keep their former values. The wireless read below runs either way.
    if (QvSucceeded(commError)) {
        ReadSecureElement(false);
        ReadInterfaceHardware();
    }
    if (usbDevice != nullptr && IsWirelessProduct(usbDevice->info.productId) &&
        QvMIDIFamily(deviceID) == kFamilyWireless)
        ReadWirelessVersion();
    TraceCommError();
}

// Both ports must be non-null, as their names are what is searched for; QueryVersions checks this
// before the call.
void QvTandrelDevice::RefreshPorts()
{
    IQvMIDISys* system = PzMIDI::AcquireMIDISystem(midiSysType);
    if (system == nullptr)
        return;
    IQvMIDIInPort* in = system->AcquireMIDIInPort(midiIn->GetName());
    IQvMIDIOutPort* out = system->AcquireMIDIOutPort(midiOut->GetName());
    // Swapped only when both were found, so the device never mixes a new port with an old one.
    // Afterwards in and out hold the former pair, which the releases below give back.
    if (in != nullptr && out != nullptr) {
        std::swap(in, midiIn);
        std::swap(out, midiOut);
    }
    // Whichever pair is not kept goes back.
    if (in != nullptr)
        system->ReleaseMIDIInPort(in);
    if (out != nullptr)
        system->ReleaseMIDIOutPort(out);
    PzMIDI::ReleaseMIDISystem(system);
}

QvResult QvTandrelDevice::DetectOverMIDI()
{
    // Holds copies, because the records are matched after io is gone.
    std::vector<_QvMIDI_DEVICE> detected;
    QvResult result;
    {
        QvMIDIDeviceIO io(kQvMIDISysExRingSize);
        result = io.AttachIOPorts(midiOut, midiIn);
        if (QvSucceeded(result))
            result = io.OpenIOPorts();
        if (QvSucceeded(result))
            result = io.DetectConnectedDevices(kDetectTimeoutMs);
        for (u32 n = 0; n < io.GetNumDetectedDevices(); ++n)
            detected.push_back(io.GetNthDetectedDevice(n));
        // The ports stay the device's: closed and detached before the link goes.
        static_cast<void>(io.CloseIOPorts());
        static_cast<void>(io.AttachIOPorts(nullptr, nullptr));  // a detach: the result above stands
    }
    // Matched only once the ports are free again: taking the record may ask
    // the guitar for its brand over these same ports, and a second open of a
    // port still held here would keep this link's listener.
    // Silent ports detect nothing: no record of this device, like any other miss.
    if (QvSucceeded(result) || result == kQvMIDIErrTimeout)
        result = TakeDetectedRecord(detected);
    return result;
}

QvResult QvTandrelDevice::TakeDetectedRecord(const std::vector<_QvMIDI_DEVICE>& detected)
{
    for (const _QvMIDI_DEVICE& found : detected) {
        // The unit may answer with the id it was first detected under or with the one forced on
        // it. With a recorded id of 0x80001 and deviceID 0x80004, an answer of 0x80001 updates the
        // version and keeps the device forced, while 0x80004 also moves the record to that id and
        // clears the forced flag.
        if (found.deviceId != midiRecord.deviceId && found.deviceId != deviceID)
            continue;
        midiRecord.version = found.version;
        midiRecord.updateMode = found.updateMode;
        if (found.deviceId == deviceID)
            midiRecord.deviceId = found.deviceId;
        InitAttrFlags(found.deviceId != deviceID);
        return kQvOK;
    }
    // A miss leaves the record and the flags as they were.
    return kQvMIDIErrPortNotFound;
}

void QvTandrelDevice::ReadSecureElement(bool checkSerialNumber)
{
    if (!secureElement)
        return;
    QueryOpen open(*secureElement);
    if (QvFailed(open.Result())) {
        // The serial number and USB version are cleared so that values of an earlier query do not
        // pass for current ones; midiRecord.version is left alone.
        commError = open.Result();
        serialNumber = 0;
        usbFirmwareVersion = 0;
        return;
    }
    // The serial number is read from the device again each time, while the versions below may come
    // from the cache.
    serialNumber = secureElement->GetESN(true);
    // Only the read that follows the making of the element treats a missing serial number as an
    // error. The value itself is kept, and GetInfoText shows it as 0.
    if (checkSerialNumber && serialNumber == 0xFFFFFFFF)
        commError = kQvTndrDevErrNoSerialNumber;
    TakeUSBFirmwareVersion(secureElement->GetVersion(false));
    if (HasIOPVersion(deviceID)) {
        midiRecord.version = secureElement->GetIOPVersion(false);
    } else if (HasDSPVersion(deviceID)) {
        u32 version = 0;
        const QvResult result = GetSharcFirmwareVersion(version);
        // Stored before the result is tested: after a failure it is 0, so an old version does not
        // remain.
        midiRecord.version = version;
        if (QvFailed(result)) {
            commError = result;
            _Trace("Failed to get DSP firmware version.\n", 2);
        }
    }
}

void QvTandrelDevice::ReadInterfaceHardware()
{
    if (!interfaceHardware)
        return;
    QueryOpen open(*interfaceHardware);
    if (QvFailed(open.Result())) {
        commError = open.Result();
        usbFirmwareVersion = 0;
        return;
    }
    TakeUSBFirmwareVersion(interfaceHardware->GetActiveVersion(false));
}

// A version of 0 counts as a refused read, but an error already recorded stays: a missing serial
// number, for example, is not replaced.
void QvTandrelDevice::TakeUSBFirmwareVersion(u32 version)
{
    usbFirmwareVersion = version;
    if (version == 0 && QvSucceeded(commError))
        commError = kQvDevErrReadRefused;
}

// A failure leaves 0 in the record instead of the former version. A device with nothing to ask
// also gets 0, but without an error.
void QvTandrelDevice::ReadWirelessVersion()
{
    u32 version = 0;
    const QvResult result = GetWirelessFirmwareVersion(version);
    midiRecord.version = version;
    if (QvFailed(result)) {
        commError = result;
        _Trace("Failed to get wireless device firmware version.\n", 2);
    }
}

void QvTandrelDevice::TraceCommError() const
{
    if (QvSucceeded(commError))
        return;
    QvStringEx line("Hardware communication error: ");
    line += QvErrorToString(commError);
    line += "\n";
    _Trace(line, 2);
}

// Waits a full second before asking the driver. version is written only on success, so the caller
// sets it beforehand.
QvResult QvTandrelDevice::GetSharcFirmwareVersion(u32& version)
{
    QvClock::SleepMs(kDSPWaitMs);
    QvDeviceItf* itf = nullptr;
    if (usbDevice == nullptr || QvFailed(usbDevice->QueryInterface(QvUSBDevice::kItfDriverMsg, &itf)) || itf == nullptr)
        return kQvDevErrNoDevice;
    // From here on each way out has to release the interface, the failed open included.
    auto* messages = static_cast<QvDriverMsgItf*>(itf);
    QvResult result = messages->Open();
    if (QvFailed(result)) {
        _Trace("Failed to open driver message service.\n", 2);
        messages->Release();
        return result;
    }
    u32 answer = 0;
    result = messages->SendGetMsg(kDriverMsgDSPVersion, 0, nullptr, nullptr, &answer, sizeof answer);
    // A positive status is the number of bytes the interface answered: fewer
    // than four leave part of the version unwritten. Only an interface that
    // counts its answer can report this; the kernel driver's fixed block
    // answers kQvOK and fills the whole reply.
    if (result > 0 && u32(result) < sizeof answer)
        result = kQvDevErrReadRefused;
    // A positive byte count is a success as well; it is turned into kQvOK so that callers see a
    // single success value.
    if (QvSucceeded(result)) {
        version = answer;
        result = kQvOK;
    }
    static_cast<void>(messages->Close());
    messages->Release();
    return result;
}

QvResult QvTandrelDevice::GetWirelessFirmwareVersion(u32& version)
{
    IQvTndrWirelessUnit::eGeneration generation{};
    // Leaves version unwritten; ReadWirelessVersion has already set it to 0.
    if (!WirelessGeneration(deviceID, generation))
        return kQvErrFailure;
    version = 0;
    IQvTndrHardwareFactory* factory = QvTndrGetHardwareFactory();
    // Having nothing to ask is a success with version 0, and so is a factory that makes no unit
    // below.
    if (factory == nullptr || usbDevice == nullptr)
        return kQvOK;
    std::unique_ptr<IQvTndrWirelessUnit> unit = factory->MakeWirelessUnit(generation, *usbDevice, deviceID);
    if (!unit)
        return kQvOK;
    QvResult result = unit->Open(QvClock::kForever);
    if (QvSucceeded(result)) {
        // A separate variable keeps whatever a failed identify may have written out of version.
        u32 identified = 0;
        result = unit->IdentifyDevice(deviceID, identified);
        if (QvSucceeded(result))
            version = identified;
        // The identify's result is the answer; closing only ends the session.
        static_cast<void>(unit->Close());
    }
    return result;
}

QvResult QvTandrelDevice::QueryBrand()
{
    // Cleared first, so that a failed or unanswered query does not leave the brand of an earlier
    // one.
    brand = kBrandUnknown;
    QvMIDIDeviceIO io(kQvMIDISysExRingSize);
    QvResult result = io.AttachIOPorts(midiOut, midiIn);
    if (QvSucceeded(result))
        result = io.OpenIOPorts();
    if (QvSucceeded(result)) {
        // The event stays signalled once fired; without this reset a second query would stop
        // waiting at once on the reply to the first.
        static_cast<void>(brandEvent.Reset());
        // Registered before the query is sent, so that a quick reply is not missed.
        io.RegisterSysExCallback(kBrandReplyKey, kQvMIDIAnyKey, &QvTandrelDevice::OnBrandReply, this);
        const u8 query[] = {0xF0,
                            QvMIDI_MANUFACTURER_ID[0],
                            QvMIDI_MANUFACTURER_ID[1],
                            QvMIDI_MANUFACTURER_ID[2],
                            0x07,
                            0x05,
                            kBrandCommand,
                            0x00,
                            0x00,
                            0xF7};
        result = io.SendSysexMessage(query, sizeof query, kBrandSendTimeoutMs);
        // Silence is only traced: the result stays that of the sending, and the brand stays
        // unknown.
        if (QvSucceeded(result) && !brandEvent.Wait(kBrandWaitMs))
            _Trace("Failed to determine Hallam Lyrant brand\n", 2);
        // The callback writes to this device through its context pointer, so it is taken back
        // before the link closes.
        io.UnRegisterSysExCallback(&QvTandrelDevice::OnBrandReply, kBrandReplyKey, kQvMIDIAnyKey);
    }
    static_cast<void>(io.CloseIOPorts());
    static_cast<void>(io.AttachIOPorts(nullptr, nullptr));  // a detach: the query's result stands
    return result;
}

// Picks the brand reply out of the incoming messages and wakes QueryBrand. Returns true only for a
// reply it accepted.
bool QvTandrelDevice::OnBrandReply(QvMIDIDeviceIO* io, void* context, u32, u32 id, u32 packet, u32 length)
{
    // The length test also guarantees that the whole packet fits the buffer below.
    if (id != kBrandCommand || length != kBrandReplyLength)
        return false;
    u8 reply[kBrandReplyLength] = {};
    // The result need not be tested: the buffer starts as zeros, so if nothing was copied the
    // comparison with 0xF0 fails.
    static_cast<void>(io->SyxBuf_GetPacket(packet, reply, sizeof reply));
    const u8 expected[] = {
        0xF0,         QvMIDI_MANUFACTURER_ID[0], QvMIDI_MANUFACTURER_ID[1], QvMIDI_MANUFACTURER_ID[2], 0x07, 0x05,
        kBrandCommand};
    // A data byte inside a SysEx message has its top bit clear, so a brand of 0x80 or above marks
    // a malformed reply.
    if (!std::equal(std::begin(expected), std::end(expected), reply) || reply[7] >= 0x80 || reply[8] != 0xF7)
        return false;
    auto* device = static_cast<QvTandrelDevice*>(context);
    // Stored before the event is fired, so that the woken query finds the brand in place.
    device->brand = reply[7];
    static_cast<void>(device->brandEvent.Fire());
    return true;
}

bool QvTandrelDevice::IsConnected() const
{
    if (usbDevice != nullptr)
        return usbDevice->IsConnected();
    // On plain MIDI nothing is sent to check the unit: a detected id, or a known one that was
    // forced, and both ports are enough.
    if (midiRecord.deviceId == kQvMIDINoDevice && !(HasAttr(kQvDevAttr_Forced) && deviceID != kUnknownId))
        return false;
    return midiIn != nullptr && midiOut != nullptr;
}

bool QvTandrelDevice::GetDriverVersion(u32& version) const
{
    version = 0;
    if (usbDevice == nullptr)
        return false;
    const u32 driver = usbDevice->info.driverVersion.GetVersion();
    // This value is reported as true with version 0, whereas a driver version of 0 is reported as
    // false.
    if (driver == 0xFFFFFFFF)
        return true;
    version = driver;
    return driver != 0;
}

// The objects are closed but kept, so a later query can open them again through QueryOpen.
void QvTandrelDevice::ReleaseServices()
{
    // Closing only ends the objects' sessions with a device that is gone.
    if (secureElement)
        static_cast<void>(secureElement->Close());
    if (interfaceHardware)
        static_cast<void>(interfaceHardware->Close());
}

QvStringEx QvTandrelDevice::GetInfoText() const
{
    // The position in the table is the bit number in attrFlags. The null entry holds the place of
    // a bit that is not printed; removing it would shift the texts after it to the wrong bits.
    static constexpr const char* kAttrTexts[] = {
        "   USB Connection",
        "   Standard MIDI Connection",
        "   Using USB MIDI",
        "   Running Boot Code",
        "   Uses AC Power",
        "   Using Forced Connection",
        "   Uses Server USB Firmware updates",
        "   Support Auto Reboot",
        nullptr,
        "   Has ESN",
        "   Supports patch bundles",
        "   Connected to alternate device",
        "   Supports flash memory updates over USB",
    };
    QvStringEx text("##########################\n");
    text += "Device: ";
    text += GetMIDIDeviceName(deviceID);
    text += "\nAttributes:\n";
    for (u32 bit = 0; bit < std::size(kAttrTexts); ++bit) {
        if (kAttrTexts[bit] != nullptr && (attrFlags & (1u << bit)) != 0) {
            text += kAttrTexts[bit];
            text += "\n";
        }
    }
    text += "USB Connection Info: ";
    if (usbDevice != nullptr) {
        u32 driver = 0;
        // The result is not needed: driver is 0 when no version is known, and that is printed.
        static_cast<void>(GetDriverVersion(driver));
        text += "\n   Name: ";
        text += usbDevice->info.name;
        text += "\n   VID: ";
        text.AppendHex(usbDevice->info.vendorId);
        text += "\n   PID: ";
        text.AppendHex(usbDevice->info.productId);
        text += "\n   Instance ID: ";
        text += DecimalText(usbDevice->info.locationId);
        text += "\n   Driver Version: ";
        text += VersionText(driver, 5);
        text += "\n";
    } else {
        text += "None\n";
    }
    text += "MIDI Connection Info: ";
    if (midiRecord.deviceId != kQvMIDINoDevice) {
        text += "\n   Detected Device: ";
        text += GetMIDIDeviceName(midiRecord.deviceId);
        text += "\n   Device Version: ";
        text += VersionText(midiRecord.version, 0);
        text += "\n";
    } else {
        text += "None\n";
    }
    // Only what the unit has, and a communication error only when there is one.
    if (HasAttr(kQvDevAttr_ESN)) {
        text += "ESN: ";
        // Decimal, padded to eight digits: 1234 is shown as 00001234, and a missing serial number
        // as 00000000.
        text += DecimalText(serialNumber == 0xFFFFFFFF ? 0 : serialNumber, "%08u");
        text += "\n";
    }
    if (usbDevice != nullptr) {
        text += "USB Firmware Version: ";
        text += VersionText(usbFirmwareVersion, 0);
        text += "\n";
    }
    if (QvFailed(commError)) {
        text += "Comm Error: ";
        text += QvErrorToString(commError);
        text += "\n";
    }
    text += "##########################\n";
    return text;
}

void QvTandrelDevice::DumpInfo() const
{
    const QvStringEx text = GetInfoText();
    const char* line = text;
    // Traces one line per call, its line break included. A last line without one is taken up to
    // the end of the text, and each piece has at least one character, so the loop ends.
    while (*line != '\0') {
        const char* end = std::strchr(line, '\n');
        const std::string piece(line, end != nullptr ? end + 1 : line + std::strlen(line));
        _Trace(piece.c_str(), 0);
        line += piece.size();
    }
}

// Changes the id and the flags only: no version is read again, and midiRecord keeps its id, so a
// later detection can still match the unit under either.
void QvTandrelDevice::ForceID(u32 newId)
{
    QvStringEx line("Forcing MIDI product ID:");
    line += DecimalText(newId);
    line += "\n";
    _Trace(line, 2);
    deviceID = newId;
    InitAttrFlags(true);
}

bool QvTandrelDevice::IsKnownHardware() const
{
    return IsKnownHardwareID(deviceID);
}
