// QvTableViewData: the contents of a dialog's table, kept apart from the tree
// view that shows them: one QvColumnData per column identifier and one
// caller's data pointer per row (never owned). It is also the view's model: a
// GtkListStore whose rows hold their row numbers, kept in step with the rows,
// and cell functions that read the cells by column identifier and row number.
// Owned by the table adapter; UI thread.
#pragma once

#include "QvColumnData.h"
#include "QvTypes.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <vector>

class QvTableViewData {
public:
    QvTableViewData();
    ~QvTableViewData();
    QvTableViewData(const QvTableViewData&) = delete;
    QvTableViewData& operator=(const QvTableViewData&) = delete;

    // The list store to set as the tree view's model.
    GtkTreeModel* Model() const { return GTK_TREE_MODEL(store); }
    // Makes renderer draw the cells of column id (text or image by the column's kind).
    void BindCells(GtkTreeViewColumn* column, GtkCellRenderer* renderer, i32 id);

    // A column of kind type (QvColumnData::kImage, any other value text)
    // holding one placeholder per row; replaces one of the same id.
    void AddColumn(i32 id, i32 type);
    void DeleteColumn(i32 id);
    // The kind of column id; QvColumnData::kText for an id it does not hold.
    i32 GetColumnType(i32 id) const;
    bool HasColumn(i32 id) const { return columns.count(id) != 0; }

    i32 RowCount() const { return static_cast<i32>(rowUserData.size()); }
    // A row of placeholders at index (index < 0: appended); an index beyond
    // the row count does nothing.
    void InsertRow(i32 index, void* data);
    void AddRow(void* data) { InsertRow(-1, data); }
    // index < 0 removes every row; an index outside the table nothing.
    void DeleteRow(i32 index);
    // Null outside the table.
    void* GetRowData(i32 index) const;
    // Ignored outside the table.
    void SetRowData(i32 index, void* data);
    // The first row carrying data, -1 when none.
    i32 FindRowWithData(const void* data) const;

    // Replaces a cell; ignored outside the table, for a column it does not
    // hold or a value of the other kind.
    void SetItem(i32 row, i32 columnId, QvTableCell value);
    // Null outside the table or for a column it does not hold.
    const QvTableCell* GetItem(i32 row, i32 columnId) const;

private:
    struct CellBinding;

    QvTableCell Placeholder(i32 type) const;
    void NumberRowsFrom(i32 index);
    static void DrawCell(GtkTreeViewColumn* column, GtkCellRenderer* renderer, GtkTreeModel* model, GtkTreeIter* iter,
                         gpointer binding);

    std::map<i32, QvColumnData> columns;  // by column identifier
    std::vector<void*> rowUserData;       // in row order
    const std::string nullString;
    const QvPixbufRef nullImage;  // 1 x 1, transparent
    GtkListStore* store;          // one int per row: its row number
};
