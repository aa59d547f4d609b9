#include "QvDialogRun.h"

#include "QvModalRuns.h"

namespace {

struct Answer {
    GMainLoop* loop;
    int response = GTK_RESPONSE_NONE;
};

void OnResponse(GtkDialog*, gint response, gpointer answer)
{
    static_cast<Answer*>(answer)->response = response;
    g_main_loop_quit(static_cast<Answer*>(answer)->loop);
}

// GtkDialog's own handler has already sent GTK_RESPONSE_DELETE_EVENT; keeping
// the window stops GTK from destroying it under the caller.
gboolean KeepOnDelete(GtkWidget*, GdkEvent*, gpointer)
{
    return TRUE;
}

void OnDestroy(GtkWidget*, gpointer answer)
{
    g_main_loop_quit(static_cast<Answer*>(answer)->loop);
}

}  // namespace

int QvRunDialog(GtkDialog* dialog)
{
    // A quitting program asks nothing more.
    if (QvModalRuns::Quitting())
        return GTK_RESPONSE_CANCEL;
    // Held for the whole run so that the handlers can be removed whatever
    // happened to the window meanwhile.
    g_object_ref(dialog);
    Answer answer{g_main_loop_new(nullptr, FALSE)};
    const gulong handlers[] = {
        g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), &answer),
        g_signal_connect(dialog, "delete-event", G_CALLBACK(KeepOnDelete), nullptr),
        g_signal_connect(dialog, "destroy", G_CALLBACK(OnDestroy), &answer),
    };
    gtk_widget_show(GTK_WIDGET(dialog));
    {
        const QvModalRuns::Open open(GTK_WINDOW(dialog),
                                     [dialog] { gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL); });
        g_main_loop_run(answer.loop);
    }
    for (const gulong handler : handlers)
        g_signal_handler_disconnect(dialog, handler);
    g_main_loop_unref(answer.loop);
    g_object_unref(dialog);
    return answer.response;
}
