// How GDK's input becomes the toolkit's: key values to key codes through one
// table, modifier state to the modifier bits, wheel deltas to whole steps,
// and presses to click counts. Plain functions and one small counter; the
// view calls them on the user-interface thread.
#pragma once

#include "QvTypes.h"
#include "ZVWindowPort.h"

#include <gdk/gdk.h>

// The key code of a GDK key value, kZVKeyNone for keys the table lacks.
// Letters count in both cases; the keypad keys count with Num Lock off too.
eZVKey ZVKeyCodeMap(guint keyval);
// The key code of a key event: its key value, else the unshifted key value of
// the same physical key (Shift-1 is the digit key 1).
eZVKey ZVKeyFromEvent(const GdkEventKey& event);
// Shift 1, Control key 8 (the Command role), Alt 4, Super 2 (the Control role).
u8 ZVModifiersFromState(guint state);
// A wheel delta, positive upwards, cut to whole steps; a delta that cuts to 0
// is one step in its direction, and 0 stays 0.
i32 ZVWheelSteps(double delta);

// Counts presses of one button at nearly one place, each within the
// double-click time of the one before.
class ZVClickCounter {
public:
    struct Settings {
        i64 doubleClickMs = 400;
        i32 distance = 5;
    };

    // Answers the click count of this press (1 for a single press).
    u32 Press(guint button, i64 nowMs, double x, double y, const Settings& settings);

private:
    guint lastButton = 0;
    i64 lastMs = 0;
    double lastX = 0;
    double lastY = 0;
    u32 count = 0;
};

// GTK's double-click time and distance of the widget's screen.
ZVClickCounter::Settings ZVClickSettings(GdkScreen* screen);
