// QvNSComboBoxAdapter: a combo box, a GtkComboBoxText with an entry. Its
// text is the entry's; its value the index of the item titled as the text
// (-1 when none). Choosing an item, or ending an edit (Return or leaving the
// entry) with a new text, is the user's change. Messages: the combo box set
// of QvDlgCtrlMessages.h. Owned by the dialog core; UI thread.
#pragma once

#include "QvComboBoxData.h"
#include "QvNSControlAdapter.h"

class QvNSComboBoxAdapter : public QvNSControlAdapter {
public:
    QvNSComboBoxAdapter(GtkWidget* combo, QvDlgImplCocoa* impl, u32 tag);

    // Sets the text to the item's title when it has one, without comparing.
    [[nodiscard]] QvResult SetVal(i32 index) override;
    [[nodiscard]] i32 SendMsg(u32 message, i32 a, i32 b, float x, float y, void* p, void* q) override;

protected:
    i32 IntValue() override;
    std::string StringValue() override;
    void SetStringValue(const std::string& text) override;

private:
    GtkEntry* Entry() const;
    static void OnChanged(GtkComboBox* combo, gpointer adapter);

    QvComboBoxData items;
};
