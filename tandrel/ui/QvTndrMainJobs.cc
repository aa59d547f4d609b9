// The main window's jobs: the Update command, the queue and the next-job
// step, the dispatch to the flows, the release download with its progress
// and the engines' progress texts.
#include "QvClock.h"
#include "QvDialogTndr_Main.h"
#include "QvFileDownload.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateOptions.h"
#include "QvMessageBox.h"
#include "QvPostDialogEvent.h"
#include "QvTndrItemState.h"
#include "QvTndrJobRules.h"
#include "QvTndrReleaseCodes.h"
#include "QvTrace.h"
#include "TandrelApp.h"

#include <algorithm>

namespace {

using SOFTWARE = QvTndrReleaseDB::SOFTWARE;
namespace States = QvTndrItemState;

// The download callback takes a report with this status as one more block received. A report with
// any other status is final, and its status travels on as the result.
constexpr i32 kStatusRunning = 2;
constexpr u32 kFinalRetryMs = 10;

constexpr const char* kDownloadFailed = "File download failed.\n\nMake sure you are connected to the Internet.";
constexpr const char* kOpenFailed = "Failed to open downloaded file.";
// Goes through FormatDeviceText as a format, like the two texts above, which have no %s to fill.
constexpr const char* kNotCompatible = "The file is not compatible with your %s.";

// Null for a missing row and for a row that carries no data, so callers test the result rather
// than the row.
SOFTWARE* EntryOf(const QvLVItemOstrap* row)
{
    return row != nullptr ? static_cast<SOFTWARE*>(row->GetData()) : nullptr;
}

// A row without an entry counts as type 0, the lowest u32, and so compares before or equal to any
// other.
u32 TypeOf(const QvLVItemOstrap* row)
{
    const SOFTWARE* entry = EntryOf(row);
    return entry != nullptr ? entry->type : 0;
}

}  // namespace

// Compared rather than subtracted, because the types are unsigned: 0 - 0x80000001 would wrap to
// 0x7FFFFFFF, a positive i32, and put the smaller type last.
i32 QvDialogTndr_Main::CompareItemsBySoftwareType(QvLVItemOstrap* a, QvLVItemOstrap* b)
{
    const u32 left = TypeOf(a);
    const u32 right = TypeOf(b);
    return left < right ? -1 : (left > right ? 1 : 0);
}

// Only the first selected row counts. A row with children stands for those children and is not a
// candidate itself; a row without children stands for itself. The result is empty when nothing is
// selected or no state qualifies.
std::vector<QvLVItemOstrap*> QvDialogTndr_Main::UpdateCandidates()
{
    std::vector<QvLVItemOstrap*> rows;
    QvArray<QvLVItemOstrap*> selected{8, 8};
    static_cast<void>(updateList.GetSelection(selected));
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
    // Kept parallel to rows, since KeptCandidates sees only the states and answers with positions
    // that are then used to index rows.
    std::vector<u32> states;
    for (QvLVItemOstrap* row : rows)
        states.push_back(GetItemState(row));
    std::vector<QvLVItemOstrap*> kept;
    for (const size_t position : QvTndrJobRules::KeptCandidates(states))
        kept.push_back(rows[position]);
    if (kept.empty())
        _Trace("No valid selection!\n", 2);
    return kept;
}

// The entry must have at least one release, which Update checks first. Release 0 is the target.
// When IntermediateRelease gives an index, that release becomes the outer job and the target hangs
// on its ChainedJob: index 2 returns a job for release 2 whose ChainedJob installs release 0. A
// negative index means the target can be installed directly.
std::unique_ptr<JOB> QvDialogTndr_Main::MakeReleaseJob(const SOFTWARE& entry)
{
    auto job = std::make_unique<JOB>(JOB::kRelease, &entry, entry.releases.Get(0));
    const i32 intermediate = QvTndrJobRules::IntermediateRelease(entry, CurrentDevice());
    if (intermediate < 0)
        return job;
    auto first = std::make_unique<JOB>(JOB::kRelease, &entry, entry.releases.Get(static_cast<u32>(intermediate)));
    first->ChainedJob = std::move(job);
    return first;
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
    std::vector<u32> types;
    for (QvLVItemOstrap* row : candidates)
        types.push_back(TypeOf(row));
    std::vector<QvLVItemOstrap*> sorted;
    // OrderByType answers with positions in candidates, so the rows are picked through them; the
    // jobs are queued, and later run, in this order.
    for (const size_t position : QvTndrJobRules::OrderByType(types))
        sorted.push_back(candidates[position]);
    for (QvLVItemOstrap* row : sorted) {
        const SOFTWARE* entry = EntryOf(row);
        // Skipped because MakeReleaseJob takes release 0 without looking at the count.
        if (entry == nullptr || entry->releases.GetCount() == 0)
            continue;
        // Asked only when the flash entry is the sole candidate, so the return below cannot leave
        // behind jobs this call has queued. Among several candidates a flash entry is queued like
        // the others.
        if (candidates.size() == 1 && entry->type == States::kFlashFirmware &&
            !application.GetReleaseDB().IsServerListLoaded()) {
            QvOstrapDialog alert(nullptr, "FlashNoInet", QvFourCC("7TFN"), GetWndRef());
            if (alert.DoModal(true) == kQvDlgResultOK)
                UpdateFromFile();
            return;
        }
        jobQueue.push_back(MakeReleaseJob(*entry));
    }
    // Posted even if each row was skipped: StartNextJob then finds the queue empty and only
    // refreshes the controls.
    PostNextJob();
}

// Takes over the job and puts it behind those already waiting. It does not run inside this call,
// but after the posted event is handled.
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
    // Made current before anything starts, because DownloadRelease and DispatchJob work on
    // currentJob. The move leaves a null pointer at the front of the queue, which the pop removes.
    currentJob = std::move(jobQueue.front());
    jobQueue.pop_front();
    // With a download the dispatch comes later, from OnDownloadDone, once LocalPath is set.
    if (DownloadFirst(*currentJob)) {
        _Trace("Starting Job: Downloading file.\n", 1);
        DownloadRelease();
        return;
    }
    DispatchJob();
}

bool QvDialogTndr_Main::DownloadFirst(const JOB& job)
{
    // A path already set means the file is at hand, as in a job from UpdateFromFile, so nothing is
    // fetched.
    if (job.Type != JOB::kRelease || !job.LocalPath.IsEmpty() || !job.Software)
        return false;
    return QvTndrJobRules::DownloadsFirst(job.Software->type,
                                          job.Release ? job.Release->action : QvTndrReleaseCodes::kActionNone,
                                          CurrentDevice());
}

void QvDialogTndr_Main::DispatchJob()
{
    if (currentJob == nullptr) {
        PostNextJob();
        return;
    }
    // This reference dies with currentJob, which EndJob resets, so each branch returns without
    // touching job after its flow was called.
    const JOB& job = *currentJob;
    if (job.Type == JOB::kRelease && job.Software) {
        switch (job.Software->type) {
        case States::kDriver:
        case States::kApplication:
            // True leaves the job current; false ends it here so that the queue moves on.
            if (!DownloadLink())
                EndJob();
            return;
        case States::kUSBFirmware: USBFirmwareUpdate(); return;
        case States::kFlashFirmware: FlashUpdate(); return;
        default: break;
        }
    } else if (job.Type == JOB::kBundleLoad) {
        LoadBundle();
        return;
    } else if (job.Type == JOB::kBundleSave) {
        SaveBundle();
        return;
    }
    // Reached by an unknown software type, a release job without software and an unknown job type.
    // Without this the job would stay current and block StartNextJob.
    EndJob();
}

// The job must go before the request is posted, as StartNextJob does nothing while one is current.
// Posting instead of calling lets the caller finish first and keeps a run of jobs from nesting.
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
    static_cast<void>(updateProgress.SetValue(-1));
    static_cast<void>(updateProgress.Show(true));
    const QvStringEx name = job.Software ? job.Software->name : QvStringEx();
    static_cast<void>(updateStatusText.SetText(QvStringEx("Downloading ") + name + "..."));
    QvTndrReleaseDB& releases = application.GetReleaseDB();
    const QvStringEx address = releases.MakeTandrelURL("download", job.Release ? job.Release->id : 0, 1u);
    // The trace gets the address through HideUserId, the download the full one.
    _Trace(QvStringEx("Downloading release from: ") + QvTndrReleaseDB::HideUserId(address) + "\n", 1);
    // These are reset before Start, since reports may come as soon as it runs. A stopPosting left
    // true by the last DeleteDownload would let the final report be dropped at its first refusal,
    // and an old postedPercent would hold back an equal first percentage.
    stopPosting = false;
    downloadFinished = false;
    postedPercent = kNoPercent;
    download = std::make_unique<QvFileDownload>(application.GetReleaseNetwork(), address, QvStringEx(), true);
    const QvResult started = download->Start(&DownloadProgressCallback, this, 0);
    if (QvFailed(started)) {
        // Shown before EndJob, because the box takes its title from the current job.
        ShowDownloadFailure(kDownloadFailed, started, true);
        DeleteDownload();
        EndJob();
    }
}

void QvDialogTndr_Main::DeleteDownload()
{
    // Set before the reset, so that a final report still retrying on a full queue leaves its loop
    // at the next check.
    stopPosting = true;
    download.reset();
}

void QvDialogTndr_Main::ShowDownloadFailure(const char* format, QvResult result, bool withReason)
{
    const QvStringEx title = currentJob && currentJob->Software ? currentJob->Software->name : QvStringEx();
    const QvStringEx text = FormatDeviceText(format);
    if (withReason)
        ShowErrorMessageBox(title, text, result, kQvAlertStop);
    else
        ShowMessageBox(title, text, kQvAlertCaution);
}

// Repeats a final report until the queue takes it, as the window learns of the end of the work
// only this way. It blocks the calling thread meanwhile. The post comes before the stopPosting
// test, so a report is offered at least once.
void QvDialogTndr_Main::PostFinalReport(QvDialogTndr_Main* window, u32 eventId, i32 a1, i32 a2, i32 a3, void* pointer)
{
    // Only a full queue refuses with kQvErrFailure; a window that has gone
    // answers otherwise, and one letting go of the work takes nothing more.
    const std::shared_ptr<QvDialogLink> link = window->GetLink();
    bool refused = false;
    while (PostDialogEvent(*link, eventId, a1, a2, a3, 0, 0, 0, pointer) == kQvErrFailure &&
           !window->stopPosting.load()) {
        // Counts reports, not attempts: one refused five times in a row adds 1.
        if (!refused)
            ++window->refusedFinalReports;
        refused = true;
        QvClock::SleepMs(kFinalRetryMs);
    }
}

void QvDialogTndr_Main::DownloadProgressCallback(QvFileDownload* download, long status, unsigned long done,
                                                 unsigned long total, void* context)
{
    auto* window = static_cast<QvDialogTndr_Main*>(context);
    if (window == nullptr)
        return;
    if (status == kStatusRunning) {
        // A download reports every block it receives, the bar moves once a
        // percent: only a percentage the window has not been sent is posted,
        // so the window wakes about a hundred times, not once per block. A
        // refused one is offered again with the next block.
        const i32 shown = QvTndrJobRules::DownloadPercent(done, total);
        // Blocks giving 41, 41 and 42 percent post 41 and 42. If the post of 42 is refused,
        // kNoPercent makes the next 42 count as new.
        if (window->postedPercent.exchange(shown) != shown &&
            QvFailed(PostDialogEventUnique(window, kEventDownload, kStatusRunning, shown, 0, 0, 0, 0, download)))
            window->postedPercent = kNoPercent;
        return;
    }
    // Worked out here and sent along, because OnDownloadDone needs it to tell a broken transfer
    // from a file that arrived but was not accepted.
    const i32 reachedEnd = QvTndrJobRules::DownloadReachedEnd(done, total) ? 1 : 0;
    PostFinalReport(window, kEventDownload, static_cast<i32>(status), 0, reachedEnd, download);
}

void QvDialogTndr_Main::OnDownloadDone(QvFileDownload* finished, QvResult result, bool reachedEnd)
{
    // The pointer serves as an identity: a report still queued for an earlier download must not
    // end the present one.
    if (finished != download.get() || download == nullptr) {
        _Trace("Download complete, but no job pending\n", 2);
        return;
    }
    if (currentJob == nullptr) {
        _Trace("Download complete, but no job pending\n", 2);
        DeleteDownload();
        return;
    }
    // A cancelled download ends its job like a failed one, but without a message.
    if (QvFailed(result) && result != kQvErrCancelled) {
        if (!reachedEnd)
            ShowDownloadFailure(kDownloadFailed, result, true);
        else if (result != kQvHWErrOtherDevice)
            ShowDownloadFailure(kOpenFailed, result, true);
        else
            ShowDownloadFailure(kNotCompatible, result, false);
    }
    if (QvSucceeded(result)) {
        // Read before DeleteDownload destroys the object that knows the destination. The file was
        // fetched for this job, so it is marked for deletion, unlike one the user picked.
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
    if (kind == QvHWUPDATE_PROGRESS) {
        // A refused progress report is let go, since the next one brings newer figures; the other
        // kinds go through PostFinalReport and wait for room.
        static_cast<void>(PostDialogEventUnique(window, kEventEngine, kind, static_cast<i32>(stage),
                                                static_cast<i32>(percent), 0, 0, 0, engine));
        return;
    }
    PostFinalReport(window, kEventEngine, kind, static_cast<i32>(stage), static_cast<i32>(percent), engine);
}

void QvDialogTndr_Main::EngineStarting()
{
    // The download before the engine stopped the posting of its own reports;
    // the engine's final report must still wait for room.
    stopPosting = false;
    // No stage has this value, so the first report counts as a change even if its stage is 0.
    lastStage = -1;
    engineResult = -1;
    engineRunning = true;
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
    // The text and the plug callback change only with the stage, while the bar below moves with
    // each report.
    if (stage != lastStage) {
        lastStage = stage;
        if (release) {
            // The device restarts while the engine reinitializes it: that is
            // no unplug.
            if (stage == static_cast<i32>(QvHWUPDATESTAGE_REINITIALIZING))
                UnregisterPlugCallback();
            else if (stage == static_cast<i32>(QvHWUPDATESTAGE_DONE) ||
                     stage == static_cast<i32>(QvHWUPDATESTAGE_ERROR))
                RegisterPlugCallback();
            const QvStringEx name = currentJob->Software ? currentJob->Software->name : QvStringEx();
            static_cast<void>(text.SetText(QvStringEx("Updating ") + name + ": " + QvTndrJobRules::StageText(stage)));
        } else {
            static_cast<void>(text.SetText(QvTndrJobRules::StageText(stage)));
        }
    }
    // A bundle job's bar value is computed by bundleJobProgress from stage and percent together.
    // Otherwise the percentage is shown as it is, except that 0 becomes -1, the value
    // DownloadRelease also sets before any progress is known.
    if (bundle && bundleJobProgress)
        static_cast<void>(bar.SetValue(bundleJobProgress->Report(static_cast<u32>(stage), static_cast<u32>(percent))));
    else
        static_cast<void>(bar.SetValue(percent == 0 ? -1 : percent));
}
