// QvTndrReleaseDB: the updater's release database. It keeps the parsed
// release list (root "tandrel"), adds computed numeric attributes to its
// elements when it loads one, builds the software list for the current
// device and this computer's operating system, and fills the known-hardware
// list (QvKnownHardware.h). It also fetches the list from the maker's web
// server, keeps the last good copy as a cache with the bundle's copy behind
// it, builds the web dispatch addresses and tells whether a newer updater is
// listed. One instance, a member of the application object; every operation
// runs on the user-interface thread, the download on a network thread.
#pragma once

#include "IQvTndrReleaseHost.h"
#include "QvArray.h"
#include "QvBitwiseMovable.h"
#include "QvStringEx.h"
#include "QvTypes.h"
#include "QvXMLObject.h"

#include <memory>

class QvFileDownload;

// No network object: the list cannot be fetched.
constexpr QvResult kQvTndrErrNoNetwork = QvFailureCode(0x80002001u);
// The list's download did not end within three times the network time-out.
constexpr QvResult kQvTndrErrListTimeout = QvFailureCode(0x8000204Eu);
// A list file over kLargestListBytes: refused before it is read.
constexpr QvResult kQvTndrErrListTooLarge = QvFailureCode(0x80004015u);

class QvTndrReleaseDB {
public:
    struct RELEASE;
    struct SOFTWARE;

    static constexpr u32 kNoDevice = 0xFFFFFFFF;
    static constexpr const char* kCacheName = "default.cfg";
    static constexpr const char* kUpdaterTitle = "Quorvel Tandrel";
    // Far beyond any list the server sends; a bigger file is not read into memory.
    static constexpr i64 kLargestListBytes = 16 << 20;

    QvTndrReleaseDB() = default;
    QvTndrReleaseDB(const QvTndrReleaseDB&) = delete;
    QvTndrReleaseDB& operator=(const QvTndrReleaseDB&) = delete;
    virtual ~QvTndrReleaseDB();

    // The application the fetch and the addresses read from; not owned.
    void SetHost(IQvTndrReleaseHost* host) { this->host = host; }

    // Empties the database, takes this computer's OS id from the platform
    // version code (QvSystemUtils::GetOSVersion, or the one given), makes
    // the dispatch base "https://" + webHost + "/dispatch/tandrel.html" and
    // clears the server-list flag; answers 0.
    [[nodiscard]] QvResult Init(const QvStringEx& webHost);
    [[nodiscard]] QvResult Init(const QvStringEx& webHost, int platformVersionCode);

    // Deletes the list, the agreement text and the software list.
    void ResetDB();

    // Reads a release list file and makes it the current list: the parser's
    // result (0 or more) on success. The file's open failure,
    // kQvTndrErrListTooLarge for a file over kLargestListBytes, or
    // kQvErrXMLNotWellFormed for text that is not well-formed XML or a root
    // other than "tandrel", leaves the previous list, software list and
    // agreement text as they were. The software list is rebuilt when a device
    // id is set; the known-hardware list is not touched.
    [[nodiscard]] QvResult LoadXML(const QvStringEx& path);

    // Fetches the list for group (null or "" for none) from the web server
    // and loads it. A list that loads replaces the cache file in one step
    // and sets the server-list flag. With fallback, a failure loads the
    // cache file, then the bundle's copy; the result is that of the last
    // load tried. Every failure leaves the list loaded before in use, and a
    // successful result rebuilds the known-hardware list. Waits for the
    // download at most 3000 ms times the network time-out, dispatching no
    // events; a download still running then is left to end on its own
    // (kQvTndrErrListTimeout). number is passed to the address builder.
    // Without a host nothing is tried: kQvTndrErrNoNetwork.
    [[nodiscard]] QvResult UpdateFromServer(const char* group, u32 number, bool fallback);
    // Loads the list file named on the command line; no cache is written,
    // the server-list flag stays. Rebuilds the known-hardware list on
    // success.
    [[nodiscard]] QvResult LoadLocalXML(const QvStringEx& path);
    // The download callback of a fetch; context is the fetch's own record.
    static void XMLDownloadCallback(QvFileDownload* download, long status, unsigned long done, unsigned long total,
                                    void* context);

    // The release id of a newer updater that the list offers for this
    // computer, 0 when none. When it answers an id, required (when given)
    // tells whether the list marks the update as required (the updater's
    // entry alone in "softwaredef_list"); else required is left alone.
    [[nodiscard]] u32 IsNewerTandrelAvailable(bool* required);

    // A dispatch address: the dispatch base and the common pairs "appid",
    // "deviceid", "usid" (when someone is logged in) and "page", then the
    // page's own. For "releases" text is the account group: "lang" always,
    // "group" when text is not empty; number is not used.
    [[nodiscard]] QvStringEx MakeTandrelURL(const char* page, u32 number, const QvStringEx& text);
    // For "download" number is the release id and value the direct flag
    // ("action" "direct", else "browser"); for "support" number is the
    // device id and value its serial number ("esn" as eight unsigned digits,
    // left out for 0). Other pages take the common pairs only.
    [[nodiscard]] QvStringEx MakeTandrelURL(const char* page, u32 number, u32 value);
    // The address as a trace line or a message may show it: the value of
    // "usid" as "*".
    static QvStringEx HideUserId(const QvStringEx& address);

    // Sets the current device (0x190015 is kept as 0x190001, the same unit)
    // and the extra device whose releases also apply (kNoDevice for none),
    // then rebuilds the software list when a list is loaded.
    void BuildLists(u32 deviceId, u32 extraDeviceId);
    // The titles with at least one release for the current or extra device
    // and this computer, ordered by type; each title's releases highest
    // version first.
    void BuildSoftwareList();
    // Fills the known-hardware list with the supported ids of the list's
    // "hardwaredef" entries for this computer; 0x30002 alone when none fits.
    void BuildHardwareList();

    // Collects the children of parent named elementName whose attribute
    // attributeName equals attributeValue in any letter case (a missing
    // attribute reads ""). Empties out first unless append is set; a null
    // parent adds nothing.
    static void GetAllElements(QvXMLObject* parent, const char* elementName, const char* attributeName,
                               const char* attributeValue, QvArray<QvXMLObject*>& out, bool append);
    // The OS match: an entry's OS id passes when it is this computer's, or
    // when it is the generic Mac OS X id, the list names Mac OS X only
    // generically (loneGeneric) and this computer is a named Mac OS X.
    bool ValidateOSID(u32 osId, bool loneGeneric) const;
    // True when the generic Mac OS X id is among the entries' "int_name" ids
    // and exactly one of them lies in the Mac OS X range.
    static bool LoneOSXIDFound(QvArray<QvXMLObject*>& entries);
    // Highest version first; equal versions compare 0.
    static i32 ReleaseSortCallback(const RELEASE& a, const RELEASE& b, void* context);
    // Ascending type; equal types compare 0.
    static i32 SoftwareSortCallback(SOFTWARE* const& a, SOFTWARE* const& b, void* context);
    // Adds the computed attribute of a "softwaredef", "version",
    // "release_date", "os" or "hw_os" element; always lets the walk descend.
    static bool FixElemCallback(QvXMLObject* element, void* context);

    // The highest "int_date" of all releases of the list, unfiltered; 0
    // without a list.
    u32 GetMostRecentReleaseDate();
    // Empties both arrays, then adds once each the nonzero id of every
    // release dated after date and the nonzero "midi_id" of its hardware.
    void GetReleasesSince(u32 date, QvArray<u32>& releaseIds, QvArray<u32>& hardwareIds);

    // Read access for the main window. Software entries stay valid until the
    // next rebuild.
    u32 GetSoftwareCount() const { return softwareList.GetCount(); }
    SOFTWARE* GetSoftware(u32 index) { return *softwareList.Get(index); }
    const QvStringEx& GetEULAText() const { return eulaText; }
    bool IsServerListLoaded() const { return serverListLoaded; }
    [[nodiscard]] QvStringEx GetCachePath() const;
    const QvStringEx& GetDispatchBase() const { return dispatchBase; }
    u32 GetCurrentDeviceId() const { return currentDeviceId; }
    u32 GetOwnOSId() const { return ownOSId; }

private:
    // True when the entryName children of an "os_list" or "hw_os_list"
    // accept this computer; false for a null list. entries is scratch space,
    // reused from list to list.
    bool AcceptsThisComputer(QvXMLObject* osList, const char* entryName, QvArray<QvXMLObject*>& entries) const;
    void DeleteSoftwareList();

    struct FetchContext;
    // Downloads and loads the server's list; the cache is replaced after a
    // successful load.
    [[nodiscard]] QvResult FetchServerList(const char* group, u32 number);
    [[nodiscard]] QvResult LoadDownloadedList(QvFileDownload& download);
    void ReplaceCache(const QvStringEx& downloadedPath);
    [[nodiscard]] QvResult LoadFallbacks();
    QvStringEx MakeAddress(const char* page, u32 number, const QvStringEx& text, u32 value);

    IQvTndrReleaseHost* host = nullptr;
    QvStringEx dispatchBase;
    std::unique_ptr<QvXMLObject> root;  // null while no list is loaded
    u32 currentDeviceId = kNoDevice;
    u32 extraDeviceId = kNoDevice;
    u32 ownOSId = 0;
    bool serverListLoaded = false;
    QvStringEx eulaText;
    QvArray<SOFTWARE*> softwareList{8, 8};  // owns its entries
};

// One release of a title, copied by value.
template <>
inline constexpr bool QvIsBitwiseMovable<QvTndrReleaseDB::RELEASE> = true;

struct QvTndrReleaseDB::RELEASE {
    u32 id = 0;
    u32 date = 0;  // seconds since 1970, 0 when unknown
    QvStringEx notes;
    u32 version = 0;  // packed QvVersion
    QvStringEx fileName;
    QvStringEx buildText;
    u32 action = 0;                  // a QvTndrReleaseCodes action
    u32 quitMode = 0;                // 1 "true", 2 "prompt", else 0
    QvArray<u32> hardwareIds{8, 8};  // every nonzero "midi_id" of its hardware list
};

// One title for the current device.
template <>
inline constexpr bool QvIsBitwiseMovable<QvTndrReleaseDB::SOFTWARE> = true;

struct QvTndrReleaseDB::SOFTWARE {
    QvStringEx name;
    u32 type = 0;
    QvArray<RELEASE> releases{8, 8};  // highest version first
    u32 installedVersion = 0;         // packed QvVersion; the main window fills it
    u32 status = 3;                   // the main window's item state

    // Keeps the releases whose version is at least version, in their order.
    void KeepReleasesSince(u32 version);
};
