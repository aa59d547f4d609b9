/*
 * Runs both ends of GTK drag and drop for a single drawing area. As a source, it converts the data
 * into an outgoing pasteboard, begins the drag and blocks in a nested main loop until the drag
 * ends or is abandoned. As a target, the first motion of a new context starts tracking: the wanted
 * types are fetched one by one, the port gets them together as an entry, and after that it sees
 * updates and finally an exit or a drop. The tracked context is null between drags, and steps that
 * call the port check it again afterwards, because handlers may end the drag meanwhile.
 */
#include "ZVViewDrag.h"

#include "ZVDragDropData.h"
#include "ZVGtkInput.h"
#include "ZVView.h"
#include "ZVWindowPortZVView.h"

#include <string>
#include <vector>

// Operation bits are cast to and from GdkDragAction without translation, so the two sets of values
// must agree.
static_assert(kZVPlatformDragCopy == GDK_ACTION_COPY && kZVPlatformDragMove == GDK_ACTION_MOVE);

namespace {

std::string AtomName(GdkAtom atom)
{
    // gdk_atom_name hands over an allocated string, so it is copied before being freed.
    gchar* name = gdk_atom_name(atom);
    std::string text = name != nullptr ? name : "";
    g_free(name);
    return text;
}

// One action for GDK out of the bits the port agreed to: the source's
// suggestion when it is among them, else copy, else move.
GdkDragAction PickAction(u32 operations, GdkDragContext* context)
{
    // With copy and move agreed (2 | 4 = 6), a suggested move (4) is returned as it is. A
    // suggested link (8) shares no bit with 6, so copy is chosen. Zero agreed bits give action 0,
    // which refuses the drop.
    const GdkDragAction suggested = gdk_drag_context_get_suggested_action(context);
    if ((operations & suggested) != 0)
        return suggested;
    if ((operations & GDK_ACTION_COPY) != 0)
        return GDK_ACTION_COPY;
    return (operations & GDK_ACTION_MOVE) != 0 ? GDK_ACTION_MOVE : GdkDragAction(0);
}

}  // namespace

// The area is both source and target: the first three signals serve a drag that starts here, the
// other four a drag passing over it.
ZVViewDrag::ZVViewDrag(ZVView& view, GtkWidget* area) : view(view), area(area)
{
    g_signal_connect(area, "drag-end", G_CALLBACK(OnDragEnd), this);
    g_signal_connect(area, "drag-failed", G_CALLBACK(OnDragFailed), this);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(OnDragDataGet), this);
    g_signal_connect(area, "drag-motion", G_CALLBACK(OnDragMotion), this);
    g_signal_connect(area, "drag-leave", G_CALLBACK(OnDragLeave), this);
    g_signal_connect(area, "drag-drop", G_CALLBACK(OnDragDrop), this);
    g_signal_connect(area, "drag-data-received", G_CALLBACK(OnDragDataReceived), this);
}

// Abandon goes first because the idle sources it removes carry this object's pointer.
ZVViewDrag::~ZVViewDrag()
{
    Abandon();
    if (lastDragDropMouseEvent != nullptr)
        gdk_event_free(lastDragDropMouseEvent);
}

// Keeps a private copy, since GDK's event is not kept for later use and StartDrag needs its
// position and button after the handler has returned.
void ZVViewDrag::NoteMouseEvent(const GdkEvent* event)
{
    if (lastDragDropMouseEvent != nullptr)
        gdk_event_free(lastDragDropMouseEvent);
    lastDragDropMouseEvent = gdk_event_copy(event);
}

// Drops the tracked drag without telling the port, and makes a running StartDrag return. If
// drag-end has not come by then, dragEnded is still false and StartDrag reports failure.
void ZVViewDrag::Abandon()
{
    if (leaveIdle != 0) {
        g_source_remove(leaveIdle);
        leaveIdle = 0;
    }
    EndTracking();
    if (dragLoop != nullptr)
        g_main_loop_quit(dragLoop);
}

// Returns only once the drag is over, with other events handled meanwhile, so callers must expect
// state to change during the call. True means drag-end came without drag-failed; otherwise
// finalOperation is left untouched.
bool ZVViewDrag::StartDrag(u32 operations, ZVDragDropData& data, cairo_surface_t* image, const ZVPoint& grabPoint,
                           u32* finalOperation)
{
    if (dragLoop != nullptr)
        return false;  // one drag at a time
    // The data is converted here once; the drop target's requests read the result.
    outgoing.Clear();
    outgoing.Declare(kZVCustomPBoardType);
    if (data.HasItemOfType(kZVFileItemType))
        outgoing.Declare(kZVFileNamesPBoardType);
    SetPBoardFromZVData(outgoing, data);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    for (const ZVPasteboard::Entry& entry : outgoing.GetEntries()) {
        // The search for a NUL is needed besides the UTF-8 check: with length -1 the check stops
        // at the first NUL, so "ab\0cd" would pass as "ab".
        if (entry.name.find('\0') != std::string::npos || !g_utf8_validate(entry.name.data(), -1, nullptr))
            continue;  // a type code no target name can carry
        // The custom type is offered only to widgets of this same program; the other types may go
        // to any program.
        const bool ownOnly = entry.name == kZVCustomPBoardType;
        gtk_target_list_add(targets, gdk_atom_intern(entry.name.c_str(), FALSE), ownOnly ? GTK_TARGET_SAME_APP : 0, 0);
    }
    // A position of -1 tells GTK to find the starting point itself. The button is read only from a
    // press, since a motion event has no button field; otherwise the primary button is assumed.
    gdouble x = -1;
    gdouble y = -1;
    guint button = GDK_BUTTON_PRIMARY;
    if (lastDragDropMouseEvent != nullptr) {
        gdk_event_get_coords(lastDragDropMouseEvent, &x, &y);
        if (lastDragDropMouseEvent->type == GDK_BUTTON_PRESS)
            button = lastDragDropMouseEvent->button.button;
    }
    // Must be reset before the drag begins: if drag-end arrived before the loop exists, nothing
    // would quit that loop, and the dragEnded test below is what skips it.
    dragEnded = false;
    dragFailed = false;
    dragOperation = 0;
    GdkDragContext* context = gtk_drag_begin_with_coordinates(area, targets, GdkDragAction(operations), int(button),
                                                              lastDragDropMouseEvent, int(x), int(y));
    gtk_target_list_unref(targets);
    if (context == nullptr) {
        outgoing.Clear();
        return false;
    }
    // This reference keeps the context valid through the loop, so that the handler can still be
    // disconnected afterwards.
    g_object_ref(context);
    if (image != nullptr) {
        // The negative offset puts the grabbed pixel under the pointer: a grab at (10, 4) shifts
        // the image by (-10, -4).
        cairo_surface_set_device_offset(image, -grabPoint.x, -grabPoint.y);
        gtk_drag_set_icon_surface(context, image);
    }
    const gulong actionHandler = g_signal_connect(context, "action-changed", G_CALLBACK(OnActionChanged), this);
    dragLoop = g_main_loop_new(nullptr, FALSE);
    if (!dragEnded)
        g_main_loop_run(dragLoop);
    g_main_loop_unref(dragLoop);
    dragLoop = nullptr;
    g_signal_handler_disconnect(context, actionHandler);
    g_object_unref(context);
    outgoing.Clear();
    const bool succeeded = dragEnded && !dragFailed;
    if (succeeded && finalOperation != nullptr)
        *finalOperation = dragOperation;
    return succeeded;
}

void ZVViewDrag::OnDragEnd(GtkWidget*, GdkDragContext* context, gpointer self)
{
    auto* drag = static_cast<ZVViewDrag*>(self);
    // The action is read here, while GTK still passes the context, and StartDrag reports it after
    // its loop returns.
    drag->dragOperation = gdk_drag_context_get_selected_action(context);
    drag->dragEnded = true;
    if (drag->dragLoop != nullptr)
        g_main_loop_quit(drag->dragLoop);
}

// Only records the failure; drag-end follows and quits the loop.
gboolean ZVViewDrag::OnDragFailed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer self)
{
    static_cast<ZVViewDrag*>(self)->dragFailed = true;
    return TRUE;  // no slide back
}

// Answers from the outgoing pasteboard, which StartDrag therefore keeps filled until its loop
// returns. GTK copies the bytes, so the local string may go; format 8 marks them as single bytes.
void ZVViewDrag::OnDragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer self)
{
    auto* drag = static_cast<ZVViewDrag*>(self);
    const GdkAtom target = gtk_selection_data_get_target(selection);
    const std::string bytes = drag->outgoing.EncodeType(AtomName(target));
    gtk_selection_data_set(selection, target, 8, reinterpret_cast<const guchar*>(bytes.data()), gint(bytes.size()));
}

void ZVViewDrag::OnActionChanged(GdkDragContext*, GdkDragAction, gpointer self)
{
    auto* drag = static_cast<ZVViewDrag*>(self);
    const ZVView::Dispatch hold(drag->view);
    if (ZVWindowPortZVView* port = drag->view.GetPort())
        port->SetDragDropCursor(false);
}

// Registers just two types at first. BeginTracking adds more as drags offer them, and registering
// again starts over from these two.
void ZVViewDrag::SetAcceptsDrops(bool accept)
{
    if (!accept) {
        gtk_drag_dest_unset(area);
        return;
    }
    GtkTargetEntry targets[] = {
        {const_cast<gchar*>(kZVFileNamesPBoardType), 0, 0},
        {const_cast<gchar*>(kZVCustomPBoardType), GTK_TARGET_SAME_APP, 0},
    };
    // No default handling: the phases below answer every motion themselves.
    gtk_drag_dest_set(area, GtkDestDefaults(0), targets, G_N_ELEMENTS(targets),
                      GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
}

// Asks the device directly, because GTK's drag signals carry neither modifiers nor buttons. Either
// output may be null; without a window both are left as the caller set them and 0 is returned.
u8 ZVViewDrag::PointerState(ZVPoint* point, bool* buttonHeld) const
{
    GdkWindow* window = gtk_widget_get_window(area);
    if (window == nullptr)
        return 0;
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
    gdouble x = 0;
    gdouble y = 0;
    GdkModifierType mask = GdkModifierType(0);
    gdk_window_get_device_position_double(window, pointer, &x, &y, &mask);
    if (buttonHeld != nullptr)
        *buttonHeld = (mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) != 0;
    if (point != nullptr) {
        // The drawing area may sit in a window of its own or share its parent's.
        GtkAllocation allocation;
        gtk_widget_get_allocation(area, &allocation);
        // Without its own window the area's coordinates are relative to its parent's: a pointer at
        // (30, 50) with the allocation at (5, 20) becomes (25, 30).
        if (!gtk_widget_get_has_window(area)) {
            x -= allocation.x;
            y -= allocation.y;
        }
        *point = ZVPoint{i32(x), i32(y)};
    }
    return ZVModifiersFromState(mask);
}

gboolean ZVViewDrag::OnDragMotion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self)
{
    auto* drag = static_cast<ZVViewDrag*>(self);
    const ZVView::Dispatch hold(drag->view);
    if (drag->view.GetPort() == nullptr) {
        gdk_drag_status(context, GdkDragAction(0), time);
        return TRUE;
    }
    // This looks only at registered types, so a drag sharing none of them is turned away before
    // tracking starts.
    if (gtk_drag_dest_find_target(widget, context, nullptr) == GDK_NONE)
        return FALSE;
    // A motion after a leave: the leave was real.
    if (drag->leaveIdle != 0)
        drag->RunLeave();
    // A different context is a new drag, or the same one coming back after a leave cleared
    // dropContext. Point and time are stored before BeginTracking, as its requests and the entry
    // call use them.
    if (drag->dropContext != context) {
        drag->EndTracking();
        drag->lastPoint = ZVPoint{x, y};
        drag->lastTime = time;
        drag->BeginTracking(context, time);
        return TRUE;
    }
    drag->lastPoint = ZVPoint{x, y};
    drag->lastTime = time;
    // Until the types have arrived the port cannot judge the drag, so the motion is answered with
    // a refusal for now; Entered sends the real answer.
    if (drag->pendingTypes > 0)
        gdk_drag_status(context, GdkDragAction(0), time);
    else
        drag->Update();
    return TRUE;
}

void ZVViewDrag::BeginTracking(GdkDragContext* context, guint time)
{
    // Holding a reference also keeps the address from being reused, so comparing contexts by
    // pointer stays reliable. EndTracking releases it.
    dropContext = GDK_DRAG_CONTEXT(g_object_ref(context));
    incoming.Clear();
    pendingTypes = 0;
    dropPending = false;
    const bool fromThisProgram = gtk_drag_get_source_widget(context) != nullptr;
    std::vector<GdkAtom> wanted;
    // GTK hands over only the types the view is registered for: the
    // program's own types join the file-names type and "ZVCustom" there.
    GtkTargetList* registered = gtk_drag_dest_get_target_list(area);
    for (GList* node = gdk_drag_context_list_targets(context); node != nullptr; node = node->next) {
        const GdkAtom target = GDK_POINTER_TO_ATOM(node->data);
        if (!ZVPasteboard::WantsType(AtomName(target), fromThisProgram))
            continue;
        wanted.push_back(target);
        if (registered != nullptr && !gtk_target_list_find(registered, target, nullptr))
            gtk_target_list_add(registered, target, GTK_TARGET_SAME_APP, 0);
    }
    gdk_drag_status(context, GdkDragAction(0), time);
    // GTK converts one type of a widget's selection at a time: each answer
    // asks for the next.
    requests.assign(wanted.rbegin(), wanted.rend());
    // Counts answers still due, including those not yet requested. It is set before the first
    // request because a drag from this program can be answered inside that call. With no wanted
    // types, RequestNext returns false and the entry is reported at once.
    pendingTypes = u32(requests.size());
    if (!RequestNext())
        Entered();
}

gboolean ZVViewDrag::OnRequestIdle(gpointer self)
{
    auto* drag = static_cast<ZVViewDrag*>(self);
    // Cleared before the request, since an answer arriving inside it schedules the next idle only
    // when this is 0.
    drag->requestIdle = 0;
    drag->RequestNext();
    return G_SOURCE_REMOVE;
}

// Takes from the back of a list BeginTracking stored reversed: offered A, B, C is kept as C, B, A
// and requested as A, B, C.
bool ZVViewDrag::RequestNext()
{
    if (requests.empty() || dropContext == nullptr)
        return false;
    const GdkAtom target = requests.back();
    requests.pop_back();
    gtk_drag_get_data(area, dropContext, target, lastTime);
    return true;
}

// Returns to the state between drags and may be called when nothing is tracked. It leaves
// leaveIdle alone; its callers deal with that.
void ZVViewDrag::EndTracking()
{
    if (dropContext != nullptr)
        g_object_unref(dropContext);
    dropContext = nullptr;
    if (requestIdle != 0) {
        g_source_remove(requestIdle);
        requestIdle = 0;
    }
    incoming.Clear();
    requests.clear();
    pendingTypes = 0;
    dropPending = false;
}

void ZVViewDrag::OnDragDataReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                                    guint, gpointer self)
{
    auto* drag = static_cast<ZVViewDrag*>(self);
    const ZVView::Dispatch hold(drag->view);
    // Late answers, for a drag already ended or replaced, are dropped here.
    if (context != drag->dropContext || drag->pendingTypes == 0)
        return;
    const gint length = gtk_selection_data_get_length(selection);
    // A negative length means the conversion failed. The type is skipped but still counted below,
    // so one failure cannot stall the drag.
    if (length >= 0) {
        drag->incoming.AddTypeFromBytes(AtomName(gtk_selection_data_get_target(selection)),
                                        gtk_selection_data_get_data(selection), size_t(length));
    }
    // The next request waits until GTK has finished with this answer.
    if (--drag->pendingTypes > 0) {
        if (drag->requestIdle == 0)
            drag->requestIdle = g_idle_add(OnRequestIdle, drag);
        return;
    }
    drag->Entered();
}

// Every type has arrived: the data is converted once, then the current
// point is tracked so the source learns the answer without a new motion.
void ZVViewDrag::Entered()
{
    ZVWindowPortZVView* port = view.GetPort();
    if (port == nullptr || dropContext == nullptr)
        return;
    const u8 modifiers = PointerState(nullptr);
    port->HandleDropTracking(ZVDragDropPort::kDropEntered, &incoming, gdk_drag_context_get_actions(dropContext),
                             lastPoint, modifiers);
    incoming.Clear();
    if (dropContext == nullptr)
        return;
    // The drop came while types were outstanding: OnDragDrop then only set dropPending, and the
    // drop is carried out now that the port has the data.
    if (dropPending)
        Perform();
    else
        Update();
}

void ZVViewDrag::Update()
{
    ZVWindowPortZVView* port = view.GetPort();
    if (port == nullptr || dropContext == nullptr)
        return;
    const u8 modifiers = PointerState(nullptr);
    const u32 operations = port->HandleDropTracking(ZVDragDropPort::kDropUpdated, nullptr,
                                                    gdk_drag_context_get_actions(dropContext), lastPoint, modifiers);
    // The tree's handlers may run the main loop, in which the drag can end.
    if (dropContext != nullptr)
        gdk_drag_status(dropContext, PickAction(operations, dropContext), lastTime);
}

// GTK also sends a leave just before a drop, so the exit waits for an idle. A drop arriving first
// cancels it and keeps the tracked data; a new motion runs it at once.
void ZVViewDrag::OnDragLeave(GtkWidget*, GdkDragContext* context, guint, gpointer self)
{
    auto* drag = static_cast<ZVViewDrag*>(self);
    if (context != drag->dropContext || drag->leaveIdle != 0)
        return;
    drag->leaveIdle = g_idle_add(OnLeaveIdle, drag);
}

gboolean ZVViewDrag::OnLeaveIdle(gpointer self)
{
    auto* drag = static_cast<ZVViewDrag*>(self);
    const ZVView::Dispatch hold(drag->view);
    // Cleared first, because returning G_SOURCE_REMOVE already removes this source and RunLeave
    // would otherwise remove it too.
    drag->leaveIdle = 0;
    drag->RunLeave();
    return G_SOURCE_REMOVE;
}

void ZVViewDrag::RunLeave()
{
    if (leaveIdle != 0) {
        g_source_remove(leaveIdle);
        leaveIdle = 0;
    }
    if (dropContext == nullptr)
        return;
    // Where the pointer is now decides whether the drag really left (it
    // may be over a child of the view). A drag that ended without a drop
    // here (no button held any more) has left wherever the pointer is.
    ZVPoint point = lastPoint;
    // Starts false so that an area without a window counts as released. With a button held at (12,
    // 8) the port gets (12, 8); with none held it gets (-1, -1), outside the view.
    bool buttonHeld = false;
    const u8 modifiers = PointerState(&point, &buttonHeld);
    if (!buttonHeld)
        point = ZVPoint{-1, -1};
    if (ZVWindowPortZVView* port = view.GetPort())
        port->HandleDropTracking(ZVDragDropPort::kDropExited, nullptr, 0, point, modifiers);
    EndTracking();
    view.RestoreCursor();
}

gboolean ZVViewDrag::OnDragDrop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self)
{
    auto* drag = static_cast<ZVViewDrag*>(self);
    const ZVView::Dispatch hold(drag->view);
    // A drop that is not being tracked is still finished, as failed, so the source is not left
    // waiting.
    if (context != drag->dropContext) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    if (drag->leaveIdle != 0) {
        g_source_remove(drag->leaveIdle);
        drag->leaveIdle = 0;
    }
    drag->lastPoint = ZVPoint{x, y};
    drag->lastTime = time;
    drag->dropPending = true;
    // With answers still due, Entered performs the drop after the last one.
    if (drag->pendingTypes == 0)
        drag->Perform();
    return TRUE;
}

void ZVViewDrag::Perform()
{
    // Callers make sure dropContext is set. The extra reference is needed because EndTracking,
    // here or from a handler run by the port, releases the stored one before gtk_drag_finish.
    GdkDragContext* context = GDK_DRAG_CONTEXT(g_object_ref(dropContext));
    u32 operations = 0;
    if (ZVWindowPortZVView* port = view.GetPort()) {
        operations = port->HandleDropTracking(ZVDragDropPort::kDropPerform, nullptr,
                                              gdk_drag_context_get_actions(context), lastPoint, PointerState(nullptr));
    }
    const guint time = lastTime;
    EndTracking();
    // An operation of 0, also the result when the port is gone, finishes the drop as failed. The
    // delete flag stays FALSE even for a move, so GTK does not ask the source to delete its data.
    gtk_drag_finish(context, operations != 0, FALSE, time);
    g_object_unref(context);
    view.RestoreCursor();
}
