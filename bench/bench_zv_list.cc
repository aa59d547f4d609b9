// The toolkit's list and messages in a window, side by side with GTK's own
// (the list rows are described at their block below).
// post_msg: a worker posts a message to a view's window port and waits until
// the message callback on the user-interface thread has recorded its
// arrival; the peer hands the same recording to a bare
// g_main_context_invoke. 10,000 round trips each on the monotonic clock, the
// UI thread running its main loop meanwhile; the table shows the mean round
// trip, and after it come each side's median and their ratio (target: at
// most 1.3). Needs a display: without DISPLAY a private Xvfb is started.
#include "QvBenchRatio.h"
#include "QvBenchRoundTrips.h"
#include "QvTestDisplay.h"
#include "QvUiThread.h"
#include "ZVFontLookup.h"
#include "ZVListBoxWidget.h"
#include "ZVPlatformView.h"
#include "ZVRootWidget.h"
#include "ZVScrollWidget.h"
#include "ZVToolkit.h"
#include "ZVWindowPortTest.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

qvbench::RoundTripSide oursPost;
qvbench::RoundTripSide peerPost;
ZVWindowPort* port = nullptr;

void PostMsgOurs(benchmark::State& state)
{
    qvbench::MeasureRoundTrips(state, oursPost, [] {
        if (!port->PostMsg(1, nullptr))
            std::abort();
    });
}

void PostMsgPeer(benchmark::State& state)
{
    qvbench::MeasureRoundTrips(state, peerPost, [] { qvbench::InvokeRecord(peerPost.arrival); });
}

// Each post_msg case is one run of 10,000 round trips; its time is their mean.
[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("post_msg:ours", PostMsgOurs)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("post_msg:peer", PostMsgPeer)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace

// ---- The list box against a bare GtkTreeView over a GtkListStore ----
// Both show 10,000 one-column text rows in Helvetica 12 with 20-pixel rows,
// 300 x 400 pixels:
//   list_fill    inserting the rows without redraw, against appending them
//                to a store shown by a tree view (target <= 1.0);
//   list_redraw  one full draw of the visible rows at row 5,000 into an image
//                surface, against gtk_widget_draw of the tree view scrolled
//                to the same row (<= 1.0);
//   list_page    Page Down and the redraw that follows, against
//                gtk_tree_view_scroll_to_cell one page on and a draw (<= 1.0).
namespace listrows {

constexpr i32 kRowCount = 10000;
constexpr i32 kRowHeight = 20;
constexpr i32 kListWidth = 300;
constexpr i32 kListHeight = 400;
constexpr i32 kPageRows = kListHeight / kRowHeight;
constexpr i32 kMiddleRow = 5000;
constexpr u32 kFontSize = 12;

const std::vector<std::string>& RowTexts()
{
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> made;
        made.reserve(kRowCount);
        for (i32 i = 0; i < kRowCount; ++i)
            made.push_back("Device row " + std::to_string(i));
        return made;
    }();
    return texts;
}

void RunUntilIdle()
{
    while (gtk_events_pending())
        gtk_main_iteration();
}

// Ours: a list box on a port of its size.
struct OurList {
    ZVWindowPortTest port{kListWidth, kListHeight};
    ZVListBoxWidget* list = new ZVListBoxWidget(QvFourCC("list"), {0, 0, kListWidth, kListHeight}, kRowHeight,
                                                ZVFont{"Helvetica", ZVFont::kSansSerif, 0}, kFontSize, {0, 0, 0, 255},
                                                {120, 120, 120, 255}, {255, 255, 255, 255}, {0, 0, 0, 0},
                                                {255, 255, 255, 255}, {50, 90, 200, 255}, {200, 120, 0, 255});

    OurList() { port.GetRootWidget()->AddChild(list, false); }
    void Fill()
    {
        for (const std::string& text : RowTexts())
            list->InsertItem(-1, text.c_str(), 0, nullptr, 0, false);
    }
};

// The peer: a tree view in a shown window, one fixed-height text column.
struct PeerList {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));

    PeerList()
    {
        GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
        g_object_set(renderer, "font", "Helvetica 12px", "ypad", 0, nullptr);
        gtk_cell_renderer_set_fixed_size(renderer, -1, kRowHeight);
        GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes("", renderer, "text", 0, nullptr);
        gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
        gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
        gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(view), TRUE);
        GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_widget_set_size_request(scrolled, kListWidth, kListHeight);
        gtk_container_add(GTK_CONTAINER(scrolled), view);
        gtk_container_add(GTK_CONTAINER(window), scrolled);
        gtk_widget_show_all(window);
        RunUntilIdle();
    }
    ~PeerList()
    {
        gtk_widget_destroy(window);
        g_object_unref(store);
        RunUntilIdle();
    }
    void Fill()
    {
        for (const std::string& text : RowTexts())
            gtk_list_store_insert_with_values(store, nullptr, -1, 0, text.c_str(), -1);
    }
    // Scrolls and lays the view out, so that it can be drawn at once.
    void ScrollTo(i32 row)
    {
        GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
        gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view), path, nullptr, TRUE, 0.0f, 0.0f);
        gtk_tree_path_free(path);
        RunUntilIdle();
        gtk_container_check_resize(GTK_CONTAINER(window));
    }
};

// An image surface of the list's size to draw the peer into.
struct Surface {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kListWidth, kListHeight);
    cairo_t* cairo = cairo_create(surface);
    ~Surface()
    {
        cairo_destroy(cairo);
        cairo_surface_destroy(surface);
    }
};

// Makes a fresh list outside the timing and times its filling.
template <class List>
void ListFill(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto list = std::make_unique<List>();
        state.ResumeTiming();
        list->Fill();
        state.PauseTiming();
        list.reset();
        state.ResumeTiming();
    }
}

void ListRedrawOurs(benchmark::State& state)
{
    OurList ours;
    ours.Fill();
    ours.list->ScrollItemToVisibleArea(kMiddleRow, true, false);
    for (auto _ : state) {
        ours.list->Redraw();
        ours.port.ClearRecord();
    }
}

void ListRedrawPeer(benchmark::State& state)
{
    PeerList peer;
    peer.Fill();
    peer.ScrollTo(kMiddleRow);
    Surface surface;
    for (auto _ : state)
        gtk_widget_draw(peer.view, surface.cairo);
}

void ListPageOurs(benchmark::State& state)
{
    OurList ours;
    ours.Fill();
    ZVRootWidget* root = ours.port.GetRootWidget();
    root->HandleMouseEvent(ZVRootWidget::kMouseDown, 0, {10, 10}, 0);
    root->HandleMouseEvent(ZVRootWidget::kMouseUp, 0, {10, 10}, 0);
    u32 now = 0;
    for (auto _ : state) {
        if (ours.list->GetScrollPos() + 2 * kPageRows > kRowCount)
            ours.list->GetScrollBar()->SetVal(0, false, false);
        root->HandleKeyEvent(ZVRootWidget::kKeyDown, kZVKeyPageDown, 0);
        now += 50;
        root->HandleTimer(now);
        ours.port.ClearRecord();
    }
}

void ListPagePeer(benchmark::State& state)
{
    PeerList peer;
    peer.Fill();
    Surface surface;
    i32 first = 0;
    for (auto _ : state) {
        first = first + 2 * kPageRows > kRowCount ? 0 : first + kPageRows;
        peer.ScrollTo(first);
        gtk_widget_draw(peer.view, surface.cairo);
    }
}

BENCHMARK_TEMPLATE(ListFill, OurList)->Name("list_fill:ours")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(ListFill, PeerList)->Name("list_fill:peer")->Unit(benchmark::kMillisecond);
BENCHMARK(ListRedrawOurs)->Name("list_redraw:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(ListRedrawPeer)->Name("list_redraw:peer")->Unit(benchmark::kMicrosecond);
BENCHMARK(ListPageOurs)->Name("list_page:ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(ListPagePeer)->Name("list_page:peer")->Unit(benchmark::kMicrosecond);

}  // namespace listrows

int main(int argc, char** argv)
{
    std::string problem;
    if (!QvStartTestDisplay(&problem)) {
        std::fprintf(stderr, "bench_zv_list needs a display: %s\n", problem.c_str());
        return 1;
    }
    if (!QvUiThread::Start() || !ZVInit(nullptr, 1))
        return 1;
    if (!ZVLoadFontFile(QV_ZV_FONT_FILE)) {
        std::fprintf(stderr, "bench_zv_list: the toolkit's font file did not load\n");
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 400);
    ZVRootWidget* root = ZVInitPlatformWindow(GTK_WINDOW(window));
    if (root == nullptr)
        return 1;
    root->Show(true, false);
    gtk_widget_show(window);
    port = root->GetWindowPort();
    port->SetMsgHandler([](u32, void*, void*) { oursPost.arrival.Record(); }, nullptr);

    const int result = qvbench::QvBenchMain(argc, argv);
    gtk_widget_destroy(window);
    ZVTerminate();
    if (result != 0)
        return result;
    if (!oursPost.micros.empty() && !peerPost.micros.empty()) {
        const double ours = qvbench::Percentile(oursPost.micros, 0.5);
        const double peer = qvbench::Percentile(peerPost.micros, 0.5);
        std::printf("post_msg median: ours %.1f us, peer %.1f us, ratio %.2f (target at most 1.3)\n", ours, peer,
                    ours / peer);
    }
    return 0;
}
