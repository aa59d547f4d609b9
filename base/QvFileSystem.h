// QvFileSystem: the process-wide object for the file system itself: existence
// tests, canonical paths and file URLs, special folders, temporary files, and
// deleting, moving, renaming, creating and listing files and folders. A
// stateless singleton that lives until the program exits; every operation may
// run on any thread. The EnumDir callback runs on the caller's thread.
// Failures are result codes of facility 6 (0x80006xxx) or general codes.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"

// Facility 6: file system.
constexpr QvResult kQvFsErrNotFound = QvFailureCode(0x80006000u);  // also: not the kind of entry asked for
constexpr QvResult kQvFsErrBadPath = QvFailureCode(0x80006001u);
constexpr QvResult kQvFsErrIllegalName = QvFailureCode(0x80006002u);
constexpr QvResult kQvFsErrAccessDenied = QvFailureCode(0x80006004u);
constexpr QvResult kQvFsErrExists = QvFailureCode(0x80006005u);
constexpr QvResult kQvFsErrRead = QvFailureCode(0x80006006u);
constexpr QvResult kQvFsErrWrite = QvFailureCode(0x80006007u);
constexpr QvResult kQvFsErrFull = QvFailureCode(0x80006008u);
constexpr QvResult kQvFsErrNotEmpty = QvFailureCode(0x8000600Au);
constexpr QvResult kQvFsErrCrossDevice = QvFailureCode(0x8000600Bu);

class QvFileSystem {
public:
    static constexpr char kPathSeparator = '/';
    // A second separator between an archive's path and a path inside it.
    static constexpr char kArchivePathSeparator = '\x7F';
    // No character is illegal in a Linux path.
    static constexpr const char* kIllegalPathChars = "";
    // Kept for callers that size buffers with it; paths here have no limit of
    // their own.
    static constexpr u32 kMaxPathLen = 1024;

    enum QvFS_TYPE : int {
        kTemporaryItems = 0,
        kApplicationSupport = 1,
        kDocuments = 2,
    };
    enum QvFS_DOMAIN : int {
        kUserDomain = 0,
        kLocalDomain = 1,  // machine-wide; any value other than 1 is the user's
    };

    // Called for each entry: its full path, its name, whether it is a folder
    // (a symbolic link never is) and the caller's context; false stops.
    using EnumCallback = bool (*)(const QvStringEx& path, const QvStringEx& name, bool isFolder, void* context);

    static QvFileSystem* GetInstance();
    // Only clears the caller's pointer; the object stays.
    static void Release(QvFileSystem*& fileSystem);

    // An existing entry that is not a folder / an existing folder, after
    // symbolic links; false on any error.
    bool FileExists(const QvStringEx& path) const;
    bool DirExists(const QvStringEx& path) const;

    // Makes the path absolute and canonical ("." "..", and links resolved);
    // a path whose last parts do not exist yet is kept as given. A "file://"
    // URL is decoded first. A relative path or a bad URL answers
    // kQvFsErrBadPath. With removeTerminator a trailing '/' goes.
    [[nodiscard]] QvResult FixAndVerifyPath(QvStringEx& path, bool removeTerminator) const;
    [[nodiscard]] QvResult MakeFullPath(QvStringEx& path) const;
    // attrs bit 0: a file its owner may read but not write. A folder or a
    // path that cannot be examined answers kQvFsErrNotFound.
    [[nodiscard]] QvResult GetFileAttrs(const QvStringEx& path, u32* attrs) const;

    // The special folder, made (with missing parents, 0700) when absent:
    //   temporary items: $XDG_CACHE_HOME/Quorvel/TemporaryItems (both domains)
    //   application support: $XDG_DATA_HOME, machine: /usr/local/share
    //   documents: the XDG documents folder; machine: kQvErrNotImplemented
    // With PzCore's option bit 0 the defaults below the user database's home
    // are used and the environment is ignored. path is "" on failure.
    [[nodiscard]] QvResult GetSpecialDir(QvFS_TYPE type, QvFS_DOMAIN domain, QvStringEx& path) const;

    // Creates a new empty file (mode 0600) named prefix + "%04d" of the first
    // free counter in folder (the user's temporary items when folder is "")
    // and hands back its path; a name taken by anything, a link included, is
    // passed over. After 10000 taken names kQvFileErrExists. The caller
    // deletes the file when it gives up.
    [[nodiscard]] QvResult GetTempFilePath(const QvStringEx& folder, const QvStringEx& prefix,
                                           QvStringEx& path) const;

    // Deletes a file or symbolic link (never what it points to); a folder
    // answers kQvFsErrNotFound.
    [[nodiscard]] QvResult DelFile(const QvStringEx& path) const;

    // Moves, renames and folder creation never replace: an existing target
    // answers kQvFsErrExists and nothing changes; a rename to the entry's own
    // name answers 0. A new name is checked with QvFilePath::VerifyName
    // before anything is touched. The operand must be a file (for the Dir
    // versions a folder), else kQvFsErrNotFound.
    //
    // Moves a file into folder under its name, across file systems too.
    [[nodiscard]] QvResult MvFile(const QvStringEx& path, const QvStringEx& folder) const;
    // Moves a file into folder under prefix + "%04d" of the first counter
    // whose name is free there (a name taken by anything, a link included,
    // also one taken while the move runs, is passed over) and hands back the
    // new path in moved. After 10000 taken names kQvFileErrExists.
    [[nodiscard]] QvResult MvFileUnderFreeName(const QvStringEx& path, const QvStringEx& folder,
                                               const QvStringEx& prefix, QvStringEx& moved) const;
    // Gives a file a new name in its folder.
    [[nodiscard]] QvResult RenameFile(const QvStringEx& path, const QvStringEx& newName) const;
    // The folder versions; a folder is never copied, so a move across file
    // systems answers kQvFsErrCrossDevice.
    [[nodiscard]] QvResult MoveDir(const QvStringEx& folder, const QvStringEx& targetFolder) const;
    [[nodiscard]] QvResult RenameDir(const QvStringEx& folder, const QvStringEx& newName) const;

    // Flushes tempPath to disk, renames it over targetPath (both in one
    // folder, else kQvErrInvalidParameter) and flushes the folder: the save
    // step that keeps the old file through any failure.
    [[nodiscard]] QvResult ReplaceFile(const QvStringEx& tempPath, const QvStringEx& targetPath) const;

    // Makes the folder name inside parentFolder, which must be a folder.
    [[nodiscard]] QvResult CreateDir(const QvStringEx& parentFolder, const QvStringEx& name) const;
    // Creates every missing folder of an absolute path, from the top down;
    // a path or name past the system's limits answers kQvFsErrBadPath and
    // creates nothing.
    [[nodiscard]] QvResult CreateDirTree(const QvStringEx& path) const;

    // Calls back for every entry of folder (and, when recursive, of its
    // folders, depth first after the folder's own call), in byte order of the
    // names per folder; links are reported and never followed. The callback
    // may delete the entry it is given. A stop by the callback answers
    // kQvFsErrNotFound.
    [[nodiscard]] QvResult EnumDir(const QvStringEx& folder, bool recursive, EnumCallback callback,
                                   void* context) const;

private:
    QvFileSystem() = default;
};
