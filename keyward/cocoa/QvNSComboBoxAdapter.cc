/*
 * Treats the entry's text as the state of the combo box and derives the index from it by looking
 * the title up in items. Choosing an item and ending an edit both go through ReportIfEdited, so a
 * text the dialog already knows is not reported again. SendMsg edits or queries the item list
 * inside a ProgramChange.
 */
#include "QvNSComboBoxAdapter.h"

#include "QvDialogCodes.h"
#include "QvDlgCtrlMessages.h"
#include "QvTextCopy.h"

QvNSComboBoxAdapter::QvNSComboBoxAdapter(GtkWidget* combo, QvDlgImplCocoa* impl, u32 tag)
    : QvNSControlAdapter(combo, impl, tag), items(GTK_COMBO_BOX_TEXT(combo))
{
    ConnectUserSignal(combo, "changed", G_CALLBACK(OnChanged));
    WatchEditEnd(GTK_WIDGET(Entry()));
}

QvResult QvNSComboBoxAdapter::SetVal(i32 index)
{
    if (index == GetVal())
        return kQvOK;
    // An index without a title leaves the entry as it is and signals nothing, yet still answers
    // kQvOK.
    const std::string title = items.Title(index);
    if (!title.empty()) {
        {
            const ProgramChange change(*this);
            SetStringValue(title);
        }
        SignalProgramChange();
    }
    return kQvOK;
}

i32 QvNSComboBoxAdapter::SendMsg(u32 message, i32 a, i32 b, float, float, void* p, void*)
{
    SetLastError(kQvOK);
    const ProgramChange change(*this);
    switch (message) {
    case QvComboBoxMsg::kInsertItem: items.InsertItem(a, static_cast<const char*>(p), nullptr); return 0;
    case QvComboBoxMsg::kRemoveItem:
        if (items.RemoveItem(a))
            return 0;
        SetLastError(kQvErrCtrlRefused);
        return -1;
    case QvComboBoxMsg::kGetCount: return items.Count();
    case QvComboBoxMsg::kFindText: return items.FindTitle(static_cast<const char*>(p));
    case QvComboBoxMsg::kGetItemText: {
        // A negative size from the caller becomes 0 instead of wrapping to a huge unsigned length.
        u32 size = b > 0 ? static_cast<u32>(b) : 0;
        static_cast<void>(QvCopyTextOut(items.Title(a), static_cast<char*>(p), size));
        return 0;
    }
    default: return UnknownMessage();
    }
}

i32 QvNSComboBoxAdapter::IntValue()
{
    return items.FindTitle(StringValue().c_str());
}

std::string QvNSComboBoxAdapter::StringValue()
{
    return gtk_entry_get_text(Entry());
}

void QvNSComboBoxAdapter::SetStringValue(const std::string& text)
{
    gtk_entry_set_text(Entry(), text.c_str());
    // Without this, leaving the entry later would report the program's own text as the user's
    // edit.
    NoteTextSeen(text);
}

GtkEntry* QvNSComboBoxAdapter::Entry() const
{
    return GTK_ENTRY(gtk_bin_get_child(GTK_BIN(View())));
}

void QvNSComboBoxAdapter::OnChanged(GtkComboBox* combo, gpointer adapter)
{
    // Typing changes the box too; only a chosen item counts here.
    if (gtk_combo_box_get_active(combo) >= 0)
        static_cast<QvNSComboBoxAdapter*>(adapter)->ReportIfEdited();
}
