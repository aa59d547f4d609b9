/*
 * Represents one entry of the device list, either the computer or a device reached over USB, MIDI
 * or both, and keeps the shared list of supported models. The device constructor settles the model
 * id from the MIDI record or the USB product, takes the ports, reads ESN and versions through
 * QvStelkoHW, and then derives the attribute flags from the id tests at the top.
 * RefreshFirmwareVersions repeats the inquiry and the reading later, and must cope with a device
 * that answers under another id than the listed one. The supported list is independent of the
 * entries, guarded by its own lock, and limited to ids from the built-in table.
 */
#include "QvTndrDevice.h"

#include "DeviceNameTable.h"
#include "IQvMIDISys.h"
#include "QvClock.h"
#include "QvDeviceCodes.h"
#include "QvDeviceControlBase.h"
#include "QvDeviceDescription.h"
#include "QvDeviceIds.h"
#include "QvDriverMessageService.h"
#include "QvMIDIDeviceIO.h"
#include "QvStelkoHW.h"
#include "QvStringEx.h"
#include "QvTrace.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

// Both ends belong to the range: 0xC0000 to 0xC0002 takes three ids.
bool InRange(u32 id, u32 first, u32 last)
{
    return id >= first && id <= last;
}

bool InList(u32 id, std::initializer_list<u32> ids)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// InitAttrFlags asks this set twice: for the entry's own id it yields kQvAttrHasESN, for the USB
// description's id kQvAttrServerUSBFirmware. An id added here changes both answers.
bool InESNSet(u32 id)
{
    return InList(id, {0x30002, 0x30005, 0x30006, 0x30007, 0x3000A, 0x3000B}) || InRange(id, 0x80001, 0x8000E) ||
           InRange(id, 0xC0000, 0xC0002) || InRange(id, 0x140002, 0x140006);
}

// Written as a list of exceptions, so an id not named here counts as AC powered. That includes the
// computer's 0x80000001 and the no-model value 0xFFFFFFFF.
bool UsesACPower(u32 id)
{
    return !(InRange(id, 0x80001, 0x80008) || InRange(id, 0x8000A, 0x8000D) ||
             InList(id, {0x110001, 0x110002, 0x700001}));
}

bool SupportsAutoReboot(u32 id)
{
    // The mask drops the low 16 bits: 0x70006 becomes 0x70000 and passes, while 0x700001 becomes
    // 0x700000 and does not.
    return (id & 0x7F0000) == 0x70000 || InList(id, {0x80009, 0x8000E, 0x110001, 0x110002, 0xE0001, 0xE0002}) ||
           InRange(id, 0x120000, 0x120008) || InRange(id, 0x140000, 0x140001) || InRange(id, 0x150000, 0x150004);
}

bool SupportsPatchBundles(u32 id, QvVersion second)
{
    // 0xC0002 passes at any version through the list; 0xC0000 and 0xC0001 need a second version
    // above 0x340000, so 0x340000 itself fails and 0x340001 passes.
    return InList(id, {0x30002, 0x30003, 0x30005, 0x3000A, 0xC0002}) ||
           ((id & 0xFF0000) == 0xC0000 && second.GetVersion() > 0x340000);
}

// Models whose second version is the I/O processor's, or the DSP's.
bool ReadsIOPVersion(u32 id)
{
    return InList(id, {0x80004, 0x80007, 0x8000C});
}

bool ReadsDSPVersion(u32 id)
{
    return InList(id, {0x80009, 0x8000E}) || InRange(id, 0xC0000, 0xC0002) || InRange(id, 0x140002, 0x140004);
}

// The model behind a guitar interface's product id when the device answers
// from its boot code as 0x30002; kQvTC_NoDeviceId for other products.
u32 BootModelOfProduct(u16 productId)
{
    switch (productId) {
    case 0x4250: return 0x30006;
    case 0x4252: return 0x30007;
    case 0x4642: return 0x3000B;
    case 0x4650: return 0x3000A;
    case 0x5044: return 0x30002;
    case 0x5050: return 0x30005;
    default: return kQvTC_NoDeviceId;
    }
}

bool SupportsFlashOverUSB(u32 id)
{
    return InList(id, {0x80004, 0x80007, 0x80009, 0x8000C, 0x8000E}) || InRange(id, 0xC0000, 0xC0002) ||
           InRange(id, 0x140002, 0x140006);
}

// A model has to be listed here before it can become supported, because AddLocked drops ids that
// are not in this table.
std::vector<u32> MakeLocalTable()
{
    std::vector<u32> ids = {0x80000, 0x80001, 0x80002,  0x80003, 0x30002, 0x30005,  0x3000A, 0x30006, 0x30007,
                            0x3000B, 0x30009, 0x30008,  0x30003, 0x30001, 0x30004,  0x70000, 0x70001, 0x70002,
                            0x70004, 0x70006, 0x700001, 0x100,   0x300,   0x200,    0x400,   0x500,   0x600,
                            0x80004, 0x80005, 0x80006,  0x80007, 0x80008, 0x80009,  0xC0000, 0xC0001, 0xC0002,
                            0x8000A, 0x8000B, 0x8000C,  0x8000D, 0x8000E, 0x110001, 0x110002};
    for (u32 id = 0x120000; id <= 0x120008; ++id)
        ids.push_back(id);
    ids.insert(ids.end(), {0xE0001, 0x70005});
    for (u32 id = 0x140000; id <= 0x140006; ++id)
        ids.push_back(id);
    ids.insert(ids.end(), {0x150000, 0x150001, 0xE0002, 0x150002});
    return ids;
}

// The supported list, read by the device worker while the release list
// reader replaces it.
std::mutex gSupportedLock;
// Holds no duplicates and no id outside the local table, as AddLocked does all the appending. It
// starts empty, so until it is filled IsDeviceSupported answers false for every id.
std::vector<u32> gSupportedDevices;

bool IsLocal(u32 id)
{
    const std::vector<u32>& local = QvTndrDevice::LocalSupportedDevices();
    return std::find(local.begin(), local.end(), id) != local.end();
}

// The caller must hold gSupportedLock. The mutex is not recursive, so calling IsDeviceSupported
// from here would lock up; IsLocal is fine because the local table needs no lock.
void AddLocked(u32 id)
{
    if (IsLocal(id) && std::find(gSupportedDevices.begin(), gSupportedDevices.end(), id) == gSupportedDevices.end())
        gSupportedDevices.push_back(id);
}

}  // namespace

QvResult QvGetComputerName(char (&name)[256])
{
    std::memset(name, 0, sizeof name);
    // Passing one byte less than the array leaves the last zero in place, so a truncated name is
    // still terminated. On failure the name is empty and the answer is still kQvOK.
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = 0;
    name[sizeof name - 1] = 0;
    // Keeps the host part only: "studio.local" becomes "studio".
    if (char* dot = std::strchr(name, '.'))
        *dot = 0;
    return kQvOK;
}

QvTndrDevice::QvTndrDevice(u32 index)
{
    fInfo.index = index;
    fInfo.deviceId = kQvTC_ComputerDeviceId;
    static_cast<void>(QvGetComputerName(fInfo.name));
    InitAttrFlags(false);
}

QvTndrDevice::QvTndrDevice(u32 index, QvDeviceDescription* description, IQvMIDISys* midiSystem, const char* inPortName,
                           const char* outPortName, const _QvMIDI_DEVICE* record)
    : fDescription(description), fMIDISystem(midiSystem)
{
    fInfo.index = index;
    fInfo.deviceId = record != nullptr ? record->deviceId : kQvTC_NoDeviceId;
    // The MIDI record's id has priority; the USB product decides only when there is no record or
    // the record names no model.
    if (description != nullptr && fInfo.deviceId == kQvTC_NoDeviceId)
        fInfo.deviceId = USBID_To_MIDIID(description->GetProductID());
    if (record != nullptr) {
        fMIDIKind = record->kind;
        fMIDIDeviceId = record->deviceId;
        fMIDIVersion = QvVersion(record->version);
        fUpdateMode = record->updateMode != 0;
        fMIDIWord1 = record->reserved1;
        fMIDIWord2 = record->reserved2;
        fInfo.fwVersion2 = fMIDIVersion;
    }
    // The destructor gives these ports back through the same object, so midiSystem must outlive
    // the entry.
    if (midiSystem != nullptr) {
        fMIDIIn = midiSystem->AcquireMIDIInPort(QvStringEx(inPortName != nullptr ? inPortName : ""));
        fMIDIOut = midiSystem->AcquireMIDIOutPort(QvStringEx(outPortName != nullptr ? outPortName : ""));
    }
    // Must come before InitAttrFlags, because reading the hardware can replace fwVersion2, and
    // that version decides kQvAttrPatchBundles.
    SetupHWInterfaces();
    InitAttrFlags(false);
    const u32 bootMask = kQvAttrUSBMIDI | kQvAttrBootCode;
    // In boot code several models answer as 0x30002, so the USB product tells them apart: product
    // 0x4250 makes the entry 0x30006. Product 0x5044 maps to 0x30002 itself, which leaves the id
    // alone but still marks the entry as forced.
    if (fMIDIDeviceId == 0x30002 && (fAttributes & bootMask) == bootMask && description != nullptr) {
        const u32 model = BootModelOfProduct(description->GetProductID());
        if (model != kQvTC_NoDeviceId)
            ForceID(model);
    }
}

QvTndrDevice::~QvTndrDevice()
{
    if (fMIDISystem == nullptr)
        return;
    if (fMIDIIn != nullptr)
        fMIDISystem->ReleaseMIDIInPort(fMIDIIn);
    if (fMIDIOut != nullptr)
        fMIDISystem->ReleaseMIDIOutPort(fMIDIOut);
}

// Rebuilds the whole set from the current fields and keeps nothing of the old one. kQvAttrForced
// therefore survives only if the caller passes forced again, and a change to the id, the ports,
// the update mode or fwVersion2 shows up only after another call.
void QvTndrDevice::InitAttrFlags(bool forced)
{
    const u32 id = fInfo.deviceId;
    const bool midiKnown = fMIDIDeviceId != kQvTC_NoDeviceId;
    const bool hasDescription = fDescription != nullptr;
    const bool bothPorts = fMIDIIn != nullptr && fMIDIOut != nullptr;
    const u32 descriptionId = hasDescription ? fDescription->GetDeviceID() : kQvTC_NoDeviceId;
    const u32 productModel = hasDescription ? USBID_To_MIDIID(fDescription->GetProductID()) : kQvUnknownDeviceId;
    u32 flags = forced ? u32{kQvAttrForced} : 0u;
    if (hasDescription)
        flags |= kQvAttrUSB;
    // This flag and kQvAttrUSBMIDI exclude each other, since one needs a description and the other
    // its absence. A forced id can stand in for a missing MIDI answer here, but not in the USB
    // case below.
    if (!hasDescription && bothPorts && (midiKnown || (forced && id != kQvTC_NoDeviceId)))
        flags |= kQvAttrDINMIDI;
    if (hasDescription && bothPorts && midiKnown)
        flags |= kQvAttrUSBMIDI;
    if (fUpdateMode)
        flags |= kQvAttrBootCode;
    if (UsesACPower(id))
        flags |= kQvAttrACPower;
    if (hasDescription && InESNSet(descriptionId))
        flags |= kQvAttrServerUSBFirmware;
    if (SupportsAutoReboot(id))
        flags |= kQvAttrAutoReboot;
    if (InESNSet(id))
        flags |= kQvAttrHasESN;
    if (SupportsPatchBundles(id, fInfo.fwVersion2))
        flags |= kQvAttrPatchBundles;
    // A product the mapping does not know says nothing about the model, so only a known one that
    // differs from the entry's id counts.
    if (productModel != kQvUnknownDeviceId && productModel != id)
        flags |= kQvAttrAlternateDevice;
    if (SupportsFlashOverUSB(id))
        flags |= kQvAttrFlashOverUSB;
    fAttributes = flags;
}

bool QvTndrDevice::IsSupported() const
{
    // The computer needs its own test: its id is not in the local table and so cannot get into the
    // supported list.
    return fInfo.deviceId == kQvTC_ComputerDeviceId || IsDeviceSupported(fInfo.deviceId);
}

void QvTndrDevice::ForceID(u32 id)
{
    QvStringEx line;
    line.FormatSPrint("Forcing MIDI product ID:%u\n", id);
    _Trace(line, 2);
    // Only the listed id changes. fMIDIDeviceId keeps what the device answered, and
    // RefreshFirmwareVersions needs that to recognise it again.
    fInfo.deviceId = id;
    InitAttrFlags(true);
}

void QvTndrDevice::SetupHWInterfaces()
{
    if (fDescription == nullptr)
        return;
    fStelko = nullptr;
    fCommError = kQvOK;
    ReadSecureElement();
    TraceCommError();
}

// Asks over MIDI first when both ports are there, then reads the USB hardware if no error is left.
// The hardware comes last so that, for models with an I/O processor or DSP version, that version
// replaces the one from the MIDI record.
void QvTndrDevice::RefreshFirmwareVersions()
{
    fCommError = kQvOK;
    if (fMIDIIn != nullptr && fMIDIOut != nullptr) {
        QvClock::SleepMs(kRedetectWaitMs);
        std::vector<_QvMIDI_DEVICE> detected;
        {
            QvMIDIDeviceIO io(kSysExRingBytes);
            fCommError = io.AttachIOPorts(fMIDIOut, fMIDIIn);
            if (QvSucceeded(fCommError))
                fCommError = io.OpenIOPorts();
            if (QvSucceeded(fCommError))
                fCommError = io.DetectConnectedDevices(kInquiryMs);
            // Copied out here because the records are used after io has been destroyed at the end
            // of the block.
            for (u32 n = 0; n < io.GetNumDetectedDevices(); ++n)
                detected.push_back(io.GetNthDetectedDevice(n));
            // The ports stay the entry's: closed and let go before the link goes.
            static_cast<void>(io.CloseIOPorts());
            static_cast<void>(io.AttachIOPorts(nullptr, nullptr));  // a detach: the answer above stands
        }
        if (QvSucceeded(fCommError)) {
            // Stays in force unless a record matches, so an empty answer or one from other devices
            // only ends as port not found.
            fCommError = kQvMIDIErrPortNotFound;
            for (const _QvMIDI_DEVICE& record : detected) {
                // Either id will do: an entry forced from 0x30002 to 0x30006 may answer under the
                // first or the second.
                if (record.deviceId != fMIDIDeviceId && record.deviceId != fInfo.deviceId)
                    continue;
                fMIDIVersion = QvVersion(record.version);
                fInfo.fwVersion2 = fMIDIVersion;
                fUpdateMode = record.updateMode != 0;
                if (record.deviceId == fInfo.deviceId)
                    fMIDIDeviceId = record.deviceId;
                // If the device still answers 0x30002 for an entry listed as 0x30006, the ids
                // differ and the entry stays forced. If it answers 0x30006, fMIDIDeviceId has just
                // taken that id and the forced mark goes.
                InitAttrFlags(record.deviceId != fInfo.deviceId);
                fCommError = kQvOK;
                break;
            }
        }
        // A forced entry may go unanswered: the error is dropped, which also lets the hardware
        // read below take place.
        if (QvFailed(fCommError) && (fAttributes & kQvAttrForced) != 0)
            fCommError = kQvOK;
    }
    if (QvSucceeded(fCommError) && fDescription != nullptr)
        ReadSecureElement();
    TraceCommError();
}

// Sets fCommError on trouble but does not clear it, so both callers reset it or check it first.
// Finding no QvStelkoHW object is not an error and leaves the stored ESN and versions as they
// were.
void QvTndrDevice::ReadSecureElement()
{
    fStelko = QvStelkoHW::FindDevice(fDescription);
    if (fStelko == nullptr)
        return;
    // Remembers who opened the object, so that one already open for another user is not closed at
    // the end.
    bool openedHere = false;
    if (!fStelko->IsOpen()) {
        const QvResult opened = fStelko->Open();
        if (QvFailed(opened))
            fCommError = opened;
        else
            openedHere = true;
    }
    // An Open here has just read it: read again only for an object already open.
    fInfo.esn = fStelko->GetESN(!openedHere);
    // Replaces an Open error noted above, while the version check that follows reports only when
    // no error is set. A blank ESN thus stays the reported cause even if the version is 0 too.
    if (fInfo.esn == 0xFFFFFFFF)
        fCommError = kQvTndrErrBlankESN;
    fInfo.fwVersion = fStelko->GetVersion(false);
    if (fInfo.fwVersion.GetVersion() == 0 && QvSucceeded(fCommError))
        fCommError = kQvDevErrReadRefused;
    const u32 id = fInfo.deviceId;
    if (ReadsIOPVersion(id)) {
        fMIDIVersion = fStelko->GetIOPVersion(false);
        fInfo.fwVersion2 = fMIDIVersion;
    } else if (ReadsDSPVersion(id)) {
        // A failed read still stores this default version in both fields, so the value from the
        // MIDI record does not linger. The failure is traced but does not enter fCommError.
        QvVersion dsp;
        if (QvFailed(GetSharcFirmwareVersion(dsp)))
            _Trace("Failed to get DSP firmware version.\n", 2);
        fMIDIVersion = dsp;
        fInfo.fwVersion2 = dsp;
    }
    if (openedHere)
        fStelko->Close();
}

void QvTndrDevice::TraceCommError() const
{
    if (QvSucceeded(fCommError))
        return;
    QvStringEx line;
    line.FormatSPrint("Hardware communication error: %08X\n", u32(fCommError));
    _Trace(line, 2);
}

QvResult QvTndrDevice::GetSharcFirmwareVersion(QvVersion& version)
{
    QvClock::SleepMs(kDSPWaitMs);
    if (fDescription == nullptr)
        return kQvDevErrNoDevice;
    QvResult acquired = kQvOK;
    QvBaseService* service = fDescription->AcquireService(kQvServiceDriverMessages, &acquired);
    // The cast gives null for a missing service and for one of another type. In the second case
    // the service has been acquired and must still be released, hence the separate test of service
    // below.
    auto* messages = dynamic_cast<QvDriverMessageService*>(service);
    if (QvFailed(acquired) || messages == nullptr) {
        if (service != nullptr)
            static_cast<void>(fDescription->ReleaseService(kQvServiceDriverMessages));  // of no use here
        return kQvDevErrNoDevice;
    }
    const QvResult result = ReadDSPVersion(*messages, version);
    static_cast<void>(fDescription->ReleaseService(kQvServiceDriverMessages));  // nothing to do on failure
    return result;
}

QvResult QvTndrDevice::ReadDSPVersion(QvDriverMessageService& service, QvVersion& version)
{
    // After a failed open there is no pipe to close, so the early return skips ClosePipe; the
    // paths after it all reach the close at the end.
    QvResult result = service.OpenPipe(nullptr);
    if (QvFailed(result)) {
        _Trace("Failed to open driver message service pipe.\n", 2);
        return result;
    }
    u8 answer[4] = {};
    result = service.SendGetMessage(kQvDrvMsgDspVersion, 0, nullptr, nullptr, answer, sizeof answer);
    // A positive status counts the bytes answered: fewer than four would
    // show bytes the driver never wrote.
    if (result > 0 && u32(result) < sizeof answer)
        result = kQvDevErrReadRefused;
    if (QvSucceeded(result)) {
        u32 packed = 0;
        std::memcpy(&packed, answer, sizeof packed);  // the driver answers in host order
        version = QvVersion(packed);
        // Turns a byte count such as 4 into plain kQvOK, so the count does not leak out as a
        // status.
        result = kQvOK;
    } else {
        version = QvVersion();
    }
    static_cast<void>(service.ClosePipe());  // the answer is in already
    return result;
}

bool QvTndrDevice::IsConnected() const
{
    // The USB description decides alone when there is one, even if both MIDI ports are held; the
    // ports count only for an entry without it.
    if (fDescription != nullptr)
        return fDescription->IsConnected();
    return fMIDIIn != nullptr && fMIDIOut != nullptr;
}

void QvTndrDevice::DumpInfo() const
{
    // A flag shows up in the trace only if it has a row here, and the lines come out in this
    // order.
    static const struct {
        u32 flag;
        const char* line;
    } kFlagLines[] = {
        {kQvAttrUSB, "   USB Connection\n"},
        {kQvAttrDINMIDI, "   DIN MIDI Connection\n"},
        {kQvAttrUSBMIDI, "   Using USB MIDI\n"},
        {kQvAttrBootCode, "   Running Boot Code\n"},
        {kQvAttrACPower, "   Uses AC Power\n"},
        {kQvAttrForced, "   Using Forced Connection\n"},
        {kQvAttrServerUSBFirmware, "   Uses Server USB Firmware updates\n"},
        {kQvAttrAutoReboot, "   Support Auto Reboot\n"},
        {kQvAttrHasESN, "   Has ESN\n"},
        {kQvAttrPatchBundles, "   Supports patch bundles\n"},
        {kQvAttrAlternateDevice, "   Connected to alternate device\n"},
        {kQvAttrFlashOverUSB, "   Supports flash memory updates over USB\n"},
    };
    const char* rule = "##########################\n";
    QvStringEx line;
    _Trace(rule, 1);
    line.FormatSPrint("Device: %s\n", GetMIDIDeviceName(fInfo.deviceId));
    _Trace(line, 1);
    _Trace("Attributes:\n", 1);
    for (const auto& entry : kFlagLines) {
        if ((fAttributes & entry.flag) != 0)
            _Trace(entry.line, 1);
    }
    if (fDescription != nullptr) {
        line.FormatSPrint("USB Connection Info: %s (0x%04X)\n", static_cast<const char*>(fDescription->GetName()),
                          fDescription->GetProductID());
        _Trace(line, 1);
    }
    // One missing port is shown as an empty name; the line is left out only when both are missing.
    if (fMIDIIn != nullptr || fMIDIOut != nullptr) {
        // Port names are any bytes: appended as text, never used as a format.
        line = "MIDI Connection Info: ";
        line += fMIDIIn != nullptr ? fMIDIIn->GetName() : QvStringEx();
        line += " / ";
        line += fMIDIOut != nullptr ? fMIDIOut->GetName() : QvStringEx();
        line += "\n";
        _Trace(line, 1);
    }
    // Printed in decimal and padded to eight digits: 1234 appears as 00001234, and the blank value
    // 0xFFFFFFFF as 4294967295.
    line.FormatSPrint("ESN: %08u\n", fInfo.esn);
    _Trace(line, 1);
    char version[QvVersion::kTextSize] = {};
    fInfo.fwVersion.GetVersion(version, 0);
    line.FormatSPrint("USB Firmware Version: %s\n", version);
    _Trace(line, 1);
    line.FormatSPrint("Comm Error: %08X\n", u32(fCommError));
    _Trace(line, 1);
    _Trace(rule, 1);
}

const std::vector<u32>& QvTndrDevice::LocalSupportedDevices()
{
    // Built once, on the first call, and constant afterwards, so threads can read it without
    // gSupportedLock.
    static const std::vector<u32> table = MakeLocalTable();
    return table;
}

void QvTndrDevice::AddSupportedDevice(u32 id)
{
    std::lock_guard<std::mutex> hold(gSupportedLock);
    AddLocked(id);
}

// The answer holds only for the moment of the call, as another thread may replace the list right
// after the lock is released.
bool QvTndrDevice::IsDeviceSupported(u32 id)
{
    std::lock_guard<std::mutex> hold(gSupportedLock);
    return std::find(gSupportedDevices.begin(), gSupportedDevices.end(), id) != gSupportedDevices.end();
}

u32 QvTndrDevice::GetSupportedDevice(u32 index)
{
    std::lock_guard<std::mutex> hold(gSupportedLock);
    // The list can shrink between GetSupportedDeviceCount and this call, so an index past the end
    // gives kQvTC_NoDeviceId, and a loop over the list must expect that value.
    return index < gSupportedDevices.size() ? gSupportedDevices[index] : kQvTC_NoDeviceId;
}

u32 QvTndrDevice::GetSupportedDeviceCount()
{
    std::lock_guard<std::mutex> hold(gSupportedLock);
    return static_cast<u32>(gSupportedDevices.size());
}

void QvTndrDevice::ClearSupportedDevices()
{
    std::lock_guard<std::mutex> hold(gSupportedLock);
    gSupportedDevices.clear();
}

// Clears and refills under one lock, so a reader sees the old list or the new one;
// ClearSupportedDevices followed by single adds would show the gap between. Unknown and repeated
// ids are dropped: 0x100, 0x100, 0x999 leaves just 0x100.
void QvTndrDevice::ReplaceSupportedDevices(const std::vector<u32>& ids)
{
    std::lock_guard<std::mutex> hold(gSupportedLock);
    gSupportedDevices.clear();
    // AddSupportedDevice would try to take the lock already held here.
    for (u32 id : ids)
        AddLocked(id);
}
