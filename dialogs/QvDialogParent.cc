/*
 * Chooses the window a dialog stands over, and remembers the program's window through a weak
 * pointer that GLib nulls when the window goes.
 */
#include "QvDialogParent.h"

#include "QvActiveWindow.h"
#include "QvModalRuns.h"

namespace {

GtkWindow* programWindow = nullptr;

bool Shown(GtkWindow* window)
{
    return window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window));
}

}  // namespace

namespace QvDialogParent {

void SetProgramWindow(GtkWindow* window)
{
    // The old registration must go first, or the old window's end would null the variable while it
    // holds the new window.
    if (programWindow != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(programWindow), reinterpret_cast<gpointer*>(&programWindow));
    programWindow = window;
    if (programWindow != nullptr)
        g_object_add_weak_pointer(G_OBJECT(programWindow), reinterpret_cast<gpointer*>(&programWindow));
}

GtkWindow* ProgramWindow()
{
    return programWindow;
}

GtkWindow* For(GtkWindow* dialog)
{
    // Order is preference: a candidate that is null, hidden or the dialog itself gives way to the
    // next.
    for (GtkWindow* candidate : {QvActiveWindow(), QvModalRuns::InnermostWindow(), programWindow}) {
        if (candidate != dialog && Shown(candidate))
            return candidate;
    }
    return nullptr;
}

}  // namespace QvDialogParent
