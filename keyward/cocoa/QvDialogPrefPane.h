// QvDialogPrefPane: a host for a dialog shown inside another window instead
// of a window of its own: the dialog's controls are the host container's
// descendants. The caller owns the pane and the container and makes the
// dialog with QvDlgImplCocoa::MakeForPane, the pane as its parent. Selecting
// the pane initialises the dialog (OnInit), deselecting it destroys its
// adapters (OnDestroy). UI thread.
#pragma once

#include <gtk/gtk.h>

class QvDlgImplCocoa;

class QvDialogPrefPane {
public:
    explicit QvDialogPrefPane(GtkContainer* host) : host(host) {}
    QvDialogPrefPane(const QvDialogPrefPane&) = delete;
    QvDialogPrefPane& operator=(const QvDialogPrefPane&) = delete;

    GtkWidget* MainView() const { return GTK_WIDGET(host); }
    void SetHandler(QvDlgImplCocoa* newHandler) { handler = newHandler; }
    void WillSelect();
    void DidUnselect();

private:
    GtkContainer* host;
    QvDlgImplCocoa* handler = nullptr;
};
