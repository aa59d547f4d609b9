// QvUiThread: the user-interface (UI) thread, the one thread that touches
// windows and runs the dialogs' hooks. Start binds the calling thread and
// keeps it the owner of the default GLib main context for the rest of the
// process, so that only this thread runs the context's sources, also those
// queued from other threads. Any thread may ask and queue.
#pragma once

#include <glib.h>

class QvUiThread {
public:
    // True when the calling thread is the UI thread from now on (also when it
    // already was); false when another thread is, or owns the default context.
    [[nodiscard]] static bool Start();
    static bool IsStarted();
    static bool IsCurrent();

    // Queues callback(data) on the default main context at G_PRIORITY_DEFAULT
    // as an idle source, so it never runs inside the caller; destroy(data)
    // follows it. What the calling thread wrote before is ordered before the
    // callback, also as the thread sanitizer sees it.
    static void Queue(GSourceFunc callback, gpointer data, GDestroyNotify destroy);
};
