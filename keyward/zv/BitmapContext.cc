/*
 * Keeps a Cairo image surface and hands its pixels out either as a shared reference or as a byte
 * copy. Both copy methods end in GetSubImageBits, which clips the rectangle, flushes the surface
 * and converts row by row through CopyRow. A surface that could not be made counts as 0 by 0, so
 * copies from it yield null.
 */
#include "BitmapContext.h"

#include <algorithm>

namespace {

// Cairo's native-endian ARGB word to alpha, red, green, blue bytes.
void CopyRow(const unsigned char* from, u32 count, u8* into)
{
    const auto* words = reinterpret_cast<const u32*>(from);
    for (u32 x = 0; x < count; ++x, into += 4) {
        const u32 word = words[x];
        into[0] = static_cast<u8>(word >> 24);
        into[1] = static_cast<u8>(word >> 16);
        into[2] = static_cast<u8>(word >> 8);
        into[3] = static_cast<u8>(word);
    }
}

}  // namespace

// Cairo takes signed sizes, so larger ones are capped before the cast.
BitmapContext::BitmapContext(u32 width, u32 height)
    : width(std::min<u32>(width, INT32_MAX)),
      height(std::min<u32>(height, INT32_MAX)),
      surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(this->width),
                                         static_cast<int>(this->height))),
      context(cairo_create(surface))
{
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
        this->width = this->height = 0;
}

BitmapContext::~BitmapContext()
{
    cairo_destroy(context);
    cairo_surface_destroy(surface);
}

cairo_surface_t* BitmapContext::CreateImage() const
{
    return cairo_surface_reference(surface);
}

void BitmapContext::GetImageBits(u8** pixels) const
{
    if (pixels == nullptr)
        return;
    *pixels = nullptr;
    static_cast<void>(GetSubImageBits(0, 0, width, height, pixels));
}

u32 BitmapContext::GetSubImageBits(u32 left, u32 top, u32 copyWidth, u32 copyHeight, u8** pixels) const
{
    if (pixels == nullptr)
        return 0;
    *pixels = nullptr;
    if (left >= width || top >= height)
        return 0;
    // Subtracting cannot wrap after the check above: at width 100, left 90 and copyWidth 20 leave
    // 10.
    copyWidth = std::min(copyWidth, width - left);
    copyHeight = std::min(copyHeight, height - top);
    if (copyWidth == 0 || copyHeight == 0)
        return 0;
    // Pending drawing must reach memory before the bytes are read directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(surface));
    // The size_t operand keeps the product from wrapping at 32 bits. Rows are packed here, while
    // the surface's own rows are stride bytes apart.
    auto* copy = new u8[size_t{copyWidth} * copyHeight * 4];
    for (u32 row = 0; row < copyHeight; ++row)
        CopyRow(data + (top + row) * stride + size_t{left} * 4, copyWidth, copy + size_t{row} * copyWidth * 4);
    *pixels = copy;
    return copyHeight;
}
