#include "QvMenuBarCommands.h"

#include "QvActiveWindow.h"
#include "QvCommandWidget.h"
#include "QvDialogLayer.h"
#include "QvPlatformEvent.h"
#include "QvTextPane.h"
#include "TWindowOstrap.h"

namespace {

void OnActivate(GtkMenuItem* item, gpointer)
{
    if (const auto command = QvCommandWidget::CommandOf(G_OBJECT(item)))
        (void)QvMenuBarCommands::Dispatch(*command);
}

// The Edit menu's items follow what the focused text pane can do.
void UpdatePaneItem(GtkWidget* widget, gpointer pane)
{
    if (!GTK_IS_MENU_ITEM(widget) || QvCommandWidget::CommandSignal(G_OBJECT(widget)) == nullptr)
        return;
    const auto command = QvCommandWidget::CommandOf(G_OBJECT(widget));
    if (!command || !QvTextPane::IsPaneCommand(*command))
        return;
    const bool enabled = pane != nullptr && static_cast<QvTextPane*>(pane)->CommandStatus(*command).value_or(false);
    gtk_widget_set_sensitive(widget, enabled);
}

void OnSubmenuOpening(GtkMenuItem* item, gpointer)
{
    GtkWidget* submenu = gtk_menu_item_get_submenu(item);
    if (submenu != nullptr && GTK_IS_CONTAINER(submenu))
        gtk_container_foreach(GTK_CONTAINER(submenu), UpdatePaneItem, QvTextPane::FocusedIn(QvActiveWindow()));
}

void AttachItems(GtkWidget* widget, gpointer)
{
    if (GTK_IS_MENU_ITEM(widget)) {
        if (QvCommandWidget::CommandSignal(G_OBJECT(widget)) != nullptr)
            g_signal_connect(widget, "activate", G_CALLBACK(OnActivate), nullptr);
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
            g_signal_connect(widget, "activate", G_CALLBACK(OnSubmenuOpening), nullptr);
            AttachItems(submenu, nullptr);
        }
        return;
    }
    if (GTK_IS_CONTAINER(widget))
        gtk_container_foreach(GTK_CONTAINER(widget), AttachItems, nullptr);
}

}  // namespace

namespace QvMenuBarCommands {

void Attach(GtkWidget* menuBar)
{
    AttachItems(menuBar, nullptr);
}

bool Dispatch(u32 command)
{
    if (GtkWindow* window = QvActiveWindow()) {
        if (QvTextPane* pane = QvTextPane::FocusedIn(window); pane != nullptr && pane->ProcessCommand(command))
            return true;
        if (TWindowOstrap* wrapper = TWindowOstrap::FromWindow(window)) {
            QvPlatformEvent event;
            event.type = QvPlatformEvents::kCommandProcess;
            event.command = command;
            if (wrapper->HandleEvent(event))
                return true;
        }
    }
    return QvDialogLayer::SendCommand(command);
}

}  // namespace QvMenuBarCommands
