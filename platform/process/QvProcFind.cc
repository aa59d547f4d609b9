/*
 * Finds executable files by name along PATH, by a path given as it is, or below a given folder.
 * Each way ends in the same test, and the two searches return the path found or nothing.
 * FindProgram follows symbolic links, while ExecutableBelow resolves them in the root alone and
 * refuses them beneath it.
 */
#include "process/QvProcFind.h"

#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace qvproc {

namespace {

constexpr std::string_view kDefaultSearchPath = "/usr/local/bin:/usr/bin:/bin";

bool IsExecutableFile(const struct stat& info, const std::string& path)
{
    // The file type is tested too because access also grants X_OK for a folder that may be
    // searched.
    return S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

bool IsRegularExecutable(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && IsExecutableFile(info, path);
}

std::optional<std::string> FindProgram(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    // A name with a slash skips PATH, so "bin/tool" is taken relative to the working directory.
    if (name.find('/') != std::string_view::npos) {
        std::string path(name);
        return IsRegularExecutable(path) ? std::optional(path) : std::nullopt;
    }
    const char* variable = std::getenv("PATH");
    // Only an unset PATH gets the default; one set to an empty string has no folders and finds
    // nothing.
    std::string_view folders = variable != nullptr ? std::string_view(variable) : kDefaultSearchPath;
    while (!folders.empty()) {
        const std::size_t colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        folders.remove_prefix(colon == std::string_view::npos ? folders.size() : colon + 1);
        // Empty and relative entries would make the result depend on the working directory.
        if (folder.empty() || folder.front() != '/')
            continue;
        std::string candidate(folder);
        if (candidate.back() != '/')
            candidate += '/';
        candidate += name;
        if (IsRegularExecutable(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> ExecutableBelow(const std::string& root, std::string_view relative)
{
    // With a null buffer realpath allocates the result by malloc, hence the free; it returns null
    // if the root does not exist.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(root.c_str(), nullptr), &std::free);
    if (!resolved || relative.empty())
        return std::nullopt;
    std::string path(resolved.get());
    // For "bin/tool" the first round requires bin to be a folder, the second requires tool to be
    // an executable file.
    for (;;) {
        const std::size_t slash = relative.find('/');
        const std::string_view component = relative.substr(0, slash);
        // An empty component comes from a leading, doubled or trailing slash; ".." would climb out
        // of the root.
        if (component.empty() || component == "." || component == "..")
            return std::nullopt;
        if (path.back() != '/')
            path += '/';
        path += component;
        struct stat info {};
        // lstat describes a link itself, which is neither a regular file nor a folder, so both
        // checks below turn it down.
        if (::lstat(path.c_str(), &info) != 0)
            return std::nullopt;
        if (slash == std::string_view::npos)
            return IsExecutableFile(info, path) ? std::optional(path) : std::nullopt;
        if (!S_ISDIR(info.st_mode))
            return std::nullopt;
        relative.remove_prefix(slash + 1);
    }
}

}  // namespace qvproc
