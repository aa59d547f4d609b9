/*
 * Connects a GTK drawing area to a window port: GTK's signals arrive in static handlers, are
 * translated by the input functions and go on to the port. The overlay widget owns the view and
 * deletes it when it is finalized. Since a call into the port may close the window, handlers that
 * call it hold a Dispatch, which keeps the overlay alive and puts off the teardown until the
 * outermost one returns; they ask GetPort again after such calls. Keys take two paths, shortcuts
 * from the toplevel's handler and the rest from the area's, and two sets of held keys keep one
 * press from being sent twice.
 */
#include "ZVView.h"

#include "ZVToolkit.h"
#include "ZVWindowPortZVView.h"

#include <cmath>

namespace {

// The interval between the port's timer calls while the area is mapped.
constexpr guint kTimerMs = 20;
constexpr const char* kViewKey = "zv-view";

ZVPoint ToolkitPoint(double x, double y)
{
    // Floor rather than a plain cast, which would cut towards zero: -0.5 becomes -1, so a point
    // just outside the left or top edge does not turn into 0 and land inside.
    return ZVPoint{static_cast<i32>(std::floor(x)), static_cast<i32>(std::floor(y))};
}

// Real events carry the server's time; synthesized ones may carry none.
i64 PressTimeMs()
{
    // The monotonic clock counts microseconds; the click counter wants milliseconds.
    return g_get_monotonic_time() / 1000;
}

u32 HeldKeyId(const GdkEventKey& event)
{
    // The hardware code stays the same when Shift changes between press and release, while the key
    // value may not. Events without one use the key value raised by 0x10000, above the range of
    // the 16-bit hardware codes, so the two kinds never collide.
    return event.hardware_keycode != 0 ? event.hardware_keycode : 0x10000u + event.keyval;
}

}  // namespace

ZVView* ZVView::Create(i32 width, i32 height)
{
    // The pointer is not the caller's to delete: the overlay owns the view, and GetWidget gives
    // the widget to place in a container.
    return new ZVView(width, height);
}

ZVView* ZVView::FromWidget(GtkWidget* widget)
{
    if (widget == nullptr)
        return nullptr;
    // Finds the view from its overlay or from a direct child of it, such as the drawing area or
    // the edit box's entry. Deeper descendants are not searched for.
    if (auto* view = static_cast<ZVView*>(g_object_get_data(G_OBJECT(widget), kViewKey)))
        return view;
    GtkWidget* parent = gtk_widget_get_parent(widget);
    return parent != nullptr && GTK_IS_OVERLAY(parent)
               ? static_cast<ZVView*>(g_object_get_data(G_OBJECT(parent), kViewKey))
               : nullptr;
}

ZVView::ZVView(i32 width, i32 height)
    : overlay(gtk_overlay_new()), area(gtk_drawing_area_new()), im(gtk_im_context_simple_new())
{
    // Tied to the overlay's data, the view is deleted when the overlay's last reference goes.
    g_object_set_data_full(G_OBJECT(overlay), kViewKey, this, [](gpointer view) { delete static_cast<ZVView*>(view); });
    gtk_widget_set_size_request(area, width, height);
    // A drawing area takes no focus by default, and without it the key events would not arrive.
    gtk_widget_set_can_focus(area, TRUE);
    gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                    GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                    GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
    gtk_container_add(GTK_CONTAINER(overlay), area);
    gtk_widget_show(area);

    port = std::make_unique<ZVWindowPortZVView>(*this, width, height);
    editBox = std::make_unique<ZVEditBox>(GTK_OVERLAY(overlay), area, static_cast<ZVEditBox::IListener&>(*this));
    drag = std::make_unique<ZVViewDrag>(*this, area);

    g_signal_connect(overlay, "destroy", G_CALLBACK(OnOverlayDestroy), this);
    g_signal_connect(overlay, "hierarchy-changed", G_CALLBACK(OnHierarchyChanged), this);
    g_signal_connect(area, "draw", G_CALLBACK(OnDraw), this);
    g_signal_connect(area, "size-allocate", G_CALLBACK(OnSizeAllocate), this);
    g_signal_connect(area, "map", G_CALLBACK(OnMap), this);
    g_signal_connect(area, "unmap", G_CALLBACK(OnUnmap), this);
    g_signal_connect(area, "button-press-event", G_CALLBACK(OnButtonPress), this);
    g_signal_connect(area, "button-release-event", G_CALLBACK(OnButtonRelease), this);
    g_signal_connect(area, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(area, "scroll-event", G_CALLBACK(OnScroll), this);
    g_signal_connect(area, "key-press-event", G_CALLBACK(OnKeyPress), this);
    g_signal_connect(area, "key-release-event", G_CALLBACK(OnKeyRelease), this);
    g_signal_connect(area, "focus-out-event", G_CALLBACK(OnFocusOut), this);
    g_signal_connect(area, "notify::is-focus", G_CALLBACK(OnFocusMoved), this);
    g_signal_connect(im, "commit", G_CALLBACK(OnCommit), this);
}

ZVView::~ZVView()
{
    // Usually the overlay's "destroy" signal has done this already; a second run finds the timer,
    // port and cursor gone and does nothing more.
    DestroyView();
    g_object_unref(im);
}

void ZVView::DestroyView()
{
    // The timer and the toplevel's handler are cut at once, even when the rest is put off, because
    // both hold a bare pointer to this view.
    if (timer != 0) {
        g_source_remove(timer);
        timer = 0;
    }
    WatchToplevel(nullptr);
    drag->Abandon();
    // A handler of the tree closed the window: the port goes once the event
    // that is being handled returns, and nothing more reaches it meanwhile.
    if (dispatchDepth > 0) {
        // The Dispatch that brings the depth back to 0 calls DestroyView again to finish the work.
        destroyPending = true;
        return;
    }
    // The edit box's handlers call the port: it goes first.
    editBox.reset();
    port.reset();
    if (currentCursor != nullptr) {
        g_object_unref(currentCursor);
        currentCursor = nullptr;
    }
}

ZVView::Dispatch::Dispatch(ZVView& view) : view(view)
{
    // The overlay owns the view, so holding the overlay also keeps the view's members valid for as
    // long as this object lives.
    g_object_ref(view.overlay);
    ++view.dispatchDepth;
}

ZVView::Dispatch::~Dispatch()
{
    // Copied out first: the unref below may delete the view, and its member could not be read
    // after that.
    GtkWidget* overlay = view.overlay;
    // Nested handlers merely lower the count. With the depth at 0, DestroyView no longer puts
    // itself off.
    if (--view.dispatchDepth == 0 && view.destroyPending) {
        view.destroyPending = false;
        view.DestroyView();
    }
    // The last reference may go here, and the view with it.
    g_object_unref(overlay);
}

void ZVView::DeliverMsg(const MsgDataObj& message)
{
    // Messages come from the main loop rather than from a GTK signal, so they need the same hold
    // on the view as events do.
    const Dispatch hold(*this);
    if (ZVWindowPortZVView* live = GetPort())
        static_cast<void>(live->HandleMsg(message));  // the handler's answer goes to no poster
}

void ZVView::OnEditBoxChanged(const char* text)
{
    const Dispatch hold(*this);
    if (ZVWindowPortZVView* live = GetPort())
        live->HandleTextUpdated(text);
}

void ZVView::OnEditBoxEnded(bool committed, const char* text)
{
    const Dispatch hold(*this);
    ZVWindowPortZVView* live = GetPort();
    // A cancelled text is not passed on, but the end of the session is reported either way.
    if (live != nullptr && committed)
        live->HandleTextEntered(text);
    // Asked again, because the handler of the entered text may have closed the window.
    if ((live = GetPort()) != nullptr)
        live->HandleTextSessionEnded();
}

void ZVView::QueueDraw(const ZVRect* rect)
{
    // Null means the whole area; an empty rectangle queues nothing.
    if (rect == nullptr)
        gtk_widget_queue_draw(area);
    else if (rect->Width() > 0 && rect->Height() > 0)
        gtk_widget_queue_draw_area(area, rect->left, rect->top, rect->Width(), rect->Height());
}

void ZVView::RequestSize(i32 width, i32 height)
{
    gtk_widget_set_size_request(area, width, height);
    GtkWidget* toplevel = gtk_widget_get_toplevel(overlay);
    // GTK raises 1 x 1 to the smallest size the contents allow, so the window closes in on the new
    // request and can shrink as well as grow.
    if (GTK_IS_WINDOW(toplevel))
        gtk_window_resize(GTK_WINDOW(toplevel), 1, 1);
}

void ZVView::SetCursor(GdkCursor* cursor)
{
    // Besides saving work, this makes sure the reference released below is not to the cursor being
    // set.
    if (cursor == currentCursor)
        return;
    if (currentCursor != nullptr)
        g_object_unref(currentCursor);
    currentCursor = cursor != nullptr ? GDK_CURSOR(g_object_ref(cursor)) : nullptr;
    // Before the area is realized it has no window; the cursor is then just remembered and OnMap
    // applies it.
    if (GdkWindow* window = gtk_widget_get_window(area))
        gdk_window_set_cursor(window, currentCursor);
}

void ZVView::ShowMomentaryCursor(GdkCursor* cursor)
{
    // The cursor is not stored, so RestoreCursor can put back the one set through SetCursor.
    if (GdkWindow* window = gtk_widget_get_window(area))
        gdk_window_set_cursor(window, cursor);
}

void ZVView::RestoreCursor()
{
    ShowMomentaryCursor(currentCursor);
}

bool ZVView::StartDrag(u32 operations, ZVDragDropData& data, cairo_surface_t* image, const ZVPoint& grabPoint,
                       u32* finalOperation)
{
    return drag->StartDrag(operations, data, image, grabPoint, finalOperation);
}

i32 ZVView::GetWidth() const
{
    // The size GTK gave the area, which may differ from the one requested.
    return gtk_widget_get_allocated_width(area);
}

i32 ZVView::GetHeight() const
{
    return gtk_widget_get_allocated_height(area);
}

void ZVView::OnOverlayDestroy(GtkWidget*, gpointer self)
{
    static_cast<ZVView*>(self)->DestroyView();
}

gboolean ZVView::OnDraw(GtkWidget*, cairo_t* cr, gpointer self)
{
    const Dispatch hold(*static_cast<ZVView*>(self));
    if (ZVWindowPortZVView* port = static_cast<ZVView*>(self)->GetPort())
        port->Draw(cr);
    return TRUE;
}

void ZVView::OnSizeAllocate(GtkWidget*, GdkRectangle*, gpointer self)
{
    const Dispatch hold(*static_cast<ZVView*>(self));
    if (ZVWindowPortZVView* port = static_cast<ZVView*>(self)->GetPort())
        port->HandleSizeChange();
}

void ZVView::OnMap(GtkWidget*, gpointer self)
{
    auto* view = static_cast<ZVView*>(self);
    // Ticks run just while the area is mapped. The check for 0 keeps a second map from starting a
    // second timer.
    if (view->timer == 0 && view->GetPort() != nullptr)
        view->timer = g_timeout_add(kTimerMs, OnTick, view);
    // Applies a cursor that was chosen before the window existed.
    if (view->currentCursor != nullptr)
        gdk_window_set_cursor(gtk_widget_get_window(view->area), view->currentCursor);
    gtk_im_context_set_client_window(view->im, gtk_widget_get_window(view->area));
}

void ZVView::OnUnmap(GtkWidget*, gpointer self)
{
    auto* view = static_cast<ZVView*>(self);
    if (view->timer != 0) {
        g_source_remove(view->timer);
        view->timer = 0;
    }
    // The input method must not keep a window that may be unrealized after the unmap.
    gtk_im_context_set_client_window(view->im, nullptr);
}

gboolean ZVView::OnTick(gpointer self)
{
    auto* view = static_cast<ZVView*>(self);
    const Dispatch hold(*view);
    if (view->GetPort() == nullptr) {
        // Returning G_SOURCE_REMOVE ends the source, so the id is cleared to keep DestroyView from
        // removing it again.
        view->timer = 0;
        return G_SOURCE_REMOVE;
    }
    view->GetPort()->HandleTimer(ZVGetCurrentTime());
    // If the handler closed the window, DestroyView has already removed the source, and GLib then
    // ignores this answer.
    return G_SOURCE_CONTINUE;
}

gboolean ZVView::OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self)
{
    auto* view = static_cast<ZVView*>(self);
    const Dispatch hold(*view);
    // GDK's own double and triple presses follow ordinary ones: the count is ours.
    if (event->type != GDK_BUTTON_PRESS || view->GetPort() == nullptr)
        return TRUE;
    // FALSE lets presses of other buttons go on to the parent widgets.
    if (event->button != GDK_BUTTON_PRIMARY && event->button != GDK_BUTTON_SECONDARY)
        return FALSE;
    // Taking the focus ends a running edit session, so the edited text is committed before the
    // port hears of the press.
    if (!gtk_widget_is_focus(widget))
        gtk_widget_grab_focus(widget);
    const u8 modifiers = ZVModifiersFromState(event->state);
    // kZVModControl is the Super key here: Super with the primary button counts as a secondary
    // click. The flag remembers this for the release, when Super may already be up.
    const bool secondary = event->button == GDK_BUTTON_SECONDARY || (modifiers & kZVModControl) != 0;
    view->simulateRightButton = event->button == GDK_BUTTON_PRIMARY && secondary;
    view->drag->NoteMouseEvent(reinterpret_cast<GdkEvent*>(event));
    // The counter gets the real button, not the simulated one, so a secondary press straight after
    // a primary one starts at 1.
    const u32 count = view->clicks.Press(event->button, PressTimeMs(), event->x, event->y,
                                         ZVClickSettings(gtk_widget_get_screen(widget)));
    // Taking the focus may have ended an edit session whose handlers closed the window.
    if (ZVWindowPortZVView* live = view->GetPort())
        live->HandleMouseDown(count, secondary, ToolkitPoint(event->x, event->y), modifiers);
    return TRUE;
}

gboolean ZVView::OnButtonRelease(GtkWidget*, GdkEventButton* event, gpointer self)
{
    auto* view = static_cast<ZVView*>(self);
    const Dispatch hold(*view);
    if (view->GetPort() == nullptr || (event->button != GDK_BUTTON_PRIMARY && event->button != GDK_BUTTON_SECONDARY))
        return FALSE;
    // Follows what the press decided rather than the modifiers now held, so down and up name the
    // same button.
    const bool secondary = event->button == GDK_BUTTON_SECONDARY || view->simulateRightButton;
    view->simulateRightButton = false;
    view->GetPort()->HandleMouseUp(secondary, ToolkitPoint(event->x, event->y), ZVModifiersFromState(event->state));
    return TRUE;
}

gboolean ZVView::OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self)
{
    auto* view = static_cast<ZVView*>(self);
    const Dispatch hold(*view);
    if (view->GetPort() == nullptr)
        return FALSE;
    // With a button down, GDK goes on sending motion from outside the area, and the port gets it
    // so that a drag can be followed there. Without a button, points outside are dropped.
    const bool dragging = (event->state & (GDK_BUTTON1_MASK | GDK_BUTTON3_MASK)) != 0;
    const bool inside = event->x >= 0 && event->y >= 0 && event->x <= gtk_widget_get_allocated_width(widget) &&
                        event->y <= gtk_widget_get_allocated_height(widget);
    if (dragging)
        view->drag->NoteMouseEvent(reinterpret_cast<GdkEvent*>(event));
    if (dragging || inside)
        view->GetPort()->HandleMouseMove(ToolkitPoint(event->x, event->y), ZVModifiersFromState(event->state));
    return TRUE;
}

gboolean ZVView::OnScroll(GtkWidget*, GdkEventScroll* event, gpointer self)
{
    auto* view = static_cast<ZVView*>(self);
    const Dispatch hold(*view);
    if (view->GetPort() == nullptr)
        return FALSE;
    // The toolkit's steps count upwards, GDK's deltas downwards.
    double delta = 0;
    // A smooth event with delta_y 0.3 becomes -0.3, which ZVWheelSteps raises to one step down.
    // Sideways scrolling by direction returns FALSE and goes to the parent; a smooth event without
    // vertical movement gives 0 steps and is consumed.
    switch (event->direction) {
    case GDK_SCROLL_UP: delta = 1; break;
    case GDK_SCROLL_DOWN: delta = -1; break;
    case GDK_SCROLL_SMOOTH: delta = -event->delta_y; break;
    default: return FALSE;
    }
    const i32 steps = ZVWheelSteps(delta);
    if (steps != 0)
        view->GetPort()->HandleMouseWheel(steps, ToolkitPoint(event->x, event->y), ZVModifiersFromState(event->state));
    return TRUE;
}

bool ZVView::IsShortcut(const GdkEventKey& event, eZVKey key) const
{
    // Relies on the order of eZVKey: codes after kZVKeyF16 are not treated as shortcuts. They
    // reach the port through OnKeyPress like other keys.
    return (ZVModifiersFromState(event.state) & kZVModCommand) != 0 && key != kZVKeyNone && key <= kZVKeyF16;
}

gboolean ZVView::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self)
{
    auto* view = static_cast<ZVView*>(self);
    const Dispatch hold(*view);
    if (view->GetPort() == nullptr)
        return FALSE;
    const eZVKey key = ZVKeyFromEvent(*event);
    const u32 id = HeldKeyId(*event);
    // The window's handler sent it as a shortcut before GTK's accelerators.
    if (view->shortcutKeys.count(id) != 0)
        return FALSE;
    // insert reports false when the key is already held, so a second press without a release
    // between them is an auto-repeat.
    const bool repeat = !view->heldKeys.insert(id).second;
    view->GetPort()->HandleKeyDown(key, ZVModifiersFromState(event->state), repeat);
    // The input method comes after the key-down, so the port sees the key before the characters
    // that OnCommit delivers for it.
    if (view->GetPort() != nullptr)
        gtk_im_context_filter_keypress(view->im, event);
    return TRUE;
}

gboolean ZVView::OnKeyRelease(GtkWidget*, GdkEventKey* event, gpointer self)
{
    auto* view = static_cast<ZVView*>(self);
    const Dispatch hold(*view);
    if (view->GetPort() == nullptr)
        return FALSE;
    const u32 id = HeldKeyId(*event);
    // The port got this key's up together with its down in OnToplevelKeyPress; the release merely
    // clears the mark, so the next press counts as new.
    if (view->shortcutKeys.erase(id) != 0)
        return FALSE;
    view->heldKeys.erase(id);
    view->GetPort()->HandleKeyUp(ZVKeyFromEvent(*event), ZVModifiersFromState(event->state));
    if (view->GetPort() != nullptr)
        gtk_im_context_filter_keypress(view->im, event);
    return TRUE;
}

// The keys held are forgotten when the window loses the keyboard and when
// the focus moves to another widget: their releases go elsewhere.
gboolean ZVView::OnFocusOut(GtkWidget*, GdkEvent*, gpointer self)
{
    static_cast<ZVView*>(self)->ForgetHeldKeys();
    return FALSE;
}

void ZVView::OnFocusMoved(GObject*, GParamSpec*, gpointer self)
{
    auto* view = static_cast<ZVView*>(self);
    // The signal also comes when the area gains the focus, which forgets nothing.
    if (!gtk_widget_is_focus(view->area))
        view->ForgetHeldKeys();
}

void ZVView::ForgetHeldKeys()
{
    // A key left in these sets would make its next press look like a repeat or, for a shortcut, be
    // swallowed.
    heldKeys.clear();
    shortcutKeys.clear();
    gtk_im_context_focus_out(im);
}

void ZVView::OnCommit(GtkIMContext*, gchar* text, gpointer self)
{
    auto* view = static_cast<ZVView*>(self);
    const Dispatch hold(*view);
    // Sends one UTF-8 character per call, with its length in bytes because the pointer runs on
    // into the rest of the text: an a followed by é makes calls of length 1 and 2. The port is
    // asked for before each one, as a character's handler may close the window.
    for (const gchar* at = text; view->GetPort() != nullptr && *at != '\0';) {
        const gchar* next = g_utf8_find_next_char(at, nullptr);
        const gchar* end = next != nullptr ? next : at + strlen(at);
        view->GetPort()->HandleCharEvent(at, static_cast<i32>(end - at));
        at = end;
    }
}

void ZVView::OnHierarchyChanged(GtkWidget* widget, GtkWidget*, gpointer self)
{
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    auto* view = static_cast<ZVView*>(self);
    // gtk_widget_get_toplevel answers the topmost ancestor even when it is no window, as while the
    // view is being moved, so the type is checked. A view that has lost its port watches nothing.
    view->WatchToplevel(GTK_IS_WINDOW(toplevel) && view->GetPort() != nullptr ? toplevel : nullptr);
}

void ZVView::WatchToplevel(GtkWidget* toplevel)
{
    if (toplevel == watchedToplevel)
        return;
    // Matches both function and view, so the handlers that other views have on the same window
    // stay connected.
    if (watchedToplevel != nullptr)
        g_signal_handlers_disconnect_by_func(watchedToplevel, reinterpret_cast<gpointer>(OnToplevelKeyPress), this);
    watchedToplevel = toplevel;
    if (watchedToplevel != nullptr)
        g_signal_connect(watchedToplevel, "key-press-event", G_CALLBACK(OnToplevelKeyPress), this);
}

// Runs before the window's accelerators and lets them run after it.
gboolean ZVView::OnToplevelKeyPress(GtkWidget*, GdkEventKey* event, gpointer self)
{
    auto* view = static_cast<ZVView*>(self);
    const Dispatch hold(*view);
    // While the edit box has the focus, its key combinations are left to the entry.
    if (view->GetPort() == nullptr || !gtk_widget_is_focus(view->area))
        return FALSE;
    const eZVKey key = ZVKeyFromEvent(*event);
    if (!view->IsShortcut(*event, key))
        return FALSE;
    const u32 id = HeldKeyId(*event);
    // The mark is set before the port is called. OnKeyPress sees it when the same event reaches
    // the area and does not send the key again.
    if (!view->shortcutKeys.insert(id).second)
        return FALSE;  // held: the tree had it once
    const u8 modifiers = ZVModifiersFromState(event->state);
    // Down and up go out together, because the release may never arrive here if the shortcut moves
    // the focus or opens another window.
    view->GetPort()->HandleKeyDown(key, modifiers, false);
    if (view->GetPort() != nullptr)
        view->GetPort()->HandleKeyUp(key, modifiers);
    return FALSE;
}
