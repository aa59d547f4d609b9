// Solid test images for the toolkit suites: a strip of equally sized cells,
// each painted in its own colour, so a drawn cell can be told by its pixels.
// Test thread only.
#pragma once

#include "ZVImage.h"

#include <memory>
#include <vector>

namespace zvtest {

struct ImageRelease {
    void operator()(ZVImage* image) const { image->Release(); }
};
using ImagePtr = std::unique_ptr<ZVImage, ImageRelease>;

// columns cells of width x height side by side, cell i opaque with colour
// colours[i % colours.size()] given as 0xRRGGBB.
inline ImagePtr StripImage(u32 width, u32 height, u32 columns, const std::vector<u32>& colours)
{
    const u32 total = width * columns;
    auto* pixels = new u8[static_cast<size_t>(total) * height * 4];
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < total; ++x) {
            const u32 colour = colours[(x / width) % colours.size()];
            u8* pixel = pixels + (static_cast<size_t>(y) * total + x) * 4;
            pixel[0] = 255;
            pixel[1] = static_cast<u8>(colour >> 16);
            pixel[2] = static_cast<u8>(colour >> 8);
            pixel[3] = static_cast<u8>(colour);
        }
    }
    return ImagePtr(ZVImage::CreateMultiFromRawImage(pixels, total, height, false, 1, columns));
}

}  // namespace zvtest
