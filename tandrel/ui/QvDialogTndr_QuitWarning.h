// QvDialogTndr_QuitWarning: the warning shown when the user quits while a job
// runs ("QuitWarning", signature 7TQW). Only its "Quit Anyway" button
// (command 7TFQ) sets the quit flag; OK, Cancel and closing the window leave
// it false. Built on the caller's stack with the main window as parent, run
// modally. UI thread.
#pragma once

#include "QvOstrapDialog.h"

class TandrelApp;

class QvDialogTndr_QuitWarning : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("7TQW");
    static constexpr u32 kQuitAnyway = QvFourCC("7TFQ");

    QvDialogTndr_QuitWarning(TandrelApp& application, GtkWindow* parent);

    bool OnInit() override;
    bool OnCommand(u32 command) override;

    bool GetQuit() const { return quit; }

private:
    TandrelApp& application;
    bool quit = false;
};
