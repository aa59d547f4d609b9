// The list-view wrapper on the wrapper demo window ("XWRP"): a three-level
// tree with the user's selection, program changes that raise no events, a
// temporary wrapper beside the long-lived one, and an unattached wrapper.
#include "QvDialogCodes.h"
#include "QvDialogWindowTest.h"
#include "QvDlgCtrl_ListView.h"
#include "QvLVMenu.h"
#include "QvOstrapDialog.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Drives QvDlgCtrl_ListView from both sides: tests change it through its own calls or through
// simulated input, then compare its answers with the GTK model and with what the window recorded.
// The fixture shows a WrapperWindow, gives it the focus, attaches the wrapper to its list and adds
// three columns before a test body runs. ShownIds and FirstRowName look beneath the wrapper, at
// the model's rows and the rendered text. The literal id lists rely on ids counting up from 1 in
// the order items are added. The last test works without a window.
constexpr u32 kSignature = QvFourCC("XWRP");
constexpr u32 kListNumber = 16;
constexpr u32 kCheckBoxNumber = 3;
// These codes tie cells to columns: UpdateItem and GetCell name a cell by the same code that
// AddColumn was given, not by the column's position.
constexpr u32 kName = QvFourCC("ITEM");
constexpr u32 kVersion = QvFourCC("INST");
constexpr u32 kChoice = QvFourCC("CHOI");

// The wrapper demo window, recording the ids of the events it receives.
class WrapperWindow : public QvOstrapDialog {
public:
    WrapperWindow() : QvOstrapDialog(nullptr, "WrapperDemo", kSignature, nullptr) {}

    QvResult OnDlgEvent(const QvEVENT& event) override
    {
        ids.push_back(event.id);
        return kQvOK;
    }

    bool HandleCarbonEvent(const QvPlatformEvent& event) override
    {
        // The selection is read inside the handler, not after the input has finished, so each
        // entry holds what the window would see at the moment of the hit. A selection set too late
        // would show up here as the old row.
        if (event.type == QvPlatformEvents::kControlHit && event.controlNumber == kListNumber)
            listHits.push_back(QvWindowTestDriver::SelectedRows(event.control));
        return false;
    }

    int ControlEvents() const { return int(std::count(ids.begin(), ids.end(), kQvEventControlUsed)); }

    std::vector<std::string> listHits;  // the list's selected rows as each of its hits found them

private:
    std::vector<u32> ids;
};

std::vector<u32> IdsOf(const QvArray<QvLVItemOstrap*>& items)
{
    std::vector<u32> ids;
    // Get hands back a pointer to the array's slot, and the slot holds an item pointer, hence the
    // double dereference.
    for (u32 i = 0; i < items.GetCount(); ++i)
        ids.push_back((*items.Get(i))->GetID());
    return ids;
}

QvLVItemOstrap::CELL TextCell(const char* text)
{
    QvLVItemOstrap::CELL cell;
    // The mask names the fields of the cell that count, so text set without kQvCellText would not
    // be announced to the wrapper. Callers here keep the string alive until UpdateItem has
    // returned.
    cell.mask = kQvCellText;
    cell.text = text;
    return cell;
}

class ListViewWrapperTest : public QvDialogWindowTest {
protected:
    void SetUp() override
    {
        QvDialogWindowTest::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the code
        // below would go on with no display.
        if (IsSkipped())
            return;
        ASSERT_NE(window.GetWndRef(), nullptr);
        ASSERT_EQ(window.DoModeless(false), kQvOK);
        GtkWidget* toplevel = GTK_WIDGET(window.GetWndRef());
        // The list's window must be mapped first: gtk_widget_get_window gives null for a widget
        // that is not yet realized, and the focus event needs that GdkWindow.
        ASSERT_TRUE(driver->WaitUntil([toplevel] { return gtk_widget_get_mapped(toplevel); }));
        // No window manager makes the window active: tell it it has the
        // keyboard, so the list takes keys.
        GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
        // gdk_event_free drops a reference on the event's window, so the event needs one of its
        // own; without g_object_ref the toplevel would lose a reference it still relies on.
        focus->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(toplevel)));
        focus->focus_change.send_event = TRUE;
        focus->focus_change.in = TRUE;
        gtk_widget_send_focus_change(toplevel, focus);
        gdk_event_free(focus);
        list = window.GetControl(kListNumber);
        ASSERT_TRUE(list != nullptr && GTK_IS_TREE_VIEW(list));
        view.Attach(list);
        ASSERT_TRUE(view.IsAttached());
        ASSERT_EQ(view.AddColumn(0, "Name", 0, kName, 50, 3), kQvOK);
        ASSERT_EQ(view.AddColumn(1, "Installed", 0, kVersion, 20, 0x10), kQvOK);
        ASSERT_EQ(view.AddColumn(2, "Action", 0, kChoice, 30, 4), kQvOK);
    }

    // A null parent makes a top-level item. Only the name cell is filled; the other columns stay
    // unset until a test updates them.
    QvLVItemOstrap* Add(QvLVItemOstrap* parent, const std::string& name)
    {
        QvLVItemOstrap* item = view.AddItem(parent);
        EXPECT_NE(item, nullptr);
        if (item != nullptr) {
            EXPECT_EQ(view.UpdateItem(item, kName, TextCell(name.c_str())), kQvOK);
        }
        return item;
    }

    // The ids of the rows shown, placeholders left out, in the view's order.
    std::vector<u32> ShownIds() const
    {
        std::vector<u32> shown;
        // The walk is depth first and covers collapsed rows too, so "shown" depends on the model
        // and not on what is expanded: a container not yet opened contributes only a row whose id
        // is 0. Returning FALSE keeps the walk going.
        gtk_tree_model_foreach(
            gtk_tree_view_get_model(GTK_TREE_VIEW(list)),
            [](GtkTreeModel* model, GtkTreePath*, GtkTreeIter* row, gpointer into) -> gboolean {
                guint id = 0;
                gtk_tree_model_get(model, row, 0, &id, -1);
                if (id != 0)
                    static_cast<std::vector<u32>*>(into)->push_back(id);
                return FALSE;
            },
            &shown);
        return shown;
    }

    // The text the first column shows for the first row.
    std::string FirstRowName() const
    {
        GtkTreeView* tree = GTK_TREE_VIEW(list);
        GtkTreeIter row;
        if (!gtk_tree_model_get_iter_first(gtk_tree_view_get_model(tree), &row))
            return {};
        GtkTreeViewColumn* column = gtk_tree_view_get_column(tree, 0);
        // Makes the column load this row's data into its renderers, as it does before drawing, so
        // the text read below is what a user would see and not a raw model value.
        gtk_tree_view_column_cell_set_cell_data(column, gtk_tree_view_get_model(tree), &row, FALSE, FALSE);
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
        gchar* text = nullptr;
        // The text renderer has to be the last in the column's list. The property arrives as a
        // fresh copy that g_free must release, while g_list_free releases only the list and leaves
        // the renderers to the column.
        g_object_get(g_list_last(cells)->data, "text", &text, nullptr);
        g_list_free(cells);
        std::string name = text != nullptr ? text : "";
        g_free(text);
        return name;
    }

    // Declared before view so that it is destroyed after it: members go in reverse order, and the
    // wrapper is still attached to this window's list when a test ends. The list pointer is
    // borrowed from the window.
    WrapperWindow window;
    QvDlgCtrl_ListView view;
    GtkWidget* list = nullptr;
};

TEST_F(ListViewWrapperTest, AThreeLevelTreeWithTheUsersSelection)
{
    // The cells are given this menu's address; it stays in scope until after RemoveAllItems below.
    QvLVMenu menu;
    menu.AddItem("Update");
    menu.AddItem("Skip");
    std::vector<QvLVItemOstrap*> tops;
    for (const char* category : {"Driver", "Device Firmware", "Applications"}) {
        QvLVItemOstrap* top = Add(nullptr, category);
        tops.push_back(top);
        for (int n = 1; n <= 2; ++n) {
            QvLVItemOstrap* entry = Add(top, std::string(category) + " " + std::to_string(n));
            ASSERT_EQ(view.UpdateItem(entry, kVersion, TextCell("1.2.0")), kQvOK);
            QvLVItemOstrap::CELL action;
            action.mask = kQvCellMenu | kQvCellValue;
            action.menu = &menu;
            action.value = n;
            ASSERT_EQ(view.UpdateItem(entry, kChoice, action), kQvOK);
        }
    }
    // Added last, so it gets id 10 although it sits under item 5. That makes tree order differ
    // from id order in the lists below.
    QvLVItemOstrap* leaf = Add(tops[1]->GetChild(0), "Flash image");
    EXPECT_EQ(ShownIds(), (std::vector<u32>{tops[0]->GetID(), tops[1]->GetID(), tops[2]->GetID()}))
        << "children show only once their container opens";

    QvArray<QvLVItemOstrap*> items(8, 8);
    view.GetItems(items, false);
    // Parents come before their children: 10 follows its parent 5 and precedes 6. With true, only
    // items without children remain, so 1, 4, 5 and 7 drop out.
    EXPECT_EQ(IdsOf(items), (std::vector<u32>{1, 2, 3, 4, 5, 10, 6, 7, 8, 9}));
    view.GetItems(items, true);
    EXPECT_EQ(IdsOf(items), (std::vector<u32>{2, 3, 10, 6, 8, 9}));

    for (QvLVItemOstrap* top : tops)
        ASSERT_EQ(view.ExpandItem(top, true), kQvOK);
    // Only the top items were opened. Item 5 is still closed, so its child 10 is missing here.
    EXPECT_EQ(ShownIds(), (std::vector<u32>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(window.ControlEvents(), 0) << "program changes raise no events";

    // The user clicks the second top row and extends the selection twice.
    ASSERT_TRUE(driver->SelectItem(list, 1));
    ASSERT_TRUE(driver->PressKey(list, GDK_KEY_Down, GDK_SHIFT_MASK));
    ASSERT_TRUE(driver->PressKey(list, GDK_KEY_Down, GDK_SHIFT_MASK));
    ASSERT_EQ(view.GetSelection(items), kQvOK);
    // The click lands on item 4, and the two Shift+Down presses extend the selection over 5 and 6,
    // the rows directly below it.
    EXPECT_EQ(IdsOf(items), (std::vector<u32>{4, 5, 6}));
    EXPECT_FALSE(driver->SaveScreenshot(window.GetWndRef(), "WrapperDemo-tree-expanded-selection").empty());

    const int used = window.ControlEvents();
    EXPECT_EQ(used, 0) << "a list's use is not one of the kinds that report a control event";
    ASSERT_EQ(view.SetSelection(tops[2], true), kQvOK);
    ASSERT_EQ(view.GetSelection(items), kQvOK);
    // Selecting through the wrapper adds to the user's selection and does not replace it.
    EXPECT_EQ(IdsOf(items), (std::vector<u32>{4, 5, 6, 7}));
    // A null item means the whole list, which is valid only for clearing; with true it is an
    // invalid parameter.
    ASSERT_EQ(view.SetSelection(nullptr, false), kQvOK);
    ASSERT_EQ(view.GetSelection(items), kQvOK);
    EXPECT_EQ(items.GetCount(), 0u);
    EXPECT_EQ(view.SetSelection(nullptr, true), kQvErrInvalidParameter);
    // The leaf checks must come before the removal below, which takes item 5 and with it the leaf,
    // leaving this pointer unusable.
    leaf->SetSelectable(false);
    EXPECT_EQ(view.SetSelection(leaf, true), kQvErrCtrlRefused);

    // Removing an item takes its subtree and its rows.
    ASSERT_EQ(view.RemoveItem(tops[1]->GetChild(0)), kQvOK);
    EXPECT_EQ(view.FindItem(5), nullptr);
    EXPECT_EQ(view.FindItem(10), nullptr);
    EXPECT_EQ(ShownIds(), (std::vector<u32>{1, 2, 3, 4, 6, 7, 8, 9}));
    ASSERT_EQ(view.RemoveAllItems(), kQvOK);
    EXPECT_TRUE(ShownIds().empty());
    EXPECT_EQ(window.ControlEvents(), used) << "program changes raise no events";

    // The recorder hears a user's use of a control that reports one.
    ASSERT_TRUE(driver->Click(window.GetControl(kCheckBoxNumber)));
    // Gives the zero counts above their meaning: a recorder that never received an event would
    // have passed them as well.
    EXPECT_EQ(window.ControlEvents(), used + 1) << "the check box's click is a control event";
}

// A list's hit reaches the window once GTK has changed the selection, for a
// click and for an arrow key, so the window reads the row the user chose; a
// key that changes nothing and the program's own selection raise none.
TEST_F(ListViewWrapperTest, AListsHitFindsTheSelectionTheUserMade)
{
    for (const char* name : {"Driver", "USB firmware", "Flash firmware"})
        Add(nullptr, name);
    // Children count from 0, so this selects "Flash firmware", the third row.
    ASSERT_EQ(view.SetSelection(view.GetRootItem()->GetChild(2), true), kQvOK);
    EXPECT_TRUE(window.listHits.empty()) << "program changes raise no hits";
    // A click takes the old row out of the selection, then the new one in.
    ASSERT_TRUE(driver->SelectItem(list, 1));
    ASSERT_FALSE(window.listHits.empty());
    // Only the last hit is compared, since the click may report an intermediate selection first.
    // The list is then cleared so that the key presses can be compared exactly.
    EXPECT_EQ(window.listHits.back(), "1");
    window.listHits.clear();
    ASSERT_TRUE(driver->PressKey(list, GDK_KEY_Up));
    EXPECT_EQ(window.listHits, std::vector<std::string>{"0"});
    // Row 0 is already the top, so this press changes nothing and the single "0" from the press
    // before must remain alone.
    ASSERT_TRUE(driver->PressKey(list, GDK_KEY_Up));
    EXPECT_EQ(window.listHits, std::vector<std::string>{"0"});
}

// Columns belong to the GTK view, items to the wrapper that added them. Attaching and detaching a
// second wrapper must therefore leave the rows bound to the first one, which is checked during the
// attachment, after it, and by adding and selecting a further item.
TEST_F(ListViewWrapperTest, ATemporaryWrapperLeavesTheLongLivedOneWorking)
{
    QvLVItemOstrap* kept = Add(nullptr, "Kept");
    {
        QvDlgCtrl_ListView temporary;
        temporary.Attach(list);
        EXPECT_EQ(temporary.GetColumnCount(), 3u) << "the view's columns are shared";
        EXPECT_EQ(temporary.FindItem(kept->GetID()), nullptr) << "its own items are its own";
        EXPECT_EQ(FirstRowName(), "Kept") << "rows read the first wrapper's items";
        temporary.Detach();
    }
    EXPECT_EQ(FirstRowName(), "Kept");
    QvLVItemOstrap* later = Add(nullptr, "Later");
    EXPECT_EQ(ShownIds(), (std::vector<u32>{kept->GetID(), later->GetID()}));
    EXPECT_EQ(view.SetSelection(later, true), kQvOK);
}

// Adding and finding items needs no view, while calls that touch the view are refused with
// kQvErrNotAttached, even for an item that exists.
TEST(ListViewUnattachedTest, ItemsLiveWithoutAViewAndTheViewCallsAnswerNotAttached)
{
    QvDlgCtrl_ListView view;
    QvLVItemOstrap* top = view.AddItem(nullptr);
    ASSERT_NE(top, nullptr);
    QvLVItemOstrap* child = view.AddItem(top);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(view.FindItem(child->GetID()), child);
    QvArray<QvLVItemOstrap*> items(8, 8);
    EXPECT_EQ(view.UpdateItem(top, kName, TextCell("x")), kQvErrNotAttached);
    EXPECT_EQ(view.GetSelection(items), kQvErrNotAttached);
    EXPECT_EQ(view.SetSelection(nullptr, false), kQvErrNotAttached);
    EXPECT_EQ(view.ExpandItem(top, true), kQvErrNotAttached);
    EXPECT_EQ(view.RemoveItem(child), kQvErrNotAttached);
    EXPECT_EQ(view.RemoveAllItems(), kQvErrNotAttached);
    EXPECT_EQ(view.AddColumn(0, "Name", 0, kName, 50, 0), kQvErrNotAttached);
    EXPECT_EQ(view.GetColumnCount(), 0u);
    QvLVItemOstrap::CELL cell;
    // GetCell is asked for the text only; an empty string shows that the refused "x" left no
    // trace.
    cell.mask = kQvCellText;
    top->GetCell(kName, cell);
    EXPECT_STREQ(cell.text, "") << "a refused update stores nothing";
}

}  // namespace
