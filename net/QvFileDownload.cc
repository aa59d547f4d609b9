#include "QvFileDownload.h"

#include "QvFilePath.h"
#include "QvFileSystem.h"

QvFileDownload::QvFileDownload(QvNetwork* network, const QvStringEx& url, const QvStringEx& destination, bool overwrite)
    : network(network), url(url), destination(destination), overwrite(overwrite)
{
}

QvFileDownload::~QvFileDownload()
{
    releasing.store(true);
    // A download stopped here never delivers its final notice, so its
    // temporary file goes here; one that was already ending removed it or
    // left it untaken, once its final notice has returned.
    if (network != nullptr && started != nullptr &&
        network->ReleaseDownloadOf(started, this, /*deferThread=*/false) == kQvOK)
        static_cast<void>(QvFileSystem::GetInstance()->DelFile(temporary));
    DeleteUntakenFile();
}

QvResult QvFileDownload::Start(DOWNLOADCALLBACK newCallback, void* newContext, unsigned long)
{
    Phase idle = kIdle;
    if (!phase.compare_exchange_strong(idle, kRunning))
        return kQvErrBusy;
    if (network == nullptr) {
        phase.store(kIdle);
        return kQvErrInvalidParameter;
    }
    DeleteUntakenFile();
    callback = newCallback;
    context = newContext;
    cancelRequested.store(false);
    QvFileSystem* fileSystem = QvFileSystem::GetInstance();
    QvResult result = fileSystem->GetTempFilePath("", kTempPrefix, temporary);
    if (QvSucceeded(result))
        result = network->StartDownloadFile(url, temporary, FileDownloadCallback, this, started);
    if (QvFailed(result)) {
        if (!temporary.IsEmpty())
            static_cast<void>(fileSystem->DelFile(temporary));
        phase.store(kIdle);
        return result;
    }
    return 1;
}

void QvFileDownload::CancelDownload()
{
    cancelRequested.store(true);
    if (network != nullptr && started != nullptr)
        static_cast<void>(network->CancelDownloadOf(started, this));
}

void QvFileDownload::SetSelfDelete()
{
    Phase running = kRunning;
    if (phase.compare_exchange_strong(running, kSelfDeleting))
        return;  // the download deletes the object when it ends
    delete this;
}

bool QvFileDownload::FileDownloadCallback(long status, const QvStringEx&, const QvStringEx& path, unsigned long done,
                                          unsigned long total, void* context)
{
    auto* self = static_cast<QvFileDownload*>(context);
    if (status != 2) {
        self->Finish(status, path, done, total);
        return false;
    }
    if (self->releasing.load() || self->cancelRequested.load())
        return false;  // the final notice follows with kQvErrCancelled
    self->OnDownloadProgress(path, done, total);
    if (self->callback != nullptr)
        self->callback(self, 2, done, total, self->context);
    return true;
}

void QvFileDownload::Finish(long status, const QvStringEx& path, unsigned long done, unsigned long total)
{
    if (releasing.load()) {
        static_cast<void>(QvFileSystem::GetInstance()->DelFile(path));  // the destructor waits for this notice
        return;
    }
    long result = status;
    if (status == kQvErrCancelled)
        OnDownloadCancelled(path, done, total);
    else if (status < 0)
        OnDownloadFailed(status, path, done, total);
    else
        result = OnDownloadSuccess(path, done, total);
    const DOWNLOADCALLBACK ownerCallback = callback;
    void* ownerContext = context;
    // From here the owner may start again, delete the object or give it up.
    const Phase before = phase.exchange(kIdle);
    if (ownerCallback != nullptr)
        ownerCallback(this, result, done, total, ownerContext);
    if (before == kSelfDeleting) {
        started = nullptr;  // ending: nothing to release
        delete this;
    }
}

void QvFileDownload::OnDownloadProgress(const QvStringEx&, unsigned long, unsigned long) {}

QvResult QvFileDownload::OnDownloadSuccess(const QvStringEx& path, unsigned long, unsigned long)
{
    if (destination.IsEmpty()) {
        destination = path;
        return kQvOK;
    }
    QvFileSystem* fileSystem = QvFileSystem::GetInstance();
    if (!overwrite && fileSystem->FileExists(destination)) {
        untaken = path;  // both files stay; this one until the owner takes it
        return kQvFsErrExists;
    }
    return MoveToDestination(path);
}

QvStringEx QvFileDownload::TakeDownloadedFile()
{
    QvStringEx taken = untaken;
    untaken = "";
    return taken;
}

void QvFileDownload::DeleteUntakenFile()
{
    if (untaken.IsEmpty())
        return;
    static_cast<void>(QvFileSystem::GetInstance()->DelFile(untaken));
    untaken = "";
}

void QvFileDownload::OnDownloadFailed(long, const QvStringEx& path, unsigned long, unsigned long)
{
    static_cast<void>(QvFileSystem::GetInstance()->DelFile(path));
}

void QvFileDownload::OnDownloadCancelled(const QvStringEx& path, unsigned long, unsigned long)
{
    static_cast<void>(QvFileSystem::GetInstance()->DelFile(path));
}

// Into the destination's folder first, under a name free there (a copy when
// that is on another file system), then to its name in one step: an existing
// file is replaced only with overwrite and stays whole through any failure.
QvResult QvFileDownload::MoveToDestination(const QvStringEx& path)
{
    QvFileSystem* fileSystem = QvFileSystem::GetInstance();
    QvStringEx folder = destination;
    QvStringEx name;
    if (QvFilePath::RemoveFileNameFromPath(folder, /*keepSeparator=*/true, &name) != 1 || name.IsEmpty()) {
        static_cast<void>(QvFileSystem::GetInstance()->DelFile(path));
        return kQvFsErrBadPath;
    }
    QvStringEx moved;
    QvResult result = fileSystem->MvFileUnderFreeName(path, folder, kTempPrefix, moved);
    if (QvFailed(result)) {
        static_cast<void>(QvFileSystem::GetInstance()->DelFile(path));
        return result;
    }
    result = overwrite ? fileSystem->ReplaceFile(moved, destination) : fileSystem->RenameFile(moved, name);
    if (QvFailed(result))
        static_cast<void>(QvFileSystem::GetInstance()->DelFile(moved));
    return result;
}
