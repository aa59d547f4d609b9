/*
 * Builds update engines for a device and gathers what they need to reach it. The three site-based
 * methods each check or pass on their arguments, let TransportsOf turn the site into transports,
 * and hand both to the factory's free functions. The caller owns the returned engine, and null
 * means that there is none for the request. One maker is installed globally through the setter and
 * fetched through the getter.
 */
#include "QvTndrEngineMaker.h"

#include "QvHWEngineFactory.h"
#include "QvTandrelDevice.h"
#include "QvTndrBundles.h"
#include "QvTndrDeviceGroups.h"
#include "TandrelApp.h"

namespace {

// Not owned: the setter only stores the pointer, so the maker must outlive its use or be replaced
// by null first.
IQvTndrEngineMaker* installedMaker = nullptr;

// The restore file of the wireless receiver's controller, in the data folder.
constexpr const char* kWirelessRestoreFile = "R63Restore.wuf";

}  // namespace

void QvTndrSetEngineMaker(IQvTndrEngineMaker* maker)
{
    installedMaker = maker;
}

IQvTndrEngineMaker* QvTndrGetEngineMaker()
{
    return installedMaker;
}

std::unique_ptr<QvHWUpdateEngine> IQvTndrEngineMaker::MakeFilterEngine(u32 deviceID, u32 softwareType)
{
    // The software type's number is taken as the item kind, so both numberings must stay in step.
    const auto kind = static_cast<QvHWItemKind>(softwareType);
    if (kind != QvHWItemKind::kFlash && kind != QvHWItemKind::kUsbFirmware)
        return nullptr;
    // Default transports are passed, so this engine gets no port, USB device or session from here.
    return ::MakeEngine(deviceID, kind, QvHWEngineTransports{});
}

std::unique_ptr<QvHWUpdateEngine> IQvTndrEngineMaker::MakeBundleEngine(u32, const QvTndrEngineSite*)
{
    // The base class has no bundle engines; QvTndrEngineMaker overrides this.
    return nullptr;
}

QvHWEngineTransports QvTndrEngineMaker::TransportsOf(const QvTndrEngineSite* site) const
{
    QvHWEngineTransports transports;
    if (site == nullptr)
        return transports;
    transports.midiLink = site->midiLink;
    // A site may come without a device. The device's ports and hardware then keep their defaults,
    // while the session, firmware and paths below are still filled in.
    if (site->device != nullptr) {
        transports.inPortSlot = site->device->GetMIDIInPortSlot();
        transports.outPortSlot = site->device->GetMIDIOutPortSlot();
        transports.usbDevice = site->device->GetUSBDevice();
        transports.secureElement = site->device->GetSecureElementHW();
        transports.usbInterface = site->device->GetInterfaceHW();
    }
    transports.tolvexSession = application.GetTolvex();
    transports.tolvexClientApp = &application;
    transports.newestUsbFirmware = site->newestUsbFirmware;
    transports.resourcesFolder = application.GetAppPath() + "/Contents/Resources/";
    // The file name is appended as it is, so the data folder has to end with its own separator.
    transports.wirelessRestorePath = application.GetDataFolder() + kWirelessRestoreFile;
    return transports;
}

std::unique_ptr<QvHWUpdateEngine> QvTndrEngineMaker::MakeFlashEngine(u32 deviceID, const QvTndrEngineSite* site)
{
    if (!QvTndrDeviceGroups::HasFlashEngine(deviceID))
        return nullptr;
    // The leading :: is needed, as the plain name would find this member function instead of the
    // factory's.
    return ::MakeFlashEngine(deviceID, TransportsOf(site));
}

std::unique_ptr<QvHWUpdateEngine> QvTndrEngineMaker::MakeUsbFirmwareEngine(bool firmwareFromServer, u16 usbProductID,
                                                                           const QvTndrEngineSite* site)
{
    return ::MakeUsbFirmwareEngine(firmwareFromServer, usbProductID, TransportsOf(site));
}

std::unique_ptr<QvHWUpdateEngine> QvTndrEngineMaker::MakeBundleEngine(u32 deviceID, const QvTndrEngineSite* site)
{
    // Each bundle row's engine is its device's flash engine, run without code.
    if (!QvTndrBundles::FindDevice(deviceID))
        return nullptr;
    return ::MakeFlashEngine(deviceID, TransportsOf(site));
}
