#include "QvControlChangeGuard.h"

#include "QvWindowSignals.h"

#include <algorithm>

namespace {

void CollectRadioButtons(GtkWidget* widget, std::vector<GtkWidget*>& buttons)
{
    if (GTK_IS_RADIO_BUTTON(widget)) {
        for (GSList* at = gtk_radio_button_get_group(GTK_RADIO_BUTTON(widget)); at != nullptr; at = at->next)
            buttons.push_back(GTK_WIDGET(at->data));
        return;
    }
    if (!GTK_IS_CONTAINER(widget))
        return;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr; child = child->next)
        CollectRadioButtons(GTK_WIDGET(child->data), buttons);
    g_list_free(children);
}

}  // namespace

QvControlChangeGuard::QvControlChangeGuard(GtkWidget* control)
{
    if (control == nullptr)
        return;
    Block(control);
    std::vector<GtkWidget*> buttons;
    CollectRadioButtons(control, buttons);
    for (GtkWidget* button : buttons)
        Block(button);
}

QvControlChangeGuard::~QvControlChangeGuard()
{
    for (GtkWidget* widget : blocked) {
        QvWindowSignals::SetChangeHandlersBlocked(widget, false);
        g_object_unref(widget);
    }
}

void QvControlChangeGuard::Block(GtkWidget* widget)
{
    if (std::find(blocked.begin(), blocked.end(), widget) != blocked.end())
        return;
    g_object_ref(widget);
    QvWindowSignals::SetChangeHandlersBlocked(widget, true);
    blocked.push_back(widget);
}
