// The second program's dialog layer against bare GTK, side by side.
// dialog_post: a worker's PostDlgEvent reaching OnDlgEvent on the UI thread,
// round trip by round trip, against a bare g_main_context_invoke of the same
// recording; 10,000 round trips each, then each side's median and 99th
// percentile and their ratios (targets: median at most 1.3, 99th percentile
// at most 2). table_fill: 10,000 rows of three text columns through the
// table messages 5 and 10, against appending and setting the same rows in a
// bare GtkListStore under a GtkTreeView (target at most 1.5); both tables
// shown, each fill timed until the main loop is idle again. Needs a display:
// without DISPLAY a private Xvfb is started.
#include "QvBenchRatio.h"
#include "QvBenchRoundTrips.h"
#include "QvDialog.h"
#include "QvDlgCtrlMessages.h"
#include "QvDlgImplCocoa.h"
#include "QvTempFolder.h"
#include "QvTestDisplay.h"
#include "QvUiThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives a real dialog and a plain GTK window through equal work, with main preparing the display,
// the UI thread, the row texts and the window file before it opens the dialog. The benchmark
// functions reach that dialog through a global pointer. Round trips are recorded in ours and peer,
// from which main prints the ratios after the run. Table fills go through MeasureFill, which times
// a fill together with the main loop work it causes and then empties the table untimed.
constexpr int kRows = 10'000;
constexpr int kColumns = 3;
constexpr float kColumnWidth = 100;
constexpr u32 kEventCode = 0x4B570001u;
constexpr u32 kTableTag = 1;

// The ids must agree with the code below: Bench is the name BenchDialog passes on, and Bench.1 is
// the table fetched with kTableTag.
const char* const kWindowFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<interface>
  <object class="QvDialogWindow" id="Bench">
    <property name="default-width">500</property>
    <property name="default-height">400</property>
    <child>
      <object class="GtkScrolledWindow">
        <property name="visible">True</property>
        <child>
          <object class="GtkTreeView" id="Bench.1">
            <property name="visible">True</property>
          </object>
        </child>
      </object>
    </child>
  </object>
</interface>
)";

qvbench::RoundTripSide ours;
qvbench::RoundTripSide peer;

class BenchDialog : public QvDialog {
public:
    explicit BenchDialog(const std::string& folder)
        : QvDialog(QvDlgImplCocoa::Make, const_cast<char*>(folder.c_str()), "Bench", nullptr)
    {
    }

    void OnDlgEvent(u32, i32, i32, i32, void*, void*) override { ours.arrival.Record(); }
};

// Benchmark functions receive only their State, so the dialog is global. main resets it itself
// rather than leaving it to static destruction.
std::unique_ptr<BenchDialog> dialog;

// FALSE keeps each call from blocking: it dispatches what is ready, and the loop ends once a call
// finds nothing to dispatch.
void DrainMainLoop()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void PostOurs(benchmark::State& state)
{
    // A post that returns 0 is taken as failed. Its arrival would never be recorded, so the run is
    // aborted at once.
    qvbench::MeasureRoundTrips(state, ours, [] {
        if (dialog->PostDlgEvent(kEventCode, 1, 2, 3, nullptr, nullptr) == 0)
            std::abort();
    });
}

void PostPeer(benchmark::State& state)
{
    qvbench::MeasureRoundTrips(state, peer, [] { qvbench::InvokeRecord(peer.arrival); });
}

// The texts of the rows, made once so that neither side times their making.
std::vector<std::string> cellTexts;

// Rows lie one after another: row 2, column 1 is item 2 * 3 + 1 = 7. The reference stays valid
// because main fills the vector before the benchmarks run and nothing is added later.
const std::string& CellText(int row, int column)
{
    return cellTexts[size_t(row) * kColumns + size_t(column)];
}

// Sets the iteration time by hand, in seconds (2,500,000 ns become 0.0025), so its benchmarks must
// be registered with UseManualTime. Clearing and the redraws it causes come after the time is
// taken, and each fill starts with an empty table and an idle loop.
template <class Fill, class Clear>
void MeasureFill(benchmark::State& state, Fill fill, Clear clear)
{
    for (auto _ : state) {
        const i64 start = qvbench::NowNanos();
        fill();
        DrainMainLoop();
        state.SetIterationTime(double(qvbench::NowNanos() - start) / 1e9);
        clear();
        DrainMainLoop();
    }
}

void FillOurs(benchmark::State& state)
{
    IQvDlgCtrl& table = dialog->GetSafeControl(kTableTag);
    const auto send = [&table](u32 message, i32 a, i32 b, void* p) {
        if (table.SendMsg(message, a, b, kColumnWidth, 0, p, nullptr) != 0)
            std::abort();
    };
    // The columns are set up once, outside the timing, as FillPeer does with its own.
    for (int column = 0; column < kColumns; ++column)
        send(QvListViewMsg::kInsertColumn, column, QvListViewMsg::kColumnText, const_cast<char*>("Column"));
    MeasureFill(
        state,
        [&] {
            for (int row = 0; row < kRows; ++row) {
                send(QvListViewMsg::kInsertRow, row, 0, nullptr);
                for (int column = 0; column < kColumns; ++column)
                    send(QvListViewMsg::kSetCellText, row, column, const_cast<char*>(CellText(row, column).c_str()));
            }
        },
        [&] { send(QvListViewMsg::kDeleteRow, -1, 0, nullptr); });
    // The dialog outlives this function, which the library may call several times while it settles
    // on an iteration count. Columns left behind would add to those of the next call.
    send(QvListViewMsg::kDeleteColumn, -1, 0, nullptr);
}

void FillPeer(benchmark::State& state)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 500, 400);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    GtkListStore* store = gtk_list_store_new(kColumns, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    for (int column = 0; column < kColumns; ++column) {
        GtkTreeViewColumn* viewColumn =
            gtk_tree_view_column_new_with_attributes("Column", gtk_cell_renderer_text_new(), "text", column, nullptr);
        gtk_tree_view_column_set_sizing(viewColumn, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_column_set_fixed_width(viewColumn, int(kColumnWidth));
        gtk_tree_view_append_column(GTK_TREE_VIEW(view), viewColumn);
    }
    // GTK allows this mode only when the columns have fixed sizing, so it follows the loop above.
    // It spares GTK from measuring the rows one by one.
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(view), TRUE);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    gtk_container_add(GTK_CONTAINER(window), scroll);
    gtk_widget_show_all(window);
    // Lets the window appear and draw first, so that the first fill is not charged for it.
    DrainMainLoop();
    MeasureFill(
        state,
        [&] {
            GtkTreeIter iter;
            for (int row = 0; row < kRows; ++row) {
                gtk_list_store_append(store, &iter);
                // One call per cell mirrors the one message per cell in FillOurs; -1 ends the
                // argument list.
                for (int column = 0; column < kColumns; ++column)
                    gtk_list_store_set(store, &iter, column, CellText(row, column).c_str(), -1);
            }
        },
        [&] { gtk_list_store_clear(store); });
    gtk_widget_destroy(window);
    // The view held its own reference to the store; this drops the one from gtk_list_store_new.
    g_object_unref(store);
}

// Runs before main, when the dialog does not exist yet, which works because only function pointers
// are stored. The posts get a single iteration since their many round trips happen inside
// MeasureRoundTrips.
[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("dialog_post:ours", PostOurs)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("dialog_post:peer", PostPeer)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("table_fill:ours", FillOurs)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("table_fill:peer", FillPeer)->UseManualTime()->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

int main(int argc, char** argv)
{
    std::string problem;
    if (!QvStartTestDisplay(&problem)) {
        std::fprintf(stderr, "bench_kw_dialogs needs a display: %s\n", problem.c_str());
        return 1;
    }
    if (!QvUiThread::Start())
        return 1;
    // Rows must be the outer loop, since CellText computes its positions from that order.
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column)
            cellTexts.push_back("Row " + std::to_string(row) + " cell " + std::to_string(column));
    }
    // Declared before the dialog is made and kept until main returns, so the window file is there
    // while the dialog loads it.
    const QvTempFolder folder;
    std::ofstream(folder.Path() + "/Bench.ui") << kWindowFile;
    dialog = std::make_unique<BenchDialog>(folder.Path());
    if (dialog->DoModeless(true) != kQvOK) {
        std::fprintf(stderr, "bench_kw_dialogs: the bench window did not load\n");
        return 1;
    }
    DrainMainLoop();

    const int result = qvbench::QvBenchMain(argc, argv);
    dialog->EndDlg(0);
    dialog.reset();
    // A command-line filter can leave a side without samples, and then there is no median to
    // compare; the run still returns its own result.
    if (result != 0 || ours.micros.empty() || peer.micros.empty())
        return result;

    qvbench::PrintRoundTripRatios("dialog_post", ours, peer);
    std::printf("table_fill target: ratio at most 1.5\n");
    return 0;
}
