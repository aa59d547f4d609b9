// The dimmed look of a disabled image pane: each pixel of a premultiplied
// ARGB32 image (alpha in the top byte, as Cairo keeps it) becomes a pixel
// with straight alpha whose colours are unpremultiplied, halved and lifted
// by 90. Plain functions for any thread.
#pragma once

#include "QvTypes.h"

#include <cstddef>

// The dimmed pixel, alpha kept, as straight (not premultiplied) ARGB.
u32 QvDimPixel(u32 premultipliedArgb);

// Dims every pixel of a width by height ARGB32 image in place; stride in bytes.
void QvDimImage(u8* data, int width, int height, int stride);
