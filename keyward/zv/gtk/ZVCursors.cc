/*
 * Turns the toolkit's cursor types into GDK cursors, by theme name where one exists and otherwise
 * by drawing a picture with cairo. Drag cursors are drawn too: the same arrow goes down first,
 * then a badge over it. Each picture passes from BeginPicture through the drawing helpers to
 * EndPicture, and the helpers share the context's colour and line width, so their order matters.
 * The creators answer null without a display; the surface of a drawing function belongs to its
 * caller.
 */
#include "ZVCursors.h"

// Null means that the type has no theme name and must be drawn; kZVCursorArrow and unlisted values
// such as 1 get "default".
const char* ZVCursorName(ZVCursorType type)
{
    switch (type) {
    case kZVCursorResizeUpDown: return "ns-resize";
    case kZVCursorResizeLeftRight: return "ew-resize";
    case kZVCursorOpenHand: return "grab";
    case kZVCursorIBeam: return "text";
    case kZVCursorDisappearingItem: return "no-drop";
    case kZVCursorCustom: return nullptr;
    default: return "default";
    }
}

namespace {

// An arrow from the hot spot: head down to the left edge and the middle,
// then a tail down to the bottom; white with a black outline.
void DrawArrow(cairo_t* cr)
{
    // Half-pixel corners let the 1-wide outline fill whole pixels: the left edge at x = 0.5 covers
    // 0 to 1.
    const double outline[][2] = {{0.5, 0.5},   {0.5, 26.5},  {6.5, 20.5},  {11.5, 33.5},
                                 {16.5, 31.5}, {11.5, 18.5}, {19.5, 18.5}, {0.5, 0.5}};
    cairo_move_to(cr, outline[0][0], outline[0][1]);
    for (const auto& point : outline)
        cairo_line_to(cr, point[0], point[1]);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    // Keeps the path, so that the black outline can follow the same shape.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

cairo_t* BeginPicture(cairo_surface_t* surface)
{
    cairo_t* cr = cairo_create(surface);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);  // crisp pixels, as cursors are drawn
    return cr;
}

cairo_surface_t* EndPicture(cairo_t* cr, cairo_surface_t* surface)
{
    // Drops the context's own hold on the surface; the caller's reference stays.
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

// A badge in the lower right: a black disc with a white rim and a white
// mark, a plus (copy) or a bar across (no drop).
void DrawBadge(cairo_t* cr, double centreX, double centreY, ZVDragCursorPicture picture)
{
    cairo_arc(cr, centreX, centreY, 6.5, 0, 2 * G_PI);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Strokes with the width of 1 left by DrawArrow.
    cairo_stroke(cr);
    cairo_set_line_width(cr, 2);
    if (picture == ZVDragCursorPicture::kCopy) {
        // Radius 5.5 stays inside the outline, whose inner edge is at 6, so a thin white ring
        // remains.
        cairo_arc(cr, centreX, centreY, 5.5, 0, 2 * G_PI);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_move_to(cr, centreX - 4, centreY);
        cairo_line_to(cr, centreX + 4, centreY);
        cairo_move_to(cr, centreX, centreY - 4);
        cairo_line_to(cr, centreX, centreY + 4);
    } else {
        cairo_arc(cr, centreX, centreY, 4.5, 0, 2 * G_PI);
        // Also clears the path, so the bar starts afresh.
        cairo_stroke(cr);
        cairo_move_to(cr, centreX - 3.5, centreY + 3.5);
        cairo_line_to(cr, centreX + 3.5, centreY - 3.5);
    }
    cairo_stroke(cr);
}

}  // namespace

cairo_surface_t* ZVDrawCustomCursorPicture()
{
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kZVCustomCursorWidth, kZVCustomCursorHeight);
    cairo_t* cr = BeginPicture(surface);
    DrawArrow(cr);
    return EndPicture(cr, surface);
}

cairo_surface_t* ZVDrawDragCursorPicture(ZVDragCursorPicture picture)
{
    const bool copy = picture == ZVDragCursorPicture::kCopy;
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, copy ? kZVCopyCursorWidth : kZVNoDropCursorWidth,
                                   copy ? kZVCopyCursorHeight : kZVNoDropCursorHeight);
    cairo_t* cr = BeginPicture(surface);
    DrawArrow(cr);
    // With its outline the badge reaches 7 from the centre: for a copy, x 10.5 to 24.5 and y 22.5
    // to 36.5.
    DrawBadge(cr, 17.5, copy ? 29.5 : 28.5, picture);
    return EndPicture(cr, surface);
}

GdkCursor* ZVCreateDragCursor(GdkDisplay* display, ZVDragCursorPicture picture)
{
    if (display == nullptr)
        return nullptr;
    cairo_surface_t* surface = ZVDrawDragCursorPicture(picture);
    // The hot spot 0, 0 is the arrow's tip.
    GdkCursor* cursor = gdk_cursor_new_from_surface(display, surface, 0, 0);
    cairo_surface_destroy(surface);
    return cursor;
}

GdkCursor* ZVCreateCursor(GdkDisplay* display, ZVCursorType type)
{
    if (display == nullptr)
        return nullptr;
    if (type != kZVCursorCustom)
        return gdk_cursor_new_from_name(display, ZVCursorName(type));
    cairo_surface_t* picture = ZVDrawCustomCursorPicture();
    GdkCursor* cursor = gdk_cursor_new_from_surface(display, picture, 0, 0);
    cairo_surface_destroy(picture);
    return cursor;
}
