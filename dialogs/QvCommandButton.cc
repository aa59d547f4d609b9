#include "QvCommandButton.h"

#include "QvCommandCode.h"

struct _QvCommandButton {
    GtkButton parent_instance;
    gchar* command;
};

G_DEFINE_TYPE(QvCommandButton, qv_command_button, GTK_TYPE_BUTTON)

namespace {

enum : guint { kPropertyCommand = 1 };

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec)
{
    QvCommandButton* button = QV_COMMAND_BUTTON(object);
    if (id != kPropertyCommand) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    g_free(button->command);
    button->command = g_value_dup_string(value);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec)
{
    if (id != kPropertyCommand) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    g_value_set_string(value, QV_COMMAND_BUTTON(object)->command);
}

void Finalize(GObject* object)
{
    g_free(QV_COMMAND_BUTTON(object)->command);
    G_OBJECT_CLASS(qv_command_button_parent_class)->finalize(object);
}

}  // namespace

static void qv_command_button_class_init(QvCommandButtonClass* type)
{
    GObjectClass* objectClass = G_OBJECT_CLASS(type);
    objectClass->set_property = SetProperty;
    objectClass->get_property = GetProperty;
    objectClass->finalize = Finalize;
    g_object_class_install_property(
        objectClass, kPropertyCommand,
        g_param_spec_string("command", "Command", "The four-character command of the button", nullptr,
                            GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
}

static void qv_command_button_init(QvCommandButton* /*button*/) {}

std::optional<u32> QvCommandButtonGetCommand(QvCommandButton* button)
{
    return QvCommandCode::Parse(button->command);
}
