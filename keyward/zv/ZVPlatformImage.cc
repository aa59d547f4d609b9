#include "ZVPlatformImage.h"

#include "QvFile.h"
#include "ZVFileRead.h"

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

// Deflate expands at most 1032 to 1 and a pixel may come from 1/8 of a byte,
// so a stream this many times smaller than its pixels cannot be whole: it is
// refused before its size is allocated.
constexpr size_t kMaxExpansion = 1032 * 32;

struct MemorySource {
    const u8* next;
    size_t left;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t count)
{
    auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
    if (count > source->left)
        png_error(png, "data ends early");
    std::memcpy(out, source->next, count);
    source->next += count;
    source->left -= count;
}

void FailSilently(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void IgnoreWarning(png_structp, png_const_charp) {}

// Runs on each decoded R,G,B,A row (for an interlaced file, on each pass's
// part of a row) in one pass: moves alpha to the front, clears the colour
// under alpha 0 and notes any alpha below 255.
void FinishRow(png_structp png, png_row_infop row, png_bytep bytes)
{
    u32 alphaAnd = 0xFF;
    for (png_uint_32 x = 0; x < row->width; ++x, bytes += 4) {
        const u8 alpha = bytes[3];
        alphaAnd &= alpha;
        u32 word = 0;
        if (alpha != 0) {
            std::memcpy(&word, bytes, 4);
            word = std::endian::native == std::endian::little ? std::rotl(word, 8) : std::rotr(word, 8);
        }
        std::memcpy(bytes, &word, 4);
    }
    if (alphaAnd != 0xFF)
        *static_cast<bool*>(png_get_user_transform_ptr(png)) = true;
}

// One decode of PNG data with libpng's read API, straight into the final
// pixel buffer. libpng reports errors by longjmp to Decode; everything it
// allocated, and the buffer, belong to this object, so nothing leaks.
class PngDecoder {
public:
    PngDecoder(const void* data, size_t length) : source{static_cast<const u8*>(data), length}, length(length)
    {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, FailSilently, IgnoreWarning);
        if (png != nullptr)
            info = png_create_info_struct(png);
    }
    ~PngDecoder() { png_destroy_read_struct(&png, &info, nullptr); }
    PngDecoder(const PngDecoder&) = delete;
    PngDecoder& operator=(const PngDecoder&) = delete;

    // True with pixels, width, height and transparent set.
    [[nodiscard]] bool Decode()
    {
        if (info == nullptr)
            return false;
        // No object with a destructor lives in the frames libpng jumps out of.
        if (setjmp(png_jmpbuf(png)) != 0)
            return false;
        png_set_read_fn(png, &source, ReadFromMemory);
        png_read_info(png, info);
        width = png_get_image_width(png, info);
        height = png_get_image_height(png, info);
        if (width == 0 || height == 0 || width > kZVMaxImageSide || height > kZVMaxImageSide)
            return false;
        const size_t rowBytes = size_t{width} * 4;
        if (rowBytes * height / kMaxExpansion > length)
            return false;
        ConvertToArgb();
        if (png_get_rowbytes(png, info) != rowBytes)
            return false;
        pixels.reset(new (std::nothrow) u8[rowBytes * height]);
        rows.reset(new (std::nothrow) png_bytep[height]);
        if (!pixels || !rows)
            return false;
        for (u32 y = 0; y < height; ++y)
            rows[y] = pixels.get() + y * rowBytes;
        png_read_image(png, rows.get());
        png_read_end(png, nullptr);
        return true;
    }

    std::unique_ptr<u8[]> pixels;
    u32 width = 0;
    u32 height = 0;
    bool transparent = false;

private:
    // Any colour type and depth to 8-bit alpha, red, green, blue, the samples
    // as they stand (no gamma conversion, not premultiplied).
    void ConvertToArgb()
    {
        png_set_expand(png);
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        const bool hasAlpha =
            (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
        if (hasAlpha) {
            png_set_read_user_transform_fn(png, FinishRow);
            png_set_user_transform_info(png, &transparent, 0, 0);
        } else {
            // Every alpha is 255: nothing to clear or note.
            png_set_add_alpha(png, 0xFF, PNG_FILLER_BEFORE);
        }
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
    }

    MemorySource source;
    size_t length;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::unique_ptr<png_bytep[]> rows;
};

}  // namespace

bool ZVReadImageFromFileData(const void* data, size_t length, u8** pixels, u32* width, u32* height, bool* transparent)
{
    if (data == nullptr || length == 0)
        return false;
    PngDecoder decoder(data, length);
    if (!decoder.Decode())
        return false;
    if (width != nullptr)
        *width = decoder.width;
    if (height != nullptr)
        *height = decoder.height;
    if (transparent != nullptr)
        *transparent = decoder.transparent;
    if (pixels != nullptr)
        *pixels = decoder.pixels.release();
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
