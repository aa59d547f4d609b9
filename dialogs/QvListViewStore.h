// QvListViewStore: what a GtkTreeView holds as one of the layer's list views:
// a GtkTreeStore whose rows carry item ids (0 marks the placeholder row that
// makes a closed container show its expander), the columns with their cell
// functions and their shares of the list's width (sized again whenever its
// scrolled window is given a new width), and the rows shown, by id. The view
// owns it (installed once, freed with the view), so every wrapper of that
// view shares it. Rows find
// their items through the finder given at installation, by default the view's
// first registered wrapper (QvFindListItem). UI thread.
#pragma once

#include "QvLVItemOstrap.h"
#include "QvListColumnRules.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

// The item of id in the list; null when there is none.
using QvListItemFinder = QvLVItemOstrap* (*)(GtkTreeView* list, u32 id);
// The finder of the layer's list views: through the list's first registered
// wrapper (defined with the list-view wrapper).
QvLVItemOstrap* QvFindListItem(GtkTreeView* list, u32 id);

class QvListViewStore {
public:
    // The store of list, installed on first use: the model, multiple
    // selection, the expansion handlers and a hidden expander column (no
    // disclosure triangles until a first column asks for them).
    static QvListViewStore& Install(GtkTreeView* list, QvListItemFinder finder = &QvFindListItem);
    // The installed store, or null.
    static QvListViewStore* Of(GtkTreeView* list);

    QvListViewStore(const QvListViewStore&) = delete;
    QvListViewStore& operator=(const QvListViewStore&) = delete;
    ~QvListViewStore();

    // Inserts a column at position when there are more columns, else appends
    // it. Its cells show the items' cells of propertyId.
    void AddColumn(u32 position, const QvStringEx& title, u32 iconType, u32 propertyId, u32 widthPercent, u32 flags);
    u32 ColumnCount() const { return static_cast<u32>(columns.size()); }

    bool IsShown(u32 id) const { return rows.count(id) != 0; }
    // Adds the row of item in tree order under its parent's row (top level
    // for a child of the root); false when it is shown already or its parent
    // shows no open row.
    [[nodiscard]] bool AddRow(const QvLVItemOstrap& item);
    // Whether item's row is shown and open.
    bool IsOpen(const QvLVItemOstrap& item) const;
    // Removes the row of id with the rows below it.
    void RemoveRow(u32 id);
    void RemoveAllRows();
    // Redraws the row of item (one "row-changed") and, for a closed row,
    // shows its expander exactly when it has children.
    void UpdateRow(const QvLVItemOstrap& item);

    // The ids of the selected rows in the view's order.
    std::vector<u32> SelectedIds() const;
    // False when the row is not shown.
    [[nodiscard]] bool Select(u32 id, bool select);
    void UnselectAll();
    // Opens (filling in the children's rows) or closes the row of id; false
    // when it is not shown or cannot open.
    [[nodiscard]] bool Expand(u32 id, bool open);

private:
    struct Column {
        QvListViewStore* store;
        u32 propertyId;
        QvListCellKind kind;
        GtkTreeViewColumn* shown;
        u32 widthPercent;
    };

    QvListViewStore(GtkTreeView* list, QvListItemFinder finder);
    static void Free(gpointer store);

    GtkTreeModel* Model() const { return GTK_TREE_MODEL(model); }
    u32 IdOf(GtkTreeIter* row) const;
    // The item of a row; null for a placeholder or an unknown id.
    QvLVItemOstrap* ItemOf(GtkTreeIter* row) const;
    const QvLVItemOstrap::CELL* CellOf(GtkTreeIter* row, u32 propertyId) const;
    GdkPixbuf* Icon(u32 type);
    GtkWidget* Header(const QvStringEx& title, u32 iconType, std::optional<float> alignment);
    // The widget whose width the list shows: its scrolled window, else the list.
    GtkWidget* Frame() const;
    // The frame's allocated width once it has one, else its requested width;
    // none while it has neither.
    std::optional<gint> ListWidth() const;
    static void SetWidth(GtkTreeViewColumn* column, u32 widthPercent, gint listWidth);
    static void OnFrameAllocated(GtkWidget* frame, GdkRectangle* allocation, gpointer list);

    GtkTreeIter* RowOf(u32 id);
    void AddChildRows(GtkTreeIter* container, const QvLVItemOstrap& item);
    void ShowExpander(GtkTreeIter* row, const QvLVItemOstrap& item);
    void RemoveChildRows(GtkTreeIter* container);
    void ForgetRows(GtkTreeIter* row);

    static gboolean OnTestExpand(GtkTreeView* list, GtkTreeIter* row, GtkTreePath* path, gpointer self);
    static void OnCollapsed(GtkTreeView* list, GtkTreeIter* row, GtkTreePath* path, gpointer self);
    static gboolean MaySelect(GtkTreeSelection* selection, GtkTreeModel* model, GtkTreePath* path, gboolean selected,
                              gpointer self);
    static void ShowText(GtkTreeViewColumn* column, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* row,
                         gpointer data);
    static void ShowIcon(GtkTreeViewColumn* column, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* row,
                         gpointer data);
    static void ShowChoice(GtkTreeViewColumn* column, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* row,
                           gpointer data);
    static void OnChoiceChanged(GtkCellRendererCombo* combo, gchar* path, GtkTreeIter* choice, gpointer data);

    GtkTreeView* list;
    QvListItemFinder finder;
    GtkTreeStore* model;                           // owned
    GtkTreeViewColumn* hiddenExpander;             // the expander column while no column shows triangles
    std::vector<std::unique_ptr<Column>> columns;  // in the view's order
    std::unordered_map<u32, GtkTreeIter> rows;     // shown rows by item id (the store's iters persist)
    std::map<u32, GdkPixbuf*> icons;               // row icons by type, owned
    gint sizedForWidth = -1;                       // the frame width the columns were sized for
};
