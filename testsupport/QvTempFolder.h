// Scratch folders for tests. QvTempFolder makes a fresh folder with mkdtemp
// under $TMPDIR (else /tmp) and removes it with everything in it when it goes.
// QvTempHome also points HOME at a fresh folder, with the XDG base-folder
// variables set below it or unset, and restores the environment afterwards.
// Used on the test's main thread, while no other thread reads the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QvTempFolder {
public:
    QvTempFolder();
    ~QvTempFolder();
    QvTempFolder(const QvTempFolder&) = delete;
    QvTempFolder& operator=(const QvTempFolder&) = delete;

    const std::string& Path() const { return path; }
    // Path() + "/" + relative.
    std::string operator/(std::string_view relative) const;

private:
    std::string path;
};

class QvTempHome {
public:
    enum class Xdg { kSet, kUnset };

    // With kSet: XDG_CACHE_HOME, XDG_DATA_HOME and XDG_CONFIG_HOME name
    // "xdg-cache", "xdg-data" and "xdg-config" below the home, not made yet.
    explicit QvTempHome(Xdg xdg);
    ~QvTempHome();
    QvTempHome(const QvTempHome&) = delete;
    QvTempHome& operator=(const QvTempHome&) = delete;

    const std::string& Home() const { return folder.Path(); }
    std::string operator/(std::string_view relative) const { return folder / relative; }

private:
    void Set(const char* name, const std::optional<std::string>& value);

    QvTempFolder folder;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Writes text to a file, replacing it; false on failure.
bool QvWriteTestFile(const std::string& path, std::string_view text);
// The whole content of a file; nothing when it cannot be read.
std::optional<std::string> QvReadTestFile(const std::string& path);
