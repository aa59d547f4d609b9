// QvIndexedImageView: a GtkDrawingArea that shows one frame of an image
// cut into a grid of rows x columns frames, numbered row by row from the
// top left; drawn at a quarter opacity while insensitive. Registered for
// GtkBuilder (QvIndexedImageViewRegister). UI thread.
#pragma once

#include "QvTypes.h"

#include <gtk/gtk.h>

G_BEGIN_DECLS
#define QV_TYPE_INDEXED_IMAGE_VIEW (qv_indexed_image_view_get_type())
G_DECLARE_FINAL_TYPE(QvIndexedImageView, qv_indexed_image_view, QV, INDEXED_IMAGE_VIEW, GtkDrawingArea)
G_END_DECLS

void QvIndexedImageViewRegister();
// Takes the image (referenced; null shows nothing) cut into rows x columns
// (0 counts as 1) and goes back to frame 0.
void QvIndexedImageViewSetImage(QvIndexedImageView* view, GdkPixbuf* image, u32 rows, u32 columns);
i32 QvIndexedImageViewGetIndex(QvIndexedImageView* view);
// Redraws only when the index changes.
void QvIndexedImageViewSetIndex(QvIndexedImageView* view, i32 index);

// Where frame index of an image of width x height in rows x columns lies:
// its left, top, width and height in the image's pixels. A plain function.
struct QvFrameRect {
    i32 x;
    i32 y;
    i32 width;
    i32 height;

    bool operator==(const QvFrameRect&) const = default;
};
QvFrameRect QvIndexedFrameRect(i32 width, i32 height, u32 rows, u32 columns, i32 index);
