/*
 * Copies a rectangle of a bitmap into a new image, provided the whole rectangle lies on the
 * bitmap.
 */
#include "ZVBitmapCapture.h"

#include "ZVImage.h"

ZVImage* ZVCaptureBitmapRect(const BitmapContext& bitmap, const ZVRect& rect)
{
    const ZVRect whole{0, 0, static_cast<i32>(bitmap.GetWidth()), static_cast<i32>(bitmap.GetHeight())};
    ZVRect onBitmap = rect;
    onBitmap.IntersectWith(whole);
    // A rectangle that clipping changes reaches off the bitmap and is refused, not cut.
    if (rect.Width() <= 0 || rect.Height() <= 0 || !(onBitmap == rect))
        return nullptr;
    u8* pixels = nullptr;
    const u32 rows = bitmap.GetSubImageBits(static_cast<u32>(rect.left), static_cast<u32>(rect.top),
                                            static_cast<u32>(rect.Width()), static_cast<u32>(rect.Height()), &pixels);
    // Fewer rows than asked for count as failure.
    if (rows != static_cast<u32>(rect.Height())) {
        delete[] pixels;
        return nullptr;
    }
    return ZVImage::CreateFromRawImage(pixels, static_cast<u32>(rect.Width()), rows, false);
}
