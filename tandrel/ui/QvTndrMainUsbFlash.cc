// The main window's USB firmware flow: the engine of the device's USB side
// (the server writes it through the secure element, or the updater writes
// the job's image through the floor unit's element or the USB-interface
// unit), the agreement, the engine opened, the image loaded where the engine
// takes one and the engine's update thread started. Every way out before the
// engine runs ends as the flash flow's does (EndFlashFlow).
#include "DeviceNameTable.h"
#include "QvDialogTndr_Main.h"
#include "QvDialog_EULA.h"
#include "QvHWEngineRoles.h"
#include "QvHWUpdateEngine.h"
#include "QvMessageBox.h"
#include "QvTandrelDevice.h"
#include "QvTndrDeviceGroups.h"
#include "QvTrace.h"
#include "QvVersion.h"
#include "TandrelApp.h"
#include "usb/QvUSBDevice.h"

namespace {

namespace Groups = QvTndrDeviceGroups;

constexpr u16 kInterfaceUnitProduct = 0x534D;
// The Lyrant USB interface's own model, named in the agreement of a guitar
// reached through it.
constexpr u32 kInterfaceUnitId = 0x700001;

constexpr const char* kNoEngine = "This version of Quorvel Tandrel does not support flash updates for this device.";
constexpr const char* kNoConnection =
    "Could not establish a connection to the %s.\n\nPlease check your USB cable connections.\n\nIf the device is "
    "plugged in, try disconnecting then reconnecting the USB cable.";

}  // namespace

void QvDialogTndr_Main::USBFirmwareUpdate()
{
    if (currentJob == nullptr) {
        PostNextJob();
        return;
    }
    _Trace("Starting USB firmware update:\n", 1);
    JOB& job = *currentJob;
    QvTandrelDevice& device = CurrentDeviceObject();
    const u32 id = device.GetDeviceID();
    const QvStringEx item = JobItemName();
    const QvUSBDevice* usb = device.GetUSBDevice();
    const bool fromServer = device.HasAttr(kQvDevAttr_ServerUSBFirmware);
    const u16 product = usb != nullptr ? usb->info.productId : 0;

    // Without a USB description no engine can reach the device (and the
    // server's attribute comes only with one).
    const QvTndrEngineSite site = EngineSite();
    std::unique_ptr<QvHWUpdateEngine> engine =
        usb != nullptr ? GetEngineMaker().MakeUsbFirmwareEngine(fromServer, product, &site) : nullptr;
    if (engine == nullptr) {
        ShowMessageBox(item, kNoEngine, kQvAlertCaution);
        EndFlashFlow(nullptr);
        return;
    }
    if (fromServer) {
        const QvVersion version(job.Release ? job.Release->version : 0);
        if (auto* release = dynamic_cast<IQvHWServerRelease*>(engine.get()))
            release->SetReleaseVersion(version);
        char text[QvVersion::kTextSize];
        version.GetVersion(text, 0);
        _Trace(QvStringEx("Version: ") + text + "\n", 1);
    }

    static_cast<void>(updateProgress.SetValue(-1));
    static_cast<void>(updateProgress.Show(true));
    static_cast<void>(updateStatusText.SetText(QvStringEx("Starting ") + item + " update..."));

    // Asked on every run: a USB firmware job decides no options of its own.
    const u32 modelId = Groups::IsLyrant(id) && product == kInterfaceUnitProduct ? kInterfaceUnitId : id;
    QvDialog_EULA agreement(application.GetReleaseDB().GetEULAText(),
                            QvStringEx(GetMIDIDeviceName(modelId)) + " " + item, GetWndRef());
    if (agreement.DoModal(true) != kQvDlgResultOK) {
        EndFlashFlow(std::move(engine));
        return;
    }

    if (QvFailed(engine->Open(QvHWUpdateEngine::kUnknownDevice))) {
        ShowMessageBox(item, FormatDeviceText(kNoConnection), kQvAlertStop);
        EndFlashFlow(std::move(engine));
        return;
    }
    // The server supplies the firmware of a server-assisted run.
    if (!fromServer) {
        const QvResult loaded = engine->LoadFlashFile(job.LocalPath);
        if (QvFailed(loaded)) {
            ShowLoadFailure(loaded);
            EndFlashFlow(std::move(engine));
            return;
        }
    }

    // Devices that restart themselves once their USB firmware is written.
    const u32 options = Groups::Contains(Groups::kAutoRebootIds, id) ? QvHWUPDATEOPTION_AUTOREBOOT : 0;
    StartFlowEngine(std::move(engine), options);
}
