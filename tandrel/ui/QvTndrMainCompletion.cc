// The main window's update completion: an engine's final report finishes the
// current job. A device updated in several runs of one engine (the Osmar's
// code and presets, a Lyrant's erase and firmware, the PL49's phases, a
// wireless unit's pass-thru run) starts its next run here, after the prompt
// its family's phases name; otherwise the outcome is shown, the device is
// power-cycled or re-read, a chained job is queued, and the engine and the
// job are deleted.
#include "DeviceNameTable.h"
#include "IQvTndrUi.h"
#include "QvDeviceIds.h"
#include "QvDialogTndr_Main.h"
#include "QvDialogTndr_OsmarWizard.h"
#include "QvDialog_HWPowerCycle.h"
#include "QvDlgCtrlTyped.h"
#include "QvErrorText.h"
#include "QvHWEngineFactory.h"
#include "QvHWEngineRoles.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateEngine.h"
#include "QvMIDIDeviceIO.h"
#include "QvMessageBox.h"
#include "QvPostDialogEvent.h"
#include "QvTndrDeviceGroups.h"
#include "QvTndrItemState.h"
#include "QvTrace.h"
#include "QvUsbVendorId.h"
#include "TandrelApp.h"

namespace {

namespace Groups = QvTndrDeviceGroups;
namespace States = QvTndrItemState;

constexpr u16 kKELzrLiveProduct = 0x4650;

constexpr const char* kUnableToDetect = "Unable to detect the device.\n\nPlease perform the update again.";
// After an update that left the receiver's controller in its pass-thru mode.
constexpr const char* kRestoreControllerHint =
    "\n\nTo restore the receiver, connect it and choose the WL-R63 Receiver in the \"Choose Wireless Device\" "
    "window: the \"Restoring WL-R63 Receiver\" window then restores its controller.";
constexpr const char* kKELzrLiveHint =
    "Lyrant update failures could be the result of your KELzr Live not having the latest Flash Memory.\n\nCheck to "
    "make sure your KELzr Live is at version 2.11 or higher.";
constexpr const char* kCarryOverUnknown =
    "The update was finished from the device's boot code, and the program cannot tell which version it started "
    "from. If your patches sound wrong, restore them from the bundle you saved before the update.";
constexpr const char* kPedalNotice =
    "IMPORTANT:\n\nTo ensure that the onboard pedal functions properly, move it from heel-down to toe-down until the "
    "Wah switch (beneath the pedal) clicks and the red LED is lit.\n\nWait 10 seconds, then click back to Volume.";

// A phase may leave any of its trace lines null, and then nothing is written.
void TraceIfAny(const char* line)
{
    if (line != nullptr)
        _Trace(line, 0);
}

// Whether the device comes back by itself after the update, so that no
// power cycle is asked for.
bool RestartsItself(const QvTndrDeviceFacts& device, u32 itemType)
{
    // Lyrants and the listed Tessel Live units do not count as restarting after USB firmware, even
    // with the auto-reboot attribute. The same device does count after flash firmware.
    const bool usbItemOnNeverRestarting =
        itemType == States::kUSBFirmware &&
        (Groups::IsLyrant(device.deviceId) || Groups::Contains(Groups::kTesselLiveIds, device.deviceId));
    return device.Has(QvTndrDeviceFacts::kAttrAutoReboot) && !usbItemOnNeverRestarting;
}

}  // namespace

// Takes a raw engine pointer from the report and becomes its owner once the report is accepted. An
// engineResult of -1 means that no final report has been taken yet; any other value marks a
// repeated one. Bundle jobs go to their own completions; for other jobs the next phase is tried
// first, and the update is finished only if none was started.
void QvDialogTndr_Main::OnUpdateFinished(QvHWUpdateEngine* finished, QvResult result)
{
    engineRunning = false;
    gtk_window_present(GetWndRef());
    RegisterPlugCallback();
    if (currentJob == nullptr) {
        _Trace("Firmware update complete, but no job pending\n", 2);
        // A run that nobody waits for any more still gives back its engine
        // and its ports; a report of a run already finished owns nothing.
        if (engineResult == -1 && finished != nullptr) {
            // Stored first, so a second report of the same run fails the -1 test and does not
            // delete the engine again.
            engineResult = result;
            std::unique_ptr<QvHWUpdateEngine> engine(finished);
            static_cast<void>(engine->Close());
            static_cast<void>(GetMIDIIO().ReleaseIOPorts());  // the run is over either way
        }
        return;
    }
    // The first report already took the engine, so the pointer must not be touched here.
    if (engineResult != -1)
        return;
    // Set before anything below opens a dialog, so a repeated report arriving meanwhile is turned
    // away by the test above.
    engineResult = result;
    std::unique_ptr<QvHWUpdateEngine> engine(finished);
    // With no engine there is nothing to close or ask, so only the job is ended.
    if (engine == nullptr) {
        EndJob();
        return;
    }
    if (currentJob->Type == JOB::kBundleLoad) {
        OnBundleLoadDone(std::move(engine), result);
        return;
    }
    if (currentJob->Type == JOB::kBundleSave) {
        OnBundleSaveDone(std::move(engine), result);
        return;
    }
    // True means that the engine is running again and no longer owned here. On false the engine is
    // still held, and result may have been changed to a cancel or a start error, which
    // FinishUpdate then shows.
    if (ContinueWithNextPhase(engine, result))
        return;
    FinishUpdate(std::move(engine), result);
}

// On success the engine is given up and the caller must not use it again. On failure the caller
// keeps it, and the start error replaces the earlier run's success in both engineResult and
// result.
bool QvDialogTndr_Main::StartEnginePhase(std::unique_ptr<QvHWUpdateEngine>& engine, u32 options, QvResult& result)
{
    EngineStarting();
    const QvResult started = engine->StartUpdate(options, nullptr, nullptr, &UpdateProgressCallback, this);
    if (QvSucceeded(started)) {
        // The engine travels in its reports again until its next final one.
        static_cast<void>(engine.release());
        return true;
    }
    engineRunning = false;
    engineResult = started;
    result = started;
    return false;
}

bool QvDialogTndr_Main::ContinueWithNextPhase(std::unique_ptr<QvHWUpdateEngine>& engine, QvResult& result)
{
    const u32 id = CurrentDevice().deviceId;
    const IQvHWUpdatePhases* phases = FindUpdatePhases(id);
    // A failed run never leads to another phase, and a family without phases needs a single run.
    if (QvFailed(result) || phases == nullptr)
        return false;
    JOB& job = *currentJob;
    // The answer depends on the options of the run that has just ended, which is why they are kept
    // in the job.
    const std::optional<QvHWNextPhase> next = phases->AfterRun(*engine, id, job.EngineOptions);
    if (!next)
        return false;
    TraceIfAny(next->finished);
    // A refusal is turned into a cancel, so FinishUpdate closes the engine and ends the job
    // without a failure alert.
    if (!AskBeforeNextPhase(*engine, *next)) {
        result = kQvErrCancelled;
        return false;
    }
    // A phase can consist of its prompt alone. The result is then still the successful one, and
    // the update finishes normally.
    if (!next->runsAgain)
        return false;
    TraceIfAny(next->starting);
    // Stored before the start, so that the next call of AfterRun sees which run it follows.
    job.EngineOptions = next->options;
    if (next->patchWizard && RunOsmarPatchWizard(GetWndRef()) != kQvDlgResultOK) {
        TraceIfAny(next->declined);
        result = kQvErrCancelled;
        return false;
    }
    return StartEnginePhase(engine, next->options, result);
}

// Returns true when the flow may go on. On false the caller cancels the update, so a reason the
// user should see has to be shown here.
bool QvDialogTndr_Main::AskBeforeNextPhase(QvHWUpdateEngine& engine, const QvHWNextPhase& next)
{
    const QvTndrDeviceFacts device = CurrentDevice();
    const QvStringEx programName = application.GetProductName();
    switch (next.prompt) {
    case QvHWPhasePrompt::kNone: return true;
    case QvHWPhasePrompt::kNote:
        static_cast<void>(ShowStandardAlert(programName, next.text, kQvAlertNote, kQvAlertButtonOK));
        return true;
    case QvHWPhasePrompt::kConfirm:
        if (ShowStandardAlert(programName, next.text, kQvAlertNote, kQvAlertButtonOK | kQvAlertButtonCancel) ==
            kQvAlertButtonOK)
            return true;
        TraceIfAny(next.declined);
        return false;
    // The message is shown here because the cancel that follows brings up no alert of its own.
    case QvHWPhasePrompt::kStop:
        _Trace(next.text, 0);
        ShowMessageBox(GetMIDIDeviceName(device.deviceId), next.text, kQvAlertStop);
        return false;
    // Zero stands for no known USB product. The flow goes on however the dialog ends.
    case QvHWPhasePrompt::kPowerCycle: RunPowerCycle(device.hasUSBDevice ? device.usbProductId : 0); return true;
    case QvHWPhasePrompt::kPassThruReceiver:
    case QvHWPhasePrompt::kPassThruUnit: return AskForPassThru(engine, next);
    }
    return false;
}

bool QvDialogTndr_Main::AskForPassThru(QvHWUpdateEngine& engine, const QvHWNextPhase& next)
{
    const u32 id = CurrentDevice().deviceId;
    const QvStringEx programName = application.GetProductName();
    ShowMessageBox(programName, FormatDeviceText(next.text), kQvAlertNote);
    i32 answer = kQvDlgResultCancel;
    if (next.prompt == QvHWPhasePrompt::kPassThruReceiver) {
        // The plug callback stays off while the receiver is being prepared, so the window does not
        // react to its coming and going. It must be registered again on this path before
        // returning.
        UnregisterPlugCallback();
        // The engine and the device list both get the new id before the panel is redrawn, so that
        // the window and the run agree on the device.
        if (auto* passThru = dynamic_cast<IQvHWPassThru*>(&engine); passThru != nullptr)
            passThru->SetDeviceID(next.deviceID);
        if (devices != nullptr)
            devices->SetCurrentDeviceId(next.deviceID);
        UpdateDevicePanel();
        answer = application.GetUi().RunPreparePassThru(engine, next.deviceID, GetWndRef());
        RegisterPlugCallback();
    } else {
        answer = application.GetUi().RunPassThruPrompt(engine, id, GetWndRef());
    }
    if (answer == kQvDlgResultOK)
        return true;
    // Any answer but OK counts as not detected, and the caller then cancels the update.
    ShowMessageBox(programName, kUnableToDetect, kQvAlertStop);
    return false;
}

void QvDialogTndr_Main::RunPowerCycle(u16 productId)
{
    // The device's going and coming back is the dialog's to watch, not the
    // window's device handling.
    UnregisterPlugCallback();
    QvDialog_HWPowerCycle dialog(GetWndRef());
    static_cast<void>(dialog.RunWithUSBWatch(productId, QvUSB_VENDOR_ID));
    RegisterPlugCallback();
}

// Closes the engine, releases the ports, shows the outcome, then deletes the engine and ends the
// job. The order matters: the outcome depends on the close, the messages still read the engine and
// the current job, and both are gone afterwards.
void QvDialogTndr_Main::FinishUpdate(std::unique_ptr<QvHWUpdateEngine> engine, QvResult result)
{
    const QvStringEx itemName = currentJob->Software ? currentJob->Software->name : QvStringEx();
    _Trace("Firmware update complete\n", 1);
    // Some engines end the update in their close (a closing handshake): a
    // close that fails turns a run that looked done into a failure.
    const QvResult closed = engine->Close();
    // Only a success can be overturned by the close; a run that had already failed keeps its first
    // error, which is nearer the cause.
    if (QvSucceeded(result) && QvFailed(closed)) {
        result = closed;
        engineResult = closed;
    }
    static_cast<void>(updateStatusText.SetText(QvStringEx("Updating ") + itemName + ": " +
                                               (QvSucceeded(result) ? "Done." : "Error.")));
    static_cast<void>(GetMIDIIO().ReleaseIOPorts());  // the run's own result is the one shown
    // A cancelled run gets neither message, though its status line still reads "Error." because a
    // cancel is not a success.
    if (QvFailed(result) && result != kQvErrCancelled)
        ShowUpdateFailure(*engine, result);
    else if (QvSucceeded(result))
        ShowUpdateSuccess();
    // The record is a view into the engine, so it has to be asked before the engine is deleted.
    if (const auto* record = dynamic_cast<const IQvHWUpdateStartRecord*>(engine.get());
        QvSucceeded(result) && record != nullptr && record->CarryOverUnknown())
        ShowMessageBox(itemName, kCarryOverUnknown, kQvAlertCaution);
    // The engine has closed; its destructor waits for nothing more.
    engine.reset();
    EndJob();
}

void QvDialogTndr_Main::ShowUpdateFailure(QvHWUpdateEngine& engine, QvResult result)
{
    QvStringEx text = QvErrorToString(result);
    // These codes name only the step that failed, so the engine's inner result is added on a
    // second line as the cause.
    if (result == kQvHWErrPatchRead || result == kQvHWErrPatchWrite || result == kQvHWErrControllerNotRestored)
        text += QvStringEx("\n") + QvErrorToString(engine.GetInnerResult());
    if (result == kQvHWErrControllerNotRestored)
        text += kRestoreControllerHint;
    // Only an engine that saved the patches has a path to offer; an empty one adds nothing to the
    // text.
    if (const auto* recovery = dynamic_cast<const IQvHWToneRecovery*>(&engine);
        recovery != nullptr && !recovery->GetRecoveryBundlePath().IsEmpty())
        text += QvStringEx("\n\nYour patches were saved to \"") + recovery->GetRecoveryBundlePath() +
                "\". Load this bundle into the device to get them back.";
    QvOstrapDialog alert(nullptr, "AlertHWFail", QvFourCC("XHWF"), GetWndRef());
    static_cast<void>(alert.SetTitle(application.GetProductName()));
    QvDlgCtrl_StaticText reason;
    // The wrapper holds the alert's control just long enough to set its text, and lets go before
    // the alert runs.
    reason.Attach(alert.GetControl(0));
    static_cast<void>(reason.SetText(text));
    reason.Detach();
    _Trace(QvStringEx("Message Box: ") + text + "\n", 2);
    static_cast<void>(alert.DoModal(true));
    const QvTndrDeviceFacts device = CurrentDevice();
    if (Groups::IsLyrant(device.deviceId) && device.hasUSBDevice && device.usbProductId == kKELzrLiveProduct) {
        const QvStringEx itemName = currentJob->Software ? currentJob->Software->name : QvStringEx();
        ShowMessageBox(itemName, kKELzrLiveHint, kQvAlertCaution);
    }
}

// Queues the chained job, has the device power-cycled where it needs it, shows the notices and
// brings the shown versions up to date. It relies on the current job, so it must run before
// EndJob.
void QvDialogTndr_Main::ShowUpdateSuccess()
{
    JOB& job = *currentJob;
    // Has to come before the tests for an empty queue. With a chained job waiting, the success
    // message is held back, but a needed power cycle still takes place.
    if (job.ChainedJob)
        jobQueue.push_front(std::move(job.ChainedJob));
    const QvTndrDeviceFacts device = CurrentDevice();
    const u32 id = device.deviceId;
    const u32 itemType = job.Software ? job.Software->type : 0;
    const QvStringEx itemName = job.Software ? job.Software->name : QvStringEx();
    const bool pianetta = Groups::Contains(Groups::kPianettaIds, id);
    // Devices without the USB attribute are only told to switch off and on, as there is no USB
    // product to watch. The Pianetta ids are the exception and take the watched path.
    if (!device.Has(QvTndrDeviceFacts::kAttrUSB) && !pianetta) {
        if (jobQueue.empty()) {
            QvStringEx text = FormatDeviceText("%s update successful.");
            if (device.Has(QvTndrDeviceFacts::kAttrACPower) && !device.Has(QvTndrDeviceFacts::kAttrAutoReboot))
                text += FormatDeviceText("\n\nPlease turn off your %s, then turn it back on.");
            ShowMessageBox(itemName, text, kQvAlertNote);
        }
    } else {
        // This exemption is for flash firmware alone; other items on the same ids still go through
        // RestartsItself.
        const bool flashRestarts =
            itemType == States::kFlashFirmware && Groups::Contains(Groups::kNoPowerCycleFlashIds, id);
        if (!flashRestarts && !RestartsItself(device, itemType)) {
            u16 productId = device.hasUSBDevice ? device.usbProductId : 0;
            // For these ids the product to watch is derived from the device id, replacing whatever
            // the USB facts gave.
            if (pianetta)
                productId = MIDIID_To_USBID(id);
            RunPowerCycle(productId);
        }
        if (jobQueue.empty())
            ShowMessageBox(itemName, FormatDeviceText("%s update successful."), kQvAlertNote);
    }
    if (itemType == States::kFlashFirmware && Groups::Contains(Groups::kPedalIds, id))
        ShowMessageBox(itemName, kPedalNotice, kQvAlertNote);
    // The remembered USB device is dropped before the version check. The rescan is posted as an
    // event rather than run from inside this call, while the finished job is still current. Other
    // devices just have their versions read again.
    if (Groups::IsWirelessVersionChecked(id)) {
        if (devices != nullptr)
            devices->ForgetCurrentUSBDevice();
        static_cast<void>(application.GetUi().RunCheckWirelessVersion(id, GetWndRef()));
        static_cast<void>(PostDialogEvent(this, kEventRescan, 0, 0, 0, 0, 0, 0, nullptr));
    } else if (devices != nullptr) {
        devices->QueryCurrentVersions();
    }
}
