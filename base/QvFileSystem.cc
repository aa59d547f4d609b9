/*
 * Carries out file and folder operations with POSIX calls and turns errno values into QvResult
 * through FsError. The moving, renaming and deleting calls look at the entry itself without
 * following a link, then build the destination with Join, ParentOf and LastPart and leave the move
 * to the qvfs functions. Names given for new entries pass QvFilePath::VerifyName first, so they
 * cannot lead out of their folder. GetTempFilePath and MvFileUnderFreeName try numbered names
 * until one is free, and EnumDir hands its work to FolderWalk. The checks give early answers, but
 * the final system call decides, because the file system can change in between.
 */
#include "QvFileSystem.h"

#include "IQvFile.h"
#include "PzCore.h"
#include "QvFilePath.h"

#include "fs/QvFsFolders.h"
#include "fs/QvFsMove.h"
#include "fs/QvFsResults.h"
#include "fs/QvFsUrl.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Counters run from 0 to 9999, the values that fit the four digits CounterName writes.
constexpr int kTempCounters = 10000;

// Several callers pass the outcome of a move or rename straight in, success included, so an error
// of 0 has to map to kQvOK.
[[nodiscard]] QvResult FsError(int error, bool writingCopy = false)
{
    return qvfs::FileSystemResultFromErrno(error, writingCopy);
}

// The view is good only while the string stays unchanged.
std::string_view Bytes(const QvStringEx& text)
{
    return {static_cast<const char*>(text), text.LengthBytes()};
}

// folder + "/" + name, without doubling a '/' that folder ends with.
std::string Join(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    // An empty folder also gets a '/', so the result is then a path from the root.
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// The path without trailing '/' (the root stays "/").
std::string_view WithoutTerminator(std::string_view path)
{
    // Stopping at one character keeps "/" from becoming empty, which would read as a relative
    // path.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

// The folder holding a path's last part: "/" for a top-level entry, "."
// when the path has no '/'.
std::string ParentOf(std::string_view path)
{
    path = WithoutTerminator(path);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    // "/a/b/" gives "/a". For "/a" the last '/' is the first byte, and cutting there would leave
    // nothing, so the root is named outright.
    return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

// stem + "%04d" of the counter.
std::string CounterName(const std::string& stem, int counter)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", counter);
    // Four digits with leading zeros: stem "/t/x" and counter 7 give "/t/x0007".
    return stem + digits;
}

std::string_view LastPart(std::string_view path)
{
    path = WithoutTerminator(path);
    const auto slash = path.rfind('/');
    // "/a/b/" gives "b", so a terminator does not lose the name; the root gives an empty part.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// 0 and whether the entry itself (a link not followed) is a folder, or errno.
int EntryKind(const char* path, bool& isFolder)
{
    struct stat info {};
    // lstat makes a link to a folder count as no folder. DelFile therefore removes the link and
    // leaves its target alone, and MoveDir and RenameDir refuse it.
    if (::lstat(path, &info) != 0)
        return errno;
    isFolder = S_ISDIR(info.st_mode);
    return 0;
}

// A move's two ends: a file (not a folder) to move, and a folder to take it.
QvResult CheckMoveEnds(const char* path, const char* folder)
{
    bool isFolder = false;
    if (const int error = EntryKind(path, isFolder); error != 0)
        return FsError(error);
    // A folder answers like a missing file, because the callers asked for a file.
    if (isFolder)
        return kQvFsErrNotFound;
    struct stat target {};
    // The target is looked up with stat, so a link to a folder may take the file.
    if (::stat(folder, &target) != 0)
        return FsError(errno);
    if (!S_ISDIR(target.st_mode))
        return FsError(ENOTDIR);
    return kQvOK;
}

bool IsFolder(const char* path)
{
    struct stat info {};
    // Follows links, unlike EntryKind. A failing stat reads as "not a folder", whatever its cause.
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Walks folders for EnumDir: reads one folder's names, sorts them, then calls
// back, so the callback may delete what it is given.
class FolderWalk {
public:
    FolderWalk(bool recursive, QvFileSystem::EnumCallback callback, void* context)
        : recursive(recursive), callback(callback), context(context)
    {
    }

    [[nodiscard]] QvResult Walk(const std::string& folder, bool isTop)
    {
        // The list is complete and the directory closed again before the first callback, so deep
        // recursion holds no descriptors open.
        std::vector<Entry> entries;
        if (const int error = ReadEntries(folder, isTop, entries); error != 0) {
            // A folder the callback removed has nothing left to walk.
            return error == ENOENT && !isTop ? kQvOK : FsError(error);
        }
        for (const Entry& entry : entries) {
            const std::string child = Join(folder, entry.name);
            // These members are overwritten by the next entry, also in nested walks, so a callback
            // that wants to keep the strings must copy them.
            path = child.c_str();
            name = entry.name.c_str();
            // A callback returning false ends the whole walk, and the caller gets the same result
            // as for a missing folder.
            if (!callback(path, name, entry.isFolder, context))
                return kQvFsErrNotFound;
            // A folder is reported before its contents. Links to folders carry isFolder false and
            // are not entered, so a link back to a parent cannot cause an endless walk.
            if (recursive && entry.isFolder) {
                if (const QvResult result = Walk(child, false); QvFailed(result))
                    return result;
            }
        }
        return kQvOK;
    }

private:
    struct Entry {
        std::string name;
        bool isFolder;
    };

    struct DirCloser {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };

    // The folder's entries but "." and "..", sorted by the bytes of their
    // names. Below the top, a folder that became a link is not opened.
    static int ReadEntries(const std::string& folder, bool followLink, std::vector<Entry>& entries)
    {
        const int descriptor =
            ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
        if (descriptor < 0)
            return errno;
        // After success the DIR owns the descriptor and closedir closes it. After failure it is
        // still ours, hence the explicit close with errno saved before it.
        std::unique_ptr<DIR, DirCloser> dir(::fdopendir(descriptor));
        if (!dir) {
            const int error = errno;
            ::close(descriptor);
            return error;
        }
        for (;;) {
            // readdir returns null both at the end and on an error; only errno tells them apart,
            // so it must be zero before the call.
            errno = 0;
            const struct dirent* entry = ::readdir(dir.get());
            if (entry == nullptr) {
                if (errno != 0)
                    return errno;
                break;
            }
            const std::string_view entryName(entry->d_name);
            if (entryName == "." || entryName == "..")
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            // Some file systems do not report a type, and the entry is then looked up itself.
            // AT_SYMLINK_NOFOLLOW keeps the answer the same as DT_DIR would give: a link is not a
            // folder.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    // The entry was deleted after readdir returned it, so it is skipped as if it
                    // had not been listed.
                    if (errno == ENOENT)
                        continue;
                    return errno;
                }
                isFolder = S_ISDIR(info.st_mode);
            }
            // The name is copied, since the dirent may be overwritten by the next readdir.
            entries.push_back({std::string(entryName), isFolder});
        }
        // Byte order does not depend on the locale: "B" comes before "a".
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        return 0;
    }

    bool recursive;
    QvFileSystem::EnumCallback callback;
    void* context;
    QvStringEx path;
    QvStringEx name;
};

}  // namespace

QvFileSystem* QvFileSystem::GetInstance()
{
    // Built on the first call, which C++ makes thread-safe, and shared by the callers.
    static QvFileSystem instance;
    return &instance;
}

void QvFileSystem::Release(QvFileSystem*& fileSystem)
{
    // Just clears the caller's pointer; the static instance lives on for other users.
    fileSystem = nullptr;
}

bool QvFileSystem::FileExists(const QvStringEx& path) const
{
    struct stat info {};
    // Whatever exists and is no folder counts, a device or FIFO included. Links are followed, so a
    // link with no target does not exist here.
    return ::stat(path, &info) == 0 && !S_ISDIR(info.st_mode);
}

bool QvFileSystem::DirExists(const QvStringEx& path) const
{
    return IsFolder(path);
}

QvResult QvFileSystem::FixAndVerifyPath(QvStringEx& path, bool removeTerminator) const
{
    std::string text(Bytes(path));
    // A file URL is decoded first, so the checks below see a plain path.
    if (text.rfind("file://", 0) == 0) {
        std::optional<std::string> decoded = qvfs::DecodeFileUrl(text);
        if (!decoded)
            return kQvFsErrBadPath;
        text = std::move(*decoded);
    }
    // realpath would resolve a relative path against the current directory, so such paths are
    // refused before it.
    if (text.empty() || text.front() != '/')
        return kQvFsErrBadPath;
    // With a null buffer realpath allocates the result by malloc, which is why free is the
    // deleter. A path that fails with ENOENT is kept as written, so the name of a file yet to be
    // created passes, with its links and ".." unresolved.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr), &std::free);
    if (resolved)
        text = resolved.get();
    else if (errno != ENOENT)
        return kQvFsErrBadPath;
    QvStringEx fixed(text.c_str());
    // The size test protects the root: "/" without its terminator would be empty.
    if (removeTerminator && text.size() >= 2)
        QvFilePath::VerifyPathTerminator(fixed, false);
    // Assigned last, so a refused path is left as the caller gave it.
    path = std::move(fixed);
    return kQvOK;
}

QvResult QvFileSystem::MakeFullPath(QvStringEx& path) const
{
    return FixAndVerifyPath(path, false);
}

QvResult QvFileSystem::GetFileAttrs(const QvStringEx& path, u32* attrs) const
{
    if (attrs == nullptr)
        return kQvErrInvalidParameter;
    *attrs = 0;
    // Works on a copy, so the caller's path is not rewritten to its resolved form.
    QvStringEx fixed(path);
    if (const QvResult result = FixAndVerifyPath(fixed, false); QvFailed(result))
        return result;
    struct stat info {};
    if (::stat(fixed, &info) != 0 || S_ISDIR(info.st_mode))
        return kQvFsErrNotFound;
    // Bit 0 means read-only, judged by the owner's mode bits and not by what this process may do:
    // 0444 sets it, 0644 does not, and 0200, unreadable for the owner, does not either.
    if ((info.st_mode & S_IRUSR) != 0 && (info.st_mode & S_IWUSR) == 0)
        *attrs |= 1;
    return kQvOK;
}

QvResult QvFileSystem::GetSpecialDir(QvFS_TYPE type, QvFS_DOMAIN domain, QvStringEx& path) const
{
    // Cleared first, so a failing call leaves an empty path and not an old one.
    path = "";
    const bool local = domain == kLocalDomain;
    qvfs::SpecialFolder folder = qvfs::SpecialFolder::kUserTemporaryItems;
    switch (type) {
    case kTemporaryItems:
        // No shared temporary folder is used: the machine's is the user's own.
        break;
    case kApplicationSupport:
        folder = local ? qvfs::SpecialFolder::kMachineApplicationSupport : qvfs::SpecialFolder::kUserApplicationSupport;
        break;
    case kDocuments:
        if (local)
            return kQvErrNotImplemented;
        folder = qvfs::SpecialFolder::kUserDocuments;
        break;
    default:
        return kQvErrInvalidParameter;
    }
    const bool userDatabaseOnly = (PzCore::GetInitFlags() & PzCore::kFolderDefaultsFromUserDatabase) != 0;
    const std::string found = qvfs::SpecialFolderPath(folder, qvfs::CurrentFolderSources(userDatabaseOnly));
    if (found.empty())
        return kQvFsErrNotFound;
    // The folder is made on demand with mode 0700, open to its owner only, and the path is handed
    // out after that has worked.
    if (const int error = qvfs::MakeFolderTree(found, 0700); error != 0)
        return FsError(error);
    path = found.c_str();
    return kQvOK;
}

QvResult QvFileSystem::GetTempFilePath(const QvStringEx& folder, const QvStringEx& prefix, QvStringEx& path) const
{
    if (const QvResult result = QvFilePath::VerifyName(prefix); QvFailed(result))
        return result;
    // Happens before folder and prefix are copied, so path must be a different string object from
    // both.
    path = "";
    QvStringEx base(folder);
    if (base.IsEmpty()) {
        if (const QvResult result = GetSpecialDir(kTemporaryItems, kUserDomain, base); QvFailed(result))
            return result;
    }
    if (const QvResult result = FixAndVerifyPath(base, true); QvFailed(result))
        return result;
    if (!IsFolder(base))
        return kQvFsErrNotFound;

    const std::string stem = Join(Bytes(base), Bytes(prefix));
    // O_EXCL makes testing and creating one step, so two processes cannot receive the same name. A
    // taken name moves on to the next counter, while another error ends the search. The empty file
    // stays in place and holds the name for the caller.
    for (int counter = 0; counter < kTempCounters; ++counter) {
        const std::string candidate = CounterName(stem, counter);
        const int descriptor =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            if (errno == EEXIST)
                continue;
            return FsError(errno);
        }
        // The umask may have taken the owner's bits.
        const int error = ::fchmod(descriptor, 0600) == 0 ? 0 : errno;
        ::close(descriptor);
        // A file whose mode could not be set is removed again, so a failed call leaves nothing
        // behind.
        if (error != 0) {
            ::unlink(candidate.c_str());
            return FsError(error);
        }
        path = candidate.c_str();
        return kQvOK;
    }
    // Reached when the 10000 names for this prefix are taken.
    return kQvFileErrExists;
}

QvResult QvFileSystem::DelFile(const QvStringEx& path) const
{
    bool isFolder = false;
    if (const int error = EntryKind(path, isFolder); error != 0)
        return FsError(error);
    if (isFolder)
        return kQvFsErrNotFound;
    // Removes the entry itself; for a link that is the link.
    return ::unlink(path) == 0 ? kQvOK : FsError(errno);
}

QvResult QvFileSystem::MvFile(const QvStringEx& path, const QvStringEx& folder) const
{
    if (const QvResult result = CheckMoveEnds(path, folder); QvFailed(result))
        return result;
    // The file keeps its name: "/a/x.txt" moved to "/b" becomes "/b/x.txt".
    const std::string destination = Join(Bytes(folder), LastPart(Bytes(path)));
    const qvfs::MoveOutcome outcome = qvfs::MoveFile(path, destination.c_str());
    // writingCopy goes along so that a failure while writing a copy can be told apart from one in
    // the move itself.
    return FsError(outcome.error, outcome.writingCopy);
}

QvResult QvFileSystem::MvFileUnderFreeName(const QvStringEx& path, const QvStringEx& folder, const QvStringEx& prefix,
                                           QvStringEx& moved) const
{
    if (const QvResult result = QvFilePath::VerifyName(prefix); QvFailed(result))
        return result;
    if (const QvResult result = CheckMoveEnds(path, folder); QvFailed(result))
        return result;
    const std::string stem = Join(Bytes(folder), Bytes(prefix));
    // Only EEXIST leads to another try. Other failures, such as a missing permission, would repeat
    // for the next name too and end the loop.
    for (int counter = 0; counter < kTempCounters; ++counter) {
        const std::string candidate = CounterName(stem, counter);
        // A name seen taken is passed over at once (a move across file
        // systems would copy the whole file first); the move itself never
        // replaces, so a name taken since is passed over too.
        struct stat taken {};
        if (::lstat(candidate.c_str(), &taken) == 0)
            continue;
        const qvfs::MoveOutcome outcome = qvfs::MoveFile(path, candidate.c_str());
        if (outcome.error == EEXIST)
            continue;
        if (outcome.error != 0)
            return FsError(outcome.error, outcome.writingCopy);
        // Set only after the move has worked; on failure moved keeps its old value.
        moved = candidate.c_str();
        return kQvOK;
    }
    return kQvFileErrExists;
}

QvResult QvFileSystem::RenameFile(const QvStringEx& path, const QvStringEx& newName) const
{
    if (const QvResult result = QvFilePath::VerifyName(newName); QvFailed(result))
        return result;
    bool isFolder = false;
    if (const int error = EntryKind(path, isFolder); error != 0)
        return FsError(error);
    if (isFolder)
        return kQvFsErrNotFound;
    // The new name is placed in the folder that holds the file. A path without '/' has the parent
    // ".", so a relative path is renamed within the current directory.
    const std::string destination = Join(ParentOf(Bytes(path)), Bytes(newName));
    return FsError(qvfs::RenameNoReplace(path, destination.c_str()));
}

QvResult QvFileSystem::MoveDir(const QvStringEx& folder, const QvStringEx& targetFolder) const
{
    bool isFolder = false;
    if (const int error = EntryKind(folder, isFolder); error != 0)
        return FsError(error);
    // The folder to move must be a real folder, but the target may be a link to one, because
    // IsFolder follows links.
    if (!isFolder || !IsFolder(targetFolder))
        return kQvFsErrNotFound;
    const std::string destination = Join(Bytes(targetFolder), LastPart(Bytes(folder)));
    // Uses a rename alone, without the copying that MvFile may fall back on between file systems.
    return FsError(qvfs::RenameNoReplace(folder, destination.c_str()));
}

QvResult QvFileSystem::RenameDir(const QvStringEx& folder, const QvStringEx& newName) const
{
    if (const QvResult result = QvFilePath::VerifyName(newName); QvFailed(result))
        return result;
    bool isFolder = false;
    if (const int error = EntryKind(folder, isFolder); error != 0)
        return FsError(error);
    if (!isFolder)
        return kQvFsErrNotFound;
    // "/a/b/" renamed to "c" gives "/a/c": ParentOf drops the terminator before it looks for the
    // last '/'.
    const std::string destination = Join(ParentOf(Bytes(folder)), Bytes(newName));
    return FsError(qvfs::RenameNoReplace(folder, destination.c_str()));
}

QvResult QvFileSystem::ReplaceFile(const QvStringEx& tempPath, const QvStringEx& targetPath) const
{
    // Makes no checks of its own here; qvfs::ReplaceFile decides what is accepted and its errno is
    // translated.
    return FsError(qvfs::ReplaceFile(tempPath, targetPath));
}

QvResult QvFileSystem::CreateDir(const QvStringEx& parentFolder, const QvStringEx& name) const
{
    if (const QvResult result = QvFilePath::VerifyName(name); QvFailed(result))
        return result;
    if (!IsFolder(parentFolder))
        return kQvFsErrNotFound;
    const std::string folder = Join(Bytes(parentFolder), Bytes(name));
    // Makes one level only, with mode 0777 less the umask. An entry already there is an error
    // (EEXIST), which is why CreateDirTree tests for a folder first.
    return ::mkdir(folder.c_str(), 0777) == 0 ? kQvOK : FsError(errno);
}

QvResult QvFileSystem::CreateDirTree(const QvStringEx& path) const
{
    const std::string_view text = Bytes(path);
    // PATH_MAX counts the terminating zero, so a text of exactly that length is already too long.
    if (text.empty() || text.front() != '/' || text.size() >= PATH_MAX)
        return kQvFsErrBadPath;
    // Check every name before creating anything, so that a name the system
    // refuses leaves no half-made tree.
    for (std::size_t start = 1; start < text.size();) {
        // find gives npos for the last name, and min turns that into the end of the text. Doubled
        // slashes yield empty names, which pass.
        const std::size_t end = std::min(text.find('/', start), text.size());
        if (end - start > NAME_MAX)
            return kQvFsErrBadPath;
        start = end + 1;
    }
    // Stops at the end of each name and skips repeated or trailing slashes. "/a//b/" tries the
    // prefixes "/a" and "/a//b"; "/" alone tries none and succeeds.
    for (std::size_t end = 1; end <= text.size(); ++end) {
        if ((end < text.size() && text[end] != '/') || text[end - 1] == '/')
            continue;
        const std::string prefix(text.substr(0, end));
        if (IsFolder(prefix.c_str()))
            continue;
        const QvStringEx parent(ParentOf(prefix).c_str());
        const QvStringEx name(std::string(LastPart(prefix)).c_str());
        // The parent exists by now, as prefixes grow from left to right. A failure here, such as a
        // missing permission, leaves the folders made so far in place.
        if (const QvResult result = CreateDir(parent, name); QvFailed(result))
            return result;
    }
    return kQvOK;
}

QvResult QvFileSystem::EnumDir(const QvStringEx& folder, bool recursive, EnumCallback callback,
                               void* context) const
{
    if (callback == nullptr)
        return kQvErrInvalidParameter;
    // Checked here so that a path that is missing or no folder gets one plain answer before the
    // walk starts.
    if (!IsFolder(folder))
        return kQvFsErrNotFound;
    FolderWalk walk(recursive, callback, context);
    // The top folder may be a link, which isTop allows. Paths given to the callback start with
    // folder as the caller wrote it, so a relative folder yields relative paths.
    return walk.Walk(std::string(Bytes(folder)), true);
}
