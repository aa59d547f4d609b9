// QvDialogTndr_UserGroups: the account group choice ("UserGroups", signature
// 7TUG), shown by start-up and the login when the account has two or more
// groups. A popup lists the account manager's groups in its order with the
// first selected; OK hands the caller the chosen 1-based entry. Built on the
// caller's stack without a parent, run modally. UI thread.
#pragma once

#include "QvDlgCtrl_PopupMenu.h"
#include "QvOstrapDialog.h"

class TandrelApp;

class QvDialogTndr_UserGroups : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("7TUG");
    static constexpr u32 kGroupPopup = 1;

    explicit QvDialogTndr_UserGroups(TandrelApp& application);

    bool OnInit() override;
    bool OnOK() override;
    void OnDestroy() override;

    // The chosen group, 1-based; read after a run that ended with OK.
    u32 GetChosenGroup() const { return chosenGroup; }

private:
    TandrelApp& application;
    u32 chosenGroup = 1;
    QvDlgCtrl_PopupMenu groupPopup;
};
