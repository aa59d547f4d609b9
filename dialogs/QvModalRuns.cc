/*
 * Keeps a process-wide list of open modal runs: the constructor of Open appends an entry and its
 * destructor erases it, so the list follows the nesting of the loops. BeginQuit raises the
 * quitting flag before it cancels anything, so code run by a cancel already sees it. Nothing is
 * locked, so callers must stay on the UI thread.
 */
#include "QvModalRuns.h"

#include <utility>
#include <vector>

namespace {

struct OpenRun {
    unsigned long serial;
    GtkWindow* window;
    std::function<void()> cancel;
};

struct Registry {
    std::vector<OpenRun> open;  // innermost last
    unsigned long nextSerial = 1;
    bool quitting = false;
};

Registry& Runs()
{
    static Registry registry;
    return registry;
}

}  // namespace

QvModalRuns::Open::Open(GtkWindow* window, std::function<void()> cancel) : serial(Runs().nextSerial++)
{
    Runs().open.push_back({serial, window, std::move(cancel)});
}

QvModalRuns::Open::~Open()
{
    std::vector<OpenRun>& open = Runs().open;
    for (auto at = open.begin(); at != open.end(); ++at) {
        if (at->serial == serial) {
            open.erase(at);
            return;
        }
    }
}

void QvModalRuns::BeginQuit()
{
    Registry& runs = Runs();
    runs.quitting = true;
    // A cancel only asks its run to end; the run leaves the list when its
    // loop unwinds, so the list is walked by serial, innermost first.
    std::vector<unsigned long> serials;
    for (const OpenRun& run : runs.open)
        serials.push_back(run.serial);
    // With serials 1, 2 and 3 open the order is 3, 2, 1. A serial whose run has left meanwhile
    // matches nothing and is passed over.
    for (auto serial = serials.rbegin(); serial != serials.rend(); ++serial) {
        for (const OpenRun& run : runs.open) {
            if (run.serial == *serial) {
                // Copied because the call may erase its own entry, and with it the stored
                // function; for the same reason the walk stops right after it.
                const std::function<void()> cancel = run.cancel;
                cancel();
                break;
            }
        }
    }
}

GtkWindow* QvModalRuns::InnermostWindow()
{
    const std::vector<OpenRun>& open = Runs().open;
    for (auto run = open.rbegin(); run != open.rend(); ++run) {
        if (run->window != nullptr && gtk_widget_get_visible(GTK_WIDGET(run->window)))
            return run->window;
    }
    return nullptr;
}

bool QvModalRuns::Quitting()
{
    return Runs().quitting;
}

void QvModalRuns::EndQuit()
{
    Runs().quitting = false;
}
