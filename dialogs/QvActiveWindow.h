// The program's window that has the keyboard focus, if any: where menu
// commands go and what alerts stand above. UI thread.
#pragma once

#include <gtk/gtk.h>

inline GtkWindow* QvActiveWindow()
{
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* active = nullptr;
    for (GList* item = toplevels; item != nullptr && active == nullptr; item = item->next) {
        if (gtk_window_is_active(GTK_WINDOW(item->data)))
            active = GTK_WINDOW(item->data);
    }
    g_list_free(toplevels);
    return active;
}
