/*
 * Turns a press on a spin button into a step of its value: the press's root position is made
 * relative to the widget, compared with the entry's text area to name an arrow, and that arrow's
 * sign gives the step.
 */
#include "QvLittleArrows.h"

#include "QvControlChangeGuard.h"

namespace QvLittleArrows {

Part PartUnder(GtkSpinButton* spin, const GdkEventButton* press)
{
    GtkWidget* widget = GTK_WIDGET(spin);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window == nullptr)
        return Part::kNone;
    GtkAllocation allocation;
    gtk_widget_get_allocation(widget, &allocation);
    int originX = 0;
    int originY = 0;
    gdk_window_get_origin(window, &originX, &originY);
    if (gtk_widget_get_has_window(widget))
        allocation.x = allocation.y = 0;  // the allocation is then that window's own
    const int x = int(press->x_root) - originX - allocation.x;
    const int y = int(press->y_root) - originY - allocation.y;
    if (x < 0 || y < 0 || x >= allocation.width || y >= allocation.height)
        return Part::kNone;

    GdkRectangle text;
    gtk_entry_get_text_area(GTK_ENTRY(spin), &text);
    if (gtk_orientable_get_orientation(GTK_ORIENTABLE(spin)) == GTK_ORIENTATION_VERTICAL) {
        if (y < text.y)
            return Part::kUp;
        return y >= text.y + text.height ? Part::kDown : Part::kNone;
    }
    const int textEnd = text.x + text.width;
    if (x >= text.x && x < textEnd)
        return Part::kNone;
    // The space past the text is halved: with a width of 100 and the text ending at 40, x from 40
    // to 69 is down and 70 or more is up.
    if (x >= textEnd)  // left to right: [text][down][up]
        return x >= textEnd + (allocation.width - textEnd) / 2 ? Part::kUp : Part::kDown;
    return x < text.x / 2 ? Part::kUp : Part::kDown;  // right to left: [up][down][text]
}

bool StepOnPress(GtkSpinButton* spin, const GdkEventButton* press)
{
    // GTK reports a double click as an extra event of another type, so this test counts each press
    // once.
    if (press->type != GDK_BUTTON_PRESS || press->button != GDK_BUTTON_PRIMARY)
        return false;
    const Part part = PartUnder(spin, press);
    if (part == Part::kNone)
        return false;
    // Must outlive the value change below, hence a named local. At the range's end the value
    // stays, yet the press still counts as taken.
    const QvControlChangeGuard programChange(GTK_WIDGET(spin));
    gtk_spin_button_set_value(spin, gtk_spin_button_get_value(spin) + (part == Part::kUp ? 1.0 : -1.0));
    return true;
}

}  // namespace QvLittleArrows
