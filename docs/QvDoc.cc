/*
 * Gives a document its path, modified flag, metadata and progress callback, and moves its contents
 * between memory and disk. Both kinds of load go through LoadWith, which opens the file and hands
 * it to a stream step. Save and SaveAs go through WriteWhole to SaveThrough, which writes a
 * temporary file and then puts it in the target's place. A load or save that fails leaves the path
 * and the modified flag unchanged.
 */
#include "QvDoc.h"

#include "QvClock.h"
#include "QvDocStorage.h"
#include "QvFile.h"
#include "QvFilePath.h"
#include "QvFileSystem.h"
#include "QvScopeExit.h"

QvDoc::QvDoc() : storage(&QvDocStorage::Instance()) {}

// Sets storage itself because the assignment does not copy it.
QvDoc::QvDoc(const QvDoc& other) : storage(&QvDocStorage::Instance())
{
    *this = other;
}

QvDoc& QvDoc::operator=(const QvDoc& other)
{
    if (this == &other)
        return *this;
    path = other.path;
    modified = other.modified;
    fileType = other.fileType;
    statusCallback = other.statusCallback;
    callbackContext = other.callbackContext;
    progressStart = other.progressStart;
    progressEnd = other.progressEnd;
    metaData = other.metaData;
    return *this;
}

QvDoc::~QvDoc() = default;

QvResult QvDoc::Load(const QvStringEx& newPath)
{
    return LoadWith(newPath, &QvDoc::LoadFromStream);
}

QvResult QvDoc::LoadInfoOnly(const QvStringEx& newPath)
{
    return LoadWith(newPath, &QvDoc::InfoLoadFromStream);
}

// The end of the progress range is reported even if opening or reading fails, but a path that
// cannot be made full returns before any report. Contents a failing step has already read are not
// rolled back here.
QvResult QvDoc::LoadWith(const QvStringEx& newPath, StreamStep step)
{
    QvStringEx fullPath(newPath);
    if (const QvResult result = QvFileSystem::GetInstance()->MakeFullPath(fullPath); QvFailed(result))
        return result;
    QvFile file(fullPath);
    ReportStatus(progressStart);
    QvResult result = file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false);
    if (QvSucceeded(result)) {
        result = (this->*step)(&file);
        if (QvSucceeded(result)) {
            path = fullPath;
            modified = false;
        }
        // Everything was read; a failing close changes nothing.
        static_cast<void>(file.Close());
    }
    ReportStatus(progressEnd);
    return result;
}

QvResult QvDoc::Save()
{
    if (path.IsEmpty())
        return kQvDocErrEmptyPath;
    const QvResult result = WriteWhole(path);
    if (QvSucceeded(result))
        modified = false;
    return result;
}

QvResult QvDoc::SaveAs(const QvStringEx& newPath, bool /*truncate*/)
{
    QvStringEx fullPath(newPath);
    if (const QvResult result = QvFileSystem::GetInstance()->MakeFullPath(fullPath); QvFailed(result))
        return result;
    // Compared after expansion, so a relative spelling of the current path also counts as a plain
    // save.
    if (fullPath.Compare(path) == 0)
        return Save();
    const QvResult result = WriteWhole(fullPath);
    if (QvSucceeded(result)) {
        path = fullPath;
        modified = false;
    }
    return result;
}

QvResult QvDoc::WriteWhole(const QvStringEx& target)
{
    return SaveThrough(target, [this](IQvFile* file) { return SaveToStream(file); });
}

// The target is not touched until the temporary file is completely written and closed, so a failed
// write leaves the old file intact.
QvResult QvDoc::SaveThrough(const QvStringEx& target, const StreamWriter& write)
{
    QvStringEx folder(target);
    QvFilePath::RemoveFileNameFromPath(folder, true, nullptr);
    QvStringEx temporary;
    if (const QvResult result = storage->CreateTemporary(folder, temporary); QvFailed(result))
        return result;
    // Armed as soon as the temporary exists, so each failing return below removes it; dismissed
    // once Replace has succeeded.
    QvScopeExit removeTemporary([&] { storage->Remove(temporary); });

    {
        // The inner scope ends the stream's life before permissions are matched and the file is
        // swapped in.
        std::unique_ptr<IQvFile> file = storage->MakeStream(temporary);
        if (const QvResult result = file->Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true);
            QvFailed(result))
            return result;
        const QvResult written = write(file.get());
        // Closed even after a failed write, whose error then takes precedence. A failing close
        // also stops the swap, since buffered data may not have reached the disk.
        const QvResult closed = file->Close();
        if (QvFailed(written))
            return written;
        if (QvFailed(closed))
            return closed;
    }
    if (const QvResult result = storage->MatchPermissions(temporary, target); QvFailed(result))
        return result;
    if (const QvResult result = storage->Replace(temporary, target); QvFailed(result))
        return result;
    removeTemporary.Dismiss();
    return kQvOK;
}

QvResult QvDoc::RefreshContents()
{
    // A copy, so that the argument does not alias the member LoadWith assigns.
    const QvStringEx ownPath(path);
    return Load(ownPath);
}

// Writes nothing to the stream; it stamps the save time as decimal seconds. Going straight to
// metaData keeps the stamp from marking the document modified.
QvResult QvDoc::SaveToStream(IQvFile*)
{
    QvStringEx seconds;
    seconds.FormatSPrint("%u", static_cast<u32>(QvClock::NowUnixSeconds()));
    metaData.Set(kQvMetaTagSaveTime, seconds);
    return kQvOK;
}

QvResult QvDoc::InfoLoadFromStream(IQvFile*)
{
    return kQvErrNotImplemented;
}

void QvDoc::InvalidatePathName()
{
    path = "";
}

void QvDoc::SetStatusCallback(StatusCallback callback, void* context, float start, float end)
{
    statusCallback = callback;
    callbackContext = context;
    progressStart = start;
    progressEnd = end;
}

QvStringEx QvDoc::QueryMetaData(QV_META_TAG_ENUM tag) const
{
    return QvStringEx(metaData.Query(tag));
}

void QvDoc::SetMetaData(QV_META_TAG_ENUM tag, const QvStringEx& text)
{
    // Setting the text a tag already has does not mark the document modified; the overload taking
    // a whole object marks it regardless.
    if (QueryMetaData(tag).Compare(text) == 0)
        return;
    metaData.Set(tag, text);
    modified = true;
}

void QvDoc::SetMetaData(const QvMetaDataObject& newMetaData)
{
    metaData = newMetaData;
    modified = true;
}

// Failure reads as 0, so IsReadOnly answers false for a missing file; CanSave therefore checks
// existence as well.
u32 QvDoc::FileAttributes() const
{
    u32 attributes = 0;
    if (QvFailed(QvFileSystem::GetInstance()->GetFileAttrs(path, &attributes)))
        return 0;
    return attributes;
}

bool QvDoc::CanSave() const
{
    return QvFileSystem::GetInstance()->FileExists(path) && (FileAttributes() & 1) == 0;
}

bool QvDoc::IsReadOnly() const
{
    return (FileAttributes() & 1) != 0;
}

void QvDoc::ReportStatus(float percent) const
{
    // The callback's result is dropped, so it cannot cancel a load.
    if (statusCallback != nullptr)
        static_cast<void>(statusCallback(QvStringEx(), percent, callbackContext));
}
