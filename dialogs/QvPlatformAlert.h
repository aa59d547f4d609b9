// QvPlatformAlert: the system's alert box: a style, a message and an
// explanation in plain text (never markup or a format), up to three buttons
// with a default, run modally in a nested main loop. The message boxes of the
// updater build on it. UI thread.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

enum class QvAlertStyle { kStop, kCaution, kNote, kPlain };

struct QvPlatformAlert {
    static constexpr int kClosed = -1;

    QvAlertStyle style = QvAlertStyle::kNote;
    std::string message;
    std::string explanation;
    // Up to three labels, shown as given; none: one "OK".
    std::vector<std::string> buttons;
    int defaultButton = 0;

    // Shows the alert above parent (with none, above the window the user is
    // at, QvDialogParent; without any, centred on the screen)
    // until a button is chosen: that button's index, or kClosed when the
    // alert was closed without one.
    int Run(GtkWindow* parent = nullptr) const;
};
