// QvDlgCtrl_ListView: the wrapper of a list view (a GtkTreeView). It owns the
// list's items (QvLVItemTree) and shows a top-level item at once and a child
// when its container is open. Rows, columns and the selection live in the
// view's QvListViewStore, shared by every wrapper of the view; the rows read
// their cells from the view's first wrapper. Dialogs own it. UI thread.
#pragma once

#include "QvArray.h"
#include "QvDlgCtrl_Mac.h"
#include "QvLVItemOstrap.h"
#include "QvLVItemTree.h"

class QvDlgCtrl_ListView : public QvDlgCtrl_Mac {
public:
    QvDlgCtrl_ListView() = default;
    ~QvDlgCtrl_ListView() override;

    // (position, title, icon type, property id, width percent, flags)
    [[nodiscard]] QvResult AddColumn(u32 position, const QvStringEx& title, u32 iconType, u32 propertyId,
                                     u32 widthPercent, u32 flags)
    {
        return AddListColumn(position, title, iconType, propertyId, widthPercent, flags);
    }
    u32 GetColumnCount() const { return GetListColumnCount(); }

    // A new item with the next id as the last child of parent (null: the
    // root); null when parent is not of this list.
    QvLVItemOstrap* AddItem(QvLVItemOstrap* parent);
    // A new item at the position of item, which moves down; null when item is
    // not of this list.
    QvLVItemOstrap* InsertItemBefore(QvLVItemOstrap* item);
    // Stores the masked fields of cell in the item's cell of propertyId and
    // redraws the item's row.
    [[nodiscard]] QvResult UpdateItem(QvLVItemOstrap* item, u32 propertyId, const QvLVItemOstrap::CELL& cell);
    // Removes the item's row and deletes the item with its subtree.
    [[nodiscard]] QvResult RemoveItem(QvLVItemOstrap* item);
    [[nodiscard]] QvResult RemoveAllItems();
    // Empties items, then appends the selected items in the list's order.
    [[nodiscard]] QvResult GetSelection(QvArray<QvLVItemOstrap*>& items) const;
    // Adds item to the selection or takes it out; null with false clears it.
    [[nodiscard]] QvResult SetSelection(QvLVItemOstrap* item, bool select);
    // Records the item's expanded flag and opens or closes its row.
    [[nodiscard]] QvResult ExpandItem(QvLVItemOstrap* item, bool open);
    // Empties items, then appends every item (or only those without
    // children) in tree order.
    void GetItems(QvArray<QvLVItemOstrap*>& items, bool leavesOnly) const { tree.Collect(items, leavesOnly); }
    // The item of id; null when none.
    QvLVItemOstrap* FindItem(u32 id) const { return tree.Find(id); }
    QvLVItemOstrap* GetRootItem() { return tree.GetRoot(); }

private:
    // Shows a new item's row: at once at top level or under an open
    // container, else as its container's expander.
    void ShowNewItem(const QvLVItemOstrap& item);

    QvLVItemTree tree;
};
