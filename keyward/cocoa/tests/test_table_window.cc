// The table adapter on a real window: the table messages one after another,
// column identifiers, images from the bundle, the user's selection and the
// table's state across runs. The window TestTable holds the table (tag 5),
// with one column and a model of its own that the adapter drops.
#include "PzDialog.h"
#include "QvBundle.h"
#include "QvDialog.h"
#include "QvDialogCodes.h"
#include "QvDlgCtrlMessages.h"
#include "QvDlgImplCocoa.h"
#include "QvTempFolder.h"
#include "QvTestDisplay.h"
#include "QvUiThread.h"
#include "QvWindowTestDriver.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr u32 kTableTag = 5;
using Msg = QvListViewMsg;

// One recorded OnControlChange call. The defaulted equality lets a test compare whole vectors, so
// a report too many fails as surely as one that is missing.
struct Change {
    u32 id;
    bool byUser;
    bool operator==(const Change&) const = default;
};

// Runs TestTable and talks to its table through the tag. The control is looked up anew on each
// call and no pointer to it is kept here, so the same helpers work in a second run of the same
// dialog object.
class TableDialog : public QvDialog {
public:
    TableDialog() : QvDialog(QvDlgImplCocoa::Make, const_cast<char*>(QV_COCOA_TEST_DIALOGS_DIR), "TestTable", nullptr)
    {
    }

    // Records reports of both kinds, the user's and the program's, so that a test can demand an
    // empty list after messages sent by code.
    void OnControlChange(u32 id, bool byUser) override { changes.push_back({id, byUser}); }

    // Answers what the adapter answers. Depending on the message, 0 can mean success, a count of
    // zero or row 0, and -1 can mean a refusal or simply a row not found; LastError tells the last
    // two apart.
    i32 Send(u32 message, i32 a = 0, i32 b = 0, float x = 0, void* p = nullptr)
    {
        return GetSafeControl(kTableTag).SendMsg(message, a, b, x, 0, p, nullptr);
    }
    QvResult LastError() { return GetSafeControl(kTableTag).GetLastError(); }
    // A borrowed pointer. A test that still needs the widget after EndDlg takes a reference of its
    // own first.
    GtkTreeView* Table() { return GTK_TREE_VIEW(GetSafeControl(kTableTag).GetCtrlRef()); }

    std::vector<Change> changes;
};

// What the view shows in a cell: its renderer's text, or "<image WxH>".
std::string ShownCell(GtkTreeView* table, i32 column, i32 row)
{
    GtkTreeViewColumn* viewColumn = gtk_tree_view_get_column(table, column);
    GtkTreeModel* model = gtk_tree_view_get_model(table);
    GtkTreeIter iter;
    // A column or row outside the table gives a text of its own, so a wrong index in a test shows
    // up as a failed comparison and not as a crash.
    if (viewColumn == nullptr || !gtk_tree_model_iter_nth_child(model, &iter, nullptr, row))
        return "<no cell>";
    // One renderer serves all rows of its column and holds the values of the row loaded last.
    // Without this call the properties read below could belong to another row.
    gtk_tree_view_column_cell_set_cell_data(viewColumn, model, &iter, FALSE, FALSE);
    // The caller owns the list but not the renderers in it, so the renderer stays valid after the
    // list is freed. Only the first renderer of the column is looked at.
    GList* renderers = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(viewColumn));
    GtkCellRenderer* renderer = GTK_CELL_RENDERER(renderers->data);
    g_list_free(renderers);
    if (GTK_IS_CELL_RENDERER_PIXBUF(renderer)) {
        GdkPixbuf* image = nullptr;
        // g_object_get hands out a new reference to the pixbuf, which is given back below once the
        // size has been read.
        g_object_get(renderer, "pixbuf", &image, nullptr);
        if (image == nullptr)
            return "<no image>";
        const std::string shown = "<image " + std::to_string(gdk_pixbuf_get_width(image)) + "x" +
                                  std::to_string(gdk_pixbuf_get_height(image)) + ">";
        g_object_unref(image);
        return shown;
    }
    gchar* text = nullptr;
    g_object_get(renderer, "text", &text, nullptr);
    // A null text is kept apart from an empty one: the tests expect "" for a cell that was never
    // set.
    std::string shown = text != nullptr ? text : "<null>";
    g_free(text);
    return shown;
}

std::vector<std::string> ColumnTitles(GtkTreeView* table)
{
    std::vector<std::string> titles;
    for (guint index = 0; index < gtk_tree_view_get_n_columns(table); ++index)
        titles.emplace_back(gtk_tree_view_column_get_title(gtk_tree_view_get_column(table, int(index))));
    return titles;
}

class TableWindowTest : public ::testing::Test {
protected:
    // The order matters: the display comes first, then the UI thread, the driver, the bundle with
    // its image, PzDialog and last the dialog. A skip or a failed assertion returns at once and
    // leaves the later members empty, which TearDown allows for.
    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        ASSERT_TRUE(QvUiThread::Start());
        driver.emplace();
        const std::string resources = bundleFolder.Path() + "/Kw.app/Contents/Resources";
        ASSERT_EQ(g_mkdir_with_parents(resources.c_str(), 0700), 0);
        // The size of 16 by 12 is what ShownCell later reports as "<image 16x12>", easily told
        // from the "<image 1x1>" of a cell without an image.
        GdkPixbuf* flag = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 12);
        gdk_pixbuf_fill(flag, 0x2080C0FF);
        ASSERT_TRUE(gdk_pixbuf_save(flag, (resources + "/Flag.png").c_str(), "png", nullptr, nullptr));
        g_object_unref(flag);
        bundle = QvBundle::Open((bundleFolder.Path() + "/Kw.app").c_str());
        ASSERT_NE(bundle, nullptr);
        // Init receives a bare pointer. The bundle member outlives its use, because members are
        // destroyed only after TearDown has called Terminate.
        ASSERT_EQ(PzDialog::Init(bundle.get(), nullptr, nullptr), kQvOK);
        dialog = std::make_unique<TableDialog>();
        ASSERT_EQ(dialog->DoModeless(true), kQvOK);
    }

    // GoogleTest calls this after a skipped or failed SetUp too, hence the null checks. The dialog
    // is ended and destroyed before PzDialog is terminated.
    void TearDown() override
    {
        if (dialog != nullptr) {
            dialog->EndDlg(kQvDlgResultCancel);
            dialog.reset();
        }
        if (bundle != nullptr)
            static_cast<void>(PzDialog::Terminate());
    }

    // Columns "Name" (text) and "Icon" (image), and rows carrying tags[0..count).
    void Fill(int count)
    {
        // Index -1 appends, so on an empty table "Name" becomes column 0 and "Icon" column 1. A
        // failed ASSERT here leaves only Fill; the calling test goes on.
        ASSERT_EQ(dialog->Send(Msg::kInsertColumn, -1, 0, 120, const_cast<char*>("Name")), 0);
        ASSERT_EQ(dialog->Send(Msg::kInsertColumn, -1, Msg::kColumnIcon, 40, const_cast<char*>("Icon")), 0);
        // The count may be 8 at most, the size of tags. Fill(2) gives the rows "Device 0" and
        // "Device 1" with &tags[0] and &tags[1] as their data.
        for (int row = 0; row < count; ++row) {
            const std::string text = "Device " + std::to_string(row);
            ASSERT_EQ(dialog->Send(Msg::kInsertRow, row, 0, 0, &tags[row]), 0);
            // The string lives for one pass of the loop only, yet tests read the cell after Fill
            // has returned.
            ASSERT_EQ(dialog->Send(Msg::kSetCellText, row, 0, 0, const_cast<char*>(text.c_str())), 0);
        }
    }

    // Saves the window once the headers of the columns are laid out.
    void SaveScreenshot(const char* name)
    {
        GtkTreeView* table = dialog->Table();
        // GTK gives a widget an allocation of 1 by 1 until its first layout, so a header button
        // larger than that shows that the columns have been laid out.
        EXPECT_TRUE(driver->WaitUntil([table] {
            GtkTreeViewColumn* first = gtk_tree_view_get_column(table, 0);
            return first != nullptr && gtk_widget_get_allocated_width(gtk_tree_view_column_get_button(first)) > 1 &&
                   gtk_widget_get_allocated_height(gtk_tree_view_column_get_button(first)) > 1;
        }));
        EXPECT_FALSE(driver->SaveScreenshot(GTK_WINDOW(dialog->GetWndRef()), name).empty());
    }

    // Optional because the driver is made only once the display and the UI thread are up.
    std::optional<QvWindowTestDriver> driver;
    // Declared before the bundle and the dialog, and so destroyed after them: the files stay on
    // disk as long as either object exists.
    QvTempFolder bundleFolder;
    std::unique_ptr<QvBundle> bundle;
    std::unique_ptr<TableDialog> dialog;
    // Only the addresses matter, as row data that differs from row to row; the numbers are not
    // read.
    int tags[8] = {};
};

// The steps share one table, and each starts from what the earlier ones left: the columns go from
// 0 to 3, 2 and 0, the rows from 0 to 2, 1 and 0. A step added or moved in between can change the
// indices and counts expected after it.
TEST_F(TableWindowTest, MessagesOneToFifteen)
{
    GtkTreeView* table = dialog->Table();
    int a = 0;
    int b = 0;
    int c = 0;
    // Starts as an address that neither row holds when row data is first asked for, so both later
    // results, &b and then null, are visible changes.
    void* stored = &c;
    // No row index is ever -7, so an untouched buffer can be recognised after an empty selection
    // has been copied.
    i32 selection[4] = {-7, -7, -7, -7};
    // Both the answer and the error are compared because they tell different things: a row not
    // found answers -1 with kQvOK, while a column outside answers -1 with an error.
    struct Step {
        const char* what;
        u32 message;
        i32 a;
        i32 b;
        float x;
        void* p;
        i32 answer;
        QvResult error;
        std::function<void()> check;
    };
    const auto text = [](const char* value) { return const_cast<char*>(value); };
    // Widths are cut and not rounded: 80.9 gives 80 and 99.7 gives 99, while 0 is raised to 16.
    // Rows and columns differ outside their range: a row index past the end is answered with 0 and
    // changes nothing, a column index there is refused with -1.
    const Step steps[] = {
        {"no column of the file is left", Msg::kGetColumnCount, 0, 0, 0, nullptr, 0, kQvOK, nullptr},
        {"text column", Msg::kInsertColumn, 0, 0, 80.9F, text("Name"), 0, kQvOK,
         [&] { EXPECT_EQ(gtk_tree_view_column_get_fixed_width(gtk_tree_view_get_column(table, 0)), 80); }},
        {"right-aligned image column appended", Msg::kInsertColumn, 1, Msg::kColumnIcon | 0x200, 30, text("Icon"), 0,
         kQvOK, [&] { EXPECT_FLOAT_EQ(gtk_tree_view_column_get_alignment(gtk_tree_view_get_column(table, 1)), 1); }},
        {"past the last column", Msg::kInsertColumn, 3, 0, 50, text("Late"), -1, kQvErrCtrlRefused, nullptr},
        {"centred column at 0 becomes first", Msg::kInsertColumn, 0, 0x100, 60, text("Först %d"), 0, kQvOK,
         [&] {
             // Inserting at 0 moves "Name" to 1 and "Icon" to 2, the indices used by the steps
             // that follow. The "%d" has to arrive as it stands.
             EXPECT_EQ(ColumnTitles(table), (std::vector<std::string>{"Först %d", "Name", "Icon"}));
             EXPECT_FLOAT_EQ(gtk_tree_view_column_get_alignment(gtk_tree_view_get_column(table, 0)), 0.5F);
         }},
        {"column count", Msg::kGetColumnCount, 0, 0, 0, nullptr, 3, kQvOK, nullptr},
        {"kind of a text column", Msg::kGetColumnKind, 1, 0, 0, nullptr, 0, kQvOK, nullptr},
        {"kind of the image column", Msg::kGetColumnKind, 2, 0, 0, nullptr, 1, kQvOK, nullptr},
        {"kind past the columns", Msg::kGetColumnKind, 3, 0, 0, nullptr, -1, kQvErrCtrlRefused, nullptr},
        {"width", Msg::kSetColumnWidth, 1, 0, 99.7F, nullptr, 0, kQvOK,
         [&] { EXPECT_EQ(gtk_tree_view_column_get_fixed_width(gtk_tree_view_get_column(table, 1)), 99); }},
        {"width too narrow for a header", Msg::kSetColumnWidth, 0, 0, 0, nullptr, 0, kQvOK,
         [&] { EXPECT_EQ(gtk_tree_view_column_get_fixed_width(gtk_tree_view_get_column(table, 0)), 16); }},
        {"width past the columns", Msg::kSetColumnWidth, 3, 0, 10, nullptr, -1, kQvErrCtrlRefused, nullptr},
        {"title", Msg::kSetColumnTitle, 1, 0, 0, text("Device"), 0, kQvOK,
         [&] { EXPECT_EQ(ColumnTitles(table)[1], "Device"); }},
        {"title past the columns", Msg::kSetColumnTitle, -1, 0, 0, text("x"), -1, kQvErrCtrlRefused, nullptr},
        {"first row", Msg::kInsertRow, 0, 0, 0, &a, 0, kQvOK, nullptr},
        {"row at the row count appends", Msg::kInsertRow, 1, 0, 0, &b, 0, kQvOK, nullptr},
        {"row past the count: nothing, yet answered", Msg::kInsertRow, 3, 0, 0, &c, 0, kQvOK, nullptr},
        {"row count", Msg::kGetRowCount, 0, 0, 0, nullptr, 2, kQvOK,
         [&] { EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_tree_view_get_model(table), nullptr), 2); }},
        {"row data", Msg::kGetRowData, 1, 0, 0, &stored, 0, kQvOK, [&] { EXPECT_EQ(stored, &b); }},
        {"row data outside", Msg::kGetRowData, 2, 0, 0, &stored, 0, kQvOK, [&] { EXPECT_EQ(stored, nullptr); }},
        {"row data without a place", Msg::kGetRowData, 0, 0, 0, nullptr, 0, kQvOK, nullptr},
        {"replace row data", Msg::kSetRowData, 0, 0, 0, &c, 0, kQvOK, nullptr},
        {"find replaced", Msg::kFindRow, 0, 0, 0, &c, 0, kQvOK, nullptr},
        {"find gone", Msg::kFindRow, 0, 0, 0, &a, -1, kQvOK, nullptr},
        {"text cell", Msg::kSetCellText, 1, 1, 0, text("Gerät <b>%s</b>"), 0, kQvOK,
         [&] {
             // Neither the markup nor the "%s" is interpreted. The other row of the column was
             // never set and shows an empty text.
             EXPECT_EQ(ShownCell(table, 1, 1), "Gerät <b>%s</b>");
             EXPECT_EQ(ShownCell(table, 1, 0), "");
         }},
        {"image cell by name", Msg::kSetCellText, 0, 2, 0, text("Flag"), 0, kQvOK,
         [&] {
             // The name "Flag" leads to Flag.png in the bundle's resources. Row 1 has no image yet
             // and shows the 1 by 1 one.
             EXPECT_EQ(ShownCell(table, 2, 0), "<image 16x12>");
             EXPECT_EQ(ShownCell(table, 2, 1), "<image 1x1>");
         }},
        {"unknown image", Msg::kSetCellText, 1, 2, 0, text("NoSuchImage"), -1, kQvErrCtrlStore,
         [&] { EXPECT_EQ(ShownCell(table, 2, 1), "<image 1x1>"); }},
        {"image name leaving the bundle", Msg::kSetCellText, 1, 2, 0, text("../Flag"), -1, kQvErrCtrlStore, nullptr},
        {"cell past the columns", Msg::kSetCellText, 0, 3, 0, text("x"), -1, kQvErrCtrlStore, nullptr},
        {"cell past the rows is ignored", Msg::kSetCellText, 2, 1, 0, text("x"), 0, kQvOK, nullptr},
        {"nothing selected", Msg::kGetSelectedCount, 0, 0, 0, nullptr, 0, kQvOK, nullptr},
        {"empty selection copied", Msg::kGetSelection, 0, 0, 0, selection, 0, kQvOK,
         [&] { EXPECT_EQ(selection[0], -7); }},
        {"delete row past the table", Msg::kDeleteRow, 2, 0, 0, nullptr, 0, kQvOK,
         [&] { EXPECT_EQ(dialog->Send(Msg::kGetRowCount), 2); }},
        {"delete first row", Msg::kDeleteRow, 0, 0, 0, nullptr, 0, kQvOK,
         [&] {
             // The 0 expected here is a row index: the row with &b has moved up from 1 to 0 and
             // brought its cell text along.
             EXPECT_EQ(dialog->Send(Msg::kFindRow, 0, 0, 0, &b), 0);
             EXPECT_EQ(ShownCell(table, 1, 0), "Gerät <b>%s</b>");
         }},
        {"delete all rows", Msg::kDeleteRow, -1, 0, 0, nullptr, 0, kQvOK,
         [&] { EXPECT_EQ(dialog->Send(Msg::kGetRowCount), 0); }},
        {"delete column past the columns", Msg::kDeleteColumn, 3, 0, 0, nullptr, -1, kQvErrCtrlRefused, nullptr},
        {"delete first column", Msg::kDeleteColumn, 0, 0, 0, nullptr, 0, kQvOK,
         [&] {
             EXPECT_EQ(ColumnTitles(table), (std::vector<std::string>{"Device", "Icon"}));
         }},
        {"delete all columns", Msg::kDeleteColumn, -1, 0, 0, nullptr, 0, kQvOK,
         [&] { EXPECT_EQ(dialog->Send(Msg::kGetColumnCount), 0); }},
        {"unknown message", 16, 0, 0, 0, nullptr, -1, kQvErrCtrlNotSupported, nullptr},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(dialog->Send(step.message, step.a, step.b, step.x, step.p), step.answer) << step.what;
        // Read before the step's check runs, since some checks send messages of their own, and the
        // error belongs to the message sent last.
        EXPECT_EQ(dialog->LastError(), step.error) << step.what;
        // A step given nullptr holds an empty function, which tests as false.
        if (step.check)
            step.check();
    }
    // No step was the user's doing, so not even the deletions may have reported a change.
    EXPECT_TRUE(dialog->changes.empty());
}

// Cells must belong to a column and not to its position. If a new column took over the identifier
// of a deleted one, it would show that column's leftover cells, here "old".
TEST_F(TableWindowTest, ColumnsNeverTakeAnIdentifierAgain)
{
    GtkTreeView* table = dialog->Table();
    Fill(2);
    // The message takes the row before the column, ShownCell the column before the row.
    ASSERT_EQ(dialog->Send(Msg::kSetCellText, 0, 0, 0, const_cast<char*>("old")), 0);
    // Deleted and added again: the old column's cells are gone.
    ASSERT_EQ(dialog->Send(Msg::kDeleteColumn, 0), 0);
    ASSERT_EQ(dialog->Send(Msg::kInsertColumn, 0, 0, 100, const_cast<char*>("Again")), 0);
    EXPECT_EQ(ShownCell(table, 0, 0), "");
    // "Icon" is back at index 1, after moving to 0 with the deletion and up again with the
    // insertion.
    EXPECT_EQ(ShownCell(table, 1, 0), "<image 1x1>");
    // A column at 0 after others: its own cells, the others keep theirs.
    ASSERT_EQ(dialog->Send(Msg::kSetCellText, 1, 0, 0, const_cast<char*>("again")), 0);
    ASSERT_EQ(dialog->Send(Msg::kInsertColumn, 0, 0, 100, const_cast<char*>("Front")), 0);
    EXPECT_EQ(ShownCell(table, 0, 1), "");
    EXPECT_EQ(ShownCell(table, 1, 1), "again");
    // With "Front" and "Again" before it, the image column now stands at 2 and is still of kind 1.
    EXPECT_EQ(dialog->Send(Msg::kGetColumnKind, 2), 1);
    SaveScreenshot("TestTable-filled");
}

TEST_F(TableWindowTest, UserSelectionIsReportedAndComesBackAscending)
{
    Fill(6);
    GtkTreeView* table = dialog->Table();
    ASSERT_TRUE(driver->SelectItem(GTK_WIDGET(table), 4));
    // One selection by the user gives exactly one report, marked as the user's.
    EXPECT_EQ(dialog->changes, (std::vector<Change>{{kTableTag, true}}));
    // Shift and the up arrow take two rows above into the selection.
    ASSERT_TRUE(driver->PressKey(GTK_WIDGET(table), GDK_KEY_Up, GDK_SHIFT_MASK));
    ASSERT_TRUE(driver->PressKey(GTK_WIDGET(table), GDK_KEY_Up, GDK_SHIFT_MASK));
    ASSERT_EQ(dialog->Send(Msg::kGetSelectedCount), 3);
    // The message gets no buffer size, so the buffer must have room for the count asked for just
    // before.
    i32 rows[3] = {};
    EXPECT_EQ(dialog->Send(Msg::kGetSelection, 0, 0, 0, rows), 0);
    // The rows were selected in the order 4, 3, 2 but come back ascending.
    EXPECT_EQ(std::vector<i32>(rows, rows + 3), (std::vector<i32>{2, 3, 4}));
    SaveScreenshot("TestTable-selected");

    // The program's changes to the rows move the selection without a report.
    dialog->changes.clear();
    // Of the selected rows 2, 3 and 4 the middle one goes, which leaves 2 and 3; the row inserted
    // at 0 then pushes them to 3 and 4.
    ASSERT_EQ(dialog->Send(Msg::kDeleteRow, 3), 0);
    // Fill(6) used tags 0 to 5, so this row's data is not shared with another row.
    ASSERT_EQ(dialog->Send(Msg::kInsertRow, 0, 0, 0, &tags[7]), 0);
    EXPECT_TRUE(dialog->changes.empty());
    ASSERT_EQ(dialog->Send(Msg::kGetSelectedCount), 2);
    EXPECT_EQ(dialog->Send(Msg::kGetSelection, 0, 0, 0, rows), 0);
    // Only the first two entries are compared, as the selection now has two rows; the third is
    // left from the earlier call.
    EXPECT_EQ(std::vector<i32>(rows, rows + 2), (std::vector<i32>{3, 4}));
    ASSERT_EQ(dialog->Send(Msg::kDeleteRow, -1), 0);
    EXPECT_EQ(dialog->Send(Msg::kGetSelectedCount), 0);
    EXPECT_TRUE(dialog->changes.empty());
}

TEST_F(TableWindowTest, HidingTakesTheScrolledWindowAlong)
{
    Fill(1);
    IQvDlgCtrl& control = dialog->GetSafeControl(kTableTag);
    // The scrolled window is a widget of its own around the table, found by its name and not
    // through the control.
    GtkWidget* scroll = driver->FindControl(GTK_WINDOW(dialog->GetWndRef()), "TestTable.scroll");
    ASSERT_NE(scroll, nullptr);
    control.Show(false);
    EXPECT_FALSE(control.IsVisible());
    // This reads the widget's own visible flag, so it shows that the scrolled window itself was
    // hidden and not just the table inside it.
    EXPECT_FALSE(gtk_widget_get_visible(scroll));
    control.Show(true);
    EXPECT_TRUE(control.IsVisible());
    EXPECT_TRUE(gtk_widget_get_visible(scroll));
}

TEST_F(TableWindowTest, EachRunStartsWithAnEmptyTable)
{
    Fill(3);
    GtkTreeView* table = dialog->Table();
    // The reference keeps the widget alive past EndDlg, so that its model and columns can still be
    // looked at.
    g_object_ref(table);
    dialog->EndDlg(kQvDlgResultOK);
    // The adapter took its model and columns along.
    EXPECT_EQ(gtk_tree_view_get_model(table), nullptr);
    EXPECT_EQ(gtk_tree_view_get_n_columns(table), 0u);
    g_object_unref(table);

    // The same dialog object runs a second time. Nothing of the first run's three rows and two
    // columns may come back, and Fill must work as it did on a new table.
    ASSERT_EQ(dialog->DoModeless(true), kQvOK);
    EXPECT_EQ(dialog->Send(Msg::kGetColumnCount), 0);
    EXPECT_EQ(dialog->Send(Msg::kGetRowCount), 0);
    Fill(1);
    // The table is asked for again, because the pointer taken above belongs to the run that has
    // ended.
    EXPECT_EQ(ShownCell(dialog->Table(), 0, 0), "Device 0");
}

}  // namespace
