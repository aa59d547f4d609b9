// QvWindowHandles: the process-wide table of 32-bit window handles. Events
// carry 32-bit integers, so a window travels in them as its handle, which
// maps back to the window here. Handles count up from 1 and are never given
// out again, so a stale handle finds nothing. Any thread.
#pragma once

#include "QvTypes.h"

#include <gtk/gtk.h>

class QvWindowHandles {
public:
    // A new handle for window.
    static u32 Add(GtkWindow* window);
    static void Remove(u32 handle);
    // The window of handle; null for 0, a removed or an unknown handle.
    static GtkWindow* Find(u32 handle);
};
