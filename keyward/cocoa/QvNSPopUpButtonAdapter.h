// QvNSPopUpButtonAdapter: a pop-up, a GtkComboBoxText without an entry.
// Its value is the chosen item's index (-1 when none); choosing an item is
// the user's change. Items carry a data pointer. Messages: the pop-up set of
// QvDlgCtrlMessages.h. Owned by the dialog core; UI thread.
#pragma once

#include "QvComboBoxData.h"
#include "QvNSControlAdapter.h"

class QvNSPopUpButtonAdapter : public QvNSControlAdapter {
public:
    QvNSPopUpButtonAdapter(GtkWidget* popup, QvDlgImplCocoa* impl, u32 tag);

    // An index outside the items changes nothing.
    [[nodiscard]] QvResult SetVal(i32 index) override;
    [[nodiscard]] i32 SendMsg(u32 message, i32 a, i32 b, float x, float y, void* p, void* q) override;

protected:
    i32 IntValue() override;
    void SetIntValue(i32 index) override;
    std::string StringValue() override;
    void SetStringValue(const std::string& text) override;

private:
    static void OnChanged(GtkComboBox* popup, gpointer adapter);

    QvComboBoxData items;
};
