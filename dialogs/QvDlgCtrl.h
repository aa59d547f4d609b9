// QvDlgCtrl: the base of the control wrappers. A wrapper is attached to one
// control of a dialog's window at a time and entered in QvDlgCtrlMap while
// attached; it keeps a reference on the widget so that a window closing
// first leaves it safe to detach. Dialogs own their wrappers. UI thread.
#pragma once

#include <gtk/gtk.h>

class QvDlgCtrl {
public:
    QvDlgCtrl() = default;
    virtual ~QvDlgCtrl();
    QvDlgCtrl(const QvDlgCtrl&) = delete;
    QvDlgCtrl& operator=(const QvDlgCtrl&) = delete;

    // Detaches first when attached; a null control leaves it unattached.
    virtual void Attach(GtkWidget* control);
    virtual void Detach();

    GtkWidget* GetControl() const { return control; }
    bool IsAttached() const { return control != nullptr; }

private:
    GtkWidget* control = nullptr;
};
