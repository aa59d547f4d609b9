// QvLVItemTree: the items of one list view: the invisible root (id 0), the
// next item id (from 1) and an index of the items by id, so that the rows'
// lookups stay fast in long lists. The list-view wrapper embeds one; it does
// not touch the view. UI thread.
#pragma once

#include "QvArray.h"
#include "QvLVItemOstrap.h"
#include "QvMap.h"
#include "QvTypes.h"

class QvLVItemTree {
public:
    QvLVItemTree() = default;
    QvLVItemTree(const QvLVItemTree&) = delete;
    QvLVItemTree& operator=(const QvLVItemTree&) = delete;

    QvLVItemOstrap* GetRoot() { return &root; }
    // Whether item is this tree's root or one of its items.
    bool Holds(const QvLVItemOstrap* item) const;
    // Whether item is the root's child (a top-level row).
    bool IsTopLevel(const QvLVItemOstrap* item) const { return item->GetParent() == &root; }

    // A new item with the next id as the last child of parent (null: the
    // root); null when parent is not in this tree.
    QvLVItemOstrap* Add(QvLVItemOstrap* parent);
    // A new item at the position of item, which moves down; null when item is
    // not an item of this tree.
    QvLVItemOstrap* InsertBefore(const QvLVItemOstrap* item);
    // Deletes item with its subtree; false for the root or an item of
    // another tree.
    [[nodiscard]] bool Remove(QvLVItemOstrap* item);
    void RemoveAll();

    // The item of id; null when there is none (the root is not an item).
    QvLVItemOstrap* Find(u32 id) const;
    // Empties items, then appends every item (or only those without
    // children) in tree order.
    void Collect(QvArray<QvLVItemOstrap*>& items, bool leavesOnly) const;

private:
    QvLVItemOstrap* Enter(QvLVItemOstrap* item);

    QvLVItemOstrap root;
    u32 nextId = 1;
    QvMap<u32, QvLVItemOstrap*> byId;  // every item but the root
};
