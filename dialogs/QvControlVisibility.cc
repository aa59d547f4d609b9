/*
 * Shows or hides a control, first taking the keyboard focus off it or its descendants when hiding.
 */
#include "QvControlVisibility.h"

void QvClearFocusWithin(GtkWidget* widget)
{
    if (widget == nullptr)
        return;
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    // For a widget not yet placed in a window, GTK returns its topmost ancestor or the widget
    // itself, which has no focus to clear.
    if (!GTK_IS_WINDOW(toplevel))
        return;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(toplevel));
    // Focus elsewhere in the window is left alone.
    if (focus != nullptr && (focus == widget || gtk_widget_is_ancestor(focus, widget)))
        gtk_window_set_focus(GTK_WINDOW(toplevel), nullptr);
}

void QvSetControlVisible(GtkWidget* control, bool show)
{
    if (!show)
        QvClearFocusWithin(control);
    gtk_widget_set_visible(control, show);
}
