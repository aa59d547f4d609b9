// The main window's bundle flows: Save Bundle and Load Bundle each queue a
// job; when it comes up, the user picks the file, the engine of the device's
// family is made with its tone paths, opened, checked against the current
// device and started in a tones-only mode. Its final report ends in the two
// completions below. Every way out before the engine runs, and both
// completions, end the job the same way: the engine closed (an SI engine
// otherwise keeps the device's driver service open) and deleted, the job
// deleted, the link's ports released and the next job asked for.
#include "DeviceNameTable.h"
#include "QvCWZRPatchTranslate.h"
#include "QvClock.h"
#include "QvDialogTndr_Main.h"
#include "QvDocFileType.h"
#include "QvFileDialogs.h"
#include "QvFileSystem.h"
#include "QvHWEngineRoles.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateEngine.h"
#include "QvMIDIDeviceIO.h"
#include "QvMessageBox.h"
#include "QvTandrelDevice.h"
#include "QvTndrBundles.h"
#include "QvTrace.h"
#include "TandrelApp.h"

#include <ctime>

namespace {

namespace Bundles = QvTndrBundles;

constexpr u32 kPathBufferSize = 1024;

constexpr const char* kReplaceQuestion =
    "This will replace all your presets on your %s.\n\nAre you sure you want to continue?";
constexpr const char* kUnsupported = "Quorvel Tandrel does not support saving and loading bundles for %s.";
// The inner results that mean the file is no bundle this device can take:
// an unrecognized file, an unsupported format, a tone that cannot be
// translated.
bool IsInvalidBundle(QvResult result)
{
    return result == kQvDocErrBadFile || result == kQvDocErrCannotWrite || result == kQvTranslateErrNoPath;
}

// These two codes only say that reading or writing the tones failed. The completions below then
// ask the engine for its inner result, which holds the cause.
bool IsToneStepFailure(QvResult result)
{
    return result == kQvHWErrPatchRead || result == kQvHWErrPatchWrite;
}

}  // namespace

// A bundle job has no software entry or release, so both are null. The file is chosen later, in
// LoadBundle, once this job has become the current one.
void QvDialogTndr_Main::QueueBundleLoad()
{
    jobQueue.push_back(std::make_unique<JOB>(JOB::kBundleLoad, nullptr, nullptr));
    PostNextJob();
}

void QvDialogTndr_Main::QueueBundleSave()
{
    jobQueue.push_back(std::make_unique<JOB>(JOB::kBundleSave, nullptr, nullptr));
    PostNextJob();
}

// Needs a current job, because the chosen path goes into its LocalPath. On false the path is left
// untouched and the caller has to end the job.
bool QvDialogTndr_Main::ChooseBundleFile(bool save, const QvStringEx& proposedName)
{
    const bool memoryFile = Bundles::IsMemoryFileFamily(CurrentDevice().deviceId);
    const QvStringEx& folder = application.GetTonesFolder();
    // The dialog writes the path into this local buffer, so it is copied into the job before the
    // function returns.
    char chosen[kPathBufferSize] = {};
    QV_FILE_DIALOG_INFO info;
    info.parentWindow = GetWndRef();
    info.flags = save ? kQvFileDialogSave : kQvFileDialogOpen;
    info.title = save ? "Save As" : "Open";
    info.initialFolder = folder;
    info.filterText = memoryFile ? Bundles::kMemoryFileFilter : Bundles::kBundleFileFilter;
    // The pointer refers to the caller's string, which lives through this call. Opening a file
    // proposes no name.
    info.defaultFileName = save ? static_cast<const char*>(proposedName) : nullptr;
    info.defaultExtension = memoryFile ? "j4m" : "qvb";
    info.pathBuffer = chosen;
    info.pathBufferSize = sizeof chosen;
    if (!QvFileDialogs::FileDialog(info))
        return false;
    currentJob->LocalPath = chosen;
    return true;
}

// Callers fill in one of the two paths and leave the other empty: a load passes the file first, a
// save passes it second. Null means that the device has no bundle row or that the maker gave no
// engine; both callers answer it with ShowBundleUnsupported.
std::unique_ptr<QvHWUpdateEngine> QvDialogTndr_Main::MakeBundleEngine(const QvStringEx& load, const QvStringEx& save)
{
    const u32 id = CurrentDevice().deviceId;
    const std::optional<Bundles::DeviceRow> row = Bundles::FindDevice(id);
    if (!row)
        return nullptr;
    const QvTndrEngineSite site = EngineSite();
    std::unique_ptr<QvHWUpdateEngine> engine = GetEngineMaker().MakeBundleEngine(id, &site);
    if (engine == nullptr)
        return nullptr;
    if (auto* tones = dynamic_cast<IQvHWTonePaths*>(engine.get()))
        tones->SetTonePaths(load, save);
    return engine;
}

// Also ends the current job, with a null engine because none was made. Callers must return
// straight after it.
void QvDialogTndr_Main::ShowBundleUnsupported()
{
    ShowMessageBox(GetMIDIDeviceName(CurrentDevice().deviceId), FormatDeviceText(kUnsupported), kQvAlertCaution);
    EndFlashFlow(nullptr);
}

void QvDialogTndr_Main::LoadBundle()
{
    // Without a current job there is nothing to end, so the queue is just asked to go on.
    if (currentJob == nullptr) {
        PostNextJob();
        return;
    }
    if (!ChooseBundleFile(false, QvStringEx())) {
        EndFlashFlow(nullptr);
        return;
    }
    // Any answer but Yes ends the job. The question comes before the engine is made, so a refusal
    // has no engine to close.
    if (ShowStandardAlert(application.GetProductName(), FormatDeviceText(kReplaceQuestion), kQvAlertQuestion,
                          kQvAlertButtonYes + kQvAlertButtonNo) != kQvAlertButtonYes) {
        EndFlashFlow(nullptr);
        return;
    }
    _Trace(QvStringEx("Starting Bundle Load: ") + currentJob->LocalPath + "\n", 1);
    std::unique_ptr<QvHWUpdateEngine> engine = MakeBundleEngine(currentJob->LocalPath, QvStringEx());
    if (engine == nullptr) {
        ShowBundleUnsupported();
        return;
    }
    StartBundleEngine(std::move(engine), true);
}

void QvDialogTndr_Main::SaveBundle()
{
    if (currentJob == nullptr) {
        PostNextJob();
        return;
    }
    const u32 id = CurrentDevice().deviceId;
    const time_t now = static_cast<time_t>(QvClock::NowUnixSeconds());
    std::tm local{};
    localtime_r(&now, &local);
    // The lookup lets the name proposal ask which paths already exist in the file system.
    const QvFileSystem* files = QvFileSystem::GetInstance();
    const QvStringEx proposed = Bundles::ProposeName(GetMIDIDeviceName(id), local, Bundles::IsMemoryFileFamily(id),
                                                     application.GetTonesFolder(), [files](const QvStringEx& path) {
                                                         return files->FileExists(path);
                                                     });
    if (!ChooseBundleFile(true, proposed)) {
        EndFlashFlow(nullptr);
        return;
    }
    _Trace(QvStringEx("Starting Bundle Save: ") + currentJob->LocalPath + "\n", 1);
    std::unique_ptr<QvHWUpdateEngine> engine = MakeBundleEngine(QvStringEx(), currentJob->LocalPath);
    if (engine == nullptr) {
        ShowBundleUnsupported();
        return;
    }
    StartBundleEngine(std::move(engine), false);
}

// Takes over the engine. Each failure hands it to EndFlashFlow with the job and returns at once; a
// successful start gives it up to the reports, and the job then stays current until the
// completion. The steps go from ports to open, device check and start, so a later one can count on
// those before it.
void QvDialogTndr_Main::StartBundleEngine(std::unique_ptr<QvHWUpdateEngine> engine, bool load)
{
    // This reference is good only while the job is current, so it must not be used after
    // EndFlashFlow.
    JOB& job = *currentJob;
    const QvTndrDeviceFacts device = CurrentDevice();
    const QvStringEx model(GetMIDIDeviceName(device.deviceId));
    const std::optional<Bundles::DeviceRow> row = Bundles::FindDevice(device.deviceId);
    bundleJobProgress.emplace(load, row && row->overMIDI);
    static_cast<void>(bundleProgress.SetValue(-1));
    static_cast<void>(bundleProgress.Show(true));
    static_cast<void>(bundleStatusText.SetText(QvStringEx("Starting ") + model +
                                               (load ? " bundle load..." : " bundle save...")));

    // Only rows marked as running over MIDI need the window's ports attached, and that has to
    // happen before the engine opens.
    if (row && row->overMIDI) {
        QvTandrelDevice& deviceObject = CurrentDeviceObject();
        const QvResult attached = midiIO->AttachIOPorts(deviceObject.GetMIDIOutPort(), deviceObject.GetMIDIInPort());
        if (QvFailed(attached)) {
            ShowMessageBox(model, PortsFailureText(attached), kQvAlertStop);
            EndFlashFlow(std::move(engine));
            return;
        }
    }
    // The engine is told which device to expect only when the device carries the forced attribute;
    // otherwise it gets the unknown id.
    const u32 forcedId =
        device.Has(QvTndrDeviceFacts::kAttrForced) ? device.deviceId : QvHWUpdateEngine::kUnknownDevice;
    const QvResult opened = engine->Open(forcedId);
    if (QvFailed(opened)) {
        ShowMessageBox(model, PortsFailureText(opened), kQvAlertStop);
        EndFlashFlow(std::move(engine));
        return;
    }
    // The file dialog and the question may have stood open for a long time, so the device that
    // answers now is compared with the one the job was prepared for. A different one ends the job
    // before any tones are moved.
    if (engine->GetDeviceInfo(QvHWUpdateEngine::kStartDetectMs, false).deviceID != device.deviceId) {
        ShowDeviceChanged(model);
        EndFlashFlow(std::move(engine));
        return;
    }
    // Zero means that no options were chosen yet; options already in the job are kept.
    if (job.EngineOptions == 0)
        job.EngineOptions = load ? Bundles::kLoadOptions : Bundles::kSaveOptions;
    EngineStarting();
    const QvResult started = engine->StartUpdate(job.EngineOptions, nullptr, nullptr, &UpdateProgressCallback, this);
    if (QvSucceeded(started)) {
        // The engine travels in its own reports; the completion deletes it.
        static_cast<void>(engine.release());
        return;
    }
    // The start failed and the engine is still owned here, so the running flag is cleared by hand
    // rather than by OnUpdateFinished.
    engineRunning = false;
    // A cancelled start ends without a message, since the user needs no error for it.
    if (started != kQvErrCancelled)
        ShowMessageBox(model, StartFailureText(started), kQvAlertStop);
    EndFlashFlow(std::move(engine));
}

void QvDialogTndr_Main::ShowBundleFinished(bool load, bool succeeded)
{
    bundleJobProgress.reset();
    if (load)
        static_cast<void>(bundleStatusText.SetText(succeeded ? "Bundle loaded." : "Bundle load failed."));
    else
        static_cast<void>(bundleStatusText.SetText(succeeded ? "Bundle saved." : "Bundle save failed."));
    // A failed run leaves the bar where it stood; only success fills it.
    if (succeeded)
        static_cast<void>(bundleProgress.SetValue(100));
}

void QvDialogTndr_Main::OnBundleLoadDone(std::unique_ptr<QvHWUpdateEngine> engine, QvResult result)
{
    _Trace("Bundle Load complete\n", 1);
    ShowBundleFinished(true, QvSucceeded(result));
    const QvStringEx program = application.GetProductName();
    if (QvSucceeded(result)) {
        ShowMessageBox(program, "Bundle upload successful.", kQvAlertNote);
    } else {
        // The inner result has to replace the outer one before the test below. For example,
        // kQvHWErrPatchWrite with the inner kQvTranslateErrNoPath is then reported as an
        // incompatible file instead of a general failure.
        if (IsToneStepFailure(result))
            result = engine->GetInnerResult();
        if (IsInvalidBundle(result))
            ShowMessageBox(program,
                           QvStringEx("The bundle file you specified is not a valid Quorvel\nBundle file, or is "
                                      "incompatible with ") +
                               GetMIDIDeviceName(CurrentDevice().deviceId) + ".",
                           kQvAlertCaution);
        else
            ShowErrorMessageBox(program, "Bundle upload failed.", result, kQvAlertStop);
    }
    // Comes last because the messages above still read the engine's inner result.
    EndFlashFlow(std::move(engine));
}

// Unlike a load, a save has no invalid-file case: every failure gets the same message, with the
// inner result in place of a bare tone-step code.
void QvDialogTndr_Main::OnBundleSaveDone(std::unique_ptr<QvHWUpdateEngine> engine, QvResult result)
{
    _Trace("Bundle Save complete\n", 1);
    ShowBundleFinished(false, QvSucceeded(result));
    const QvStringEx program = application.GetProductName();
    if (QvSucceeded(result))
        ShowMessageBox(program, "Bundle save successful.", kQvAlertNote);
    else
        ShowErrorMessageBox(program, "Bundle save failed.",
                            IsToneStepFailure(result) ? engine->GetInnerResult() : result, kQvAlertStop);
    EndFlashFlow(std::move(engine));
}
