// What a user sees of another program on the test's display: the titles of
// the mapped top-level windows whose WM_CLASS names that program (each
// program names its windows by its desktop id), found through the X server,
// so a spawned program's dialogs and message boxes can be seen from the test.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

#include <string>
#include <vector>

namespace kx_program_windows {

// The window's _NET_WM_NAME (UTF-8), else its WM_NAME; empty when it has none.
inline std::string Title(Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    std::string title;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && format == 8)
        title.assign(reinterpret_cast<const char*>(data), count);
    if (data != nullptr)
        XFree(data);
    char* legacy = nullptr;
    if (title.empty() && XFetchName(display, window, &legacy) != 0 && legacy != nullptr)
        title = legacy;
    if (legacy != nullptr)
        XFree(legacy);
    return title;
}

inline bool OfProgram(Display* display, Window window, const std::string& program)
{
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0)
        return false;
    const bool named = hint.res_name != nullptr && program == hint.res_name;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return named;
}

// Walks the tree below window: a window manager puts a frame between the
// root and a program's window, a bare X server does not.
inline void Collect(Display* display, Window window, const std::string& program, std::vector<std::string>& titles)
{
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
            continue;
        if (OfProgram(display, children[i], program))
            titles.push_back(Title(display, children[i]));
        else
            Collect(display, children[i], program, titles);
    }
    if (children != nullptr)
        XFree(children);
}

}  // namespace kx_program_windows

// The titles of the shown top-level windows of the program named program on
// this process's GDK display, bottom to top.
inline std::vector<std::string> KxShownWindowTitles(const std::string& program)
{
    std::vector<std::string> titles;
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    if (gdkDisplay == nullptr || !GDK_IS_X11_DISPLAY(gdkDisplay))
        return titles;
    Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    gdk_x11_display_error_trap_push(gdkDisplay);  // a window may go while it is read
    kx_program_windows::Collect(display, DefaultRootWindow(display), program, titles);
    gdk_x11_display_error_trap_pop_ignored(gdkDisplay);
    return titles;
}
