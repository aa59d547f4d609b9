// BitmapContext: the off-screen bitmap under the memory draw context, a Cairo
// ARGB32 image surface (premultiplied, zero-filled, sRGB) with a Cairo context
// on it. Copies out are alpha, red, green, blue bytes taken as they are
// (premultiplied) in new[] arrays the caller deletes. Owned by its creator;
// user-interface thread.
#pragma once

#include "QvTypes.h"

#include <cairo.h>

class BitmapContext {
public:
    BitmapContext(u32 width, u32 height);
    ~BitmapContext();
    BitmapContext(const BitmapContext&) = delete;
    BitmapContext& operator=(const BitmapContext&) = delete;

    cairo_t* GetCGContext() const { return context; }
    u32 GetWidth() const { return width; }
    u32 GetHeight() const { return height; }
    // The surface itself, referenced: no copy. The caller destroys it.
    cairo_surface_t* CreateImage() const;
    // Not offered on this bitmap: null.
    cairo_surface_t* CreateSubImage() const { return nullptr; }
    // A copy of every pixel; null for an empty bitmap.
    void GetImageBits(u8** pixels) const;
    // A copy of the rectangle's pixels that lie on the bitmap, row by row;
    // answers the number of rows (0, with a null array, when none).
    [[nodiscard]] u32 GetSubImageBits(u32 left, u32 top, u32 copyWidth, u32 copyHeight, u8** pixels) const;

private:
    u32 width;
    u32 height;
    cairo_surface_t* surface;
    cairo_t* context;
};
