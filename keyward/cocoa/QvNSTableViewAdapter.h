// QvNSTableViewAdapter: the adapter of a dialog's table, a GtkTreeView whose
// columns the program builds at run time (text or image, never editable) and
// whose contents live in the adapter's QvTableViewData. The columns the
// interface file defined are dropped when the adapter is made; the table
// starts each run empty. A selection the user changes reaches the dialog as
// OnControlChange(tag, true). Made by QvDlgImplCocoa for each run, owned by
// the dialog core; UI thread only.
#pragma once

#include "QvNSControlAdapter.h"
#include "QvTableViewData.h"

class QvNSTableViewAdapter : public QvNSControlAdapter {
public:
    QvNSTableViewAdapter(GtkWidget* table, QvDlgImplCocoa* impl, u32 tag);
    // Takes the model and the columns it added off the table.
    ~QvNSTableViewAdapter() override;

    // Shows or hides the table with the scrolled window around it.
    void Show(bool show) override;
    // The table messages of QvListViewMsg.
    [[nodiscard]] i32 SendMsg(u32 message, i32 a, i32 b, float x, float y, void* p, void* q) override;

    // kindAndAlignment: the low byte QvListViewMsg::kColumnIcon for an image
    // column (else text), the second byte the alignment (1 centre, 2 right).
    // False when index is past the last column; index < 0 appends.
    bool InsertColumn(i32 index, i32 kindAndAlignment, i32 width, const char* title);
    // index < 0 removes every column; false when there is none at index.
    bool DeleteColumn(i32 index);
    bool SetColumnWidth(i32 index, i32 width);
    bool SetColumnLabel(i32 index, const char* title);
    // QvColumnData::kText or kImage; -1 when there is no column at index.
    i32 GetColumnType(i32 index) const;
    // The row's cell in column index: a text, or in an image column the
    // name of the bundle's image (".icns" added, looked up as PNG). False
    // when there is no such column or image; a row outside the table is
    // ignored.
    bool SetItem(i32 row, i32 index, const char* text);

private:
    GtkTreeView* Table() const { return GTK_TREE_VIEW(View()); }
    GtkTreeViewColumn* ColumnAt(i32 index) const;
    i32 ColumnCount() const;
    i32 SelectedCount() const;
    void CopySelection(i32* rows) const;
    static void OnSelectionChanged(GtkTreeSelection* selection, gpointer adapter);

    QvTableViewData data;
    i32 columnCounter = 0;  // the next column's identifier; never reused
};
