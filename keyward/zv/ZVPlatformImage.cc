#include "ZVPlatformImage.h"

#include "QvFile.h"
#include "ZVFileRead.h"

#include <png.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Deflate expands at most 1032 to 1 and a pixel may come from 1/8 of a byte,
// so a stream this many times smaller than its pixels cannot be whole: it is
// refused before its size is allocated.
constexpr size_t kMaxExpansion = 1032 * 32;

class PngReader {
public:
    PngReader() { image.version = PNG_IMAGE_VERSION; }
    ~PngReader() { png_image_free(&image); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    png_image image{};
};

}  // namespace

bool ZVReadImageFromFileData(const void* data, size_t length, u8** pixels, u32* width, u32* height, bool* transparent)
{
    if (data == nullptr || length == 0)
        return false;
    PngReader reader;
    png_image& image = reader.image;
    if (!png_image_begin_read_from_memory(&image, data, length))
        return false;
    // Without this, 16-bit samples count as linear light and are converted to
    // sRGB; the toolkit takes every file's samples as they stand.
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    if (image.width == 0 || image.height == 0 || image.width > kZVMaxImageSide || image.height > kZVMaxImageSide)
        return false;
    const size_t byteCount = size_t{image.width} * image.height * 4;
    if (byteCount / kMaxExpansion > length)
        return false;
    // libpng reads RGBA fastest; the pass below moves alpha to the front.
    image.format = PNG_FORMAT_RGBA;
    std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[byteCount]);
    if (!buffer)
        return false;
    if (!png_image_finish_read(&image, nullptr, buffer.get(), 0, nullptr))
        return false;

    bool anyTransparent = false;
    for (size_t at = 0; at < byteCount; at += 4) {
        u8* pixel = buffer.get() + at;
        const u8 alpha = pixel[3];
        if (alpha == 0) {
            pixel[0] = pixel[1] = pixel[2] = pixel[3] = 0;
        } else {
            pixel[3] = pixel[2];
            pixel[2] = pixel[1];
            pixel[1] = pixel[0];
            pixel[0] = alpha;
        }
        anyTransparent = anyTransparent || alpha != 255;
    }
    if (width != nullptr)
        *width = image.width;
    if (height != nullptr)
        *height = image.height;
    if (transparent != nullptr)
        *transparent = anyTransparent;
    if (pixels != nullptr)
        *pixels = buffer.release();
    return true;
}

bool ZVReadImageFromFile(const char* folder, const char* fileName, u32 offset, u32 size, u8** pixels, u32* width,
                         u32* height, bool* transparent)
{
    if (folder == nullptr)
        return false;
    std::string path = folder;
    if (fileName != nullptr) {
        if (path.empty() || path.back() != '/')
            path += '/';
        path += fileName;
    }
    QvFile file(QvStringEx(path.c_str()));
    if (QvFailed(file.Open(true, 0, false, false)))
        return false;
    if (offset != 0 && QvFailed(file.SetPosition(offset, IQvFile::QvFILE_SEEK_START))) {
        static_cast<void>(file.Close());  // read-only: nothing to lose
        return false;
    }
    const std::vector<unsigned char> bytes = ZVReadRest(file, size);
    static_cast<void>(file.Close());  // read-only: nothing to lose
    return ZVReadImageFromFileData(bytes.data(), bytes.size(), pixels, width, height, transparent);
}

cairo_surface_t* ZVCreatePlatformImageFromRawImage(const u8* pixels, u32 width, u32 height)
{
    if (pixels == nullptr || width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
        return nullptr;
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    unsigned char* rows = cairo_image_surface_get_data(surface);
    const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(surface));
    const u8* from = pixels;
    for (u32 y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<u32*>(rows + y * stride);
        for (u32 x = 0; x < width; ++x, from += 4) {
            const u32 alpha = from[0];
            if (alpha == 255) {
                row[x] = 0xFF000000u | u32{from[1]} << 16 | u32{from[2]} << 8 | from[3];
                continue;
            }
            // colour * alpha / 255, rounded, without a division.
            const auto scale = [alpha](u32 colour) {
                const u32 product = colour * alpha + 128;
                return (product + (product >> 8)) >> 8;
            };
            row[x] = alpha << 24 | scale(from[1]) << 16 | scale(from[2]) << 8 | scale(from[3]);
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

void ZVFreePlatformImage(cairo_surface_t* image)
{
    if (image != nullptr)
        cairo_surface_destroy(image);
}

void ZVLockBits(bool, u8*, size_t) {}
