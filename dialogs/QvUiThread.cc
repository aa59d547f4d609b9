#include "QvUiThread.h"

#include "QvTypes.h"

#include <atomic>
#include <thread>

namespace {

std::atomic<std::thread::id> uiThread{};

// Each queuing counts itself in with a release before its source is
// attached, and each dispatch reads the count with acquire before its
// callback runs. GLib's own locking is invisible to the thread sanitizer, so
// this is what orders the queuing thread's writes (the callback's data
// above all) before the callback's reads.
std::atomic<u64> queued{0};

gboolean AlwaysReady(GSource*, gint* timeout)
{
    *timeout = 0;
    return TRUE;
}

gboolean StillReady(GSource*)
{
    return TRUE;
}

gboolean DispatchQueued(GSource*, GSourceFunc callback, gpointer data)
{
    static_cast<void>(queued.load(std::memory_order_acquire));
    return callback(data);
}

// An idle source whose dispatch takes the order above.
GSourceFuncs queuedSourceFuncs = {AlwaysReady, StillReady, DispatchQueued, nullptr, nullptr, nullptr};

}  // namespace

bool QvUiThread::Start()
{
    if (IsCurrent())
        return true;
    if (IsStarted() || !g_main_context_acquire(nullptr))
        return false;
    uiThread.store(std::this_thread::get_id());
    return true;
}

bool QvUiThread::IsStarted()
{
    return uiThread.load() != std::thread::id();
}

bool QvUiThread::IsCurrent()
{
    return uiThread.load() == std::this_thread::get_id();
}

void QvUiThread::Queue(GSourceFunc callback, gpointer data, GDestroyNotify destroy)
{
    queued.fetch_add(1, std::memory_order_release);
    GSource* source = g_source_new(&queuedSourceFuncs, sizeof(GSource));
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, callback, data, destroy);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}
