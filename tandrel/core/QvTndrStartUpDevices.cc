// TandrelApp's start-up steps for the device: the scan behind the splash and
// the software lists for the device it found.
#include "TandrelApp.h"

#include "QvDialog_Splash.h"
#include "QvOstrapDialog.h"
#include "QvTandrelDevice.h"
#include "usb/QvUSBDevice.h"

namespace {

constexpr u16 kInterfaceUnitProduct = 0x534D;
constexpr u32 kGuitarBoxId = 0x700001;

// The scan's progress on the splash: context is the splash dialog.
void StartupScanProgress(u32 step, void* context)
{
    auto* splash = static_cast<QvDialog_Splash*>(context);
    if (splash == nullptr)
        return;
    if (step == QvTndrHWMgr::kProgressUSB)
        splash->SetStatus("Detecting USB devices...", 70);
    else if (step == QvTndrHWMgr::kProgressMIDI)
        splash->SetStatus("Detecting MIDI devices...", 80);
}

}  // namespace

QvResult TandrelApp::StepScanDevices(const QvBundle&)
{
    SetSplashStatus("Initializing hardware...", 60);
    GtkWindow* parent = splash != nullptr ? splash->GetWndRef() : nullptr;
    if (hwMgr.ScanDevices(parent, StartupScanProgress, splash.get(), true))
        return kQvOK;
    EndSplash();
    return kQvTndrErrNoDevice;
}

QvResult TandrelApp::StepSoftwareLists(const QvBundle&)
{
    const QvTandrelDevice& device = hwMgr.GetDevice();
    const u32 id = device.GetDeviceID();
    const bool guitarOnInterface = device.GetUSBDevice() != nullptr &&
                                   device.GetUSBDevice()->info.productId == kInterfaceUnitProduct &&
                                   (id & 0x7F0000) == 0x070000;
    releaseDB.BuildLists(id, guitarOnInterface ? kGuitarBoxId : 0xFFFFFFFF);
    return kQvOK;
}

GtkWindow* TandrelApp::GetMainWindowRef()
{
    QvOstrapDialog* window = GetMainWindow();
    return window != nullptr ? window->GetWndRef() : nullptr;
}
