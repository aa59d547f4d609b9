/*
 * Registers a vertical GtkBox whose command property, installed without a signal, is read back as
 * the pane's kind.
 */
#include "QvUserPane.h"

#include "QvCommandWidget.h"

struct _QvUserPane {
    GtkBox parent_instance;
};

G_DEFINE_TYPE(QvUserPane, qv_user_pane, GTK_TYPE_BOX)

static void qv_user_pane_class_init(QvUserPaneClass* type)
{
    // No signal: a pane's command names its kind and is never posted.
    QvCommandWidget::InstallProperty(G_OBJECT_CLASS(type), nullptr, "The four-character kind of the pane");
}

static void qv_user_pane_init(QvUserPane* pane)
{
    // GtkBox is horizontal unless told otherwise; this stacks the children a program adds.
    gtk_orientable_set_orientation(GTK_ORIENTABLE(pane), GTK_ORIENTATION_VERTICAL);
}

std::optional<u32> QvUserPaneKind(GtkWidget* widget)
{
    if (widget == nullptr || !QV_IS_USER_PANE(widget))
        return std::nullopt;
    return QvCommandWidget::CommandOf(G_OBJECT(widget));
}
