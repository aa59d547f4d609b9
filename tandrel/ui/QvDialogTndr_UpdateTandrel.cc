#include "QvDialogTndr_UpdateTandrel.h"

#include "QvClock.h"
#include "QvFileDownload.h"
#include "QvFileSystem.h"
#include "QvMessageBox.h"
#include "QvPostDialogEvent.h"
#include "QvSystemUtils.h"
#include "QvTndrInstaller.h"
#include "QvTndrJobRules.h"
#include "QvTrace.h"
#include "TandrelApp.h"

#include <algorithm>

namespace {

// How often a final event the full queue refused is offered again.
constexpr u32 kFinalRetryMs = 10;

}  // namespace

bool CheckTandrelUpdate(TandrelApp& application, u32 releaseId, bool required)
{
    const char* text = required ? "A new required Quorvel Tandrel update is available.\n\nClick Yes to proceed with "
                                  "the update, No to quit."
                                : "A new recommended Quorvel Tandrel update is available.\n\nWould you like to update "
                                  "now?";
    const u32 answer = ShowStandardAlert(application.GetProductName(), text, required ? kQvAlertCaution : kQvAlertNote,
                                         kQvAlertButtonYes | kQvAlertButtonNo);
    if (answer != kQvAlertButtonYes)
        return false;
    QvDialogTndr_UpdateTandrel dialog(application, releaseId, nullptr);
    return dialog.DoModal(true) == kQvDlgResultOK;
}

QvDialogTndr_UpdateTandrel::QvDialogTndr_UpdateTandrel(TandrelApp& application, u32 releaseId, GtkWindow* parent)
    : QvOstrapDialog(nullptr, "TandrelUpdate", kSignature, parent), application(application), releaseId(releaseId)
{
}

QvDialogTndr_UpdateTandrel::~QvDialogTndr_UpdateTandrel()
{
    ReleaseDownload();
    DeleteImage();
}

bool QvDialogTndr_UpdateTandrel::OnInit()
{
    const QvStringEx& title = application.GetProductName();
    static_cast<void>(SetTitle(title));
    progressBar.Attach(GetControl(kProgressBar));
    static_cast<void>(progressBar.SetValue(0));
    QvNetwork* network = application.GetReleaseNetwork();
    if (network == nullptr || releaseId == 0) {
        ShowMessageBox(title, "Failed to start download.", kQvAlertCaution);
        return false;
    }
    const QvStringEx address = application.GetReleaseDB().MakeTandrelURL("download", releaseId, 1u);
    _Trace(QvStringEx("Downloading Tandrel update from: ") + QvTndrReleaseDB::HideUserId(address) + "\n", 1);
    relay = std::make_shared<Relay>();
    relay->link = GetLink();
    download = new QvFileDownload(network, address, QvStringEx(), true);
    // The final notice releases the holder.
    auto* holder = new std::shared_ptr<Relay>(relay);
    const QvResult started = download->Start(&DownloadCallback, holder, 0);
    if (QvFailed(started)) {
        delete holder;
        delete download;
        download = nullptr;
        ShowErrorMessageBox(title, "Tandrel download failed.", started, kQvAlertCaution);
        return false;
    }
    return true;
}

void QvDialogTndr_UpdateTandrel::OnDestroy()
{
    progressBar.Detach();
}

void QvDialogTndr_UpdateTandrel::DownloadCallback(QvFileDownload*, long status, unsigned long done, unsigned long total,
                                                  void* context)
{
    auto* holder = static_cast<std::shared_ptr<Relay>*>(context);
    if (holder == nullptr)
        return;
    Relay& target = **holder;
    // A body of unknown length shows 0 %, the bar standing still.
    const i32 percent = std::max(0, QvTndrJobRules::DownloadPercent(done, total));
    if (status == kStatusProgress) {
        // A progress event still waiting is replaced: at most one waits.
        // A percentage the bar already has is not posted again; one the
        // full queue refused is offered again with the next block.
        if (!target.released.load() && target.shownPercent.exchange(percent) != percent &&
            QvFailed(PostDialogEventUnique(*target.link, kEventDownload, kStatusProgress, percent, 0, 0, 0, 0,
                                           nullptr)))
            target.shownPercent = -1;
        return;
    }
    // Only a full queue refuses with kQvErrFailure; a dialog that has gone
    // answers otherwise, and one that let the download go takes nothing.
    while (!target.released.load() && PostDialogEvent(*target.link, kEventDownload, static_cast<i32>(status), percent,
                                                      0, 0, 0, 0, nullptr) == kQvErrFailure)
        QvClock::SleepMs(kFinalRetryMs);
    delete holder;
}

QvResult QvDialogTndr_UpdateTandrel::OnDlgEvent(const QvEVENT& event)
{
    if (event.id != kEventDownload || download == nullptr)
        return kQvOK;
    if (event.a1 == kStatusProgress) {
        static_cast<void>(progressBar.SetValue(event.a2));
        return kQvOK;
    }
    const QvResult result = event.a1;
    if (QvFailed(result)) {
        delete download;
        download = nullptr;
        ShowErrorMessageBox(application.GetProductName(), "Tandrel download failed.", result, kQvAlertCaution);
        EndDlg(kQvDlgResultCancel);
        return kQvOK;
    }
    static_cast<void>(progressBar.SetValue(100));
    image = download->GetDestination();
    delete download;
    download = nullptr;
    const bool launched = LaunchInstaller(image);
    // The installer runs from the unpacked image: the image itself goes.
    DeleteImage();
    EndDlg(launched ? kQvDlgResultOK : kQvDlgResultCancel);
    return kQvOK;
}

bool QvDialogTndr_UpdateTandrel::LaunchInstaller(const QvStringEx& path)
{
    if (QvTndrInstaller::MountImageAndRunInstaller(path))
        return true;
    const QvStringEx& title = application.GetProductName();
    ShowMessageBox(title,
                   "Failed to launch installer.\n\nA web browser will open with a link to the installer so you can "
                   "download and run it manually.",
                   kQvAlertCaution);
    const QvStringEx address = application.GetReleaseDB().MakeTandrelURL("download", releaseId, 0u);
    if (address.IsEmpty() || !QvSystemUtils::OpenExternalHTML(address, false)) {
        // The box shows the address to type, without the user's server id.
        ShowMessageBox(title,
                       QvStringEx("Failed to open external browser.\n\nPlease manually open a browser and go to:\n\n") +
                           QvTndrReleaseDB::HideUserId(address),
                       kQvAlertCaution);
    }
    return false;
}

bool QvDialogTndr_UpdateTandrel::OnCancel()
{
    if (ShowStandardAlert(application.GetProductName(), "Are you sure you want to cancel the download?", kQvAlertNote,
                          kQvAlertButtonYes | kQvAlertButtonNo) != kQvAlertButtonYes)
        return false;
    ReleaseDownload();
    return true;
}

void QvDialogTndr_UpdateTandrel::ReleaseDownload()
{
    if (relay != nullptr)
        relay->released = true;
    if (download == nullptr)
        return;
    // The download removes its temporary file when the cancel ends it, then
    // deletes itself; its last notice reaches no dialog.
    download->CancelDownload();
    download->SetSelfDelete();
    download = nullptr;
}

void QvDialogTndr_UpdateTandrel::DeleteImage()
{
    if (image.IsEmpty())
        return;
    static_cast<void>(QvFileSystem::GetInstance()->DelFile(image));
    image = QvStringEx();
}
