/*
 * Keeps a text and data word for each menu row in an array parallel to the inherited control's
 * menu. Adding and deleting change the menu first and the array only on success, so row n stays
 * entry n - 1. Finders return positions, which selection and deletion by content feed onward; 0
 * means not found.
 */
#include "QvDlgCtrl_PopupMenu.h"

#include "QvDialogCodes.h"

QvResult QvDlgCtrl_PopupMenu::GetValue(i32& value) const
{
    // The attachment check comes first, so an unattached wrapper never touches value.
    return IsAttached() ? QvDlgCtrl_Mac::GetValue(value) : kQvErrNotAttached;
}

QvResult QvDlgCtrl_PopupMenu::AddItem(const QvStringEx& text, u32 data, bool select)
{
    const QvResult result = AppendMenuItem(text);
    if (result != kQvOK)
        return result;
    items.Append(MENUITEM{text, data});
    // The new row is last, so the count after the append is its position: a third item selects 3.
    // A failed selection is returned, yet the item stays added.
    return select ? SetValue(static_cast<i32>(items.GetCount())) : kQvOK;
}

QvResult QvDlgCtrl_PopupMenu::DeleteItem(u32 position)
{
    // Also catches the 0 that FindText hands over through DeleteItemByText when no item matches.
    if (position == 0 || position > items.GetCount())
        return IsAttached() ? kQvErrCtrlRefused : kQvErrNotAttached;
    const QvResult result = DeleteMenuItem(position);
    if (result != kQvOK)
        return result;
    // Position 3 is index 2.
    static_cast<void>(items.Delete(position - 1));
    return kQvOK;
}

QvResult QvDlgCtrl_PopupMenu::DeleteItemByText(const QvStringEx& text)
{
    return DeleteItem(FindText(text));
}

QvResult QvDlgCtrl_PopupMenu::DeleteAllItems()
{
    const QvResult result = DeleteAllMenuItems();
    if (result != kQvOK)
        return result;
    items.Clear();
    return kQvOK;
}

const QvDlgCtrl_PopupMenu::MENUITEM* QvDlgCtrl_PopupMenu::SelectedItem() const
{
    i32 value = 0;
    // The lower bound is tested before the cast, so 0 or a negative value never reaches the index
    // arithmetic.
    if (GetValue(value) != kQvOK || value < 1 || static_cast<u32>(value) > items.GetCount())
        return nullptr;
    return items.Get(static_cast<u32>(value - 1));
}

QvResult QvDlgCtrl_PopupMenu::GetSelectedData(u32& data) const
{
    const MENUITEM* item = SelectedItem();
    // Unlike GetItemData, a failure here overwrites data with 0.
    data = item != nullptr ? item->data : 0;
    return item != nullptr ? kQvOK : kQvErrCtrlRefused;
}

QvResult QvDlgCtrl_PopupMenu::GetSelectedText(QvStringEx& text) const
{
    const MENUITEM* item = SelectedItem();
    text = item != nullptr ? item->text : QvStringEx();
    return item != nullptr ? kQvOK : kQvErrCtrlRefused;
}

QvResult QvDlgCtrl_PopupMenu::GetItemData(u32 position, u32& data) const
{
    if (position == 0 || position > items.GetCount())
        return kQvErrCtrlRefused;
    data = items.Get(position - 1)->data;
    return kQvOK;
}

QvResult QvDlgCtrl_PopupMenu::GetItemText(u32 position, QvStringEx& text) const
{
    if (position == 0 || position > items.GetCount())
        return kQvErrCtrlRefused;
    text = items.Get(position - 1)->text;
    return kQvOK;
}

u32 QvDlgCtrl_PopupMenu::FindData(u32 data) const
{
    for (u32 i = 0; i < items.GetCount(); ++i)
        if (items.Get(i)->data == data)
            return i + 1;
    return 0;
}

u32 QvDlgCtrl_PopupMenu::FindText(const QvStringEx& text) const
{
    for (u32 i = 0; i < items.GetCount(); ++i)
        if (items.Get(i)->text.Compare(text) == 0)
            return i + 1;
    return 0;
}

QvResult QvDlgCtrl_PopupMenu::SelectByData(u32 data)
{
    // An absent data word makes FindData give 0, which is passed on as "no selection".
    return SetValue(static_cast<i32>(FindData(data)));
}

QvResult QvDlgCtrl_PopupMenu::SelectByText(const QvStringEx& text)
{
    return SetValue(static_cast<i32>(FindText(text)));
}
