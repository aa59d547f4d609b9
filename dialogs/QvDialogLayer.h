// QvDialogLayer: the start of the updater's dialog layer. The program starts
// it once on its user-interface thread, after gtk_init and before its first
// dialog: that thread becomes the UI thread, the command-carrying widget
// types and the user pane are registered for GtkBuilder, and the interface
// folder and the program's quit hook are kept. Everything here runs on the
// UI thread.
#pragma once

#include "QvTypes.h"

#include <functional>
#include <string>

struct QvDialogLayerSettings {
    // Holds "<interface>/<Window>.ui"; empty: the running bundle's
    // "Contents/Resources" folder.
    std::string interfaceFolder;
    // The program's quit handler; empty: quit the program's gtk_main loop.
    std::function<void()> quitHook;
    // The program's handler of the menu-bar commands no window took; true
    // when it took the command. Empty: none is taken.
    std::function<bool(u32 command)> commandHook = nullptr;
};

class QvDialogLayer {
public:
    // 0; kQvErrFailure (with a level-2 trace) when another thread already is
    // the UI thread. A later start on the UI thread replaces the settings.
    [[nodiscard]] static QvResult Start(QvDialogLayerSettings settings);

    // "<folder>/<interface>/<window>.ui", a null interface being "main"; ""
    // when either name is empty, "." or "..", or holds a '/'.
    static std::string InterfaceFilePath(const char* interfaceName, const char* windowName);

    // Sends "quit" to the application: the quit hook, or without one the end
    // of the program's gtk_main loop (the layer's modal runs are plain GLib
    // loops, so the innermost gtk_main is the program's outermost loop).
    static void SendQuit();
    // Hands a menu-bar command to the command hook; false without one.
    static bool SendCommand(u32 command);
};
