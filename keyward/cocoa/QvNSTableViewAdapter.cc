/*
 * Lets the program build a table's columns and fill its cells through messages, and reports the
 * user's selection changes. SendMsg blocks the selection handler for the whole message, calls the
 * matching method and turns its result into a return value and a last error. ColumnAt turns a
 * caller's position into a column, and ColumnId turns that into an identifier; cell contents are
 * filed in data under the identifier, so they stay with their column when others come or go. The
 * constructor clears the table before the first message, and the destructor takes columns and
 * model away before data goes.
 */
#include "QvNSTableViewAdapter.h"

#include "QvDialogCodes.h"
#include "QvDlgCtrlMessages.h"
#include "QvNSImageViewAdapter.h"
#include "QvUtf8ForGtk.h"

#include <algorithm>
#include <string>

namespace {

constexpr const char* kColumnIdKey = "qv-column-id";

// A column without the key would read as 0, which is also the first identifier given out. The
// constructor therefore drops foreign columns, and InsertColumn tags its own before inserting
// them.
i32 ColumnId(GtkTreeViewColumn* column)
{
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(column), kColumnIdKey));
}

// Where a column's header and cells sit: 0 left, 0.5 centre, 1 right.
float AlignmentOf(bool image, i32 alignment)
{
    if (alignment == QvListViewMsg::kJustifyRight)
        return 1.0F;
    if (alignment == QvListViewMsg::kJustifyCentre)
        return 0.5F;
    // With neither centre nor right requested, an image column is centred unless left is asked
    // for, and a text column sits left.
    return image && alignment != QvListViewMsg::kJustifyLeft ? 0.5F : 0.0F;
}

// A header narrower than its frame and padding cannot be laid out.
i32 UsableWidth(i32 width)
{
    constexpr i32 kNarrowest = 16;
    // A width of 5, 0 or -1 becomes 16; 40 stays 40.
    return std::max(width, kNarrowest);
}

QvPixbufRef LoadBundleImage(const char* name)
{
    if (name == nullptr)
        return {};
    const std::string path = QvNSImageViewAdapter::ImagePath((std::string(name) + ".icns").c_str());
    if (path.empty())
        return {};
    // The loader returns a new reference, or null when the file cannot be read. The caller sees
    // that and a missing path alike, as an empty Get().
    return QvPixbufRef::Adopt(gdk_pixbuf_new_from_file(path.c_str(), nullptr));
}

}  // namespace

QvNSTableViewAdapter::QvNSTableViewAdapter(GtkWidget* table, QvDlgImplCocoa* impl, u32 tag)
    : QvNSControlAdapter(table, impl, tag)
{
    // Column 0 is asked for each time, since the others move up after a removal; the loop ends
    // when null comes back.
    while (GtkTreeViewColumn* defined = gtk_tree_view_get_column(Table(), 0))
        gtk_tree_view_remove_column(Table(), defined);
    gtk_tree_view_set_reorderable(Table(), FALSE);
    gtk_tree_view_set_model(Table(), data.Model());
    // Every column the adapter makes has a fixed width, so rows need not be measured one by one.
    gtk_tree_view_set_fixed_height_mode(Table(), TRUE);
    ConnectUserSignal(gtk_tree_view_get_selection(Table()), "changed", G_CALLBACK(OnSelectionChanged));
}

QvNSTableViewAdapter::~QvNSTableViewAdapter()
{
    // Emptying the table clears its selection: not the user's doing.
    ProgramChange change(*this);
    // The columns' cell functions read data, which goes with the adapter.
    while (GtkTreeViewColumn* column = gtk_tree_view_get_column(Table(), 0))
        gtk_tree_view_remove_column(Table(), column);
    // Done while the guard still blocks the selection handler; the base destructor disconnects it
    // afterwards.
    gtk_tree_view_set_model(Table(), nullptr);
}

void QvNSTableViewAdapter::OnSelectionChanged(GtkTreeSelection*, gpointer adapter)
{
    static_cast<QvNSTableViewAdapter*>(adapter)->ReportUserChange();
}

void QvNSTableViewAdapter::Show(bool show)
{
    QvNSControlAdapter::Show(show);
    // Hiding the table alone would leave its empty scrolled frame behind. The walk goes outward
    // and stops at the first parent that is neither viewport nor scrolled window, so the rest of
    // the dialog keeps its state.
    for (GtkWidget* around = gtk_widget_get_parent(View()); around != nullptr; around = gtk_widget_get_parent(around)) {
        if (!GTK_IS_VIEWPORT(around) && !GTK_IS_SCROLLED_WINDOW(around))
            break;
        gtk_widget_set_visible(around, show);
    }
}

GtkTreeViewColumn* QvNSTableViewAdapter::ColumnAt(i32 index) const
{
    return index >= 0 && index < ColumnCount() ? gtk_tree_view_get_column(Table(), index) : nullptr;
}

i32 QvNSTableViewAdapter::ColumnCount() const
{
    return static_cast<i32>(gtk_tree_view_get_n_columns(Table()));
}

bool QvNSTableViewAdapter::InsertColumn(i32 index, i32 kindAndAlignment, i32 width, const char* title)
{
    // An index equal to the count appends: with 3 columns, 3 is accepted and 4 is refused.
    if (index > ColumnCount())
        return false;
    const bool image = (kindAndAlignment & 0xFF) == QvListViewMsg::kColumnIcon;
    // The alignment is the second byte: 0x0200 shifts down to 2, which is right.
    const float alignment = AlignmentOf(image, (kindAndAlignment >> 8) & 0xFF);
    const i32 id = columnCounter++;
    GtkCellRenderer* renderer = image ? gtk_cell_renderer_pixbuf_new() : gtk_cell_renderer_text_new();
    g_object_set(renderer, "xalign", alignment, nullptr);
    GtkTreeViewColumn* column = gtk_tree_view_column_new();
    gtk_tree_view_column_pack_start(column, renderer, TRUE);
    gtk_tree_view_column_set_title(column, QvUtf8ForGtk(title != nullptr ? title : "").c_str());
    gtk_tree_view_column_set_alignment(column, alignment);
    // In fixed height mode GTK refuses a column whose sizing is not fixed, so this must come
    // before the insertion.
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(column, UsableWidth(width));
    gtk_tree_view_column_set_resizable(column, TRUE);
    gtk_tree_view_column_set_reorderable(column, FALSE);
    g_object_set_data(G_OBJECT(column), kColumnIdKey, GINT_TO_POINTER(id));
    // The column is registered with data and bound to its renderer before it enters the table, so
    // it is complete when the table first draws it.
    data.AddColumn(id, image ? QvColumnData::kImage : QvColumnData::kText);
    data.BindCells(column, renderer, id);
    gtk_tree_view_insert_column(Table(), column, index < 0 ? -1 : index);
    return true;
}

bool QvNSTableViewAdapter::DeleteColumn(i32 index)
{
    if (index < 0) {
        while (GtkTreeViewColumn* column = gtk_tree_view_get_column(Table(), 0)) {
            // The identifier is read before the removal, which drops the table's reference and may
            // free the column.
            data.DeleteColumn(ColumnId(column));
            gtk_tree_view_remove_column(Table(), column);
        }
        return true;
    }
    GtkTreeViewColumn* column = ColumnAt(index);
    if (column == nullptr)
        return false;
    data.DeleteColumn(ColumnId(column));
    gtk_tree_view_remove_column(Table(), column);
    return true;
}

bool QvNSTableViewAdapter::SetColumnWidth(i32 index, i32 width)
{
    GtkTreeViewColumn* column = ColumnAt(index);
    if (column == nullptr)
        return false;
    gtk_tree_view_column_set_fixed_width(column, UsableWidth(width));
    return true;
}

bool QvNSTableViewAdapter::SetColumnLabel(i32 index, const char* title)
{
    GtkTreeViewColumn* column = ColumnAt(index);
    if (column == nullptr)
        return false;
    gtk_tree_view_column_set_title(column, QvUtf8ForGtk(title != nullptr ? title : "").c_str());
    return true;
}

i32 QvNSTableViewAdapter::GetColumnType(i32 index) const
{
    GtkTreeViewColumn* column = ColumnAt(index);
    return column != nullptr ? data.GetColumnType(ColumnId(column)) : -1;
}

bool QvNSTableViewAdapter::SetItem(i32 row, i32 index, const char* text)
{
    GtkTreeViewColumn* column = ColumnAt(index);
    // A null text is refused and leaves the cell as it was.
    if (column == nullptr || text == nullptr)
        return false;
    const i32 id = ColumnId(column);
    if (data.GetColumnType(id) == QvColumnData::kImage) {
        QvPixbufRef image = LoadBundleImage(text);
        // A failed load returns before data is touched, so the cell keeps its old image.
        if (image.Get() == nullptr)
            return false;
        data.SetItem(row, id, std::move(image));
    } else {
        data.SetItem(row, id, QvUtf8ForGtk(text));
    }
    return true;
}

i32 QvNSTableViewAdapter::SelectedCount() const
{
    return gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(Table()));
}

// The caller provides room for SelectedCount() numbers, which it can learn beforehand through
// kGetSelectedCount.
void QvNSTableViewAdapter::CopySelection(i32* rows) const
{
    // GTK lists the selected rows in the model's order, which is the rows' order.
    GList* paths = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(Table()), nullptr);
    // The first index of a path is the top-level row.
    for (GList* path = paths; path != nullptr; path = path->next)
        *rows++ = gtk_tree_path_get_indices(static_cast<GtkTreePath*>(path->data))[0];
    // GTK hands over both the list and the paths in it, so both are freed here.
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
}

i32 QvNSTableViewAdapter::SendMsg(u32 message, i32 a, i32 b, float x, float, void* p, void*)
{
    // Each step that fails keeps its failure; the rest answer 0 or a number.
    const auto answer = [this](bool done, QvResult failure) {
        // For instance, an InsertColumn with too high an index comes back false: the last error
        // becomes kQvErrCtrlRefused and the message returns -1.
        SetLastError(done ? kQvOK : failure);
        return done ? 0 : -1;
    };
    // Held until the return, so a row message that alters the selection does not look like the
    // user's change.
    ProgramChange change(*this);
    switch (message) {
    case QvListViewMsg::kInsertColumn:
        // The width travels in x and loses its fraction: 80.9 becomes 80.
        return answer(InsertColumn(a, b, static_cast<i32>(x), static_cast<const char*>(p)), kQvErrCtrlRefused);
    case QvListViewMsg::kDeleteColumn: return answer(DeleteColumn(a), kQvErrCtrlRefused);
    case QvListViewMsg::kSetColumnWidth: return answer(SetColumnWidth(a, static_cast<i32>(x)), kQvErrCtrlRefused);
    case QvListViewMsg::kSetColumnTitle:
        return answer(SetColumnLabel(a, static_cast<const char*>(p)), kQvErrCtrlRefused);
    case QvListViewMsg::kInsertRow: data.InsertRow(a, p); return answer(true, kQvOK);
    case QvListViewMsg::kDeleteRow: data.DeleteRow(a); return answer(true, kQvOK);
    case QvListViewMsg::kGetRowData:
        // Here p is the address the row's pointer is written to, while kInsertRow and kSetRowData
        // take p itself as that pointer. A null p writes nothing and still succeeds.
        if (p != nullptr)
            *static_cast<void**>(p) = data.GetRowData(a);
        return answer(true, kQvOK);
    case QvListViewMsg::kSetRowData: data.SetRowData(a, p); return answer(true, kQvOK);
    case QvListViewMsg::kFindRow: SetLastError(kQvOK); return data.FindRowWithData(p);
    case QvListViewMsg::kSetCellText: return answer(SetItem(a, b, static_cast<const char*>(p)), kQvErrCtrlStore);
    case QvListViewMsg::kGetRowCount: SetLastError(kQvOK); return data.RowCount();
    case QvListViewMsg::kGetColumnCount: SetLastError(kQvOK); return ColumnCount();
    case QvListViewMsg::kGetColumnKind: {
        const i32 kind = GetColumnType(a);
        // GetColumnType gives -1 where there is no column, and that same -1 is the message's
        // answer.
        SetLastError(kind < 0 ? kQvErrCtrlRefused : kQvOK);
        return kind;
    }
    case QvListViewMsg::kGetSelectedCount: SetLastError(kQvOK); return SelectedCount();
    case QvListViewMsg::kGetSelection:
        if (p != nullptr)
            CopySelection(static_cast<i32*>(p));
        return answer(true, kQvOK);
    default: return UnknownMessage();
    }
}
