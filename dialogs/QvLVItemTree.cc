/*
 * Keeps the item tree and the id index in step. Add and InsertBefore create an item under the next
 * id and pass it to Enter, which indexes it; Remove takes a whole subtree out of the index before
 * deleting it.
 */
#include "QvLVItemTree.h"

bool QvLVItemTree::Holds(const QvLVItemOstrap* item) const
{
    // Ids repeat between trees, so the pointer found must match too. The item's id is read, so the
    // pointer must refer to a live item.
    return item != nullptr && (item == &root || Find(item->GetID()) == item);
}

QvLVItemOstrap* QvLVItemTree::Add(QvLVItemOstrap* parent)
{
    QvLVItemOstrap* container = parent != nullptr ? parent : &root;
    if (!Holds(container))
        return nullptr;
    return Enter(container->AddChild(nextId));
}

QvLVItemOstrap* QvLVItemTree::InsertBefore(const QvLVItemOstrap* item)
{
    if (item == &root || !Holds(item))
        return nullptr;
    return Enter(item->GetParent()->InsertChildBefore(nextId, item));
}

QvLVItemOstrap* QvLVItemTree::Enter(QvLVItemOstrap* item)
{
    if (item == nullptr)
        return nullptr;
    // The id is used up only when an item was really created.
    ++nextId;
    byId[item->GetID()] = item;
    return item;
}

bool QvLVItemTree::Remove(QvLVItemOstrap* item)
{
    if (item == &root || !Holds(item))
        return false;
    const auto forget = [this](const QvLVItemOstrap* gone) {
        auto entry = byId.find(gone->GetID());
        byId.erase(entry);
    };
    // The index entries go first, because the ids are read from the items that DeleteChild
    // destroys.
    forget(item);
    item->ForEachDescendant(forget);
    return item->GetParent()->DeleteChild(item);
}

void QvLVItemTree::RemoveAll()
{
    // nextId is left alone, so ids of removed items are not given out again.
    root.DeleteChildren();
    byId = QvMap<u32, QvLVItemOstrap*>();
}

QvLVItemOstrap* QvLVItemTree::Find(u32 id) const
{
    const auto entry = byId.find(id);
    return entry != byId.end() ? entry->value : nullptr;
}

void QvLVItemTree::Collect(QvArray<QvLVItemOstrap*>& items, bool leavesOnly) const
{
    items.Clear();
    root.ForEachDescendant([&](QvLVItemOstrap* item) {
        if (!leavesOnly || item->GetChildCount() == 0)
            items.Append(item);
    });
}
