/*
 * Titles the warning with the product name and answers Quit Anyway with a set flag plus a cancel
 * result, so callers must ask GetQuit(), not the result.
 */
#include "QvDialogTndr_QuitWarning.h"

#include "TandrelApp.h"

QvDialogTndr_QuitWarning::QvDialogTndr_QuitWarning(TandrelApp& application, GtkWindow* parent)
    : QvOstrapDialog(nullptr, "QuitWarning", kSignature, parent), application(application)
{
}

bool QvDialogTndr_QuitWarning::OnInit()
{
    static_cast<void>(SetTitle(application.GetProductName()));
    return true;
}

bool QvDialogTndr_QuitWarning::OnCommand(u32 command)
{
    if (command != kQuitAnyway)
        return false;
    quit = true;
    EndDlg(kQvDlgResultCancel);
    return true;
}
