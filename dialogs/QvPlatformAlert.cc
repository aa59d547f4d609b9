/*
 * Builds a GTK message dialog from the alert's fields, runs it through QvRunDialog and turns the
 * response into a button index or kClosed. Both texts go in through a "%s" format, so a percent
 * sign in them is shown as it stands.
 */
#include "QvPlatformAlert.h"

#include "QvDialogParent.h"
#include "QvDialogRun.h"

#include <algorithm>

namespace {

constexpr size_t kMostButtons = 3;

GtkMessageType MessageType(QvAlertStyle style)
{
    switch (style) {
    case QvAlertStyle::kStop: return GTK_MESSAGE_ERROR;
    case QvAlertStyle::kCaution: return GTK_MESSAGE_WARNING;
    case QvAlertStyle::kNote: return GTK_MESSAGE_INFO;
    case QvAlertStyle::kPlain: break;
    }
    return GTK_MESSAGE_OTHER;
}

}  // namespace

int QvPlatformAlert::Run(GtkWindow* parent) const
{
    if (parent == nullptr)
        parent = QvDialogParent::For(nullptr);
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, MessageType(style), GTK_BUTTONS_NONE, "%s",
                                               message.c_str());
    const QvDialogHold hold(dialog);
    gtk_window_set_position(GTK_WINDOW(dialog), parent != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    if (!explanation.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", explanation.c_str());
    // Labels past the third are dropped, so five give three. The copy also lets an empty list
    // become a single OK with index 0.
    std::vector<std::string> labels(buttons.begin(), buttons.begin() + std::min(buttons.size(), kMostButtons));
    if (labels.empty())
        labels.push_back("OK");
    // Responses are the buttons' indexes from 0; GTK's own responses are negative.
    for (size_t i = 0; i < labels.size(); ++i) {
        GtkWidget* button = gtk_dialog_add_button(GTK_DIALOG(dialog), labels[i].c_str(), int(i));
        // Without this an underscore in a label would vanish and mark a mnemonic.
        gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
    }
    // Checked against the labels really shown: with two buttons, a default of 2 or -1 is ignored.
    if (defaultButton >= 0 && size_t(defaultButton) < labels.size())
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultButton);

    const int response = QvRunDialog(GTK_DIALOG(dialog));
    return response >= 0 ? response : kClosed;
}
