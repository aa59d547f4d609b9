// QvWindowSignals: the GTK signal handlers of one loaded window. It connects
// the toplevel's signals, those of every widget whose builder id is a control
// id of the window (for a list, its selection's), and the command buttons'
// and menu items', and hands each as a QvPlatformEvent to the window's
// wrapper. Every handler is connected ahead of GTK's own handling, so a
// list's hit comes from its selection's change, after GTK made it.
// Disconnect (or the destructor) takes them all off before the window goes.
// UI thread.
#pragma once

#include "QvPlatformEvent.h"
#include "QvTypes.h"

#include <gtk/gtk.h>

#include <optional>

class TWindowOstrap;

class QvWindowSignals {
public:
    QvWindowSignals(GtkBuilder* builder, GtkWindow* window, u32 signature, TWindowOstrap& receiver);
    ~QvWindowSignals() { Disconnect(); }
    QvWindowSignals(const QvWindowSignals&) = delete;
    QvWindowSignals& operator=(const QvWindowSignals&) = delete;

    // From now on nothing is delivered. The object may be inside one of its
    // handlers (a dialog that ends itself from a click), so it stays usable.
    void Disconnect();

    // Blocks (counted) or unblocks the handlers by which the layer sees a
    // user's change of widget, in every window; the change guard's means.
    static void SetChangeHandlersBlocked(GtkWidget* widget, bool blocked);

private:
    struct Control {
        GtkWidget* widget;
        u32 number;
        QvControlKind kind;
    };

    // The nearest of widget and its ancestors with a control id of this window.
    std::optional<Control> ControlOf(GtkWidget* widget) const;
    // Fills in the control of widget (none: nothing filled) and delivers.
    bool Deliver(QvPlatformEvent event, GtkWidget* widget = nullptr);
    void DeliverControlHit(GtkWidget* widget);

    void ConnectToplevel();
    void ConnectControl(GtkWidget* control, QvControlKind kind);
    void ConnectCommand(GObject* object);

    // Toplevel.
    static gboolean OnDelete(GtkWidget* window, GdkEvent* event, gpointer self);
    static void OnActiveChanged(GObject* window, GParamSpec* spec, gpointer self);
    static gboolean OnDraw(GtkWidget* window, cairo_t* cairo, gpointer self);
    static gboolean OnConfigure(GtkWidget* window, GdkEventConfigure* event, gpointer self);
    static gboolean OnKey(GtkWidget* window, GdkEventKey* event, gpointer self);
    static gboolean OnWindowButtonPress(GtkWidget* window, GdkEventButton* event, gpointer self);
    static void OnSetFocus(GtkWindow* window, GtkWidget* next, gpointer self);
    // Controls.
    static gboolean OnControlButtonPress(GtkWidget* control, GdkEventButton* event, gpointer self);
    static void OnToggled(GtkToggleButton* button, gpointer self);
    static void OnComboChanged(GtkComboBox* combo, gpointer self);
    static void OnValueChanged(GtkWidget* control, gpointer self);
    static void OnSwitchPage(GtkNotebook* notebook, GtkWidget* page, guint number, gpointer self);
    static void OnListSelectionChanged(GtkTreeSelection* selection, gpointer self);
    // Commands.
    // A command widget's signal ("clicked", "activate").
    static void OnCommand(GObject* widget, gpointer self);

    GtkBuilder* builder;  // null once disconnected
    GtkWindow* window;
    u32 signature;
    TWindowOstrap& receiver;
};
