#include "QvMsgBox.h"

#include "QvDialogParent.h"
#include "QvDialogPrefPane.h"
#include "QvDlgImplCocoa.h"
#include "QvModalRuns.h"
#include "QvUtf8ForGtk.h"

#include <array>
#include <string>

namespace {

// What the alert's buttons and its ending report, before they become a result.
constexpr int kReturnDefault = 1;
constexpr int kReturnAlternate = 0;
constexpr int kReturnOther = -1;
constexpr int kReturnError = -2;
constexpr int kReturnDismissed = -1000;

// GTK response ids of the three buttons: positive, clear of GTK's own.
constexpr int kResponseDefault = 1;
constexpr int kResponseAlternate = 2;
constexpr int kResponseOther = 3;

struct ButtonSet {
    std::array<const char*, 3> titles;  // default, alternate, other; null when absent
    i32 onDefault;
    i32 onAlternate;  // kQvMsgBoxResultCancel when the alternate is Cancel
};

// The fixed button titles, one row per set.
constexpr std::array<ButtonSet, 6> kButtonSets{{
    {{"OK", nullptr, nullptr}, kQvMsgBoxResultOK, kQvMsgBoxResultCancel},
    {{"OK", "Cancel", nullptr}, kQvMsgBoxResultOK, kQvMsgBoxResultCancel},
    {{"Yes", "No", nullptr}, kQvMsgBoxResultYes, kQvMsgBoxResultNo},
    {{"Yes", "No", "Cancel"}, kQvMsgBoxResultYes, kQvMsgBoxResultNo},
    {{"Retry", "Cancel", nullptr}, kQvMsgBoxResultRetry, kQvMsgBoxResultCancel},
    {{"Continue", "Retry", "Cancel"}, kQvMsgBoxResultContinue, kQvMsgBoxResultRetry},
}};

const ButtonSet& ButtonSetOf(eQvMsgBoxButton buttons)
{
    return buttons >= 0 && buttons < static_cast<i32>(kButtonSets.size()) ? kButtonSets[buttons] : kButtonSets[0];
}

i32 ResultOf(const ButtonSet& set, int returnCode)
{
    switch (returnCode) {
    case kReturnError: return kQvMsgBoxFailed;
    case kReturnDismissed: return kQvMsgBoxResultDismissed;
    case kReturnDefault: return set.onDefault;
    case kReturnAlternate: return set.onAlternate;
    default:  // the other button, the close box, Escape
        return kQvMsgBoxResultCancel;
    }
}

int ReturnCodeOf(int response)
{
    switch (response) {
    case kResponseDefault: return kReturnDefault;
    case kResponseAlternate: return kReturnAlternate;
    case kResponseOther: return kReturnOther;
    case kReturnDismissed: return kReturnDismissed;
    case GTK_RESPONSE_NONE:  // the box was destroyed under its run
        return kReturnError;
    default: return kReturnOther;
    }
}

// The box being shown: held by a reference while it is recorded.
GtkDialog* gShownBox = nullptr;

void RecordShownBox(GtkDialog* box)
{
    if (gShownBox != nullptr)
        g_object_unref(gShownBox);
    gShownBox = box != nullptr ? GTK_DIALOG(g_object_ref(box)) : nullptr;
}

struct DismissCallback {
    void (*callback)(void*);
    void* userParam;
};

gboolean RunDismissCallback(gpointer data)
{
    const auto* pending = static_cast<DismissCallback*>(data);
    pending->callback(pending->userParam);
    return G_SOURCE_REMOVE;
}

GtkWidget* MakeBox(GtkWindow* parent, const QvMSGBOXDEF& def, const ButtonSet& set)
{
    const bool critical = def.icon == 1 || def.icon == 2;
    const std::string title = QvUtf8ForGtk(def.title != nullptr ? def.title : "");
    const std::string text = QvUtf8ForGtk(def.text != nullptr ? def.text : "");
    GtkWidget* box = GTK_WIDGET(g_object_new(GTK_TYPE_MESSAGE_DIALOG, "message-type",
                                             critical ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO, "buttons",
                                             GTK_BUTTONS_NONE, "text", title.c_str(), "use-markup", FALSE,
                                             "secondary-text", text.c_str(), "secondary-use-markup", FALSE, nullptr));
    if (box == nullptr)
        return nullptr;
    // The default button sits at the right end, as the desktop places it.
    constexpr std::array<int, 3> kResponses{kResponseDefault, kResponseAlternate, kResponseOther};
    for (size_t index = set.titles.size(); index-- > 0;) {
        if (set.titles[index] != nullptr)
            gtk_dialog_add_button(GTK_DIALOG(box), set.titles[index], kResponses[index]);
    }
    gtk_dialog_set_default_response(GTK_DIALOG(box), kResponseDefault);
    gtk_window_set_modal(GTK_WINDOW(box), TRUE);
    if (parent != nullptr) {
        gtk_window_set_transient_for(GTK_WINDOW(box), parent);
        gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    }
    return box;
}

GtkToggleButton* AddCheckBox(GtkWidget* box, const QvMSGBOXDEF& def)
{
    const std::string title = QvUtf8ForGtk(def.checkBoxTitle != nullptr ? def.checkBoxTitle : "");
    GtkWidget* check = gtk_check_button_new_with_label(title.c_str());
    gtk_label_set_use_underline(GTK_LABEL(gtk_bin_get_child(GTK_BIN(check))), FALSE);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), def.checkBoxState);
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
    gtk_box_pack_start(GTK_BOX(area), check, FALSE, FALSE, 0);
    gtk_widget_show(check);
    return GTK_TOGGLE_BUTTON(check);
}

// The window of the pane that hosts a dialog, or null.
GtkWindow* PaneWindow()
{
    const QvDialogPrefPane* pane = QvDlgImplCocoa::CurrentPane();
    if (pane == nullptr)
        return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(pane->MainView());
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

}  // namespace

i32 QvMsgBox(GtkWindow* parent, QvMSGBOXDEF& def)
{
    QvMsgBoxDismiss(nullptr, nullptr);
    if (parent == nullptr)
        parent = PaneWindow();
    // A box never stands over a hidden window (the main window while the
    // program starts) or loose at the screen's corner.
    if (parent == nullptr || !gtk_widget_get_visible(GTK_WIDGET(parent)))
        parent = QvDialogParent::For(nullptr);
    const ButtonSet& set = ButtonSetOf(def.buttons);
    GtkWidget* box = MakeBox(parent, def, set);
    if (box == nullptr)
        return kQvMsgBoxFailed;
    GtkToggleButton* check = def.checkBox ? AddCheckBox(box, def) : nullptr;
    // Held until here, so that a box destroyed under its run is still ours to read.
    g_object_ref_sink(box);
    RecordShownBox(GTK_DIALOG(box));
    int response = GTK_RESPONSE_CANCEL;
    // A quitting program asks nothing more; a quit ends a box that shows.
    if (!QvModalRuns::Quitting()) {
        const QvModalRuns::Open open(GTK_WINDOW(box),
                                     [box] { gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL); });
        response = gtk_dialog_run(GTK_DIALOG(box));
    }
    if (gShownBox == GTK_DIALOG(box))
        RecordShownBox(nullptr);
    if (check != nullptr)
        def.checkBoxState = gtk_toggle_button_get_active(check);
    gtk_widget_destroy(box);
    g_object_unref(box);
    return ResultOf(set, ReturnCodeOf(response));
}

i32 QvMsgBox(GtkWindow* parent, const char* title, const char* text, eQvMsgBoxIcon icon, eQvMsgBoxButton buttons)
{
    QvMSGBOXDEF def;
    def.title = title;
    def.text = text;
    def.icon = icon;
    def.buttons = buttons;
    return QvMsgBox(parent, def);
}

void QvMsgBoxDismiss(void (*callback)(void* userParam), void* userParam)
{
    // Boxes of a dialog hosted by a pane are left to the pane's host.
    if (gShownBox == nullptr || QvDlgImplCocoa::CurrentPane() != nullptr)
        return;
    GtkDialog* box = gShownBox;
    g_object_ref(box);
    RecordShownBox(nullptr);
    gtk_dialog_response(box, kReturnDismissed);
    gtk_widget_hide(GTK_WIDGET(box));
    g_object_unref(box);
    if (callback != nullptr) {
        g_timeout_add_full(G_PRIORITY_DEFAULT, 0, RunDismissCallback, new DismissCallback{callback, userParam},
                           [](gpointer data) { delete static_cast<DismissCallback*>(data); });
    }
}

bool IsQvMsgBoxActive()
{
    return gShownBox != nullptr;
}
