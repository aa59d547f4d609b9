// QvMenuBarCommands: carries the commands of a program's menu bar. A
// command menu item that is chosen goes to the text pane that holds the
// active window's focus, then to that window's dialog and, when neither
// takes it, to the program's command hook
// (QvDialogLayerSettings::commandHook). When a menu opens, its items of the
// text pane's commands (the Edit menu) are enabled by what that pane can do.
// Quit and Preferences carry GTK's keyboard accelerators (Ctrl+Q, Ctrl+,),
// which work in whichever window holds the menu bar. UI thread.
#pragma once

#include "QvTypes.h"

#include <gtk/gtk.h>

namespace QvMenuBarCommands {

// Connects every command menu item under menuBar, submenus included, and
// its accelerators.
void Attach(GtkWidget* menuBar);

// Sends command as a chosen menu item does; true when something took it.
bool Dispatch(u32 command);

}  // namespace QvMenuBarCommands
