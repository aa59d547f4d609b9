// How the desktop knows a program: its desktop id as the GTK program name and
// window class (WM_CLASS, which the desktop entry's StartupWMClass matches),
// its readable name for the window list, and the icon every window shows.
#pragma once

#include <string>

namespace QvProgramIdentity {

// Before gtk_init, which would take the executable's name instead.
void Declare(const char* desktopId, const char* displayName);

// The default icon of every window, from a picture in the bundle; none when
// the file cannot be read.
void SetWindowIcon(const std::string& picturePath);

}  // namespace QvProgramIdentity
