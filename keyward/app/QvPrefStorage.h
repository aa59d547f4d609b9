// QvPrefStorage: the settings of one preference domain, every value a text
// under "section:entry", kept as a key file ($XDG_CONFIG_HOME/Quorvel/
// <domain>.conf, section as group and entry as key) that FlushToDisk replaces
// in one step at mode 0600. Owned by the core or the shell; every operation
// takes the store's lock, so any thread may use it.
#pragma once

#include "QvLock.h"
#include "QvStringEx.h"

#include <memory>

typedef struct _GKeyFile GKeyFile;

class QvPrefStorage {
public:
    // An empty domain is the program's own, "com.quorvel.keyward". The file
    // is read here; one that cannot be read counts as empty.
    explicit QvPrefStorage(const char* domain);
    ~QvPrefStorage();
    QvPrefStorage(const QvPrefStorage&) = delete;
    QvPrefStorage& operator=(const QvPrefStorage&) = delete;

    // False when the section, entry or value cannot be stored (not UTF-8, a
    // bracket, "=" or a line break in a name, an empty name).
    bool SetPreference(const char* section, const char* entry, const char* value);
    bool SetPreference(const char* section, const char* entry, i64 value);  // in decimal
    // out is first set to the default; a stored non-empty text replaces it
    // and answers true.
    bool GetPreference(const char* section, const char* entry, const char* defaultValue, QvStringEx& out);
    // The text read as a number (hexadecimal after "0x" or "0X", else
    // decimal; a text that does not parse reads as 0); the default when absent.
    bool GetPreference(const char* section, const char* entry, i64 defaultValue, i64& out);
    // Writes the domain's file; false, with the old file whole, on failure.
    bool FlushToDisk();
    // Removes every key of the domain (written by the next flush).
    bool ResetPrefs();

    const QvStringEx& GetFilePath() const { return fPath; }

private:
    struct KeyFileFree {
        void operator()(GKeyFile* file) const;
    };

    QvStringEx fDomain;
    QvLock fLock;
    QvStringEx fPath;  // "" when the user has no home
    std::unique_ptr<GKeyFile, KeyFileFree> fFile;
};
