/*
 * Pairs a reference on the widget with its map entry: Attach makes both, Detach undoes both and
 * does nothing when called again.
 */
#include "QvDlgCtrl.h"

#include "QvDlgCtrlMap.h"

QvDlgCtrl::~QvDlgCtrl()
{
    QvDlgCtrl::Detach();
}

void QvDlgCtrl::Attach(GtkWidget* newControl)
{
    Detach();
    if (newControl == nullptr)
        return;
    control = GTK_WIDGET(g_object_ref(newControl));
    QvDlgCtrlMap::Add(control, this);
}

void QvDlgCtrl::Detach()
{
    if (control == nullptr)
        return;
    // The map entry goes while the reference still keeps the widget alive.
    QvDlgCtrlMap::Remove(control, this);
    g_object_unref(control);
    control = nullptr;
}
