// QvTndrPrefs: the updater's preferences, one XML tree under the root
// "tandrel" kept in memory from start-up to exit and saved whole to
// "tandrel.prefs" in the data folder. Owned by the application object; used
// on the UI thread only.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"
#include "QvXMLObject.h"

#include <memory>

class QvTndrPrefs {
public:
    static constexpr const char* kFileName = "tandrel.prefs";
    static constexpr const char* kRootName = "tandrel";
    // An unreadable file is kept under its name with this suffix.
    static constexpr const char* kDamagedSuffix = ".damaged";

    // The values of section "main" that the application keeps.
    struct MainValues {
        bool agreementAccepted = false;
        u32 networkTimeout = 60;
    };

    QvTndrPrefs();
    ~QvTndrPrefs();
    QvTndrPrefs(const QvTndrPrefs&) = delete;
    QvTndrPrefs& operator=(const QvTndrPrefs&) = delete;

    // Reads folder + kFileName. A file that cannot be read, does not parse,
    // has another root or is over 16 MiB gives an empty tree and a level-2
    // trace; such a file is renamed to kFileName + kDamagedSuffix (replacing
    // an older one) so that the next save cannot lose it, and a second
    // level-2 trace names where it went. Records
    // appPath as the last run's path; "previous_run" and an "inet_timeout"
    // of 1 to 9999 update values.
    void Load(const QvStringEx& folder, const QvStringEx& appPath, MainValues& values);
    // Writes values into "main" and saves the tree through a temporary file
    // that replaces the old one; a failure keeps the old file and traces at
    // level 2. Nothing without a tree.
    void Save(const MainValues& values);

    // The root's first child named name, created when missing; null without a tree.
    QvXMLObject* GetSection(const char* name);
    // The root's first child named name; null when it has none or without a tree.
    QvXMLObject* FindSection(const char* name);
    bool IsLoaded() const { return root != nullptr; }
    const QvStringEx& GetPath() const { return path; }

private:
    [[nodiscard]] QvResult WriteWhole() const;
    void KeepDamagedFile() const;

    std::unique_ptr<QvXMLObject> root;
    QvStringEx path;
    QvStringEx folder;
};
