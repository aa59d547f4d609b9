#include "QvMenuBarCommands.h"

#include "QvCommandWidget.h"
#include "QvDialogLayer.h"
#include "QvPlatformEvent.h"
#include "TWindowOstrap.h"

namespace {

GtkWindow* ActiveWindow()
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

void OnActivate(GtkMenuItem* item, gpointer)
{
    if (const auto command = QvCommandWidget::CommandOf(G_OBJECT(item)))
        (void)QvMenuBarCommands::Dispatch(*command);
}

void AttachItems(GtkWidget* widget, gpointer)
{
    if (GTK_IS_MENU_ITEM(widget)) {
        if (QvCommandWidget::CommandSignal(G_OBJECT(widget)) != nullptr)
            g_signal_connect(widget, "activate", G_CALLBACK(OnActivate), nullptr);
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)))
            AttachItems(submenu, nullptr);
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
    if (GtkWindow* window = ActiveWindow()) {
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
