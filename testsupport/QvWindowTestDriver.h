// Drives real GTK windows for tests the way a user would: finds windows and
// controls by builder id, clicks, types, presses keys and chooses items
// through GDK's event queue, answers modal windows when they map, and turns an
// unexpected modal window or a run past its bound into a test failure instead
// of a hang. One driver at a time, owned by the test, used on GTK's thread
// (see QvStartTestDisplay). Its limits are real time on the monotonic clock.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

class QvWindowTestDriver {
public:
    static constexpr int kBoundMs = 10000;  // real time

    // Starts watching for windows that map.
    QvWindowTestDriver();
    // Stops; an expected modal window that never came fails the test.
    ~QvWindowTestDriver();
    QvWindowTestDriver(const QvWindowTestDriver&) = delete;
    QvWindowTestDriver& operator=(const QvWindowTestDriver&) = delete;

    // A toplevel whose GtkBuildable name (builder id) is `name`, a shown one
    // before a hidden one; null when none.
    GtkWindow* FindWindow(const std::string& name) const;
    // A descendant of window whose builder id is `id` ("XDMO.1"); null when none.
    GtkWidget* FindControl(GtkWindow* window, const std::string& id) const;

    // User input as synthesized GDK events put through GDK's event queue, never
    // through widget setters. Each first waits (bounded) until the widget is
    // mapped and its window laid out and drawn, as a user sees it, and returns
    // once GTK has handled the input; false when the widget is hidden or that
    // never happened.

    // Primary button press and release at the widget's centre.
    bool Click(GtkWidget* widget);
    // The same at a point of the widget's allocation, for a part off its
    // centre (a spin button's arrows sit at its right end), with another
    // button or with modifier keys held when asked.
    bool ClickAt(GtkWidget* widget, int x, int y, guint button = GDK_BUTTON_PRIMARY,
                 GdkModifierType modifiers = GdkModifierType(0));
    // Wheel input at a point of the widget. GDK's direction: positive steps
    // go down. Smooth: one scroll event with that vertical delta; stepped:
    // one scroll event up or down per whole step.
    bool ScrollAt(GtkWidget* widget, int x, int y, double steps, bool smooth,
                  GdkModifierType modifiers = GdkModifierType(0));
    // A primary-button drag: a press at from, moves pointer moves on the way
    // evenly to to (the last one at to), and the release there. Points are in
    // the widget's allocation and may leave it, as the pointer may.
    bool DragAt(GtkWidget* widget, int fromX, int fromY, int toX, int toY, int moves = 4,
                GdkModifierType modifiers = GdkModifierType(0));
    // A drag of the X server's pointer through the X test extension, for GTK
    // drag and drop, which grabs the pointer so that synthesized events never
    // reach it: the pointer goes to from, presses, moves pointer moves evenly
    // to to (another widget, in another window or not) and releases there.
    // Points are in each widget's allocation. Each step waits until GTK has
    // handled the one before, also inside a drag's own nested loop. False
    // when the display has no X test extension, a widget is hidden or the
    // steps did not end within the bound.
    bool DragAt(GtkWidget* from, int fromX, int fromY, GtkWidget* to, int toX, int toY, int moves = 8);
    // A key press and release per character, to the widget's toplevel. A widget
    // that is not its window's focus gets it first by a click (a combo box
    // with an entry: its entry). Characters missing from the keymap carry no
    // keycode; the input method still takes them.
    bool TypeText(GtkWidget* widget, const std::string& utf8);
    // One key press and release to the widget's toplevel, which hands it to its
    // focus. An editable widget (entry, spin button, combo box entry) that is
    // not the focus gets it first by a click; any other widget is left as the
    // focus stands (clicking a button to focus it would press it). A toplevel
    // without the keyboard focus is given it first, as a window manager would.
    bool PressKey(GtkWidget* widget, guint keyval, GdkModifierType modifiers = GdkModifierType(0));
    // A GtkComboBox(Text) item (its popup opened by a click on its arrow, the
    // item reached with the arrow keys and chosen with Return) or a top-level
    // GtkTreeView row (scrolled into view, then clicked in its first visible
    // column). True when the item is then the chosen one.
    // Selects path in a file chooser dialog and accepts it once the chooser
    // shows it; false when it never did within boundMs. The answer goes
    // straight to the dialog: a click on its button lets the chooser check its
    // selection again, and a folder still loading in the background can clear
    // it and swallow the click.
    bool ChooseFile(GtkWindow* chooserDialog, const std::string& path, int boundMs = kBoundMs);
    bool SelectItem(GtkWidget* widget, int index);
    // A GtkTreeView row double-clicked: press, release, press, the
    // double-click press and release, as the X server sends them, however
    // long the machine takes between them. True when the row is then chosen.
    bool DoubleClickItem(GtkWidget* widget, int index);
    // A GtkTreeView row at any depth, by its path as GTK writes it ("1:0":
    // the first child of the second top-level row; its parents open), clicked
    // as SelectItem clicks a top-level one. True when it is then selected.
    bool SelectRowAt(GtkWidget* widget, const std::string& treePath);
    // The widths of a GtkTreeView's visible columns as the list is drawn, in
    // the view's order, once its window is laid out and drawn; empty when
    // the list is hidden or that never happened.
    std::vector<int> ColumnWidths(GtkWidget* list);
    // The paths of a GtkTreeView's selected rows as GTK writes them ("1:0"),
    // joined by ' ', in the view's order.
    static std::string SelectedRows(GtkWidget* list);
    // The texts of a GtkComboBox(Text)'s items, in order.
    static std::vector<std::string> ComboTexts(GtkWidget* combo);
    // As the close box does: a delete event.
    bool CloseWindow(GtkWindow* window);

    // Runs the default main context until condition() holds; false (and no
    // failure) past boundMs.
    bool WaitUntil(const std::function<bool()>& condition, int boundMs = kBoundMs);
    // Runs the default main context for ms, for what the program does on
    // its own meanwhile (a timer, posts from its threads) or to show that
    // something does not happen.
    void PumpFor(int ms);

    // The next modal window that maps and matches (ours: builder id ==
    // nameOrText; toolkit dialogs such as GtkMessageDialog: their primary text,
    // other toolkit dialogs: their title) is handed to answer, which runs inside
    // the modal loop once the loop is idle.
    void ExpectModal(const std::string& nameOrText, std::function<void(GtkWindow*)> answer);
    // Withdraws the oldest expectation of nameOrText that no window met yet,
    // for a window a run may or may not reach; false when none was pending.
    bool WithdrawExpectation(const std::string& nameOrText);
    // How the program's own windows are ended (installed by the program's tests,
    // e.g. through the dialog layer's EndDlg). Toolkit dialogs (a GtkDialog
    // without a builder id) are ended with a cancel response; an own window
    // the ender refuses, or with no ender, gets a delete event.
    void SetModalEnder(std::function<bool(GtkWindow*)> ender);
    // Calls run (which runs a nested modal loop) with a watchdog: a run still
    // going after boundMs fails the test and its topmost modal window is
    // ended. A run still going boundMs later with that window still there, or
    // with none to end, aborts the program with a message rather than hang.
    // Answers run's result. A modal window that maps without an expectation
    // fails the test and is ended, inside RunModal or not.
    int RunModal(const std::function<int()>& run, int boundMs = kBoundMs);

    // Saves a PNG of the window as it draws itself, in $QUORVEL_SCREENSHOT_DIR
    // (default <build>/screenshots/), named <name>.png; the path, empty on
    // failure or for a name that is empty or holds a '/'.
    // Without waitForFrame the window is drawn as it stands, without running
    // the main loop (from a handler that must not, as inside a drag).
    std::string SaveScreenshot(GtkWindow* window, const std::string& name, bool waitForFrame = true);

private:
    struct Expectation {
        std::string nameOrText;
        std::function<void(GtkWindow*)> answer;
    };
    struct RunWatch;
    struct IdleWork;

    static gboolean OnWidgetMapped(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer self);
    static gboolean OnRunOverdue(gpointer watch);
    static gboolean RunIdleWork(gpointer work);
    void OnModalMapped(GtkWindow* window);
    void ScheduleOnIdle(std::function<void()> work);
    void EndModal(GtkWindow* window);
    GtkWindow* TopmostModalWindow() const;
    static void DrawListHeaders(GtkWidget* widget, GtkWidget* toplevel, cairo_t* context);

    bool WaitUntilShown(GtkWidget* widget);
    bool WaitForFrame(GtkWidget* toplevel);
    bool ClickPoint(GtkWidget* widget, int x, int y, guint button = GDK_BUTTON_PRIMARY,
                    GdkModifierType modifiers = GdkModifierType(0), bool secondOfDouble = false);
    bool SendKey(GtkWidget* widget, guint keyval, GdkModifierType modifiers);
    bool GiveFocusByClick(GtkWidget* widget);
    bool SelectComboItem(GtkComboBox* combo, int index);
    bool SelectTreeRow(GtkTreeView* tree, int index, bool doubleClick = false);
    bool ClickTreeRow(GtkTreeView* tree, GtkTreePath* path, bool doubleClick);
    bool Deliver(GdkEvent* event);

    gulong mapHook = 0;
    std::deque<Expectation> expectations;
    std::function<bool(GtkWindow*)> modalEnder;
    std::vector<GtkWindow*> modalWindows;  // referenced, in the order they mapped
    std::vector<guint> idleSources;
};
