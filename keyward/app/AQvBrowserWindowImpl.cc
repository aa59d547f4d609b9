/*
 * Drives a WebKitGTK web view for one window: it attaches signal handlers to a view it makes or is
 * given, and turns their events into the owner's callbacks. A navigation passes Decide, which
 * records its kind in pending or linkUri; the load events then lead to Finished, which reports
 * completion, security, history direction and HTTP errors. History clearing is a floor laid over
 * WebKit's own list, and all history lengths are measured from it. A script injected into pages of
 * the home origin posts calls that AnswerExternal checks by token and answers through the
 * registered functions.
 */
#include "AQvBrowserWindowImpl.h"

#include "QvBrowserRules.h"
#include "QvClock.h"

#include <libsoup/soup.h>
#include <sys/random.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The signal detail in Attach spells this name out again, so the two must be changed together or
// calls from the page no longer reach OnScriptMessage.
constexpr const char* kBridgeHandler = "qvExternal";

// A text into a fixed field with its NUL, cut at a character boundary.
void CopyField(char* field, size_t fieldBytes, const char* text)
{
    // A null text counts as empty, so the field ends up as an empty string. The field must have at
    // least one byte, because fieldBytes - 1 would wrap around at zero.
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    const size_t kept = QvBrowserCutBytes(text, length, fieldBytes - 1);
    if (kept > 0)
        std::memcpy(field, text, kept);
    field[kept] = '\0';
}

// Makes 16 random bytes into 32 lowercase hex digits, which also keeps the token within the plain
// ASCII that Quoted passes through.
std::string RandomToken()
{
    u8 bytes[16] = {};
    size_t got = 0;
    // getrandom may hand out fewer bytes than asked for, so each round continues behind those
    // already received.
    while (got < sizeof(bytes)) {
        const ssize_t read = getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (read <= 0)
            break;
        got += static_cast<size_t>(read);
    }
    std::string token;
    for (const u8 byte : bytes) {
        // Two digits and the NUL; %02x keeps the leading zero, so byte 10 becomes 0a and the
        // length stays the same for any bytes.
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", byte);
        token += pair;
    }
    return token;
}

// A JavaScript string literal of text (ASCII-only texts: origins and tokens).
std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        // The backslash goes in front and the character itself follows below, so a"b becomes
        // "a\"b". Control characters and bytes from 0x7F up are dropped instead of escaped.
        if (c == '"' || c == '\\')
            quoted += '\\';
        if (static_cast<u8>(c) >= 0x20 && static_cast<u8>(c) < 0x7F)
            quoted += c;
    }
    return quoted + "\"";
}

// Counts the entries behind the current page when back is true, else those ahead of it; the
// current page is in neither list.
i32 BackLength(WebKitBackForwardList* list, bool back)
{
    GList* items =
        back ? webkit_back_forward_list_get_back_list(list) : webkit_back_forward_list_get_forward_list(list);
    const i32 length = static_cast<i32>(g_list_length(items));
    // WebKit hands over the list nodes but keeps the items, so only the nodes are freed here.
    g_list_free(items);
    return length;
}

// Does nothing but stay scheduled: its firing wakes the blocking main loop iteration in
// RunNestedUntil so that the deadline gets checked.
gboolean KeepAwake(gpointer)
{
    return G_SOURCE_CONTINUE;
}

}  // namespace

// Releases the buffers of the last call's arguments and resets the used slots. Buffers must come
// from new[], since they are released with delete[]. Resetting the slot also clears its pointer,
// so a second call finds nothing to free.
void ExternalFunction::ClearParams()
{
    // The callback receives the whole structure and could change paramCount, so the array's size
    // bounds the loop as well.
    for (u32 index = 0; index < paramCount && index < kMaxParams; ++index) {
        delete[] params[index].buffer;
        params[index] = Param();
    }
    paramCount = 0;
}

// The token is made once per window and stays the same over all home addresses; InstallBridge
// writes it into the script and AnswerExternal compares it.
AQvBrowserWindowImpl::AQvBrowserWindowImpl() : token(RandomToken()) {}

AQvBrowserWindowImpl::~AQvBrowserWindowImpl()
{
    Destroy();
}

// Makes a web view and lays it over the parent, which must be a GtkOverlay. Fails when a view is
// already held; Destroy has to come first.
bool AQvBrowserWindowImpl::Create(void* parentView, const Rect& rect, u32 newPermissions)
{
    if (view != nullptr || parentView == nullptr || !GTK_IS_OVERLAY(parentView))
        return false;
    WebKitWebView* created = WEBKIT_WEB_VIEW(webkit_web_view_new());
    // A new widget has a floating reference that the overlay would take over. Sinking it gives
    // this function a reference of its own, which keeps the view alive until Attach has taken
    // another.
    g_object_ref_sink(created);
    parent = GTK_WIDGET(parentView);
    placed = rect;
    ownView = true;
    // Aligned to the start on both axes, the view is positioned by its margins and sized by its
    // request in Place; the default alignment would stretch it over the whole overlay.
    gtk_widget_set_halign(GTK_WIDGET(created), GTK_ALIGN_START);
    gtk_widget_set_valign(GTK_WIDGET(created), GTK_ALIGN_START);
    gtk_overlay_add_overlay(GTK_OVERLAY(parent), GTK_WIDGET(created));
    const bool attached = Attach(created, newPermissions);
    g_object_unref(created);  // the view holds its own reference once attached
    if (!attached)
        return false;
    // Place works on the member view, which Attach sets, so it can't run earlier.
    Place();
    gtk_widget_show(GTK_WIDGET(view));
    return true;
}

// Takes over a view that stays its maker's: with ownView false, Place leaves its layout alone and
// Destroy disconnects from it without destroying the widget. The parent is null if the view is in
// no container yet.
bool AQvBrowserWindowImpl::CreateFromWebView(void* webView, u32 newPermissions)
{
    if (view != nullptr || webView == nullptr || !WEBKIT_IS_WEB_VIEW(webView))
        return false;
    ownView = false;
    parent = gtk_widget_get_parent(GTK_WIDGET(webView));
    return Attach(WEBKIT_WEB_VIEW(webView), newPermissions);
}

// Shared end of both ways of creation: takes a reference, connects the handlers with this object
// as their data, and installs the bridge. Destroy finds the handlers again by that same data
// pointer.
bool AQvBrowserWindowImpl::Attach(WebKitWebView* webView, u32 newPermissions)
{
    view = WEBKIT_WEB_VIEW(g_object_ref(webView));
    permissions = newPermissions;
    g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(view, "notify::estimated-load-progress", G_CALLBACK(OnProgress), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(OnScriptDialog), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), this);
    g_signal_connect(view, "create", G_CALLBACK(OnCreate), this);
    g_signal_connect(view, "resource-load-started", G_CALLBACK(OnResourceLoadStarted), this);
    g_signal_connect(view, "key-press-event", G_CALLBACK(OnKey), this);
    g_signal_connect(view, "key-release-event", G_CALLBACK(OnKey), this);
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    // Connected before the handler is registered, so that no message can arrive while nobody
    // listens. The signal is the one with a reply, which is what gives the page a promise to wait
    // on.
    g_signal_connect(manager, "script-message-with-reply-received::qvExternal", G_CALLBACK(OnScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandler, nullptr);
    InstallBridge();
    return true;
}

// Undoes Attach and may be called repeatedly: a second call finds no view and returns early.
// Registered external functions are kept.
void AQvBrowserWindowImpl::Destroy()
{
    // The callbacks are emptied first so that nothing during the teardown below can call into an
    // owner that is itself going away.
    onSecurity = {};
    onHistory = {};
    onError = {};
    onNewWindow = {};
    onResize = {};
    onAlert = {};
    onApprove = {};
    onExternal = {};
    onInternet = {};
    onBegin = {};
    onComplete = {};
    onProgress = {};
    onKey = {};
    onSpacebar = {};
    if (floorItem != nullptr) {
        g_object_unref(floorItem);
        floorItem = nullptr;
    }
    if (view == nullptr)
        return;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    // Signals must be cut before the widget is destroyed or released: a view that outlives this
    // object, such as one passed to CreateFromWebView, would otherwise call handlers with a
    // dangling pointer.
    g_signal_handlers_disconnect_by_data(manager, this);
    webkit_user_content_manager_unregister_script_message_handler(manager, kBridgeHandler);
    webkit_user_content_manager_remove_all_scripts(manager);
    g_signal_handlers_disconnect_by_data(view, this);
    // Destroying takes the widget out of the overlay; the reference from Attach keeps the object
    // valid until the unref that follows.
    if (ownView)
        gtk_widget_destroy(GTK_WIDGET(view));
    g_object_unref(view);
    view = nullptr;
    parent = nullptr;
}

// The bridge: in the main frame of a page of the home address's origin only,
// `window.external` becomes a proxy whose every method posts [token, name,
// arguments...] to the handler and answers the handler's promise. The token
// lets the handler tell these posts from a frame's own.
void AQvBrowserWindowImpl::InstallBridge()
{
    if (view == nullptr)
        return;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    // The old script goes first, so a new home address replaces the bridge, and a home address
    // without an origin leaves no bridge at all.
    webkit_user_content_manager_remove_all_scripts(manager);
    const std::string origin = QvBrowserOrigin(homeUrl.c_str());
    if (origin.empty())
        return;
    // A call such as external.f(1, "a") posts [token, "f", 1, "a"]. The name then yields undefined
    // because a promise resolved with the proxy would otherwise take it for another promise and
    // call it. Any other text name yields a function, whether registered or not; AnswerExternal
    // sorts that out.
    const std::string source =
        "(function () {\n"
        "  'use strict';\n"
        "  if (window !== window.top || location.protocol + '//' + location.host !== " +
        Quoted(origin) +
        ") return;\n"
        "  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers." +
        kBridgeHandler +
        ";\n"
        "  if (!handler) return;\n"
        "  var post = handler.postMessage.bind(handler);\n"
        "  var token = " +
        Quoted(token) +
        ";\n"
        "  var proxy = new Proxy({}, { get: function (target, name) {\n"
        "    if (typeof name !== 'string' || name === 'then') return undefined;\n"
        "    return function () { return post([token, name].concat(Array.prototype.slice.call(arguments))); };\n"
        "  } });\n"
        "  Object.defineProperty(window, 'external', { value: proxy, writable: false, configurable: false });\n"
        "})();\n";
    // Injection at document start puts the bridge in place before the page's own scripts run. It
    // also means that a document already loaded keeps what it had until its next load.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // The manager holds its own reference to the script.
    webkit_user_script_unref(script);
}

bool AQvBrowserWindowImpl::Navigate(const char* address)
{
    // The address must be absolute: a host name without a scheme is not a valid URI here and is
    // refused. True means that the load was handed to WebKit, not that it succeeded.
    if (view == nullptr || address == nullptr || !g_uri_is_valid(address, G_URI_FLAGS_NONE, nullptr))
        return false;
    webkit_web_view_load_uri(view, address);
    return true;
}

bool AQvBrowserWindowImpl::Go(const char* address, bool home, bool clear)
{
    if (view == nullptr || address == nullptr)
        return false;
    // The home address is set before the load begins, because the bridge script is chosen by its
    // origin and must be installed when the new document starts.
    if (home)
        SetHomeUrl(address);
    if (clear)
        clearPending = true;  // the floor goes under the page this load commits
    return Navigate(address);
}

void AQvBrowserWindowImpl::Stop()
{
    if (view != nullptr)
        webkit_web_view_stop_loading(view);
}

bool AQvBrowserWindowImpl::GoHome()
{
    // Fails when no home address was set; the check comes first because an empty text is no
    // address to load.
    return !homeUrl.empty() && Navigate(homeUrl.c_str());
}

void AQvBrowserWindowImpl::Refresh()
{
    if (view != nullptr)
        webkit_web_view_reload(view);
}

// Steps back only if a page lies above the floor, so pages from before a cleared history can't be
// reached this way. Without a view both lengths are 0, so the call to WebKit below has a view.
bool AQvBrowserWindowImpl::GoBack()
{
    i32 back = 0;
    i32 forward = 0;
    GetHistoryLength(&back, &forward);
    if (back <= 0)
        return false;
    webkit_web_view_go_back(view);
    return true;
}

bool AQvBrowserWindowImpl::GoForward()
{
    i32 back = 0;
    i32 forward = 0;
    GetHistoryLength(&back, &forward);
    if (forward <= 0)
        return false;
    webkit_web_view_go_forward(view);
    return true;
}

// The lengths as the owner sees them: WebKit's counts corrected by the floor that ClearHistory
// set. Both are 0 without a view.
void AQvBrowserWindowImpl::LengthsNow(i32* back, i32* forward)
{
    *back = 0;
    *forward = 0;
    if (view == nullptr)
        return;
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
    *back = BackLength(list, true);
    *forward = BackLength(list, false);
    // With a floor laid at 3 pages back, a list of 5 counts as 2. At or below the floor the result
    // is 0 instead of a negative number.
    if (floorItem != nullptr) {
        *back = *back > floorBack ? *back - floorBack : 0;
        // What lay ahead of the floor when the history was cleared is gone
        // too, until the page moves off it.
        if (webkit_back_forward_list_get_current_item(list) == floorItem)
            *forward = 0;
    }
}

// Either pointer may be null when the caller wants just one of the lengths.
void AQvBrowserWindowImpl::GetHistoryLength(i32* back, i32* forward)
{
    i32 b = 0;
    i32 f = 0;
    LengthsNow(&b, &f);
    if (back != nullptr)
        *back = b;
    if (forward != nullptr)
        *forward = f;
}

// Leaves WebKit's list untouched and remembers the current page and its depth as the new floor.
// With no current page there is no floor item, and LengthsNow then reports the plain counts.
void AQvBrowserWindowImpl::ClearHistory()
{
    if (view == nullptr)
        return;
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
    WebKitBackForwardListItem* current = webkit_back_forward_list_get_current_item(list);
    if (floorItem != nullptr)
        g_object_unref(floorItem);
    // The reference keeps the item alive while it serves as floor. LengthsNow compares items by
    // address, and a freed item's address could turn up again for another page.
    floorItem = current != nullptr ? WEBKIT_BACK_FORWARD_LIST_ITEM(g_object_ref(current)) : nullptr;
    floorBack = BackLength(list, true);
    // Finished compares against these lengths; after clearing, the current page has 0 behind it,
    // so the saved values must start from 0 too.
    savedBack = 0;
    savedForward = 0;
}

// Keeps at most 1023 bytes of the address. A null address empties the home address, which takes
// the bridge away and makes GoHome fail.
void AQvBrowserWindowImpl::SetHomeUrl(const char* address)
{
    char field[kHomeUrlBytes];
    CopyField(field, sizeof(field), address);
    homeUrl = field;
    InstallBridge();
}

bool AQvBrowserWindowImpl::GetUrl(char* buffer, u32* length)
{
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    // Without a view or a page the address is the empty text, handed out by the same length
    // protocol.
    return QvBrowserCopyOut(uri != nullptr ? uri : "", buffer, length);
}

void AQvBrowserWindowImpl::Draw(const Rect* rect)
{
    if (view == nullptr)
        return;
    if (rect == nullptr)
        gtk_widget_queue_draw(GTK_WIDGET(view));
    else
        gtk_widget_queue_draw_area(GTK_WIDGET(view), rect->left, rect->top, rect->right - rect->left,
                                   rect->bottom - rect->top);
}

// Simulates a click by queueing a press and a release in GDK; the page sees them when the main
// loop next delivers events, not before this returns. The point counts from the view's top-left
// corner. A view not yet realized has no GDK window, and the click is dropped.
void AQvBrowserWindowImpl::DoClick(i32 button, const Point& point)
{
    GdkWindow* window = view != nullptr ? gtk_widget_get_window(GTK_WIDGET(view)) : nullptr;
    if (window == nullptr)
        return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    const guint which = button == 2 ? GDK_BUTTON_SECONDARY : button == 4 ? GDK_BUTTON_MIDDLE : GDK_BUTTON_PRIMARY;
    // The view's own GDK window may sit at an offset within the widget.
    GtkAllocation allocation;
    gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
    const bool ownWindow = gtk_widget_get_has_window(GTK_WIDGET(view));
    // Event coordinates are relative to the GDK window. A widget without its own window draws in
    // its parent's, so its offset there must be added: point 5 in a view allocated at 100 becomes
    // 105.
    const double x = point.x + (ownWindow ? 0 : allocation.x);
    const double y = point.y + (ownWindow ? 0 : allocation.y);
    for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // gdk_event_free releases the event's window, so the event needs a reference of its own.
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = TRUE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = x;
        event->button.y = y;
        event->button.button = which;
        // A release reports the button as still held, a press does not yet. The shift picks the
        // matching mask: the right button is number 3, and GDK_BUTTON1_MASK << 2 is
        // GDK_BUTTON3_MASK.
        event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK << (which - 1) : 0;
        gint rootX = 0;
        gint rootY = 0;
        gdk_window_get_root_coords(window, static_cast<gint>(x), static_cast<gint>(y), &rootX, &rootY);
        event->button.x_root = rootX;
        event->button.y_root = rootY;
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
        // The queue receives a copy, so this event is still ours to free.
        gdk_event_put(event);
        gdk_event_free(event);
    }
}

bool AQvBrowserWindowImpl::HtmlRender(const char* baseAddress, const char* html)
{
    if (view == nullptr || html == nullptr)
        return false;
    // The base address resolves relative links in the text; it may be null. It does not pass
    // through Navigate, so it is not checked there.
    webkit_web_view_load_html(view, html, baseAddress);
    return true;
}

void AQvBrowserWindowImpl::Show(bool show)
{
    if (view != nullptr)
        gtk_widget_set_visible(GTK_WIDGET(view), show);
}

bool AQvBrowserWindowImpl::IsVisible()
{
    // Tells the view's own visible flag; it can be true while a hidden parent keeps the view off
    // the screen.
    return view != nullptr && gtk_widget_get_visible(GTK_WIDGET(view));
}

void AQvBrowserWindowImpl::SetRect(const Rect& rect)
{
    placed = rect;
    Place();
}

// Turns the rectangle into margins and a size request: left 10, top 20, right 110, bottom 70 gives
// margins 10 and 20 and a size of 100 by 50. A view passed to CreateFromWebView is left where its
// maker put it.
void AQvBrowserWindowImpl::Place()
{
    if (view == nullptr || !ownView)
        return;
    gtk_widget_set_margin_start(GTK_WIDGET(view), placed.left);
    gtk_widget_set_margin_top(GTK_WIDGET(view), placed.top);
    // GTK reads -1 as no request and would fall back to the natural size, so an empty or inverted
    // rectangle is raised to 1 pixel instead.
    gtk_widget_set_size_request(GTK_WIDGET(view), std::max(1, placed.right - placed.left),
                                std::max(1, placed.bottom - placed.top));
}

// This and the setters below replace the function and its user parameter as a pair. A null
// function switches the callback off, since the calls are made only after testing it.
void AQvBrowserWindowImpl::SetSecurityCallback(SecurityCallback callback, void* user)
{
    onSecurity = {callback, user};
}
void AQvBrowserWindowImpl::SetHistoryCallback(HistoryCallback callback, void* user)
{
    onHistory = {callback, user};
}
void AQvBrowserWindowImpl::SetErrorCallback(ErrorCallback callback, void* user)
{
    onError = {callback, user};
}
void AQvBrowserWindowImpl::SetNewWindowCallback(NewWindowCallback callback, void* user)
{
    onNewWindow = {callback, user};
}
void AQvBrowserWindowImpl::SetResizeCallback(ResizeCallback callback, void* user)
{
    onResize = {callback, user};
}
void AQvBrowserWindowImpl::SetJSAlertCallback(JSAlertCallback callback, void* user)
{
    onAlert = {callback, user};
}
void AQvBrowserWindowImpl::SetUrlApproveCallback(UrlApproveCallback callback, void* user)
{
    onApprove = {callback, user};
}
void AQvBrowserWindowImpl::SetExternalFunctionCallback(ExternalFunctionCallback callback, void* user)
{
    onExternal = {callback, user};
}
void AQvBrowserWindowImpl::SetInternetConnectionCallback(InternetConnectionCallback callback, void* user)
{
    onInternet = {callback, user};
}
void AQvBrowserWindowImpl::SetDownloadBeginCallback(DownloadCallback callback, void* user)
{
    onBegin = {callback, user};
}
void AQvBrowserWindowImpl::SetDownloadCompleteCallback(DownloadCallback callback, void* user)
{
    onComplete = {callback, user};
}
void AQvBrowserWindowImpl::SetProgressCallback(ProgressCallback callback, void* user)
{
    onProgress = {callback, user};
}
void AQvBrowserWindowImpl::SetKeystrokeCallback(KeystrokeCallback callback, void* user)
{
    onKey = {callback, user};
}
// The callback's answer decides in OnKey whether the press is consumed; true keeps the space from
// the page.
void AQvBrowserWindowImpl::CaptureSpacebar(SpacebarCallback callback, void* user)
{
    onSpacebar = {callback, user};
}
void AQvBrowserWindowImpl::UncaptureSpacebar()
{
    onSpacebar = {};
}

// Cut and copy take the selection of an editable field of the page (where
// WebKit offers cut), or of the page itself with the copy permission.
void AQvBrowserWindowImpl::Cut()
{
    if (view == nullptr)
        return;
    WebKitEditorState* state = webkit_web_view_get_editor_state(view);
    if ((state != nullptr && webkit_editor_state_is_cut_available(state)) || (permissions & kPermitCopy) != 0)
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT);
}

void AQvBrowserWindowImpl::Copy()
{
    if (view == nullptr)
        return;
    WebKitEditorState* state = webkit_web_view_get_editor_state(view);
    // The test is for cut, not copy, on purpose: copying is available for any selection, which
    // would let page text out without the permission, while cutting is offered just in editable
    // fields.
    if ((state != nullptr && webkit_editor_state_is_cut_available(state)) || (permissions & kPermitCopy) != 0)
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY);
}

void AQvBrowserWindowImpl::Paste()
{
    if (view != nullptr)
        webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE);
}

// Waits for an asynchronous answer by running the main loop until done is set or the time is up,
// and returns done. It is a reference because the answer's handler changes it from inside the
// loop. Other events are dispatched meanwhile, so signals and owner calls can reach this object
// before the wait ends.
bool AQvBrowserWindowImpl::RunNestedUntil(const bool& done)
{
    const u64 giveUp = QvClock::NowMs() + QvClock::GiveUpMs(kAsyncBoundMs);
    const guint awake = g_timeout_add(10, KeepAwake, nullptr);
    // The blocking iteration returns when some source fires; without the 10 ms timer a silent main
    // loop would sleep past the deadline.
    while (!done && QvClock::NowMs() < giveUp)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(awake);
    return done;
}

namespace {

// Shared by a waiting function and the handler of its answer, and freed by exactly one of them. If
// the handler sets done, the waiter reads the result and frees it. If the waiter gives up it sets
// done itself, and the late handler sees that and frees it. Both run on one thread, so the flag
// needs no lock.
struct CookieWait {
    bool done = false;
    bool ok = false;
    GList* cookies = nullptr;
    WebKitCookieAcceptPolicy policy = WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS;
};

WebKitCookieManager* CookieManager(WebKitWebView* view)
{
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view);
    return data != nullptr ? webkit_website_data_manager_get_cookie_manager(data) : nullptr;
}

}  // namespace

// Asks WebKit for the address's cookies, waits for the list and copies the value of the first one
// with this name. False means no such cookie, no answer in time, or a buffer too small; with no
// match, length stays as it was.
bool AQvBrowserWindowImpl::GetCookie(const char* address, const char* name, char* buffer, u32* length)
{
    WebKitCookieManager* manager = view != nullptr ? CookieManager(view) : nullptr;
    if (manager == nullptr || address == nullptr || name == nullptr || length == nullptr)
        return false;
    // The wait outlives an answer that comes after the bound.
    auto* wait = new CookieWait;
    webkit_cookie_manager_get_cookies(
        manager, address, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* state = static_cast<CookieWait*>(data);
            // Finishing comes before the test of done, because the list is handed over here and
            // has to be freed even when nobody waits for it any more.
            GList* cookies = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            if (state->done) {  // given up on: the waiter is gone
                g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
                delete state;
                return;
            }
            state->cookies = cookies;
            state->done = true;
        },
        wait);
    if (!RunNestedUntil(wait->done)) {
        wait->done = true;  // the late answer frees it
        return false;
    }
    bool found = false;
    bool copied = false;
    // The walk only looks; the whole list is freed afterwards, so the value must be copied out
    // before that.
    for (GList* item = wait->cookies; item != nullptr; item = item->next) {
        auto* cookie = static_cast<SoupCookie*>(item->data);
        if (!found && std::strcmp(soup_cookie_get_name(cookie), name) == 0) {
            found = true;
            copied = QvBrowserCopyOut(soup_cookie_get_value(cookie), buffer, length);
        }
    }
    g_list_free_full(wait->cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    delete wait;
    return found && copied;
}

// Adds a session cookie for the host and path of the address, in two waits: first for the accept
// policy, then for the adding itself. Cookies need a host, so an address without one fails before
// anything is asked.
bool AQvBrowserWindowImpl::SetCookie(const char* address, const char* name, const char* value)
{
    WebKitCookieManager* manager = view != nullptr ? CookieManager(view) : nullptr;
    if (manager == nullptr || address == nullptr || name == nullptr || *name == '\0' || value == nullptr)
        return false;
    GUri* uri = g_uri_parse(address, G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr)
        return false;
    const char* host = g_uri_get_host(uri);
    const char* path = g_uri_get_path(uri);
    if (host == nullptr || *host == '\0') {
        g_uri_unref(uri);
        return false;
    }
    // The host and path belong to the parsed URI, so they are copied before it is released. An
    // empty path becomes the root, which covers the whole host.
    const std::string hostText = host;
    const std::string pathText = path != nullptr && *path != '\0' ? path : "/";
    g_uri_unref(uri);

    auto* policy = new CookieWait;
    webkit_cookie_manager_get_accept_policy(
        manager, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* state = static_cast<CookieWait*>(data);
            const WebKitCookieAcceptPolicy answer =
                webkit_cookie_manager_get_accept_policy_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            if (state->done) {
                delete state;
                return;
            }
            state->policy = answer;
            state->done = true;
        },
        policy);
    if (!RunNestedUntil(policy->done)) {
        policy->done = true;
        return false;
    }
    // With a manager that accepts no cookies this reports failure without trying to add one.
    const bool refused = policy->policy == WEBKIT_COOKIE_POLICY_ACCEPT_NEVER;
    delete policy;
    if (refused)
        return false;

    // An age of -1 makes it a session cookie, without an expiry date.
    SoupCookie* cookie = soup_cookie_new(name, value, hostText.c_str(), pathText.c_str(), -1);
    auto* added = new CookieWait;
    webkit_cookie_manager_add_cookie(
        manager, cookie, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* state = static_cast<CookieWait*>(data);
            const bool ok = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            if (state->done) {
                delete state;
                return;
            }
            state->ok = ok;
            state->done = true;
        },
        added);
    // Adding does not take ownership, so the cookie is freed here, ahead of both the timeout and
    // the normal return.
    soup_cookie_free(cookie);
    if (!RunNestedUntil(added->done)) {
        added->done = true;
        return false;
    }
    const bool ok = added->ok;
    delete added;
    return ok;
}

// Starts the script in the page's own script world and returns at once. No handler is given, so
// its result and errors are dropped; true says only that it was handed over.
bool AQvBrowserWindowImpl::JavaExecScript(const char* script)
{
    if (view == nullptr || script == nullptr)
        return false;
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return true;
}

void AQvBrowserWindowImpl::ClearExternalFunctions()
{
    functions.clear();
}

// Registers a function under a unique id. A buffer can't be a result, so types beyond kText are
// refused. Names are not checked for duplicates: of two alike, AnswerExternal takes the one added
// last. A name longer than 255 bytes is cut, and the page must then call it by the cut name.
bool AQvBrowserWindowImpl::AddExternalFunction(const char* name, u32 id, ExternalFunction::DataType resultType)
{
    if (name == nullptr || *name == '\0' || resultType > ExternalFunction::kText)
        return false;
    for (const auto& function : functions)
        if (function->id == id)
            return false;
    // Each function is allocated by itself, so its address stays the same when the list grows.
    auto function = std::make_unique<ExternalFunction>();
    CopyField(function->name, sizeof(function->name), name);
    function->id = id;
    function->resultType = resultType;
    functions.push_back(std::move(function));
    return true;
}

bool AQvBrowserWindowImpl::RemoveExternalFunction(u32 id)
{
    for (auto item = functions.begin(); item != functions.end(); ++item) {
        if ((*item)->id == id) {
            functions.erase(item);
            return true;
        }
    }
    return false;
}

// TRUE tells WebKit that the decision was made here; the decision object must then have been used
// or ignored.
gboolean AQvBrowserWindowImpl::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                              WebKitPolicyDecisionType type, gpointer self)
{
    auto* window = static_cast<AQvBrowserWindowImpl*>(self);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);  // new windows never open
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        if (window->Decide(WEBKIT_NAVIGATION_POLICY_DECISION(decision)))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    // Other decisions, such as those on responses, are left to WebKit's default.
    default: return FALSE;
    }
}

// Approves a navigation and notes its kind for the history report. The owner's approval is asked
// first, so a refused address does not start any connection attempt.
bool AQvBrowserWindowImpl::Decide(WebKitNavigationPolicyDecision* decision)
{
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri == nullptr)
        return false;
    if (onApprove.function != nullptr && !onApprove.function(this, uri, onApprove.user))
        return false;
    // The colon in the prefix keeps https addresses out of this check. The callback is asked with
    // attempt 0 and, if that fails, once more with attempt 1; one success is enough.
    if (std::strncmp(uri, "http:", 5) == 0 && onInternet.function != nullptr &&
        !onInternet.function(this, 0, onInternet.user) && !onInternet.function(this, 1, onInternet.user))
        return false;
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        // Main frame or sub-frame shows when its document starts loading.
        linkUri = uri;
        break;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: pending = Pending::kBackForward; break;
    default: pending = Pending::kOther; break;
    }
    return true;
}

void AQvBrowserWindowImpl::OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self)
{
    auto* window = static_cast<AQvBrowserWindowImpl*>(self);
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        // Cleared for each load, so a failure does not silence the completion of the next one.
        window->loadFailed = false;
        if (window->onBegin.function != nullptr)
            window->onBegin.function(window, window->onBegin.user);
        break;
    case WEBKIT_LOAD_COMMITTED:
        // On commit the new page is the list's current item, so the floor is laid under it.
        // Clearing earlier would take the page being left as the floor.
        if (window->clearPending) {
            window->clearPending = false;
            window->ClearHistory();
        }
        break;
    // WebKit sends this after a failed load as well, which is why Finished tests loadFailed.
    case WEBKIT_LOAD_FINISHED: window->Finished(); break;
    default: break;
    }
}

// Reports a finished main load in a fixed order: completion, a change of security, history
// direction, then an HTTP error. A page that arrives with status 404 is therefore both complete
// and an error.
void AQvBrowserWindowImpl::Finished()
{
    // Taken and reset before any callback runs, so a navigation started from one can record its
    // own kind without being wiped here.
    const Pending kind = pending;
    pending = Pending::kNone;
    if (loadFailed)
        return;  // the failure was told; a failed load is not complete
    if (onComplete.function != nullptr)
        onComplete.function(this, onComplete.user);
    const char* uri = webkit_web_view_get_uri(view);
    const bool nowSecure = uri != nullptr && std::strncmp(uri, "https", 5) == 0;
    // The security callback hears changes, not each page: two https pages in a row give one call.
    if (nowSecure != secure) {
        secure = nowSecure;
        if (onSecurity.function != nullptr)
            onSecurity.function(this, secure, onSecurity.user);
    }
    i32 back = 0;
    i32 forward = 0;
    LengthsNow(&back, &forward);
    // The direction is read from how the lengths moved by one. With 3 pages behind before and 2
    // now it was back; with 2 ahead before and 1 now it was forward. Jumps of several pages match
    // neither and are not reported.
    direction = kHistoryNone;
    if (kind == Pending::kLink)
        direction = kHistoryLink;
    else if (kind == Pending::kBackForward || kind == Pending::kNone) {
        // Pages from the back-forward cache may come without a decision.
        if (back == savedBack - 1)
            direction = kHistoryBack;
        else if (forward == savedForward - 1)
            direction = kHistoryForward;
    }
    // Saved before the callback runs, so the next load is compared with this page even if the
    // callback starts one.
    savedBack = back;
    savedForward = forward;
    if (direction != kHistoryNone && onHistory.function != nullptr)
        onHistory.function(this, direction, onHistory.user);
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
    // No response gives status 0, which is below 400 and counts as no error.
    const guint status = response != nullptr ? webkit_uri_response_get_status_code(response) : 0;
    if (status >= 400 && onError.function != nullptr)
        onError.function(this, static_cast<i32>(status), onError.user);
}

// The decision does not say which frame a link loads into. The document of
// the main frame's load becomes the view's main resource as its load starts;
// a sub-frame's document never does.
void AQvBrowserWindowImpl::OnResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource,
                                                 WebKitURIRequest* request, gpointer self)
{
    auto* window = static_cast<AQvBrowserWindowImpl*>(self);
    const char* uri = webkit_uri_request_get_uri(request);
    // Images, scripts and other resources pass here too; only the address of the last clicked link
    // is of interest.
    if (window->linkUri.empty() || uri == nullptr || window->linkUri != uri)
        return;
    // Cleared at the first match, so one click is told once even if the same address is loaded
    // again.
    window->linkUri.clear();
    if (webkit_web_view_get_main_resource(view) == resource) {
        window->pending = Pending::kLink;
        return;
    }
    // A frame's load never reaches the main frame's load events: its
    // direction is told now.
    window->direction = kHistoryFrameLink;
    if (window->onHistory.function != nullptr)
        window->onHistory.function(window, window->direction, window->onHistory.user);
}

gboolean AQvBrowserWindowImpl::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer self)
{
    auto* window = static_cast<AQvBrowserWindowImpl*>(self);
    // Set for interrupted loads too: they report no error, but Finished must not call them
    // complete either.
    window->loadFailed = true;
    // A load another load or a stop interrupted is no error.
    const bool interrupted = (error->domain == WEBKIT_POLICY_ERROR &&
                              error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
                             (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED);
    if (!interrupted && window->onError.function != nullptr)
        window->onError.function(window, error->code, window->onError.user);
    return TRUE;  // no error page
}

void AQvBrowserWindowImpl::OnProgress(GObject* view, GParamSpec*, gpointer self)
{
    auto* window = static_cast<AQvBrowserWindowImpl*>(self);
    if (window->onProgress.function == nullptr)
        return;
    const double progress = webkit_web_view_get_estimated_load_progress(WEBKIT_WEB_VIEW(view));
    // WebKit's fraction becomes a rounded percentage of a maximum of 100: 0.426 is reported as 43.
    window->onProgress.function(window, static_cast<i32>(std::lround(progress * 100.0)), 100, window->onProgress.user);
}

// Hands a page's alert, confirm or prompt to the owner's callback and returns TRUE so that WebKit
// shows no dialog of its own. Without a callback an alert passes silently and a confirm is
// answered with false.
gboolean AQvBrowserWindowImpl::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self)
{
    auto* window = static_cast<AQvBrowserWindowImpl*>(self);
    // A copy, so the function and its parameter stay a pair even if the callback replaces itself.
    const Slot<JSAlertCallback> slot = window->onAlert;
    const char* message = webkit_script_dialog_get_message(dialog);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        if (slot.function != nullptr)
            slot.function(window, kJSAlert, window->parent, message, nullptr, 0, slot.user);
        break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, slot.function != nullptr &&
                                                               slot.function(window, kJSConfirm, window->parent,
                                                                             message, nullptr, 0, slot.user));
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        char answer[ExternalFunction::kResultTextBytes];
        // The buffer starts with the page's suggested text, so a callback that just returns true
        // accepts the default.
        CopyField(answer, sizeof(answer), webkit_script_dialog_prompt_get_default_text(dialog));
        if (slot.function != nullptr &&
            slot.function(window, kJSPrompt, window->parent, message, answer, sizeof(answer), slot.user)) {
            // The callback may fill the whole buffer, so the end is forced before the text is
            // measured.
            answer[sizeof(answer) - 1] = '\0';
            char kept[sizeof(answer)];
            CopyField(kept, sizeof(kept), answer);
            // WebKit expects UTF-8 while the callback can write any bytes; invalid ones are
            // replaced.
            gchar* valid = g_utf8_make_valid(kept, -1);
            webkit_script_dialog_prompt_set_text(dialog, valid);
            g_free(valid);
        }
        break;
    }
    default:
        // Leaving a page is never held up.
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        break;
    }
    return TRUE;
}

// Removes separators and the items the permissions don't allow. TRUE, returned when nothing is
// left, keeps an empty menu from opening.
gboolean AQvBrowserWindowImpl::OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                             gpointer self)
{
    const u32 permissions = static_cast<AQvBrowserWindowImpl*>(self)->permissions;
    // Removing an entry changes the menu's own list, so the walk goes over a copy.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* item = items; item != nullptr; item = item->next) {
        auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
        if (webkit_context_menu_item_is_separator(entry) ||
            !QvBrowserKeepMenuItem(webkit_context_menu_item_get_stock_action(entry), permissions))
            webkit_context_menu_remove(menu, entry);
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

GtkWidget* AQvBrowserWindowImpl::OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer)
{
    return nullptr;  // new windows never open
}

// Serves both key presses and releases. A true answer from the callback consumes the key, so the
// page doesn't get it; without a callback the page does.
gboolean AQvBrowserWindowImpl::OnKey(GtkWidget*, GdkEventKey* event, gpointer self)
{
    auto* window = static_cast<AQvBrowserWindowImpl*>(self);
    const bool press = event->type == GDK_KEY_PRESS;
    bool repeat = false;
    if (press)
        repeat = !window->heldKeys.insert(event->keyval).second;
    else
        window->heldKeys.erase(event->keyval);
    const QvBrowserKey key = QvBrowserMapKey(event->keyval, (event->state & GDK_CONTROL_MASK) != 0, press, repeat);
    switch (key.action) {
    case QvBrowserKey::kKeystroke:
        return window->onKey.function != nullptr &&
               window->onKey.function(window, key.key, key.kind, window->onKey.user);
    case QvBrowserKey::kSpacebar:
        return window->onSpacebar.function != nullptr && window->onSpacebar.function(window, window->onSpacebar.user);
    default: return FALSE;
    }
}

gboolean AQvBrowserWindowImpl::OnScriptMessage(WebKitUserContentManager*, JSCValue* message,
                                               WebKitScriptMessageReply* reply, gpointer self)
{
    static_cast<AQvBrowserWindowImpl*>(self)->AnswerExternal(message, reply);
    // TRUE says the reply is dealt with; AnswerExternal answers it before returning.
    return TRUE;
}

// Checks a message from the page, runs the function it names and answers the page's promise. Each
// path answers the reply exactly once: a post that fails the checks is rejected, while an unknown
// function or a callback that returns false resolves to undefined.
void AQvBrowserWindowImpl::AnswerExternal(JSCValue* message, WebKitScriptMessageReply* reply)
{
    JSCContext* context = jsc_value_get_context(message);
    // Takes over the value it is given: the reply doesn't keep the caller's reference, so it is
    // released here.
    auto answer = [&](JSCValue* value) {
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    };
    auto refuse = [&] { webkit_script_message_reply_return_error_message(reply, "window.external is not available"); };

    // Only posts of the bridge script (with its token) while the main frame
    // shows a page of the home address's origin.
    const std::string home = QvBrowserOrigin(homeUrl.c_str());
    if (view == nullptr || home.empty() || QvBrowserOrigin(webkit_web_view_get_uri(view)) != home ||
        !jsc_value_is_array(message)) {
        refuse();
        return;
    }
    JSCValue* lengthValue = jsc_value_object_get_property(message, "length");
    const i32 count = jsc_value_to_int32(lengthValue);
    g_object_unref(lengthValue);
    auto textAt = [&](u32 index) {
        JSCValue* item = jsc_value_object_get_property_at_index(message, index);
        std::string text;
        // Anything but a string reads as empty text, so a number or object in the token's place is
        // not converted to text first.
        if (jsc_value_is_string(item)) {
            gchar* value = jsc_value_to_string(item);
            text = value;
            g_free(value);
        }
        g_object_unref(item);
        return text;
    };
    // A post has at least the token and a name; arguments start at index 2.
    if (count < 2 || textAt(0) != token) {
        refuse();
        return;
    }
    const std::string name = textAt(1);
    ExternalFunction* function = nullptr;
    // The walk goes on after a match, so the last function with the name is used.
    for (const auto& candidate : functions)
        if (name == candidate->name)
            function = candidate.get();
    if (function == nullptr || onExternal.function == nullptr) {
        answer(jsc_value_new_undefined(context));
        return;
    }

    // Arguments from the last to the first: texts, booleans and other
    // numbers; anything else skipped; at most kMaxParams.
    function->ClearParams();
    // From [token, "f", 1, "a", true] the callback gets true, "a" and 1 in this order. With more
    // than 32 usable arguments the last 32 are kept and the earlier ones dropped.
    for (i32 index = count - 1; index >= 2 && function->paramCount < ExternalFunction::kMaxParams; --index) {
        JSCValue* item = jsc_value_object_get_property_at_index(message, static_cast<u32>(index));
        ExternalFunction::Param& param = function->params[function->paramCount];
        bool taken = true;
        if (jsc_value_is_string(item)) {
            gchar* value = jsc_value_to_string(item);
            param.type = ExternalFunction::kText;
            CopyField(param.text, sizeof(param.text), value);
            g_free(value);
        } else if (jsc_value_is_boolean(item)) {
            param.type = ExternalFunction::kBool;
            param.boolValue = jsc_value_to_boolean(item);
        } else if (jsc_value_is_number(item)) {
            const double value = jsc_value_to_double(item);
            param.type = ExternalFunction::kLong;
            // Converting an out-of-range double to an integer is undefined, so NaN becomes 0 and
            // values from 9.2e18 on, just below the i64 limit, are clamped. Fractions are cut
            // toward zero: 2.9 gives 2.
            param.longValue = std::isnan(value)  ? 0
                              : value >= 9.2e18  ? INT64_MAX
                              : value <= -9.2e18 ? INT64_MIN
                                                 : static_cast<i64>(value);
        } else {
            taken = false;
        }
        g_object_unref(item);
        // A skipped argument leaves the count alone, so the next one goes into the same slot and
        // the parameters stay without gaps.
        if (taken)
            ++function->paramCount;
    }
    // The function object is reused for each call, so the previous result is cleared before the
    // callback fills in a new one.
    function->resultNumber = 0;
    function->resultText[0] = '\0';
    if (!onExternal.function(this, function, onExternal.user)) {
        answer(jsc_value_new_undefined(context));
        return;
    }
    const i64 number = function->resultNumber;
    // The number is narrowed to the registered type as C++ does: 70000 as kUShort becomes 4464,
    // 40000 as kShort becomes -25536. kLong goes through a double, which is exact up to 2^53.
    switch (function->resultType) {
    case ExternalFunction::kBool:
    case ExternalFunction::kBoolean: answer(jsc_value_new_boolean(context, number != 0)); break;
    case ExternalFunction::kUShort: answer(jsc_value_new_number(context, static_cast<u16>(number))); break;
    case ExternalFunction::kULong: answer(jsc_value_new_number(context, static_cast<u32>(number))); break;
    case ExternalFunction::kShort: answer(jsc_value_new_number(context, static_cast<i16>(number))); break;
    case ExternalFunction::kLong: answer(jsc_value_new_number(context, static_cast<double>(number))); break;
    case ExternalFunction::kText: {
        // The callback may have filled the whole field without a NUL.
        const size_t length = strnlen(function->resultText, sizeof(function->resultText));
        // At most 511 bytes are kept, cut at a character boundary; what is still invalid UTF-8 is
        // replaced before it becomes a script string.
        const size_t kept = QvBrowserCutBytes(function->resultText, length, sizeof(function->resultText) - 1);
        gchar* valid = g_utf8_make_valid(function->resultText, static_cast<gssize>(kept));
        answer(jsc_value_new_string(context, valid));
        g_free(valid);
        break;
    }
    default: answer(jsc_value_new_undefined(context)); break;
    }
}
