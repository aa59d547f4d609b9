/*
 * Walks a menu bar's items once to connect them, then reacts to their "activate" signals. An item
 * with a command sends it through Dispatch, which offers it to one receiver after another until
 * one takes it. An item with a submenu refreshes the submenu's pane commands as it opens. One
 * accelerator group, owned by the menu bar, serves the items and follows the bar from window to
 * window.
 */
#include "QvMenuBarCommands.h"

#include "QvActiveWindow.h"
#include "QvCommandWidget.h"
#include "QvDialogLayer.h"
#include "QvPlatformEvent.h"
#include "QvTextPane.h"
#include "TWindowOstrap.h"

#include <memory>

namespace {

constexpr const char* kAcceleratorsKey = "qv-menu-accelerators";

// The commands GTK users reach from the keyboard anywhere in the window.
struct Accelerator {
    u32 command;
    guint key;
};
constexpr Accelerator kAccelerators[] = {
    {QvFourCC("quit"), GDK_KEY_q},
    {QvFourCC("pref"), GDK_KEY_comma},
};

// The key triggers the item's own "activate" signal, so a shortcut takes the same path through
// OnActivate as a click. An item whose command is not in the table gets no key.
void AddAccelerator(GtkWidget* item, GtkAccelGroup* accelerators)
{
    const auto command = QvCommandWidget::CommandOf(G_OBJECT(item));
    for (const Accelerator& accelerator : kAccelerators) {
        if (command && *command == accelerator.command)
            gtk_widget_add_accelerator(item, "activate", accelerators, accelerator.key, GDK_CONTROL_MASK,
                                       GTK_ACCEL_VISIBLE);
    }
}

void OnActivate(GtkMenuItem* item, gpointer)
{
    if (const auto command = QvCommandWidget::CommandOf(G_OBJECT(item)))
        static_cast<void>(QvMenuBarCommands::Dispatch(*command));
}

constexpr u32 kPasteCommand = QvFourCC("past");

// The Edit menu's items follow what the focused text pane can do. Paste
// stays off until the clipboard answers that it holds text; the answer finds
// the item held, and the pane gone or still there.
void UpdatePaneItem(GtkWidget* widget, gpointer data)
{
    // Separators and other items without a command signal keep the sensitivity they have.
    if (!GTK_IS_MENU_ITEM(widget) || QvCommandWidget::CommandSignal(G_OBJECT(widget)) == nullptr)
        return;
    const auto command = QvCommandWidget::CommandOf(G_OBJECT(widget));
    if (!command || !QvTextPane::IsPaneCommand(*command))
        return;
    const auto* pane = static_cast<const QvTextPane*>(data);
    // Without a pane, or when the pane gives no status for the command, the item is turned off.
    const bool enabled = pane != nullptr && pane->CommandStatus(*command).value_or(false);
    if (*command != kPasteCommand || !enabled) {
        gtk_widget_set_sensitive(widget, enabled);
        return;
    }
    gtk_widget_set_sensitive(widget, FALSE);
    // The clipboard's answer may come after the menu is gone, so the callback holds a reference to
    // the item. Copies of the callback share that one reference, which is dropped with the last of
    // them.
    const std::shared_ptr<GtkWidget> item(GTK_WIDGET(g_object_ref(widget)), g_object_unref);
    pane->RequestPasteStatus([item](bool canPaste) { gtk_widget_set_sensitive(item.get(), canPaste); });
}

void OnSubmenuOpening(GtkMenuItem* item, gpointer)
{
    GtkWidget* submenu = gtk_menu_item_get_submenu(item);
    if (submenu != nullptr && GTK_IS_CONTAINER(submenu))
        gtk_container_foreach(GTK_CONTAINER(submenu), UpdatePaneItem, QvTextPane::FocusedIn(QvActiveWindow()));
}

bool HoldsGroup(GtkWidget* window, GtkAccelGroup* group)
{
    return g_slist_find(gtk_accel_groups_from_object(G_OBJECT(window)), group) != nullptr;
}

// The accelerators work in whichever window holds the menu bar: they leave
// the window it left (only one that has them) and join the one it is in.
void OnPlaced(GtkWidget* menuBar, GtkWidget* previousToplevel, gpointer accelerators)
{
    // The group is a plain pointer here; the menu bar's object data keeps it alive. Both steps
    // test HoldsGroup first because GTK complains about removing a group the window lacks or
    // adding one twice.
    auto* group = static_cast<GtkAccelGroup*>(accelerators);
    if (previousToplevel != nullptr && GTK_IS_WINDOW(previousToplevel) && HoldsGroup(previousToplevel, group))
        gtk_window_remove_accel_group(GTK_WINDOW(previousToplevel), group);
    // For a bar that is in no window this yields the topmost widget, possibly the bar itself, so
    // the type is tested before the group is added.
    GtkWidget* toplevel = gtk_widget_get_toplevel(menuBar);
    if (GTK_IS_WINDOW(toplevel) && !HoldsGroup(toplevel, group))
        gtk_window_add_accel_group(GTK_WINDOW(toplevel), group);
}

void AttachItems(GtkWidget* widget, gpointer accelerators)
{
    if (GTK_IS_MENU_ITEM(widget)) {
        if (QvCommandWidget::CommandSignal(G_OBJECT(widget)) != nullptr) {
            g_signal_connect(widget, "activate", G_CALLBACK(OnActivate), nullptr);
            AddAccelerator(widget, static_cast<GtkAccelGroup*>(accelerators));
        }
        // A submenu is not a container child of its item, so the walk must enter it explicitly.
        // GTK also activates such an item when its submenu opens, which is what lets the handler
        // refresh the entries in time.
        if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
            g_signal_connect(widget, "activate", G_CALLBACK(OnSubmenuOpening), nullptr);
            AttachItems(submenu, accelerators);
        }
        return;
    }
    if (GTK_IS_CONTAINER(widget))
        gtk_container_foreach(GTK_CONTAINER(widget), AttachItems, accelerators);
}

}  // namespace

namespace QvMenuBarCommands {

void Attach(GtkWidget* menuBar)
{
    GtkAccelGroup* accelerators = gtk_accel_group_new();
    // Hands the creation reference to the menu bar, so the group lives as long as the bar whose
    // handler uses it.
    g_object_set_data_full(G_OBJECT(menuBar), kAcceleratorsKey, accelerators, g_object_unref);
    AttachItems(menuBar, accelerators);
    g_signal_connect(menuBar, "hierarchy-changed", G_CALLBACK(OnPlaced), accelerators);
    OnPlaced(menuBar, nullptr, accelerators);  // a menu bar already in its window
}

bool Dispatch(u32 command)
{
    if (GtkWindow* window = QvActiveWindow()) {
        // The order matters: a later receiver sees the command only when the earlier ones returned
        // false. With no active window the command goes straight to the program's hook.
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
