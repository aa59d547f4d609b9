// Started by the launcher's self-test, usually without DISPLAY: gets a display
// through the launcher, shows a window on it and prints what it got:
//   display :<n>
//   environment <GDK_BACKEND> <NO_AT_BRIDGE>
//   shown
// or "no display: <reason>". With the argument "wait" it then waits until its
// input closes (or it is killed); otherwise it returns from main at once.
#include "QvTestDisplay.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    std::string reason;
    if (!QvStartTestDisplay(&reason)) {
        std::printf("no display: %s\n", reason.c_str());
        return 1;
    }
    std::printf("display %s\n", std::getenv("DISPLAY"));
    std::printf("environment %s %s\n", std::getenv("GDK_BACKEND"), std::getenv("NO_AT_BRIDGE"));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(window);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::printf("%s\n", gtk_widget_get_mapped(window) ? "shown" : "not shown");
    std::fflush(stdout);
    if (argc > 1 && std::strcmp(argv[1], "wait") == 0) {
        char line[16];
        while (std::fgets(line, sizeof line, stdin) != nullptr) {
        }
    }
    gtk_widget_destroy(window);
    return 0;
}
