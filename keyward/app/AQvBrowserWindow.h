// AQvBrowserWindow: an embedded web page window with callbacks for navigation
// approval, history, errors, progress, keys and script panels, and functions a
// page of the home address may call through `window.external`. The program
// keeps it switched off; PzBrowser makes the one implementation (over a
// WebKitGTK web view). Rectangles are in the parent view's pixels, top-left
// origin. Every callback receives the window first and its user parameter
// last. User-interface thread only.
#pragma once

#include "QvTypes.h"

// One script-callable function: its name, id and result type, and the
// arguments and result of the call being answered.
struct ExternalFunction {
    enum DataType : u32 {
        kNone = 0,
        kBool = 1,
        kUShort = 2,
        kULong = 3,
        kBoolean = 4,
        kShort = 5,
        kLong = 6,
        kText = 7,
        kBuffer = 8,  // a parameter only: a byte buffer the parameter owns
    };
    static constexpr u32 kNameBytes = 256;
    static constexpr u32 kResultTextBytes = 512;
    static constexpr u32 kParamTextBytes = 511;
    static constexpr u32 kMaxParams = 32;

    struct Param {
        DataType type = kNone;
        bool boolValue = false;
        i64 longValue = 0;
        char text[kParamTextBytes + 1] = {};
        u8* buffer = nullptr;
        u32 bufferLength = 0;
    };

    ExternalFunction() = default;
    ~ExternalFunction() { ClearParams(); }
    ExternalFunction(const ExternalFunction&) = delete;
    ExternalFunction& operator=(const ExternalFunction&) = delete;
    void ClearParams();

    char name[kNameBytes] = {};
    u32 id = 0;
    DataType resultType = kNone;
    i64 resultNumber = 0;
    char resultText[kResultTextBytes] = {};
    u32 paramCount = 0;
    Param params[kMaxParams];
};

// Key codes and kinds the keystroke callback receives.
enum QvBRWS_KEY : i32 {
    kQvBrwsKeyTab = 9,
    kQvBrwsKeyInsert = 45,
    kQvBrwsKeyDelete = 46,
    kQvBrwsKeyF1 = 0x70,
    kQvBrwsKeyF24 = 0x87,
};
enum QvBRWS_KEYKIND : i32 {
    kQvBrwsInsert = 3,
    kQvBrwsDelete = 4,
    kQvBrwsTab = 5,
    kQvBrwsControlChar = 6,
    kQvBrwsFnPress = 7,
    kQvBrwsFnRelease = 8,
    kQvBrwsFnRepeat = 9,
};

// The script panels the script-panel callback receives.
enum JSAlertType : i32 { kJSAlert = 0, kJSConfirm = 1, kJSPrompt = 2 };

class AQvBrowserWindow {
public:
    // Permission bits: copying and the editing menu items; opening links and
    // images in new windows (menu items only).
    static constexpr u32 kPermitCopy = 1;
    static constexpr u32 kPermitNewWindows = 2;
    // History directions.
    static constexpr i32 kHistoryNone = -1;
    static constexpr i32 kHistoryBack = 0;
    static constexpr i32 kHistoryForward = 1;
    static constexpr i32 kHistoryLink = 2;
    static constexpr i32 kHistoryFrameLink = 4;
    static constexpr u32 kHomeUrlBytes = 1024;

    struct Rect {
        i32 left;
        i32 top;
        i32 right;
        i32 bottom;
    };
    struct Point {
        i32 x;
        i32 y;
    };

    using SecurityCallback = void (*)(AQvBrowserWindow* window, bool secure, void* user);
    using HistoryCallback = void (*)(AQvBrowserWindow* window, i32 direction, void* user);
    using ErrorCallback = void (*)(AQvBrowserWindow* window, i32 code, void* user);
    using NewWindowCallback = void (*)(AQvBrowserWindow* window, const char* url, void* user);
    using ResizeCallback = void (*)(AQvBrowserWindow* window, const Rect& rect, void* user);
    // A prompt's answer goes into answer (answerBytes with the NUL) when the
    // callback answers true.
    using JSAlertCallback = bool (*)(AQvBrowserWindow* window, JSAlertType type, void* parentWnd, const char* message,
                                     char* answer, u32 answerBytes, void* user);
    using UrlApproveCallback = bool (*)(AQvBrowserWindow* window, const char* url, void* user);
    using ExternalFunctionCallback = bool (*)(AQvBrowserWindow* window, ExternalFunction* function, void* user);
    using InternetConnectionCallback = bool (*)(AQvBrowserWindow* window, i32 attempt, void* user);
    using DownloadCallback = void (*)(AQvBrowserWindow* window, void* user);
    using ProgressCallback = void (*)(AQvBrowserWindow* window, i32 progress, i32 maximum, void* user);
    using KeystrokeCallback = bool (*)(AQvBrowserWindow* window, i32 key, i32 kind, void* user);
    using SpacebarCallback = bool (*)(AQvBrowserWindow* window, void* user);

    virtual bool Create(void* parentView, const Rect& rect, u32 permissions) = 0;
    virtual bool CreateFromWebView(void* webView, u32 permissions) = 0;
    virtual void Destroy() = 0;
    virtual bool Go(const char* address, bool home, bool clear) = 0;
    virtual void Stop() = 0;
    virtual bool GoHome() = 0;
    virtual void Refresh() = 0;
    virtual bool GoBack() = 0;
    virtual bool GoForward() = 0;
    virtual void GetHistoryLength(i32* back, i32* forward) = 0;
    virtual void ClearHistory() = 0;
    virtual void SetHomeUrl(const char* address) = 0;
    // Copies the page's address when length (with the NUL) is enough; else
    // sets length to what is needed and fails.
    virtual bool GetUrl(char* buffer, u32* length) = 0;
    virtual bool IsSecure() = 0;
    virtual void* GetParentWnd() = 0;
    virtual void* GetPlatformHandle() = 0;
    virtual void Draw(const Rect* rect) = 0;
    // Button 2 is the right button, 4 the middle one, any other the left one.
    virtual void DoClick(i32 button, const Point& point) = 0;
    virtual bool HtmlRender(const char* baseAddress, const char* html) = 0;
    virtual void Show(bool show) = 0;
    virtual bool IsVisible() = 0;
    virtual void SetRect(const Rect& rect) = 0;
    virtual void GetRect(Rect* rect) = 0;
    virtual void SetPermissions(u32 permissions) = 0;
    virtual u32 GetPermissions() = 0;
    virtual void SetSecurityCallback(SecurityCallback callback, void* user) = 0;
    virtual void SetHistoryCallback(HistoryCallback callback, void* user) = 0;
    virtual void SetErrorCallback(ErrorCallback callback, void* user) = 0;
    virtual void SetNewWindowCallback(NewWindowCallback callback, void* user) = 0;
    virtual void SetResizeCallback(ResizeCallback callback, void* user) = 0;
    virtual void SetJSAlertCallback(JSAlertCallback callback, void* user) = 0;
    virtual void SetUrlApproveCallback(UrlApproveCallback callback, void* user) = 0;
    virtual void SetExternalFunctionCallback(ExternalFunctionCallback callback, void* user) = 0;
    virtual void SetInternetConnectionCallback(InternetConnectionCallback callback, void* user) = 0;
    virtual void SetDownloadBeginCallback(DownloadCallback callback, void* user) = 0;
    virtual void SetDownloadCompleteCallback(DownloadCallback callback, void* user) = 0;
    virtual void SetProgressCallback(ProgressCallback callback, void* user) = 0;
    virtual void SetKeystrokeCallback(KeystrokeCallback callback, void* user) = 0;
    virtual void CaptureSpacebar(SpacebarCallback callback, void* user) = 0;
    virtual void UncaptureSpacebar() = 0;
    virtual void Cut() = 0;
    virtual void Copy() = 0;
    virtual void Paste() = 0;
    virtual void Print() = 0;
    // The cookie's value by GetUrl's length protocol.
    virtual bool GetCookie(const char* address, const char* name, char* buffer, u32* length) = 0;
    virtual bool SetCookie(const char* address, const char* name, const char* value) = 0;
    virtual bool JavaExecScript(const char* script) = 0;
    virtual void ClearExternalFunctions() = 0;
    virtual bool AddExternalFunction(const char* name, u32 id, ExternalFunction::DataType resultType) = 0;
    virtual bool RemoveExternalFunction(u32 id) = 0;

protected:
    virtual ~AQvBrowserWindow() = default;
};
