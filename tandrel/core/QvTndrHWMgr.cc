/*
 * Finds the device the updater works with, makes it the current one and remembers it for the next
 * start. ScanDevices drives the search: at start-up it first tries the device stored in the
 * preferences, then it gathers candidates from USB and from a MIDI port scan, lets Choose pick one
 * and Refine settle its model, and hands the result to ConnectDevice. Candidates are owned by the
 * list, so those not picked go when the scan returns. Identity inquiries on a USB device's ports
 * run through QueryMIDIDevice, which leaves the matching record selected for its caller. UnInit
 * has to store the device before it disconnects it, because the record is written from the current
 * device.
 */
#include "QvTndrHWMgr.h"

#include "DeviceNameTable.h"
#include "IQvTndrUi.h"
#include "PzMIDI.h"
#include "QvClock.h"
#include "QvDeviceIds.h"
#include "QvDialogCodes.h"
#include "QvDialog_ChooseDevice.h"
#include "QvDialog_MIDIScan.h"
#include "QvDocPatch.h"
#include "QvKnownHardware.h"
#include "QvMIDICodes.h"
#include "QvMIDIDeviceIO.h"
#include "QvSystemUtils.h"
#include "QvTandrelDevice.h"
#include "QvTolvexSystem.h"
#include "QvTrace.h"
#include "QvUsbVendorId.h"
#include "QvXMLTree.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

constexpr const char* kLastDevice = "last_device";
constexpr const char* kConnection = "connection";
constexpr const char* kId = "id";
constexpr const char* kMidiIn = "midi_in";
constexpr const char* kMidiOut = "midi_out";

constexpr u32 kIdentityWaitMs = 1000;
constexpr u32 kBootRetryWaitMs = 500;
// Together with kBootRetryWaitMs this bounds the sleep in CreateDevice: 4 times 500 ms, so 2
// seconds at most for one device, besides the time its version queries take.
constexpr u32 kBootRetries = 4;
// Used as a wanted id with a family-only query, where just the upper 16 bits count: 0x070000 >> 16
// is 0x07, so the zero low half matches every model of that family.
constexpr u32 kGuitarFamilyId = 0x070000;
constexpr u32 kWirelessFamily = 0x19;
// Counts as outside the wireless group on both sides of a switch: leaving this id offers no
// restore, and switching to it does not spare the old device its restore.
constexpr u32 kWirelessRestoreExempt = 0x190014;

// USB products that the class driver serves as plain MIDI devices.
constexpr u16 kClassCompliantProducts[] = {0x5051, 0x5052, 0x5054, 0x5055, 0x5056, 0x5164, 0x5165};
// USB products whose MIDI runs through the driver's MIDI ports.
constexpr u16 kDriverPortProducts[] = {0x5057, 0x5058};
constexpr u16 kFirstGenerationReceiver = 0x5741;
constexpr u16 kSecondGenerationReceivers[] = {0x5742, 0x5743, 0x5746};

// One row of the tables below, which ModelOf searches by productId.
struct ProductModel {
    u16 productId;
    u32 deviceId;
};
// The model of a device that reports the shared id 0x30002, by its USB
// product: when the device is made, and when it runs its boot code at the
// scan's refinement (which also knows 0x5044).
constexpr u32 kSharedModelId = 0x30002;
constexpr ProductModel kCreateModels[] = {
    {0x4250, 0x30006}, {0x4252, 0x30007}, {0x4642, 0x3000B}, {0x4650, 0x3000A}, {0x5050, 0x30005},
};
constexpr ProductModel kBootModels[] = {
    {0x4250, 0x30006}, {0x4252, 0x30007}, {0x4642, 0x3000B}, {0x4650, 0x3000A}, {0x5044, 0x30002}, {0x5050, 0x30005},
};
// A MIDI record with this id names no final model; Refine asks the user which one it is.
constexpr u32 kModelChoiceId = 0x30000;

template <class Range>
bool Contains(const Range& range, u16 value)
{
    return std::ranges::find(range, value) != std::end(range);
}

// The array is taken by reference so that its length comes with it. The result depends on the
// table: 0x4650 gives 0x3000A in both, while 0x5044 gives 0x30002 in kBootModels and kUnknownId in
// kCreateModels. Callers must test for kUnknownId before they force the id.
template <size_t N>
u32 ModelOf(const ProductModel (&table)[N], u16 productId)
{
    for (const ProductModel& row : table)
        if (row.productId == productId)
            return row.deviceId;
    return QvTandrelDevice::kUnknownId;
}

// The search is case-sensitive and finds needle anywhere in the text.
bool HasText(const QvStringEx& text, const char* needle)
{
    return std::string_view(static_cast<const char*>(text)).find(needle) != std::string_view::npos;
}

// The range takes in 0x190014, which RestoreReplacedWireless exempts by a test of its own. Ids
// 0x190016 to 0x19001A lie in the gap and give false.
bool IsFirstGenerationWireless(u32 id)
{
    return (id >= 0x190000 && id <= 0x190015) || id == 0x19001B || id == 0x19001C;
}

// Gives 0 without a USB device. No product table holds 0, so such a device falls through to the
// unknown model.
u16 ProductOf(const QvTandrelDevice& device)
{
    return device.GetUSBDevice() != nullptr ? device.GetUSBDevice()->info.productId : 0;
}

// A missing port gives an empty name, so the trace and the model dialog can be fed from a device
// that has no ports.
QvStringEx PortName(IQvMIDIInPort* port)
{
    return port != nullptr ? port->GetName() : QvStringEx();
}

QvStringEx PortName(IQvMIDIOutPort* port)
{
    return port != nullptr ? port->GetName() : QvStringEx();
}

void TraceCreated(const char* what, u32 deviceId)
{
    QvStringEx line(what);
    line << GetMIDIDeviceName(deviceId) << "\n";
    _Trace(line, 1);
}

// The first name of names that contains part; part itself when none does.
QvStringEx FirstNameWith(const QvArray<QvStringEx>& names, const QvStringEx& part)
{
    for (u32 i = 0; i < names.GetCount(); ++i)
        if (HasText(*names.Get(i), part))
            return *names.Get(i);
    return part;
}

// Writes nothing when the child cannot be created; the caller is not told.
void SetChildText(QvXMLObject* parent, const char* name, const QvStringEx& text)
{
    if (QvXMLObject* child = CreateXMLChild(parent, name))
        child->SetData(text);
}

// A missing child and an empty one both read as empty text. Where the difference matters, as for
// the id in LoadLastDevice, the caller looks for the child first.
QvStringEx ChildText(QvXMLObject* parent, const char* name)
{
    QvXMLObject* child = FindXMLChild(parent, name);
    return child != nullptr ? child->GetData() : QvStringEx();
}

void RemoveLastDevice(QvXMLObject* main)
{
    QvXMLObject* last = FindXMLChild(main, kLastDevice);
    // RemoveChild only detaches the node, so it is deleted here. If the removal fails the tree
    // still holds the node, and deleting it would leave the tree with a dangling child.
    if (last != nullptr && QvSucceeded(main->RemoveChild(last)))
        delete last;
}

// What the identity inquiries on a USB device's MIDI ports found.
struct PortFindings {
    // A deviceId of kQvMIDINoDevice means that no main port gave a supported id; mainIn and
    // mainOut are then empty too.
    _QvMIDI_DEVICE main;
    QvStringEx mainIn;
    QvStringEx mainOut;
    _QvMIDI_DEVICE guitar;
    QvStringEx guitarPort;
    // This value also stands when FindOnDriverPorts cannot acquire the driver's MIDI system and
    // returns early.
    PzMIDI::eMIDISysType sysType = PzMIDI::eMIDISys_CoreMIDI;
    // The id a main port answered that the updater does not support.
    u32 unsupportedId = kQvMIDINoDevice;
};

// Walks the driver's out ports, keeps to those whose driver id equals product, and pairs each with
// the in port of the same name. One pass can fill both the main and the guitar findings. If
// several ports of one kind answer with a known id, the last one overwrites the earlier ones.
void FindOnDriverPorts(u16 product, PortFindings& found)
{
    IQvMIDISys* system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_USBDriver);
    if (system == nullptr)
        return;
    QvArray<QvStringEx> names(8, 8);
    system->GetMIDIOutPortNames(names);
    for (u32 i = 0; i < names.GetCount(); ++i) {
        const QvStringEx& name = *names.Get(i);
        IQvMIDIOutPort* out = system->AcquireMIDIOutPort(name);
        IQvMIDIInPort* in = system->AcquireMIDIInPort(name);
        if (out != nullptr && out->GetQvUSBDriverID() == product) {
            // The port name decides what is asked: a "Lyrant" port must answer from family 0x07,
            // any other port from the family of the product's own model.
            const bool guitarPort = HasText(name, "Lyrant");
            QvMIDIDeviceIO io(kQvMIDISysExRingSize);
            // A missing in port fails the query's open.
            if (QvSucceeded(io.AttachIOPorts(out, in)) &&
                QvSucceeded(QueryMIDIDevice(io, kIdentityWaitMs,
                                            guitarPort ? kGuitarFamilyId : USBID_To_MIDIID(product), true))) {
                // Copied out before the ports are released, as the findings outlive io.
                const _QvMIDI_DEVICE record = io.GetCurDetectedDevice();
                // Only a main port reports an unsupported id; an unknown answer on a guitar port
                // is dropped without a note.
                if (!IsKnownHardwareID(record.deviceId) && !guitarPort)
                    found.unsupportedId = record.deviceId;
                if (IsKnownHardwareID(record.deviceId)) {
                    if (guitarPort) {
                        found.guitar = record;
                        found.guitarPort = name;
                    } else {
                        found.main = record;
                        found.mainIn = name;
                        found.mainOut = name;
                    }
                }
            } else {
                _Trace("MIDI dev inquiry failed to find anything on USB device.\n", 2);
            }
            static_cast<void>(io.ReleaseIOPorts());  // detaches; the ports stay ours
        }
        // Each port is released on its own test, since one of the pair may be missing, and both go
        // back before the system they came from is released.
        if (out != nullptr)
            system->ReleaseMIDIOutPort(out);
        if (in != nullptr)
            system->ReleaseMIDIInPort(in);
    }
    PzMIDI::ReleaseMIDISystem(system);
    found.sysType = PzMIDI::eMIDISys_USBDriver;
}

// Looks for the ports by name: the system's name for the product is replaced by the first port
// name that contains it, separately for in and out because the two lists may differ. Without such
// a port the plain name stays, and the query then fails at its open.
void FindOnPlatformPorts(u16 product, PortFindings& found)
{
    const QvStringEx midiName = QvSystemUtils::GetAudioMIDIUSBName(product, eQv_DEVNAME_MIDI);
    QvStringEx inName = midiName;
    QvStringEx outName = midiName;
    if (IQvMIDISys* system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI)) {
        QvArray<QvStringEx> names(8, 8);
        system->GetMIDIInPortNames(names);
        inName = FirstNameWith(names, midiName);
        names.Clear();
        system->GetMIDIOutPortNames(names);
        outName = FirstNameWith(names, midiName);
        PzMIDI::ReleaseMIDISystem(system);
    }
    QvMIDIDeviceIO io(kQvMIDISysExRingSize);
    static_cast<void>(io.AttachSysIOPorts(&outName, &inName));  // a missing port fails the open
    // Here the whole id must match, not just the family. The answer is still checked below,
    // because a wanted id of kQvMIDINoDevice lets every identity reply through.
    if (QvSucceeded(QueryMIDIDevice(io, kIdentityWaitMs, USBID_To_MIDIID(product), false))) {
        found.main = io.GetCurDetectedDevice();
        if (!IsKnownHardwareID(found.main.deviceId)) {
            found.unsupportedId = found.main.deviceId;
            // Clearing the id makes CreateDevice treat the device as one without a main record;
            // the id that was answered lives on in unsupportedId.
            found.main.deviceId = kQvMIDINoDevice;
        }
    } else {
        _Trace("MIDI dev inquiry failed to find anything on USB device.\n", 2);
    }
    static_cast<void>(io.ReleaseIOPorts());  // the answer is read; only the link goes
    if (found.main.deviceId != kQvMIDINoDevice) {
        found.mainIn = inName;
        found.mainOut = outName;
    }
    found.sysType = PzMIDI::eMIDISys_CoreMIDI;
}

}  // namespace

// Opens the attached ports, sends the inquiry, closes them again and selects the first identity
// reply that fits wantedId. On success the caller reads that record with GetCurDetectedDevice; the
// ports stay attached, and releasing them is the caller's task. A failed open or detection returns
// its own code, and replies that do not fit give kQvMIDIErrInquirySignature.
QvResult QueryMIDIDevice(QvMIDIDeviceIO& io, u32 timeoutMs, u32 wantedId, bool familyOnly)
{
    QvResult result = io.OpenIOPorts();
    if (QvFailed(result))
        return result;
    QvStringEx line("Trying MIDI Query: Out=");
    line << PortName(io.GetOutputPort()) << " In=" << PortName(io.GetInputPort()) << "\n";
    _Trace(line, 1);
    // The inquiry is narrowed to the family only, 0x30005 becoming 0x30000, and the exact
    // comparison follows on the replies. kQvMIDINoDevice means no filter and must be passed whole,
    // as masking could turn it into an ordinary id.
    const u32 detectId = wantedId == kQvMIDINoDevice ? kQvMIDINoDevice : (wantedId & 0xFFFF0000u);
    result = io.DetectConnectedDevices(timeoutMs, detectId, false);
    // Closed before the result is tested, so that a failed detection does not leave the ports
    // open.
    static_cast<void>(io.CloseIOPorts());  // the records are collected; a failed close loses nothing
    if (QvFailed(result))
        return result;
    for (u32 i = 0; i < io.GetNumDetectedDevices(); ++i) {
        const _QvMIDI_DEVICE record = io.GetNthDetectedDevice(i);
        if (record.kind != kQvMIDIRecordIdentityReply)
            continue;
        // For a wanted 0x070000, familyOnly accepts a reply of 0x070002, since both give 7 after
        // the shift; without familyOnly only 0x070000 itself would match.
        const bool matches = wantedId == kQvMIDINoDevice ||
                             (familyOnly ? (record.deviceId >> 16) == (wantedId >> 16) : record.deviceId == wantedId);
        if (matches) {
            io.SetCurSelectedDevice(i);
            return kQvOK;
        }
    }
    return kQvMIDIErrInquirySignature;
}

QvTndrHWMgr::QvTndrHWMgr(IQvTndrHWHost& host) : host(host) {}

QvTndrHWMgr::~QvTndrHWMgr() = default;

// Made at the first call, without USB device, ports or record. UnInit destroys it, so a reference
// must not be kept beyond that; a later call makes a new one.
QvTandrelDevice& QvTndrHWMgr::GetDefaultDevice()
{
    if (defaultDevice == nullptr)
        defaultDevice =
            std::make_unique<QvTandrelDevice>(nullptr, QvStringEx(), QvStringEx(), nullptr, PzMIDI::eMIDISys_CoreMIDI);
    return *defaultDevice;
}

// Callers need no null test, but the reference lasts only until the next ConnectDevice or UnInit
// replaces what it refers to.
QvTandrelDevice& QvTndrHWMgr::GetDevice()
{
    return current != nullptr ? *current : GetDefaultDevice();
}

// Returns true once a device has been connected. On false, for instance after the user cancels a
// choice, ConnectDevice was not called and the earlier device stays current. Both progress calls
// come before their stage starts, and progress may be null.
bool QvTndrHWMgr::ScanDevices(GtkWindow* parent, ProgressCallback progress, void* context, bool startUp)
{
    // CreateDevice adds to this list during the scan, so it is emptied first to hold the ids of
    // this scan only.
    unsupportedFound.clear();
    Candidates candidates;
    candidates.reserve(8);
    LASTDEVICE last;
    if (startUp) {
        LoadLastDevice(last);
        char line[96];
        std::snprintf(line, sizeof line, "Previous app device found: connection=%u in=", last.connection);
        QvStringEx text(line);
        std::snprintf(line, sizeof line, " id=%u\n", last.deviceId);
        text << last.midiIn << " out=" << last.midiOut << line;
        _Trace(text, 1);
        // A remembered MIDI device that answers ends the scan before USB is touched. One
        // remembered as USB is matched later, in AppendUSBCandidates.
        if (last.connection == LASTDEVICE::kMIDI && MatchPreviousMIDI(last))
            return true;
    }

    if (progress != nullptr)
        progress(kProgressUSB, context);
    // Outside start-up no record is passed, so nothing can match early and the user gets the full
    // list of candidates.
    if (std::unique_ptr<QvTandrelDevice> matched = AppendUSBCandidates(candidates, startUp ? &last : nullptr)) {
        _Trace("Matched previous device using USB.\n", 0);
        ConnectDevice(std::move(matched));
        return true;
    }

    if (progress != nullptr)
        progress(kProgressMIDI, context);
    AppendMIDIScanCandidates(parent, candidates);

    std::unique_ptr<QvTandrelDevice> chosen = Choose(candidates, startUp);
    // Refine takes ownership and may give back null when the user declines to name a model, which
    // ends the scan without a device.
    if (chosen != nullptr)
        chosen = Refine(std::move(chosen), parent);
    if (chosen == nullptr)
        return false;
    ConnectDevice(std::move(chosen));
    return true;
}

// Asks only the two remembered ports and connects the first record that has the remembered id and
// makes a supported device. False means that the full scan must go on; nothing has been connected
// then.
bool QvTndrHWMgr::MatchPreviousMIDI(const LASTDEVICE& last)
{
    // The records are copied here because io, and its list with it, is gone before the devices are
    // built.
    std::vector<_QvMIDI_DEVICE> answered;
    {
        QvMIDIDeviceIO io(kQvMIDISysExRingSize);
        static_cast<void>(io.AttachSysIOPorts(&last.midiOut, &last.midiIn));  // a missing port fails the open
        if (QvSucceeded(io.OpenIOPorts()) && QvSucceeded(io.DetectConnectedDevices(kIdentityWaitMs))) {
            for (u32 i = 0; i < io.GetNumDetectedDevices(); ++i)
                if (io.GetNthDetectedDevice(i).deviceId == last.deviceId)
                    answered.push_back(io.GetNthDetectedDevice(i));
        }
        // The ports are let go before a device takes them.
        static_cast<void>(io.CloseIOPorts());
        static_cast<void>(io.ReleaseIOPorts());  // a detach, which cannot fail
    }
    for (const _QvMIDI_DEVICE& record : answered) {
        auto device =
            std::make_unique<QvTandrelDevice>(nullptr, last.midiIn, last.midiOut, &record, PzMIDI::eMIDISys_CoreMIDI);
        if (device->IsKnownHardware()) {
            _Trace("Matched previous device using MIDI.\n", 0);
            ConnectDevice(std::move(device));
            return true;
        }
    }
    return false;
}

// Returns the remembered device as soon as it turns up, else null with the devices found added to
// candidates. One USB device can yield two candidates, as CreateDevice may also make one for the
// guitar port.
std::unique_ptr<QvTandrelDevice> QvTndrHWMgr::AppendUSBCandidates(Candidates& candidates, const LASTDEVICE* last)
{
    QvUSBDeviceManager* usbDevices = PzDevice::GetUSBDeviceManager();
    if (usbDevices == nullptr)
        return nullptr;
    QvArray<QvUSBDevice*> list(8, 8);
    usbDevices->GetDeviceList(list);
    // Guards the uses of last below: when this is true, last is not null.
    const bool matchUSB = last != nullptr && last->connection == LASTDEVICE::kUSB;
    for (u32 i = 0; i < list.GetCount(); ++i) {
        Candidates made;
        CreateDevice(*list.Get(i), made);
        for (std::unique_ptr<QvTandrelDevice>& device : made) {
            const u32 id = device->GetDeviceID();
            // A match here is connected without passing through Refine. Devices of the wireless
            // family are therefore kept as ordinary candidates, so that Refine can still ask which
            // model belongs to a receiver.
            if (matchUSB && id == last->deviceId && device->IsKnownHardware() && QvMIDIFamily(id) != kWirelessFamily)
                return std::move(device);  // the other candidates go with the scan
            candidates.push_back(std::move(device));
        }
    }
    return nullptr;
}

// Runs the scan dialog and turns its records into candidates. The results belong to the dialog, so
// the devices are built while it is still in scope.
void QvTndrHWMgr::AppendMIDIScanCandidates(GtkWindow* parent, Candidates& candidates)
{
    QvDialog_MIDIScan scan(PzMIDI::eMIDISys_CoreMIDI, parent);
    static_cast<void>(scan.DoModal(true));  // a scan that could not run found nothing
    const QvArray<PzMIDI::PortPair*>& pairs = scan.GetResults();
    for (u32 i = 0; i < pairs.GetCount(); ++i) {
        const PzMIDI::PortPair& pair = **pairs.Get(i);
        // A KELzr device is reached over USB; its driver ports would offer it twice.
        if (HasText(pair.outPortName, "KELzr"))
            continue;
        for (u32 n = 0; n < pair.devices.GetCount(); ++n) {
            const _QvMIDI_DEVICE& record = *pair.devices.Get(n);
            const u32 id = record.deviceId;
            const u32 family = QvMIDIFamily(id);
            // Both ends of the range are left out, so 0x140006 is skipped while 0x140007 goes on
            // to the hardware test below.
            if (id == kQvMIDINoDevice || family == 0x08 || family == 0x0C || (id >= 0x140000 && id <= 0x140006))
                continue;
            auto device = std::make_unique<QvTandrelDevice>(nullptr, pair.inPortName, pair.outPortName, &record,
                                                            PzMIDI::eMIDISys_CoreMIDI);
            if (device->IsKnownHardware())
                candidates.push_back(std::move(device));
        }
    }
}

// Picks without asking only at start-up: a single candidate wins outright, then the host's
// preferred product, and otherwise a dialog decides. The single candidate is taken even if it is
// not the preferred product. Null means that nothing was chosen.
std::unique_ptr<QvTandrelDevice> QvTndrHWMgr::Choose(Candidates& candidates, bool startUp)
{
    const i32 preferred = host.GetPreferredProductId();
    if (!candidates.empty()) {
        if (startUp && candidates.size() == 1)
            return std::move(candidates.front());
        if (startUp && preferred != -1) {
            // Searched from the back, so among equal ids the one added last wins: with 0x30005
            // found over USB and again by the MIDI scan, the MIDI candidate is taken.
            for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
                if ((*it)->GetDeviceID() == static_cast<u32>(preferred))
                    return std::move(*it);
        }
        // The list may erase candidates that leave and append new ones.
        QvTandrelDevice* selection = nullptr;
        if (host.GetUi().RunDevices(candidates, startUp, selection) != kQvDlgResultOK)
            return nullptr;
        // The dialog hands back a plain pointer, and ownership is recovered by finding its owner
        // in the list. A selection that is not in the list gives null.
        for (std::unique_ptr<QvTandrelDevice>& device : candidates)
            if (device.get() == selection)
                return std::move(device);
        return nullptr;
    }
    // With nothing found, start-up goes on with a device that has no ports and merely carries the
    // preferred id, so no dialog appears.
    if (startUp && preferred != -1) {
        auto device =
            std::make_unique<QvTandrelDevice>(nullptr, QvStringEx(), QvStringEx(), nullptr, PzMIDI::eMIDISys_CoreMIDI);
        device->ForceID(static_cast<u32>(preferred));
        return device;
    }
    std::unique_ptr<QvTandrelDevice> device;
    if (host.GetUi().RunNoDevices(startUp, device) != kQvDlgResultOK)
        return nullptr;
    return device;
}

// Settles ids that do not yet name one model. It owns the device meanwhile, so returning null
// after a cancelled dialog also destroys it; a device that needs no choice comes back unchanged.
std::unique_ptr<QvTandrelDevice> QvTndrHWMgr::Refine(std::unique_ptr<QvTandrelDevice> device, GtkWindow* parent)
{
    const u16 product = ProductOf(*device);
    QvUSBDevice* receiver = device->GetUSBDevice();
    if (receiver != nullptr && (product == kFirstGenerationReceiver || Contains(kSecondGenerationReceivers, product))) {
        u32 chosenId = QvTandrelDevice::kUnknownId;
        const i32 answer = product == kFirstGenerationReceiver
                               ? host.GetUi().RunChooseWireless(*receiver, parent, chosenId)
                               : host.GetUi().RunChooseGeneration2Wireless(*receiver, parent, chosenId);
        if (answer != kQvDlgResultOK || chosenId == QvTandrelDevice::kUnknownId)
            return nullptr;
        // The chosen id is set first, so that the flags and versions taken next are read with it
        // in place.
        device->SetDeviceID(chosenId);
        device->InitAttrFlags(false);
        device->QueryVersions();
        return device;
    }

    // The tests below use the id in the MIDI record, not GetDeviceID, which CreateDevice may have
    // forced to a model.
    const u32 recordId = device->GetMIDIRecord().deviceId;
    bool chooseModel = recordId == kModelChoiceId;
    if (recordId == kSharedModelId && device->HasAttr(kQvDevAttr_BootCode)) {
        const u32 model = ModelOf(kBootModels, product);
        // A device on USB MIDI gets its model from the table without a question, product 0x5050
        // giving 0x30005. One without a USB device has product 0, finds no row and goes to the
        // dialog.
        if (device->HasAttr(kQvDevAttr_USBMIDI) && model != QvTandrelDevice::kUnknownId)
            device->ForceID(model);
        else
            chooseModel = true;
    }
    if (!chooseModel)
        return device;

    QvDialog_ChooseDevice choice(recordId, PortName(device->GetMIDIInPort()), PortName(device->GetMIDIOutPort()),
                                 nullptr);
    static_cast<void>(choice.DoModal(true));  // the chosen id tells: none unless OK was pressed
    const u32 chosen = choice.GetChosenDevice();
    if (chosen == QvDialog_ChooseDevice::kNoDevice)
        return nullptr;
    device->ForceID(chosen);
    return device;
}

// Fills out with no, one or two devices: the main one if it is supported, and a guitar one if its
// port answered. Devices of another vendor, class-compliant products and devices that are not
// connected leave it empty.
void QvTndrHWMgr::CreateDevice(QvUSBDevice* usbDevice, std::vector<std::unique_ptr<QvTandrelDevice>>& out)
{
    out.clear();
    if (usbDevice == nullptr || usbDevice->info.vendorId != QvUSB_VENDOR_ID)
        return;
    const u16 product = usbDevice->info.productId;
    if (Contains(kClassCompliantProducts, product)) {
        _Trace("MIDI Class compliant Qv USB device!\n", 2);
        return;
    }
    if (!usbDevice->IsConnected()) {
        _Trace("Device not present ?!?!\n", 2);
        return;
    }

    PortFindings found;
    if (Contains(kDriverPortProducts, product))
        FindOnDriverPorts(product, found);
    else
        FindOnPlatformPorts(product, found);

    // The device is made even when no main port answered; it then gets a null record and empty
    // port names, and IsKnownHardware below decides whether it stays.
    const bool hasMain = found.main.deviceId != kQvMIDINoDevice;
    auto device = std::make_unique<QvTandrelDevice>(usbDevice, found.mainIn, found.mainOut,
                                                    hasMain ? &found.main : nullptr, found.sysType);
    TraceCreated("Created Tandrel device: ", device->GetDeviceID());
    // Record id 0x30002 on product 0x4250 becomes 0x30006; a product without a row keeps the id it
    // has.
    if (found.main.deviceId == kSharedModelId) {
        if (const u32 model = ModelOf(kCreateModels, product); model != QvTandrelDevice::kUnknownId)
            device->ForceID(model);
    }
    // Gives a device in boot code time to leave it, testing the flag again after each version
    // query. One that is still in boot code after the fourth try goes on as it is. The sleep
    // blocks the calling thread.
    for (u32 retry = 0; retry < kBootRetries && device->HasAttr(kQvDevAttr_BootCode); ++retry) {
        QvClock::SleepMs(kBootRetryWaitMs);
        device->QueryVersions();
    }
    if (device->IsKnownHardware()) {
        out.push_back(std::move(device));
    } else {
        _Trace("Device not supported.\n", 2);
        // Named by its answer, else by the model of its USB product.
        const u32 unsupported = found.unsupportedId != kQvMIDINoDevice ? found.unsupportedId : USBID_To_MIDIID(product);
        // An id is listed once, however many devices report it.
        if (std::find(unsupportedFound.begin(), unsupportedFound.end(), unsupported) == unsupportedFound.end())
            unsupportedFound.push_back(unsupported);
    }

    // Judged apart from the main device, so a guitar is offered even when the main one was not
    // supported. Both candidates then share the same USB device.
    if (QvMIDIFamily(found.guitar.deviceId) == 0x07 && found.guitar.deviceId != kQvMIDINoDevice &&
        !found.guitarPort.IsEmpty()) {
        auto guitar = std::make_unique<QvTandrelDevice>(usbDevice, found.guitarPort, found.guitarPort, &found.guitar,
                                                        found.sysType);
        TraceCreated("Created Lyrant Tandrel device: ", guitar->GetDeviceID());
        out.push_back(std::move(guitar));
    }
}

// Replaces the current device; null disconnects it. The restore must come first, because the
// assignment to current destroys the old device whose USB link the restore needs.
void QvTndrHWMgr::ConnectDevice(std::unique_ptr<QvTandrelDevice> device)
{
    RestoreReplacedWireless(device.get());
    current = std::move(device);
    // Disconnecting ends here, so the session id and the translate target props keep their last
    // values.
    if (current == nullptr)
        return;
    current->DumpInfo();
    if (QvTolvexSystem* tolvex = host.GetTolvex())
        tolvex->ClearSessionId();
    QvDocPatch::SetTranslateTargetProps(current->GetDeviceID(), QvVersion(current->GetFirmwareVersion()));
}

// Offers a restore when a first-generation wireless device is left for something outside its
// group. From 0x190003 to 0x190005 nothing happens; to 0x30005, to 0x190014 or to no device at all
// the dialog runs. Without a factory, or when the unit does not open, the step is skipped and the
// switch goes on.
void QvTndrHWMgr::RestoreReplacedWireless(const QvTandrelDevice* next)
{
    if (current == nullptr || current->GetUSBDevice() == nullptr)
        return;
    const u32 id = current->GetDeviceID();
    if (!IsFirstGenerationWireless(id) || id == kWirelessRestoreExempt)
        return;
    if (next != nullptr && QvMIDIFamily(next->GetDeviceID()) == kWirelessFamily &&
        next->GetDeviceID() != kWirelessRestoreExempt)
        return;
    IQvTndrHardwareFactory* factory = QvTndrGetHardwareFactory();
    std::unique_ptr<IQvTndrWirelessUnit> engine =
        factory != nullptr
            ? factory->MakeWirelessUnit(IQvTndrWirelessUnit::eGeneration::kFirst, *current->GetUSBDevice(), id)
            : nullptr;
    if (engine == nullptr || QvFailed(engine->Open(0xFFFFFFFF)))
        return;
    static_cast<void>(host.GetUi().RunRestoreWireless(*engine, host.GetMainWindowRef()));  // the switch goes on
    static_cast<void>(engine->Close());
}

void QvTndrHWMgr::UnInit()
{
    // The main window's close and the exit sequence both end here; the
    // second finds no device and keeps what the first remembered.
    if (current != nullptr || !lastDeviceSaved) {
        // Must come before ConnectDevice(nullptr), since the record is written from current.
        // Without a current device, saving would just remove the stored record.
        SaveLastDevice();
        lastDeviceSaved = true;
    }
    ConnectDevice(nullptr);
    defaultDevice.reset();
}

// Drops the old record before anything else, so with no connected device none is left for the next
// start to match.
void QvTndrHWMgr::SaveLastDevice()
{
    QvXMLObject* main = host.GetMainPrefs();
    if (main == nullptr)
        return;
    RemoveLastDevice(main);
    if (current == nullptr || !current->IsConnected())
        return;
    QvXMLObject* last = CreateXMLChild(main, kLastDevice);
    if (last == nullptr)
        return;
    // USB wins when a device has both flags. LoadLastDevice knows no "unknown", so that record
    // leaves the connection at its default.
    const char* kind = current->HasAttr(kQvDevAttr_USB)            ? "usb"
                       : current->HasAttr(kQvDevAttr_StandardMIDI) ? "midi"
                                                                   : "unknown";
    SetChildText(last, kConnection, kind);
    QvStringEx id;
    // Written as hex because LoadLastDevice reads it with GetHexNum; the two have to change
    // together.
    id.AppendHex(current->GetDeviceID());
    SetChildText(last, kId, id);
    if (IQvMIDIInPort* in = current->GetMIDIInPort())
        SetChildText(last, kMidiIn, in->GetName());
    if (IQvMIDIOutPort* out = current->GetMIDIOutPort())
        SetChildText(last, kMidiOut, out->GetName());
}

// Resets the record first, so whatever the preferences lack keeps the default of LASTDEVICE
// instead of a value from before.
void QvTndrHWMgr::LoadLastDevice(LASTDEVICE& record)
{
    record = LASTDEVICE();
    QvXMLObject* main = host.GetMainPrefs();
    QvXMLObject* last = main != nullptr ? FindXMLChild(main, kLastDevice) : nullptr;
    if (last == nullptr)
        return;
    const QvStringEx connection = ChildText(last, kConnection);
    if (connection.CompareNoCase("usb") == 0)
        record.connection = LASTDEVICE::kUSB;
    else if (connection.CompareNoCase("midi") == 0)
        record.connection = LASTDEVICE::kMIDI;
    // A missing id leaves the default in place, where parsing the empty text would overwrite it.
    if (FindXMLChild(last, kId) != nullptr)
        record.deviceId = ChildText(last, kId).GetHexNum();
    record.midiIn = ChildText(last, kMidiIn);
    record.midiOut = ChildText(last, kMidiOut);
}
