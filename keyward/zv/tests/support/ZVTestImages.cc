/*
 * Builds PNG and bundle bytes in memory and writes bytes to disk. WritePng sends samples through
 * PutPass into filtered rows, compresses them and wraps each part with PutChunk; MakePng instead
 * paints a Cairo surface and collects the encoder's output through AppendBytes. For a bundle,
 * AddData must come first, since the offsets it answers go into the entries given to Build.
 * PutWord writes the numbers for both formats. Failures to compress, to encode through Cairo or to
 * write a file are thrown as runtime_error.
 */
#include "support/ZVTestImages.h"

#include <cairo.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace zvtest {

void PutWord(std::string& bytes, u32 word)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>(word >> shift & 0xFF));
}

namespace {

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void PutChunk(std::string& file, const char type[4], const std::string& body)
{
    PutWord(file, static_cast<u32>(body.size()));
    // The checksum covers type and body together, while the length written before them counts the
    // body alone.
    const std::string typed = std::string(type, 4) + body;
    file += typed;
    PutWord(file, static_cast<u32>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
}

u32 ChannelCount(PngForm::ColourType type)
{
    switch (type) {
    case PngForm::kGrey:
    case PngForm::kPalette: return 1;
    case PngForm::kGreyAlpha: return 2;
    case PngForm::kRgb: return 3;
    case PngForm::kRgba: return 4;
    }
    return 1;
}

// The filtered rows (filter 0) of the pixels from (x0, y0) every (dx, dy).
void PutPass(std::string& data, const PngForm& form, u32 x0, u32 y0, u32 dx, u32 dy)
{
    // A pass that holds no pixels must add nothing. Without this test, a pass starting right of a
    // narrow picture would still emit a filter byte for each row.
    if (x0 >= form.width || y0 >= form.height)
        return;
    const u32 channels = ChannelCount(form.colourType);
    for (u32 y = y0; y < form.height; y += dy) {
        data.push_back(0);
        for (u32 x = x0; x < form.width; x += dx) {
            for (u32 c = 0; c < channels; ++c) {
                // In a 4 wide RGB picture, channel 2 of pixel (1, 2) is sample (2 * 4 + 1) * 3 + 2
                // = 29. A samples vector that is too short makes at() throw.
                const u16 sample = form.samples.at((size_t{y} * form.width + x) * channels + c);
                // Sixteen-bit samples go high byte first, so 0x1234 becomes 12 34; at depth 8 only
                // the low byte is written.
                if (form.bitDepth == 16)
                    data.push_back(static_cast<char>(sample >> 8));
                data.push_back(static_cast<char>(sample & 0xFF));
            }
        }
    }
}

}  // namespace

std::string WritePng(const PngForm& form)
{
    std::string header;
    PutWord(header, form.width);
    PutWord(header, form.height);
    header += static_cast<char>(form.bitDepth);
    header += static_cast<char>(form.colourType);
    header += std::string(2, '\0');  // deflate, adaptive filtering
    header += static_cast<char>(form.interlaced ? 1 : 0);

    std::string raw;
    if (form.interlaced) {
        // Each row is x start, y start, x step, y step. On an 8 x 8 picture the passes take 1, 1,
        // 2, 4, 8, 16 and 32 pixels, which cover all 64 once.
        static constexpr u32 kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                              {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (const auto& pass : kPasses)
            PutPass(raw, form, pass[0], pass[1], pass[2], pass[3]);
    } else {
        PutPass(raw, form, 0, 0, 1, 1);
    }
    // Starts as the worst-case size; compress replaces it with the real length, to which packed is
    // then cut.
    uLongf packedSize = compressBound(raw.size());
    std::string packed(packedSize, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                 raw.size()) != Z_OK)
        throw std::runtime_error("cannot compress the test PNG");
    packed.resize(packedSize);

    std::string file("\x89PNG\r\n\x1a\n", 8);
    PutChunk(file, "IHDR", header);
    // PNG requires the palette before the transparency, and both before the image data.
    if (!form.palette.empty())
        PutChunk(file, "PLTE", form.palette);
    if (!form.transparency.empty())
        PutChunk(file, "tRNS", form.transparency);
    PutChunk(file, "IDAT", packed);
    PutChunk(file, "IEND", "");
    return file;
}

std::string MakePng(int width, int height, const std::function<Argb(int x, int y)>& paint)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        // Rows are found by Cairo's stride in bytes, which may be larger than width * 4.
        auto* row = reinterpret_cast<u32*>(data + y * stride);
        for (int x = 0; x < width; ++x) {
            const Argb pixel = paint(x, y);
            // Premultiplies with rounding: colour 200 at alpha 128 gives (25600 + 127) / 255 =
            // 100. Alpha 255 leaves the colour as it is and alpha 0 makes it 0.
            const auto scale = [&pixel](u8 colour) { return (u32{colour} * pixel.alpha + 127) / 255; };
            row[x] = u32{pixel.alpha} << 24 | scale(pixel.red) << 16 | scale(pixel.green) << 8 | scale(pixel.blue);
        }
    }
    // Cairo must be told that the pixels were changed directly, before it reads the surface again.
    cairo_surface_mark_dirty(surface);
    std::string bytes;
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, AppendBytes, &bytes);
    // Destroyed before the status is tested, so the throw below does not leak the surface.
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
    // Taken before the append, so it marks where data starts: the first call answers 16, and after
    // 100 bytes the next answers 116.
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
    // Written as given, so a test can make the header disagree with the number of entries that
    // follow.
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
    // Catches a failed open as well, since the write then does nothing and the stream stays in its
    // failed state.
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
