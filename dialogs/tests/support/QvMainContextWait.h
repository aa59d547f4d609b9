// Runs the default GLib main context on the calling thread (a test's
// user-interface thread) until a condition holds, with a bound in real time,
// so that a fault fails the test instead of hanging it. Needs no display.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

inline constexpr int kQvMainContextBoundMs = 10'000;

// True as soon as condition() is; false when it still is not after boundMs.
inline bool QvIterateUntil(const std::function<bool()>& condition, int boundMs = kQvMainContextBoundMs)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    // A tick, so that a blocking iteration comes back to look at the clock.
    const guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool met = condition();
    while (!met && std::chrono::steady_clock::now() < giveUp) {
        g_main_context_iteration(nullptr, TRUE);
        met = condition();
    }
    g_source_remove(tick);
    return met;
}

// Dispatches what is ready now, without waiting (at most 10,000 iterations,
// should a source stay ready).
inline void QvDispatchPending()
{
    for (int i = 0; i < 10'000 && g_main_context_pending(nullptr); ++i)
        g_main_context_iteration(nullptr, FALSE);
}
