// QvLVItemOstrap: one row of a list view as the program sees it, with its
// cells (one per column's property id) and its children. Each item owns its
// children; the list-view wrapper owns the root, which is never shown. Ids
// are given by the list-view wrapper and are unique within one list. UI thread.
#pragma once

#include "QvArray.h"
#include "QvMap.h"
#include "QvStringEx.h"
#include "QvTypes.h"

class QvLVMenu;

// Which fields of a CELL a call reads or writes.
constexpr u32 kQvCellText = 1;
constexpr u32 kQvCellIcon = 2;
constexpr u32 kQvCellValue = 4;
constexpr u32 kQvCellMenu = 8;

class QvLVItemOstrap {
public:
    // A cell's content; only the fields named in mask are read or written.
    struct CELL {
        u32 mask = 0;
        QvStringEx text;           // UTF-8, shown as plain text
        u32 iconType = 0;          // four-character code, 0 none
        i32 value = 0;             // a popup cell's chosen item, 1-based
        QvLVMenu* menu = nullptr;  // a popup cell's items, not owned
    };

    // The root of a list: id 0, no parent.
    QvLVItemOstrap() = default;
    ~QvLVItemOstrap();  // deletes the children with their subtrees
    QvLVItemOstrap(const QvLVItemOstrap&) = delete;
    QvLVItemOstrap& operator=(const QvLVItemOstrap&) = delete;

    u32 GetID() const { return id; }
    QvLVItemOstrap* GetParent() const { return parent; }
    u32 GetIndex() const { return index; }
    u32 GetChildCount() const { return children.GetCount(); }
    // Null past the end.
    QvLVItemOstrap* GetChild(u32 position) const;
    void* GetData() const { return userData; }
    void SetData(void* data) { userData = data; }
    bool IsSelectable() const { return selectable != 0; }
    void SetSelectable(bool on) { selectable = on ? 1 : 0; }
    bool IsExpanded() const { return expanded != 0; }
    void SetExpanded(bool on) { expanded = on ? 1 : 0; }

    // Copies the masked fields of the cell of propertyId into cell; an absent
    // cell reads as "" and zeros.
    void GetCell(u32 propertyId, CELL& cell) const;
    // Stores the masked fields of cell, creating the cell when absent.
    void SetCell(u32 propertyId, const CELL& cell);
    // The stored cell, or null.
    const CELL* FindCell(u32 propertyId) const;

    // A new last child with that id; the children are numbered 0..n-1 again.
    QvLVItemOstrap* AddChild(u32 newId);
    // A new child with that id at the position of sibling, a child of this
    // item, which moves down; null when sibling is not a child.
    QvLVItemOstrap* InsertChildBefore(u32 newId, const QvLVItemOstrap* sibling);
    // Deletes child with its subtree; the other children keep their indices.
    // False when child is not a child of this item.
    bool DeleteChild(QvLVItemOstrap* child);
    // Deletes every child with its subtree.
    void DeleteChildren();

    // Calls visit for every item below this one in tree order: an item
    // before its children, children by position.
    template <typename Visit>
    void ForEachDescendant(Visit&& visit) const
    {
        for (u32 i = 0; i < children.GetCount(); ++i) {
            QvLVItemOstrap* child = *children.Get(i);
            visit(child);
            child->ForEachDescendant(visit);
        }
    }

private:
    QvLVItemOstrap(u32 id, QvLVItemOstrap* parent) : id(id), parent(parent) {}
    QvLVItemOstrap* InsertChildAt(u32 position, u32 newId);
    void Renumber();

    QvMap<u32, CELL> cells;
    u32 id = 0;
    QvArray<QvLVItemOstrap*> children{8, 8};
    QvLVItemOstrap* parent = nullptr;
    u32 index = 0;
    void* userData = nullptr;
    u8 selectable = 1;
    u8 expanded = 0;
};

// Tree order of two items of one list: the first pair of ancestors-or-selves
// (going up from a, and for each of those up from b) that share a parent
// decides by their indices. -1, 0 or 1; a null item sorts first.
i32 QvCompareTreeOrder(const QvLVItemOstrap* a, const QvLVItemOstrap* b);
