// The toolkit's mouse cursors on GDK: theme cursors by name for the standard
// types and the custom one, an arrow outline drawn with Cairo on a 24 x 36
// picture with its hot spot at the top-left corner; during drags the copy
// cursor (the arrow with a plus badge, 25 x 37) and the no-drop cursor (the
// arrow with a barred circle, 25 x 36), hot spots likewise. User-interface
// thread.
#pragma once

#include "ZVWindowPort.h"

#include <gdk/gdk.h>

inline constexpr int kZVCustomCursorWidth = 24;
inline constexpr int kZVCustomCursorHeight = 36;

inline constexpr int kZVCopyCursorWidth = 25;
inline constexpr int kZVCopyCursorHeight = 37;
inline constexpr int kZVNoDropCursorWidth = 25;
inline constexpr int kZVNoDropCursorHeight = 36;

enum class ZVDragCursorPicture { kCopy, kNoDrop };

// The theme name of a standard cursor type; the custom type (7) has none.
const char* ZVCursorName(ZVCursorType type);
// A new ARGB32 surface of the custom cursor's picture; the caller destroys it.
cairo_surface_t* ZVDrawCustomCursorPicture();
// A new cursor of the type on the display (the custom one from its picture),
// or null when the display has none; the caller unrefs it.
GdkCursor* ZVCreateCursor(GdkDisplay* display, ZVCursorType type);
// A new ARGB32 surface of a drag cursor's picture; the caller destroys it.
cairo_surface_t* ZVDrawDragCursorPicture(ZVDragCursorPicture picture);
// A new drag cursor on the display from its picture, or null; the caller unrefs it.
GdkCursor* ZVCreateDragCursor(GdkDisplay* display, ZVDragCursorPicture picture);
