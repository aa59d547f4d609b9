// The main window's jobs: the Update command, the queue and the next-job
// step, the dispatch to the flows, the release download with its progress
// and the engines' progress texts.
#include "QvClock.h"
#include "QvDialogTndr_Main.h"
#include "QvFileDownload.h"
#include "QvHWUpdateCodes.h"
#include "QvMessageBox.h"
#include "QvPostDialogEvent.h"
#include "QvTndrItemState.h"
#include "QvTrace.h"
#include "TandrelApp.h"

#include <algorithm>

namespace {

using SOFTWARE = QvTndrReleaseDB::SOFTWARE;
namespace States = QvTndrItemState;

constexpr i32 kStatusRunning = 2;
constexpr i32 kEngineProgress = 2;
constexpr u32 kFinalRetryMs = 10;

// The device that needs an intermediate firmware on its USB port, and the
// versions of the rule.
constexpr u32 kIntermediateDevice = 0x30002;
constexpr u32 kVersion102 = 0x01020000;
constexpr u32 kVersion105 = 0x01050000;

constexpr const char* kDownloadFailed = "File download failed.\n\nMake sure you are connected to the Internet.";
constexpr const char* kOpenFailed = "Failed to open downloaded file.";
constexpr const char* kNotCompatible = "The file is not compatible with your %s.";

SOFTWARE* EntryOf(const QvLVItemOstrap* row)
{
    return row != nullptr ? static_cast<SOFTWARE*>(row->GetData()) : nullptr;
}

u32 TypeOf(const QvLVItemOstrap* row)
{
    const SOFTWARE* entry = EntryOf(row);
    return entry != nullptr ? entry->type : 0;
}

}  // namespace

i32 QvDialogTndr_Main::CompareItemsBySoftwareType(QvLVItemOstrap* a, QvLVItemOstrap* b)
{
    const u32 left = TypeOf(a);
    const u32 right = TypeOf(b);
    return left < right ? -1 : (left > right ? 1 : 0);
}

std::vector<QvLVItemOstrap*> QvDialogTndr_Main::UpdateCandidates()
{
    std::vector<QvLVItemOstrap*> rows;
    QvArray<QvLVItemOstrap*> selected{8, 8};
    (void)updateList.GetSelection(selected);
    if (selected.GetCount() == 0) {
        _Trace("No selection!\n", 2);
        return rows;
    }
    QvLVItemOstrap* first = *selected.Get(0);
    if (first->GetChildCount() > 0) {
        for (u32 position = 0; position < first->GetChildCount(); ++position)
            rows.push_back(first->GetChild(position));
    } else {
        rows.push_back(first);
    }
    // A row that cannot be updated goes; an up-to-date row goes while
    // another candidate remains, so a lone one is installed again.
    size_t remaining = rows.size();
    std::vector<QvLVItemOstrap*> kept;
    for (QvLVItemOstrap* row : rows) {
        const u32 state = GetItemState(row);
        if (state == States::kNoReleaseId || (state == States::kUpToDate && remaining >= 2)) {
            --remaining;
            continue;
        }
        kept.push_back(row);
    }
    if (kept.empty())
        _Trace("No valid selection!\n", 2);
    return kept;
}

std::unique_ptr<JOB> QvDialogTndr_Main::MakeReleaseJob(const SOFTWARE& entry)
{
    const QvTndrReleaseDB::RELEASE& newest = *entry.releases.Get(0);
    auto job = std::make_unique<JOB>(JOB::kRelease, &entry, &newest);
    const QvTndrDeviceFacts device = CurrentDevice();
    if (entry.type != States::kFlashFirmware || device.deviceId != kIntermediateDevice ||
        device.firmwareVersion != kVersion102 || newest.version <= kVersion105 || !device.onMakersUSBPort)
        return job;
    for (u32 index = 0; index < entry.releases.GetCount(); ++index) {
        const QvTndrReleaseDB::RELEASE& release = *entry.releases.Get(index);
        if (release.version > kVersion102 && release.version <= kVersion105) {
            auto first = std::make_unique<JOB>(JOB::kRelease, &entry, &release);
            first->ChainedJob = std::move(job);
            return first;
        }
    }
    return job;
}

void QvDialogTndr_Main::Update()
{
    if (currentJob != nullptr) {
        _Trace("Cannot update while there are jobs pending!\n", 2);
        return;
    }
    std::vector<QvLVItemOstrap*> candidates = UpdateCandidates();
    if (candidates.empty())
        return;
    std::stable_sort(candidates.begin(), candidates.end(), [](QvLVItemOstrap* a, QvLVItemOstrap* b) {
        return CompareItemsBySoftwareType(a, b) < 0;
    });
    for (QvLVItemOstrap* row : candidates) {
        const SOFTWARE* entry = EntryOf(row);
        if (entry == nullptr || entry->releases.GetCount() == 0)
            continue;
        if (candidates.size() == 1 && entry->type == States::kFlashFirmware &&
            !application.GetReleaseDB().IsServerListLoaded()) {
            QvOstrapDialog alert(nullptr, "FlashNoInet", QvFourCC("7TFN"), GetWndRef());
            if (alert.DoModal(true) == kQvDlgResultOK)
                UpdateFromFile();
            return;
        }
        jobQueue.push_back(MakeReleaseJob(*entry));
    }
    PostNextJob();
}

void QvDialogTndr_Main::UpdateFromFile()
{
    _Trace("Update from file is not available in this build.\n", 2);
}

void QvDialogTndr_Main::QueueJob(std::unique_ptr<JOB> job)
{
    jobQueue.push_back(std::move(job));
    PostNextJob();
}

void QvDialogTndr_Main::PostNextJob()
{
    // Through the unique post: one waiting request starts the next job as
    // well as two. A refused one is offered again after the next event.
    nextJobRefused = QvFailed(PostDialogEventUnique(this, kEventNextJob, 0, 0, 0, 0, 0, 0, nullptr));
}

void QvDialogTndr_Main::StartNextJob()
{
    // A job already running keeps running: a second request, which a nested
    // loop can deliver, must not start its download or flow again.
    if (currentJob != nullptr)
        return;
    if (jobQueue.empty()) {
        RefreshControls(false);
        return;
    }
    RefreshControls(true);
    currentJob = std::move(jobQueue.front());
    jobQueue.pop_front();
    if (DownloadFirst(*currentJob)) {
        _Trace("Starting Job: Downloading file.\n", 1);
        DownloadRelease();
        return;
    }
    DispatchJob();
}

bool QvDialogTndr_Main::DownloadFirst(const JOB& job)
{
    if (job.Type != JOB::kRelease || !job.LocalPath.IsEmpty() || !job.Software)
        return false;
    switch (job.Software->type) {
    case States::kDriver:
    case States::kApplication: return !(job.Release && job.Release->action == 3);
    case States::kUSBFirmware: return !CurrentDevice().Has(QvTndrDeviceFacts::kAttrUSBFirmwareFromServer);
    case States::kFlashFirmware: return true;
    default: return false;
    }
}

void QvDialogTndr_Main::DispatchJob()
{
    if (currentJob == nullptr) {
        PostNextJob();
        return;
    }
    const JOB& job = *currentJob;
    const char* missing = nullptr;
    if (job.Type == JOB::kRelease && job.Software) {
        switch (job.Software->type) {
        case States::kDriver:
        case States::kApplication:
            if (!DownloadLink())
                EndJob();
            return;
        case States::kUSBFirmware: missing = "USB firmware update"; break;
        case States::kFlashFirmware: missing = "Flash firmware update"; break;
        default: break;
        }
    } else if (job.Type == JOB::kBundleLoad) {
        missing = "Bundle load";
    } else if (job.Type == JOB::kBundleSave) {
        missing = "Bundle save";
    }
    if (missing != nullptr)
        _Trace(QvStringEx(missing) + ": not available in this build; the job ends.\n", 2);
    EndJob();
}

void QvDialogTndr_Main::EndJob()
{
    currentJob.reset();
    PostNextJob();
}

void QvDialogTndr_Main::DownloadRelease()
{
    if (currentJob == nullptr) {
        PostNextJob();
        return;
    }
    const JOB& job = *currentJob;
    (void)updateProgress.SetValue(-1);
    (void)updateProgress.Show(true);
    const QvStringEx name = job.Software ? job.Software->name : QvStringEx();
    (void)updateStatusText.SetText(QvStringEx("Downloading ") + name + "...");
    QvTndrReleaseDB& releases = application.GetReleaseDB();
    const QvStringEx address = releases.MakeTandrelURL("download", job.Release ? job.Release->id : 0, 1u);
    _Trace(QvStringEx("Downloading release from: ") + QvTndrReleaseDB::HideUserId(address) + "\n", 1);
    stopPosting = false;
    downloadFinished = false;
    download = new QvFileDownload(application.GetReleaseNetwork(), address, QvStringEx(), true);
    const QvResult started = download->Start(&DownloadProgressCallback, this, 0);
    if (QvFailed(started)) {
        ShowDownloadFailure(kDownloadFailed, started, true);
        DeleteDownload();
        EndJob();
    }
}

void QvDialogTndr_Main::DeleteDownload()
{
    stopPosting = true;
    delete download;
    download = nullptr;
}

void QvDialogTndr_Main::ShowDownloadFailure(const char* format, QvResult result, bool withReason)
{
    const QvStringEx title = currentJob && currentJob->Software ? currentJob->Software->name : QvStringEx();
    const QvStringEx text = FormatDeviceText(format);
    if (withReason)
        ShowErrorMessageBox(title, text, result, -4);
    else
        ShowMessageBox(title, text, -3);
}

void QvDialogTndr_Main::PostFinalReport(QvDialogTndr_Main* window, u32 eventId, i32 a1, i32 a2, i32 a3,
                                        void* pointer)
{
    // Only a full queue refuses with kQvErrFailure; a window that has gone
    // answers otherwise, and one letting go of the work takes nothing more.
    const std::shared_ptr<QvDialogLink> link = window->GetLink();
    while (PostDialogEvent(*link, eventId, a1, a2, a3, 0, 0, 0, pointer) == kQvErrFailure &&
           !window->stopPosting.load())
        QvClock::SleepMs(kFinalRetryMs);
}

void QvDialogTndr_Main::DownloadProgressCallback(QvFileDownload* download, long status, unsigned long done,
                                                 unsigned long total, void* context)
{
    auto* window = static_cast<QvDialogTndr_Main*>(context);
    if (window == nullptr)
        return;
    // 64-bit integers: a complete download is exactly 100.
    const u64 percent = total == 0 ? 0 : static_cast<u64>(done) * 100 / static_cast<u64>(total);
    const i32 shown = static_cast<i32>(std::min<u64>(percent, 100));
    if (status == kStatusRunning) {
        (void)PostDialogEventUnique(window, kEventDownload, kStatusRunning, shown, 0, 0, 0, 0, download);
        return;
    }
    PostFinalReport(window, kEventDownload, static_cast<i32>(status), shown, 0, download);
}

void QvDialogTndr_Main::OnDownloadDone(QvFileDownload* finished, QvResult result, bool reachedEnd)
{
    if (finished != download || download == nullptr) {
        _Trace("Download complete, but no job pending\n", 2);
        return;
    }
    if (currentJob == nullptr) {
        _Trace("Download complete, but no job pending\n", 2);
        DeleteDownload();
        return;
    }
    if (QvFailed(result) && result != kQvErrCancelled) {
        if (!reachedEnd)
            ShowDownloadFailure(kDownloadFailed, result, true);
        else if (result != kQvHWErrOtherDevice)
            ShowDownloadFailure(kOpenFailed, result, true);
        else
            ShowDownloadFailure(kNotCompatible, result, false);
    }
    if (QvSucceeded(result)) {
        currentJob->LocalPath = download->GetDestination();
        currentJob->DeleteLocalFile = true;
    }
    DeleteDownload();
    if (QvFailed(result))
        EndJob();
    else
        DispatchJob();
}

void QvDialogTndr_Main::UpdateProgressCallback(QvHWUpdateEngine* engine, i32 kind, u32 stage, u32 percent,
                                               void* context)
{
    auto* window = static_cast<QvDialogTndr_Main*>(context);
    if (window == nullptr)
        return;
    if (kind == kEngineProgress) {
        (void)PostDialogEventUnique(window, kEventEngine, kind, static_cast<i32>(stage), static_cast<i32>(percent), 0,
                                    0, 0, engine);
        return;
    }
    PostFinalReport(window, kEventEngine, kind, static_cast<i32>(stage), static_cast<i32>(percent), engine);
}

void QvDialogTndr_Main::EngineStarting()
{
    lastStage = -1;
    engineResult = -1;
    engineRunning = true;
}

void QvDialogTndr_Main::OnEngineFinished(QvResult result)
{
    engineResult = result;
    _Trace("Update finished; the completion flow is not available in this build, the job ends.\n", 2);
    EndJob();
}

QvStringEx QvDialogTndr_Main::StageText(i32 stage)
{
    switch (stage) {
    case 0: return "Done.";
    case 1: return "Error.";
    case 2:
    case 6: return "Writing...";
    case 3: return "Initializing...";
    case 4: return "Connecting to Quorvel Server...";
    case 5: return "Requesting Firmware...";
    case 7: return "Reinitializing device...please wait";
    case 8: return "Writing Model Defaults...";
    case 9: return "Writing Factory Presets...";
    case 10: return "Writing User Presets...";
    case 11: return "Reading Existing Patches...";
    case 16: return "Saving patches...";
    case 17: return "Loading patches...";
    case 18: return "Writing FPGA...";
    case 19: return "Writing CPLD...";
    default: return "";
    }
}

void QvDialogTndr_Main::ShowUpdateStatus(i32 stage, i32 percent)
{
    if (currentJob == nullptr)
        return;
    const bool release = currentJob->Type == JOB::kRelease;
    const bool bundle = currentJob->Type == JOB::kBundleLoad || currentJob->Type == JOB::kBundleSave;
    if (!release && !bundle)
        return;
    QvDlgCtrl_Progress& bar = release ? updateProgress : bundleProgress;
    QvDlgCtrl_StaticText& text = release ? updateStatusText : bundleStatusText;
    if (stage != lastStage) {
        lastStage = stage;
        if (release) {
            // The device restarts in stage 7: that is no unplug.
            if (stage == 7)
                UnregisterPlugCallback();
            else if (stage == 0 || stage == 1)
                RegisterPlugCallback();
            const QvStringEx name = currentJob->Software ? currentJob->Software->name : QvStringEx();
            (void)text.SetText(QvStringEx("Updating ") + name + ": " + StageText(stage));
        } else {
            (void)text.SetText(StageText(stage));
        }
    }
    (void)bar.SetValue(percent == 0 ? -1 : percent);
}
