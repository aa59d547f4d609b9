/*
 * Shows a tree of items in a GtkTreeView through a tree store that holds nothing but item ids.
 * When a cell is drawn, its data function reads the row's id, asks the finder for the item and
 * takes the content from there, so changed content needs just a redraw through UpdateRow. Rows
 * exist only for top-level items and the children of open containers; a closed container has one
 * placeholder row, exchanged for real rows by OnTestExpand and put back by OnCollapsed. The rows
 * map leads from an id to its row and must change together with the model.
 */
#include "QvListViewStore.h"

#include "QvIconRegistry.h"
#include "QvLVMenu.h"
#include "QvUtf8ForGtk.h"

namespace {

constexpr const char* kStoreKey = "qv-list-view-store";
// The root has this id and is never shown, and items count from 1, so the placeholder cannot be
// mistaken for an item.
constexpr u32 kPlaceholderId = 0;
constexpr int kRowIconSize = 16;

}  // namespace

QvListViewStore& QvListViewStore::Install(GtkTreeView* list, QvListItemFinder finder)
{
    // A second call returns the store already there and ignores the new finder.
    if (QvListViewStore* installed = Of(list))
        return *installed;
    auto* store = new QvListViewStore(list, finder);
    // The list owns the store from here on and frees it through this callback, which is why
    // handlers can hold a plain pointer to it.
    g_object_set_data_full(G_OBJECT(list), kStoreKey, store, &QvListViewStore::Free);
    return *store;
}

QvListViewStore* QvListViewStore::Of(GtkTreeView* list)
{
    return static_cast<QvListViewStore*>(g_object_get_data(G_OBJECT(list), kStoreKey));
}

void QvListViewStore::Free(gpointer store)
{
    delete static_cast<QvListViewStore*>(store);
}

// The list should already sit in its scrolled window at this point: Frame is consulted once here
// to connect the resize handler, and a list put into one later would not have its columns follow
// the width.
QvListViewStore::QvListViewStore(GtkTreeView* list, QvListItemFinder finder)
    : list(list), finder(finder), model(gtk_tree_store_new(1, G_TYPE_UINT)), hiddenExpander(gtk_tree_view_column_new())
{
    // The view takes its own reference to the model; the one from creation stays with this object
    // until its destructor.
    gtk_tree_view_set_model(list, Model());
    GtkTreeSelection* selection = gtk_tree_view_get_selection(list);
    gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
    gtk_tree_selection_set_select_function(selection, &QvListViewStore::MaySelect, this, nullptr);
    g_signal_connect(list, "test-expand-row", G_CALLBACK(&QvListViewStore::OnTestExpand), this);
    g_signal_connect(list, "row-collapsed", G_CALLBACK(&QvListViewStore::OnCollapsed), this);
    // Columns take their shares of the width the scrolled window gets when
    // the window is laid out, and again whenever that width changes; the
    // handler goes with the list. A list without one is as wide as its
    // columns, so it keeps the widths they were added with.
    if (GtkWidget* frame = Frame(); GTK_IS_SCROLLED_WINDOW(frame))
        g_signal_connect_object(frame, "size-allocate", G_CALLBACK(&QvListViewStore::OnFrameAllocated), list,
                                G_CONNECT_AFTER);
    // Until a first column asks for them, an invisible column holds the
    // disclosure triangles, so no visible column shows them.
    gtk_tree_view_column_set_visible(hiddenExpander, FALSE);
    // New columns are inserted at or before the count of visible ones, so this column stays last.
    gtk_tree_view_append_column(list, hiddenExpander);
    gtk_tree_view_set_expander_column(list, hiddenExpander);
}

QvListViewStore::~QvListViewStore()
{
    // The view is being finalised: its handlers and columns are gone already.
    for (const auto& [type, icon] : icons)
        g_object_unref(icon);
    g_object_unref(model);
}

void QvListViewStore::AddColumn(u32 position, const QvStringEx& title, u32 iconType, u32 propertyId, u32 widthPercent,
                                u32 flags)
{
    const QvListCellKind kind = QvListCellKindOf(flags);
    const std::optional<float> alignment = QvListColumnAlignment(flags);
    GtkTreeViewColumn* shown = gtk_tree_view_column_new();
    // The callbacks below keep a pointer to this record. It lives on the heap, so the pointer
    // holds when the columns vector grows or shifts its elements.
    auto column = std::make_unique<Column>(Column{this, propertyId, kind, shown, widthPercent});

    if (kind == QvListCellKind::kIcon || kind == QvListCellKind::kIconAndText) {
        GtkCellRenderer* icon = gtk_cell_renderer_pixbuf_new();
        // The icon takes the spare width only when it stands alone; beside a text, the text gets
        // it.
        gtk_tree_view_column_pack_start(shown, icon, kind == QvListCellKind::kIcon);
        gtk_tree_view_column_set_cell_data_func(shown, icon, &QvListViewStore::ShowIcon, column.get(), nullptr);
    }
    if (kind != QvListCellKind::kIcon) {
        GtkCellRenderer* text = nullptr;
        if (kind == QvListCellKind::kPopup) {
            text = gtk_cell_renderer_combo_new();
            // Without an entry the user can pick an item but not type one. Column 0 is where
            // QvLVMenu keeps its texts.
            g_object_set(text, "editable", TRUE, "has-entry", FALSE, "text-column", 0, nullptr);
            g_signal_connect(text, "changed", G_CALLBACK(&QvListViewStore::OnChoiceChanged), column.get());
        } else {
            text = gtk_cell_renderer_text_new();
        }
        if (alignment)
            g_object_set(text, "xalign", *alignment, nullptr);
        gtk_tree_view_column_pack_start(shown, text, TRUE);
        gtk_tree_view_column_set_cell_data_func(shown, text,
                                                kind == QvListCellKind::kPopup ? &QvListViewStore::ShowChoice
                                                                               : &QvListViewStore::ShowText,
                                                column.get(), nullptr);
    }

    gtk_tree_view_column_set_widget(shown, Header(title, iconType, alignment));
    if (alignment)
        gtk_tree_view_column_set_alignment(shown, *alignment);
    // Clickable like any list header, but with no sort model behind it the
    // rows keep their tree order.
    gtk_tree_view_column_set_clickable(shown, TRUE);
    gtk_tree_view_column_set_sort_order(shown, GTK_SORT_ASCENDING);
    // Until the frame has a width, the column keeps its natural width.
    if (const std::optional<gint> listWidth = ListWidth())
        SetWidth(shown, widthPercent, *listWidth);

    const u32 count = ColumnCount();
    // A position past the end appends. The view and the columns vector receive the column at the
    // same index, which keeps the two in the same order.
    const u32 at = position < count ? position : count;
    gtk_tree_view_insert_column(list, shown, static_cast<gint>(at));
    columns.insert(columns.begin() + at, std::move(column));
    // Only a column that is first when added can take over the triangles; with the flag set, they
    // stay in the column that holds them now.
    if (at == 0 && (flags & kQvListColumnNoDisclosure) == 0)
        gtk_tree_view_set_expander_column(list, shown);
}

GtkWidget* QvListViewStore::Header(const QvStringEx& title, u32 iconType, std::optional<float> alignment)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    if (iconType != 0) {
        // If no image is found, the header shows its title alone. The image widget takes its own
        // reference, so the cached icon remains with the store.
        if (GdkPixbuf* icon = Icon(iconType)) {
            GtkWidget* image = gtk_image_new_from_pixbuf(icon);
            gtk_widget_show(image);
            gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
        }
    }
    GtkWidget* label = gtk_label_new(QvUtf8ForGtk(title).c_str());
    if (alignment)
        gtk_label_set_xalign(GTK_LABEL(label), *alignment);
    gtk_widget_show(label);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    // GTK widgets start out hidden, so the box and its contents are shown one by one.
    gtk_widget_show(box);
    return box;
}

GtkWidget* QvListViewStore::Frame() const
{
    GtkWidget* frame = gtk_widget_get_parent(GTK_WIDGET(list));
    // The type check is false for null too, so a list without a parent counts as its own frame.
    return GTK_IS_SCROLLED_WINDOW(frame) ? frame : GTK_WIDGET(list);
}

std::optional<gint> QvListViewStore::ListWidth() const
{
    GtkWidget* frame = Frame();
    gint width = 0;
    // Before it is realized, the frame has no useful allocation, so the requested size stands in.
    // An unset request is -1 and yields no width.
    if (gtk_widget_get_realized(frame))
        width = gtk_widget_get_allocated_width(frame);
    else
        gtk_widget_get_size_request(frame, &width, nullptr);
    return width > 0 ? std::optional<gint>(width) : std::nullopt;
}

void QvListViewStore::SetWidth(GtkTreeViewColumn* column, u32 widthPercent, gint listWidth)
{
    const i32 width = QvListColumnWidth(listWidth, widthPercent);
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(column, width);
    // Equal minimum and maximum pin the column to its share: a list 370 wide at 50 percent gives
    // 150 for all three settings.
    gtk_tree_view_column_set_min_width(column, width);
    gtk_tree_view_column_set_max_width(column, width);
}

void QvListViewStore::OnFrameAllocated(GtkWidget* /*frame*/, GdkRectangle* allocation, gpointer list)
{
    // The handler is connected with the list as its data, so the store is looked up from it. An
    // unchanged width returns early, which spares the columns needless work on height changes.
    QvListViewStore* store = Of(GTK_TREE_VIEW(list));
    if (store == nullptr || allocation->width == store->sizedForWidth)
        return;
    // The scrolled window does not take its width from the list, so sizing
    // the columns cannot change this allocation again.
    store->sizedForWidth = allocation->width;
    for (const auto& column : store->columns)
        SetWidth(column->shown, column->widthPercent, allocation->width);
    // GTK keeps the columns' old widths through a resize asked for during
    // an allocation: the list lays its columns out again once this one is
    // done.
    g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        +[](gpointer view) -> gboolean {
            // The pending call holds a reference to the list, released after it has run, so the
            // list cannot vanish in between.
            gtk_tree_view_columns_autosize(GTK_TREE_VIEW(view));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(list), g_object_unref);
}

// Returns a borrowed pointer; the cache keeps the reference until the store is destroyed. A type
// without an image is not cached, so an icon registered later is still found, whereas a cached one
// stays even if the registry drops it.
GdkPixbuf* QvListViewStore::Icon(u32 type)
{
    if (const auto cached = icons.find(type); cached != icons.end())
        return cached->second;
    GdkPixbuf* loaded = QvIconRegistry::Instance().LoadIcon(QvIconRegistry::CreatorOfType(type), type, kRowIconSize);
    if (loaded == nullptr)
        return nullptr;
    GdkPixbuf* icon = loaded;
    // Registered images arrive at whatever size their file has, so they are scaled to the row's
    // size here. The loaded reference is given up whether or not the scaling succeeds.
    if (gdk_pixbuf_get_width(loaded) != kRowIconSize || gdk_pixbuf_get_height(loaded) != kRowIconSize) {
        icon = gdk_pixbuf_scale_simple(loaded, kRowIconSize, kRowIconSize, GDK_INTERP_BILINEAR);
        g_object_unref(loaded);
        if (icon == nullptr)
            return nullptr;
    }
    icons.emplace(type, icon);
    return icon;
}

u32 QvListViewStore::IdOf(GtkTreeIter* row) const
{
    guint id = kPlaceholderId;
    gtk_tree_model_get(Model(), row, 0, &id, -1);
    return id;
}

QvLVItemOstrap* QvListViewStore::ItemOf(GtkTreeIter* row) const
{
    const u32 id = IdOf(row);
    // Placeholders never reach the finder. Callers must expect null, both for these and for an id
    // the finder does not know.
    return id != kPlaceholderId ? finder(list, id) : nullptr;
}

const QvLVItemOstrap::CELL* QvListViewStore::CellOf(GtkTreeIter* row, u32 propertyId) const
{
    const QvLVItemOstrap* item = ItemOf(row);
    return item != nullptr ? item->FindCell(propertyId) : nullptr;
}

// The result points into the rows map, so it is invalid once that entry is erased. Iterators can
// be stored there because those of a GtkTreeStore stay valid as long as their row exists.
GtkTreeIter* QvListViewStore::RowOf(u32 id)
{
    const auto row = rows.find(id);
    return row != rows.end() ? &row->second : nullptr;
}

bool QvListViewStore::AddRow(const QvLVItemOstrap& item)
{
    // False means that no row was added: the item has one already, or its container is closed and
    // will create the row when opened.
    if (IsShown(item.GetID()))
        return false;
    const QvLVItemOstrap* parent = item.GetParent();
    GtkTreeIter* container = nullptr;
    // A parent that itself has no parent is the root, which has no row; its children go in at top
    // level, with a null container.
    if (parent != nullptr && parent->GetParent() != nullptr) {
        if (!IsOpen(*parent))
            return false;
        container = RowOf(parent->GetID());
    }
    // Rows keep tree order: the new one goes behind the last sibling row that
    // does not order after it (new items mostly come last).
    gint position = gtk_tree_model_iter_n_children(Model(), container);
    GtkTreeIter sibling;
    // With siblings 0, 1 and 3 shown, item 2 starts at position 3, steps over sibling 3 and stops
    // at 2. A row whose item is not found sorts first and so also ends the search.
    while (position > 0 && gtk_tree_model_iter_nth_child(Model(), &sibling, container, position - 1) &&
           QvCompareTreeOrder(ItemOf(&sibling), &item) > 0)
        --position;
    GtkTreeIter row;
    // The id is set as part of the insertion, so the view does not meet the new row without one.
    gtk_tree_store_insert_with_values(model, &row, container, position, 0, item.GetID(), -1);
    rows[item.GetID()] = row;
    ShowExpander(&row, item);
    return true;
}

bool QvListViewStore::IsOpen(const QvLVItemOstrap& item) const
{
    const auto row = rows.find(item.GetID());
    // An item without a row lies in a closed container or was not added, and counts as closed.
    if (row == rows.end())
        return false;
    GtkTreeIter at = row->second;
    GtkTreePath* path = gtk_tree_model_get_path(Model(), &at);
    const bool open = gtk_tree_view_row_expanded(list, path);
    gtk_tree_path_free(path);
    return open;
}

// Builds one level only. A child with children of its own gets a placeholder through ShowExpander,
// and its rows follow when it is opened, so a large tree costs no more than what is open.
void QvListViewStore::AddChildRows(GtkTreeIter* container, const QvLVItemOstrap& item)
{
    for (u32 i = 0; i < item.GetChildCount(); ++i) {
        const QvLVItemOstrap* child = item.GetChild(i);
        GtkTreeIter row;
        gtk_tree_store_insert_with_values(model, &row, container, -1, 0, child->GetID(), -1);
        rows[child->GetID()] = row;
        ShowExpander(&row, *child);
    }
}

// GTK draws a triangle only for a row that has child rows. A closed container with three children
// therefore gets one placeholder, and loses it again when its last child is gone; real child rows
// are left alone.
void QvListViewStore::ShowExpander(GtkTreeIter* row, const QvLVItemOstrap& item)
{
    GtkTreeIter child;
    const bool hasRows = gtk_tree_model_iter_children(Model(), &child, row);
    if (item.GetChildCount() > 0 && !hasRows)
        gtk_tree_store_insert_with_values(model, nullptr, row, -1, 0, kPlaceholderId, -1);
    else if (item.GetChildCount() == 0 && hasRows && IdOf(&child) == kPlaceholderId)
        gtk_tree_store_remove(model, &child);
}

void QvListViewStore::RemoveChildRows(GtkTreeIter* container)
{
    GtkTreeIter child;
    // Asks for the first child again on each pass, since the previous one has just been removed.
    while (gtk_tree_model_iter_children(Model(), &child, container)) {
        ForgetRows(&child);
        gtk_tree_store_remove(model, &child);
    }
}

void QvListViewStore::ForgetRows(GtkTreeIter* row)
{
    // The ids are read from the model, so this must run before the rows are removed from it.
    // Descendants are included because removing a row takes its subtree along; a placeholder's id
    // is not in the map and erases nothing.
    rows.erase(IdOf(row));
    GtkTreeIter child;
    for (gboolean more = gtk_tree_model_iter_children(Model(), &child, row); more;
         more = gtk_tree_model_iter_next(Model(), &child))
        ForgetRows(&child);
}

void QvListViewStore::RemoveRow(u32 id)
{
    GtkTreeIter* shown = RowOf(id);
    if (shown == nullptr)
        return;
    // A copy, because ForgetRows erases the map entry that shown points to.
    GtkTreeIter row = *shown;
    ForgetRows(&row);
    gtk_tree_store_remove(model, &row);
}

void QvListViewStore::RemoveAllRows()
{
    rows.clear();
    gtk_tree_store_clear(model);
}

void QvListViewStore::UpdateRow(const QvLVItemOstrap& item)
{
    GtkTreeIter* shown = RowOf(item.GetID());
    if (shown == nullptr)
        return;
    GtkTreeIter row = *shown;
    GtkTreePath* path = gtk_tree_model_get_path(Model(), &row);
    // The stored id has not changed; the signal makes the view run the cell data functions again,
    // and these read the item's present content.
    gtk_tree_model_row_changed(Model(), path, &row);
    // An open row already has its children's rows, so the placeholder is adjusted only on a closed
    // one.
    if (!gtk_tree_view_row_expanded(list, path))
        ShowExpander(&row, item);
    gtk_tree_path_free(path);
}

std::vector<u32> QvListViewStore::SelectedIds() const
{
    std::vector<u32> ids;
    GList* selected = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(list), nullptr);
    for (GList* at = selected; at != nullptr; at = at->next) {
        GtkTreeIter row;
        if (gtk_tree_model_get_iter(Model(), &row, static_cast<GtkTreePath*>(at->data)))
            ids.push_back(IdOf(&row));
    }
    // The list and its paths belong to the caller and are freed together.
    g_list_free_full(selected, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return ids;
}

bool QvListViewStore::Select(u32 id, bool select)
{
    GtkTreeIter* row = RowOf(id);
    if (row == nullptr)
        return false;
    GtkTreeSelection* selection = gtk_tree_view_get_selection(list);
    if (select)
        gtk_tree_selection_select_iter(selection, row);
    else
        gtk_tree_selection_unselect_iter(selection, row);
    // MaySelect can refuse a row without GTK reporting it, so the result comes from the state
    // reached: true when the row is now as asked.
    return gtk_tree_selection_iter_is_selected(selection, row) == (select ? TRUE : FALSE);
}

void QvListViewStore::UnselectAll()
{
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(list));
}

bool QvListViewStore::Expand(u32 id, bool open)
{
    GtkTreeIter* row = RowOf(id);
    if (row == nullptr)
        return false;
    GtkTreePath* path = gtk_tree_model_get_path(Model(), row);
    if (open)
        gtk_tree_view_expand_row(list, path, FALSE);
    else
        gtk_tree_view_collapse_row(list, path);
    // Opening an item without children leaves it closed and so returns false, while closing it
    // returns true.
    const bool done = gtk_tree_view_row_expanded(list, path) == (open ? TRUE : FALSE);
    gtk_tree_path_free(path);
    return done;
}

gboolean QvListViewStore::OnTestExpand(GtkTreeView* /*list*/, GtkTreeIter* row, GtkTreePath* /*path*/, gpointer self)
{
    auto& store = *static_cast<QvListViewStore*>(self);
    const QvLVItemOstrap* item = store.ItemOf(row);
    if (item == nullptr)
        return TRUE;  // an unknown item does not open
    // The placeholder gives way to the children's rows, in index order.
    store.RemoveChildRows(row);
    store.AddChildRows(row, *item);
    // In this signal FALSE lets the row open and TRUE forbids it.
    return FALSE;
}

void QvListViewStore::OnCollapsed(GtkTreeView* /*list*/, GtkTreeIter* row, GtkTreePath* /*path*/, gpointer self)
{
    // A closed container keeps only its placeholder, so opening it again
    // shows its children as they are then.
    auto& store = *static_cast<QvListViewStore*>(self);
    // Open containers further down lose their rows as well, so they are closed when this one is
    // opened again.
    store.RemoveChildRows(row);
    if (const QvLVItemOstrap* item = store.ItemOf(row))
        store.ShowExpander(row, *item);
}

gboolean QvListViewStore::MaySelect(GtkTreeSelection* /*selection*/, GtkTreeModel* /*model*/, GtkTreePath* path,
                                    gboolean selected, gpointer self)
{
    if (selected)
        return TRUE;  // deselecting is always allowed
    auto& store = *static_cast<QvListViewStore*>(self);
    GtkTreeIter row;
    if (!gtk_tree_model_get_iter(store.Model(), &row, path))
        return FALSE;
    const QvLVItemOstrap* item = store.ItemOf(&row);
    // Refuses placeholders too, since they have no item.
    return item != nullptr && item->IsSelectable();
}

void QvListViewStore::ShowText(GtkTreeViewColumn* /*column*/, GtkCellRenderer* cell, GtkTreeModel* /*model*/,
                               GtkTreeIter* row, gpointer data)
{
    const auto& column = *static_cast<Column*>(data);
    const QvLVItemOstrap::CELL* content = column.store->CellOf(row, column.propertyId);
    // One renderer serves all rows of the column, so the text is set even when there is no cell;
    // otherwise the text of the row drawn before would remain.
    g_object_set(cell, "text", content != nullptr ? QvUtf8ForGtk(content->text).c_str() : "", nullptr);
}

void QvListViewStore::ShowIcon(GtkTreeViewColumn* /*column*/, GtkCellRenderer* cell, GtkTreeModel* /*model*/,
                               GtkTreeIter* row, gpointer data)
{
    const auto& column = *static_cast<Column*>(data);
    const QvLVItemOstrap::CELL* content = column.store->CellOf(row, column.propertyId);
    GdkPixbuf* icon = content != nullptr && content->iconType != 0 ? column.store->Icon(content->iconType) : nullptr;
    // A null icon clears the image left from another row.
    g_object_set(cell, "pixbuf", icon, nullptr);
}

void QvListViewStore::ShowChoice(GtkTreeViewColumn* /*column*/, GtkCellRenderer* cell, GtkTreeModel* /*model*/,
                                 GtkTreeIter* row, gpointer data)
{
    const auto& column = *static_cast<Column*>(data);
    const QvLVItemOstrap::CELL* content = column.store->CellOf(row, column.propertyId);
    QvStringEx shown;
    GtkTreeModel* choices = nullptr;
    if (content != nullptr) {
        // The cell's own text is the fallback: GetItemText leaves it alone when the value names no
        // item of the menu. With value 2, the menu's second text replaces it.
        shown = content->text;
        if (content->menu != nullptr) {
            choices = content->menu->Model();
            if (content->value > 0)
                static_cast<void>(content->menu->GetItemText(static_cast<u32>(content->value), shown));
        }
    }
    // The model is set per row as well, so the editor offers the items of this cell's own menu.
    g_object_set(cell, "model", choices, "text", QvUtf8ForGtk(shown).c_str(), nullptr);
}

void QvListViewStore::OnChoiceChanged(GtkCellRendererCombo* combo, gchar* path, GtkTreeIter* choice, gpointer data)
{
    // The user chose an item of a popup cell: it becomes the cell's value.
    const auto& column = *static_cast<Column*>(data);
    QvListViewStore& store = *column.store;
    GtkTreeModel* choices = nullptr;
    // Reading the property adds a reference, which is released below once the choice has been
    // turned into a number.
    g_object_get(combo, "model", &choices, nullptr);
    if (choices == nullptr)
        return;
    GtkTreePath* chosen = gtk_tree_model_get_path(choices, choice);
    // Path indices start at 0 and cell values at 1, so the first item gives 1, and 0 is left to
    // mean no choice.
    const i32 value = chosen != nullptr ? gtk_tree_path_get_indices(chosen)[0] + 1 : 0;
    gtk_tree_path_free(chosen);
    g_object_unref(choices);

    GtkTreeIter row;
    if (value <= 0 || !gtk_tree_model_get_iter_from_string(store.Model(), &row, path))
        return;
    QvLVItemOstrap* item = store.ItemOf(&row);
    if (item == nullptr)
        return;
    QvLVItemOstrap::CELL cell;
    // Only the value is stored; the cell's text and menu stay. UpdateRow then has ShowChoice look
    // up the text for the new value.
    cell.mask = kQvCellValue;
    cell.value = value;
    item->SetCell(column.propertyId, cell);
    store.UpdateRow(*item);
}
