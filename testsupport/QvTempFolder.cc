/*
 * Makes private scratch folders and a temporary home for tests, and undoes both when their objects
 * go. The home object keeps a folder as a member and notes each variable's old value before
 * changing it. Its destructor body puts the environment back first; the folder is removed after
 * that, as the member is destroyed last.
 */
#include "QvTempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

namespace {

// Gives the owner every right again, so that a test that took some away
// cannot keep its folder from being removed.
void RestoreOwnerRights(const std::string& root)
{
    std::error_code ignored;
    ::chmod(root.c_str(), 0700);
    // A folder is given its rights while the iterator stands on it, before the next increment
    // opens it, so even a folder with no rights can be entered. Links are passed over, as chmod
    // would change their target.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            ::chmod(it->path().c_str(), 0700);
    }
}

}  // namespace

QvTempFolder::QvTempFolder()
{
    const char* base = std::getenv("TMPDIR");
    // A TMPDIR of /var/tmp gives /var/tmp/qvtest-XXXXXX; an unset, empty or relative one falls
    // back to /tmp. mkdtemp then overwrites the six X in this string.
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/qvtest-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + pattern);
    path = pattern;
}

QvTempFolder::~QvTempFolder()
{
    std::error_code ignored;
    RestoreOwnerRights(path);
    std::filesystem::remove_all(path, ignored);
}

std::string QvTempFolder::operator/(std::string_view relative) const
{
    return path + "/" + std::string(relative);
}

QvTempHome::QvTempHome(Xdg xdg)
{
    const bool set = xdg == Xdg::kSet;
    Set("HOME", folder.Path());
    Set("XDG_CACHE_HOME", set ? std::optional(folder / "xdg-cache") : std::nullopt);
    Set("XDG_DATA_HOME", set ? std::optional(folder / "xdg-data") : std::nullopt);
    Set("XDG_CONFIG_HOME", set ? std::optional(folder / "xdg-config") : std::nullopt);
}

QvTempHome::~QvTempHome()
{
    for (const auto& [name, value] : saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

void QvTempHome::Set(const char* name, const std::optional<std::string>& value)
{
    const char* old = std::getenv(name);
    // The old value is copied before setenv or unsetenv, which may invalidate the pointer getenv
    // returned.
    saved.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

bool QvWriteTestFile(const std::string& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

std::optional<std::string> QvReadTestFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
