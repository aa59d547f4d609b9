// Showing and hiding a control of a dialog's window. Hiding the control
// that holds the window's keyboard focus (or a widget inside it) clears the
// focus first, so that typing never reaches a hidden control. UI thread.
#pragma once

#include <gtk/gtk.h>

void QvSetControlVisible(GtkWidget* control, bool show);

// Clears the window's focus when it lies in widget or below it.
void QvClearFocusWithin(GtkWidget* widget);
