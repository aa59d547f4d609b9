// The toolkit's widgets against bare Cairo and Pango doing the same drawing:
//   tree_redraw   Redraw of the root of a tree shaped like the program's main
//                 window (nested panels, 20 captioned push buttons, 20 text
//                 widgets, 10 images) on a 715 x 520 port, against the same
//                 fills, images and texts drawn straight on an image surface
//                 (target <= 1.5);
//   hover_redraw  one push button's highlight change, against a bare redraw
//                 of its rectangle (target <= 2.0);
//   wrap          the line count of a 1 KB paragraph in a 300-pixel text cell,
//                 against a Pango layout wrapping it at that width (<= 10).
#include "QvBenchRatio.h"
#include "ZVFontLookup.h"
#include "ZVImage.h"
#include "ZVImageWidget.h"
#include "ZVMemoryDrawContextCG.h"
#include "ZVPanelWidget.h"
#include "ZVPushButtonWidget.h"
#include "ZVRootWidget.h"
#include "ZVTextCell.h"
#include "ZVTextWidget.h"
#include "ZVWindowPortTest.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The window port and the Cairo canvas both take their size from these two. MainWindow() repeats
// 715 and 520 as plain numbers in its panel rectangles, so a change here has to be made there too.
constexpr i32 kWindowWidth = 715;
constexpr i32 kWindowHeight = 520;
constexpr u32 kFontSize = 12;
constexpr ZVColor kInk{20, 20, 20, 255};
constexpr ZVColor kWindowColour{236, 236, 236, 255};

// The main window's shape: a navigation column of buttons, a top bar of
// images, a device panel of labelled rows and a button row.
struct Layout {
    struct Fill {
        ZVRect rect;  // in the window
        ZVColor colour;
    };
    struct Button {
        ZVRect rect;
        std::string caption;
    };
    struct Text {
        ZVRect rect;
        std::string text;
    };
    // The order is relied on: 0 is the top bar, 1 the navigation column, 2 the device panel and 3
    // the panel inside it. WidgetWindow picks parents by these indices, HoverPeer takes its
    // background from 1, and TreePeer paints in list order, so a panel must come after the one it
    // lies on.
    std::vector<Fill> panels;  // nested: each inside the one before it or beside it
    // The first button is the one both hover benchmarks redraw.
    std::vector<Button> buttons;
    std::vector<Text> texts;
    std::vector<ZVRect> images;
};

// Built once, on the first call, and shared by both sides of a comparison, so they draw the same
// rectangles and strings. The benchmarks call it before their timed loops, which keeps the
// building out of the measurement.
const Layout& MainWindow()
{
    static const Layout layout = [] {
        Layout l;
        l.panels = {{{0, 0, 715, 60}, {60, 70, 90, 255}},
                    {{0, 60, 160, 520}, {210, 214, 220, 255}},
                    {{160, 60, 715, 520}, {248, 248, 248, 255}},
                    {{176, 76, 699, 420}, {255, 255, 255, 255}}};
        // 48-pixel pictures at a 52-pixel pitch, leaving gaps of 4: the last (i = 9) spans x 476
        // to 524 and y 6 to 54, inside the 60-pixel top bar.
        for (int i = 0; i < 10; ++i)
            l.images.push_back({8 + i * 52, 6, 8 + i * 52 + 48, 54});
        // These are 144 x 30, exactly one cell of the button strip. The last (i = 11) ends at y
        // 496, above the column's end at 520.
        for (int i = 0; i < 12; ++i)
            l.buttons.push_back({{8, 70 + i * 36, 152, 100 + i * 36}, "Section " + std::to_string(i + 1)});
        // These are only 60 pixels wide, so a 144-pixel strip cell has to be cut to the button.
        // The last (i = 7) spans x 631 to 691.
        for (int i = 0; i < 8; ++i)
            l.buttons.push_back({{176 + i * 65, 440, 236 + i * 65, 470}, "Act " + std::to_string(i + 1)});
        // Two columns of ten rows, filled left to right. For i = 19, column 1 and row 9 give {444,
        // 372, 694, 396}, still inside the panel that ends at 699 x 420.
        for (int i = 0; i < 20; ++i) {
            const int column = i % 2;
            const int row = i / 2;
            l.texts.push_back({{184 + column * 260, 84 + row * 32, 184 + column * 260 + 250, 84 + row * 32 + 24},
                               "Device property " + std::to_string(i + 1) + ": firmware 2." + std::to_string(i)});
        }
        return l;
    }();
    return layout;
}

ZVFont Helvetica()
{
    ZVFont font;
    std::strcpy(font.name, "Helvetica");
    font.family = ZVFont::kSansSerif;
    return font;
}

// A strip of four 144 x 30 button states, and a 48 x 48 picture.
ZVImage* MakeImage(u32 width, u32 height, u32 columns, u8 shade)
{
    auto* pixels = new u8[static_cast<size_t>(width) * height * 4];
    // The second byte varies along a row and the fourth holds the row number, so the picture is
    // not one flat colour. With the shades used here the sum peaks at 120 + 39 = 159; a shade
    // above 216 would wrap around in the byte.
    for (u32 i = 0; i < width * height; ++i) {
        pixels[i * 4] = 255;
        pixels[i * 4 + 1] = static_cast<u8>(shade + i % 40);
        pixels[i * 4 + 2] = shade;
        pixels[i * 4 + 3] = static_cast<u8>(i / width);
    }
    return ZVImage::CreateMultiFromRawImage(pixels, width, height, false, 1, columns);
}

// Holds one reference to each image and gives it back in the destructor. A copy would release the
// same references a second time, so pass it by reference.
struct Images {
    ZVImage* button = MakeImage(144 * 4, 30, 4, 120);
    ZVImage* picture = MakeImage(48, 48, 1, 60);
    ~Images()
    {
        button->Release();
        picture->Release();
    }
};

// ---- the widgets ----

struct WidgetWindow {
    ZVWindowPortTest port{kWindowWidth, kWindowHeight};
    Images images;
    // Borrowed from the widget tree; the constructor sets it to the first button it makes.
    ZVPushButtonWidget* hoverButton = nullptr;

    WidgetWindow()
    {
        const Layout& layout = MainWindow();
        ZVRootWidget* root = port.GetRootWidget();
        root->SetBgColor(kWindowColour, false);
        std::vector<ZVPanelWidget*> panels;
        for (const auto& fill : layout.panels) {
            auto* panel = new ZVPanelWidget(0, fill.rect, fill.colour, nullptr);
            root->AddChild(panel, false);
            panels.push_back(panel);
        }
        // The device panel's inner panel moves into its parent's coordinates.
        ZVPanelWidget* device = panels[2];
        ZVPanelWidget* inner = panels[3];
        // The inner panel leaves the root before its rectangle changes. The device panel is a
        // direct child of the root, so its own rectangle is in window coordinates too: {176, 76,
        // 699, 420} less (160, 60) gives {16, 16, 539, 360}.
        root->RemoveChild(inner, false);
        inner->SetRect(Inside(inner->GetRect(), device->GetRect()), false);
        device->AddChild(inner, false);

        // The top bar starts at the window's origin, so window coordinates serve as its children's
        // coordinates unchanged.
        for (const ZVRect& rect : layout.images)
            panels[0]->AddChild(new ZVImageWidget(0, rect, images.picture, 1.0f, ZVImageWidget::kUnscaled), false);
        for (const auto& button : layout.buttons) {
            // The navigation column ends at x 160: its buttons start at 8, those of the lower row
            // at 176 or more.
            ZVPanelWidget* parent = button.rect.left < 160 ? panels[1] : device;
            // The first button, {8, 70, 152, 100}, becomes {8, 10, 152, 40} in the navigation
            // panel, whose top is at 60.
            auto* widget = new ZVPushButtonWidget(0, Inside(button.rect, parent->GetAbsRect()), images.button,
                                                  button.caption.c_str(), Helvetica(), kFontSize, kInk);
            parent->AddChild(widget, false);
            hoverButton = hoverButton == nullptr ? widget : hoverButton;
        }
        for (const auto& text : layout.texts) {
            // The absolute rectangle is needed here, since the inner panel's own one is by now
            // relative to the device panel. The first text moves from (184, 84) to (8, 8).
            inner->AddChild(new ZVTextWidget(0, Inside(text.rect, inner->GetAbsRect()), text.text.c_str(), Helvetica(),
                                             kFontSize, kInk, {0, 0, 0, 0}, nullptr),
                            false);
        }
    }

    // Shifts rect by the parent's top left corner. The size stays as it was and nothing is clipped
    // to the parent; both arguments must be in the same coordinates.
    static ZVRect Inside(const ZVRect& rect, const ZVRect& parent)
    {
        return {rect.left - parent.left, rect.top - parent.top, rect.right - parent.left, rect.bottom - parent.top};
    }
};

void TreeOurs(benchmark::State& state)
{
    WidgetWindow window;
    for (auto _ : state)
        window.port.GetRootWidget()->Redraw();
}

void HoverOurs(benchmark::State& state)
{
    WidgetWindow window;
    bool inside = false;
    for (auto _ : state) {
        // Enter and leave alternate, starting with enter, so that each pass brings a change of
        // highlight instead of repeating the state already shown.
        inside = !inside;
        if (inside)
            window.hoverButton->OnMouseEnter({4, 4}, 0);
        else
            window.hoverButton->OnMouseLeave({4, 4}, 0);
    }
}

// ---- bare Cairo and Pango ----

struct Canvas {
    // The initialisers run in the order of declaration: the context needs the surface and the
    // layout needs the context, so these members must keep their order.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWindowWidth, kWindowHeight);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* text = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    Images images;

    Canvas()
    {
        // An absolute size is in device units, not points, so the text is 12 pixels high whatever
        // the resolution; Pango counts in 1/PANGO_SCALE of a unit.
        pango_font_description_set_absolute_size(font, kFontSize * PANGO_SCALE);
        pango_layout_set_font_description(text, font);
        pango_layout_set_single_paragraph_mode(text, TRUE);
    }
    ~Canvas()
    {
        pango_font_description_free(font);
        g_object_unref(text);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }

    void Fill(const ZVRect& rect, const ZVColor& colour)
    {
        // Dividing by 255.0 maps 0 to 255 onto Cairo's 0 to 1. An integer division would turn
        // every channel below 255 into 0.
        cairo_set_source_rgba(cr, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0);
        cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
        cairo_fill(cr);
    }

    // Cell column of a strip image at (x, y).
    void Image(ZVImage* image, i32 column, i32 x, i32 y)
    {
        const auto cellWidth = static_cast<i32>(image->GetIndexedImgWidth());
        const auto cellHeight = static_cast<i32>(image->GetIndexedImgHeight());
        cairo_save(cr);
        cairo_rectangle(cr, x, y, cellWidth, cellHeight);
        cairo_clip(cr);
        // The whole strip is shifted left until the wanted cell lies at x, and the clip hides the
        // rest. For column 3 of 144-pixel cells at x = 8 the strip starts at -424, so its pixel
        // 432 lands on 8.
        cairo_set_source_surface(cr, image->GetPlatformImage(), x - column * cellWidth, y);
        cairo_paint(cr);
        cairo_restore(cr);
    }

    // One line, its first baseline at the top of rect plus the ascent, or
    // centred both ways.
    void Text(const ZVRect& rect, const std::string& line, bool centred)
    {
        pango_layout_set_text(text, line.c_str(), static_cast<int>(line.size()));
        cairo_save(cr);
        cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
        cairo_clip(cr);
        cairo_set_source_rgba(cr, kInk.red / 255.0, kInk.green / 255.0, kInk.blue / 255.0, 1);
        int width = 0;
        int height = 0;
        pango_layout_get_pixel_size(text, &width, &height);
        // The halving is done in integers, so the text starts on a whole pixel: 93 spare pixels
        // give an offset of 46. Text larger than rect gets a negative offset and is cut by the
        // clip at both ends.
        const double x = centred ? rect.left + (rect.Width() - width) / 2 : rect.left;
        const double y = centred ? rect.top + (rect.Height() - height) / 2 : rect.top;
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, text);
        cairo_restore(cr);
    }

    void DrawButton(const Layout::Button& button, i32 state)
    {
        cairo_save(cr);
        // Clips to the button before the image sets its own clip. Clips intersect, so a 60-pixel
        // button shows the first 60 pixels of its 144-pixel cell.
        cairo_rectangle(cr, button.rect.left, button.rect.top, button.rect.Width(), button.rect.Height());
        cairo_clip(cr);
        Image(images.button, state, button.rect.left, button.rect.top);
        // The caption is centred in the rectangle moved one pixel up and left.
        Text({button.rect.left - 1, button.rect.top - 1, button.rect.right - 1, button.rect.bottom - 1}, button.caption,
             true);
        cairo_restore(cr);
    }
};

void TreePeer(benchmark::State& state)
{
    Canvas canvas;
    const Layout& layout = MainWindow();
    for (auto _ : state) {
        // Painted from back to front, window colour first and texts last, since later drawing
        // covers earlier drawing.
        canvas.Fill({0, 0, kWindowWidth, kWindowHeight}, kWindowColour);
        for (const auto& panel : layout.panels)
            canvas.Fill(panel.rect, panel.colour);
        for (const ZVRect& rect : layout.images)
            canvas.Image(canvas.images.picture, 0, rect.left, rect.top);
        for (const auto& button : layout.buttons)
            canvas.DrawButton(button, 0);
        for (const auto& text : layout.texts)
            canvas.Text(text.rect, text.text, false);
    }
}

// The button lies on the navigation panel: its background is repainted below
// it, as the widget's redraw does for a button that is not opaque.
void HoverPeer(benchmark::State& state)
{
    Canvas canvas;
    const Layout& layout = MainWindow();
    const Layout::Button& button = layout.buttons.front();
    i32 shown = 0;
    for (auto _ : state) {
        // Switches between strip cells 0 and 3, beginning with 3, so successive passes draw
        // different states, like the enter and leave in HoverOurs.
        shown = shown == 0 ? 3 : 0;
        canvas.Fill(button.rect, layout.panels[1].colour);
        canvas.DrawButton(button, shown);
        cairo_surface_flush(canvas.surface);
    }
}

// ---- wrapping ----

constexpr i32 kWrapWidth = 300;

std::string Paragraph()
{
    static const char* const kWords[] = {"firmware",  "update",   "device", "tone",   "a",  "of",    "the", "library",
                                         "connected", "settings", "preset", "backup", "is", "ready", "to",  "install"};
    std::string text;
    // Steps of 7 through 16 words share no factor with 16, so all the words are used before one
    // repeats: indices 0, 7, 14, 5 and so on. The text is the same on each call.
    for (size_t i = 0; text.size() < 1024; ++i) {
        text += kWords[(i * 7) % 16];
        text += ' ';
    }
    // The loop may overshoot by part of a word; this cuts the text to exactly 1024 bytes, possibly
    // in mid-word.
    text.resize(1024);
    return text;
}

void WrapOurs(benchmark::State& state)
{
    const std::string text = Paragraph();
    ZVMemoryDrawContextCG context({kWrapWidth, 400});
    ZVTextCell cell(nullptr, text.c_str(), Helvetica(), kFontSize, kInk, ZVTextCell::kWrap);
    for (auto _ : state)
        benchmark::DoNotOptimize(cell.GetNumLines(&context, {0, 0, kWrapWidth, 400}));
}

void WrapPeer(benchmark::State& state)
{
    const std::string text = Paragraph();
    Canvas canvas;
    // The canvas sets its layout up for single lines; this undoes that for the paragraph.
    pango_layout_set_single_paragraph_mode(canvas.text, FALSE);
    pango_layout_set_wrap(canvas.text, PANGO_WRAP_WORD);
    for (auto _ : state) {
        // Setting the text drops the layout Pango kept from the last round.
        pango_layout_set_text(canvas.text, text.c_str(), static_cast<int>(text.size()));
        pango_layout_set_width(canvas.text, kWrapWidth * PANGO_SCALE);
        // Pango lays text out only when a result is asked for, so the line count is what makes it
        // do the wrapping. DoNotOptimize keeps the compiler from dropping the unused count.
        benchmark::DoNotOptimize(pango_layout_get_line_count(canvas.text));
    }
}

// Runs during static initialisation, so the benchmarks are registered before main starts. The bool
// exists just to give the lambda something to initialise.
[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("tree_redraw:ours", TreeOurs);
    benchmark::RegisterBenchmark("tree_redraw:peer", TreePeer);
    benchmark::RegisterBenchmark("hover_redraw:ours", HoverOurs);
    benchmark::RegisterBenchmark("hover_redraw:peer", HoverPeer);
    benchmark::RegisterBenchmark("wrap:ours", WrapOurs);
    benchmark::RegisterBenchmark("wrap:peer", WrapPeer);
    return true;
}();

}  // namespace

int main(int argc, char** argv)
{
    // The font must be loaded before QvBenchMain, because the benchmark functions create their
    // widgets and text cells when they run. Without it the program ends with 1 and measures
    // nothing.
    if (!ZVLoadFontFile(QV_ZV_FONT_FILE)) {
        std::fprintf(stderr, "the toolkit's font file did not load\n");
        return 1;
    }
    return qvbench::QvBenchMain(argc, argv);
}
