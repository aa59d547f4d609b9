/*
 * Defines a GtkMenuItem subclass that adds no state of its own; class_init installs the shared
 * command property with "activate" as its signal.
 */
#include "QvCommandMenuItem.h"

#include "QvCommandWidget.h"

struct _QvCommandMenuItem {
    GtkMenuItem parent_instance;
};

G_DEFINE_TYPE(QvCommandMenuItem, qv_command_menu_item, GTK_TYPE_MENU_ITEM)

static void qv_command_menu_item_class_init(QvCommandMenuItemClass* type)
{
    QvCommandWidget::InstallProperty(G_OBJECT_CLASS(type), "activate", "The four-character command of the menu item");
}

static void qv_command_menu_item_init(QvCommandMenuItem* /*item*/) {}
