/*
 * A GtkWindow subclass that passes its close button and Escape key to a dialog handler, held as a
 * plain pointer that is null until set.
 */
#include "QvDialogWindow.h"

#include "QvDlgImplCocoa.h"

struct _QvDialogWindow {
    GtkWindow parent;
    QvDlgImplCocoa* handler;
};

G_DEFINE_TYPE(QvDialogWindow, qv_dialog_window, GTK_TYPE_WINDOW)

namespace {

gboolean OnDelete(GtkWidget* widget, GdkEventAny*)
{
    QvDialogWindow* window = QV_DIALOG_WINDOW(widget);
    if (window->handler != nullptr)
        window->handler->OnCloseButton();
    else
        gtk_widget_hide(widget);
    // TRUE marks the event as handled; otherwise GTK would go on to destroy the window.
    return TRUE;
}

// Escape, when neither the focused control nor a binding took it, is the
// dialog's Cancel.
gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event)
{
    if (GTK_WIDGET_CLASS(qv_dialog_window_parent_class)->key_press_event(widget, event))
        return TRUE;
    QvDialogWindow* window = QV_DIALOG_WINDOW(widget);
    // FALSE, for other keys or without a handler, lets the event travel on.
    return event->keyval == GDK_KEY_Escape && window->handler != nullptr && window->handler->OnEscape();
}

}  // namespace

static void qv_dialog_window_class_init(QvDialogWindowClass* klass)
{
    GTK_WIDGET_CLASS(klass)->delete_event = OnDelete;
    GTK_WIDGET_CLASS(klass)->key_press_event = OnKeyPress;
}

static void qv_dialog_window_init(QvDialogWindow* window)
{
    window->handler = nullptr;
}

void QvDialogWindowRegister()
{
    g_type_ensure(QV_TYPE_DIALOG_WINDOW);
}

// Null detaches the dialog: closing then just hides the window, and Escape does nothing here.
void QvDialogWindowSetHandler(QvDialogWindow* window, QvDlgImplCocoa* handler)
{
    window->handler = handler;
}
