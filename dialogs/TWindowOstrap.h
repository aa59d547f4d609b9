// TWindowOstrap: the thin wrapper of one window of an interface file. It
// loads the window with its own GtkBuilder and owns both (the window is
// destroyed with the wrapper or by DisposeWindow), gives the window its
// process-wide 32-bit handle, keeps the event types its owner asked to see,
// and turns the window's events into its virtual operations (the base
// dispatch). A window that cannot be loaded leaves the wrapper without one
// and is traced at level 2. UI thread.
#pragma once

#include "QvPlatformEvent.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <gtk/gtk.h>

#include <vector>

class TWindowOstrap {
public:
    // The window named windowName of the interface file "<interface>/<windowName>.ui"
    // (a null interface is "main"), hidden.
    TWindowOstrap(const char* interfaceName, const char* windowName);
    virtual ~TWindowOstrap();
    TWindowOstrap(const TWindowOstrap&) = delete;
    TWindowOstrap& operator=(const TWindowOstrap&) = delete;

    // The base dispatch's operations; they do nothing unless noted.
    virtual void Close() {}
    // Shows and raises the window; GTK focuses its first focusable control
    // unless advanceFocus is false, in which case no control has the focus.
    virtual void Show(bool advanceFocus);
    virtual void Hide();
    virtual void Draw(cairo_t* /*cairo*/) {}
    virtual void Activated() {}
    virtual void Deactivated() {}
    virtual void Moved() {}
    virtual void Resized() {}
    // "clos" closes the window as its close box does (handled); any other
    // command is not handled.
    virtual bool HandleCommand(u32 command);
    // True when the event was handled. Close, command, activation, drawing
    // and bounds go to the operations above; the rest is not handled.
    virtual bool HandleEvent(const QvPlatformEvent& event);

    // The wrapper of a window loaded by a wrapper, else null.
    static TWindowOstrap* FromWindow(GtkWindow* window);

    GtkWindow* GetWindowRef() const { return window; }
    u32 GetWindowHandle() const { return handle; }
    GtkBuilder* GetBuilder() const { return builder; }

    // The event types the owner wants to see besides those of the base dispatch.
    void AddEventTypes(u32 count, const QvPlatformEventType* types);
    bool SeesEventType(QvPlatformEventType type) const;

    // UTF-8 title, invalid sequences replaced.
    void SetTitle(const QvStringEx& title);

protected:
    // A wrapper without a window.
    TWindowOstrap() = default;

    // Destroys the window now; the wrapper has none afterwards.
    void DisposeWindow();

private:
    void InitWithPlatformWindow(GtkWindow* loaded);
    static void TraceLoadFailure(const char* windowName, const std::string& path, const std::string& reason);

    GtkBuilder* builder = nullptr;
    GtkWindow* window = nullptr;
    u32 handle = 0;
    std::vector<QvPlatformEventType> eventTypes;
    GdkRectangle bounds{};
};
