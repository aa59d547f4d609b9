// A list view filled and then updated, side by side with a bare GTK tree
// view. Each iteration builds a window with a scrolled list of three columns
// (icon and text, text, text), fills it with 2,000 rows in a three-level tree
// (20 top rows, 9 under each, 10 under each of those), opens every container,
// maps the window and runs the main loop until idle; then sets every row's
// second cell once and runs until idle again.
// Ours: QvDlgCtrl_ListView (AddItem, UpdateItem, ExpandItem). The peer: a
// GtkTreeStore holding the texts and icons, filled with gtk_tree_store_append
// and gtk_tree_store_set and updated with gtk_tree_store_set. Target: ours at
// most 1.5 times the peer. Needs a display: without DISPLAY a private Xvfb is
// started.
#include "QvBenchRatio.h"
#include "QvDlgCtrl_ListView.h"
#include "QvIconRegistry.h"
#include "QvLVItemOstrap.h"
#include "QvTestDisplay.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Two timed cases build the same 2,000-row tree, one through QvDlgCtrl_ListView and the other
// straight on a GtkTreeStore. Both take their window, row names and main-loop draining from the
// same helpers, so they differ in how columns, rows, openings and updates are made. Rows are
// filled and opened while the window is still hidden, then shown, then updated by the item
// pointers or iterators kept from the fill. The window is built and torn down inside the loop
// body, so both count as measured time. The cases are registered before main runs, but they create
// widgets only once main has secured a display.
constexpr int kTop = 20;
constexpr int kMiddle = 9;
constexpr int kLeaves = 10;
constexpr u32 kNameColumn = QvFourCC("ITEM");
constexpr u32 kInstalledColumn = QvFourCC("INST");
constexpr u32 kNewestColumn = QvFourCC("NEWE");
constexpr u32 kIconType = QvFourCC("note");  // a theme icon, no bundle needed

void RunUntilIdle()
{
    // gtk_main_iteration blocks when nothing is pending, so the check has to come before every
    // call.
    while (gtk_events_pending())
        gtk_main_iteration();
}

std::string RowName(int top, int middle, int leaf)
{
    // Names are not unique: top row 3, its first middle row and that row's first leaf are all "Row
    // 3.0.0". Rows must be found by pointer or iterator, not by text.
    return "Row " + std::to_string(top) + "." + std::to_string(middle) + "." + std::to_string(leaf);
}

// A shown toplevel with a scrolled window holding tree view.
struct Window {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Starts with a floating reference that the scrolled window takes over, so destroying the
    // toplevel also ends this pointer's use.
    GtkWidget* list = gtk_tree_view_new();

    Window()
    {
        gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
        GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_widget_set_size_request(scrolled, 600, 440);
        gtk_container_add(GTK_CONTAINER(scrolled), list);
        gtk_container_add(GTK_CONTAINER(window), scrolled);
        // The children are marked visible now, but nothing is mapped until Show() shows the
        // toplevel, which keeps the fill off screen.
        gtk_widget_show(list);
        gtk_widget_show(scrolled);
    }
    ~Window()
    {
        gtk_widget_destroy(window);
        // Handles the events left by the teardown here, so that they are not charged to the next
        // iteration.
        RunUntilIdle();
    }
    void Show()
    {
        gtk_widget_show(window);
        RunUntilIdle();
    }
};

// --- The peer: the texts and the icon live in the store ---------------------

enum { kPeerIcon, kPeerName, kPeerInstalled, kPeerNewest, kPeerColumns };

// A null parent makes a top-level row. The new position is written to row, which the caller then
// passes as the parent of the next level.
void PeerFill(GtkTreeStore* store, GtkTreeIter* row, GtkTreeIter* parent, GdkPixbuf* icon, const std::string& name)
{
    gtk_tree_store_append(store, row, parent);
    // Column and value pairs end at -1. The store copies the strings and takes its own reference
    // to the icon, so a temporary name is enough.
    gtk_tree_store_set(store, row, kPeerIcon, icon, kPeerName, name.c_str(), kPeerInstalled, "1.0.0", kPeerNewest,
                       "2.0.0", -1);
}

void PeerColumns(GtkTreeView* list)
{
    GtkTreeViewColumn* first = gtk_tree_view_column_new();
    GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
    GtkCellRenderer* name = gtk_cell_renderer_text_new();
    // Icon and name share one column; the icon keeps its natural width and the text takes the
    // rest.
    gtk_tree_view_column_pack_start(first, icon, FALSE);
    gtk_tree_view_column_pack_start(first, name, TRUE);
    gtk_tree_view_column_add_attribute(first, icon, "pixbuf", kPeerIcon);
    gtk_tree_view_column_add_attribute(first, name, "text", kPeerName);
    gtk_tree_view_append_column(list, first);
    gtk_tree_view_insert_column_with_attributes(list, -1, "Installed", gtk_cell_renderer_text_new(), "text",
                                                kPeerInstalled, nullptr);
    gtk_tree_view_insert_column_with_attributes(list, -1, "Newest", gtk_cell_renderer_text_new(), "text", kPeerNewest,
                                                nullptr);
}

void Peer(benchmark::State& state)
{
    // Loaded once, outside the timed loop; the reference is dropped after the last iteration.
    GdkPixbuf* icon = QvIconRegistry::Instance().LoadIcon(kQvSystemIconCreator, kIconType, 16);
    for (auto _ : state) {
        Window window;
        GtkTreeView* list = GTK_TREE_VIEW(window.list);
        PeerColumns(list);
        GtkTreeStore* store =
            gtk_tree_store_new(kPeerColumns, GDK_TYPE_PIXBUF, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
        // The model is attached before the fill, so the view hears of each row as it is inserted.
        gtk_tree_view_set_model(list, GTK_TREE_MODEL(store));
        std::vector<GtkTreeIter> rows;
        // 20 * (1 + 9 * (1 + 10)) = 2,000, so the vector does not grow during the fill.
        rows.reserve(kTop * (1 + kMiddle * (1 + kLeaves)));
        for (int t = 0; t < kTop; ++t) {
            GtkTreeIter top;
            PeerFill(store, &top, nullptr, icon, RowName(t, 0, 0));
            // A GtkTreeStore's iterators stay valid while their rows exist, so copies kept here
            // still serve for the updates after later inserts.
            rows.push_back(top);
            for (int m = 0; m < kMiddle; ++m) {
                GtkTreeIter middle;
                PeerFill(store, &middle, &top, icon, RowName(t, m, 0));
                rows.push_back(middle);
                for (int l = 0; l < kLeaves; ++l) {
                    GtkTreeIter leaf;
                    PeerFill(store, &leaf, &middle, icon, RowName(t, m, l));
                    rows.push_back(leaf);
                }
            }
        }
        // Opens only rows that already exist, so it has to follow the fill.
        gtk_tree_view_expand_all(list);
        window.Show();
        for (GtkTreeIter& row : rows)
            gtk_tree_store_set(store, &row, kPeerInstalled, "1.5.0", -1);
        RunUntilIdle();
        // Drops the creating reference; the view holds its own until the window is destroyed at
        // the end of the iteration.
        g_object_unref(store);
    }
    if (icon != nullptr)
        g_object_unref(icon);
}

// --- Ours -------------------------------------------------------------------

QvLVItemOstrap* OursAdd(QvDlgCtrl_ListView& view, QvLVItemOstrap* parent, const std::string& name)
{
    QvLVItemOstrap* item = view.AddItem(parent);
    QvLVItemOstrap::CELL cell;
    cell.mask = kQvCellText | kQvCellIcon;
    cell.text = name.c_str();
    cell.iconType = kIconType;
    if (view.UpdateItem(item, kNameColumn, cell) != kQvOK)
        return nullptr;
    // The same cell is reused; the narrower mask leaves out the icon type still set in it.
    cell.mask = kQvCellText;
    cell.text = "1.0.0";
    if (view.UpdateItem(item, kInstalledColumn, cell) != kQvOK)
        return nullptr;
    cell.text = "2.0.0";
    return view.UpdateItem(item, kNewestColumn, cell) == kQvOK ? item : nullptr;
}

bool OursFill(QvDlgCtrl_ListView& view, std::vector<QvLVItemOstrap*>& items)
{
    for (int t = 0; t < kTop; ++t) {
        QvLVItemOstrap* top = OursAdd(view, nullptr, RowName(t, 0, 0));
        if (top == nullptr)
            return false;
        items.push_back(top);
        for (int m = 0; m < kMiddle; ++m) {
            QvLVItemOstrap* middle = OursAdd(view, top, RowName(t, m, 0));
            if (middle == nullptr)
                return false;
            items.push_back(middle);
            for (int l = 0; l < kLeaves; ++l) {
                QvLVItemOstrap* leaf = OursAdd(view, middle, RowName(t, m, l));
                if (leaf == nullptr)
                    return false;
                items.push_back(leaf);
            }
        }
    }
    // Parents precede their children in items, so each container is opened after the one holding
    // it. The child count skips the leaves, leaving 20 + 180 = 200 openings.
    for (QvLVItemOstrap* item : items) {
        if (item->GetChildCount() > 0 && view.ExpandItem(item, true) != kQvOK)
            return false;
    }
    return true;
}

void Ours(benchmark::State& state)
{
    for (auto _ : state) {
        Window window;
        // Declared after window, so it is destroyed first, while the attached widget still exists.
        QvDlgCtrl_ListView view;
        view.Attach(window.list);
        std::vector<QvLVItemOstrap*> items;
        items.reserve(kTop * (1 + kMiddle * (1 + kLeaves)));
        // The columns come before the fill because OursAdd addresses cells by these column codes.
        // The first refusal skips everything after it.
        if (view.AddColumn(0, "Name", 0, kNameColumn, 53, 3) != kQvOK ||
            view.AddColumn(1, "Installed", 0, kInstalledColumn, 24, 0) != kQvOK ||
            view.AddColumn(2, "Newest", 0, kNewestColumn, 22, 0) != kQvOK || !OursFill(view, items)) {
            state.SkipWithError("the list view refused a column, an item or an opening");
            return;
        }
        window.Show();
        QvLVItemOstrap::CELL installed;
        installed.mask = kQvCellText;
        installed.text = "1.5.0";
        for (QvLVItemOstrap* item : items) {
            if (view.UpdateItem(item, kInstalledColumn, installed) != kQvOK) {
                state.SkipWithError("an update was refused");
                return;
            }
        }
        RunUntilIdle();
    }
}

// The initialiser does the registering during static initialisation; the value itself is never
// read.
[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("listview:ours", Ours)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("listview:peer", Peer)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

int main(int argc, char** argv)
{
    std::string problem;
    // Must succeed before the benchmarks run, since both cases create GTK widgets.
    if (!QvStartTestDisplay(&problem)) {
        std::fprintf(stderr, "bench_listview needs a display: %s\n", problem.c_str());
        return 1;
    }
    return qvbench::QvBenchMain(argc, argv);
}
