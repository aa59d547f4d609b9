// The toolkit's mouse cursors on GDK: theme cursors by name for the standard
// types and the custom one, an arrow outline drawn with Cairo on a 24 x 36
// picture with its hot spot at the top-left corner. User-interface thread.
#pragma once

#include "ZVWindowPort.h"

#include <gdk/gdk.h>

inline constexpr int kZVCustomCursorWidth = 24;
inline constexpr int kZVCustomCursorHeight = 36;

// The theme name of a standard cursor type; the custom type (7) has none.
const char* ZVCursorName(ZVCursorType type);
// A new ARGB32 surface of the custom cursor's picture; the caller destroys it.
cairo_surface_t* ZVDrawCustomCursorPicture();
// A new cursor of the type on the display (the custom one from its picture),
// or null when the display has none; the caller unrefs it.
GdkCursor* ZVCreateCursor(GdkDisplay* display, ZVCursorType type);
