#include "support/ZVTestImages.h"

#include <cairo.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zvtest {

namespace {

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void PutWord(std::string& bytes, u32 word)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>(word >> shift & 0xFF));
}

}  // namespace

std::string MakePng(int width, int height, const std::function<Argb(int x, int y)>& paint)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<u32*>(data + y * stride);
        for (int x = 0; x < width; ++x) {
            const Argb pixel = paint(x, y);
            const auto scale = [&pixel](u8 colour) { return (u32{colour} * pixel.alpha + 127) / 255; };
            row[x] = u32{pixel.alpha} << 24 | scale(pixel.red) << 16 | scale(pixel.green) << 8 | scale(pixel.blue);
        }
    }
    cairo_surface_mark_dirty(surface);
    std::string bytes;
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, AppendBytes, &bytes);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot write the test PNG");
    return bytes;
}

std::string SolidPng(int width, int height, Argb colour)
{
    return MakePng(width, height, [colour](int, int) { return colour; });
}

Argb PixelAt(const u8* pixels, u32 width, int x, int y)
{
    const u8* pixel = pixels + (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4;
    return {pixel[0], pixel[1], pixel[2], pixel[3]};
}

u32 BundleBytes::AddData(const std::string& data)
{
    const u32 offset = kHeader + static_cast<u32>(body.size());
    body += data;
    return offset;
}

std::string BundleBytes::Build(const std::vector<BundleEntry>& entries) const
{
    return Build(entries, "ZVIM", static_cast<u32>(entries.size()));
}

std::string BundleBytes::Build(const std::vector<BundleEntry>& entries, const char magic[4], u32 count) const
{
    std::string bytes(magic, 4);
    PutWord(bytes, kHeader + static_cast<u32>(body.size()));
    PutWord(bytes, count);
    PutWord(bytes, 0);
    bytes += body;
    for (const BundleEntry& entry : entries) {
        PutWord(bytes, entry.id);
        PutWord(bytes, entry.offset);
        PutWord(bytes, entry.size);
        PutWord(bytes, entry.rows);
        PutWord(bytes, entry.columns);
    }
    return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

ZVFont Font(const char* name, i32 family, u32 style)
{
    ZVFont font;
    std::strncpy(font.name, name, sizeof font.name - 1);
    font.family = family;
    font.style = style;
    return font;
}

}  // namespace zvtest
