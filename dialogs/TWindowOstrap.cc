/*
 * Ties a GtkWindow and its wrapper together in both directions. Construction loads the window,
 * registers it for a handle and hangs the wrapper on it as object data, which FromWindow reads
 * back. Events then enter through HandleEvent, which picks a virtual operation and answers whether
 * the event counts as handled. If loading fails, the window stays null and the handle 0, and the
 * operations that need a window test for that and do nothing.
 */
#include "TWindowOstrap.h"

#include "QvDialogCodes.h"
#include "QvDialogLayer.h"
#include "QvTrace.h"
#include "QvUiThread.h"
#include "QvUtf8ForGtk.h"
#include "QvWindowHandles.h"
#include "QvWindowLoader.h"

#include <algorithm>

namespace {

constexpr const char* kWrapperKey = "qv-window-wrapper";

}  // namespace

TWindowOstrap::TWindowOstrap(const char* interfaceName, const char* windowName)
{
    const std::string path = QvDialogLayer::InterfaceFilePath(interfaceName, windowName);
    std::string reason;
    if (!QvUiThread::IsCurrent())
        reason = "windows are loaded on the user-interface thread only";
    else if (path.empty())
        reason = "the interface or window name is not a plain name";
    else if (const auto loaded = QvWindowLoader::Load(path, windowName, reason)) {
        builder = loaded->builder;
        InitWithPlatformWindow(loaded->window);
        return;
    }
    TraceLoadFailure(windowName, path, reason);
}

TWindowOstrap::~TWindowOstrap()
{
    DisposeWindow();
}

void TWindowOstrap::Show(bool advanceFocus)
{
    if (window == nullptr)
        return;
    gtk_window_present(window);
    // Must follow the present: showing a window without a focus widget makes GTK choose one, which
    // would undo an earlier clearing.
    if (!advanceFocus)
        gtk_window_set_focus(window, nullptr);
}

void TWindowOstrap::Hide()
{
    if (window != nullptr)
        gtk_widget_hide(GTK_WIDGET(window));
}

bool TWindowOstrap::HandleCommand(u32 command)
{
    if (command != kQvCommandClose)
        return false;
    // Goes back through the virtual HandleEvent rather than straight to Close, so an override sees
    // this close like any other.
    static_cast<void>(HandleEvent(QvPlatformEvent{.type = QvPlatformEvents::kWindowClose}));
    return true;
}

bool TWindowOstrap::HandleEvent(const QvPlatformEvent& event)
{
    using namespace QvPlatformEvents;
    if (event.type == kWindowClose) {
        Close();
        return true;
    }
    if (event.type == kCommandProcess)
        return HandleCommand(event.command);
    if (event.type == kWindowActivated) {
        Activated();
        return true;
    }
    if (event.type == kWindowDeactivated) {
        Deactivated();
        return true;
    }
    if (event.type == kWindowDrawContent) {
        // GTK draws the window after this; the wrapper's drawing comes first.
        Draw(event.cairo);
        return false;
    }
    if (event.type == kWindowBoundsChanged) {
        const GdkRectangle before = bounds;
        // Stored before the virtual calls, so that a nested bounds event compares with the newest
        // values. A change of size hides a change of position: from 300x200 at (10, 10) to 400x200
        // at (20, 10) calls Resized alone.
        bounds = event.bounds;
        if (before.width != bounds.width || before.height != bounds.height) {
            Resized();
            return true;
        }
        if (before.x != bounds.x || before.y != bounds.y) {
            Moved();
            return true;
        }
    }
    return false;
}

TWindowOstrap* TWindowOstrap::FromWindow(GtkWindow* window)
{
    return window != nullptr ? static_cast<TWindowOstrap*>(g_object_get_data(G_OBJECT(window), kWrapperKey))
                             : nullptr;
}

void TWindowOstrap::AddEventTypes(u32 count, const QvPlatformEventType* types)
{
    for (u32 i = 0; i < count; ++i) {
        if (!SeesEventType(types[i]))
            eventTypes.push_back(types[i]);
    }
}

bool TWindowOstrap::SeesEventType(QvPlatformEventType type) const
{
    return std::find(eventTypes.begin(), eventTypes.end(), type) != eventTypes.end();
}

void TWindowOstrap::SetTitle(const QvStringEx& title)
{
    // The converted temporary lives until the end of this statement, and GTK copies the title.
    if (window != nullptr)
        gtk_window_set_title(window, QvUtf8ForGtk(title).c_str());
}

void TWindowOstrap::DisposeWindow()
{
    // Makes a repeated call harmless, such as the destructor's after an earlier disposal.
    if (window == nullptr)
        return;
    // The key and the handle go while the window still exists, so a lookup during its destruction
    // no longer finds this wrapper.
    g_object_set_data(G_OBJECT(window), kWrapperKey, nullptr);
    QvWindowHandles::Remove(handle);
    QvWindowLoader::Discard(builder);
    builder = nullptr;
    window = nullptr;
    handle = 0;
}

void TWindowOstrap::InitWithPlatformWindow(GtkWindow* loaded)
{
    window = loaded;
    handle = QvWindowHandles::Add(window);
    // A plain pointer without a destroy notifier: the window does not own the wrapper, so
    // DisposeWindow has to clear it.
    g_object_set_data(G_OBJECT(window), kWrapperKey, this);
}

void TWindowOstrap::TraceLoadFailure(const char* windowName, const std::string& path, const std::string& reason)
{
    QvStringEx line("Failed to load window '");
    line << (windowName != nullptr ? windowName : "") << "' from '" << path.c_str() << "'\n";
    _Trace(line, 2);
    QvStringEx detail("  ");
    detail << reason.c_str() << "\n";
    _Trace(detail, 1);
}
