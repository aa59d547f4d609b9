// QvNSButtonAdapter: a push button (an exact GtkButton), whose click is a
// command with its tag, or a check box, whose toggle is the user's change
// and whose value is its state. The text is the button's label. Message 1
// makes a push button the window's default button or not. Owned by the
// dialog core; UI thread.
#pragma once

#include "QvNSControlAdapter.h"

class QvNSButtonAdapter : public QvNSControlAdapter {
public:
    QvNSButtonAdapter(GtkWidget* button, QvDlgImplCocoa* impl, u32 tag);

    [[nodiscard]] i32 SendMsg(u32 message, i32 a, i32 b, float x, float y, void* p, void* q) override;

private:
    bool IsPushButton() const;
    void SetAsDefault(bool on);
    static void OnClicked(GtkButton* button, gpointer adapter);
    static void OnToggled(GtkToggleButton* button, gpointer adapter);
};
