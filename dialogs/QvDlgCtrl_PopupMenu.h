// QvDlgCtrl_PopupMenu: the wrapper of a popup menu (a GtkComboBoxText
// without an entry) that keeps a data word beside each item. Positions count
// from 1; 0 is no selection. Item texts are UTF-8 of any length. Owned by a
// dialog or a caller's stack. UI thread.
#pragma once

#include "QvDlgCtrl_Mac.h"

// One item: its text and the data word the dialog gave it.
struct QvPopupMenuItem {
    QvStringEx text;
    u32 data = 0;
};

template <>
inline constexpr bool QvIsBitwiseMovable<QvPopupMenuItem> = true;

class QvDlgCtrl_PopupMenu final : public QvDlgCtrl_Mac {
public:
    using MENUITEM = QvPopupMenuItem;

    // Unattached: kQvErrNotAttached, value left as it was.
    [[nodiscard]] QvResult GetValue(i32& value) const override;

    // kQvErrCtrlRefused when the item cannot be appended (nothing changes).
    [[nodiscard]] QvResult AddItem(const QvStringEx& text, u32 data, bool select);
    [[nodiscard]] QvResult DeleteItem(u32 position);
    [[nodiscard]] QvResult DeleteItemByText(const QvStringEx& text);
    [[nodiscard]] QvResult DeleteAllItems();
    u32 GetCount() const { return items.GetCount(); }

    // Of the selected item: kQvErrCtrlRefused with 0 or "" when none is.
    [[nodiscard]] QvResult GetSelectedData(u32& data) const;
    [[nodiscard]] QvResult GetSelectedText(QvStringEx& text) const;
    // kQvErrCtrlRefused for 0 or past the end.
    [[nodiscard]] QvResult GetItemData(u32 position, u32& data) const;
    [[nodiscard]] QvResult GetItemText(u32 position, QvStringEx& text) const;

    // The first position holding it; 0 when none does.
    u32 FindData(u32 data) const;
    u32 FindText(const QvStringEx& text) const;
    // Selects the first item holding it; none when absent.
    [[nodiscard]] QvResult SelectByData(u32 data);
    [[nodiscard]] QvResult SelectByText(const QvStringEx& text);

private:
    const MENUITEM* SelectedItem() const;

    QvArray<MENUITEM> items{8, 8};
};
