// QvCommandMenuItem: a menu item of the interface files that carries a
// command in its "command" property, four characters ("clos"); activating it
// is that command for the window's dialog (see QvCommandWidget). The dialog
// layer registers the type when it starts, so that GtkBuilder knows it. UI
// thread.
#pragma once

#include <gtk/gtk.h>

G_BEGIN_DECLS
#define QV_TYPE_COMMAND_MENU_ITEM (qv_command_menu_item_get_type())
G_DECLARE_FINAL_TYPE(QvCommandMenuItem, qv_command_menu_item, QV, COMMAND_MENU_ITEM, GtkMenuItem)
G_END_DECLS
