#include "fs/QvFsFolders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qvfs {

namespace {

constexpr std::string_view kDocumentsKey = "XDG_DOCUMENTS_DIR=";
constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;

std::string AbsoluteOrEmpty(const char* value)
{
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// base + "/" + rest, without doubling a '/' that base already ends with.
std::string Join(std::string_view base, std::string_view rest)
{
    std::string path(base);
    if (path.empty() || path.back() != '/')
        path += '/';
    path += rest;
    return path;
}

std::string HomeFromUserDatabase()
{
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    for (;;) {
        struct passwd record {};
        struct passwd* found = nullptr;
        const int error = ::getpwuid_r(::geteuid(), &record, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr)
            return {};
        return AbsoluteOrEmpty(found->pw_dir);
    }
}

// At most kMaxUserDirsBytes of the file; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    std::string text;
    struct stat info {};
    if (::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode)) {
        char piece[4096];
        while (text.size() < kMaxUserDirsBytes) {
            const ssize_t n = ::read(descriptor, piece, sizeof piece);
            if (n > 0)
                text.append(piece, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
    }
    ::close(descriptor);
    return text;
}

// The text between the quotes of a shell double-quoted value, with its
// backslash escapes undone; nothing when the quotes are missing.
std::optional<std::string> Unquote(std::string_view value)
{
    if (value.empty() || value.front() != '"')
        return std::nullopt;
    std::string text;
    for (std::size_t i = 1; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '"')
            return text;
        if (c == '\\' && i + 1 < value.size())
            text += value[++i];
        else
            text += c;
    }
    return std::nullopt;
}

}  // namespace

FolderSources CurrentFolderSources(bool userDatabaseOnly)
{
    FolderSources sources;
    if (userDatabaseOnly) {
        sources.home = HomeFromUserDatabase();
        sources.readUserDirs = false;
        return sources;
    }
    sources.home = AbsoluteOrEmpty(std::getenv("HOME"));
    if (sources.home.empty())
        sources.home = HomeFromUserDatabase();
    sources.cacheHome = AbsoluteOrEmpty(std::getenv("XDG_CACHE_HOME"));
    sources.dataHome = AbsoluteOrEmpty(std::getenv("XDG_DATA_HOME"));
    sources.configHome = AbsoluteOrEmpty(std::getenv("XDG_CONFIG_HOME"));
    return sources;
}

std::string SpecialFolderPath(SpecialFolder folder, const FolderSources& sources)
{
    if (folder == SpecialFolder::kMachineApplicationSupport)
        return "/usr/local/share";
    if (sources.home.empty())
        return {};
    switch (folder) {
    case SpecialFolder::kUserTemporaryItems: {
        const std::string cache = sources.cacheHome.empty() ? Join(sources.home, ".cache") : sources.cacheHome;
        return Join(cache, "Quorvel/TemporaryItems");
    }
    case SpecialFolder::kUserApplicationSupport:
        return sources.dataHome.empty() ? Join(sources.home, ".local/share") : sources.dataHome;
    case SpecialFolder::kUserDocuments:
        if (sources.readUserDirs) {
            const std::string config =
                sources.configHome.empty() ? Join(sources.home, ".config") : sources.configHome;
            if (auto documents = DocumentsFromUserDirs(ReadSmallFile(Join(config, "user-dirs.dirs")), sources.home))
                return *documents;
        }
        return Join(sources.home, "Documents");
    case SpecialFolder::kMachineApplicationSupport:
        break;
    }
    return {};
}

std::optional<std::string> DocumentsFromUserDirs(std::string_view text, std::string_view home)
{
    std::optional<std::string_view> last;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            continue;
        line.remove_prefix(start);
        if (line.substr(0, kDocumentsKey.size()) == kDocumentsKey)
            last = line.substr(kDocumentsKey.size());
    }
    if (!last)
        return std::nullopt;
    const std::optional<std::string> value = Unquote(*last);
    if (!value || value->empty() || value->find('\0') != std::string::npos)
        return std::nullopt;
    std::string path;
    if (value->front() == '/') {
        path = *value;
    } else if (value->rfind("$HOME", 0) == 0 && (value->size() == 5 || (*value)[5] == '/')) {
        if (home.empty())
            return std::nullopt;
        path = std::string(home) + value->substr(5);
    } else {
        return std::nullopt;
    }
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

int MakeFolderTree(const std::string& path, unsigned mode)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    for (std::size_t end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/')
            continue;
        if (path[end - 1] == '/')
            continue;
        const std::string prefix = path.substr(0, end);
        if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) == 0) {
            // The umask may have taken bits away.
            if (::chmod(prefix.c_str(), static_cast<mode_t>(mode)) != 0)
                return errno;
            continue;
        }
        if (errno != EEXIST)
            return errno;
        if (::stat(prefix.c_str(), &info) != 0)
            return errno;
        if (!S_ISDIR(info.st_mode))
            return ENOTDIR;
    }
    return 0;
}

}  // namespace qvfs
