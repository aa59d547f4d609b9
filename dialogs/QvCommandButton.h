// QvCommandButton: a push button of the interface files that carries a
// command in its "command" property, four characters ("ok  "); a click is
// that command for the window's dialog (see QvCommandWidget). The dialog
// layer registers the type when it starts, so that GtkBuilder knows it. UI
// thread.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS
#define QV_TYPE_COMMAND_BUTTON (qv_command_button_get_type())
G_DECLARE_FINAL_TYPE(QvCommandButton, qv_command_button, QV, COMMAND_BUTTON, GtkButton)
G_END_DECLS
