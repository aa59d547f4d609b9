/*
 * Works as a chain of steps in which a handler does one thing and posts the event of the next, so
 * the dialog's queue regains control in between. Two engine runs share RunEngine and
 * EngineProgress, and the stored options tell them apart when a run ends. requiredVersion, found
 * in Settle, judges the files that a download or the user supplies. A source that fails passes on
 * to the next: download, built-in copy, then the user's file. Success leads to the pass-thru
 * prompt, whose result becomes this dialog's.
 */
#include "QvDialogTndr_PreparePassThru.h"

#include "QvDialogTndr_PassThruPrompt.h"
#include "QvDocFlash.h"
#include "QvFileDialogs.h"
#include "QvFileDownload.h"
#include "QvFileSystem.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateEngineWLR63.h"
#include "QvHWUpdateOptions.h"
#include "QvMessageBox.h"
#include "QvTndrReleaseDB.h"

#include <algorithm>
#include <vector>

using namespace QvTndrWireless;

namespace {

constexpr u32 kFlashSoftware = 3;
// Marks a report made while data is still arriving; DownloadProgress takes a report with another
// status as the final one.
constexpr i32 kDownloadBlock = 2;
constexpr const char* kDownloadFailed =
    "Unable to download update file.\n\nYou will be prompted to choose a local file to restore your R63.";
constexpr const char* kInvalidFile = "Invalid R63 update file.";

// The data folder's restore file's version when it is the controller's, else 0.
u32 LocalVersion(const QvStringEx& path)
{
    QvDocFlash document(QvDocFlash::kAnyProduct, QvVersion(0), QvDocFlash::kCompressionNone);
    // A file that cannot be loaded and one for another product both count as version 0, which
    // Settle reads as no usable local file.
    if (QvFailed(document.Load(path)) || document.GetProductID() != kController)
        return 0;
    return document.GetVersion().GetVersion();
}

}  // namespace

QvDialogTndr_PreparePassThru::QvDialogTndr_PreparePassThru(const QvTndrWirelessHost& host,
                                                           QvHWUpdateEngineWLR63& engine, u32 deviceId,
                                                           GtkWindow* parent)
    : QvDialogTndr_EngineRun(host, engine, kEventProgress, parent), deviceId(deviceId)
{
}

// Defined here because the header only declares QvFileDownload, and unique_ptr needs the complete
// type to delete it.
QvDialogTndr_PreparePassThru::~QvDialogTndr_PreparePassThru() = default;

u32 QvDialogTndr_PreparePassThru::PickRelease(QvTndrReleaseDB& releases, u32 required)
{
    releases.BuildLists(kController, QvTndrReleaseDB::kNoDevice);
    std::vector<const QvTndrReleaseDB::RELEASE*> found;
    for (u32 i = 0; i < releases.GetSoftwareCount(); ++i) {
        const QvTndrReleaseDB::SOFTWARE* software = releases.GetSoftware(i);
        if (software->type != kFlashSoftware)
            continue;
        for (u32 r = 0; r < software->releases.GetCount(); ++r)
            found.push_back(software->releases.Get(r));
    }
    // With versions 5, 3 and 7 the order becomes 3, 5, 7: required 4 picks 5, required 0 picks 7,
    // and required 8 finds none and gives 0. Equal versions keep their list order, so the search
    // takes the first listed of them and back() the last.
    std::stable_sort(found.begin(), found.end(), [](const auto* a, const auto* b) { return a->version < b->version; });
    if (found.empty())
        return 0;
    if (required == 0)
        return found.back()->id;
    const auto first = std::find_if(found.begin(), found.end(), [&](const auto* r) { return r->version >= required; });
    return first != found.end() ? (*first)->id : 0;
}

void QvDialogTndr_PreparePassThru::Post(u32 event, i32 word)
{
    static_cast<void>(PostEvent(QvEVENT(event, word)));
}

bool QvDialogTndr_PreparePassThru::OnInit()
{
    SetUpControls();
    // Only whether the controller answers matters here; the record is dropped, because Settle asks
    // again and is also entered after the sever run.
    QvHWUpdateEngineWLR63::IDENTIFY record;
    Post(QvFailed(engine.IdentifyDevice(&record, i32(kController), 0)) ? kEventSever : kEventSettle);
    SetInitialised(true);
    return true;
}

bool QvDialogTndr_PreparePassThru::OnCancel()
{
    // A non-null download means its final report has not been handled yet, even when the transfer
    // is already over. The object must live until then, as DownloadProgress takes the file's path
    // from it.
    if (download != nullptr) {
        // The download reports once more; the dialog ends then.
        closing = true;
        download->CancelDownload();
        return false;
    }
    return QvDialogTndr_EngineRun::OnCancel();
}

QvResult QvDialogTndr_PreparePassThru::OnDlgEvent(const QvEVENT& event)
{
    if (closing && event.id != kEventDownloadProgress)
        return kQvOK;  // closed: only the download's last report still counts
    switch (event.id) {
    case kEventSever: RunEngine(kSeverOptions); break;
    case kEventSettle: Settle(); break;
    case kEventDownload: StartDownload(u32(event.a1)); break;
    case kEventBuiltIn: TakeBuiltIn(); break;
    case kEventUserFile: AskUserFile(); break;
    case kEventPrepare: RunEngine(kPrepareOptions); break;
    case kEventProgress: EngineProgress(event); break;
    case kEventDownloadProgress: DownloadProgress(event.a1, event.a2); break;
    default: break;
    }
    return kQvOK;
}

void QvDialogTndr_PreparePassThru::RunEngine(u32 runOptions)
{
    // Set before the start, because EngineProgress reads it to choose what follows the run.
    options = runOptions;
    if (QvFailed(StartEngine(runOptions)))
        EndDlg(kQvDlgResultCancel);
}

void QvDialogTndr_PreparePassThru::Settle()
{
    QvHWUpdateEngineWLR63::IDENTIFY record;
    // The sever run leads here too, so a controller that still does not answer ends the dialog
    // instead of being severed again.
    const QvResult identified = engine.IdentifyDevice(&record, i32(kController), 0);
    if (QvFailed(identified)) {
        ShowErrorMessageBox(host.productName,
                            "Unable to establish a connection to the R63 Receiver.\n\nTry unplugging and reconnecting "
                            "the USB cable and restarting Tandrel.",
                            identified, kStop);
        EndDlg(kQvDlgResultCancel);
        return;
    }
    const u32 local = LocalVersion(host.RestorePath());
    // A reported main version of 0 sets no minimum, so the local file's version stands in. Main 0
    // with local 12 requires 12 and goes straight to the prepare run; main 15 with local 12
    // requires 15 and looks for another file; 0 for both lets PickRelease take the highest.
    requiredVersion = record.mainVersion != 0 ? record.mainVersion : local;
    if (local != 0 && local == requiredVersion) {
        Post(kEventPrepare);
        return;
    }
    // StartDownload uses releaseDB unchecked, so kEventDownload may only be posted behind this
    // test.
    if (host.LoggedIn() && host.releaseDB != nullptr) {
        const u32 release = PickRelease(*host.releaseDB, requiredVersion);
        if (release != 0) {
            Post(kEventDownload, i32(release));
            return;
        }
    }
    Post(kEventBuiltIn);
}

void QvDialogTndr_PreparePassThru::StartDownload(u32 releaseId)
{
    const QvStringEx address = host.releaseDB->MakeTandrelURL("download", releaseId, u32(1));
    // Stored before the start, since DownloadProgress drops reports while download is null.
    download = std::make_unique<QvFileDownload>(host.network, address, QvStringEx(), true);
    const QvResult started = download->Start(&OnDownload, this, 0);
    if (QvFailed(started)) {
        download.reset();
        ShowErrorMessageBox(host.productName, kDownloadFailed, started, kStop);
        Post(kEventBuiltIn);
        return;
    }
    SetStatus("Downloading code...");
}

// Start was given the dialog as context. done is widened to u64 before the multiplication, which
// matters where unsigned long has 32 bits: 50,000,000 of 200,000,000 bytes passes through
// 5,000,000,000 and gives 25. A total of 0 reports 0 percent instead of dividing by zero.
void QvDialogTndr_PreparePassThru::OnDownload(QvFileDownload*, long status, unsigned long done, unsigned long total,
                                              void* context)
{
    // The download's thread: the report only goes to the dialog's queue.
    const i32 percent = total == 0 ? 0 : i32(u64(done) * 100 / total);
    static_cast<void>(static_cast<QvDialogTndr_PreparePassThru*>(context)->PostEvent(QvEVENT(kEventDownloadProgress,
                                                                                             i32(status), percent)));
}

void QvDialogTndr_PreparePassThru::DownloadProgress(i32 status, i32 percent)
{
    if (download == nullptr)
        return;
    if (status == kDownloadBlock) {
        static_cast<void>(bar.SetValue(percent));
        return;
    }
    // Taken before the reset, which destroys the object that knows the path.
    const QvStringEx file = download->GetDestination();
    download.reset();
    if (closing) {
        // The transfer may have finished before the cancel took hold; its file has no further use.
        if (QvSucceeded(status))
            static_cast<void>(QvFileSystem::GetInstance()->DelFile(file));
        EndDlg(kQvDlgResultCancel);
        return;
    }
    QvResult result = status;
    if (QvSucceeded(result)) {
        // A downloaded file is checked as a chosen one before it is installed.
        result = CheckRestoreFile(file, requiredVersion);
        if (QvSucceeded(result))
            result = InstallRestoreFile(file, host.dataFolder);
        static_cast<void>(QvFileSystem::GetInstance()->DelFile(file));  // installed by copy, or refused
    }
    if (QvSucceeded(result)) {
        Post(kEventPrepare);
        return;
    }
    ShowErrorMessageBox(host.productName, kDownloadFailed, result, kStop);
    Post(kEventBuiltIn);
}

void QvDialogTndr_PreparePassThru::TakeBuiltIn()
{
    QvStringEx source = host.resourcesFolder;
    source += kBuiltInRestoreName;
    Post(QvSucceeded(InstallRestoreFile(source, host.dataFolder)) ? kEventPrepare : kEventUserFile);
}

void QvDialogTndr_PreparePassThru::AskUserFile()
{
    char path[4096] = {};
    QV_FILE_DIALOG_INFO info;
    info.parentWindow = GetWndRef();
    info.flags = kQvFileDialogOpen;
    info.title = "Open R63 RX Update File";
    info.initialFolder = host.dataFolder;
    info.filterText = "R63 RX Update Files (*.wuf)|*.wuf|All Files (*.*)|*.*||";
    info.pathBuffer = path;
    info.pathBufferSize = sizeof path;
    if (!QvFileDialogs::FileDialog(info)) {
        EndDlg(kQvDlgResultCancel);
        return;
    }
    const QvStringEx chosen(path);
    // Checked before the install, so a refused choice leaves the present restore file as it is. A
    // refusal posts kEventUserFile again, and the question returns until a file is installed or
    // the file dialog is dismissed.
    const QvResult checked = CheckRestoreFile(chosen, requiredVersion);
    if (checked == kQvTndrErrRestoreTooOld) {
        ShowMessageBox(host.productName, "Update file version is too old for your device.", kCaution);
        Post(kEventUserFile);
        return;
    }
    if (QvFailed(checked)) {
        ShowErrorMessageBox(host.productName, kInvalidFile, checked, kStop);
        Post(kEventUserFile);
        return;
    }
    const QvResult installed = InstallRestoreFile(chosen, host.dataFolder);
    if (QvFailed(installed)) {
        ShowErrorMessageBox(host.productName, "Error copying MCU update file.", installed, kStop);
        Post(kEventUserFile);
        return;
    }
    Post(kEventPrepare);
}

void QvDialogTndr_PreparePassThru::EngineProgress(const QvEVENT& event)
{
    QvResult result = kQvOK;
    if (!ShowProgress(event, result))
        return;
    if (QvFailed(result)) {
        EndDlg(kQvDlgResultCancel);
        return;
    }
    // After the sever run the controller must be identified anew; the other run goes on to the
    // prompt.
    if (options & WLR63_UPDATEOPTION_SEVER_REMOTE) {
        Post(kEventSettle);
        return;
    }
    QvDialogTndr_PassThruPrompt prompt(host.productName, engine, deviceId, GetWndRef());
    EndDlg(prompt.DoModal(true));
}
