// QvUiThread: the user-interface (UI) thread, the one thread that touches
// windows and runs the dialogs' hooks. Start binds the calling thread and
// keeps it the owner of the default GLib main context for the rest of the
// process: g_main_context_invoke runs a callback at once on any thread that
// can take the context, so only this ownership guarantees that a callback
// queued from another thread runs here. Any thread may ask and queue.
#pragma once

#include <glib.h>

class QvUiThread {
public:
    // True when the calling thread is the UI thread from now on (also when it
    // already was); false when another thread is, or owns the default context.
    [[nodiscard]] static bool Start();
    static bool IsStarted();
    static bool IsCurrent();

    // Queues callback(data) on the default main context at G_PRIORITY_DEFAULT;
    // destroy(data) follows it. From the UI thread (or before Start) it
    // becomes an idle source, so it never runs inside the caller; from another
    // thread it goes through g_main_context_invoke.
    static void Queue(GSourceFunc callback, gpointer data, GDestroyNotify destroy);
};
