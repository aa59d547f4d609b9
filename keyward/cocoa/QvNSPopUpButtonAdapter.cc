/*
 * Keeps the choice in the combo box's active index and leaves titles and data pointers to items.
 * SetVal filters the index and then relies on the base class to compare, set and signal; text
 * calls translate between title and index. SendMsg works on the list inside a ProgramChange, and a
 * "changed" signal reaches the dialog only while an item is active.
 */
#include "QvNSPopUpButtonAdapter.h"

#include "QvDialogCodes.h"
#include "QvDlgCtrlMessages.h"
#include "QvTextCopy.h"

QvNSPopUpButtonAdapter::QvNSPopUpButtonAdapter(GtkWidget* popup, QvDlgImplCocoa* impl, u32 tag)
    : QvNSControlAdapter(popup, impl, tag), items(GTK_COMBO_BOX_TEXT(popup))
{
    ConnectUserSignal(popup, "changed", G_CALLBACK(OnChanged));
}

QvResult QvNSPopUpButtonAdapter::SetVal(i32 index)
{
    // This also turns away -1, so a value cannot clear the choice.
    if (index < 0 || index >= items.Count())
        return kQvOK;
    return QvNSControlAdapter::SetVal(index);
}

i32 QvNSPopUpButtonAdapter::SendMsg(u32 message, i32 a, i32 b, float, float, void* p, void* q)
{
    SetLastError(kQvOK);
    const ProgramChange change(*this);
    switch (message) {
    case QvPopupMenuMsg::kInsertItem: items.InsertItem(a, static_cast<const char*>(p), q); return 0;
    case QvPopupMenuMsg::kRemoveItem:
        if (items.RemoveItem(a))
            return 0;
        SetLastError(kQvErrCtrlRefused);
        return -1;
    case QvPopupMenuMsg::kGetItem: {
        // Title and data are each optional: a null p or q skips that half of the answer.
        if (p != nullptr) {
            u32 size = b > 0 ? static_cast<u32>(b) : 0;
            static_cast<void>(QvCopyTextOut(items.Title(a), static_cast<char*>(p), size));
        }
        if (q != nullptr)
            *static_cast<void**>(q) = items.Data(a);
        return 0;
    }
    case QvPopupMenuMsg::kSetItemText: items.SetTitle(a, static_cast<const char*>(p)); return 0;
    case QvPopupMenuMsg::kSetItemData: items.SetData(a, q); return 0;
    case QvPopupMenuMsg::kGetCount: return items.Count();
    // A nonzero a searches by the data pointer q, zero by the title in p.
    case QvPopupMenuMsg::kFindItem: return a != 0 ? items.FindData(q) : items.FindTitle(static_cast<const char*>(p));
    default: return UnknownMessage();
    }
}

i32 QvNSPopUpButtonAdapter::IntValue()
{
    return gtk_combo_box_get_active(GTK_COMBO_BOX(View()));
}

void QvNSPopUpButtonAdapter::SetIntValue(i32 index)
{
    gtk_combo_box_set_active(GTK_COMBO_BOX(View()), index);
}

std::string QvNSPopUpButtonAdapter::StringValue()
{
    return items.Title(IntValue());
}

void QvNSPopUpButtonAdapter::SetStringValue(const std::string& text)
{
    const i32 index = items.FindTitle(text.c_str());
    // An unknown title keeps the current item, though the base class's SetText signals a program
    // change all the same.
    if (index >= 0)
        gtk_combo_box_set_active(GTK_COMBO_BOX(View()), index);
}

void QvNSPopUpButtonAdapter::OnChanged(GtkComboBox* popup, gpointer adapter)
{
    if (gtk_combo_box_get_active(popup) >= 0)
        static_cast<QvNSPopUpButtonAdapter*>(adapter)->ReportUserChange();
}
