/*
 * Gives an archive the interface of a file system with hardly any operation behind it: most calls
 * return kQvErrNotImplemented and touch neither their arguments nor any file. What does work is
 * the sets of characters barred from paths and names, and the splitting of a path into its parts.
 */
#include "QvFileArchive.h"

#include "QvFileSystem.h"

QvFileArchive::~QvFileArchive() = default;

QvStringEx QvFileArchive::GetFileName() const
{
    return QvStringEx();
}

QvResult QvFileArchive::Initialize()
{
    return kQvErrNotImplemented;
}

QvResult QvFileArchive::Uninitialize()
{
    return kQvErrNotImplemented;
}

// The path separator is not barred here, because a path may contain it; GetIllegalNameChars adds
// it for single names.
QvFileArchive::IllegalChars QvFileArchive::GetIllegalPathChars() const
{
    IllegalChars illegal;
    illegal.chars += QvFileSystem::kArchivePathSeparator;
    return illegal;
}

QvFileArchive::IllegalChars QvFileArchive::GetIllegalNameChars() const
{
    IllegalChars illegal;
    illegal.chars += QvFileSystem::kPathSeparator;
    illegal.chars += QvFileSystem::kArchivePathSeparator;
    return illegal;
}

// The output path is left as the caller passed it.
QvResult QvFileArchive::GetTempFilePath(const QvStringEx&, const QvStringEx&, QvStringEx&)
{
    return kQvErrNotImplemented;
}

// Reports success and leaves the path as it is, unlike the operations around it.
QvResult QvFileArchive::MakeFullPath(QvStringEx&)
{
    return kQvOK;
}

QvStringEx QvFileArchive::GetDisplayName(const QvStringEx&, bool)
{
    return QvStringEx();
}

QvResult QvFileArchive::FileExists(const QvStringEx&)
{
    return kQvErrNotImplemented;
}

// The attributes are not written, so a caller must look at the result before using them.
QvResult QvFileArchive::GetFileAttrs(const QvStringEx&, u32*)
{
    return kQvErrNotImplemented;
}

QvResult QvFileArchive::DoDeleteFile(const QvStringEx&)
{
    return kQvErrNotImplemented;
}

QvResult QvFileArchive::MoveRenameFile(const QvStringEx&, const QvStringEx&)
{
    return kQvErrNotImplemented;
}

QvResult QvFileArchive::DoCopyFile(const QvStringEx&, const QvStringEx&)
{
    return kQvErrNotImplemented;
}

QvResult QvFileArchive::FolderExists(const QvStringEx&)
{
    return kQvErrNotImplemented;
}

QvResult QvFileArchive::GetFolderAttrs(const QvStringEx&, u32*)
{
    return kQvErrNotImplemented;
}

QvResult QvFileArchive::CreateFolder(const QvStringEx&, const QvStringEx&)
{
    return kQvErrNotImplemented;
}

QvResult QvFileArchive::DeleteFolder(const QvStringEx&)
{
    return kQvErrNotImplemented;
}

QvResult QvFileArchive::MoveRenameFolder(const QvStringEx&, const QvStringEx&)
{
    return kQvErrNotImplemented;
}

QvResult QvFileArchive::CopyFolder(const QvStringEx&, const QvStringEx&)
{
    return kQvErrNotImplemented;
}

QvResult QvFileArchive::CalcFolderSize(const QvStringEx&, u64*)
{
    return kQvErrNotImplemented;
}

// Earlier contents of parts are dropped. The separators themselves are not stored, and empty parts
// are kept: with separators at 3 and 4, the second piece is Sub(4, 0).
void QvFileArchive::ParsePath(const QvStringEx& path, QvArray<QvStringEx>& parts)
{
    parts.Clear();
    u32 start = 0;
    for (;;) {
        const i32 separator = path.Find(QvFileSystem::kPathSeparator, start);
        if (separator < 0)
            break;
        parts.Append(path.Sub(start, static_cast<u32>(separator) - start));
        // The next search starts just past the separator, so the same one is not found again.
        start = static_cast<u32>(separator) + 1;
    }
    // Runs even if no separator was found, so parts ends up with at least one element, also for an
    // empty path.
    parts.Append(path.Right(start));
}
