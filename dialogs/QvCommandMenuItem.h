// QvCommandMenuItem: a menu item of the interface files that carries a
// command in its "command" property, four characters ("clos"); activating it
// is that command for the window's dialog. The dialog layer registers the type
// when it starts, so that GtkBuilder knows it. UI thread.
#pragma once

#include "QvTypes.h"

#include <gtk/gtk.h>

#include <optional>

G_BEGIN_DECLS
#define QV_TYPE_COMMAND_MENU_ITEM (qv_command_menu_item_get_type())
G_DECLARE_FINAL_TYPE(QvCommandMenuItem, qv_command_menu_item, QV, COMMAND_MENU_ITEM, GtkMenuItem)
G_END_DECLS

// The item's command; none when the property is unset or not a command.
std::optional<u32> QvCommandMenuItemGetCommand(QvCommandMenuItem* item);
