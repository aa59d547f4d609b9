// QvFileArchive: an archive file seen as a small file system whose folders and
// files live inside the archive. It is an interface of its own beside the
// process-wide QvFileSystem: the archive document (QvDocPatchLib) derives from
// it and answers the operations it supports; the rest answer
// kQvErrNotImplemented here. Used on the archive document's thread.
//
// Paths inside an archive use "/" between their parts; the archive's own path
// and a path inside it are joined by QvFileSystem::kArchivePathSeparator.
#pragma once

#include "QvArray.h"
#include "QvStringEx.h"
#include "QvTypes.h"

class QvFileArchive {
public:
    // Characters a path or name may not hold, and what a caller puts in
    // their place.
    struct IllegalChars {
        QvStringEx chars;
        wchar_t replacement = L'_';
    };

    QvFileArchive() = default;
    QvFileArchive(const QvFileArchive&) = default;
    QvFileArchive& operator=(const QvFileArchive&) = default;
    virtual ~QvFileArchive();

    // The archive's own file path; empty here.
    virtual QvStringEx GetFileName() const;
    [[nodiscard]] virtual QvResult Initialize();
    [[nodiscard]] virtual QvResult Uninitialize();
    // The archive path separator, replaced by "_".
    virtual IllegalChars GetIllegalPathChars() const;
    // "/" and the archive path separator, replaced by "_": a name is one
    // part of an archive path. (A NUL ends every text, so none can hold one.)
    virtual IllegalChars GetIllegalNameChars() const;
    [[nodiscard]] virtual QvResult GetTempFilePath(const QvStringEx& folder, const QvStringEx& prefix,
                                                   QvStringEx& path);
    // Archive paths are already full: the path stays as it is.
    [[nodiscard]] virtual QvResult MakeFullPath(QvStringEx& path);
    // The display name of an item inside the archive; empty here.
    virtual QvStringEx GetDisplayName(const QvStringEx& path, bool stripExtension);
    [[nodiscard]] virtual QvResult FileExists(const QvStringEx& path);
    [[nodiscard]] virtual QvResult GetFileAttrs(const QvStringEx& path, u32* attrs);
    [[nodiscard]] virtual QvResult DoDeleteFile(const QvStringEx& path);
    [[nodiscard]] virtual QvResult MoveRenameFile(const QvStringEx& path, const QvStringEx& target);
    [[nodiscard]] virtual QvResult DoCopyFile(const QvStringEx& path, const QvStringEx& target);
    [[nodiscard]] virtual QvResult FolderExists(const QvStringEx& path);
    [[nodiscard]] virtual QvResult GetFolderAttrs(const QvStringEx& path, u32* attrs);
    [[nodiscard]] virtual QvResult CreateFolder(const QvStringEx& parent, const QvStringEx& name);
    [[nodiscard]] virtual QvResult DeleteFolder(const QvStringEx& path);
    [[nodiscard]] virtual QvResult MoveRenameFolder(const QvStringEx& path, const QvStringEx& target);
    [[nodiscard]] virtual QvResult CopyFolder(const QvStringEx& path, const QvStringEx& target);
    [[nodiscard]] virtual QvResult CalcFolderSize(const QvStringEx& path, u64* size);

    // Replaces parts with the pieces of path between its "/" separators,
    // empty pieces included; the piece after the last separator is always
    // there, so "" gives one empty piece.
    static void ParsePath(const QvStringEx& path, QvArray<QvStringEx>& parts);
};
