#include "QvCommandMenuItem.h"

#include "QvCommandCode.h"

struct _QvCommandMenuItem {
    GtkMenuItem parent_instance;
    gchar* command;
};

G_DEFINE_TYPE(QvCommandMenuItem, qv_command_menu_item, GTK_TYPE_MENU_ITEM)

namespace {

enum : guint { kPropertyCommand = 1 };

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec)
{
    QvCommandMenuItem* item = QV_COMMAND_MENU_ITEM(object);
    if (id != kPropertyCommand) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    g_free(item->command);
    item->command = g_value_dup_string(value);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec)
{
    if (id != kPropertyCommand) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    g_value_set_string(value, QV_COMMAND_MENU_ITEM(object)->command);
}

void Finalize(GObject* object)
{
    g_free(QV_COMMAND_MENU_ITEM(object)->command);
    G_OBJECT_CLASS(qv_command_menu_item_parent_class)->finalize(object);
}

}  // namespace

static void qv_command_menu_item_class_init(QvCommandMenuItemClass* type)
{
    GObjectClass* objectClass = G_OBJECT_CLASS(type);
    objectClass->set_property = SetProperty;
    objectClass->get_property = GetProperty;
    objectClass->finalize = Finalize;
    g_object_class_install_property(
        objectClass, kPropertyCommand,
        g_param_spec_string("command", "Command", "The four-character command of the menu item", nullptr,
                            GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void qv_command_menu_item_init(QvCommandMenuItem* /*item*/) {}

std::optional<u32> QvCommandMenuItemGetCommand(QvCommandMenuItem* item)
{
    return QvCommandCode::Parse(item->command);
}
