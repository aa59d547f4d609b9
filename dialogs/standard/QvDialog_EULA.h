// QvDialog_EULA: the end-user agreement, shown read-only with a choice to
// accept or decline; the product's name replaces every "$PRODUCT" of the
// text. A modal run ends with kQvDlgResultOK only when the user accepted.
// Created, run and destroyed by its caller on the UI thread.
#pragma once

#include "QvDlgCtrlTyped.h"
#include "QvOstrapDialog.h"

class QvDialog_EULA : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("XEUL");
    enum : u32 { kText = 1, kChoice = 2 };
    enum : i32 { kAccept = 1, kDecline = 2 };

    // text with every "$PRODUCT", in any letter case, replaced by product.
    static QvStringEx WithProductName(const QvStringEx& text, const QvStringEx& product);

    QvDialog_EULA(const QvStringEx& agreement, const QvStringEx& product, GtkWindow* parent);

    const QvStringEx& GetText() const { return text; }

    // Decline is selected at first.
    bool OnInit() override;
    // Declining ends the run cancelled.
    bool OnOK() override;
    void OnDestroy() override;

private:
    QvDlgCtrl_Radio choice;
    QvDlgCtrl_Edit pane;
    QvStringEx text;
};
