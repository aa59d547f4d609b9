// qvdevscan: lists the USB devices of the device registry (ids, location,
// class, name), the device manager's descriptions of the maker's devices,
// the platform MIDI ports and the driver's MIDI ports, and runs a MIDI port
// scan over each, printing each port pair where devices answered with their
// ids, versions and update modes; then the USB device list's objects (kind,
// interfaces offered and, for a driver-served device, its ESN and DSP
// version read through them). With QUORVEL_SIM naming a scenario file it scans
// the simulated world of that file and never real hardware.
// Exit codes: 0 devices found, 1 none, 2 a scenario that cannot be used,
// 3 neither MIDI nor USB access at all.
#include "PzMIDI.h"
#include "QvDriverMessageService.h"
#include "QvDeviceDescription.h"
#include "QvDeviceMgrBase.h"
#include "QvIORegistry.h"
#include "QvIOUSB.h"
#include "QvKextVersions.h"
#include "QvMidiPlatform.h"
#include "QvSim.h"
#include "QvTrace.h"
#include "QvVersion.h"
#include "SimWorld.h"
#include "itf/QvDriverMsgItf.h"
#include "itf/QvStelkoItf.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kExitFound = 0;
constexpr int kExitNoDevice = 1;
constexpr int kExitBadScenario = 2;
constexpr int kExitNoAccess = 3;
constexpr u32 kReplyWaitMs = 500;

// Whether the platform gives MIDI access at all: a client can be made.
bool HasMIDIAccess()
{
    QvMidiPlatform& platform = QvMidiPlatform::Get();
    QvMidiRef client = 0;
    if (platform.ClientCreate("qvdevscan", client) != kQvMidiOK)
        return false;
    static_cast<void>(platform.ClientDispose(client));  // only a probe
    return true;
}

void PrintPorts(const char* title, const QvArray<QvStringEx>& names)
{
    std::printf("%s:\n", title);
    if (names.GetCount() == 0)
        std::printf("  (none)\n");
    for (u32 i = 0; i < names.GetCount(); ++i)
        std::printf("  %s\n", static_cast<const char*>(*names.Get(i)));
}

u32 NumberOf(const QvIORegistryEntry& entry, const char* key)
{
    return static_cast<u32>(entry.NumberProperty(key).value_or(0));
}

void PrintUsbDevices()
{
    std::shared_ptr<QvIOIterator> devices;
    std::printf("USB devices:\n");
    if (QvIORegistry::Get().GetMatchingServices(QvIOMatching::Class(kQvIOUSBDeviceClass), devices) !=
        kQvIOReturnSuccess)
        devices = std::make_shared<QvIOIterator>();
    u32 listed = 0;
    while (const std::shared_ptr<QvIORegistryEntry> device = devices->Next()) {
        std::printf("  %04X:%04X at 0x%08X, class 0x%02X, \"%s\"\n", NumberOf(*device, kQvUSBVendorID),
                    NumberOf(*device, kQvUSBProductID), NumberOf(*device, kQvUSBLocationID),
                    NumberOf(*device, kQvUSBDeviceClassProperty), device->Name().c_str());
        ++listed;
    }
    if (listed == 0)
        std::printf("  (none)\n");
}

// The program that leaves the platform MIDI devices untagged: a scan only looks.
constexpr u32 kScanAppId = QvDeviceMgrBase::kUntaggedAppId;

void PrintDescriptions(const QvDeviceMgrBase& manager)
{
    std::printf("Device descriptions:\n");
    u32 index = 0;
    for (; const QvDeviceDescription* description = manager.GetDeviceDesc(index); ++index) {
        char version[QvVersion::kTextSize] = "not installed";
        if (description->GetDriverVersion().GetVersion() != kQvKextNotInstalled)
            description->GetDriverVersion().GetVersion(version, 0);
        std::printf("  \"%s\" %04X:%04X, unique id \"%s\", device 0x%08X, driver %s, %s\n",
                    static_cast<const char*>(description->GetName()), description->GetVendorID(),
                    description->GetProductID(), static_cast<const char*>(description->GetUniqueID()),
                    description->GetDeviceID(), version, description->IsConnected() ? "connected" : "disconnected");
    }
    if (index == 0)
        std::printf("  (none)\n");
}

// The interface types a device object may offer, in the order printed.
constexpr QvUSBDevice::eQvItfType kItfTypes[] = {
    QvUSBDevice::kItfHID,      QvUSBDevice::kItfStelko,           QvUSBDevice::kItfAudioEngine,
    QvUSBDevice::kItfSidemon,  QvUSBDevice::kItfDriverMsg,        QvUSBDevice::kItfASIO,
    QvUSBDevice::kItfDirectMIDI, QvUSBDevice::kItfGuitarDirectMIDI, QvUSBDevice::kItfKernelEvent,
    QvUSBDevice::kItfPluginDSP,
};
constexpr u32 kEsnAddress = 0x80D0;

// Opens the type's interface of the device, runs read on it and lets it go.
template <class Itf, class Read>
QvResult ReadThrough(QvUSBDevice& device, QvUSBDevice::eQvItfType type, Read read)
{
    QvDeviceItf* itf = nullptr;
    QvResult result = device.QueryInterface(type, &itf);
    if (QvFailed(result))
        return result;
    result = itf->Open();
    if (QvSucceeded(result)) {
        result = read(*static_cast<Itf*>(itf));
        static_cast<void>(itf->Close());
    }
    itf->Release();
    return result;
}

// The ESN through the secure-element interface and the DSP version through
// the driver message interface of a driver-served device.
void PrintServedValues(QvUSBDevice& device)
{
    u8 esn[4] = {};
    const QvResult esnRead = ReadThrough<QvStelkoItf>(
        device, QvUSBDevice::kItfStelko, [&](QvStelkoItf& stelko) { return stelko.ReadEEProm(kEsnAddress, esn, 4); });
    if (QvSucceeded(esnRead))
        std::printf("    ESN 0x%08X\n", u32(esn[0]) | u32(esn[1]) << 8 | u32(esn[2]) << 16 | u32(esn[3]) << 24);
    else
        std::printf("    ESN not read: 0x%08X\n", u32(esnRead));
    if (!device.IsInterfaceSupported(QvUSBDevice::kItfDriverMsg))
        return;
    u8 dsp[4] = {};
    const QvResult dspRead =
        ReadThrough<QvDriverMsgItf>(device, QvUSBDevice::kItfDriverMsg, [&](QvDriverMsgItf& messages) {
            return messages.SendGetMsg(kQvDrvMsgDspVersion, 0, nullptr, nullptr, dsp, 4);
        });
    if (QvSucceeded(dspRead))
        std::printf("    DSP version 0x%08X\n", u32(dsp[0]) | u32(dsp[1]) << 8 | u32(dsp[2]) << 16 | u32(dsp[3]) << 24);
    else
        std::printf("    DSP version not read: 0x%08X\n", u32(dspRead));
}

void PrintUsbDeviceObjects(QvUSBDeviceManager& manager)
{
    std::printf("USB device objects:\n");
    QvArray<QvUSBDevice*> devices(8, 8);
    manager.GetDeviceList(devices);
    if (devices.GetCount() == 0)
        std::printf("  (none)\n");
    for (u32 i = 0; i < devices.GetCount(); ++i) {
        QvUSBDevice& device = **devices.Get(i);
        const bool served = device.GetDescription() != nullptr;
        std::printf("  %04X:%04X at 0x%08X, %s, interfaces", device.info.vendorId, device.info.productId,
                    device.info.locationId, served ? "driver-served" : "class-compliant");
        u32 offered = 0;
        for (const QvUSBDevice::eQvItfType type : kItfTypes) {
            if (device.IsInterfaceSupported(type)) {
                std::printf(" %u", u32(type));
                ++offered;
            }
        }
        std::printf("%s\n", offered == 0 ? " none" : "");
        if (served)
            PrintServedValues(device);
    }
}

struct ScanOutcome {
    u32 devices = 0;
};

bool PrintPair(QvResult status, u32, u32, PzMIDI::PortPair* pair, void* context)
{
    if (status != PzMIDI::kScanPairFound || pair == nullptr)
        return true;
    std::printf("Port pair: in \"%s\", out \"%s\"\n", static_cast<const char*>(pair->inPortName),
                static_cast<const char*>(pair->outPortName));
    for (u32 i = 0; i < pair->devices.GetCount(); ++i) {
        const _QvMIDI_DEVICE& device = *pair->devices.Get(i);
        char version[QvVersion::kTextSize] = {};
        QvVersion(device.version).GetVersion(version, 0);
        std::printf("  device 0x%06X, version %s, update mode %s\n", device.deviceId, version,
                    device.updateMode != 0 ? "on" : "off");
    }
    static_cast<ScanOutcome*>(context)->devices += pair->devices.GetCount();
    return true;
}

}  // namespace

int main(int argc, char**)
{
    if (argc != 1) {
        std::fprintf(stderr, "usage: qvdevscan (set QUORVEL_SIM to a scenario file to scan simulated devices)\n");
        return kExitBadScenario;
    }
    QvSetConsoleTrace(false);
    QvSim::Register();
    const char* scenario = std::getenv(kSimScenarioVariable);
    if (scenario != nullptr && *scenario != 0) {
        std::string error;
        if (!SimWorld::Start(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return kExitBadScenario;
        }
    }
    const bool midiAccess = HasMIDIAccess();
    if (!midiAccess)
        std::fprintf(stderr, "No MIDI ports: %s.\n", QvMidiPlatform::Get().WhyUnavailable().c_str());
    const bool usbAccess = QvIORegistry::Get().HasBackend();
    if (!usbAccess)
        std::fprintf(stderr, "No USB devices: USB device access is not available (see README, Real hardware).\n");
    if (!midiAccess && !usbAccess)
        return kExitNoAccess;

    PrintUsbDevices();
    QvDeviceMgrBase* manager = QvDeviceMgrBase::GetInstance();
    if (QvFailed(manager->Init(kScanAppId)))
        std::printf("Device descriptions: the device manager did not start\n");
    else
        PrintDescriptions(*manager);
    static_cast<void>(PzMIDI::Init());
    IQvMIDISys* system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
    QvArray<QvStringEx> names(8, 8);
    system->GetMIDIOutPortNames(names);
    PrintPorts("MIDI output ports", names);
    system->GetMIDIInPortNames(names);
    PrintPorts("MIDI input ports", names);
    std::fflush(stdout);

    ScanOutcome outcome;
    static_cast<void>(PzMIDI::ScanPorts(system, kReplyWaitMs, PrintPair, &outcome));
    PzMIDI::ReleaseMIDISystem(system);

    IQvMIDISys* driverSystem = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_USBDriver);
    driverSystem->GetMIDIOutPortNames(names);
    PrintPorts("Driver MIDI output ports", names);
    driverSystem->GetMIDIInPortNames(names);
    PrintPorts("Driver MIDI input ports", names);
    std::fflush(stdout);
    static_cast<void>(PzMIDI::ScanPorts(driverSystem, kReplyWaitMs, PrintPair, &outcome));
    PzMIDI::ReleaseMIDISystem(driverSystem);
    static_cast<void>(PzMIDI::Terminate());
    // Last, so that nothing it opens changes the timing of the scans.
    static_cast<void>(PzDevice::Init(kScanAppId));
    PrintUsbDeviceObjects(*PzDevice::GetUSBDeviceManager());
    // The last user of the USB device list also ends the device manager.
    static_cast<void>(PzDevice::Terminate());
    SimWorld::Stop();
    if (outcome.devices == 0) {
        std::printf("No device found.\n");
        return kExitNoDevice;
    }
    return kExitFound;
}
