#include "QvProgramIdentity.h"

#include <gtk/gtk.h>

namespace QvProgramIdentity {

void Declare(const char* desktopId, const char* displayName)
{
    g_set_prgname(desktopId);
    g_set_application_name(displayName);
    // GDK would capitalise the first letter for the class; the desktop entry
    // matches the id as it stands.
    gdk_set_program_class(desktopId);
}

void SetWindowIcon(const std::string& picturePath)
{
    static_cast<void>(gtk_window_set_default_icon_from_file(picturePath.c_str(), nullptr));
}

}  // namespace QvProgramIdentity
