// QvDialogTndr_Prefs: the updater's settings window ("Prefs", signature
// 7TPR), which edits the network time-out in seconds. Built on the caller's
// stack with the main window as parent, run modally; the caller sets the
// time-out before the run and reads it after a run that ended with OK.
// UI thread.
#pragma once

#include "QvDlgCtrlTyped.h"
#include "QvOstrapDialog.h"

class TandrelApp;

class QvDialogTndr_Prefs : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("7TPR");
    static constexpr u32 kTimeoutEdit = 1;
    static constexpr u32 kLowest = 1;
    static constexpr u32 kHighest = 9999;

    QvDialogTndr_Prefs(TandrelApp& application, GtkWindow* parent);

    void SetNetworkTimeout(u32 seconds) { networkTimeout = seconds; }
    u32 GetNetworkTimeout() const { return networkTimeout; }

    bool OnInit() override;
    // Takes a value from 1 to 9999; any other entry is refused with a box
    // and the window stays.
    bool OnOK() override;
    void OnDestroy() override;

    // The field's text as the value it stands for: a decimal number, 0 for
    // text that is no number or too long to be one in range.
    static u32 ParseEntry(const char* text);

private:
    TandrelApp& application;
    u32 networkTimeout = 120;
    QvDlgCtrl_Edit timeoutEdit;
};
