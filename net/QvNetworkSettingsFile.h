// The network object's per-user settings file, "QvNetworkSettings.xml" in
// $XDG_CONFIG_HOME/Quorvel/ (default ~/.config/Quorvel/): an XML property
// list. It holds the proxy user's name under "ProxyUser"; the password lives
// in the credential store. An older file may still hold the password as the
// text "ProxyAuth", which is read so that it can be moved. Used from the
// main thread.
#pragma once

#include "QvStringEx.h"

#include <optional>

class QvNetworkSettingsFile {
public:
    // A file with a longer "ProxyUser" or "ProxyAuth" text is not used.
    static constexpr u32 kMaxTextBytes = 1023;

    struct Contents {
        QvStringEx proxyUser;                 // empty when the file has none
        std::optional<QvStringEx> proxyAuth;  // an older file's password
    };

    // The file of the user this process runs for; its path is empty when
    // there is no home folder.
    static QvNetworkSettingsFile ForCurrentUser();

    explicit QvNetworkSettingsFile(const QvStringEx& path) : path(path) {}

    const QvStringEx& Path() const { return path; }
    // False when the file is missing, unreadable, not such a property list
    // or holds a text over the limit; a file (or folder) there that cannot
    // be used is named in a level-2 trace.
    bool Read(Contents& contents) const;
    // Saves a file holding only "ProxyUser": written whole to a temporary
    // file (mode 0600) in the same folder, which is made with its missing
    // parents at 0700, flushed and renamed over the old file, so the old file
    // survives any failure.
    [[nodiscard]] QvResult Write(const QvStringEx& proxyUser) const;

private:
    void TraceUnusable() const;

    QvStringEx path;
};
