/*
 * Rewrites an image in place: QvDimImage walks the rows by stride and puts each four-byte pixel
 * through QvDimPixel, which undoes the alpha premultiplication before dimming the colours.
 */
#include "QvImageDimming.h"

#include <cstring>

u32 QvDimPixel(u32 premultipliedArgb)
{
    const u32 alpha = premultipliedArgb >> 24;
    u32 dimmed = alpha << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        u32 c = (premultipliedArgb >> shift) & 0xFFu;
        // Fully opaque and fully clear pixels need no unpremultiplying.
        if (alpha >= 1 && alpha <= 254)
            c = c * 255 / alpha;
        if (c > 255)
            c = 255;
        // The largest result is 255 / 2 + 90 = 217, so no channel spills into the next. A colour
        // of 64 under alpha 128 becomes 127, then 153.
        dimmed |= (c / 2 + 90) << shift;
    }
    return dimmed;
}

void QvDimImage(u8* data, int width, int height, int stride)
{
    for (int y = 0; y < height; ++y) {
        u8* row = data + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            u32 pixel;
            std::memcpy(&pixel, row + x * 4, sizeof pixel);
            pixel = QvDimPixel(pixel);
            std::memcpy(row + x * 4, &pixel, sizeof pixel);
        }
    }
}
