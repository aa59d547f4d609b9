// The main window's download links: a release's "autorun", "saveas" and
// "link" actions, the maker's web pages in the browser, and the installer
// launch from a disk image through the disk-image tool.
#include "QvClock.h"
#include "QvDialogTndr_Main.h"
#include "QvFileDialogs.h"
#include "QvFilePath.h"
#include "QvFileSystem.h"
#include "QvMessageBox.h"
#include "QvSystemUtils.h"
#include "QvTndrInstaller.h"
#include "QvTndrReleaseCodes.h"
#include "QvTrace.h"
#include "TandrelApp.h"

#include <cstring>

namespace {

constexpr u32 kMaxDefaultName = 255;
constexpr u32 kMaxChosenPath = 1024;

// The server's file name as a proposal: its last component, at most 255
// bytes, never "." or "..".
QvStringEx ProposedFileName(const QvStringEx& serverName)
{
    std::string name = static_cast<const char*>(QvFilePath::GetFileNameFromPath(serverName));
    if (name.size() > kMaxDefaultName)
        name.resize(kMaxDefaultName);
    if (name == "." || name == "..")
        name.clear();
    return QvStringEx(name.c_str());
}

// Puts the downloaded file at chosen: moved into the chosen folder under its
// own name, then renamed over chosen in one step, so that an existing file
// there stays until the new one takes its place. On failure the moved copy
// is removed.
QvResult SaveDownloadAs(const QvStringEx& downloaded, const QvStringEx& chosen)
{
    QvFileSystem* files = QvFileSystem::GetInstance();
    QvStringEx folder = chosen;
    if (QvFilePath::RemoveFileNameFromPath(folder, false, nullptr) != 1)
        return kQvFsErrBadPath;
    QvResult result = files->MvFile(downloaded, folder);
    if (QvFailed(result))
        return result;
    const QvStringEx moved = QvFilePath::MakePath(folder, QvFilePath::GetFileNameFromPath(downloaded));
    result = files->ReplaceFile(moved, chosen);
    if (QvFailed(result))
        static_cast<void>(files->DelFile(moved));  // the user's file stays; the copy must not
    return result;
}

}  // namespace

bool QvDialogTndr_Main::DownloadLink()
{
    if (currentJob == nullptr || !currentJob->Release)
        return false;
    const JOB::RELEASE release = *currentJob->Release;
    switch (release.action) {
    case QvTndrReleaseCodes::kActionAutorun: AutoRunDownload(release.quitMode != 0); return true;
    case QvTndrReleaseCodes::kActionLink:
        _Trace("Starting Job: Download link.\n", 1);
        OpenServerPage("download", release.id, 0);
        return false;
    case QvTndrReleaseCodes::kActionSaveAs: {
        const QvStringEx proposed = ProposedFileName(release.fileName);
        char chosen[kMaxChosenPath] = {};
        QV_FILE_DIALOG_INFO info;
        info.parentWindow = GetWndRef();
        info.flags = kQvFileDialogSave;
        info.title = "Save As";
        info.filterText = "All Files (*.*)|*.*||";
        info.defaultFileName = proposed;
        info.pathBuffer = chosen;
        info.pathBufferSize = sizeof chosen;
        if (!QvFileDialogs::FileDialog(info))
            return false;
        const QvResult saved = SaveDownloadAs(currentJob->LocalPath, chosen);
        if (QvFailed(saved)) {
            ShowErrorMessageBox(application.GetProductName(), "Error saving download file.", saved, kQvAlertStop);
            return false;
        }
        currentJob->LocalPath = chosen;
        currentJob->DeleteLocalFile = false;
        AutoRunDownload(release.quitMode != 0);
        return true;
    }
    default: return false;
    }
}

void QvDialogTndr_Main::AutoRunDownload(bool quit)
{
    if (currentJob == nullptr) {
        PostNextJob();
        return;
    }
    _Trace("Starting Auto run download:\n", 1);
    const QvStringEx product = application.GetProductName();
    if (quit) {
        const QvStringEx name = currentJob->Software ? currentJob->Software->name : QvStringEx();
        ShowMessageBox(
            product, QvStringEx("The Quorvel Tandrel will now exit so the ") + name + " installation program can run.",
            -2);
    }
    if (!QvTndrInstaller::MountImageAndRunInstaller(currentJob->LocalPath)) {
        ShowMessageBox(product,
                       "Failed to launch installer.\n\nA web browser will open with a link to the installer so you "
                       "can download and run it manually.",
                       -4);
        OpenServerPage("download", currentJob->Release ? currentJob->Release->id : 0, 0);
        EndJob();
        return;
    }
    currentJob.reset();
    if (quit) {
        EndDlg(kQvDlgResultCancel);
        return;
    }
    PostNextJob();
}

void QvDialogTndr_Main::OpenServerPage(const char* page, u32 id, u32 extra)
{
    const QvStringEx address = application.GetReleaseDB().MakeTandrelURL(page, id, extra);
    if (!address.IsEmpty() && QvSystemUtils::OpenExternalHTML(address, false))
        return;
    // The box shows the address to type, without the user's server id.
    ShowMessageBox(application.GetProductName(),
                   QvStringEx("Failed to open external browser.\n\nPlease manually open a browser and go to:\n\n") +
                       QvTndrReleaseDB::HideUserId(address),
                   -4);
}
