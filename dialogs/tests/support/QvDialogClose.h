// Closes a toolkit dialog the ways a user does without choosing a button
// (Escape, the close box) and tells whether the dialog was still there for
// the code that ran it once it had answered. For window tests, on GTK's
// thread inside the dialog's modal run.
#pragma once

#include "QvWindowTestDriver.h"

#include <gtk/gtk.h>

enum class QvDialogCloseWay { kEscape, kCloseBox };

inline const char* QvDialogCloseWayName(QvDialogCloseWay way)
{
    return way == QvDialogCloseWay::kEscape ? "Escape" : "close box";
}

// Closes dialog and waits (bounded) for its response. True when the response
// came and the dialog was not destroyed by the closing: its caller still has
// to read and destroy it.
inline bool QvCloseDialogKeepsIt(QvWindowTestDriver& driver, GtkWindow* dialog, QvDialogCloseWay way)
{
    bool destroyed = false;
    bool responded = false;
    const gulong onDestroy =
        g_signal_connect(dialog, "destroy",
                         G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }), &destroyed);
    const gulong onResponse =
        g_signal_connect(dialog, "response",
                         G_CALLBACK(+[](GtkDialog*, gint, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                         &responded);
    g_object_ref(dialog);
    const bool sent = way == QvDialogCloseWay::kEscape ? driver.PressKey(GTK_WIDGET(dialog), GDK_KEY_Escape)
                                                       : driver.CloseWindow(dialog);
    const bool answered = sent && driver.WaitUntil([&responded] { return responded; });
    if (!destroyed) {
        g_signal_handler_disconnect(dialog, onDestroy);
        g_signal_handler_disconnect(dialog, onResponse);
    }
    g_object_unref(dialog);
    return answered && !destroyed;
}
