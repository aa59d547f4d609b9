// The second program's periphery against bare toolkit code, under the display
// that script/bench provides. Each row is its own pair of functions.
//
// page_load: the browser window's Go until its download-complete callback for
// a 100 KB page from the origin stand-in on loopback, against a bare
// WebKitWebView loading the same address until its load finishes. Each load
// asks for a new address (a query that the stand-in ignores), so neither side
// is served from a cache. Target: at most 1.1.
#include "AQvBrowserWindow.h"
#include "PzBrowser.h"
#include "QvBenchRatio.h"
#include "QvBenchRuns.h"
#include "QvStandInServer.h"
#include "QvTempFolder.h"
#include "QvTestDisplay.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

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

BENCHMARK(PageLoadOurs)->Name("page_load:ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kLoads);
BENCHMARK(PageLoadPeer)->Name("page_load:peer")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kLoads);

}  // namespace pageload

int main(int argc, char** argv)
{
    // The rendering variables WebKitGTK documents for a display without a GPU.
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    std::string problem;
    if (!QvStartTestDisplay(&problem)) {
        std::fprintf(stderr, "bench_kw_periphery needs a display: %s\n", problem.c_str());
        return 1;
    }
    return qvbench::QvBenchMain(argc, argv);
}
