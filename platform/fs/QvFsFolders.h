// The user's and the machine's special folders on Linux, found after the XDG
// base-directory and user-dirs conventions, and the making of a folder with
// its parents. Stateless; any thread, so long as no thread changes the
// environment meanwhile.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvfs {

enum class SpecialFolder {
    kUserTemporaryItems,         // $XDG_CACHE_HOME/Quorvel/TemporaryItems
    kUserApplicationSupport,     // $XDG_DATA_HOME
    kUserDocuments,              // XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents
    kMachineApplicationSupport,  // /usr/local/share
};

// Where the user's folders come from. A value that is unset or not an
// absolute path is left empty and its default below home is used.
struct FolderSources {
    std::string home;
    std::string cacheHome;   // XDG_CACHE_HOME
    std::string dataHome;    // XDG_DATA_HOME
    std::string configHome;  // XDG_CONFIG_HOME
    bool readUserDirs = true;  // look up the documents folder in user-dirs.dirs
};

// This process's sources: HOME from the environment, else the user database's
// home, and the XDG variables. With userDatabaseOnly the environment and
// user-dirs.dirs are ignored and home comes from the user database alone.
// home stays empty when there is none.
FolderSources CurrentFolderSources(bool userDatabaseOnly);

// The folder's path; empty for a user folder when sources has no home.
std::string SpecialFolderPath(SpecialFolder folder, const FolderSources& sources);

// The value of the last XDG_DOCUMENTS_DIR line of a user-dirs.dirs text, when
// it is a quoted "$HOME/..." (taken below home) or absolute path.
std::optional<std::string> DocumentsFromUserDirs(std::string_view text, std::string_view home);

// Makes the absolute folder path and every missing parent with exactly mode;
// folders already there are left as they are. Answers an errno value
// (ENOTDIR when a part of the path is not a folder).
[[nodiscard]] int MakeFolderTree(const std::string& path, unsigned mode);

}  // namespace qvfs
