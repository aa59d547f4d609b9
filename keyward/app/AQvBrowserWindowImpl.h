// AQvBrowserWindowImpl: AQvBrowserWindow over a WebKitGTK web view placed in a
// GtkOverlay (the parent view). Navigation policy and new windows come from
// "decide-policy", progress from "estimated-load-progress", loads from
// "load-changed" and "load-failed", script panels from "script-dialog", the
// context menu from "context-menu", keys from the view's key events, and
// cookies from the cookie manager, whose asynchronous answers are awaited in
// a nested main loop bounded by QvClock. `window.external` is defined only in
// the main frame of pages with the home address's scheme, host and port; its
// calls come back to the external functions through a script message
// handler with a reply, so the page receives a promise of the result.
// User-interface thread only.
#pragma once

#include "AQvBrowserWindow.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

class AQvBrowserWindowImpl final : public AQvBrowserWindow {
public:
    static constexpr u32 kAsyncBoundMs = 5000;  // clock ms, a give-up bound

    AQvBrowserWindowImpl();
    ~AQvBrowserWindowImpl() override;
    AQvBrowserWindowImpl(const AQvBrowserWindowImpl&) = delete;
    AQvBrowserWindowImpl& operator=(const AQvBrowserWindowImpl&) = delete;

    bool Create(void* parentView, const Rect& rect, u32 permissions) override;
    bool CreateFromWebView(void* webView, u32 permissions) override;
    void Destroy() override;
    bool Go(const char* address, bool home, bool clear) override;
    void Stop() override;
    bool GoHome() override;
    void Refresh() override;
    bool GoBack() override;
    bool GoForward() override;
    void GetHistoryLength(i32* back, i32* forward) override;
    void ClearHistory() override;
    void SetHomeUrl(const char* address) override;
    bool GetUrl(char* buffer, u32* length) override;
    bool IsSecure() override { return secure; }
    void* GetParentWnd() override { return parent; }
    void* GetPlatformHandle() override { return view; }
    void Draw(const Rect* rect) override;
    void DoClick(i32 button, const Point& point) override;
    bool HtmlRender(const char* baseAddress, const char* html) override;
    void Show(bool show) override;
    bool IsVisible() override;
    void SetRect(const Rect& rect) override;
    void GetRect(Rect* rect) override { *rect = placed; }
    void SetPermissions(u32 value) override { permissions = value; }
    u32 GetPermissions() override { return permissions; }
    void SetSecurityCallback(SecurityCallback callback, void* user) override;
    void SetHistoryCallback(HistoryCallback callback, void* user) override;
    void SetErrorCallback(ErrorCallback callback, void* user) override;
    void SetNewWindowCallback(NewWindowCallback callback, void* user) override;
    void SetResizeCallback(ResizeCallback callback, void* user) override;
    void SetJSAlertCallback(JSAlertCallback callback, void* user) override;
    void SetUrlApproveCallback(UrlApproveCallback callback, void* user) override;
    void SetExternalFunctionCallback(ExternalFunctionCallback callback, void* user) override;
    void SetInternetConnectionCallback(InternetConnectionCallback callback, void* user) override;
    void SetDownloadBeginCallback(DownloadCallback callback, void* user) override;
    void SetDownloadCompleteCallback(DownloadCallback callback, void* user) override;
    void SetProgressCallback(ProgressCallback callback, void* user) override;
    void SetKeystrokeCallback(KeystrokeCallback callback, void* user) override;
    void CaptureSpacebar(SpacebarCallback callback, void* user) override;
    void UncaptureSpacebar() override;
    void Cut() override;
    void Copy() override;
    void Paste() override;
    void Print() override {}
    bool GetCookie(const char* address, const char* name, char* buffer, u32* length) override;
    bool SetCookie(const char* address, const char* name, const char* value) override;
    bool JavaExecScript(const char* script) override;
    void ClearExternalFunctions() override;
    bool AddExternalFunction(const char* name, u32 id, ExternalFunction::DataType resultType) override;
    bool RemoveExternalFunction(u32 id) override;

    // The direction of the last navigation, as the history callback gets it.
    i32 GetHistoryDirection() const { return direction; }
    const std::string& GetHomeUrl() const { return homeUrl; }

private:
    template <class Function>
    struct Slot {
        Function function = nullptr;
        void* user = nullptr;
    };
    enum class Pending { kNone, kLink, kFrameLink, kBackForward, kOther };

    bool Attach(WebKitWebView* webView, u32 permissions);
    void Place();
    void InstallBridge();
    void LengthsNow(i32* back, i32* forward);
    bool RunNestedUntil(const bool& done);
    bool Navigate(const char* address);

    static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
    static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error, gpointer self);
    static void OnProgress(GObject* view, GParamSpec* property, gpointer self);
    static gboolean OnScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
    static gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self);
    static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void OnResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request,
                                      gpointer self);
    static gboolean OnKey(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static gboolean OnScriptMessage(WebKitUserContentManager* manager, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);

    bool Decide(WebKitNavigationPolicyDecision* decision);
    void Finished();
    void AnswerExternal(JSCValue* message, WebKitScriptMessageReply* reply);

    WebKitWebView* view = nullptr;  // referenced
    GtkWidget* parent = nullptr;
    bool ownView = false;
    u32 permissions = 0;
    Rect placed{0, 0, 0, 0};
    std::string homeUrl;
    std::string token;  // known to the bridge script only
    i32 direction = kHistoryNone;
    Pending pending = Pending::kNone;
    std::string linkUri;  // the address of the link clicked last, until its load starts
    i32 savedBack = 0;
    i32 savedForward = 0;
    bool secure = false;
    bool loadFailed = false;
    bool clearPending = false;
    // The history floor: the item ClearHistory left current, and the back
    // list's length then. WebKitGTK cannot empty its list; lengths count
    // only what lies after the floor.
    WebKitBackForwardListItem* floorItem = nullptr;  // referenced
    i32 floorBack = 0;
    std::set<guint> heldKeys;

    Slot<SecurityCallback> onSecurity;
    Slot<HistoryCallback> onHistory;
    Slot<ErrorCallback> onError;
    Slot<NewWindowCallback> onNewWindow;
    Slot<ResizeCallback> onResize;
    Slot<JSAlertCallback> onAlert;
    Slot<UrlApproveCallback> onApprove;
    Slot<ExternalFunctionCallback> onExternal;
    Slot<InternetConnectionCallback> onInternet;
    Slot<DownloadCallback> onBegin;
    Slot<DownloadCallback> onComplete;
    Slot<ProgressCallback> onProgress;
    Slot<KeystrokeCallback> onKey;
    Slot<SpacebarCallback> onSpacebar;
    std::vector<std::unique_ptr<ExternalFunction>> functions;
};
