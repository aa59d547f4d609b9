// Reads arbitrary bytes as the network settings file. Checks: the texts read
// stay within the limit; a user name read is written back as a file that
// reads as that name alone, with no older password left in it.
// The file lives in a scratch folder in memory (/dev/shm where there is one),
// since every write is flushed to its disk.
#include "QvNetworkSettingsFile.h"
#include "QvTrace.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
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

// The settings file in a folder of its own, made in memory where there is
// memory to make it in; the folder goes when the process ends.
class SettingsInMemory {
public:
    SettingsInMemory() : folder(MakeFolder()), path(folder + "/QvNetworkSettings.xml"), file(path.c_str()) {}
    ~SettingsInMemory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    SettingsInMemory(const SettingsInMemory&) = delete;
    SettingsInMemory& operator=(const SettingsInMemory&) = delete;

    const QvNetworkSettingsFile& File() const { return file; }

    // The file's bytes replaced in one write: a short one to a file in memory
    // would be a fault of its own. (Through stdio, each run would take and
    // fill a buffer as well.)
    void Replace(const u8* data, size_t size) const
    {
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        Check(descriptor >= 0 && ::write(descriptor, data, size) == ssize_t(size) && ::close(descriptor) == 0,
              "the settings file can be written");
    }

private:
    // <parent>/qv-fuzz-settings-<process id>. An interrupted run ends without
    // removing its folder, so the folders of processes gone are removed here.
    static std::string MakeFolder()
    {
        const std::filesystem::path parent =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        const std::string prefix = "qv-fuzz-settings-";
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(parent, ignored)) {
            const std::string name = entry.path().filename();
            if (name.starts_with(prefix) && ::kill(std::atoi(name.c_str() + prefix.size()), 0) != 0 && errno == ESRCH)
                std::filesystem::remove_all(entry.path(), ignored);
        }
        const std::filesystem::path folder = parent / (prefix + std::to_string(::getpid()));
        std::filesystem::remove_all(folder, ignored);
        Check(std::filesystem::create_directory(folder, ignored), "a folder for the settings file can be made");
        return folder;
    }

    std::string folder;
    std::string path;
    QvNetworkSettingsFile file;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    QvSetConsoleTrace(false);
    static const SettingsInMemory settings;
    settings.Replace(data, size);
    const QvNetworkSettingsFile& file = settings.File();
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
