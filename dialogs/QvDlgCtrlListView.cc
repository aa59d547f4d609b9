// The list-view group of QvDlgCtrl_Mac, the list-view wrapper, and the finder
// by which a list's rows reach its first wrapper's items.
#include "QvControlChangeGuard.h"
#include "QvDialogCodes.h"
#include "QvDlgCtrlMap.h"
#include "QvDlgCtrl_ListView.h"
#include "QvDlgCtrl_Mac.h"
#include "QvListViewStore.h"

QvLVItemOstrap* QvFindListItem(GtkTreeView* list, u32 id)
{
    // Only the first wrapper is asked. When it is not a list-view wrapper the cast gives null and
    // no item is found, even if a later wrapper of the same list holds one.
    auto* view = dynamic_cast<QvDlgCtrl_ListView*>(QvDlgCtrlMap::First(GTK_WIDGET(list)));
    return view != nullptr ? view->FindItem(id) : nullptr;
}

namespace {

// The store of the wrapper's list view: kQvErrNotAttached without a control,
// kQvErrCtrlRefused when the control is no list view.
[[nodiscard]] QvResult StoreOf(const QvDlgCtrl& wrapper, QvListViewStore*& store)
{
    GtkWidget* control = wrapper.GetControl();
    if (control == nullptr)
        return kQvErrNotAttached;
    QvListViewStore* installed = GTK_IS_TREE_VIEW(control) ? QvListViewStore::Of(GTK_TREE_VIEW(control)) : nullptr;
    if (installed == nullptr)
        return kQvErrCtrlRefused;
    // Written only on success; on failure the caller's pointer keeps its value, which is why
    // callers start with null and test the result first.
    store = installed;
    return kQvOK;
}

// Turns a store's yes or no into a result code: true means done and gives kQvOK, false gives
// kQvErrCtrlRefused.
QvResult Refused(bool done)
{
    return done ? kQvOK : kQvErrCtrlRefused;
}

}  // namespace

// ---- QvDlgCtrl_Mac ---------------------------------------------------------

void QvDlgCtrl_Mac::AttachListView()
{
    // Giving the list its model empties the selection: a program change.
    const QvControlChangeGuard guard(GetControl());
    static_cast<void>(QvListViewStore::Install(GTK_TREE_VIEW(GetControl())));
}

void QvDlgCtrl_Mac::DetachListView()
{
    // The store stays with the view: other wrappers of it share it.
}

QvResult QvDlgCtrl_Mac::AddListColumn(u32 position, const QvStringEx& title, u32 iconType, u32 propertyId,
                                      u32 widthPercent, u32 flags)
{
    QvListViewStore* store = nullptr;
    if (const QvResult found = StoreOf(*this, store); QvFailed(found))
        return found;
    store->AddColumn(position, title, iconType, propertyId, widthPercent, flags);
    return kQvOK;
}

u32 QvDlgCtrl_Mac::GetListColumnCount() const
{
    QvListViewStore* store = nullptr;
    // A missing list also reads as 0 columns, so the count alone does not tell an unattached
    // wrapper from an empty list.
    return QvSucceeded(StoreOf(*this, store)) ? store->ColumnCount() : 0;
}

QvResult QvDlgCtrl_Mac::AddListRow(const QvLVItemOstrap& item)
{
    QvListViewStore* store = nullptr;
    if (const QvResult found = StoreOf(*this, store); QvFailed(found))
        return found;
    // Asks the store for a row whatever the state of the item's parent; AddListRowChecked is the
    // variant that looks at it first.
    return Refused(store->AddRow(item));
}

QvResult QvDlgCtrl_Mac::AddListRowChecked(const QvLVItemOstrap& item)
{
    QvListViewStore* store = nullptr;
    if (const QvResult found = StoreOf(*this, store); QvFailed(found))
        return found;
    // The item must already be linked into its tree, since the parent's child count read below is
    // meant to include it.
    const QvLVItemOstrap* parent = item.GetParent();
    if (parent == nullptr)
        return kQvErrInvalidParameter;
    const bool topLevel = parent->GetParent() == nullptr;
    // In a tree root > A > B, A's parent is the root, so A gets its row at once, while B gets one
    // only if A is open. The root is recognised by having no parent and is never passed to IsOpen.
    // With A closed, adding B as its first child refreshes A's row and still answers kQvOK
    // although B has no row yet.
    if (topLevel || store->IsOpen(*parent))
        return Refused(store->AddRow(item));
    // Under a closed container: its row shows the expander until it opens,
    // from its first child on (later children change nothing shown).
    if (parent->GetChildCount() == 1)
        store->UpdateRow(*parent);
    return kQvOK;
}

QvResult QvDlgCtrl_Mac::RemoveListRow(const QvLVItemOstrap& item)
{
    QvListViewStore* store = nullptr;
    if (const QvResult found = StoreOf(*this, store); QvFailed(found))
        return found;
    // Removing a selected row changes the selection, which has to count as the program's change
    // and not the user's.
    const QvControlChangeGuard guard(GetControl());
    // The answer is kQvOK whether or not a row existed, so an item under a closed container, which
    // may have none, can be removed as well.
    store->RemoveRow(item.GetID());
    return kQvOK;
}

QvResult QvDlgCtrl_Mac::RemoveAllListRows()
{
    QvListViewStore* store = nullptr;
    if (const QvResult found = StoreOf(*this, store); QvFailed(found))
        return found;
    const QvControlChangeGuard guard(GetControl());
    store->RemoveAllRows();
    return kQvOK;
}

QvResult QvDlgCtrl_Mac::UpdateListRow(const QvLVItemOstrap& item)
{
    QvListViewStore* store = nullptr;
    if (const QvResult found = StoreOf(*this, store); QvFailed(found))
        return found;
    store->UpdateRow(item);
    return kQvOK;
}

QvResult QvDlgCtrl_Mac::GetListSelection(QvArray<u32>& ids) const
{
    QvListViewStore* store = nullptr;
    if (const QvResult found = StoreOf(*this, store); QvFailed(found))
        return found;
    // Emptied only after the store is found, so a failed call leaves the caller's array as it was.
    ids.Clear();
    for (const u32 id : store->SelectedIds())
        ids.Append(id);
    return kQvOK;
}

QvResult QvDlgCtrl_Mac::SetListSelection(const QvLVItemOstrap* item, bool select)
{
    QvListViewStore* store = nullptr;
    if (const QvResult found = StoreOf(*this, store); QvFailed(found))
        return found;
    const QvControlChangeGuard guard(GetControl());
    // A null item stands for the whole list, which can be unselected in one call but not selected.
    if (item == nullptr) {
        if (select)
            return kQvErrInvalidParameter;
        store->UnselectAll();
        return kQvOK;
    }
    return Refused(store->Select(item->GetID(), select));
}

QvResult QvDlgCtrl_Mac::OpenListContainer(const QvLVItemOstrap& item, bool open)
{
    QvListViewStore* store = nullptr;
    if (const QvResult found = StoreOf(*this, store); QvFailed(found))
        return found;
    const QvControlChangeGuard guard(GetControl());
    return Refused(store->Expand(item.GetID(), open));
}

// ---- QvDlgCtrl_ListView ----------------------------------------------------

QvDlgCtrl_ListView::~QvDlgCtrl_ListView()
{
    // Out of the map before the items go, so no row reads a deleted item.
    Detach();
}

QvLVItemOstrap* QvDlgCtrl_ListView::AddItem(QvLVItemOstrap* parent)
{
    // The tree comes first because showing the item reads its parent's child count. A null from
    // the tree means no item was made, and the view is left alone.
    QvLVItemOstrap* item = tree.Add(parent);
    if (item != nullptr)
        ShowNewItem(*item);
    return item;
}

QvLVItemOstrap* QvDlgCtrl_ListView::InsertItemBefore(QvLVItemOstrap* item)
{
    QvLVItemOstrap* inserted = tree.InsertBefore(item);
    if (inserted != nullptr)
        ShowNewItem(*inserted);
    return inserted;
}

void QvDlgCtrl_ListView::ShowNewItem(const QvLVItemOstrap& item)
{
    // The item exists whatever the view answers (an unattached wrapper keeps
    // items too); the view shows it when it can.
    static_cast<void>(AddListRowChecked(item));
}

QvResult QvDlgCtrl_ListView::UpdateItem(QvLVItemOstrap* item, u32 propertyId, const QvLVItemOstrap::CELL& cell)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    // The root has no row to update, and a pointer this tree does not hold, such as another list's
    // item, is refused before the item is changed.
    if (item == GetRootItem() || !tree.Holds(item))
        return kQvErrInvalidParameter;
    // The item is changed before the row is refreshed, because the rows get their contents from
    // the items. The new cell stays stored even if the refresh fails.
    item->SetCell(propertyId, cell);
    return UpdateListRow(*item);
}

QvResult QvDlgCtrl_ListView::RemoveItem(QvLVItemOstrap* item)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    if (item == GetRootItem() || !tree.Holds(item))
        return kQvErrInvalidParameter;
    // Fetched now, because the item must not be read once the tree has removed it.
    QvLVItemOstrap* parent = item->GetParent();
    // The row goes before its item, so that no row is left looking for an item that has gone. If
    // the row cannot be removed, the item stays in the tree too.
    if (const QvResult removed = RemoveListRow(*item); QvFailed(removed))
        return removed;
    static_cast<void>(tree.Remove(item));  // held: cannot fail
    // The container's expander goes with its last child.
    return parent != GetRootItem() ? UpdateListRow(*parent) : kQvOK;
}

QvResult QvDlgCtrl_ListView::RemoveAllItems()
{
    // No separate check for a control is needed: without one this answers kQvErrNotAttached, and
    // the items are kept.
    if (const QvResult removed = RemoveAllListRows(); QvFailed(removed))
        return removed;
    tree.RemoveAll();
    return kQvOK;
}

QvResult QvDlgCtrl_ListView::GetSelection(QvArray<QvLVItemOstrap*>& items) const
{
    QvArray<u32> ids(8, 8);
    if (const QvResult read = GetListSelection(ids); QvFailed(read))
        return read;
    items.Clear();
    for (u32 i = 0; i < ids.GetCount(); ++i) {
        // An id without an item in this wrapper's tree is skipped, so the result can be shorter
        // than the view's selection.
        if (QvLVItemOstrap* item = FindItem(*ids.Get(i)))
            items.Append(item);
    }
    return kQvOK;
}

QvResult QvDlgCtrl_ListView::SetSelection(QvLVItemOstrap* item, bool select)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    // Null is let through on purpose: with select false it clears the selection, and with select
    // true SetListSelection answers kQvErrInvalidParameter.
    if (item != nullptr && (item == GetRootItem() || !tree.Holds(item)))
        return kQvErrInvalidParameter;
    return SetListSelection(item, select);
}

QvResult QvDlgCtrl_ListView::ExpandItem(QvLVItemOstrap* item, bool open)
{
    if (!IsAttached())
        return kQvErrNotAttached;
    if (item == GetRootItem() || !tree.Holds(item))
        return kQvErrInvalidParameter;
    // The item records the wanted state before the view is asked, and keeps it when the view
    // refuses.
    item->SetExpanded(open);
    return OpenListContainer(*item, open);
}
