// QvTndrProgram: what the updater's entry point does after GTK is up: the
// dialog layer with its quit and command hooks, the menu bar of the
// interface folder "main", the quit signals, the power backend, the
// application's start-up, the main window, the sleep-timer check and the
// event loop, then the exit sequence. One run at a time, on the UI thread;
// QuitApplication and MenuCommandHandler act on the run in progress.
#pragma once

#include "QvTypes.h"

#include <gtk/gtk.h>

class QvBundle;
class TandrelApp;

// The menu bar file could not be loaded.
constexpr QvResult kQvTndrErrMenuBar = QvFailureCode(0x80005002u);

namespace QvTndrProgram {

// Runs the program for application in bundle. 0, also after a start-up that
// ended the program (it told the user); kQvTndrErrMenuBar when the menu bar
// could not be loaded (the user saw an alert).
[[nodiscard]] QvResult Run(TandrelApp& application, int argc, char** argv, const QvBundle& bundle);

// Whether a quit has come during the run in progress (during start-up it
// waits until start-up returns).
bool IsQuitRequested();

// The menu bar of the run, kept for the main window to place; null outside a run.
GtkWidget* GetMenuBar();

}  // namespace QvTndrProgram

// Asks the run to end, once: the event loop ends (or, while start-up runs,
// never starts) and the run then closes the main window, which first waits
// for an update it runs, and runs the application's exit sequence. A quit
// signal (SIGTERM, SIGINT, SIGHUP) also answers every open modal window as
// Cancel first (QvModalRuns).
void QuitApplication();

// The program's menu-bar commands ('DIAG', 'pref', 'quit'; a quit closes the
// main window as its close box does, so that a running job asks first);
// false for others.
bool MenuCommandHandler(u32 command);
