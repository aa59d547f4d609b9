/*
 * Places controls inside a GtkFixed and measures wrapped text for them. Reading and writing a
 * place both climb from the control to the widget directly inside the GtkFixed, so a place that
 * was read can be changed and written back to the same widget. Measuring builds its layout with
 * the function that callers use for drawing, so height and drawn lines agree when width and scale
 * do.
 */
#include "QvPaneLayout.h"

GtkWidget* QvFixedChildOf(GtkWidget* control)
{
    for (GtkWidget* widget = control; widget != nullptr; widget = gtk_widget_get_parent(widget)) {
        GtkWidget* parent = gtk_widget_get_parent(widget);
        if (parent != nullptr && GTK_IS_FIXED(parent))
            return widget;
    }
    return nullptr;
}

QvFixedPlace QvGetFixedPlace(GtkWidget* control)
{
    QvFixedPlace place;
    GtkWidget* child = QvFixedChildOf(control);
    if (child == nullptr)
        return place;
    gtk_container_child_get(GTK_CONTAINER(gtk_widget_get_parent(child)), child, "x", &place.x, "y", &place.y, nullptr);
    // A dimension that was never requested reads as -1 here, not 0.
    gtk_widget_get_size_request(child, &place.width, &place.height);
    return place;
}

void QvSetFixedPlace(GtkWidget* control, const QvFixedPlace& place)
{
    GtkWidget* child = QvFixedChildOf(control);
    if (child == nullptr)
        return;
    gtk_fixed_move(GTK_FIXED(gtk_widget_get_parent(child)), child, place.x, place.y);
    gtk_widget_set_size_request(child, place.width, place.height);
}

PangoLayout* QvWrappedTextLayout(GtkWidget* widget, const char* text, int width, double fontScale,
                                 PangoAlignment alignment)
{
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, text);
    PangoFontDescription* font =
        pango_font_description_copy(pango_context_get_font_description(pango_layout_get_context(layout)));
    const gint size = pango_font_description_get_size(font);
    // An unset size reads as 0 and stays unset; 10 points are 10240 units, which a scale of 1.5
    // makes 15360.
    if (size > 0)
        pango_font_description_set_size(font, static_cast<gint>(size * fontScale));
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // Pango counts 1024 units to a pixel, so 440 pixels become 450560; -1 turns wrapping off.
    pango_layout_set_width(layout, width > 0 ? width * PANGO_SCALE : -1);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(layout, alignment);
    return layout;
}

int QvWrappedTextHeight(GtkWidget* widget, const char* text, int width, double fontScale)
{
    PangoLayout* layout = QvWrappedTextLayout(widget, text, width, fontScale, PANGO_ALIGN_LEFT);
    int height = 0;
    pango_layout_get_pixel_size(layout, nullptr, &height);
    g_object_unref(layout);
    return height;
}
