// Little arrows: a GtkSpinButton that is not editable, which GTK 3 leaves
// still, so the layer steps it: a press on its up part adds 1 to its value,
// on its down part subtracts 1 (within its range), as a program change that
// raises no event of its own. UI thread.
#pragma once

#include <gtk/gtk.h>

namespace QvLittleArrows {

enum class Part { kNone, kUp, kDown };

// The part of spin under a button press, from the press's screen position:
// the arrows are the space beside the text area, the up arrow the one
// farther from the text (after it left to right, before it right to left,
// above it when vertical).
Part PartUnder(GtkSpinButton* spin, const GdkEventButton* press);

// Steps spin for a primary press on one of its arrows; true when it did.
bool StepOnPress(GtkSpinButton* spin, const GdkEventButton* press);

}  // namespace QvLittleArrows
