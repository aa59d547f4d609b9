// QvMenuBarCommands: carries the commands of a program's menu bar. A
// command menu item that is chosen goes to the dialog of the active window
// first and, when that does not take it, to the program's command hook
// (QvDialogLayerSettings::commandHook). UI thread.
#pragma once

#include "QvTypes.h"

#include <gtk/gtk.h>

namespace QvMenuBarCommands {

// Connects every command menu item under menuBar, submenus included.
void Attach(GtkWidget* menuBar);

// Sends command as a chosen menu item does; true when something took it.
bool Dispatch(u32 command);

}  // namespace QvMenuBarCommands
