// QvDialogWindow: the GtkWindow type of every dialog window in the "Dialogs"
// interface files, registered for GtkBuilder (QvDialogWindowRegister before
// a file is loaded). Its close button asks its handler, the dialog's
// platform side, to end the run instead of destroying the window; without a
// handler it only hides. Escape that no control takes asks the handler for
// the dialog's Cancel. UI thread.
#pragma once

#include <gtk/gtk.h>

class QvDlgImplCocoa;

G_BEGIN_DECLS
#define QV_TYPE_DIALOG_WINDOW (qv_dialog_window_get_type())
G_DECLARE_FINAL_TYPE(QvDialogWindow, qv_dialog_window, QV, DIALOG_WINDOW, GtkWindow)
G_END_DECLS

void QvDialogWindowRegister();
// Null clears the handler: nothing reaches a dialog any more.
void QvDialogWindowSetHandler(QvDialogWindow* window, QvDlgImplCocoa* handler);
