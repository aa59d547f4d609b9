#include "QvDialogRun.h"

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

}  // namespace

int QvRunDialog(GtkDialog* dialog)
{
    Answer answer{g_main_loop_new(nullptr, FALSE)};
    const gulong handler = g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), &answer);
    gtk_widget_show(GTK_WIDGET(dialog));
    g_main_loop_run(answer.loop);
    g_signal_handler_disconnect(dialog, handler);
    g_main_loop_unref(answer.loop);
    return answer.response;
}
