#include "QvUiThread.h"

#include <atomic>
#include <thread>

namespace {

std::atomic<std::thread::id> uiThread{};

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
    if (IsStarted() && !IsCurrent()) {
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, callback, data, destroy);
        return;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, callback, data, destroy);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}
