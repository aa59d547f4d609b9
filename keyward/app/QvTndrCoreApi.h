// The flat interface of the second program's core: plain QvTC_ functions the
// user interface calls on its own thread, and the QvTC_EVENT records the core
// hands to one callback from whatever thread raised them. Every function but
// QvTC_Init is safe without a core and then answers as when nothing is there.
#pragma once

#include "QvTypes.h"
#include "QvVersion.h"

enum QvTC_EVENTTYPE : u32 {
    kQvTC_EventDeviceChange = 1000,     // code 1 arrived, 0 removed
    kQvTC_EventReleasesLoaded = 1001,   // code 0
    kQvTC_EventReleaseDownload = 1002,  // code 1 started, 2 progress (param percent), else the result
    kQvTC_EventLogin = 1003,            // code 1 started, else the result (text the user name)
    kQvTC_EventLogout = 1004,           // code 0
    kQvTC_EventDeviceScan = 1005,       // code 1 requested, 2 an entry added, 0 finished
    kQvTC_EventServerMessage = 1010,    // text the message
    kQvTC_EventServerCommand = 1011,    // extra a QvTC_COMMANDREQUEST
    kQvTC_EventPingWait = 1013,         // code the seconds
};

// Event codes of the scan and of a started request.
constexpr i32 kQvTC_ScanFinished = 0;
constexpr i32 kQvTC_Started = 1;
constexpr i32 kQvTC_EntryAdded = 2;
constexpr i32 kQvTC_Progress = 2;

// text and extra live only during the callback.
struct QvTC_EVENT {
    u32 type;
    i32 code;
    u32 param;
    const char* text;
    const void* extra;
};

using QvTC_CALLBACK = void (*)(const QvTC_EVENT* event, void* context);

struct QvTC_OPTIONS {
    u32 flags = 0;  // 8 Tolvex host given, 4 web host given; not read by the core
    QvTC_CALLBACK callback = nullptr;
    void* context = nullptr;
    bool secure = true;
    const char* httpHost = "";
    const char* tolvexHost = "";
    const char* defaultListPath = "";
    const char* localListPath = nullptr;  // the rest is not read by the core
    const char* userName = nullptr;
    const char* password = nullptr;
    const char* groupName = nullptr;
};

struct QvTC_COMMANDREQUEST {
    u32 kind;
    u32 flags;
    const char* url;
    const char* buttons;
    const char* message;
};

// The information block of one device entry, copied out whole.
struct QvTC_DEVICEINFO {
    u32 index;     // 0 = the computer
    u32 deviceId;  // 0x80000001 the computer, 0xFFFFFFFF no model
    u32 esn;       // 0 unknown, 0xFFFFFFFF a blank store
    QvVersion fwVersion = QvVersion(0);
    QvVersion fwVersion2 = QvVersion(0);
    char name[256];  // UTF-8; the computer's name in its entry
    char idText[64];
    u32 reserved1;
    u32 reserved2;
    u16 reserved3;
};
static_assert(sizeof(QvTC_DEVICEINFO) == 352);

constexpr u32 kQvTC_ComputerDeviceId = 0x80000001u;
constexpr u32 kQvTC_NoDeviceId = 0xFFFFFFFFu;

[[nodiscard]] QvResult QvTC_Init(const char* appName, u32 appVersion, u32 appID, const QvTC_OPTIONS& options);
[[nodiscard]] QvResult QvTC_Terminate();
bool QvTC_IsLoggedIn();
// The buffer copies write at most length - 1 bytes, cut at a character
// boundary, and always a terminating NUL (length at least 1).
void QvTC_GetCurrentUserName(char* buffer, u32 length);
void QvTC_GetCurrentUserID(char* buffer, u32 length);
void QvTC_Login(const char* userName, const char* password, bool remember);
void QvTC_Logout();
u32 QvTC_GetUserGroupCount();
void QvTC_GetUserGroupName(u32 index, char* buffer, u32 length);
u32 QvTC_GetGroup();
u32 QvTC_SetGroup(u32 index);
void QvTC_ScanDevices(bool flag);
u32 QvTC_GetDeviceCount();
bool QvTC_GetDeviceInfo(u32 index, QvTC_DEVICEINFO& info);
void QvTC_PingServer(u32 esn, const char* text);
[[nodiscard]] QvResult QvTC_DownloadReleases(const char* groupName, u32 value);
[[nodiscard]] QvResult QvTC_UpdateReleases(const char* path);
void QvTC_GetTandrelURL(u32 deviceIndex, const char* page, u32 value, u32 flag, const char* groupName, char* buffer,
                        u32 length);

// Copies text into buffer as the QvTC_ copies do.
void QvTC_CopyText(const char* text, char* buffer, u32 length);
