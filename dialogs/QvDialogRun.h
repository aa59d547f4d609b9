// Runs a toolkit dialog (an alert, a file chooser) modally in a nested GLib
// main loop until it answers; the caller destroys it. UI thread.
#pragma once

#include <gtk/gtk.h>

// Shows dialog and answers its response (GTK_RESPONSE_DELETE_EVENT when it
// was closed).
int QvRunDialog(GtkDialog* dialog);
