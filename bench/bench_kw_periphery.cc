// The second program's periphery side by side with what it stands on, one
// block per row below; main only prepares the toolkit and runs them all.
#include "QvBenchRatio.h"
#include "ZVFontLookup.h"
#include "ZVPopupMenuWidget.h"
#include "ZVRootWidget.h"
#include "ZVWindowPortTest.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <string>

// ---- The popup menu against bare Cairo and Pango ----
//   popup_track  TrackPopup of a 500-item menu of 18-pixel items at (10, 10)
//                on a 400 x 400 port, with its first draw into the port's
//                bitmap (21 visible items and the scroll bar), against filling
//                the same menu background and the visible items' rectangles
//                and drawing their texts with bare Cairo and Pango on an
//                image surface of the port's size (target <= 1.5).
namespace popup {

constexpr i32 kPortSize = 400;
constexpr i32 kItemCount = 500;
constexpr i32 kItemHeight = 18;
constexpr i32 kMenuWidth = 180;
constexpr ZVPoint kAt{10, 10};
constexpr u32 kFontSize = 12;
constexpr ZVColor kInk{20, 20, 20, 255};
constexpr ZVColor kPaper{250, 250, 250, 255};

std::string ItemText(i32 index)
{
    return "Preset " + std::to_string(index);
}

void TrackOurs(benchmark::State& state)
{
    ZVWindowPortTest port(kPortSize, kPortSize);
    ZVPopupMenuWidget menu(QvFourCC("menu"), kMenuWidth, 0, kItemHeight, 0, ZVFont{"Helvetica", ZVFont::kSansSerif, 0},
                           kFontSize, kInk, kPaper, {255, 255, 255, 255}, {40, 80, 200, 255});
    for (i32 i = 0; i < kItemCount; ++i)
        menu.InsertItem(-1, ItemText(i).c_str(), i + 1, nullptr, 0);
    for (auto _ : state) {
        menu.TrackPopup(port.GetRootWidget(), nullptr, kAt, ZVPopupMenuWidget::kBelowRight, 0, 0, 0);
        state.PauseTiming();
        if (!menu.IsTracking())
            state.SkipWithError("the menu did not open");
        menu.EndPopup(false);
        port.ClearRecord();
        state.ResumeTiming();
    }
}

void TrackPeer(benchmark::State& state)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPortSize, kPortSize);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(font, kFontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    const i32 visible = (kPortSize - kAt.y) / kItemHeight;
    const auto source = [cr](const ZVColor& c) {
        cairo_set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0);
    };
    for (auto _ : state) {
        source(kPaper);
        cairo_rectangle(cr, kAt.x, kAt.y, kMenuWidth, visible * kItemHeight);
        cairo_fill(cr);
        for (i32 i = 0; i < visible; ++i) {
            const i32 top = kAt.y + i * kItemHeight;
            source(kPaper);
            cairo_rectangle(cr, kAt.x + 1, top + 1, kMenuWidth - 18, kItemHeight - 3);
            cairo_fill(cr);
            const std::string text = ItemText(i);
            pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
            int width = 0;
            int height = 0;
            pango_layout_get_pixel_size(layout, &width, &height);
            source(kInk);
            cairo_move_to(cr, kAt.x + 3, top + (kItemHeight - height) / 2);
            pango_cairo_show_layout(cr, layout);
        }
        cairo_surface_flush(surface);
    }
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void Register()
{
    benchmark::RegisterBenchmark("popup_track:ours", TrackOurs)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("popup_track:peer", TrackPeer)->Unit(benchmark::kMicrosecond);
}

}  // namespace popup

int main(int argc, char** argv)
{
    if (!ZVLoadFontFile(QV_ZV_FONT_FILE)) {
        std::fprintf(stderr, "bench_kw_periphery: the toolkit's font file did not load\n");
        return 1;
    }
    popup::Register();
    return qvbench::QvBenchMain(argc, argv);
}
