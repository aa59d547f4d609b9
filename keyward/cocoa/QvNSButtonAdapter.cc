/*
 * Turns clicks and toggles of one GTK button into the dialog's reports. The constructor connects a
 * single signal by widget type: "clicked" leads to ReportCommand, "toggled" to ReportUserChange.
 * SendMsg takes only the default-button message, which has no effect on a check box.
 */
#include "QvNSButtonAdapter.h"

#include "QvDlgCtrlMessages.h"

QvNSButtonAdapter::QvNSButtonAdapter(GtkWidget* button, QvDlgImplCocoa* impl, u32 tag)
    : QvNSControlAdapter(button, impl, tag)
{
    if (IsPushButton())
        ConnectUserSignal(button, "clicked", G_CALLBACK(OnClicked));
    else if (GTK_IS_TOGGLE_BUTTON(button))
        ConnectUserSignal(button, "toggled", G_CALLBACK(OnToggled));
}

i32 QvNSButtonAdapter::SendMsg(u32 message, i32 a, i32, float, float, void*, void*)
{
    if (message != QvPushButtonMsg::kSetDefault)
        return UnknownMessage();
    SetAsDefault(a != 0);
    SetLastError(kQvOK);
    return 0;
}

bool QvNSButtonAdapter::IsPushButton() const
{
    // Compares the exact type, since a GtkToggleButton also passes GTK_IS_BUTTON.
    return G_OBJECT_TYPE(View()) == GTK_TYPE_BUTTON;
}

void QvNSButtonAdapter::SetAsDefault(bool on)
{
    if (!IsPushButton())
        return;
    GtkWidget* toplevel = gtk_widget_get_toplevel(View());
    if (!GTK_IS_WINDOW(toplevel))
        return;
    if (on) {
        // GTK requires a widget to be able to be the default before it becomes one.
        gtk_widget_set_can_default(View(), TRUE);
        gtk_window_set_default(GTK_WINDOW(toplevel), View());
    } else if (gtk_window_get_default_widget(GTK_WINDOW(toplevel)) == View()) {
        // Reached only when this button is the default, so another button's default role stays
        // untouched.
        gtk_window_set_default(GTK_WINDOW(toplevel), nullptr);
    }
}

void QvNSButtonAdapter::OnClicked(GtkButton*, gpointer adapter)
{
    // Nothing after this: an ending command may delete the adapter.
    static_cast<QvNSButtonAdapter*>(adapter)->ReportCommand();
}

void QvNSButtonAdapter::OnToggled(GtkToggleButton*, gpointer adapter)
{
    static_cast<QvNSButtonAdapter*>(adapter)->ReportUserChange();
}
