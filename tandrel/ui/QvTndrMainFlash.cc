// The main window's flash firmware flow: the engine of the device's family,
// the questions each family needs, the MIDI link bound to the device, the
// engine opened and checked against the current device, the image loaded and
// the engine's update thread started. Every way out before the engine runs
// ends the same way (EndFlashFlow), so the queue always moves on.
#include "DeviceNameTable.h"
#include "PzMIDI.h"
#include "QvDialogTndr_Main.h"
#include "QvDialogTndr_OsmarWizard.h"
#include "QvDialogTndr_Patches.h"
#include "QvDialog_EULA.h"
#include "QvDialog_MessageBox.h"
#include "QvErrorText.h"
#include "QvHWEngineRoles.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateEngine.h"
#include "QvLyrantProtocol.h"
#include "QvMIDICodes.h"
#include "QvMIDIDeviceIO.h"
#include "QvMessageBox.h"
#include "QvTandrelDevice.h"
#include "QvTndrDeviceGroups.h"
#include "QvTrace.h"
#include "QvVersion.h"
#include "TandrelApp.h"

namespace {

namespace Groups = QvTndrDeviceGroups;

constexpr u32 kNoForcedId = QvHWUpdateEngine::kUnknownDevice;
// An Osmar amplifier passes a Lyrant through from this version on.
constexpr u32 kOsmarPassThroughVersion = 0x02100000;  // 2.10
// Lyrant Standard guitars need this file version at least.
constexpr u32 kLyrantStandardBrand = 5;
// Versions are packed with the major number in the top byte, so a plain integer comparison orders
// them: 0x02100000 is below 0x02110064.
constexpr u32 kLyrantStandardVersion = 0x02110064;    // 2.11d
constexpr u32 kAcoustic700EraseVersion = 0x01000000;  // 1.00

constexpr const char* kNoEngine = "This version of Quorvel Tandrel does not support flash updates for this device.";
constexpr const char* kKELPowerUp =
    "Please turn off your KEL. Then hold down the MIDI button and power-up. Click OK when finished.";
constexpr const char* kPresetWarning =
    "Some Flash Updates may change the sound of your existing presets, requiring you to tweak patch settings to "
    "get them sounding like the original tone.\n\nYou can check the release notes displayed in the 'Help and "
    "Info' to see if this is the case.\n\nContinue?";
constexpr const char* kNoUSBFlash =
    "Your current flash firmware version does not support updates over USB.\n\nPlease use standard MIDI cables.";
// Appended by PortsFailureText, which fills in the device name through FormatDeviceText.
constexpr const char* kPortsBusy = "\n\nMake sure no other applications are using the MIDI ports connected to the %s.";
constexpr const char* kMiniKELUpdateMode =
    "Now place the Mini KEL in flash update mode:\n\n1) Unplug the USB cable and any cable connected to the "
    "guitar in.\n2) Hold down the Back button (left on the 4-way button)\n3) While holding down the back button, "
    "reconnect the USB cable\n\nThe Mini KEL should display \"Flash Update 1.00\" if this is done "
    "correctly.\nThen click OK to proceed.";
constexpr const char* kMiniKELNotFound = "Could not detect the Mini KEL.\n\nClick OK and you will be asked try again.";
constexpr const char* kMiniKELNotInUpdateMode =
    "The Mini KEL is not in flash update mode.\n\nClick OK and you will be asked try again.";
constexpr const char* kDeviceChanged =
    "The detected device appears to have changed.\n\nPlease press the \"Change Device...\" button to reestablish "
    "connectivity to the device and try the update again.";
constexpr const char* kOsmarTooOld =
    "In order to update your Lyrant through a Osmar, you must first update your Osmar to version 2.10 or "
    "higher.\n\nYou can update your Osmar now using Quorvel Tandrel by clicking the \"Change Device\" button in "
    "Tandrel and selecting Osmar from the list of devices.";
constexpr const char* kOpenFileFailed = "Failed to open downloaded file.";
constexpr const char* kUseLatestTandrel = "\nMake sure you are using the latest version of Quorvel Tandrel.";
constexpr const char* kLyrantStandardTitle = "Lyrant Standard";
constexpr const char* kLyrantStandardRefused =
    "The selected firmware version is not compatible.\n\nLyrant Standard requires firmware version 2.2 or higher.";
constexpr const char* kAcoustic700Presets =
    "This firmware update is required only if you intend to use Craftdesk with your Lyrant Acoustic 700. "
    "Updating the firmware will overwrite all the existing Acoustic Lyrant Patch settings, replacing them with "
    "the factory default settings. If you have created custom Alt. tuning settings that you want to be able to "
    "re-create it is recommended that you cancel this operation and document your settings before "
    "continuing.\n\nWould you like to proceed with this update?";
constexpr const char* kLyrantPresets =
    "IMPORTANT!\n\nIf you have saved patches to the custom tone banks in your Lyrant, they will be replaced with "
    "factory defaults as part of this update.\n\nClick OK to continue, Cancel to abort.";
constexpr const char* kPresetsErased =
    "IMPORTANT!\n\nThis procedure must be completed in its entirety to ensure your %s will function "
    "properly.\n\nALL USER PROGRAMS AND MODEL DEFAULTS WILL BE ERASED!\n\nBe sure to back up your user programs "
    "before continuing if you do not want to lose them.";
// A literal, so that the format is checked against its arguments.
#define QV_OSMAR_KEEP_TEXT                                                                                         \
    "Upgrading from version %s to %s does not require you to update factory presets.\n\nDo you want to keep your " \
    "existing patches?"
constexpr const char* kRestoreDefaults = "Do you want to restore your %s to its factory defaults?";
constexpr const char* kKeepPatches = "Do you want to keep the existing patches on your %s?";

// The texts of StartUpdate's failures, for the flash and USB firmware flows;
// kQvErrCancelled shows none.
struct StartFailure {
    QvResult result;
    const char* text;
};
// StartFailureText looks results up here and passes the text through FormatDeviceText, so a row
// may hold one %s for the device. A result without a row gets kStartFailed.
constexpr StartFailure kStartFailures[] = {
    {kQvHWErrNoFlashFile, "No file is loaded."},
    {kQvHWErrNotDetected,
     "Communication with the %s has been lost.\n\nMake sure the cables are still connected and try again."},
    {kQvHWErrOtherDevice, "The file is not compatible with your %s."},
    {kQvHWErrUpdateModeFailed, "Failed to set the %s into update mode."},
};
constexpr const char* kStartFailed = "Failed to start update.";

// The alert windows of the flow, each with OK and Cancel.
struct AlertWindow {
    const char* name;
    u32 signature;
};
constexpr AlertWindow kRollbackAlert{"AlertHWRollback", QvFourCC("XHWR")};
constexpr AlertWindow kUpdateAlert{"AlertHWUpdate", QvFourCC("XHWU")};
constexpr AlertWindow kUpdateAlert2{"AlertHWUpdate2", QvFourCC("XHWU")};
constexpr AlertWindow kEdirolAlert{"EdirolWarning", QvFourCC("7TEW")};

// Whether the device the engine found is the current device id: a KEL 2.0
// in its update mode answers as 0x300, as every KEL's boot code does.
bool FoundAsCurrent(const QvHWUpdateEngine::DEVICE_INFO& found, u32 id)
{
    constexpr u32 kKELBootId = 0x300;
    constexpr u32 kKEL2Id = 0x500;
    const bool inBootCode = (found.flags & QvHWUpdateEngine::kDeviceInBootCode) != 0;
    // With current id 0x500, a found 0x300 is accepted only if the boot code flag is set; without
    // the flag it counts as another device.
    return found.deviceID == id || (id == kKEL2Id && inBootCode && found.deviceID == kKELBootId);
}

// The patch question's outcome: the options it adds, or a stop.
struct PatchAnswer {
    bool goOn;
    u32 options;
};

}  // namespace

// Returns the dialog's own result code, so callers compare it with kQvDlgResultOK or
// kQvDlgResultCancel rather than with the alert button values.
i32 QvDialogTndr_Main::RunAlertWindow(const char* name, u32 signature, const QvStringEx& title)
{
    QvOstrapDialog alert(nullptr, name, signature, GetWndRef());
    static_cast<void>(alert.SetTitle(title));
    return alert.DoModal(true);
}

void QvDialogTndr_Main::ShowStartFailure(QvResult started)
{
    if (started == kQvErrCancelled)
        return;
    // The title comes from the current job, so this has to run before EndFlashFlow drops that job.
    ShowMessageBox(JobItemName(), StartFailureText(started), kQvAlertStop);
}

void QvDialogTndr_Main::ShowLoadFailure(QvResult loaded)
{
    QvStringEx text = FormatDeviceText(kOpenFileFailed);
    // Only a device mismatch gets the hint about the program's version, since a newer program may
    // know the file.
    if (loaded == kQvHWErrOtherDevice)
        text += kUseLatestTandrel;
    ShowErrorMessageBox(JobItemName(), text, loaded, kQvAlertStop);
}

// The engine asks its questions through this function, which StartFlowEngine hands to StartUpdate
// with the window as context. True lets the engine go on; a null window or an unknown question
// answers false.
bool QvDialogTndr_Main::UpdateConfirmCallback(u32 question, void* context)
{
    auto* window = static_cast<QvDialogTndr_Main*>(context);
    if (window == nullptr)
        return false;
    // Stays null for questions this window has no alert for, which the test below turns into a
    // refusal.
    const AlertWindow* alert = nullptr;
    if (question == QvHWUpdateEngine::kQuestionOlderFile)
        alert = &kRollbackAlert;
    else if (question == QvHWUpdateEngine::kQuestionStartUpdate)
        alert = Groups::Contains(Groups::kTesselLiveIds, window->CurrentDeviceObject().GetDeviceID()) ? &kUpdateAlert2
                                                                                                      : &kUpdateAlert;
    if (alert == nullptr)
        return false;
    // The job or its release may be absent, and the alert then has an empty title.
    const QvStringEx title =
        window->currentJob && window->currentJob->Software ? window->currentJob->Software->name : QvStringEx();
    return window->RunAlertWindow(alert->name, alert->signature, title) == kQvDlgResultOK;
}

// Takes over the engine, which may be null when none was made. The job is destroyed here, so a
// caller must not use a reference to it, or to its fields, after this call and should return at
// once.
void QvDialogTndr_Main::EndFlashFlow(std::unique_ptr<QvHWUpdateEngine> engine)
{
    // The engine is closed and destroyed before the ports are released, so it never outlives the
    // ports it was opened on.
    if (engine != nullptr)
        static_cast<void>(engine->Close());  // the engine goes either way
    engine.reset();
    currentJob.reset();
    static_cast<void>(midiIO->ReleaseIOPorts());  // the flow ends either way
    // Plugs were switched off for the run: the window must see the device
    // leave and come back again, or it shows a stale device.
    RegisterPlugCallback();
    // Comes last, when the job is gone and the ports are free, so the next job starts from a clean
    // state.
    PostNextJob();
}

void QvDialogTndr_Main::StartFlowEngine(std::unique_ptr<QvHWUpdateEngine> engine, u32 options)
{
    // Done before StartUpdate, because the engine's thread may report before that call returns,
    // and the running state must be in place by then.
    EngineStarting();
    const QvResult started = engine->StartUpdate(options, &UpdateConfirmCallback, this, &UpdateProgressCallback, this);
    if (QvSucceeded(started)) {
        // The engine now travels in its own reports; the completion deletes it.
        static_cast<void>(engine.release());
        return;
    }
    // A failed start brings no completion event, which is what normally clears this flag in
    // OnDlgEvent, so it is cleared by hand.
    engineRunning = false;
    ShowStartFailure(started);
    // On failure the engine is still owned here and is handed on to be closed. The message above
    // needs the job, so the order of the two calls matters.
    EndFlashFlow(std::move(engine));
}

QvStringEx QvDialogTndr_Main::JobItemName() const
{
    return currentJob && currentJob->Software ? currentJob->Software->name : QvStringEx();
}

// Repeats until the device reports update mode (true), or until the user cancels or the ports
// cannot be attached again (false). The caller ends the flow on false.
bool QvDialogTndr_Main::RunMiniKELLoop(QvHWUpdateEngine& engine)
{
    QvTandrelDevice& device = CurrentDeviceObject();
    const QvStringEx program = application.GetProductName();
    for (;;) {
        // Tested first, so a device already in update mode passes without any prompt. Later turns
        // use the same test to check what Open found.
        if (midiIO->GetCurDetectedDevice().updateMode != 0)
            return true;
        // The device leaves and comes back in update mode under fresh ports:
        // let go of them and take them again by name afterwards.
        IQvMIDISys* system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
        // Acquired anew in each turn and released right after the ports are attached again, ahead
        // of the returns below, so no way out keeps it.
        IQvMIDIInPort** in = device.GetMIDIInPortSlot();
        IQvMIDIOutPort** out = device.GetMIDIOutPortSlot();
        // The slots are the addresses of the device's own port pointers, so writing through them
        // updates the device. The names are copied now because the port objects are let go before
        // they are needed.
        const QvStringEx inName = *in != nullptr ? (*in)->GetName() : QvStringEx();
        const QvStringEx outName = *out != nullptr ? (*out)->GetName() : QvStringEx();
        static_cast<void>(midiIO->CloseIOPorts());
        // The MIDI layer has to drop its use of the ports before the system releases them, or it
        // would be left with dead pointers.
        static_cast<void>(midiIO->ReleaseIOPorts());  // a detach, which cannot fail
        if (system != nullptr) {
            if (*in != nullptr)
                system->ReleaseMIDIInPort(*in);
            if (*out != nullptr)
                system->ReleaseMIDIOutPort(*out);
        }
        // Asked while no ports are held, so that the user can unplug and reconnect the device in
        // the meantime.
        const u32 answer =
            ShowStandardAlert(program, kMiniKELUpdateMode, kQvAlertNote, kQvAlertButtonOK + kQvAlertButtonCancel);
        if (system != nullptr) {
            *in = inName.IsEmpty() ? nullptr : system->AcquireMIDIInPort(inName);
            *out = outName.IsEmpty() ? nullptr : system->AcquireMIDIOutPort(outName);
        }
        // Runs for Cancel as well: the ports are taken back before the answer is looked at, so a
        // cancelled flow does not leave the device without them.
        const QvResult attached = midiIO->AttachIOPorts(*out, *in);
        PzMIDI::ReleaseMIDISystem(system);
        if (QvFailed(attached)) {
            ShowMessageBox(program, PortsFailureText(attached), kQvAlertStop);
            return false;
        }
        if (answer != kQvAlertButtonOK)
            return false;
        // A failure here only shows a message and goes round again. The device may just need
        // another try, and Cancel at the next prompt is the way out.
        if (QvFailed(engine.Open(kNoForcedId)))
            ShowMessageBox(program, kMiniKELNotFound, kQvAlertCaution);
        else if (midiIO->GetCurDetectedDevice().updateMode == 0)
            ShowMessageBox(program, kMiniKELNotInUpdateMode, kQvAlertCaution);
    }
}

// Called for a job that arrives with no options set. It fills job.EngineOptions and returns false
// when the user stops. The tests run from special to general, and the first match decides, so
// their order is part of the rule.
bool QvDialogTndr_Main::AskPatchQuestions(QvHWUpdateEngine& engine)
{
    JOB& job = *currentJob;
    QvTandrelDevice& device = CurrentDeviceObject();
    const u32 id = device.GetDeviceID();
    const u32 family = Groups::FamilyOf(id);
    const QvStringEx program = application.GetProductName();
    job.EngineOptions = QvHWUPDATEOPTION_NODETECT;
    // When the presets must be replaced there is nothing to keep, so the user can only agree or
    // stop. Agreeing leaves the options at NODETECT, without KEEPPATCHES.
    if (engine.RequiresPresetUpdate(id, device.GetFirmwareVersion())) {
        _Trace("Device requires preset update.\n", 0);
        if (id == qvly::kAcoustic700)
            return RunMessageBoxDialog(program, kAcoustic700Presets, kQvAlertCaution, kQvButtonYes, kQvButtonCancel, 0,
                                       kQvButtonCancel, nullptr, GetWndRef()) == kQvButtonYes;
        const QvStringEx text = FormatDeviceText(Groups::IsLyrant(id) ? kLyrantPresets : kPresetsErased);
        return ShowStandardAlert(program, text, kQvAlertCaution, kQvAlertButtonOK + kQvAlertButtonCancel) ==
               kQvAlertButtonOK;
    }
    // Ahead of the family tests, so an id in this list gets the full dialog even if its family
    // would be settled without a question below.
    if (Groups::Contains(Groups::kToneChoiceIds, id))
        return RunToneChoice(engine);
    if (Groups::IsOsmar(id)) {
        char deviceVersion[QvVersion::kTextSize];
        char fileVersion[QvVersion::kTextSize];
        QvVersion(device.GetFirmwareVersion()).GetVersion(deviceVersion, 0);
        static_cast<void>(engine.GetFileVersion(fileVersion));
        QvStringEx text;
        text.FormatSPrint(QV_OSMAR_KEEP_TEXT, deviceVersion, fileVersion);
        // No is not a cancel: the update goes on and installs the file's patches. Only Yes adds
        // the flag.
        if (ShowStandardAlert(program, text, kQvAlertQuestion, kQvAlertButtonYes + kQvAlertButtonNo) ==
            kQvAlertButtonYes)
            job.EngineOptions |= QvHWUPDATEOPTION_KEEPPATCHES;
        return true;
    }
    // These go on without a question and without KEEPPATCHES. In the keyboard family only ids
    // above 0x80001 qualify; 0x80001 itself falls through to the later tests.
    if ((family == Groups::kKeyboardFamily && id > 0x80001) || Groups::Contains(Groups::kNoPatchQuestionIds, id) ||
        family == Groups::kWirelessFamily)
        return true;
    // No question here either, but the patches are kept.
    if (family == Groups::kTesselFamily || Groups::Contains(Groups::kTesselLiveIds, id) ||
        family == Groups::kGS70Family || family == Groups::kN7Family) {
        job.EngineOptions |= QvHWUPDATEOPTION_KEEPPATCHES;
        return true;
    }
    const bool restoreQuestion = family == Groups::kPDXFamily;
    const QvStringEx text = FormatDeviceText(restoreQuestion ? kRestoreDefaults : kKeepPatches);
    const u32 answer = ShowStandardAlert(program, text, kQvAlertQuestion, kQvAlertButtonYes + kQvAlertButtonNo);
    // The two questions run opposite ways. For the restore question, No means keep; for the keep
    // question, Yes does. Restore answered Yes compares true with true, so the flag stays off.
    if ((answer == kQvAlertButtonYes) != restoreQuestion)
        job.EngineOptions |= QvHWUPDATEOPTION_KEEPPATCHES;
    return true;
}

bool QvDialogTndr_Main::RunToneChoice(QvHWUpdateEngine& engine)
{
    JOB& job = *currentJob;
    QvTandrelDevice& device = CurrentDeviceObject();
    const QvVersion version(device.GetFirmwareVersion());
    // Either attribute limits the dialog: the device is in its boot code, or its id was forced.
    const bool restricted = device.HasAttr(kQvDevAttr_BootCode) || device.HasAttr(kQvDevAttr_Forced);
    QvDialogTndr_Patches dialog(application, device.GetDeviceID(), &version, restricted, GetWndRef());
    if (dialog.DoModal(true) != kQvDlgResultOK)
        return false;
    // Kept in the job as well as given to the engine, because FlashUpdate copies the paths to a
    // chained job.
    job.PatchSavePath = dialog.GetSavePath();
    job.PatchLoadPath = dialog.GetLoadPath();
    // Tone paths are an optional role. An engine without it is passed over silently, and the
    // option flags below still apply.
    if (auto* tones = dynamic_cast<IQvHWTonePaths*>(&engine))
        tones->SetTonePaths(job.PatchLoadPath, job.PatchSavePath);
    // Saving is independent of the choice below, so SAVEPATCHES can be combined with
    // USEOTHERPATCHES or KEEPPATCHES. A choice that is neither load nor keep adds no flag.
    if (dialog.GetSavePatches())
        job.EngineOptions |= QvHWUPDATEOPTION_SAVEPATCHES;
    if (dialog.GetPatchChoice() == QvDialogTndr_Patches::kLoadPatches)
        job.EngineOptions |= QvHWUPDATEOPTION_USEOTHERPATCHES;
    else if (dialog.GetPatchChoice() == QvDialogTndr_Patches::kKeepPatches)
        job.EngineOptions |= QvHWUPDATEOPTION_KEEPPATCHES;
    return true;
}

// The steps run in a fixed order: engine, questions, ports, device check, file, options, start.
// Nothing is sent to StartUpdate before all of them pass. Each early exit after an engine was
// requested goes through EndFlashFlow and returns.
void QvDialogTndr_Main::FlashUpdate()
{
    // No job to end, but the queue is still asked for the next one so that it does not stall.
    if (currentJob == nullptr) {
        PostNextJob();
        return;
    }
    _Trace("Starting Flash firmware update:\n", 1);
    JOB& job = *currentJob;
    QvTandrelDevice& device = CurrentDeviceObject();
    const u32 id = device.GetDeviceID();
    // A copy of the name, still valid for messages after the job itself is gone.
    const QvStringEx item = JobItemName();
    const QvStringEx program = application.GetProductName();
    // Read once at the start. A chained job carries this option from its predecessor, so the user
    // is not asked the same things twice.
    const bool silent = (job.EngineOptions & QvHWUPDATEOPTION_SILENT) != 0;

    const QvTndrEngineSite site = EngineSite();
    std::unique_ptr<QvHWUpdateEngine> engine = GetEngineMaker().MakeFlashEngine(id, &site);
    if (engine == nullptr) {
        ShowMessageBox(item, kNoEngine, kQvAlertCaution);
        EndFlashFlow(nullptr);
        return;
    }
    // Not tied to silent: the device must be powered up by hand each time, or the engine would not
    // find it.
    if (Groups::Contains(Groups::kKELPowerUpIds, id))
        ShowMessageBox(program, kKELPowerUp, kQvAlertCaution);
    // The tests are in this order so that the alert appears only when neither silence nor the
    // exemption rules it out. Any answer but Yes ends the flow.
    if (!silent && !Groups::IsPresetWarningExempt(id) &&
        ShowStandardAlert(program, FormatDeviceText(kPresetWarning), kQvAlertQuestion,
                          kQvAlertButtonYes + kQvAlertButtonNo) != kQvAlertButtonYes) {
        EndFlashFlow(std::move(engine));
        return;
    }
    if (!silent) {
        QvDialog_EULA agreement(application.GetReleaseDB().GetEULAText(),
                                QvStringEx(GetMIDIDeviceName(id)) + " " + item, GetWndRef());
        if (agreement.DoModal(true) != kQvDlgResultOK) {
            EndFlashFlow(std::move(engine));
            return;
        }
    }

    // The ports are attached before Open, which works on them. From here on a way out must release
    // them, and EndFlashFlow does that.
    const QvResult attached = midiIO->AttachIOPorts(device.GetMIDIOutPort(), device.GetMIDIInPort());
    if (QvFailed(attached)) {
        ShowMessageBox(item, PortsFailureText(attached), kQvAlertStop);
        EndFlashFlow(std::move(engine));
        return;
    }
    // Forced devices and the Osmar group are opened under the current id; the others are opened
    // with kNoForcedId.
    const bool forced = device.HasAttr(kQvDevAttr_Forced) || Groups::IsOsmar(id);
    const QvResult opened = engine->Open(forced ? id : kNoForcedId);
    // This result is a warning, not a failure: unless the user picks Cancel, the flow goes on with
    // the opened engine.
    if (opened == kQvHWErrEdirolInterface) {
        _Trace("Edirol warning message box.\n", 2);
        if (RunAlertWindow(kEdirolAlert.name, kEdirolAlert.signature, program) == kQvDlgResultCancel) {
            EndFlashFlow(std::move(engine));
            return;
        }
    } else if (QvFailed(opened)) {
        const QvStringEx text = opened == kQvMIDIErrUSBUnsupported ? QvStringEx(kNoUSBFlash) : PortsFailureText(opened);
        ShowMessageBox(item, text, kQvAlertStop);
        EndFlashFlow(std::move(engine));
        return;
    }
    // Needs an opened engine, since the loop calls Open on it again after each reconnect. It comes
    // before the device check so that the check sees the device in update mode.
    if (id == Groups::kMiniKELId && !RunMiniKELLoop(*engine)) {
        EndFlashFlow(std::move(engine));
        return;
    }

    // The device may drop off the bus and return during the update, and a plug event then would
    // query it in the middle of the run. The ways out below register again through EndFlashFlow.
    UnregisterPlugCallback();
    // The device could have been swapped while the questions were open, so it is detected again.
    // Exempt ids skip the detection altogether.
    if (!Groups::Contains(Groups::kDetectionCheckExemptIds, id) &&
        !FoundAsCurrent(engine->GetDeviceInfo(QvHWUpdateEngine::kStartDetectMs, false), id)) {
        ShowDeviceChanged(item);
        EndFlashFlow(std::move(engine));
        return;
    }
    if (Groups::IsLyrant(id)) {
        const auto* amp = dynamic_cast<IQvHWCompanionAmp*>(engine.get());
        const u32 ampVersion = amp != nullptr ? amp->GetOsmarAmpVersion() : 0;
        // Zero means that the engine has no such role or reports no amplifier, and nothing is
        // checked. Version 0x02050000 would be refused, 0x02100000 is accepted.
        if (ampVersion != 0 && ampVersion < kOsmarPassThroughVersion) {
            ShowMessageBox(item, kOsmarTooOld, kQvAlertStop);
            EndFlashFlow(std::move(engine));
            return;
        }
        // The erase option is added only in update mode. It also makes EngineOptions nonzero, so
        // the patch questions further down are not asked for these devices.
        const bool updateMode = device.GetMIDIRecord().updateMode != 0;
        if (updateMode && (id == qvly::kGuitarV2 ||
                           (id == qvly::kAcoustic700 && device.GetFirmwareVersion() >= kAcoustic700EraseVersion)))
            job.EngineOptions |= QvHWUPDATEOPTION_UPSECT_ERASEFLASHSECTORS;
    }

    // Must come before the file version is read below and before AskPatchQuestions, which asks the
    // engine about the loaded file.
    const QvResult loaded = engine->LoadFlashFile(job.LocalPath);
    if (QvFailed(loaded)) {
        ShowLoadFailure(loaded);
        EndFlashFlow(std::move(engine));
        return;
    }
    if (Groups::IsLyrant(id) && device.GetBrand() == kLyrantStandardBrand &&
        engine->GetFileVersion() < kLyrantStandardVersion) {
        ShowMessageBox(kLyrantStandardTitle, kLyrantStandardRefused, kQvAlertStop);
        EndFlashFlow(std::move(engine));
        return;
    }

    // Zero means that nothing has been decided yet. A job that arrives with options, such as a
    // chained one, keeps them, and its stored tone paths are handed to the engine in the other
    // branch.
    if (job.EngineOptions == 0) {
        if (!AskPatchQuestions(*engine)) {
            EndFlashFlow(std::move(engine));
            return;
        }
    } else if (Groups::Contains(Groups::kJobTonePathIds, id)) {
        if (auto* tones = dynamic_cast<IQvHWTonePaths*>(engine.get()))
            tones->SetTonePaths(job.PatchLoadPath, job.PatchSavePath);
    }
    // Optional roles again: only engines that have them are told where to put their files.
    if (auto* recovery = dynamic_cast<IQvHWToneRecovery*>(engine.get()))
        recovery->SetRecoveryFolder(application.GetTonesFolder());
    if (auto* record = dynamic_cast<IQvHWUpdateStartRecord*>(engine.get()))
        record->SetRecordFolder(application.GetDataFolder());
    // Read after the questions, which may have replaced the options.
    const bool keep = (job.EngineOptions & QvHWUPDATEOPTION_KEEPPATCHES) != 0;
    _Trace(keep ? "Keeping existing patches.\n" : "Installing new patches.\n", 0);

    if (job.ChainedJob != nullptr) {
        JOB& chained = *job.ChainedJob;
        // The chained job inherits the answers given so far. The copy is taken before UPSECT_CODE
        // and AUTOREBOOT are added, so those stay with this job, and the chained run adds its own.
        chained.EngineOptions = job.EngineOptions | QvHWUPDATEOPTION_SILENT;
        chained.PatchSavePath = job.PatchSavePath;
        chained.PatchLoadPath = job.PatchLoadPath;
        // With SAVEPATCHES or KEEPPATCHES set this job runs first and the chained one stays
        // attached to it. With USEOTHERPATCHES alone the test gives 0 and this job is skipped.
        if ((job.EngineOptions & (QvHWUPDATEOPTION_SAVEPATCHES | QvHWUPDATEOPTION_KEEPPATCHES)) == 0) {
            // Nothing of the device's tones to carry: the newer release alone
            // will do, so this one is dropped for it.
            jobQueue.push_front(std::move(job.ChainedJob));
            EndFlashFlow(std::move(engine));
            return;
        }
    }
    if (Groups::IsOsmar(id)) {
        // Also shown for a silent job, as it is not tied to that option. Anything but OK ends the
        // flow before the device is changed.
        if (RunOsmarFlashWizard(GetWndRef()) != kQvDlgResultOK) {
            EndFlashFlow(std::move(engine));
            return;
        }
        job.EngineOptions |= QvHWUPDATEOPTION_UPSECT_CODE;
    }
    if (Groups::Contains(Groups::kAutoRebootIds, id))
        job.EngineOptions |= QvHWUPDATEOPTION_AUTOREBOOT;

    // The progress display is prepared before the start, since reports can arrive as soon as the
    // engine's thread runs.
    static_cast<void>(updateProgress.SetValue(-1));
    static_cast<void>(updateProgress.Show(true));
    static_cast<void>(updateStatusText.SetText(QvStringEx("Starting ") + item + " update..."));
    // The options go by value because a failed start destroys the job. Nothing may follow this
    // call that uses job.
    StartFlowEngine(std::move(engine), job.EngineOptions);
}

QvStringEx QvDialogTndr_Main::PortsFailureText(QvResult opened)
{
    // Joins three parts: a fixed heading, the error's own text and the hint about busy ports with
    // the device name filled in.
    return QvStringEx("Error opening MIDI ports.\n\n") + QvErrorToString(opened) + FormatDeviceText(kPortsBusy);
}

void QvDialogTndr_Main::ShowDeviceChanged(const QvStringEx& title)
{
    ShowMessageBox(title, kDeviceChanged, kQvAlertCaution);
}

QvStringEx QvDialogTndr_Main::StartFailureText(QvResult started)
{
    // The fallback for results that the table does not list.
    const char* format = kStartFailed;
    for (const StartFailure& failure : kStartFailures) {
        if (failure.result == started)
            format = failure.text;
    }
    return FormatDeviceText(format);
}
