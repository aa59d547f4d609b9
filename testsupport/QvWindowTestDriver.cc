/*
 * Drives GTK windows for tests as a user would: it finds widgets, makes pointer, key and close
 * events, and waits in the main loop until they are handled. Most input goes from a public method
 * through a wait for a drawn frame to Deliver, which returns when the event queue is empty; a drag
 * between two widgets uses the X test extension instead. A hook on the map signal watches for
 * modal windows, pairs each with a registered expectation and answers it from an idle source.
 * RunModal adds a timer that ends modal windows which stay open too long. Everything runs on the
 * main loop's thread.
 */
#include "QvWindowTestDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// Xlib names macros (None, True) that clash with GoogleTest: after it.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

using Clock = std::chrono::steady_clock;

// How often WaitUntil asks its condition when nothing else wakes the loop:
// the condition may depend on another thread.
constexpr guint kWaitTickMs = 5;

// Uses the steady clock, so a change of the system time does not move the end. A bound of 0 has
// passed at the first question.
class Deadline {
public:
    explicit Deadline(int boundMs) : end(Clock::now() + std::chrono::milliseconds(boundMs)) {}
    bool Passed() const { return Clock::now() >= end; }

private:
    Clock::time_point end;
};

// The id a program's interface file gave the widget. GTK's own composite
// widgets (a GtkMessageDialog) carry their type name instead; that is no id.
std::string BuilderName(gpointer widget)
{
    const char* name = gtk_buildable_get_name(GTK_BUILDABLE(widget));
    if (name == nullptr || g_strcmp0(name, G_OBJECT_TYPE_NAME(widget)) == 0)
        return "";
    return name;
}

std::string MessageText(GtkWindow* window)
{
    gchar* text = nullptr;
    g_object_get(window, "text", &text, nullptr);
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

bool IsToolkitDialog(GtkWindow* window)
{
    return GTK_IS_DIALOG(window) && BuilderName(window).empty();
}

// A window with an id is compared by that id alone, so neither its title nor its message text can
// match. Without an id a message dialog goes by its text, and other windows by their title.
// Describe follows the same order, so a failure message names a window as an expectation would
// have to.
bool Matches(GtkWindow* window, const std::string& nameOrText)
{
    const std::string name = BuilderName(window);
    if (!name.empty())
        return name == nameOrText;
    if (GTK_IS_MESSAGE_DIALOG(window))
        return MessageText(window) == nameOrText;
    const char* title = gtk_window_get_title(window);
    return title != nullptr && nameOrText == title;
}

std::string Describe(GtkWindow* window)
{
    const std::string name = BuilderName(window);
    if (!name.empty())
        return "'" + name + "'";
    if (GTK_IS_MESSAGE_DIALOG(window))
        return "with the message '" + MessageText(window) + "'";
    const char* title = gtk_window_get_title(window);
    return std::string("titled '") + (title != nullptr ? title : "") + "'";
}

// A widget's descendants, internal children included, depth first.
struct Search {
    std::function<bool(GtkWidget*)> wanted;
    GtkWidget* found = nullptr;
};

// gtk_container_forall cannot be stopped midway, so after a hit the remaining calls return at once
// and the first match is kept.
void SearchChild(GtkWidget* widget, gpointer data)
{
    auto* search = static_cast<Search*>(data);
    if (search->found != nullptr)
        return;
    if (search->wanted(widget)) {
        search->found = widget;
        return;
    }
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), SearchChild, data);
}

// The root itself is not tested, only what lies below it. The result is null when nothing matches
// or the root is no container.
GtkWidget* FindDescendant(GtkWidget* root, std::function<bool(GtkWidget*)> wanted)
{
    Search search{std::move(wanted)};
    if (GTK_IS_CONTAINER(root))
        gtk_container_forall(GTK_CONTAINER(root), SearchChild, &search);
    return search.found;
}

// The widget that takes typed text: a combo box with an entry types into it.
GtkWidget* TextTarget(GtkWidget* widget)
{
    if (GTK_IS_COMBO_BOX(widget) && gtk_combo_box_get_has_entry(GTK_COMBO_BOX(widget)))
        return gtk_bin_get_child(GTK_BIN(widget));
    return widget;
}

// The innermost shown window under a point of window, as GDK picks the window
// a real click goes to (children are listed topmost first); the point becomes
// relative to that window.
GdkWindow* WindowUnderPoint(GdkWindow* window, int& x, int& y)
{
    for (;;) {
        GdkWindow* hit = nullptr;
        GList* children = gdk_window_get_children(window);
        for (GList* node = children; node != nullptr && hit == nullptr; node = node->next) {
            GdkWindow* child = GDK_WINDOW(node->data);
            int left = 0;
            int top = 0;
            // A child's position is relative to its parent, so each round moves the point one
            // level down: the point (30, 40) over a child at (10, 20) becomes (20, 20) in that
            // child.
            gdk_window_get_position(child, &left, &top);
            if (gdk_window_is_visible(child) && !gdk_window_get_pass_through(child) && x >= left && y >= top &&
                x < left + gdk_window_get_width(child) && y < top + gdk_window_get_height(child)) {
                hit = child;
                x -= left;
                y -= top;
            }
        }
        g_list_free(children);
        if (hit == nullptr)
            return window;
        window = hit;
    }
}

// A button, motion or scroll event (part names its member of the GdkEvent
// union) at a point of window from the seat's pointer.
template <class Part>
GdkEvent* NewPointerEvent(GdkEventType type, Part GdkEvent::*part, GdkWindow* window, int x, int y, guint state)
{
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
    GdkEvent* event = gdk_event_new(type);
    Part& fields = event->*part;
    // The event holds its own reference to the window, which gdk_event_free drops in Deliver.
    fields.window = GDK_WINDOW(g_object_ref(window));
    fields.time = GDK_CURRENT_TIME;
    fields.x = x;
    fields.y = y;
    int rootX = 0;
    int rootY = 0;
    // Root coordinates are derived from the same point, so handlers that compare positions across
    // windows see values that agree.
    gdk_window_get_root_coords(window, x, y, &rootX, &rootY);
    fields.x_root = rootX;
    fields.y_root = rootY;
    fields.state = state;
    gdk_event_set_device(event, pointer);
    gdk_event_set_source_device(event, pointer);
    return event;
}

GdkEvent* NewButtonEvent(GdkEventType type, GdkWindow* window, int x, int y, guint state,
                         guint button = GDK_BUTTON_PRIMARY)
{
    GdkEvent* event = NewPointerEvent(type, &GdkEvent::button, window, x, y, state);
    event->button.button = button;
    return event;
}

// For smooth scrolling only the delta counts; for a step up or down the direction counts, and
// ScrollAt passes a delta of 0.
GdkEvent* NewScrollEvent(GdkWindow* window, int x, int y, GdkScrollDirection direction, double deltaY, guint state)
{
    GdkEvent* event = NewPointerEvent(GDK_SCROLL, &GdkEvent::scroll, window, x, y, state);
    event->scroll.direction = direction;
    event->scroll.delta_y = deltaY;
    return event;
}

// The state bit of a held button. An X event's state tells what was held just before it, so
// ClickPoint adds this bit to the release but not to the press. Buttons other than these three add
// nothing.
guint ButtonMask(guint button)
{
    switch (button) {
    case GDK_BUTTON_PRIMARY: return GDK_BUTTON1_MASK;
    case GDK_BUTTON_MIDDLE: return GDK_BUTTON2_MASK;
    case GDK_BUTTON_SECONDARY: return GDK_BUTTON3_MASK;
    default: return 0;
    }
}

// Where a key sits on the keyboard: its keycode and group, and the level
// modifiers (Shift, AltGr) that make it give the keyval. No keycode when the
// keymap lacks the keyval.
struct KeyStroke {
    guint16 keycode = 0;
    guint8 group = 0;
    guint levelModifiers = 0;
};

KeyStroke StrokeFor(GdkDisplay* display, guint keyval)
{
    GdkKeymap* keymap = gdk_keymap_get_for_display(display);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    KeyStroke stroke;
    if (!gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count))
        return stroke;
    // Tried from the plain level upwards, so the fewest modifiers win. On a US layout the key of
    // "A" gives "a" without modifiers, which differs from the keyval, and then "A" with Shift, so
    // levelModifiers becomes GDK_SHIFT_MASK.
    constexpr guint kLevelModifiers[] = {0, GDK_SHIFT_MASK, GDK_MOD5_MASK, GDK_SHIFT_MASK | GDK_MOD5_MASK};
    for (gint k = 0; k < count && stroke.keycode == 0; ++k) {
        for (guint modifiers : kLevelModifiers) {
            guint produced = 0;
            if (gdk_keymap_translate_keyboard_state(keymap, keys[k].keycode, GdkModifierType(modifiers), keys[k].group,
                                                    &produced, nullptr, nullptr, nullptr) &&
                produced == keyval) {
                stroke = {guint16(keys[k].keycode), guint8(keys[k].group), modifiers};
                break;
            }
        }
    }
    g_free(keys);
    return stroke;
}

GdkEvent* NewKeyEvent(GdkEventType type, GdkWindow* window, guint keyval, guint modifiers)
{
    GdkDisplay* display = gdk_window_get_display(window);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    const KeyStroke stroke = StrokeFor(display, keyval);
    // g_unichar_to_utf8 writes at most 6 bytes and no terminator; the zeroed array supplies it.
    // Keys without a character, such as arrows, keep an empty string.
    gchar text[8] = {};
    const gunichar character = gdk_keyval_to_unicode(keyval);
    if (character != 0)
        g_unichar_to_utf8(character, text);
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.time = GDK_CURRENT_TIME;
    // The level modifiers are added to the caller's, so typing a capital carries Shift without the
    // caller asking for it.
    event->key.state = modifiers | stroke.levelModifiers;
    event->key.keyval = keyval;
    event->key.hardware_keycode = stroke.keycode;
    event->key.group = stroke.group;
    // The event owns this copy; gdk_event_free releases it.
    event->key.string = g_strdup(text);
    event->key.length = gint(strlen(text));
    gdk_event_set_device(event, keyboard);
    gdk_event_set_source_device(event, keyboard);
    return event;
}

GdkEvent* NewFocusInEvent(GdkWindow* window)
{
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.window = GDK_WINDOW(g_object_ref(window));
    event->focus_change.in = TRUE;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(window))));
    return event;
}

bool QueueHoldsEvents(GdkDisplay* display)
{
    // The peek returns a copy, which has to be freed; the event itself stays in the queue.
    GdkEvent* next = gdk_display_peek_event(display);
    if (next == nullptr)
        return false;
    gdk_event_free(next);
    return true;
}

// The first visible column that has a width once laid out (a click on a
// column squeezed to nothing would miss the row), else the first visible one.
GtkTreeViewColumn* FirstShownColumn(GtkTreeView* tree)
{
    GtkTreeViewColumn* firstVisible = nullptr;
    for (guint n = 0; n < gtk_tree_view_get_n_columns(tree); ++n) {
        GtkTreeViewColumn* column = gtk_tree_view_get_column(tree, gint(n));
        if (!gtk_tree_view_column_get_visible(column))
            continue;
        if (gtk_tree_view_column_get_width(column) > 0)
            return column;
        if (firstVisible == nullptr)
            firstVisible = column;
    }
    return firstVisible;
}

}  // namespace

// Lives on RunModal's stack while its timer holds a pointer to it, so the timer must be removed
// before RunModal returns.
struct QvWindowTestDriver::RunWatch {
    QvWindowTestDriver* driver;
    int boundMs;
    bool overdue = false;
    GtkWindow* ended = nullptr;  // the modal window it last tried to end
};

// Owned by its idle source, whose destroy function deletes it both after it ran and when the
// destructor removes it unrun.
struct QvWindowTestDriver::IdleWork {
    QvWindowTestDriver* driver;
    std::function<void()> work;
    guint source = 0;
};

QvWindowTestDriver::QvWindowTestDriver()
    : mapHook(g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, OnWidgetMapped, this, nullptr))
{
}

QvWindowTestDriver::~QvWindowTestDriver()
{
    // The hook carries a bare pointer to this driver, so it must be gone before the driver is.
    g_signal_remove_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), mapHook);
    const std::vector<guint> pending = idleSources;
    // Work that has not run yet also points to this driver. Removing its source deletes the work,
    // and with it the window reference it holds.
    for (guint source : pending)
        g_source_remove(source);
    // An expectation is erased when its window comes, so whatever is left here was never met and
    // fails the test.
    for (const Expectation& expectation : expectations)
        ADD_FAILURE() << "expected modal window '" << expectation.nameOrText << "' never came";
    for (GtkWindow* window : modalWindows)
        g_object_unref(window);
}

GtkWindow* QvWindowTestDriver::FindWindow(const std::string& name) const
{
    // Several windows can share an id. A visible one ends the search; otherwise the first hidden
    // one is returned, so a test can also look at a window before it is shown.
    GtkWindow* hidden = nullptr;
    GtkWindow* shown = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* node = toplevels; node != nullptr && shown == nullptr; node = node->next) {
        GtkWindow* window = GTK_WINDOW(node->data);
        if (BuilderName(window) != name)
            continue;
        if (gtk_widget_get_visible(GTK_WIDGET(window)))
            shown = window;
        else if (hidden == nullptr)
            hidden = window;
    }
    g_list_free(toplevels);
    return shown != nullptr ? shown : hidden;
}

GtkWidget* QvWindowTestDriver::FindControl(GtkWindow* window, const std::string& id) const
{
    if (window == nullptr || id.empty())
        return nullptr;
    return FindDescendant(GTK_WIDGET(window), [&id](GtkWidget* widget) { return BuilderName(widget) == id; });
}

bool QvWindowTestDriver::Click(GtkWidget* widget)
{
    if (!WaitUntilShown(widget))
        return false;
    return ClickPoint(widget, gtk_widget_get_allocated_width(widget) / 2, gtk_widget_get_allocated_height(widget) / 2);
}

bool QvWindowTestDriver::ClickAt(GtkWidget* widget, int x, int y, guint button, GdkModifierType modifiers)
{
    return WaitUntilShown(widget) && ClickPoint(widget, x, y, button, modifiers);
}

bool QvWindowTestDriver::ScrollAt(GtkWidget* widget, int x, int y, double steps, bool smooth, GdkModifierType modifiers)
{
    if (!WaitUntilShown(widget))
        return false;
    // The point is first taken to the toplevel's coordinates, then WindowUnderPoint finds the
    // inner window there and makes the point relative to it.
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    int windowX = 0;
    int windowY = 0;
    if (!gtk_widget_translate_coordinates(widget, toplevel, x, y, &windowX, &windowY))
        return false;
    GdkWindow* target = WindowUnderPoint(gtk_widget_get_window(toplevel), windowX, windowY);
    if (smooth)
        return Deliver(NewScrollEvent(target, windowX, windowY, GDK_SCROLL_SMOOTH, steps, modifiers));
    const GdkScrollDirection direction = steps < 0 ? GDK_SCROLL_UP : GDK_SCROLL_DOWN;
    // The sign gives the direction and the whole part the number of events: -2.5 sends two steps
    // up and drops the half. Less than one step sends nothing and still returns true.
    for (int step = 0; step < int(steps < 0 ? -steps : steps); ++step) {
        if (!Deliver(NewScrollEvent(target, windowX, windowY, direction, 0, modifiers)))
            return false;
    }
    return true;
}

bool QvWindowTestDriver::DragAt(GtkWidget* widget, int fromX, int fromY, int toX, int toY, int moves,
                                GdkModifierType modifiers)
{
    if (moves < 1 || !WaitUntilShown(widget))
        return false;
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    int windowX = 0;
    int windowY = 0;
    if (!gtk_widget_translate_coordinates(widget, toplevel, fromX, fromY, &windowX, &windowY))
        return false;
    // The pointer's window is the one pressed on until the release (GDK's
    // implicit grab); later points are relative to it.
    int pressX = windowX;
    int pressY = windowY;
    GdkWindow* target = WindowUnderPoint(gtk_widget_get_window(toplevel), pressX, pressY);
    // The offset from widget coordinates to those of the pressed window: if fromX is 5 and the
    // press lands at 12, the offset is 7, and a toX of 105 is sent as 112.
    const int offsetX = pressX - fromX;
    const int offsetY = pressY - fromY;
    if (!Deliver(NewButtonEvent(GDK_BUTTON_PRESS, target, pressX, pressY, modifiers)))
        return false;
    // Motion and release carry the button's bit, as the button is down from the press on.
    const guint held = modifiers | GDK_BUTTON1_MASK;
    for (int move = 1; move <= moves; ++move) {
        // Multiplying before dividing makes the last move end exactly at the target: from 0 to 10
        // in 4 moves gives 2, 5, 7 and 10.
        const int x = fromX + (toX - fromX) * move / moves + offsetX;
        const int y = fromY + (toY - fromY) * move / moves + offsetY;
        if (!Deliver(NewPointerEvent(GDK_MOTION_NOTIFY, &GdkEvent::motion, target, x, y, held)))
            return false;
    }
    return Deliver(NewButtonEvent(GDK_BUTTON_RELEASE, target, toX + offsetX, toY + offsetY, held));
}

namespace {

// How often a pointer drag looks whether GTK is done with its last step.
constexpr guint kPointerTickMs = 5;

// The X test extension's steps of a pointer drag, run from a timeout of the
// lowest priority so they also run inside a drag's nested main loop.
struct PointerDrag {
    struct Step {
        bool button = false;  // a press or release, else a move
        bool press = false;
        int x = 0;
        int y = 0;
    };

    Display* display = nullptr;
    std::vector<Step> steps;
    size_t next = 0;
    bool done = false;
    bool pressed = false;

    // The next step once the server, GDK and the main loop have nothing
    // left for GTK to handle (GDK holds motion events until its next frame).
    static gboolean Run(gpointer self)
    {
        auto* drag = static_cast<PointerDrag*>(self);
        // The round trip makes sure that events caused by the last step have reached the client
        // before XPending is asked.
        XSync(drag->display, False);
        if (XPending(drag->display) > 0 || gdk_events_pending() || g_main_context_pending(nullptr))
            return G_SOURCE_CONTINUE;
        // Checked only after the idle test above, so the drag counts as done when GTK has handled
        // the release, not when it was sent.
        if (drag->next == drag->steps.size()) {
            drag->done = true;
            return G_SOURCE_REMOVE;
        }
        const Step& step = drag->steps[drag->next++];
        if (step.button) {
            XTestFakeButtonEvent(drag->display, 1, step.press ? True : False, CurrentTime);
            // Remembered so that a drag given up halfway can let go of the button.
            drag->pressed = step.press;
        } else {
            XTestFakeMotionEvent(drag->display, -1, step.x, step.y, CurrentTime);
        }
        XFlush(drag->display);
        return G_SOURCE_CONTINUE;
    }
};

// Screen coordinates of a point in a widget, for the X test extension, which moves the real
// pointer and knows no windows. Fails when the widget cannot be related to its toplevel.
bool RootPoint(GtkWidget* widget, int x, int y, int* rootX, int* rootY)
{
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    int windowX = 0;
    int windowY = 0;
    if (!gtk_widget_translate_coordinates(widget, toplevel, x, y, &windowX, &windowY))
        return false;
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(gtk_widget_get_window(toplevel), &originX, &originY);
    *rootX = originX + windowX;
    *rootY = originY + windowY;
    return true;
}

}  // namespace

bool QvWindowTestDriver::DragAt(GtkWidget* from, int fromX, int fromY, GtkWidget* to, int toX, int toY, int moves)
{
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    if (moves < 1 || gdkDisplay == nullptr || !GDK_IS_X11_DISPLAY(gdkDisplay) || !WaitUntilShown(from) ||
        !WaitUntilShown(to))
        return false;
    // The timeout holds a pointer to this local object, so no path may return while the source is
    // still installed.
    PointerDrag drag;
    drag.display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    int unused = 0;
    if (!XTestQueryExtension(drag.display, &unused, &unused, &unused, &unused))
        return false;
    int startX = 0;
    int startY = 0;
    int endX = 0;
    int endY = 0;
    if (!RootPoint(from, fromX, fromY, &startX, &startY) || !RootPoint(to, toX, toY, &endX, &endY))
        return false;
    // The list is a move to the start, the press, the moves and the release, so 3 moves make 6
    // steps. The first move puts the pointer over the source before the button goes down.
    drag.steps.push_back({false, false, startX, startY});
    drag.steps.push_back({true, true, 0, 0});
    for (int move = 1; move <= moves; ++move)
        drag.steps.push_back({false, false, startX + (endX - startX) * move / moves,
                              startY + (endY - startY) * move / moves});
    drag.steps.push_back({true, false, 0, 0});
    const guint source = g_timeout_add_full(G_PRIORITY_LOW, kPointerTickMs, PointerDrag::Run, &drag, nullptr);
    const bool done = WaitUntil([&drag] { return drag.done; });
    // On success Run has already removed its own source. On a time-out it is still installed and
    // is removed here; a button still down is released, as the server would otherwise keep it
    // pressed for whatever runs next.
    if (!done) {
        g_source_remove(source);
        if (drag.pressed)
            XTestFakeButtonEvent(drag.display, 1, False, CurrentTime);
        XFlush(drag.display);
    }
    return done;
}

bool QvWindowTestDriver::TypeText(GtkWidget* widget, const std::string& utf8)
{
    // The loop below steps by each character's lead byte and could run past the end on malformed
    // text. With a length given, a zero byte inside the text is refused as well.
    if (widget == nullptr || !g_utf8_validate(utf8.data(), gssize(utf8.size()), nullptr))
        return false;
    GtkWidget* target = TextTarget(widget);
    if (!WaitUntilShown(target) || !GiveFocusByClick(target))
        return false;
    for (const char* character = utf8.c_str(); *character != '\0'; character = g_utf8_next_char(character)) {
        // Each character is a full press and release, handled before the next is sent, so the
        // handlers see the text grow one character at a time.
        if (!SendKey(target, gdk_unicode_to_keyval(g_utf8_get_char(character)), GdkModifierType(0)))
            return false;
    }
    return true;
}

bool QvWindowTestDriver::PressKey(GtkWidget* widget, guint keyval, GdkModifierType modifiers)
{
    if (widget == nullptr)
        return false;
    GtkWidget* target = TextTarget(widget);
    if (!WaitUntilShown(target))
        return false;
    // The key is sent to the toplevel, which passes it to its focus widget, so a text field must
    // have the focus first. Other widgets are not clicked, as a click could change their selection
    // or set them off.
    if (GTK_IS_EDITABLE(target) && !GiveFocusByClick(target))
        return false;
    return SendKey(target, keyval, modifiers);
}

bool QvWindowTestDriver::ChooseFile(GtkWindow* chooserDialog, const std::string& path, int boundMs)
{
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(chooserDialog);
    const auto chosen = [&] {
        gchar* name = gtk_file_chooser_get_filename(chooser);
        const bool same = name != nullptr && path == name;
        g_free(name);
        return same;
    };
    // The folder loading in the background can clear a selection made
    // before it ends, so the file is selected again until the chooser shows it.
    constexpr int kSelectAgainMs = 500;
    const Deadline deadline(boundMs);
    bool shown = false;
    while (!shown && !deadline.Passed()) {
        gtk_file_chooser_select_filename(chooser, path.c_str());
        // Each try waits at most 500 ms, so a bound of 2000 ms allows up to four selections. The
        // loop looks at the bound only between tries.
        shown = WaitUntil(chosen, std::min(kSelectAgainMs, boundMs));
    }
    // Sent even when the file was never shown, so that the dialog ends and its caller goes on; the
    // return value tells the two cases apart.
    gtk_dialog_response(GTK_DIALOG(chooserDialog), GTK_RESPONSE_ACCEPT);
    return shown;
}

bool QvWindowTestDriver::SelectItem(GtkWidget* widget, int index)
{
    if (GTK_IS_COMBO_BOX(widget))
        return SelectComboItem(GTK_COMBO_BOX(widget), index);
    if (GTK_IS_TREE_VIEW(widget))
        return SelectTreeRow(GTK_TREE_VIEW(widget), index);
    return false;
}

bool QvWindowTestDriver::CloseWindow(GtkWindow* window)
{
    if (window == nullptr || !WaitUntilShown(GTK_WIDGET(window)))
        return false;
    // The event a window manager's close button leads to, so the window's delete handler decides
    // what happens. True means that the event was handled, not that the window is gone.
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    return Deliver(event);
}

bool QvWindowTestDriver::WaitUntil(const std::function<bool()>& condition, int boundMs)
{
    const Deadline deadline(boundMs);
    // The iteration below blocks until some source is ready. Without this empty tick a quiet loop
    // would sleep past the deadline and miss a change made by another thread.
    const guint tick = g_timeout_add(kWaitTickMs, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // Asked before the loop turns, so a condition that holds already dispatches nothing, and a
    // bound of 0 still gets one answer.
    bool held = condition();
    while (!held && !deadline.Passed()) {
        g_main_context_iteration(nullptr, TRUE);
        held = condition();
    }
    g_source_remove(tick);
    return held;
}

void QvWindowTestDriver::PumpFor(int ms)
{
    // A condition that never holds makes the wait run its full time while events are handled.
    static_cast<void>(WaitUntil([] { return false; }, ms));
}

void QvWindowTestDriver::ExpectModal(const std::string& nameOrText, std::function<void(GtkWindow*)> answer)
{
    // Different windows may come in any order. When two expectations match the same window, the
    // one registered first is used.
    expectations.push_back({nameOrText, std::move(answer)});
}

bool QvWindowTestDriver::WithdrawExpectation(const std::string& nameOrText)
{
    const auto pending = std::find_if(expectations.begin(), expectations.end(), [&](const Expectation& expectation) {
        return expectation.nameOrText == nameOrText;
    });
    // False tells the caller that no such expectation is waiting: its window has come already, or
    // it was never registered.
    if (pending == expectations.end())
        return false;
    expectations.erase(pending);
    return true;
}

void QvWindowTestDriver::SetModalEnder(std::function<bool(GtkWindow*)> ender)
{
    modalEnder = std::move(ender);
}

int QvWindowTestDriver::RunModal(const std::function<int()>& run, int boundMs)
{
    RunWatch watch{this, boundMs};
    // A negative bound would turn into a huge unsigned interval, so it counts as 0. The timer also
    // fires inside the nested loop of run, and repeats at the same interval until it is removed.
    const guint timer = g_timeout_add(guint(std::max(boundMs, 0)), OnRunOverdue, &watch);
    const int result = run();
    g_source_remove(timer);
    return result;
}

std::string QvWindowTestDriver::SaveScreenshot(GtkWindow* window, const std::string& name, bool waitForFrame)
{
    // A slash would let the name lead to another folder, so it is refused together with an empty
    // name.
    if (window == nullptr || name.empty() || name.find('/') != std::string::npos)
        return {};
    // With waitForFrame the main loop runs until a frame is drawn. Without it nothing is
    // dispatched here, and a window that is not drawable yet is refused.
    if (waitForFrame ? !WaitUntilShown(GTK_WIDGET(window)) : !gtk_widget_is_drawable(GTK_WIDGET(window)))
        return {};
    const char* configured = getenv("QUORVEL_SCREENSHOT_DIR");
    const std::string folder = configured != nullptr && *configured != '\0' ? configured : QV_SCREENSHOT_DIR;
    if (g_mkdir_with_parents(folder.c_str(), 0755) != 0)
        return {};
    const std::string path = folder + "/" + name + ".png";
    GtkWidget* widget = GTK_WIDGET(window);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(widget),
                                                          gtk_widget_get_allocated_height(widget));
    cairo_t* context = cairo_create(surface);
    gtk_widget_draw(widget, context);
    // Drawn second, so that the header buttons lie over the picture of the window.
    DrawListHeaders(widget, widget, context);
    cairo_destroy(context);
    const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return written ? path : std::string();
}

// GTK leaves the header buttons of a tree view out when it draws a window
// into another surface, as on the screen they sit in a window of their own:
// each shown list's buttons are drawn over at their places, within the list.
void QvWindowTestDriver::DrawListHeaders(GtkWidget* widget, GtkWidget* toplevel, cairo_t* context)
{
    if (!gtk_widget_is_drawable(widget))
        return;
    if (!GTK_IS_TREE_VIEW(widget)) {
        if (GTK_IS_CONTAINER(widget)) {
            // The callback takes a single pointer, so the walk's two values travel in a local
            // struct. It stays valid because gtk_container_forall returns only after the last
            // child.
            struct Walk {
                GtkWidget* toplevel;
                cairo_t* context;
            } walk{toplevel, context};
            gtk_container_forall(
                GTK_CONTAINER(widget),
                +[](GtkWidget* child, gpointer data) {
                    const auto* at = static_cast<Walk*>(data);
                    DrawListHeaders(child, at->toplevel, at->context);
                },
                &walk);
        }
        return;
    }
    GtkTreeView* list = GTK_TREE_VIEW(widget);
    int listX = 0;
    int listY = 0;
    if (!gtk_tree_view_get_headers_visible(list) ||
        !gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &listX, &listY))
        return;
    cairo_save(context);
    cairo_rectangle(context, listX, listY, gtk_widget_get_allocated_width(widget),
                    gtk_widget_get_allocated_height(widget));
    // Without the clip, the buttons of columns scrolled out of view would be drawn over the
    // widgets next to the list.
    cairo_clip(context);
    GList* columns = gtk_tree_view_get_columns(list);
    for (GList* at = columns; at != nullptr; at = at->next) {
        GtkWidget* button = gtk_tree_view_column_get_button(GTK_TREE_VIEW_COLUMN(at->data));
        int x = 0;
        int y = 0;
        if (button == nullptr || !gtk_widget_is_drawable(button) ||
            !gtk_widget_translate_coordinates(button, toplevel, 0, 0, &x, &y))
            continue;
        // gtk_widget_draw puts the widget's corner at the origin, so the origin is moved for each
        // button and moved back for the next.
        cairo_save(context);
        cairo_translate(context, x, y);
        gtk_widget_draw(button, context);
        cairo_restore(context);
    }
    g_list_free(columns);
    cairo_restore(context);
}

gboolean QvWindowTestDriver::OnWidgetMapped(GSignalInvocationHint*, guint count, const GValue* values, gpointer self)
{
    if (count > 0) {
        // The hook sees every widget that is mapped; the first value is the widget itself, and
        // only windows that are modal at this moment go on.
        GObject* instance = G_OBJECT(g_value_get_object(&values[0]));
        if (GTK_IS_WINDOW(instance) && gtk_window_get_modal(GTK_WINDOW(instance)))
            static_cast<QvWindowTestDriver*>(self)->OnModalMapped(GTK_WINDOW(instance));
    }
    // TRUE keeps the hook installed; FALSE would end it after the first mapped widget.
    return TRUE;
}

void QvWindowTestDriver::OnModalMapped(GtkWindow* window)
{
    // Windows no longer mapped leave the list and lose the reference taken below. The rest stay in
    // the order they came, newest last, on which TopmostModalWindow relies.
    std::erase_if(modalWindows, [](GtkWindow* earlier) {
        const bool gone = !gtk_widget_get_mapped(GTK_WIDGET(earlier));
        if (gone)
            g_object_unref(earlier);
        return gone;
    });
    modalWindows.push_back(GTK_WINDOW(g_object_ref(window)));

    // The work below runs once the modal loop is idle; it holds the window
    // so that one destroyed in the meantime is merely skipped.
    std::shared_ptr<GtkWindow> held(GTK_WINDOW(g_object_ref(window)), [](GtkWindow* w) { g_object_unref(w); });
    const auto expected = std::find_if(expectations.begin(), expectations.end(),
                                       [window](const Expectation& e) { return Matches(window, e.nameOrText); });
    if (expected != expectations.end()) {
        // The answer is moved out before the erase destroys its entry. As the entry goes, it
        // serves one window only: a second window of the same name needs its own expectation.
        std::function<void(GtkWindow*)> answer = std::move(expected->answer);
        expectations.erase(expected);
        ScheduleOnIdle([held, answer] {
            // An empty answer leaves the window open, so the test or the program has to end it.
            if (answer && gtk_widget_get_mapped(GTK_WIDGET(held.get())))
                answer(held.get());
        });
        return;
    }
    // The window is ended as well as reported, since the nested loop waiting on it would otherwise
    // hold the test.
    ADD_FAILURE() << "unexpected modal window " << Describe(window);
    ScheduleOnIdle([this, held] {
        if (gtk_widget_get_mapped(GTK_WIDGET(held.get())))
            EndModal(held.get());
    });
}

gboolean QvWindowTestDriver::OnRunOverdue(gpointer data)
{
    auto* watch = static_cast<RunWatch*>(data);
    GtkWindow* topmost = watch->driver->TopmostModalWindow();
    // With a bound of 5000 ms, the first call after 5 s reports the failure and ends the topmost
    // modal window. A call 5 s later ends the next window if another is on top by then. If the
    // same one is still there, or none is, the program aborts, as the test cannot leave the nested
    // loop from here.
    if (!watch->overdue) {
        watch->overdue = true;
        ADD_FAILURE() << "modal run still going after " << watch->boundMs << " ms"
                      << (topmost != nullptr ? "; ending the modal window " + Describe(topmost) : std::string());
    } else if (topmost == nullptr || topmost == watch->ended) {
        const char* why = topmost != nullptr ? "its modal window did not end" : "no modal window is left to end";
        std::fprintf(stderr, "a modal run is still going long past its bound of %d ms and %s; aborting\n",
                     watch->boundMs, why);
        std::abort();
    }
    if (topmost != nullptr) {
        // Noted before the attempt, so that the next call can tell a window that refuses to end
        // from a new one below it.
        watch->ended = topmost;
        watch->driver->EndModal(topmost);
    }
    return G_SOURCE_CONTINUE;
}

gboolean QvWindowTestDriver::RunIdleWork(gpointer data)
{
    auto* item = static_cast<IdleWork*>(data);
    // The id is taken off the list before the work runs, as the source ends by itself afterwards
    // and the destructor must not remove it again.
    std::erase(item->driver->idleSources, item->source);
    item->work();
    return G_SOURCE_REMOVE;
}

void QvWindowTestDriver::ScheduleOnIdle(std::function<void()> work)
{
    auto* item = new IdleWork{this, std::move(work)};
    // The id is known only after the source is made, and is stored in time because the source
    // cannot run before the loop turns again.
    item->source = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, RunIdleWork, item,
                                   [](gpointer data) { delete static_cast<IdleWork*>(data); });
    idleSources.push_back(item->source);
}

void QvWindowTestDriver::EndModal(GtkWindow* window)
{
    // A dialog of the toolkit is cancelled by its response and never reaches the test's own ender.
    // For other windows the ender is asked first, and closing is the last resort when there is
    // none or it declines.
    if (IsToolkitDialog(window)) {
        gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
        return;
    }
    if (modalEnder && modalEnder(window))
        return;
    CloseWindow(window);
}

GtkWindow* QvWindowTestDriver::TopmostModalWindow() const
{
    // Searched from the newest back. Both states are checked again, as a window may have been
    // hidden or made non-modal since it was mapped.
    for (auto window = modalWindows.rbegin(); window != modalWindows.rend(); ++window) {
        if (gtk_widget_get_mapped(GTK_WIDGET(*window)) && gtk_window_get_modal(*window))
            return *window;
    }
    return nullptr;
}

bool QvWindowTestDriver::WaitUntilShown(GtkWidget* widget)
{
    // A widget that is hidden, or lies in a hidden parent, fails at once instead of using up the
    // bound. One outside any window can never be drawn and fails too.
    if (widget == nullptr || !gtk_widget_is_visible(widget) || !GTK_IS_WINDOW(gtk_widget_get_toplevel(widget)))
        return false;
    return WaitUntil([widget] {
               return gtk_widget_is_drawable(widget) && gtk_widget_get_allocated_width(widget) > 0 &&
                      gtk_widget_get_allocated_height(widget) > 0;
           }) &&
           WaitForFrame(gtk_widget_get_toplevel(widget));
}

// A user acts on what a window shows: its pending layout done and drawn once
// on a mapped window (GDK holds a new window's frames until the server maps it).
bool QvWindowTestDriver::WaitForFrame(GtkWidget* toplevel)
{
    GdkFrameClock* clock = gtk_widget_get_frame_clock(toplevel);
    if (clock == nullptr)
        return false;
    bool drawn = false;
    const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer flag) {
                                                *static_cast<bool*>(flag) = true;
                                            }),
                                            &drawn);
    // Without this request a window with nothing to redraw might run no frame, and the signal
    // would not come.
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
    const bool done = WaitUntil([&drawn] { return drawn; });
    // The handler writes through the address of a local variable, so it must go before this method
    // returns, also after a time-out.
    g_signal_handler_disconnect(clock, handler);
    return done;
}

bool QvWindowTestDriver::ClickPoint(GtkWidget* widget, int x, int y, guint button, GdkModifierType modifiers,
                                    bool secondOfDouble)
{
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    int windowX = 0;
    int windowY = 0;
    if (!gtk_widget_translate_coordinates(widget, toplevel, x, y, &windowX, &windowY))
        return false;
    // Looked up once, so that the release goes to the window that was pressed even if the press
    // brought up something else there.
    GdkWindow* target = WindowUnderPoint(gtk_widget_get_window(toplevel), windowX, windowY);
    if (!Deliver(NewButtonEvent(GDK_BUTTON_PRESS, target, windowX, windowY, modifiers, button)))
        return false;
    // The second press of a double click is followed by the double-click
    // press, as the X server's events are.
    if (secondOfDouble && !Deliver(NewButtonEvent(GDK_2BUTTON_PRESS, target, windowX, windowY, modifiers, button)))
        return false;
    return Deliver(NewButtonEvent(GDK_BUTTON_RELEASE, target, windowX, windowY, modifiers | ButtonMask(button),
                                  button));
}

bool QvWindowTestDriver::SendKey(GtkWidget* widget, guint keyval, GdkModifierType modifiers)
{
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    // Keys go to the toplevel's window and not to the widget's own; GTK then passes them to the
    // focus widget, or to the grabbing menu.
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (window == nullptr)
        return false;
    // No window manager runs on the test display to give a window the keyboard
    // focus, and some widgets (lists) act on keys only while their window has it.
    if (GTK_IS_WINDOW(toplevel) && !gtk_window_has_toplevel_focus(GTK_WINDOW(toplevel)) &&
        !Deliver(NewFocusInEvent(window)))
        return false;
    return Deliver(NewKeyEvent(GDK_KEY_PRESS, window, keyval, modifiers)) &&
           Deliver(NewKeyEvent(GDK_KEY_RELEASE, window, keyval, modifiers));
}

std::vector<int> QvWindowTestDriver::ColumnWidths(GtkWidget* list)
{
    std::vector<int> widths;
    // One frame more: columns sized to a width the list's frame was just
    // given are laid out in the frame after.
    if (!GTK_IS_TREE_VIEW(list) || !WaitUntilShown(list) || !WaitForFrame(gtk_widget_get_toplevel(list)))
        return widths;
    GList* columns = gtk_tree_view_get_columns(GTK_TREE_VIEW(list));
    for (GList* at = columns; at != nullptr; at = at->next) {
        auto* column = GTK_TREE_VIEW_COLUMN(at->data);
        // Hidden columns are left out, so positions in the result count shown columns and can
        // differ from the tree view's own numbers.
        if (gtk_tree_view_column_get_visible(column))
            widths.push_back(gtk_tree_view_column_get_width(column));
    }
    g_list_free(columns);
    return widths;
}

std::string QvWindowTestDriver::SelectedRows(GtkWidget* list)
{
    std::string paths;
    if (!GTK_IS_TREE_VIEW(list))
        return paths;
    // Paths are listed in tree order and parted by spaces: the first row and the second child of
    // the third give "0 2:1". The list and its paths belong to the caller and are freed below.
    GList* rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(list)), nullptr);
    for (GList* at = rows; at != nullptr; at = at->next) {
        gchar* path = gtk_tree_path_to_string(static_cast<GtkTreePath*>(at->data));
        paths += std::string(paths.empty() ? "" : " ") + path;
        g_free(path);
    }
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return paths;
}

std::vector<std::string> QvWindowTestDriver::ComboTexts(GtkWidget* combo)
{
    std::vector<std::string> texts;
    GtkTreeModel* model = GTK_IS_COMBO_BOX(combo) ? gtk_combo_box_get_model(GTK_COMBO_BOX(combo)) : nullptr;
    if (model == nullptr)
        return texts;
    GtkTreeIter row;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &row); more;
         more = gtk_tree_model_iter_next(model, &row)) {
        gchar* text = nullptr;
        // Reads column 0, which has to hold strings. The call returns a copy to be freed; a row
        // without text gives an empty string, so the positions still match the item indexes.
        gtk_tree_model_get(model, &row, 0, &text, -1);
        texts.emplace_back(text != nullptr ? text : "");
        g_free(text);
    }
    return texts;
}

bool QvWindowTestDriver::GiveFocusByClick(GtkWidget* widget)
{
    if (gtk_widget_is_focus(widget))
        return true;
    // The focus is checked after the click as well, as a widget may take a click without taking
    // the focus.
    return Click(widget) && gtk_widget_is_focus(widget);
}

bool QvWindowTestDriver::SelectComboItem(GtkComboBox* combo, int index)
{
    GtkTreeModel* model = gtk_combo_box_get_model(combo);
    if (model == nullptr || index < 0 || index >= gtk_tree_model_iter_n_children(model, nullptr))
        return false;
    // The popup opens while the click is handled, unless another program on
    // the display holds the pointer grab the menu needs (see qv_gui_test).
    GtkWidget* arrow =
        FindDescendant(GTK_WIDGET(combo), [](GtkWidget* widget) { return GTK_IS_TOGGLE_BUTTON(widget); });
    if (arrow == nullptr || !Click(arrow))
        return false;
    // A combo box shown as a menu attaches its popup to itself. One that opens a list instead has
    // no such menu and fails here.
    GList* attached = gtk_menu_get_for_attach_widget(GTK_WIDGET(combo));
    GtkWidget* menu = attached != nullptr ? GTK_WIDGET(attached->data) : nullptr;
    if (menu == nullptr || !gtk_widget_is_drawable(menu))
        return false;

    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkWidget* item = static_cast<GtkWidget*>(g_list_nth_data(items, guint(index)));
    const guint itemCount = g_list_length(items);
    g_list_free(items);
    // The keys start from the first item, so the result does not depend on which item was selected
    // when the menu opened.
    bool reached = item != nullptr && SendKey(menu, GDK_KEY_Home, GdkModifierType(0));
    // The selected item is compared rather than the steps counted, as the menu skips items that
    // cannot be selected. The step limit ends the search for an item that is never reached.
    for (guint step = 0; reached && step <= itemCount; ++step) {
        if (gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu)) == item)
            break;
        reached = SendKey(menu, GDK_KEY_Down, GdkModifierType(0));
    }
    reached = reached && gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu)) == item;
    // Closed in both cases, with Escape when the item was not reached, so that no open menu and
    // its grab are left for the next step.
    if (!SendKey(menu, reached ? GDK_KEY_Return : GDK_KEY_Escape, GdkModifierType(0)) ||
        !WaitUntil([menu] { return !gtk_widget_get_mapped(menu); }))
        return false;
    // The combo box has the last word: the choice counts only if it made this index active.
    return reached && gtk_combo_box_get_active(combo) == index;
}

bool QvWindowTestDriver::DoubleClickItem(GtkWidget* widget, int index)
{
    return GTK_IS_TREE_VIEW(widget) && SelectTreeRow(GTK_TREE_VIEW(widget), index, true);
}

bool QvWindowTestDriver::SelectTreeRow(GtkTreeView* tree, int index, bool doubleClick)
{
    if (index < 0)
        return false;
    std::unique_ptr<GtkTreePath, decltype(&gtk_tree_path_free)> path(gtk_tree_path_new_from_indices(index, -1),
                                                                     gtk_tree_path_free);
    return ClickTreeRow(tree, path.get(), doubleClick);
}

bool QvWindowTestDriver::SelectRowAt(GtkWidget* widget, const std::string& treePath)
{
    if (!GTK_IS_TREE_VIEW(widget))
        return false;
    std::unique_ptr<GtkTreePath, decltype(&gtk_tree_path_free)> path(gtk_tree_path_new_from_string(treePath.c_str()),
                                                                     gtk_tree_path_free);
    // A path such as "2:0" names the first child of the third row. Text that is no tree path gives
    // null and fails.
    return path != nullptr && ClickTreeRow(GTK_TREE_VIEW(widget), path.get(), false);
}

bool QvWindowTestDriver::ClickTreeRow(GtkTreeView* tree, GtkTreePath* path, bool doubleClick)
{
    GtkTreeModel* model = gtk_tree_view_get_model(tree);
    GtkTreeIter row;
    GtkTreeViewColumn* column = FirstShownColumn(tree);
    if (model == nullptr || column == nullptr || !gtk_tree_model_get_iter(model, &row, path) ||
        !WaitUntilShown(GTK_WIDGET(tree)))
        return false;
    GdkRectangle cell{};
    const auto rowShown = [&] {
        // Also stores the area for the click below, so the last call before it has to be the one
        // that found the row shown.
        gtk_tree_view_get_cell_area(tree, path, column, &cell);
        // Only the middle has to be in view, as that is where the click goes: in a view 200 high,
        // a row 24 high at y 190 has its middle at 202 and is scrolled to first, while one at y
        // -10 is not.
        const int middle = cell.y + cell.height / 2;
        return cell.height > 0 && middle >= 0 && middle < gdk_window_get_height(gtk_tree_view_get_bin_window(tree));
    };
    if (!rowShown()) {
        gtk_tree_view_scroll_to_cell(tree, path, column, FALSE, 0, 0);
        if (!WaitUntil(rowShown))
            return false;
    }
    int x = 0;
    int y = 0;
    // Cell areas are relative to the window holding the rows, which starts below the headers;
    // ClickPoint needs a point relative to the widget.
    gtk_tree_view_convert_bin_window_to_widget_coords(tree, cell.x + cell.width / 2, cell.y + cell.height / 2, &x, &y);
    if (!ClickPoint(GTK_WIDGET(tree), x, y))
        return false;
    // The first click has sent a press and a release; this one adds a press, the double-click
    // press and a release.
    if (doubleClick && !ClickPoint(GTK_WIDGET(tree), x, y, GDK_BUTTON_PRIMARY, GdkModifierType(0), true))
        return false;
    // The clicks being handled is not enough: the row must be selected afterwards.
    return gtk_tree_selection_path_is_selected(gtk_tree_view_get_selection(tree), path);
}

// Takes over the event. The queue gets a copy, so the original is freed here in every case. True
// means that the queue was seen empty within the bound, so handlers for this event have been
// called. If one of them opens a modal loop, this call returns only after that loop has ended.
bool QvWindowTestDriver::Deliver(GdkEvent* event)
{
    GdkDisplay* display = gdk_window_get_display(event->any.window);
    gdk_event_put(event);
    gdk_event_free(event);
    const Deadline deadline(kBoundMs);
    while (QueueHoldsEvents(display)) {
        if (deadline.Passed())
            return false;
        // The queue can hold events while no source is ready, as GDK keeps motion back until the
        // next frame. The short sleep avoids a busy loop, and the call that does not block lets
        // the deadline be checked.
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(1000);
    }
    return true;
}
