/*
 * Keeps one domain's settings in a GKeyFile in memory. The constructor derives the path and loads
 * what is there, the setters and getters then touch only that copy, and FlushToDisk alone writes
 * it out, through a temporary file that takes the target's place. The number overloads go through
 * the text ones, which check the names and take the lock.
 */
#include "QvPrefStorage.h"

#include "PzCore.h"
#include "QvFile.h"
#include "QvFileSystem.h"
#include "QvLockHold.h"
#include "QvTrace.h"
#include "fs/QvFsFolders.h"
#include "fs/QvFsResults.h"

#include <glib.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kOwnDomain = "com.quorvel.keyward";

std::string ConfigFolder()
{
    // The core's init flags choose which sources give the home. With a home of "/home/u" and no
    // configHome the result is "/home/u/.config/Quorvel"; with neither it is "", which leaves the
    // store in memory only.
    const bool userDatabaseOnly = (PzCore::GetInitFlags() & PzCore::kFolderDefaultsFromUserDatabase) != 0;
    const qvfs::FolderSources sources = qvfs::CurrentFolderSources(userDatabaseOnly);
    if (!sources.configHome.empty())
        return sources.configHome + "/Quorvel";
    return sources.home.empty() ? std::string() : sources.home + "/.config/Quorvel";
}

bool IsStorableName(const char* name, const char* forbidden)
{
    if (name == nullptr || *name == 0 || !g_utf8_validate(name, -1, nullptr))
        return false;
    // The cast matters where char is signed: bytes of a multi-byte UTF-8 character would otherwise
    // be negative and count as control characters.
    for (const char* c = name; *c != 0; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || std::strchr(forbidden, *c) != nullptr)
            return false;
    return true;
}

bool IsStorableKey(const char* section, const char* entry)
{
    // The name check comes first because it rules out an empty entry, for which strlen - 1 would
    // index outside the text. Blanks at either end are refused since the key file parser trims
    // them, so the entry would not be found after a reload.
    return IsStorableName(section, "[]") && IsStorableName(entry, "[]=") && !g_ascii_isspace(entry[0]) &&
           !g_ascii_isspace(entry[std::strlen(entry) - 1]);
}

i64 ReadNumber(const char* text)
{
    // "0x1F" gives 31 and "31" gives 31; a leading zero alone stays decimal, so "010" gives 10.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return static_cast<i64>(std::strtoull(text + 2, nullptr, 16));
    return std::strtoll(text, nullptr, 10);
}

[[nodiscard]] QvResult WriteWhole(const QvStringEx& path, const char* data, size_t length)
{
    QvFile file(path);
    QvResult result = file.Open(false, 0, true, true);
    if (QvFailed(result))
        return result;
    if (file.Write(data, length) != length)
        result = file.GetLastRWError();
    // Closed even after a short write; the write's error is then the one reported, and a failed
    // close alone still fails the whole.
    const QvResult closed = file.Close();
    return QvFailed(result) ? result : closed;
}

}  // namespace

void QvPrefStorage::KeyFileFree::operator()(GKeyFile* file) const
{
    g_key_file_free(file);
}

QvPrefStorage::QvPrefStorage(const char* domain)
    : fDomain(domain == nullptr || *domain == 0 ? kOwnDomain : domain), fFile(g_key_file_new())
{
    const std::string folder = ConfigFolder();
    if (!folder.empty())
        fPath = (folder + "/" + static_cast<const char*>(fDomain) + ".conf").c_str();
    if (!fPath.IsEmpty())
        static_cast<void>(g_key_file_load_from_file(fFile.get(), fPath, G_KEY_FILE_NONE, nullptr));
}

QvPrefStorage::~QvPrefStorage() = default;

bool QvPrefStorage::SetPreference(const char* section, const char* entry, const char* value)
{
    if (!IsStorableKey(section, entry) || value == nullptr || !g_utf8_validate(value, -1, nullptr))
        return false;
    QvLockHold hold(fLock);
    g_key_file_set_string(fFile.get(), section, entry, value);
    return true;
}

bool QvPrefStorage::SetPreference(const char* section, const char* entry, i64 value)
{
    // Takes no lock here, as the text overload does.
    return SetPreference(section, entry, std::to_string(value).c_str());
}

bool QvPrefStorage::GetPreference(const char* section, const char* entry, const char* defaultValue, QvStringEx& out)
{
    out = defaultValue;
    if (!IsStorableKey(section, entry))
        return false;
    QvLockHold hold(fLock);
    gchar* text = g_key_file_get_string(fFile.get(), section, entry, nullptr);
    // An empty stored text counts as absent, so storing "" makes the default come back.
    const bool found = text != nullptr && *text != 0;
    if (found)
        out = text;
    g_free(text);
    return found;
}

bool QvPrefStorage::GetPreference(const char* section, const char* entry, i64 defaultValue, i64& out)
{
    QvStringEx text;
    out = defaultValue;
    if (!GetPreference(section, entry, std::to_string(defaultValue).c_str(), text))
        return false;
    out = ReadNumber(text);
    return true;
}

bool QvPrefStorage::FlushToDisk()
{
    QvLockHold hold(fLock);
    if (fPath.IsEmpty())
        return false;
    const std::string target(fPath);
    const std::string folder = target.substr(0, target.rfind('/'));
    if (const int error = qvfs::MakeFolderTree(folder, 0700); error != 0) {
        _Trace("Preferences: cannot make their folder\n", 2);
        return false;
    }
    QvFileSystem* fileSystem = QvFileSystem::GetInstance();
    // The temporary file lies in the target's own folder, so putting it in place stays within one
    // file system.
    QvStringEx temporary;
    if (QvFailed(fileSystem->GetTempFilePath(folder.c_str(), ".prefs-", temporary)))
        return false;
    gsize length = 0;
    gchar* data = g_key_file_to_data(fFile.get(), &length, nullptr);
    QvResult result = WriteWhole(temporary, data, length);
    g_free(data);
    if (QvSucceeded(result))
        result = fileSystem->ReplaceFile(temporary, fPath);
    if (QvFailed(result)) {
        static_cast<void>(fileSystem->DelFile(temporary));  // the old file stays as it was
        _Trace("Preferences: writing the domain's file failed\n", 2);
        return false;
    }
    return true;
}

bool QvPrefStorage::ResetPrefs()
{
    QvLockHold hold(fLock);
    // The old key file is freed by the reset; the file on disk keeps its contents until a flush.
    fFile.reset(g_key_file_new());
    return true;
}
