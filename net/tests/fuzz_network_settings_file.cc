// Reads arbitrary bytes as the network settings file. Checks: the texts read
// stay within the limit; a user name read is written back as a file that
// reads as that name alone, with no older password left in it.
// The file lives in a scratch folder in memory (/dev/shm where there is one),
// since every write is flushed to its disk.
#include "QvNetworkSettingsFile.h"
#include "QvTrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "settings file property broken: %s\n", what);
        std::abort();
    }
}

// A folder of its own for the process's runs, removed at exit.
class ScratchFolder {
public:
    ScratchFolder()
    {
        const char* parent = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::getenv("TMPDIR");
        std::string pattern = std::string(parent != nullptr ? parent : "/tmp") + "/qv-fuzz-settings-XXXXXX";
        Check(::mkdtemp(pattern.data()) != nullptr, "a scratch folder can be made");
        path = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string path;
};

const std::string& SettingsPath()
{
    static const ScratchFolder folder;
    static const std::string path = folder.path + "/QvNetworkSettings.xml";
    return path;
}

// One write: a short one to a file in memory would be a fault of its own.
// (Through stdio, each run would take and fill a buffer as well.)
void WriteWhole(const std::string& path, const u8* data, size_t size)
{
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(descriptor >= 0 && ::write(descriptor, data, size) == ssize_t(size) && ::close(descriptor) == 0,
          "the settings file can be written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    QvSetConsoleTrace(false);
    const QvNetworkSettingsFile file(SettingsPath().c_str());
    WriteWhole(SettingsPath(), data, size);
    QvNetworkSettingsFile::Contents contents;
    if (!file.Read(contents))
        return 0;
    Check(contents.proxyUser.LengthBytes() <= QvNetworkSettingsFile::kMaxTextBytes &&
              (!contents.proxyAuth || contents.proxyAuth->LengthBytes() <= QvNetworkSettingsFile::kMaxTextBytes),
          "the texts read stay within the limit");

    Check(QvSucceeded(file.Write(contents.proxyUser)), "a user name read can be written");
    QvNetworkSettingsFile::Contents again;
    Check(file.Read(again), "a written file reads");
    Check(again.proxyUser == contents.proxyUser && !again.proxyAuth, "a written file holds the user name alone");
    return 0;
}
