// The toolkit's font lookup on fontconfig and Pango: loads the toolkit's font
// file into the process's fontconfig configuration, and finds an installed
// face by its full name ("Helvetica Bold") through that file's rules.
// User-interface thread.
#pragma once

#include <pango/pango.h>

// Adds the font file's rules to the current fontconfig configuration; later
// calls do nothing. Call before the first use of Pango. False when the file
// cannot be read.
[[nodiscard]] bool ZVLoadFontFile(const char* path);

// A new description (family, weight, slant, width; no size) of the installed
// face whose full name is fullName after the font file's rewrites, or null.
// The caller frees it with pango_font_description_free.
PangoFontDescription* ZVFindPlatformFont(const char* fullName);
