// Layout helpers of the standard dialogs whose controls sit in a GtkFixed:
// moving and resizing a control (or the scroller around it), and measuring
// and drawing a text wrapped to a width with Pango. UI thread.
#pragma once

#include <gtk/gtk.h>

struct QvFixedPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The child of a GtkFixed that holds control (control itself or an
// enclosing scroller); null when no GtkFixed holds it.
GtkWidget* QvFixedChildOf(GtkWidget* control);
// That child's position and requested size; all 0 without one.
QvFixedPlace QvGetFixedPlace(GtkWidget* control);
// Moves and sizes that child.
void QvSetFixedPlace(GtkWidget* control, const QvFixedPlace& place);

// A layout of text (plain, never markup) in widget's font scaled by
// fontScale, wrapped at width pixels; the caller unrefs it.
PangoLayout* QvWrappedTextLayout(GtkWidget* widget, const char* text, int width, double fontScale,
                                 PangoAlignment alignment);
// The height in pixels of text so laid out.
int QvWrappedTextHeight(GtkWidget* widget, const char* text, int width, double fontScale);
