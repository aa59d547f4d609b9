/*
 * Implements the tree of list rows and their cells. Both ways of adding a child end in
 * InsertChildAt, which renumbers the siblings, and QvCompareTreeOrder relies on those indices.
 * Cells are copied field by field under a mask, so a caller can read or change one field without
 * disturbing the rest.
 */
#include "QvLVItemOstrap.h"

QvLVItemOstrap::~QvLVItemOstrap()
{
    DeleteChildren();
}

QvLVItemOstrap* QvLVItemOstrap::GetChild(u32 position) const
{
    return position < children.GetCount() ? *children.Get(position) : nullptr;
}

namespace {

// Copies the fields a cell mask names; the others stay as they are.
void CopyMaskedFields(u32 mask, const QvLVItemOstrap::CELL& from, QvLVItemOstrap::CELL& to)
{
    if (mask & kQvCellText)
        to.text = from.text;
    if (mask & kQvCellIcon)
        to.iconType = from.iconType;
    if (mask & kQvCellValue)
        to.value = from.value;
    if (mask & kQvCellMenu)
        to.menu = from.menu;
}

}  // namespace

void QvLVItemOstrap::GetCell(u32 propertyId, CELL& cell) const
{
    // An absent cell is read from this empty one, so the caller's old values in the masked fields
    // are overwritten and not left standing.
    static const CELL kEmpty;
    const CELL* stored = FindCell(propertyId);
    CopyMaskedFields(cell.mask, stored != nullptr ? *stored : kEmpty, cell);
}

void QvLVItemOstrap::SetCell(u32 propertyId, const CELL& cell)
{
    CELL& stored = cells[propertyId];
    CopyMaskedFields(cell.mask, cell, stored);
    // The stored mask gathers the fields set so far, over several calls.
    stored.mask |= cell.mask;
}

const QvLVItemOstrap::CELL* QvLVItemOstrap::FindCell(u32 propertyId) const
{
    const auto at = cells.find(propertyId);
    return at != cells.end() ? &at->value : nullptr;
}

QvLVItemOstrap* QvLVItemOstrap::AddChild(u32 newId)
{
    return InsertChildAt(children.GetCount(), newId);
}

QvLVItemOstrap* QvLVItemOstrap::InsertChildBefore(u32 newId, const QvLVItemOstrap* sibling)
{
    for (u32 i = 0; i < children.GetCount(); ++i) {
        if (*children.Get(i) == sibling)
            return InsertChildAt(i, newId);
    }
    return nullptr;
}

QvLVItemOstrap* QvLVItemOstrap::InsertChildAt(u32 position, u32 newId)
{
    auto* child = new QvLVItemOstrap(newId, this);
    if (!children.Insert(position, child)) {
        delete child;
        return nullptr;
    }
    // Inserting shifts the later siblings, so their indices are brought back in line with their
    // positions.
    Renumber();
    return child;
}

void QvLVItemOstrap::Renumber()
{
    for (u32 i = 0; i < children.GetCount(); ++i)
        (*children.Get(i))->index = i;
}

bool QvLVItemOstrap::DeleteChild(QvLVItemOstrap* child)
{
    const i32 position = children.Find(child);
    if (position < 0)
        return false;
    // Indices are not renumbered here: removing the middle of 0, 1, 2 leaves 0 and 2. Their order
    // still holds, but an index may then differ from the position GetChild takes.
    children.Delete(static_cast<u32>(position));
    delete child;
    return true;
}

void QvLVItemOstrap::DeleteChildren()
{
    for (u32 i = 0; i < children.GetCount(); ++i)
        delete *children.Get(i);
    children.Clear();
}

i32 QvCompareTreeOrder(const QvLVItemOstrap* a, const QvLVItemOstrap* b)
{
    if (a == nullptr || b == nullptr)
        return a == b ? 0 : (a == nullptr ? -1 : 1);
    // For a second child of row 0 against a first child of row 1, the parents first match at the
    // rows themselves, and 0 < 1 gives -1. An item and its own descendant compare as 0, because
    // the walk up from the descendant meets the item.
    for (const QvLVItemOstrap* x = a; x != nullptr; x = x->GetParent()) {
        for (const QvLVItemOstrap* y = b; y != nullptr; y = y->GetParent()) {
            if (x->GetParent() == y->GetParent())
                return x->GetIndex() < y->GetIndex() ? -1 : (x->GetIndex() > y->GetIndex() ? 1 : 0);
        }
    }
    return 0;
}
