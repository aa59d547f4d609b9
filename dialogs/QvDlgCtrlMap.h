// QvDlgCtrlMap: the process-wide map from a control to the wrappers attached
// to it, in the order they attached. Callbacks that know only the widget
// (list-view cells, tab switches, the control-hit path, the dialog's control
// queries) find the first. Wrappers enter and leave it from Attach and
// Detach. UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>

class QvDlgCtrl;

class QvDlgCtrlMap {
public:
    // Appends wrapper to control's entry (once).
    static void Add(GtkWidget* control, QvDlgCtrl* wrapper);
    // Takes wrapper out of control's entry; the entry goes with its last
    // wrapper.
    static void Remove(GtkWidget* control, QvDlgCtrl* wrapper);
    // The first wrapper attached to control, or null.
    static QvDlgCtrl* First(GtkWidget* control);
    static size_t Count(GtkWidget* control);
};
