/*
 * Defines a GtkButton subclass that adds no state of its own; class_init installs the shared
 * command property with "clicked" as its signal.
 */
#include "QvCommandButton.h"

#include "QvCommandWidget.h"

struct _QvCommandButton {
    GtkButton parent_instance;
};

G_DEFINE_TYPE(QvCommandButton, qv_command_button, GTK_TYPE_BUTTON)

static void qv_command_button_class_init(QvCommandButtonClass* type)
{
    QvCommandWidget::InstallProperty(G_OBJECT_CLASS(type), "clicked", "The four-character command of the button");
}

static void qv_command_button_init(QvCommandButton* /*button*/) {}
