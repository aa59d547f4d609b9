// QvDialog_Wait: the modeless "Please Wait" window shown around one long
// operation. One wait window is recorded at a time; a second one opened
// meanwhile shows the interface file's own title and text, and ending either
// clears the record. Created, shown and destroyed by its caller on the UI
// thread.
#pragma once

#include "QvDlgCtrlTyped.h"
#include "QvOstrapDialog.h"

class QvDialog_Wait : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("XWAT");
    enum : u32 { kText = 1 };

    QvDialog_Wait(const QvStringEx& text, GtkWindow* parent);
    ~QvDialog_Wait() override;

    // A wait window is never modal: kQvErrNotImplemented, nothing shown.
    [[nodiscard]] i32 DoModal(bool center) override;
    // Shows the window and lets it draw before answering.
    [[nodiscard]] QvResult DoModeless(bool center) override;
    bool OnInit() override;
    void OnDestroy() override;

    // Replaces the text and lets the window draw it.
    void SetText(const QvStringEx& text);

    // The recorded wait window, or null.
    static const QvDialog_Wait* Recorded();

private:
    QvStringEx text;
    QvDlgCtrl_StaticText label;
};
