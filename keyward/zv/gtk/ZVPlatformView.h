// The toolkit's view functions on GTK: a ZVView filling a window, an
// existing view's root, a view placed in a parent container, and its end.
// Each registers GTK's double-click time as the toolkit's and applies the
// option flags of ZVInit to the root it returns. User-interface thread.
#pragma once

#include "QvTypes.h"

#include <gtk/gtk.h>

class ZVRootWidget;
class ZVView;

// A view filling the window (its only child); the window keeps it and the
// tree goes when the window is destroyed. Answers the view's root widget.
ZVRootWidget* ZVInitPlatformWindow(GtkWindow* window);
// The root widget of a view made elsewhere; null for null.
ZVRootWidget* ZVInitPlatformView(ZVView* view);
// A view of the size at x, y of the parent (a GtkFixed or GtkLayout places
// it there; another container adds it as it lays children out). Note the
// order: height before width. The view is stored through view when given.
ZVRootWidget* ZVCreatePlatformView(GtkContainer* parent, i32 x, i32 y, i32 height, i32 width, ZVView** view);
// Takes the view out of its parent; its port and tree go with it.
void ZVDestroyPlatformView(ZVView* view);
