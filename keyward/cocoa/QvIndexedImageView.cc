/*
 * Draws one frame of a grid image, stretched to fill the widget. The setters store the image, the
 * grid and the frame number and queue a redraw; Draw then gets the frame's rectangle from
 * QvIndexedFrameRect and paints that part alone. The view holds its own reference to the image
 * until another replaces it or the view is finalized.
 */
#include "QvIndexedImageView.h"

namespace {

constexpr double kDimmedOpacity = 0.25;

}  // namespace

struct _QvIndexedImageView {
    GtkDrawingArea parent;
    GdkPixbuf* image;
    i32 fVal;
    u32 fRows;
    u32 fCols;
};

G_DEFINE_TYPE(QvIndexedImageView, qv_indexed_image_view, GTK_TYPE_DRAWING_AREA)

QvFrameRect QvIndexedFrameRect(i32 width, i32 height, u32 rows, u32 columns, i32 index)
{
    // A zero here would divide by zero below.
    rows = rows == 0 ? 1 : rows;
    columns = columns == 0 ? 1 : columns;
    // Frames are whole pixels: 100 pixels in 3 columns give frames 33 wide, and the last pixel
    // column belongs to none. With 2 rows, index 4 is column 1, row 1, so its left edge is 33.
    const i32 frameWidth = width / static_cast<i32>(columns);
    const i32 frameHeight = height / static_cast<i32>(rows);
    const i32 column = index % static_cast<i32>(columns);
    const i32 row = index / static_cast<i32>(columns);
    return QvFrameRect{frameWidth * column, frameHeight * row, frameWidth, frameHeight};
}

namespace {

gboolean Draw(GtkWidget* widget, cairo_t* cairo)
{
    QvIndexedImageView* view = QV_INDEXED_IMAGE_VIEW(widget);
    if (view->image == nullptr)
        return FALSE;
    const QvFrameRect frame = QvIndexedFrameRect(gdk_pixbuf_get_width(view->image), gdk_pixbuf_get_height(view->image),
                                                 view->fRows, view->fCols, view->fVal);
    // An image with fewer pixels than columns or rows gives an empty frame, which the scales below
    // would divide by.
    if (frame.width <= 0 || frame.height <= 0)
        return FALSE;
    const double scaleX = double(gtk_widget_get_allocated_width(widget)) / frame.width;
    const double scaleY = double(gtk_widget_get_allocated_height(widget)) / frame.height;
    cairo_save(cairo);
    cairo_scale(cairo, scaleX, scaleY);
    cairo_rectangle(cairo, 0, 0, frame.width, frame.height);
    cairo_clip(cairo);
    // Shifting the image puts the frame's top left corner at the origin, and the clip keeps its
    // neighbours out.
    gdk_cairo_set_source_pixbuf(cairo, view->image, -frame.x, -frame.y);
    cairo_set_operator(cairo, CAIRO_OPERATOR_OVER);
    cairo_paint_with_alpha(cairo, gtk_widget_is_sensitive(widget) ? 1.0 : kDimmedOpacity);
    cairo_restore(cairo);
    return FALSE;
}

void Finalize(GObject* object)
{
    g_clear_object(&QV_INDEXED_IMAGE_VIEW(object)->image);
    // This must come last, since the parent's finalize ends in freeing the instance.
    G_OBJECT_CLASS(qv_indexed_image_view_parent_class)->finalize(object);
}

}  // namespace

static void qv_indexed_image_view_class_init(QvIndexedImageViewClass* klass)
{
    GTK_WIDGET_CLASS(klass)->draw = Draw;
    G_OBJECT_CLASS(klass)->finalize = Finalize;
}

static void qv_indexed_image_view_init(QvIndexedImageView* view)
{
    view->image = nullptr;
    view->fVal = 0;
    view->fRows = 1;
    view->fCols = 1;
}

void QvIndexedImageViewRegister()
{
    g_type_ensure(QV_TYPE_INDEXED_IMAGE_VIEW);
}

void QvIndexedImageViewSetImage(QvIndexedImageView* view, GdkPixbuf* image, u32 rows, u32 columns)
{
    // The new reference is taken before the old one is dropped, so setting the same image again
    // cannot free it in between.
    if (image != nullptr)
        g_object_ref(image);
    g_clear_object(&view->image);
    view->image = image;
    view->fRows = rows == 0 ? 1 : rows;
    view->fCols = columns == 0 ? 1 : columns;
    view->fVal = 0;
    gtk_widget_queue_draw(GTK_WIDGET(view));
}

i32 QvIndexedImageViewGetIndex(QvIndexedImageView* view)
{
    return view->fVal;
}

void QvIndexedImageViewSetIndex(QvIndexedImageView* view, i32 index)
{
    if (index == view->fVal)
        return;
    view->fVal = index;
    gtk_widget_queue_draw(GTK_WIDGET(view));
}
