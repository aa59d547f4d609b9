/*
 * Blocks change handlers on construction and unblocks them on destruction, keeping a list of the
 * widgets it touched so that both steps cover the same set even if the radio group changes
 * meanwhile.
 */
#include "QvControlChangeGuard.h"

#include "QvControlKind.h"
#include "QvWindowSignals.h"

#include <algorithm>

QvControlChangeGuard::QvControlChangeGuard(GtkWidget* control)
{
    if (control == nullptr)
        return;
    Block(control);
    // The whole group of every radio button met, its buttons outside the control too.
    QvForEachRadioButton(control, [this](GtkWidget* button) {
        // Checking one radio button unchecks another, so both would report a change.
        for (GSList* at = gtk_radio_button_get_group(GTK_RADIO_BUTTON(button)); at != nullptr; at = at->next)
            Block(GTK_WIDGET(at->data));
    });
}

QvControlChangeGuard::~QvControlChangeGuard()
{
    for (GtkWidget* widget : blocked) {
        // Unblocked before the reference goes, since that reference may be the last.
        QvWindowSignals::SetChangeHandlersBlocked(widget, false);
        g_object_unref(widget);
    }
}

void QvControlChangeGuard::Block(GtkWidget* widget)
{
    // A container with a group of three brings each button here three times; it must be blocked
    // and listed once.
    if (std::find(blocked.begin(), blocked.end(), widget) != blocked.end())
        return;
    g_object_ref(widget);
    QvWindowSignals::SetChangeHandlersBlocked(widget, true);
    blocked.push_back(widget);
}
