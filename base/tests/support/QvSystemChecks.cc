/*
 * Wraps given entries in a property list and finds this process's direct children by scanning
 * /proc. The scan takes each numeric folder, reads its stat text and keeps the pid when the parent
 * field equals getpid(). A process that ends during the scan gives empty text and is passed over.
 */
#include "QvSystemChecks.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

// The first line of a /proc file; empty when the process has gone meanwhile.
std::string ReadProcLine(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    char buffer[1024];
    const ssize_t got = ::read(descriptor, buffer, sizeof buffer - 1);
    ::close(descriptor);
    return got > 0 ? std::string(buffer, size_t(got)) : std::string();
}

}  // namespace

std::string Plist(const std::string& entries)
{
    // The entries go in as they are, without escaping, so callers pass finished XML.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
           "</dict>\n</plist>\n";
}

std::vector<pid_t> ChildProcesses()
{
    std::vector<pid_t> children;
    const auto close = [](DIR* folder) { ::closedir(folder); };
    std::unique_ptr<DIR, decltype(close)> proc(::opendir("/proc"), close);
    if (!proc)
        return children;
    while (const dirent* entry = ::readdir(proc.get())) {
        // Names that don't start with a number, such as "self" or "..", give 0 and are skipped.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        const std::string stat = ReadProcLine("/proc/" + std::string(entry->d_name) + "/stat");
        // The program name stands in parentheses and may itself hold spaces or ")", so the fields
        // are counted from the last one: "12 (a) b) S 7" leaves " S 7", state S and parent 7.
        const size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(nameEnd + 1));
        std::string state;
        pid_t parent = 0;
        if (fields >> state >> parent && parent == ::getpid())
            children.push_back(pid);
    }
    return children;
}
