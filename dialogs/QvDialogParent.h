// The window a dialog or an alert stands over when its caller names none:
// the window with the keyboard focus, else the innermost modal run's window,
// else the program's own window (the splash while the program starts, then
// its main window), so that no dialog opens loose at the screen's corner.
// UI thread.
#pragma once

#include <gtk/gtk.h>

namespace QvDialogParent {

// The program's own window from now on, held weakly (a window that goes
// clears it); null: none.
void SetProgramWindow(GtkWindow* window);
GtkWindow* ProgramWindow();

// The window dialog stands over: never dialog itself; null when there is none.
GtkWindow* For(GtkWindow* dialog);

}  // namespace QvDialogParent
