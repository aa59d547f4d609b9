// AppDelegate: the second program's application frame on GTK. AwakeFromNib
// loads the main interface files of the bundle (the main window with its
// menu, and the splash window, shown and drawn at once); the launch sequence
// starts the shell and brings up the main window; the terminate sequence
// closes it and runs the shell's exit. main and the program's suites call
// these functions in that order on the UI thread. Each method first traces
// its own name at the debug level (the log, never the console).
#pragma once

#include "QvKxAppShell.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

class QvBundle;

// The splash window: a borderless window centred on the screen above the
// others, its label the bundle's "CFBundleGetInfoString".
struct SplashWindow {
    GtkWindow* window = nullptr;
    GtkLabel* label = nullptr;
};

class AppDelegate {
public:
    AppDelegate() = default;
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Loads "main/MainWindow.ui" and "main/Splash.ui" of the bundle's
    // resources and shows the splash; false with problem set when the main
    // window cannot be made.
    bool AwakeFromNib(const QvBundle& bundle, std::string& problem);
    // The launch sequence; the shell's answer (negative: the program ends).
    [[nodiscard]] QvResult ApplicationDidFinishLaunching(int argc, char** argv, const QvBundle& bundle, IQvKxCore& core,
                                                         IQvKxShellUi& ui, QvKxMainViewMaker makeView);
    // Always lets the program end at once.
    bool ApplicationShouldTerminate();
    // The terminate sequence; a second call does nothing.
    void ApplicationWillTerminate();
    // The main window's close button: ends the main loop (or keeps it from
    // starting).
    void HandleCloseButton();
    // SIGTERM, SIGINT and SIGHUP: every open modal window is answered as
    // Cancel (and any later one at once), then as the close button.
    void HandleQuitSignal();
    // The menu's items: tag 1 About and tag 2 Show Log Files post their
    // command; tag kQuitTag, Quit (Ctrl+Q), ends as the close button does.
    static constexpr i32 kQuitTag = 3;
    void MenuAction(i32 tag);

    // True once the program was asked to end.
    bool TerminateRequested() const { return terminateRequested; }
    GtkWindow* MainWindow() const { return mainWindow; }
    GtkWindow* Splash() const { return splashWindow.window; }
    QvKxAppShell* Shell() const { return fAppShell.get(); }
    // An object of the main interface file by its id, or null.
    GObject* InterfaceObject(const char* id) const
    {
        return mainBuilder != nullptr ? gtk_builder_get_object(mainBuilder, id) : nullptr;
    }

    // Ends the main loop when one runs; otherwise keeps it from starting.
    static void Quit(void* delegate);

private:
    static void Say(const char* method);

    GtkWindow* mainWindow = nullptr;
    SplashWindow splashWindow;
    std::unique_ptr<QvKxAppShell> fAppShell;
    IQvKxShellUi* attachedUi = nullptr;
    std::string dialogNib;
    GtkBuilder* mainBuilder = nullptr;
    GtkContainer* viewSlot = nullptr;
    bool terminateRequested = false;
    bool terminated = false;
};
