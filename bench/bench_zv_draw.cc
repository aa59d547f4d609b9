// The toolkit's images and drawing against their bare peers, on the same
// bytes and surfaces:
//   png_decode       ZVImage::CreateFromFileData of a 540 x 445 RGBA PNG
//                    against GdkPixbuf decoding it from memory (target <= 1.2);
//   image_lookup     a cached GetImageByID over 1,000 ids against an
//                    unordered_map lookup under a mutex (target <= 2.0);
//   bundle_register  AddImageBundle of a 1,000-entry bundle against one read
//                    of its header and table (target <= 1.5);
//   draw_text        SetFont and DrawText of a 30-character label against
//                    pango_cairo_show_layout of a prepared layout (<= 1.5);
//   fill_rects       1,000 FillRect against cairo_rectangle and fill each
//                    (target <= 1.5).
// The PNG comes from Cairo's writer and the bundle is laid out here.
#include "QvBenchRatio.h"
#include "QvTempFolder.h"
#include "ZVFontLookup.h"
#include "ZVImage.h"
#include "ZVImageDB.h"
#include "ZVMemoryDrawContextCG.h"

#include <cairo.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Shared by the bundle, both lookup cases and the peer's table buffer, so they stay the same size.
// The ids in use are index * 3 + 1, which gives 1, 4, 7 and so on up to 2998.
constexpr u32 kEntries = 1000;

// Cairo hands over the encoded PNG in pieces, so each call appends to the string passed as
// closure. Any status but success would make Cairo stop writing.
cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A 540 x 445 picture of gradients with varying alpha.
const std::string& PhotoPng()
{
    // Encoded once, on the first call. Both PNG cases call this before their loops, so they decode
    // the same bytes and the encoding is never timed.
    static const std::string bytes = [] {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 540, 445);
        cairo_t* cr = cairo_create(surface);
        cairo_pattern_t* across = cairo_pattern_create_linear(0, 0, 540, 0);
        cairo_pattern_add_color_stop_rgba(across, 0, 1, 0.2, 0.1, 1);
        cairo_pattern_add_color_stop_rgba(across, 1, 0.1, 0.3, 1, 0.6);
        cairo_set_source(cr, across);
        cairo_paint(cr);
        for (int i = 0; i < 40; ++i) {
            cairo_set_source_rgba(cr, (i % 7) / 7.0, (i % 5) / 5.0, (i % 3) / 3.0, 0.5);
            // The multipliers scatter the circles and the remainders keep each centre on the
            // picture: i = 6 gives x = 582 % 540 = 42, y = 318 and radius 16. Circles that cross
            // an edge are clipped.
            cairo_arc(cr, (i * 97) % 540, (i * 53) % 445, 10 + i, 0, 6.283);
            cairo_fill(cr);
        }
        cairo_pattern_destroy(across);
        // Destroying the context drops only its own reference. The surface stays alive for the PNG
        // writer below until this function releases it.
        cairo_destroy(cr);
        std::string png;
        cairo_surface_write_to_png_stream(surface, AppendBytes, &png);
        cairo_surface_destroy(surface);
        return png;
    }();
    return bytes;
}

// Appends the word with its high byte first, whatever the host's byte order: 1000 (0x3E8) becomes
// 00 00 03 E8.
void PutWord(std::string& bytes, u32 word)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<char>(word >> shift & 0xFF));
}

// A bundle of kEntries ids, every entry naming one small PNG.
struct Bundle {
    // Must stay declared before path, whose initialiser uses it; members are initialised in
    // declaration order.
    QvTempFolder folder;
    std::string path = folder / "bench.imb";
    u32 tableOffset = 0;

    Bundle()
    {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
        std::string png;
        cairo_surface_write_to_png_stream(surface, AppendBytes, &png);
        cairo_surface_destroy(surface);
        std::string bytes = "ZVIM";
        // The header is 16 bytes: the four-letter tag and three words. The PNG follows it directly
        // and the table follows the PNG, so a 100-byte PNG puts the table at 116.
        tableOffset = 16 + static_cast<u32>(png.size());
        PutWord(bytes, tableOffset);
        PutWord(bytes, kEntries);
        PutWord(bytes, 0);
        bytes += png;
        for (u32 id = 0; id < kEntries; ++id) {
            // Five words, so 20 bytes an entry: the id, the PNG's offset (16, just past the
            // header), its size, and two ones. RegisterPeer sizes its buffer by the same 20 bytes;
            // change both together.
            for (u32 word : {id * 3 + 1, 16u, static_cast<u32>(png.size()), 1u, 1u})
                PutWord(bytes, word);
        }
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a case can open the file.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
};

// Builds the file on first use and keeps the one instance until exit, so the lookup and
// registration cases share it.
Bundle& TheBundle()
{
    static Bundle bundle;
    return bundle;
}

void PngOurs(benchmark::State& state)
{
    const std::string& png = PhotoPng();
    for (auto _ : state) {
        ZVImage* image = ZVImage::CreateFromFileData(png.data(), png.size(), 1, 1);
        benchmark::DoNotOptimize(image);
        image->Release();
    }
}

void PngPeer(benchmark::State& state)
{
    const std::string& png = PhotoPng();
    for (auto _ : state) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
        // Closing tells the loader that the data is complete and finishes the decoding. The pixbuf
        // fetched next belongs to the loader, so the unref below frees both, as Release does for
        // ours.
        gdk_pixbuf_loader_close(loader, nullptr);
        benchmark::DoNotOptimize(gdk_pixbuf_loader_get_pixbuf(loader));
        g_object_unref(loader);
    }
}

void LookupOurs(benchmark::State& state)
{
    ZVImageDB* database = ZVImageDB::GetInstance();
    database->AddImageBundle(TheBundle().path.c_str());
    // Asks for each id once before the timing, so that the loop measures repeated lookups and not
    // the first load of each image.
    for (u32 id = 0; id < kEntries; ++id)
        static_cast<void>(database->GetImageByID(id * 3 + 1));
    u32 next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(database->GetImageByID(next * 3 + 1));
        // Wraps from 999 to 0 with a comparison, which keeps a division out of the timed loop. The
        // peer steps the same way.
        next = next + 1 == kEntries ? 0 : next + 1;
    }
    database->Clear();
}

void LookupPeer(benchmark::State& state)
{
    std::unordered_map<u32, void*> map;
    std::mutex mutex;
    for (u32 id = 0; id < kEntries; ++id)
        map[id * 3 + 1] = &map;
    u32 next = 0;
    for (auto _ : state) {
        {
            // Locked anew for each lookup, so the cost of an uncontended mutex is part of the
            // peer's time. The result of find is used unchecked because next stays below kEntries
            // and each of those ids was inserted above.
            std::lock_guard<std::mutex> hold(mutex);
            benchmark::DoNotOptimize(map.find(next * 3 + 1)->second);
        }
        next = next + 1 == kEntries ? 0 : next + 1;
    }
}

void RegisterOurs(benchmark::State& state)
{
    ZVImageDB* database = ZVImageDB::GetInstance();
    const char* path = TheBundle().path.c_str();
    for (auto _ : state) {
        database->AddImageBundle(path);
        // Clearing is kept out of the timing. It comes after each registration so that the next
        // one does not meet the entries just added.
        state.PauseTiming();
        database->Clear();
        state.ResumeTiming();
    }
}

void RegisterPeer(benchmark::State& state)
{
    const Bundle& bundle = TheBundle();
    // Allocated once outside the loop: 1,000 entries of 20 bytes, or 20,000 bytes.
    std::vector<char> table(kEntries * 20);
    for (auto _ : state) {
        // Paused and resumed as ours is, so both carry the same timer cost.
        state.PauseTiming();
        state.ResumeTiming();
        const int descriptor = open(bundle.path.c_str(), O_RDONLY | O_CLOEXEC);
        char header[16];
        benchmark::DoNotOptimize(read(descriptor, header, sizeof header));
        // Reads the table at its known offset in one call, skipping the PNG between it and the
        // header. Nothing is parsed, so this is the bare cost of the file access.
        benchmark::DoNotOptimize(pread(descriptor, table.data(), table.size(), bundle.tableOffset));
        close(descriptor);
    }
}

constexpr const char* kLabel = "Device firmware 2.14 installed";  // 30 characters
constexpr int kTextWidth = 400;
constexpr int kTextHeight = 40;

void TextOurs(benchmark::State& state)
{
    ZVMemoryDrawContextCG context({kTextWidth, kTextHeight});
    ZVFont font;
    std::strcpy(font.name, "Helvetica");
    font.family = ZVFont::kSansSerif;
    for (auto _ : state) {
        context.SetFont(font, 13);
        context.DrawText({4, 28}, kLabel, 30, {0, 0, 0, 255});
    }
}

void TextPeer(benchmark::State& state)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kTextWidth, kTextHeight);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* description = pango_font_description_from_string("DejaVu Sans");
    // An absolute size is in Pango units, 1,024 to a pixel, so this asks for 13 pixels regardless
    // of screen resolution.
    pango_font_description_set_absolute_size(description, 13 * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, kLabel, 30);
    for (auto _ : state) {
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        // Pango takes the current point as the layout's top left corner, not its baseline. It is
        // set again for each draw.
        cairo_move_to(cr, 4, 16);
        pango_cairo_show_layout(cr, layout);
    }
    pango_font_description_free(description);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

constexpr int kFillSide = 256;

void FillOurs(benchmark::State& state)
{
    ZVMemoryDrawContextCG context({kFillSide, kFillSide});
    for (auto _ : state) {
        // Offsets wrap at 200 and 180, so the furthest corner is (219, 209), inside the 256-pixel
        // surface. The red value wraps at 256, as the peer's mask does: i = 300 gives 44 in both.
        for (i32 i = 0; i < 1000; ++i)
            context.FillRect({i % 200, i % 180, i % 200 + 20, i % 180 + 30}, {static_cast<u8>(i), 80, 160, 255});
    }
}

void FillPeer(benchmark::State& state)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kFillSide, kFillSide);
    cairo_t* cr = cairo_create(surface);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            cairo_set_source_rgba(cr, (i & 0xFF) / 255.0, 80 / 255.0, 160 / 255.0, 1);
            // One more than the differences of 20 and 30 between the corners given to FillRect, so
            // both end pixels are counted.
            cairo_rectangle(cr, i % 200, i % 180, 21, 31);
            cairo_fill(cr);
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// The initialiser runs before main and only registers the cases; their bodies run later, from
// QvBenchMain. Nothing reads the value.
[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("png_decode:ours", PngOurs);
    benchmark::RegisterBenchmark("png_decode:peer", PngPeer);
    benchmark::RegisterBenchmark("image_lookup:ours", LookupOurs);
    benchmark::RegisterBenchmark("image_lookup:peer", LookupPeer);
    benchmark::RegisterBenchmark("bundle_register:ours", RegisterOurs);
    benchmark::RegisterBenchmark("bundle_register:peer", RegisterPeer);
    benchmark::RegisterBenchmark("draw_text:ours", TextOurs);
    benchmark::RegisterBenchmark("draw_text:peer", TextPeer);
    benchmark::RegisterBenchmark("fill_rects:ours", FillOurs);
    benchmark::RegisterBenchmark("fill_rects:peer", FillPeer);
    return true;
}();

}  // namespace

int main(int argc, char** argv)
{
    // The font is loaded before any case runs, since the text cases draw with it. A failure ends
    // the program with status 1 and no measurements.
    if (!ZVLoadFontFile(QV_ZV_FONT_FILE)) {
        std::fprintf(stderr, "cannot load %s\n", QV_ZV_FONT_FILE);
        return 1;
    }
    return qvbench::QvBenchMain(argc, argv);
}
