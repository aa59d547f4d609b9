// The second program's periphery side by side with what it stands on, one
// block per row below; main only prepares the toolkit and runs them all.
#include "AQvBrowserWindow.h"
#include "PzBrowser.h"
#include "QvBenchRatio.h"
#include "QvBenchRuns.h"
#include "QvStandInServer.h"
#include "QvTempFolder.h"
#include "QvTestDisplay.h"
#include "ZVFontLookup.h"
#include "ZVPopupMenuWidget.h"
#include "ZVRootWidget.h"
#include "ZVWindowPortTest.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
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

// ---- The browser window against a bare web view ----
//   page_load    the browser window's Go until its download-complete callback
//                for a 100 KB page from the origin stand-in on loopback,
//                against a bare WebKitWebView loading the same address until
//                its load finishes; each load asks for a new address (a query
//                the stand-in ignores), so neither side is served from a
//                cache; one load each first, untimed, starts the view's web
//                process (target <= 1.1). Needs the display script/bench
//                provides.
namespace pageload {

constexpr int kLoadBoundSeconds = 30;
constexpr int kLoads = 30;

// The stand-in with its pages, and a window with an overlay for each side.
class World {
public:
    static World& Get()
    {
        static World world;
        return world;
    }

    std::string NextUrl()
    {
        return "http://127.0.0.1:" + std::to_string(origin.Port()) + "/page/big?n=" + std::to_string(++loads);
    }

    GtkWidget* NewOverlay()
    {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
        GtkWidget* overlay = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(window), overlay);
        gtk_widget_show_all(window);
        return overlay;
    }

    // Runs the main loop until done is set; false past the bound.
    static bool RunUntil(const bool& done)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(kLoadBoundSeconds);
        while (!done && std::chrono::steady_clock::now() < giveUp)
            g_main_context_iteration(nullptr, TRUE);
        return done;
    }

private:
    World()
    {
        if (!qvbench::MakeTestCertificates(home / "certs"))
            throw std::runtime_error("the test certificates could not be made");
        const std::string certs = home / "certs";
        if (!origin.Start(QvStandInScript("origin.py"), {"--port", "0", "--tls-port", "0", "--cert",
                                                         certs + "/localhost.pem", "--key", certs + "/localhost.key"}))
            throw std::runtime_error("the origin stand-in did not start");
    }

    QvTempHome home{QvTempHome::Xdg::kSet};
    QvStandInServer origin;
    unsigned loads = 0;
};

void PageLoadOurs(benchmark::State& state)
{
    World& world = World::Get();
    if (PzBrowser::Init("bench") != kQvOK) {
        state.SkipWithError("the browser unit did not start");
        return;
    }
    AQvBrowserWindow* browser = PzBrowser::CreateBrowserInstance();
    if (browser == nullptr || !browser->Create(world.NewOverlay(), {0, 0, 640, 480}, 0)) {
        state.SkipWithError("no browser window");
        return;
    }
    bool complete = false;
    browser->SetDownloadCompleteCallback([](AQvBrowserWindow*, void* user) { *static_cast<bool*>(user) = true; },
                                         &complete);
    // One load first, outside the timing: the view's web process starts.
    const std::string first = world.NextUrl();
    if (!browser->Go(first.c_str(), false, false) || !World::RunUntil(complete))
        state.SkipWithError("the first load did not complete");
    for (auto _ : state) {
        complete = false;
        const std::string url = world.NextUrl();
        if (!browser->Go(url.c_str(), false, false) || !World::RunUntil(complete)) {
            state.SkipWithError("a load did not complete");
            break;
        }
    }
    PzBrowser::DestroyBrowserInstance(browser);
}

void PageLoadPeer(benchmark::State& state)
{
    World& world = World::Get();
    GtkWidget* view = webkit_web_view_new();
    gtk_overlay_add_overlay(GTK_OVERLAY(world.NewOverlay()), view);
    gtk_widget_set_size_request(view, 640, 480);
    gtk_widget_show(view);
    bool finished = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer user) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             *static_cast<bool*>(user) = true;
                     }),
                     &finished);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), world.NextUrl().c_str());
    if (!World::RunUntil(finished))
        state.SkipWithError("the first load did not finish");
    for (auto _ : state) {
        finished = false;
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), world.NextUrl().c_str());
        if (!World::RunUntil(finished)) {
            state.SkipWithError("a load did not finish");
            break;
        }
    }
    gtk_widget_destroy(view);
}

void Register()
{
    benchmark::RegisterBenchmark("page_load:ours", PageLoadOurs)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(kLoads);
    benchmark::RegisterBenchmark("page_load:peer", PageLoadPeer)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(kLoads);
}

}  // namespace pageload

int main(int argc, char** argv)
{
    if (!ZVLoadFontFile(QV_ZV_FONT_FILE)) {
        std::fprintf(stderr, "bench_kw_periphery: the toolkit's font file did not load\n");
        return 1;
    }
    popup::Register();
    // The rendering variables WebKitGTK documents for a display without a GPU.
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    std::string problem;
    if (QvStartTestDisplay(&problem))
        pageload::Register();
    else
        std::fprintf(stderr, "bench_kw_periphery: page_load needs a display: %s\n", problem.c_str());
    return qvbench::QvBenchMain(argc, argv);
}
