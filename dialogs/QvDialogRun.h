// Runs a toolkit dialog (an alert, a file chooser) modally in a nested GLib
// main loop until it answers, and holds it for its caller until it is
// destroyed. UI thread.
#pragma once

#include <gtk/gtk.h>

// Shows dialog and answers its response (GTK_RESPONSE_DELETE_EVENT when it
// was closed by Escape or the window's close box). Closing never destroys the
// dialog, so the caller may still read it; a dialog destroyed by someone else
// during the run ends it with GTK_RESPONSE_NONE. A quitting program's run
// answers GTK_RESPONSE_CANCEL (QvModalRuns), at once when the quit came first.
[[nodiscard]] int QvRunDialog(GtkDialog* dialog);

// Keeps a reference on a new toolkit dialog for the scope of its caller and
// destroys it at the end, so the dialog stays readable however it was closed.
class QvDialogHold {
public:
    explicit QvDialogHold(GtkWidget* dialog) : dialog(GTK_WIDGET(g_object_ref(dialog))) {}
    ~QvDialogHold()
    {
        gtk_widget_destroy(dialog);
        g_object_unref(dialog);
    }
    QvDialogHold(const QvDialogHold&) = delete;
    QvDialogHold& operator=(const QvDialogHold&) = delete;

private:
    GtkWidget* dialog;
};
