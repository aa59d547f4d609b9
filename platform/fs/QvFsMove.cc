/*
 * Moves directory entries by trying the strictest system call first and falling back according to
 * the errno it gives. RenameNoReplace goes from renameat2 to link and unlink, and from there to a
 * tested plain rename. MoveFile calls it and turns to a copy on EXDEV alone; the copy uses it
 * again to take its final name. ReplaceFile stands apart and uses the plain, overwriting rename.
 */
#include "fs/QvFsMove.h"

#include "fs/QvFsDescriptor.h"
#include "fs/QvFsFaults.h"
#include "fs/QvFsIo.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qvfs {

namespace {

struct PathParts {
    std::string folder;  // "." when the path has no '/'
    std::string_view name;
};

// Cuts at the last '/': "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and "a/" gives "a" with
// an empty name. The name is a view into path, which must outlive it.
PathParts Split(const char* path)
{
    const std::string_view text(path);
    const auto slash = text.rfind('/');
    if (slash == std::string_view::npos)
        return {".", text};
    return {slash == 0 ? std::string("/") : std::string(text.substr(0, slash)), text.substr(slash + 1)};
}

bool SameObject(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when both paths name one entry: the same name in the same folder.
bool SameEntry(const char* from, const char* to)
{
    const PathParts a = Split(from);
    const PathParts b = Split(to);
    if (a.name.empty() || a.name != b.name)
        return false;
    struct stat folderA {};
    struct stat folderB {};
    // stat follows links, so two spellings of one folder compare equal. Comparing the entries
    // themselves would also match two hard links of one file, which are different names.
    return ::stat(a.folder.c_str(), &folderA) == 0 && ::stat(b.folder.c_str(), &folderB) == 0 &&
           SameObject(folderA, folderB);
}

// Unlinks a path on scope exit unless kept.
class RemoveOnExit {
public:
    explicit RemoveOnExit(std::string path) : path(std::move(path)) {}
    ~RemoveOnExit()
    {
        if (!path.empty())
            ::unlink(path.c_str());
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
    void Keep() { path.clear(); }

private:
    std::string path;
};

int FlushFolder(const std::string& folder)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    DescriptorGuard guard(descriptor);
    // Some file systems cannot flush a folder; their entries need no flush.
    if (::fsync(descriptor) != 0 && errno != EINVAL)
        return errno;
    return 0;
}

int PlainRenameIfAbsent(const char* from, const char* to)
{
    struct stat target {};
    if (::lstat(to, &target) == 0)
        return SameEntry(from, to) ? 0 : EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::rename(from, to) == 0 ? 0 : errno;
}

int LinkThenUnlink(const char* from, const char* to)
{
    if (::link(from, to) != 0) {
        const int error = errno;
        if (error == EEXIST)
            return SameEntry(from, to) ? 0 : EEXIST;
        if (error == EPERM || error == EOPNOTSUPP || error == EMLINK)
            return PlainRenameIfAbsent(from, to);
        return error;
    }
    if (::unlink(from) != 0) {
        // The unlink below may change errno. Taking the new name away again leaves the file under
        // its old name alone.
        const int error = errno;
        ::unlink(to);
        return error;
    }
    return 0;
}

MoveOutcome CopyThenRemove(const char* from, const char* to)
{
    // O_NOFOLLOW turns a link into ELOOP, answered as EXDEV like the other kinds that are not
    // regular files, and O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    const int source = ::open(from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (source < 0)
        return {errno == ELOOP ? EXDEV : errno};
    DescriptorGuard sourceGuard(source);
    struct stat sourceInfo {};
    if (::fstat(source, &sourceInfo) != 0)
        return {errno};
    if (!S_ISREG(sourceInfo.st_mode))
        return {EXDEV};
    // Spares a copy that could not be placed. The name may still appear during the copy; the
    // rename below settles that case.
    struct stat existing {};
    if (::lstat(to, &existing) == 0)
        return {EEXIST};
    if (errno != ENOENT)
        return {errno};

    const std::string targetFolder = Split(to).folder;
    std::string temporary = targetFolder + "/.qvmove-XXXXXX";
    const int target = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (target < 0)
        return {errno, true};
    DescriptorGuard targetGuard(target);
    RemoveOnExit removeCopy(temporary);
    if (::fchmod(target, sourceInfo.st_mode & 07777) != 0)
        return {errno, true};

    std::vector<char> buffer(256 * 1024);
    for (std::int64_t offset = 0;;) {
        // ReadAt fills the buffer except at the end: 600 KiB arrives as 262,144, 262,144 and
        // 90,112 bytes, then 0 ends the loop.
        const Transfer read = ReadAt(source, buffer.data(), buffer.size(), offset);
        if (read.error != 0)
            return {read.error};
        if (read.bytes == 0)
            break;
        const Transfer written = WriteAt(target, buffer.data(), read.bytes, offset);
        if (written.error != 0)
            return {written.error, true};
        offset += static_cast<std::int64_t>(read.bytes);
    }
    if (::fsync(target) != 0)
        return {errno, true};
    // Closing can report a late write error, so it comes before the copy gets its name.
    if (const int error = targetGuard.Close(); error != 0)
        return {error, true};

    if (const int error = RenameNoReplace(temporary.c_str(), to); error != 0)
        return {error};
    // The temporary name is gone now. From here a second guard watches the placed copy until the
    // source is removed.
    removeCopy.Keep();
    RemoveOnExit removePlaced(to);
    if (const int error = FlushFolder(targetFolder); error != 0)
        return {error, true};
    if (::unlink(from) != 0)
        return {errno};
    removePlaced.Keep();
    return {};
}

}  // namespace

int RenameNoReplace(const char* from, const char* to)
{
    // An injected errno takes the place of the system call's own and passes through the same
    // fallbacks.
    int error = RenameFault(from, to);
    if (error == 0) {
        if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
            return 0;
        error = errno;
    }
    if (error == EEXIST)
        return SameEntry(from, to) ? 0 : EEXIST;
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
        return LinkThenUnlink(from, to);
    return error;
}

MoveOutcome MoveFile(const char* from, const char* to)
{
    const int error = RenameNoReplace(from, to);
    if (error != EXDEV)
        return {error};
    return CopyThenRemove(from, to);
}

int ReplaceFile(const char* from, const char* to)
{
    struct stat info {};
    if (::lstat(from, &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return EISDIR;
    struct stat fromFolder {};
    struct stat toFolder {};
    const PathParts fromParts = Split(from);
    const PathParts toParts = Split(to);
    // One shared folder keeps the rename inside one file system and lets a single folder flush
    // cover both names.
    if (::stat(fromParts.folder.c_str(), &fromFolder) != 0 || ::stat(toParts.folder.c_str(), &toFolder) != 0)
        return errno;
    if (!SameObject(fromFolder, toFolder) || toParts.name.empty())
        return EINVAL;

    const int descriptor = ::open(from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return errno;
    DescriptorGuard guard(descriptor);
    // The contents go to disk before the name moves; otherwise a crash could leave the target name
    // on a file whose data never arrived.
    if (::fsync(descriptor) != 0)
        return errno;
    if (const int error = guard.Close(); error != 0)
        return error;
    if (const int error = RenameFault(from, to); error != 0)
        return error;
    if (::rename(from, to) != 0)
        return errno;
    // An error from this flush comes after the rename, so the target name already stands for the
    // new file.
    return FlushFolder(toParts.folder);
}

}  // namespace qvfs
