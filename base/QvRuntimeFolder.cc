/*
 * Makes the folder first and then checks what stands at the path, so a folder made just now and
 * one found there pass the same tests.
 */
#include "QvRuntimeFolder.h"

#include "QvTrace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void TraceRefusal(const std::string& path, const char* reason)
{
    const std::string line = "Runtime folder " + path + " not used: " + reason + "\n";
    _Trace(line.c_str(), 2);
}

}  // namespace

bool QvGetRuntimeFolder(QvStringEx& folder)
{
    std::string path;
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    if (base != nullptr && base[0] == '/')
        path = std::string(base) + "/quorvel";
    else
        path = "/tmp/quorvel-" + std::to_string(geteuid());

    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        TraceRefusal(path, std::strerror(errno));
        return false;
    }
    struct stat status{};
    // lstat does not follow a symbolic link, so a link fails the folder test below even when it
    // points to a folder.
    if (lstat(path.c_str(), &status) != 0) {
        TraceRefusal(path, std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        TraceRefusal(path, "not a folder");
        return false;
    }
    if (status.st_uid != geteuid()) {
        TraceRefusal(path, "owned by another user");
        return false;
    }
    // 077 masks the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and is
    // refused.
    if ((status.st_mode & 077) != 0) {
        TraceRefusal(path, "open to group or others");
        return false;
    }
    folder = path.c_str();
    return true;
}
