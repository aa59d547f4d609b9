// The "command" property that the command button and the command menu item
// share: four characters ("ok  ", "clos") that the widget stands for, given
// by the signal of its class ("clicked", "activate"). Each class installs it
// in its class_init; the window code reads it without knowing the class.
// UI thread.
#pragma once

#include "QvTypes.h"

#include <gtk/gtk.h>

#include <optional>

namespace QvCommandWidget {

// Gives the class the "command" string property; a user gives the command
// through signal, or never for a null signal (the command names a kind).
void InstallProperty(GObjectClass* type, const char* signal, const char* blurb);

// The signal that gives the object's command; null for an object without the
// property.
const char* CommandSignal(GObject* object);

// The object's command; none when the property is unset or not a command, or
// the object has no such property.
std::optional<u32> CommandOf(GObject* object);

}  // namespace QvCommandWidget
