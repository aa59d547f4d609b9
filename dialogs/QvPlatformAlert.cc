#include "QvPlatformAlert.h"

#include <algorithm>

namespace {

constexpr size_t kMostButtons = 3;

GtkMessageType MessageType(QvAlertStyle style)
{
    switch (style) {
    case QvAlertStyle::kStop: return GTK_MESSAGE_ERROR;
    case QvAlertStyle::kCaution: return GTK_MESSAGE_WARNING;
    case QvAlertStyle::kNote: break;
    }
    return GTK_MESSAGE_INFO;
}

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

int QvPlatformAlert::Run(GtkWindow* parent) const
{
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, MessageType(style), GTK_BUTTONS_NONE, "%s",
                                               message.c_str());
    if (!explanation.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", explanation.c_str());
    std::vector<std::string> labels(buttons.begin(), buttons.begin() + std::min(buttons.size(), kMostButtons));
    if (labels.empty())
        labels.push_back("OK");
    // Responses are the buttons' indexes from 0; GTK's own responses are negative.
    for (size_t i = 0; i < labels.size(); ++i) {
        GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), labels[i].c_str(), int(i));
        gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
    }
    if (defaultButton >= 0 && size_t(defaultButton) < labels.size())
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultButton);

    Answer answer{g_main_loop_new(nullptr, FALSE)};
    const gulong handler = g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), &answer);
    gtk_widget_show(dialog);
    g_main_loop_run(answer.loop);
    g_signal_handler_disconnect(dialog, handler);
    g_main_loop_unref(answer.loop);
    gtk_widget_destroy(dialog);
    return answer.response >= 0 ? answer.response : kClosed;
}
