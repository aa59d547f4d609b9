/*
 * Keeps a table's cells by column and mirrors its rows in a list store whose one integer per row
 * is the row's own number. Drawing runs the other way: GTK hands a store row to the cell function,
 * which reads the number and looks the cell up by column id. Inserting or removing a row therefore
 * changes every column, the user data and the store together and then renumbers the rows behind
 * it, while changing a cell only announces its row so that the view draws it again.
 */
#include "QvTableViewData.h"

#include <algorithm>

namespace {

constexpr int kRowNumberColumn = 0;

QvPixbufRef MakeEmptyImage()
{
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 1, 1);
    // The allocation can fail. The reference then holds no image but is still the image kind of
    // cell, so placeholders keep their kind.
    if (image != nullptr)
        gdk_pixbuf_fill(image, 0);
    return QvPixbufRef::Adopt(image);
}

}  // namespace

// What the cell function needs besides the store row. Each binding has its own, deleted by the
// destroy notify handed to GTK with it.
struct QvTableViewData::CellBinding {
    const QvTableViewData* data;
    i32 columnId;
};

QvTableViewData::QvTableViewData() : nullImage(MakeEmptyImage()), store(gtk_list_store_new(1, G_TYPE_INT)) {}

QvTableViewData::~QvTableViewData()
{
    g_object_unref(store);
}

void QvTableViewData::BindCells(GtkTreeViewColumn* column, GtkCellRenderer* renderer, i32 id)
{
    // The binding holds a bare pointer to this object, so the column must not be drawn once the
    // object is gone.
    gtk_tree_view_column_set_cell_data_func(column, renderer, DrawCell, new CellBinding{this, id},
                                            [](gpointer binding) { delete static_cast<CellBinding*>(binding); });
}

void QvTableViewData::DrawCell(GtkTreeViewColumn*, GtkCellRenderer* renderer, GtkTreeModel* model, GtkTreeIter* iter,
                               gpointer binding)
{
    const auto& bound = *static_cast<const CellBinding*>(binding);
    gint row = -1;
    gtk_tree_model_get(model, iter, kRowNumberColumn, &row, -1);
    const QvTableCell* cell = bound.data->GetItem(row, bound.columnId);
    // One renderer draws every row of its column, so a missing cell or one of the other kind must
    // clear the property, or the previous row's content would show again.
    if (GTK_IS_CELL_RENDERER_PIXBUF(renderer)) {
        const QvPixbufRef* image = cell != nullptr ? std::get_if<QvPixbufRef>(cell) : nullptr;
        g_object_set(renderer, "pixbuf", image != nullptr ? image->Get() : nullptr, nullptr);
    } else {
        const std::string* text = cell != nullptr ? std::get_if<std::string>(cell) : nullptr;
        g_object_set(renderer, "text", text != nullptr ? text->c_str() : "", nullptr);
    }
}

QvTableCell QvTableViewData::Placeholder(i32 type) const
{
    if (type == QvColumnData::kImage)
        return nullImage;
    return nullString;
}

void QvTableViewData::AddColumn(i32 id, i32 type)
{
    QvColumnData column;
    // Any unknown kind is stored as text, so GetColumnType answers one of two values.
    column.type = type == QvColumnData::kImage ? QvColumnData::kImage : QvColumnData::kText;
    column.items.reserve(std::max<size_t>(10, rowUserData.size()));
    column.items.assign(rowUserData.size(), Placeholder(column.type));
    columns[id] = std::move(column);
}

void QvTableViewData::DeleteColumn(i32 id)
{
    columns.erase(id);
}

i32 QvTableViewData::GetColumnType(i32 id) const
{
    const auto found = columns.find(id);
    return found != columns.end() ? found->second.type : QvColumnData::kText;
}

void QvTableViewData::InsertRow(i32 index, void* data)
{
    const i32 count = RowCount();
    // With 3 rows, -1 becomes 3 and appends, while 4 is refused.
    if (index < 0)
        index = count;
    if (index > count)
        return;
    for (auto& [id, column] : columns)
        column.items.insert(column.items.begin() + index, Placeholder(column.type));
    rowUserData.insert(rowUserData.begin() + index, data);
    // The cells are in place before the store signals the new row. Inserting at 1 of 3 rows leaves
    // the numbers 0, 1, 1, 2 until NumberRowsFrom(2) makes them 0, 1, 2, 3.
    gtk_list_store_insert_with_values(store, nullptr, index, kRowNumberColumn, index, -1);
    NumberRowsFrom(index + 1);
}

void QvTableViewData::DeleteRow(i32 index)
{
    if (index < 0) {
        // The columns themselves stay, with their kinds, ready for new rows.
        for (auto& [id, column] : columns)
            column.items.clear();
        rowUserData.clear();
        gtk_list_store_clear(store);
        return;
    }
    if (index >= RowCount())
        return;
    for (auto& [id, column] : columns)
        column.items.erase(column.items.begin() + index);
    rowUserData.erase(rowUserData.begin() + index);
    GtkTreeIter iter;
    if (gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &iter, nullptr, index))
        gtk_list_store_remove(store, &iter);
    NumberRowsFrom(index);
}

// The store's rows from index on hold their new numbers after an insertion or removal.
void QvTableViewData::NumberRowsFrom(i32 index)
{
    GtkTreeIter iter;
    // After an append or the removal of the last row nothing follows, and there is no row to
    // number.
    if (!gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &iter, nullptr, index))
        return;
    do {
        gtk_list_store_set(store, &iter, kRowNumberColumn, index++, -1);
    } while (gtk_tree_model_iter_next(GTK_TREE_MODEL(store), &iter));
}

void* QvTableViewData::GetRowData(i32 index) const
{
    return index >= 0 && index < RowCount() ? rowUserData[index] : nullptr;
}

void QvTableViewData::SetRowData(i32 index, void* data)
{
    if (index >= 0 && index < RowCount())
        rowUserData[index] = data;
}

// A linear search; null finds the first row without data.
i32 QvTableViewData::FindRowWithData(const void* data) const
{
    for (i32 row = 0; row < RowCount(); ++row) {
        if (rowUserData[row] == data)
            return row;
    }
    return -1;
}

void QvTableViewData::SetItem(i32 row, i32 columnId, QvTableCell value)
{
    const auto found = columns.find(columnId);
    if (found == columns.end() || row < 0 || row >= RowCount())
        return;
    QvTableCell& cell = found->second.items[row];
    // The variant's alternative is the cell's kind, set by the placeholder and kept for the
    // column's life.
    if (cell.index() != value.index())
        return;
    cell = std::move(value);
    GtkTreeIter iter;
    if (!gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &iter, nullptr, row))
        return;
    GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(store), &iter);
    // The store's number is unchanged, so the view learns of the new cell only through this
    // signal.
    gtk_tree_model_row_changed(GTK_TREE_MODEL(store), path, &iter);
    gtk_tree_path_free(path);
}

const QvTableCell* QvTableViewData::GetItem(i32 row, i32 columnId) const
{
    const auto found = columns.find(columnId);
    if (found == columns.end() || row < 0 || row >= RowCount())
        return nullptr;
    // The pointer holds only until rows or columns change.
    return &found->second.items[row];
}
