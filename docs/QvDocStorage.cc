#include "QvDocStorage.h"

#include "QvFile.h"
#include "QvFileSystem.h"
#include "fs/QvFsResults.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace {

constexpr mode_t kPermissionBits = 0777;
// Used when the kernel does not report the umask.
constexpr mode_t kCommonUmask = 022;

// The umask from /proc/self/status: reading it with umask() would change it
// for every other thread for a moment.
mode_t CurrentUmask()
{
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr)
        return kCommonUmask;
    char line[256];
    unsigned mask = kCommonUmask;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "Umask: %o", &mask) == 1)
            break;
    }
    std::fclose(status);
    return static_cast<mode_t>(mask) & 0777;
}

[[nodiscard]] QvResult ModeError(int error)
{
    return qvfs::FileSystemResultFromErrno(error);
}

}  // namespace

QvDocStorage& QvDocStorage::Instance()
{
    static QvDocStorage storage;
    return storage;
}

QvResult QvDocStorage::CreateTemporary(const QvStringEx& folder, QvStringEx& path)
{
    return QvFileSystem::GetInstance()->GetTempFilePath(folder, "temp", path);
}

std::unique_ptr<IQvFile> QvDocStorage::MakeStream(const QvStringEx& path)
{
    return std::make_unique<QvFile>(path);
}

QvResult QvDocStorage::MatchPermissions(const QvStringEx& path, const QvStringEx& target)
{
    struct stat info {};
    mode_t mode = 0;
    if (::stat(target, &info) == 0)
        mode = info.st_mode & kPermissionBits;
    else if (errno == ENOENT)
        mode = 0666 & ~CurrentUmask();
    else
        return ModeError(errno);
    return ::chmod(path, mode) == 0 ? kQvOK : ModeError(errno);
}

QvResult QvDocStorage::Replace(const QvStringEx& temporary, const QvStringEx& target)
{
    return QvFileSystem::GetInstance()->ReplaceFile(temporary, target);
}

void QvDocStorage::Remove(const QvStringEx& path)
{
    // A failed save reports its own cause; a leftover it cannot delete adds none.
    static_cast<void>(QvFileSystem::GetInstance()->DelFile(path));
}
