// QvTndrReleaseDB: the second program's reader of the maker's release list.
// At start-up it loads the cached copy (the core's folder + "default.cfg") or
// the built-in one; StartUpdate downloads the list for an account group on a
// thread of its own and replaces the cache. From the list it registers the
// supported device models and builds the software list; it also builds the
// web dispatch addresses. The core owns it; the list is rebuilt aside and
// swapped in under one lock, so other threads see the old list or the new.
#pragma once

#include "QvReleaseListElement.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QvTndrCore;

// No answer from the dispatch page within the wait.
constexpr QvResult kQvReleaseErrTimeout = QvFailureCode(0x8000204Eu);
// The core runs without a network object.
constexpr QvResult kQvReleaseErrNoNetwork = QvFailureCode(0x80002001u);
// A list whose root element is not "tandrel".
constexpr QvResult kQvReleaseErrBadRoot = QvFailureCode(0x80001019u);
// A list file over QvTndrReleaseDB::kLargestListBytes, refused unread.
constexpr QvResult kQvReleaseErrTooLarge = QvFailureCode(0x80004015u);

class QvTndrReleaseDB {
public:
    struct RELEASE {
        u32 id = 0;
        u32 date = 0;  // seconds since 1970
        QvStringEx notes;
        u32 version = 0;  // packed
        QvStringEx filename;
        QvStringEx buildString;
        u32 action = 0;
        u32 appQuit = 0;
        std::vector<u32> hardware;
    };
    struct SOFTWARE {
        QvStringEx name;
        u32 type = 0;
        std::vector<RELEASE> releases;  // highest version first
    };

    static constexpr u32 kDownloadWaitMs = 60000;

    QvTndrReleaseDB();
    ~QvTndrReleaseDB();
    QvTndrReleaseDB(const QvTndrReleaseDB&) = delete;
    QvTndrReleaseDB& operator=(const QvTndrReleaseDB&) = delete;

    // Loads the cached copy, else the built-in one; the last load's result.
    [[nodiscard]] QvResult Init(QvTndrCore* core, const char* webHost, const char* defaultListPath);
    // Ends a running download (cancelled, waited for) before the core goes.
    void Terminate();

    // Far beyond any list the server sends; a bigger file is not read into memory.
    static constexpr i64 kLargestListBytes = 16 << 20;

    // Parses a release list and swaps it in; on failure (kQvReleaseErrTooLarge
    // for a file over kLargestListBytes) the previous stays.
    [[nodiscard]] QvResult LoadXML(const QvStringEx& path);
    // 1 without starting anything while a download runs; else 0, or the
    // failure to start its thread.
    [[nodiscard]] QvResult StartUpdate(const char* group, u32 value);
    // LoadXML; a list from the server then replaces the cached copy.
    [[nodiscard]] QvResult UpdateFromFile(const QvStringEx& path, bool fromServer);
    // A web dispatch address; deviceId -1 for none.
    QvStringEx MakeTandrelURL(i32 deviceId, const char* page, u32 value, u32 flag, const char* group);
    void ResetDB();

    // The releases dated after date: their ids, and the device ids they
    // name (each once), appended in list order. Answers the releases found.
    u32 GetReleasesSince(u32 date, std::vector<u32>& releaseIds, std::vector<u32>& deviceIds);
    // The newest release date of the list; 0 without releases.
    u32 GetMostRecentReleaseDate();
    // Whether an OS id is this computer's, or (with allowGeneric) the generic
    // Mac OS X id while this computer is a named release.
    bool ValidateOSID(u32 id, bool allowGeneric) const;

    bool HasList();
    std::vector<SOFTWARE> GetSoftware();
    u32 GetOSID() const { return fOSID; }
    const QvStringEx& GetLocalPath() const { return fLocalPath; }
    // This program's OS id of a platform version code: 19 to 30 give 13 to
    // 24, any other 12.
    static u32 OwnOSId(int platformVersionCode);

private:
    struct Download;
    struct ListData {
        std::unique_ptr<QvReleaseListElement> root;
        std::vector<SOFTWARE> software;
        std::vector<u32> supported;
    };

    void ThreadStart(std::shared_ptr<Download> download);
    void Signal(u32 type, i32 code, u32 param = 0);
    void JoinEnded();  // under fThreadLock
    // The operating-system match of a list's entries with entryTag.
    bool MatchesOS(const QvReleaseListElement& list, QvReleaseTag entryTag) const;
    void BuildSoftware(const QvReleaseListElement& root, ListData& data) const;
    void BuildSupported(const QvReleaseListElement& root, ListData& data) const;
    [[nodiscard]] QvResult ReplaceCache(const QvStringEx& downloaded);

    QvTndrCore* fCore = nullptr;
    QvStringEx fLocalPath;
    u32 fOSID;
    QvStringEx fDispatchURL;
    std::mutex fDataLock;  // guards the list below
    ListData fData;
    std::mutex fThreadLock;  // guards the thread and the running download
    std::thread fThread;
    std::thread fEnded;  // a download thread that started the next one from its final event
    std::atomic<bool> fRunning{false};
    std::shared_ptr<Download> fDownload;
    QvStringEx fGroup;
    u32 fValue = 0;
};
