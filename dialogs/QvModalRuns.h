// QvModalRuns: the modal runs open on the UI thread (dialogs, alerts, file
// choosers, popup menus), innermost last, each with the way it ends as its
// user's Cancel, and the program's quit. Once a quit is under way (a quit
// signal, the session ending) every open run is ended as Cancel, innermost
// first, and a run that would start afterwards answers Cancel at once without
// showing, so that no window waiting for an answer keeps a quitting program
// alive. Each modal run of the dialog layers registers itself for its span.
// UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>

class QvModalRuns {
public:
    // One open run for the span of this object, showing window (null for a
    // run without one, such as a popup menu); cancel ends it as Cancel.
    class Open {
    public:
        Open(GtkWindow* window, std::function<void()> cancel);
        ~Open();
        Open(const Open&) = delete;
        Open& operator=(const Open&) = delete;

    private:
        unsigned long serial;
    };

    // Ends every open run as Cancel, innermost first, and every later one at
    // once, until EndQuit. A second call only ends what opened since.
    static void BeginQuit();
    static bool Quitting();
    // The window of the innermost open run that shows one; null for none.
    static GtkWindow* InnermostWindow();
    // The program runs on (a later run of it in the same process, as tests make).
    static void EndQuit();
};
