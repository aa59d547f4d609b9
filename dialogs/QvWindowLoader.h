// QvWindowLoader: loads the window of one interface file with a GtkBuilder
// of its own. A file that is missing, unreadable or malformed, a missing
// window, a toplevel that is not a GtkWindow, or a command property that is
// not four characters loads nothing and leaves nothing behind: the reason is
// handed back and every toplevel the builder made is destroyed. UI thread.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>

class QvWindowLoader {
public:
    struct Loaded {
        GtkBuilder* builder;  // owned by the caller, released with Discard
        GtkWindow* window;    // the object whose builder id is the window name
    };

    static std::optional<Loaded> Load(const std::string& path, const char* windowName, std::string& reason);

    // Destroys every toplevel window the builder made, then releases it.
    static void Discard(GtkBuilder* builder);

private:
    // The reason a command-carrying object of the file is refused, or "".
    static std::string CheckCommands(GtkBuilder* builder);
};
