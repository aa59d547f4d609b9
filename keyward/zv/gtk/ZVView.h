// ZVView: the GTK home of one widget tree. A focusable GtkDrawingArea inside
// a GtkOverlay that also holds the edit box; it turns GDK's button, motion,
// wheel, key and focus events and a 20 ms timer (from map to unmap) into
// calls on its window port, and paints the port's bitmap; its drags go
// through ZVViewDrag. The overlay is the
// view's widget: the view lives until the overlay is destroyed, and the port
// (with the tree) goes when the overlay is destroyed or DestroyView is
// called. User-interface thread only.
#pragma once

#include "ZVEditBox.h"
#include "ZVGtkInput.h"
#include "ZVMsgChannel.h"
#include "ZVTypes.h"
#include "ZVViewDrag.h"

#include <gtk/gtk.h>

#include <memory>
#include <set>

class ZVWindowPortZVView;

class ZVView : private ZVEditBox::IListener {
public:
    // A new view of the size, its overlay floating (the container it is
    // added to takes it).
    static ZVView* Create(i32 width, i32 height);
    // The view whose widget (the overlay) or drawing area is widget, or null.
    static ZVView* FromWidget(GtkWidget* widget);

    GtkWidget* GetWidget() const { return overlay; }
    GtkWidget* GetDrawingArea() const { return area; }
    // Null once the view was destroyed, or is to be once the event being
    // handled returns.
    ZVWindowPortZVView* GetPort() const { return destroyPending ? nullptr : port.get(); }
    // Null once the view was destroyed.
    ZVEditBox* GetEditBox() const { return editBox.get(); }

    // Deletes the port and its tree (after the event being handled, when a
    // handler asks); events arriving later are dropped.
    void DestroyView();
    // A message of the port's channel, to the port's handlers.
    void DeliverMsg(const MsgDataObj& message);

    // Asks GTK to draw the rectangle (view pixels) of the bitmap, or the whole view.
    void QueueDraw(const ZVRect* rect);
    // The drawing area's size request; the toplevel shrinks to fit.
    void RequestSize(i32 width, i32 height);
    // The cursor over the whole view; null for the default one.
    void SetCursor(GdkCursor* cursor);
    // A cursor for the moment only (during a drag); RestoreCursor shows the
    // view's own again.
    void ShowMomentaryCursor(GdkCursor* cursor);
    void RestoreCursor();
    // Runs a drag from the last press or drag over the view (ZVViewDrag).
    bool StartDrag(u32 operations, ZVDragDropData& data, cairo_surface_t* image, const ZVPoint& grabPoint,
                   u32* finalOperation);
    void SetAcceptsDrops(bool accept) { drag->SetAcceptsDrops(accept); }
    i32 GetWidth() const;
    i32 GetHeight() const;

private:
    friend class ZVViewDrag;

    // Holds the view and its port for the length of one event: a handler
    // that closes the window leaves them alive until it returns.
    class Dispatch {
    public:
        explicit Dispatch(ZVView& view);
        ~Dispatch();
        Dispatch(const Dispatch&) = delete;
        Dispatch& operator=(const Dispatch&) = delete;

    private:
        ZVView& view;
    };

    ZVView(i32 width, i32 height);
    ~ZVView() override;
    ZVView(const ZVView&) = delete;
    ZVView& operator=(const ZVView&) = delete;

    static void OnOverlayDestroy(GtkWidget* widget, gpointer self);
    static gboolean OnDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
    static void OnSizeAllocate(GtkWidget* widget, GdkRectangle* allocation, gpointer self);
    static void OnMap(GtkWidget* widget, gpointer self);
    static void OnUnmap(GtkWidget* widget, gpointer self);
    static gboolean OnTick(gpointer self);
    static gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean OnButtonRelease(GtkWidget* widget, GdkEventButton* event, gpointer self);
    static gboolean OnMotion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
    static gboolean OnScroll(GtkWidget* widget, GdkEventScroll* event, gpointer self);
    static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static gboolean OnKeyRelease(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static gboolean OnFocusOut(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void OnFocusMoved(GObject* area, GParamSpec* property, gpointer self);
    static void OnCommit(GtkIMContext* context, gchar* text, gpointer self);
    static void OnHierarchyChanged(GtkWidget* widget, GtkWidget* previous, gpointer self);
    static gboolean OnToplevelKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self);

    void OnEditBoxChanged(const char* text) override;
    void OnEditBoxEnded(bool committed, const char* text) override;
    void WatchToplevel(GtkWidget* toplevel);
    void ForgetHeldKeys();
    // A press with the Command role and a code up to 95: down and up at once.
    bool IsShortcut(const GdkEventKey& event, eZVKey key) const;

    GtkWidget* overlay;
    GtkWidget* area;
    std::unique_ptr<ZVWindowPortZVView> port;
    std::unique_ptr<ZVEditBox> editBox;
    std::unique_ptr<ZVViewDrag> drag;
    GtkIMContext* im;
    GtkWidget* watchedToplevel = nullptr;
    guint timer = 0;
    u32 dispatchDepth = 0;
    bool destroyPending = false;
    ZVClickCounter clicks;
    bool simulateRightButton = false;
    std::set<u32> heldKeys;      // hardware keycodes (key values without one)
    std::set<u32> shortcutKeys;  // held keys sent as shortcuts: their release is not
    GdkCursor* currentCursor = nullptr;
};
