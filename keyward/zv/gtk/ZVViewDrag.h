// ZVViewDrag: a view's part in GTK drag and drop. As a drag source it offers
// the pasteboard's types (converted once per drag) and runs the drag in a
// nested main loop until GTK ends it; as a drop target it turns GTK's
// drag-motion, drag-leave, drag-drop and drag-data-received into the port's
// drop phases: the first motion after a leave asks the source for every
// known type (one after the other), entered comes once all of them arrived, later motions are
// updated, a leave is held back to an idle (GTK sends one just before a
// drop, which cancels it) and a drop that comes while data is still on its
// way waits for it. The view owns it. User-interface thread only.
#pragma once

#include "QvTypes.h"
#include "ZVPasteboard.h"
#include "ZVTypes.h"

#include <gtk/gtk.h>

#include <vector>

class ZVDragDropData;
class ZVView;

class ZVViewDrag {
public:
    ZVViewDrag(ZVView& view, GtkWidget* area);
    ~ZVViewDrag();
    ZVViewDrag(const ZVViewDrag&) = delete;
    ZVViewDrag& operator=(const ZVViewDrag&) = delete;

    // The last press or drag event over the view, which a drag starts from.
    void NoteMouseEvent(const GdkEvent* event);
    // Offers "ZVCustom" (this program only), the file-names type when data
    // has "ZVFI" items and every type of data, shows image (its grab point at
    // the pointer) and returns when the drag is over: true when it was not
    // refused or cancelled, with GDK's final action in finalOperation.
    bool StartDrag(u32 operations, ZVDragDropData& data, cairo_surface_t* image, const ZVPoint& grabPoint,
                   u32* finalOperation);
    // Registers the view for the file-names type and "ZVCustom", or not.
    void SetAcceptsDrops(bool accept);
    // The view's port is gone: a running drag's loop ends, tracking stops.
    void Abandon();

private:
    static void OnDragEnd(GtkWidget* widget, GdkDragContext* context, gpointer self);
    static gboolean OnDragFailed(GtkWidget* widget, GdkDragContext* context, GtkDragResult result, gpointer self);
    static void OnDragDataGet(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* selection, guint info,
                              guint time, gpointer self);
    static void OnActionChanged(GdkDragContext* context, GdkDragAction action, gpointer self);
    static gboolean OnDragMotion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
    static void OnDragLeave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer self);
    static gboolean OnDragDrop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
    static void OnDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                   GtkSelectionData* selection, guint info, guint time, gpointer self);
    static gboolean OnLeaveIdle(gpointer self);
    static gboolean OnRequestIdle(gpointer self);

    void BeginTracking(GdkDragContext* context, guint time);
    // Asks the source for the next type still wanted; false when none is left.
    bool RequestNext();
    void EndTracking();
    void Entered();
    void Update();
    void Perform();
    void RunLeave();
    // The pointer over the view, whether a button is held and the modifiers
    // held, as the server sees them now.
    u8 PointerState(ZVPoint* point, bool* buttonHeld = nullptr) const;

    ZVView& view;
    GtkWidget* area;
    GdkEvent* lastDragDropMouseEvent = nullptr;

    // The drag from this view.
    ZVPasteboard outgoing;
    GMainLoop* dragLoop = nullptr;
    bool dragEnded = false;
    bool dragFailed = false;
    u32 dragOperation = 0;

    // The drag over this view.
    GdkDragContext* dropContext = nullptr;  // referenced while tracking
    ZVPasteboard incoming;
    std::vector<GdkAtom> requests;  // types still to ask for, the next last
    u32 pendingTypes = 0;
    bool dropPending = false;
    ZVPoint lastPoint;
    guint lastTime = 0;
    guint leaveIdle = 0;
    guint requestIdle = 0;
};
