// The tree view's side of a list view, driven as a user would: the rows of a
// three-level tree as containers open and close, selections by clicks and
// keys, header clicks, icon and popup cells, column widths and the
// disclosure column. The items live in the test; the store finds them
// through the test's finder.
#include "PzDialog.h"
#include "QvIconRegistry.h"
#include "QvLVItemOstrap.h"
#include "QvLVMenu.h"
#include "QvListViewStore.h"
#include "QvTempFolder.h"
#include "QvTestDisplay.h"
#include "QvWindowTestDriver.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// These codes tie a column to its cells: AddColumn gets the code, and SetCell stores a cell under
// the same one. A column whose code an item lacks shows empty for that item.
constexpr u32 kName = QvFourCC("ITEM");
constexpr u32 kVersion = QvFourCC("INST");
constexpr u32 kChoice = QvFourCC("CHOI");

// The items of the list under test; the finder reads them.
QvLVItemOstrap* items = nullptr;

// The finder given to Install: turns an id from a row into an item by walking the test's whole
// tree. It gives null when no list is under test or the id is unknown, and it ignores the list, so
// it serves one item tree at a time.
QvLVItemOstrap* FindTestItem(GtkTreeView* /*list*/, u32 id)
{
    QvLVItemOstrap* found = nullptr;
    if (items != nullptr)
        items->ForEachDescendant([&](QvLVItemOstrap* item) {
            if (item->GetID() == id)
                found = item;
        });
    return found;
}

// A row shown in the list: the item id and its depth (0 top level).
using ShownRow = std::pair<u32, int>;

// A window with a scrolled list of the given width.
struct ListWindow {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    GtkWidget* list = gtk_tree_view_new();

    // Shows the list and the scrolled window but leaves the top-level window hidden. Tests can so
    // look at the list before it has a real size, and ShowWindow presents it when a test needs
    // one.
    explicit ListWindow(int width)
    {
        gtk_widget_set_size_request(scrolled, width, 300);
        gtk_container_add(GTK_CONTAINER(scrolled), list);
        gtk_container_add(GTK_CONTAINER(window), scrolled);
        gtk_widget_show(list);
        gtk_widget_show(scrolled);
    }
    // Destroying the window takes the widgets inside it along. Copying is ruled out below because
    // two owners would destroy the same window twice.
    ~ListWindow() { gtk_widget_destroy(window); }
    ListWindow(const ListWindow&) = delete;
    ListWindow& operator=(const ListWindow&) = delete;
};

// Sets up one list in one window, with the item tree as a member of the test. The test changes the
// items and then tells the store through AddRow, UpdateRow or RemoveRow, since the store is not
// informed of item changes by itself. Shown, HasExpander and Draw then read back what the view
// has.
class ListViewStoreTest : public ::testing::Test {
protected:
    // Runs once for the suite; the outcome is kept in static members so that SetUp can skip each
    // test with the same reason.
    static void SetUpTestSuite() { displayReady = QvStartTestDisplay(&displayProblem); }

    void SetUp() override
    {
        if (!displayReady)
            GTEST_SKIP() << displayProblem;
        driver.emplace();
        // Set before the store is installed, so the finder has a tree to search from the first
        // lookup on.
        items = &root;
        frame.emplace(500);
        list = GTK_TREE_VIEW(frame->list);
        store = &QvListViewStore::Install(list, &FindTestItem);
    }

    // Also runs after a skipped SetUp, where resetting the empty optionals does nothing. The
    // window goes first, while the items and the driver still exist, so a lookup during its
    // destruction still meets live items.
    void TearDown() override
    {
        frame.reset();
        items = nullptr;
        driver.reset();
    }

    // Presents the window and makes it active. An ASSERT that fails in here ends this helper but
    // not the calling test, which then goes on to its next step.
    void ShowWindow()
    {
        gtk_window_present(GTK_WINDOW(frame->window));
        ASSERT_TRUE(driver->WaitUntil([this] { return gtk_widget_get_mapped(GTK_WIDGET(list)); }));
        // The display has no window manager to make the window the active
        // one: the test tells it that it has the keyboard, as one would.
        GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
        // gdk_event_free drops a reference to the event's window, so the event needs one of its
        // own; without g_object_ref the widget's window would lose a reference it still counts on.
        focus->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(frame->window)));
        focus->focus_change.send_event = TRUE;
        focus->focus_change.in = TRUE;
        gtk_widget_send_focus_change(frame->window, focus);
        gdk_event_free(focus);
        ASSERT_TRUE(gtk_window_is_active(GTK_WINDOW(frame->window)));
    }

    // Three columns: icon and text, text (right-aligned), popup.
    void AddColumns()
    {
        // The last two arguments are the share in percent and the flags: 3 is icon and text, 0x10
        // text on the right, 4 a popup. The shares add up to 95, so the columns fit the list.
        store->AddColumn(0, "Name", 0, kName, 50, 3);
        store->AddColumn(1, "Installed", 0, kVersion, 20, 0x10);
        store->AddColumn(2, "Choice", 0, kChoice, 25, 4);
    }

    // A new item named name under parent (null: top level), its row added
    // when it is top level or its container is open, as the wrapper does.
    QvLVItemOstrap* Add(QvLVItemOstrap* parent, const char* name)
    {
        QvLVItemOstrap* container = parent != nullptr ? parent : &root;
        // The item goes into the tree before the store hears of it, because the store reaches it
        // by its id through the finder.
        QvLVItemOstrap* item = container->AddChild(nextId++);
        QvLVItemOstrap::CELL cell;
        cell.mask = kQvCellText;
        cell.text = name;
        item->SetCell(kName, cell);
        if (parent == nullptr || store->IsOpen(*parent))
            EXPECT_TRUE(store->AddRow(*item));
        else
            store->UpdateRow(*parent);
        return item;
    }

    // The rows the view shows, placeholders left out, in the view's order.
    std::vector<ShownRow> Shown() const
    {
        std::vector<ShownRow> shown;
        // The walk covers all rows of the model, expanded in the view or not. It can stand for
        // what is shown because the store keeps rows just for containers that are open.
        gtk_tree_model_foreach(
            Model(),
            [](GtkTreeModel* model, GtkTreePath* path, GtkTreeIter* row, gpointer into) -> gboolean {
                // Model column 0 holds the item id. The row that stands in for the children of a
                // closed container has id 0 and is passed over below.
                guint id = 0;
                gtk_tree_model_get(model, row, 0, &id, -1);
                // GTK counts the depth of a top-level row as 1, so one is taken off to match
                // ShownRow.
                if (id != 0)
                    static_cast<std::vector<ShownRow>*>(into)->emplace_back(id, gtk_tree_path_get_depth(path) - 1);
                return FALSE;
            },
            &shown);
        return shown;
    }

    GtkTreeModel* Model() const { return gtk_tree_view_get_model(list); }
    GtkTreeViewColumn* Column(int position) const { return gtk_tree_view_get_column(list, position); }

    // The path of item's row; null when it is not shown.
    GtkTreePath* PathOf(const QvLVItemOstrap* item) const
    {
        struct Search {
            u32 id;
            GtkTreePath* found;
        } search{item->GetID(), nullptr};
        gtk_tree_model_foreach(
            Model(),
            [](GtkTreeModel* model, GtkTreePath* path, GtkTreeIter* row, gpointer data) -> gboolean {
                auto& s = *static_cast<Search*>(data);
                guint id = 0;
                gtk_tree_model_get(model, row, 0, &id, -1);
                if (id != s.id)
                    return FALSE;
                // The path belongs to the walk and is gone once it ends, so a copy is kept. The
                // caller frees it; gtk_tree_path_free accepts the null of a row that was not
                // found.
                s.found = gtk_tree_path_copy(path);
                return TRUE;
            },
            &search);
        return search.found;
    }

    // Asks whether the row has any child row in the model, as the view does before it draws an
    // expander. For a closed container that child is the placeholder.
    bool HasExpander(const QvLVItemOstrap* item) const
    {
        GtkTreePath* path = PathOf(item);
        GtkTreeIter row;
        const bool has = path != nullptr && gtk_tree_model_get_iter(Model(), &row, path) &&
                         gtk_tree_model_iter_has_child(Model(), &row);
        gtk_tree_path_free(path);
        return has;
    }

    // A user's click in the middle of the item's cell in column.
    bool ClickCell(const QvLVItemOstrap* item, GtkTreeViewColumn* column)
    {
        // Rows are placed once the view has laid them out.
        if (!driver->WaitUntil([] { return !g_main_context_pending(nullptr); }))
            return false;
        GtkTreePath* path = PathOf(item);
        if (path == nullptr)
            return false;
        GdkRectangle cell{};
        gtk_tree_view_get_cell_area(list, path, column, &cell);
        gtk_tree_path_free(path);
        int x = 0;
        int y = 0;
        // The cell area is relative to the part of the view below the headers, while ClickAt takes
        // widget coordinates. Without the conversion the click would land too high by the height
        // of the header.
        gtk_tree_view_convert_bin_window_to_widget_coords(list, cell.x + cell.width / 2, cell.y + cell.height / 2, &x,
                                                          &y);
        return driver->ClickAt(GTK_WIDGET(list), x, y);
    }

    // What the cells of column show for item's row: the renderers' "text"
    // (or null) and whether a pixbuf is set.
    struct Drawn {
        std::string text;
        GdkPixbuf* icon = nullptr;  // owned by the caller when set
    };
    // Has the column load its renderers for the row and reads their properties back, so it sees
    // what would be drawn without looking at pixels. A row that is not shown gives an empty text
    // and no icon.
    Drawn Draw(const QvLVItemOstrap* item, GtkTreeViewColumn* column) const
    {
        Drawn drawn;
        GtkTreePath* path = PathOf(item);
        GtkTreeIter row;
        if (path == nullptr || !gtk_tree_model_get_iter(Model(), &row, path)) {
            gtk_tree_path_free(path);
            return drawn;
        }
        gtk_tree_path_free(path);
        gtk_tree_view_column_cell_set_cell_data(column, Model(), &row, FALSE, FALSE);
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
        for (GList* at = cells; at != nullptr; at = at->next) {
            if (GTK_IS_CELL_RENDERER_PIXBUF(at->data)) {
                // g_object_get adds a reference to the pixbuf, which is why the caller has to
                // release a non-null icon.
                g_object_get(at->data, "pixbuf", &drawn.icon, nullptr);
            } else {
                gchar* text = nullptr;
                g_object_get(at->data, "text", &text, nullptr);
                drawn.text = text != nullptr ? text : "";
                // The text came from g_object_get as a copy, so it is freed here; g_free accepts
                // null.
                g_free(text);
            }
        }
        // The renderers belong to the column; just the list holding them is freed.
        g_list_free(cells);
        return drawn;
    }

    static inline bool displayReady = false;
    static inline std::string displayProblem;
    std::optional<QvWindowTestDriver> driver;
    std::optional<ListWindow> frame;
    QvLVItemOstrap root;
    u32 nextId = 1;
    GtkTreeView* list = nullptr;
    QvListViewStore* store = nullptr;
};

// Follows a three-level tree through opening and closing, by the store's calls and by the user's
// keys. The rows must match the open containers at each step, while the items exist all the time.
TEST_F(ListViewStoreTest, ChildrenShowOnlyOnceTheirContainerOpens)
{
    AddColumns();
    ShowWindow();
    QvLVItemOstrap* top = Add(nullptr, "Top");
    QvLVItemOstrap* middle = Add(top, "Middle");
    QvLVItemOstrap* leaf = Add(middle, "Leaf");
    EXPECT_EQ(Shown(), (std::vector<ShownRow>{{top->GetID(), 0}}));
    EXPECT_TRUE(HasExpander(top)) << "a closed container shows its expander";

    // Added while its container is closed: not shown yet.
    QvLVItemOstrap* second = Add(top, "Second");
    EXPECT_EQ(Shown().size(), 1u);

    ASSERT_TRUE(store->Expand(top->GetID(), true));
    EXPECT_EQ(Shown(), (std::vector<ShownRow>{{top->GetID(), 0}, {middle->GetID(), 1}, {second->GetID(), 1}}));
    EXPECT_TRUE(HasExpander(middle));
    EXPECT_FALSE(HasExpander(second));

    // The user opens the middle row: a click on it, then "+".
    ASSERT_TRUE(ClickCell(middle, Column(1)));
    ASSERT_TRUE(driver->PressKey(GTK_WIDGET(list), GDK_KEY_plus));
    EXPECT_EQ(Shown(), (std::vector<ShownRow>{
                           {top->GetID(), 0}, {middle->GetID(), 1}, {leaf->GetID(), 2}, {second->GetID(), 1}}));

    // A child added to an open container shows at once, in tree order.
    QvLVItemOstrap* before = top->InsertChildBefore(nextId++, second);
    ASSERT_TRUE(store->AddRow(*before));
    EXPECT_EQ(
        Shown(),
        (std::vector<ShownRow>{
            {top->GetID(), 0}, {middle->GetID(), 1}, {leaf->GetID(), 2}, {before->GetID(), 1}, {second->GetID(), 1}}));

    // Closing drops the rows below; opening again shows the children as
    // they are then.
    ASSERT_TRUE(store->Expand(top->GetID(), false));
    // Added behind the closed container, so the reopening below has to read the children afresh.
    // Middle then comes back closed, and leaf is not among the rows although middle was open
    // before.
    QvLVItemOstrap* third = Add(top, "Third");
    EXPECT_EQ(Shown().size(), 1u);
    EXPECT_FALSE(store->IsShown(leaf->GetID()));
    ASSERT_TRUE(store->Expand(top->GetID(), true));
    EXPECT_EQ(
        Shown(),
        (std::vector<ShownRow>{
            {top->GetID(), 0}, {middle->GetID(), 1}, {before->GetID(), 1}, {second->GetID(), 1}, {third->GetID(), 1}}));
    // A row that is not shown does not open.
    EXPECT_FALSE(store->Expand(leaf->GetID(), true));
}

TEST_F(ListViewStoreTest, RemovingARowTakesTheRowsBelowAndTheLastChildTakesTheExpander)
{
    AddColumns();
    ShowWindow();
    QvLVItemOstrap* top = Add(nullptr, "Top");
    QvLVItemOstrap* middle = Add(top, "Middle");
    // Just the id is kept, because the item is destroyed together with middle before the id is
    // used.
    const u32 leafId = Add(middle, "Leaf")->GetID();
    QvLVItemOstrap* closed = Add(nullptr, "Closed");
    QvLVItemOstrap* only = Add(closed, "Only");
    ASSERT_TRUE(store->Expand(top->GetID(), true));
    ASSERT_TRUE(store->Expand(middle->GetID(), true));
    ASSERT_EQ(Shown().size(), 4u);

    // The order matters: the row goes while the item still exists, then the item, and last the
    // parent is refreshed so that it loses its expander.
    store->RemoveRow(middle->GetID());
    ASSERT_TRUE(top->DeleteChild(middle));
    store->UpdateRow(*top);
    EXPECT_EQ(Shown(), (std::vector<ShownRow>{{top->GetID(), 0}, {closed->GetID(), 0}}));
    EXPECT_FALSE(store->IsShown(leafId));

    ASSERT_TRUE(HasExpander(closed));
    // This child never had a row, as its container was closed, so there is no RemoveRow; deleting
    // the item and refreshing the parent is enough.
    ASSERT_TRUE(closed->DeleteChild(only));
    store->UpdateRow(*closed);
    EXPECT_FALSE(HasExpander(closed)) << "no children: no expander";

    store->RemoveAllRows();
    EXPECT_TRUE(Shown().empty());
    EXPECT_FALSE(store->IsShown(top->GetID()));
}

// Mixes selection by the user with selection by the store. The ids come back in the order of the
// rows, whatever order they were selected in.
TEST_F(ListViewStoreTest, SelectionFollowsTheUsersClicksAndKeys)
{
    AddColumns();
    ShowWindow();
    QvLVItemOstrap* first = Add(nullptr, "First");
    QvLVItemOstrap* second = Add(nullptr, "Second");
    QvLVItemOstrap* third = Add(nullptr, "Third");
    QvLVItemOstrap* child = Add(third, "Child");
    ASSERT_TRUE(store->Expand(third->GetID(), true));

    ASSERT_TRUE(ClickCell(second, Column(1)));
    // Shift and Down extend the selection by one row each time: from second to third, then to
    // third's child, which is the next row because third is open.
    ASSERT_TRUE(driver->PressKey(GTK_WIDGET(list), GDK_KEY_Down, GDK_SHIFT_MASK));
    ASSERT_TRUE(driver->PressKey(GTK_WIDGET(list), GDK_KEY_Down, GDK_SHIFT_MASK));
    EXPECT_EQ(store->SelectedIds(), (std::vector<u32>{second->GetID(), third->GetID(), child->GetID()}));

    // Adds to the selection instead of replacing it, so the three rows chosen by keys stay
    // selected.
    ASSERT_TRUE(store->Select(first->GetID(), true));
    EXPECT_EQ(store->SelectedIds(),
              (std::vector<u32>{first->GetID(), second->GetID(), third->GetID(), child->GetID()}));
    ASSERT_TRUE(store->Select(third->GetID(), false));
    EXPECT_EQ(store->SelectedIds(), (std::vector<u32>{first->GetID(), second->GetID(), child->GetID()}));

    store->UnselectAll();
    EXPECT_TRUE(store->SelectedIds().empty());
    // Set on the item alone, with no call to the store, so the store has to ask the item at the
    // moment of selecting. This must hold for Select and for a click alike.
    first->SetSelectable(false);
    EXPECT_FALSE(store->Select(first->GetID(), true)) << "not selectable";
    ASSERT_TRUE(ClickCell(first, Column(1)));
    EXPECT_TRUE(store->SelectedIds().empty()) << "nor by a click";
    EXPECT_FALSE(store->Select(nextId + 5, true)) << "no such row";
}

TEST_F(ListViewStoreTest, HeaderClicksKeepTheTreeOrder)
{
    AddColumns();
    ShowWindow();
    // Sorted neither upwards nor downwards, so a sort in either direction would change the rows.
    for (const char* name : {"delta", "alpha", "charlie", "bravo"})
        Add(nullptr, name);
    const std::vector<ShownRow> before = Shown();
    for (int position = 0; position < 3; ++position) {
        ASSERT_TRUE(driver->Click(gtk_tree_view_column_get_button(Column(position))));
        // Clicked a second time because a sortable column turns its direction round on the next
        // click, and both directions have to leave the order alone.
        ASSERT_TRUE(driver->Click(gtk_tree_view_column_get_button(Column(position))));
        EXPECT_EQ(Shown(), before) << "column " << position;
    }
}

TEST_F(ListViewStoreTest, CellsShowTheItemsTextsAndRegisteredIcons)
{
    const QvTempFolder folder;
    const std::string file = folder.Path() + "/Lvic.png";
    GdkPixbuf* red = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    // The value reads as red, green, blue, alpha: opaque red, which the pixel checks below look
    // for.
    gdk_pixbuf_fill(red, 0xFF0000FFu);
    ASSERT_TRUE(gdk_pixbuf_save(red, file.c_str(), "png", nullptr, nullptr));
    g_object_unref(red);
    const u32 type = QvFourCC("Lvic");
    ASSERT_TRUE(QvIconRegistry::Instance().Register(PzDialog::GetCreatorCode(), type, file));

    AddColumns();
    ShowWindow();
    // The angle brackets must appear as typed, which shows that the text is not read as markup;
    // the umlaut checks that UTF-8 passes through.
    QvLVItemOstrap* item = Add(nullptr, "Zerrwürfel <b>");
    QvLVItemOstrap::CELL cell;
    cell.mask = kQvCellIcon;
    cell.iconType = type;
    item->SetCell(kName, cell);
    // The record is used again with its icon type still set; the mask keeps the icon out of the
    // version cell.
    cell.mask = kQvCellText;
    cell.text = "1.2.0";
    item->SetCell(kVersion, cell);
    store->UpdateRow(*item);

    Drawn name = Draw(item, Column(0));
    EXPECT_EQ(name.text, "Zerrwürfel <b>");
    ASSERT_NE(name.icon, nullptr);
    // The file is 32 pixels wide, so a width of 16 shows that the icon was scaled for the list.
    EXPECT_EQ(gdk_pixbuf_get_width(name.icon), 16);
    const guchar* pixel = gdk_pixbuf_get_pixels(name.icon);
    EXPECT_EQ(pixel[0], 0xFF);
    EXPECT_EQ(pixel[1], 0x00);
    g_object_unref(name.icon);
    EXPECT_EQ(Draw(item, Column(1)).text, "1.2.0");

    // An item without the icon or cell: nothing drawn.
    QvLVItemOstrap* plain = Add(nullptr, "Plain");
    Drawn none = Draw(plain, Column(0));
    EXPECT_EQ(none.icon, nullptr);
    EXPECT_EQ(Draw(plain, Column(1)).text, "");
    // The registry is shared by the whole process, so the icon is taken out again to keep it away
    // from later tests.
    QvIconRegistry::Instance().Unregister(PzDialog::GetCreatorCode(), type);
}

TEST_F(ListViewStoreTest, APopupCellChosenByTheUserStoresTheValueAndRedrawsTheRow)
{
    AddColumns();
    ShowWindow();
    QvLVMenu menu;
    menu.AddItem("Clean");
    menu.AddItem("Crunch");
    menu.AddItem("Lead");
    QvLVItemOstrap* item = Add(nullptr, "Amp");
    QvLVItemOstrap::CELL choice;
    choice.mask = kQvCellMenu | kQvCellValue;
    choice.menu = &menu;
    // The value is the position in the menu counted from 1, so 1 stands for "Clean" and the 2
    // expected at the end for "Crunch".
    choice.value = 1;
    item->SetCell(kChoice, choice);
    store->UpdateRow(*item);
    EXPECT_EQ(Draw(item, Column(2)).text, "Clean");

    int refreshed = 0;
    // Connected after the first UpdateRow, so the count starts at the user's choice and not at the
    // test's own refresh.
    const gulong onChanged = g_signal_connect(Model(), "row-changed",
                                              G_CALLBACK(+[](GtkTreeModel*, GtkTreePath*, GtkTreeIter*,
                                                             gpointer count) { ++*static_cast<int*>(count); }),
                                              &refreshed);
    // The user makes the row current, clicks the cell (its menu opens),
    // steps to the next item and chooses it.
    ASSERT_TRUE(ClickCell(item, Column(1)));
    ASSERT_TRUE(ClickCell(item, Column(2)));
    GtkWidget* editor = nullptr;
    // The popup's editor is created after the click, so the test waits until the focus lies inside
    // a combo box. The focus can be null in between, hence the check before asking for the
    // ancestor.
    ASSERT_TRUE(driver->WaitUntil([&] {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(frame->window));
        editor = focus != nullptr ? gtk_widget_get_ancestor(focus, GTK_TYPE_COMBO_BOX) : nullptr;
        return editor != nullptr;
    })) << (gtk_window_get_focus(GTK_WINDOW(frame->window))
                ? G_OBJECT_TYPE_NAME(gtk_window_get_focus(GTK_WINDOW(frame->window)))
                : "none");
    // The keys go to the window (the open menu takes them); the list stays
    // while the editor goes with the choice.
    ASSERT_TRUE(driver->PressKey(GTK_WIDGET(list), GDK_KEY_Down));
    ASSERT_TRUE(driver->PressKey(GTK_WIDGET(list), GDK_KEY_Return));
    ASSERT_TRUE(driver->WaitUntil([&] { return refreshed > 0; }));
    // The handler writes to a local variable and the model outlives this function, so it has to be
    // disconnected before the test returns.
    g_signal_handler_disconnect(Model(), onChanged);

    QvLVItemOstrap::CELL stored;
    stored.mask = kQvCellValue;
    item->GetCell(kChoice, stored);
    EXPECT_EQ(stored.value, 2);
    EXPECT_EQ(Draw(item, Column(2)).text, "Crunch");
}

TEST_F(ListViewStoreTest, ColumnWidthsAreSharesOfTheListLessSeventy)
{
    ShowWindow();
    // Read after the window is shown, so the columns share the width the list really got, which
    // may be more than the 500 asked for.
    const int width = gtk_widget_get_allocated_width(frame->scrolled);
    ASSERT_GE(width, 500);
    AddColumns();
    const int percents[] = {50, 20, 25};
    for (int position = 0; position < 3; ++position) {
        // Integer division drops the remainder: at a width of 500 the shares of 430 are 215, 86
        // and 107, the last cut from 107.5.
        const int expected = (width - 70) * percents[position] / 100;
        EXPECT_EQ(gtk_tree_view_column_get_min_width(Column(position)), expected) << position;
        // The least and the greatest width are equal, which fixes the column at its share.
        EXPECT_EQ(gtk_tree_view_column_get_max_width(Column(position)), expected) << position;
    }
    EXPECT_EQ(store->ColumnCount(), 3u);
}

// The window is never shown here, so there is no allocated width and the size asked for takes its
// place: 470 at 50 percent gives 200. A list of 60 is below the 70 set aside and gets 0 instead of
// a negative width.
TEST(ListViewStoreLoneTest, BeforeItShowsTheListsRequestGivesTheWidthAndANarrowListNone)
{
    std::string problem;
    if (!QvStartTestDisplay(&problem))
        GTEST_SKIP() << problem;
    struct Case {
        int listWidth;
        u32 percent;
        int width;
    };
    const Case cases[] = {{470, 50, 200}, {470, 100, 400}, {60, 50, 0}, {20, 100, 0}};
    for (const Case& c : cases) {
        ListWindow lone(c.listWidth);
        QvListViewStore& store = QvListViewStore::Install(GTK_TREE_VIEW(lone.list), &FindTestItem);
        store.AddColumn(0, "Name", 0, kName, c.percent, 0);
        GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(lone.list), 0);
        EXPECT_EQ(gtk_tree_view_column_get_min_width(column), c.width) << c.listWidth << " at " << c.percent;
        EXPECT_EQ(gtk_tree_view_column_get_max_width(column), c.width) << c.listWidth << " at " << c.percent;
    }
}

// The column added first carries the triangles unless its flags refuse them. What counts is being
// added first, not standing first.
TEST(ListViewStoreLoneTest, AFirstColumnShowsTheDisclosureTrianglesUnlessFlagged)
{
    std::string problem;
    if (!QvStartTestDisplay(&problem))
        GTEST_SKIP() << problem;
    struct Case {
        const char* name;
        u32 firstFlags;
        u32 firstPosition;
        bool firstIsExpander;
    };
    const Case cases[] = {
        {"plain", 0x0, 0, true},
        {"flagged", kQvListColumnNoDisclosure, 0, false},
        {"icon and text, flagged", 0x203, 0, false},
        {"first of none, asked for at 1", 0x0, 1, true},
    };
    for (const Case& c : cases) {
        ListWindow lone(400);
        QvListViewStore& store = QvListViewStore::Install(GTK_TREE_VIEW(lone.list), &FindTestItem);
        // A second Install on the same list has to return the store already there; a new one would
        // lose its columns and rows.
        EXPECT_EQ(&QvListViewStore::Install(GTK_TREE_VIEW(lone.list), &FindTestItem), &store) << "installed once";
        store.AddColumn(c.firstPosition, "First", 0, kName, 50, c.firstFlags);
        // Put in front of the first column when that one was asked for at 1, so in the last case
        // the triangles have to stay with a column that is no longer leftmost. Its own flag keeps
        // it from taking them.
        store.AddColumn(c.firstPosition == 0 ? 1 : 0, "Second", 0, kVersion, 50, kQvListColumnNoDisclosure);
        GtkTreeView* tree = GTK_TREE_VIEW(lone.list);
        GtkTreeViewColumn* first = nullptr;
        for (int position = 0; position < 2; ++position) {
            // The columns are told apart by their header, whose last child is the label, because
            // their positions differ from case to case.
            const gchar* title = gtk_label_get_text(
                GTK_LABEL(g_list_last(gtk_container_get_children(GTK_CONTAINER(
                                          gtk_tree_view_column_get_widget(gtk_tree_view_get_column(tree, position)))))
                              ->data));
            if (std::string(title) == "First")
                first = gtk_tree_view_get_column(tree, position);
        }
        ASSERT_NE(first, nullptr) << c.name;
        EXPECT_EQ(gtk_tree_view_get_expander_column(tree) == first, c.firstIsExpander) << c.name;
        EXPECT_EQ(store.ColumnCount(), 2u);
    }
}

}  // namespace
